#!/usr/bin/env bash
# In the test bed: dora (a) prints on the raw queue emil (b) shares with her. The test lays out a job as the
# virtual printer does (a folder of page images below dora's spool folder) and hands it to her print thread;
# the job crosses to emil's client, which prints it on his private print service (in his namespace, a backend
# that keeps each document), page count and copies intact. The spool record on the web test peer goes from
# added to printed, dora sees the print balloons, emil sees none, and neither keeps the job folder or zip. On the
# queue where dora may only browse, emil's client holds her job until he releases it.
set -uo pipefail
# Its waits end by fifteen minutes, below the test's limit.
road_bound=9000
source "$(dirname "$0")/common.sh"
skip_unless_root
for tool in /usr/sbin/cupsd lpadmin pdfinfo python3; do
  command -v "$tool" > /dev/null || { echo "SKIPPED: $tool is missing; the print road is tested on loopback"; exit 77; }
done

grep -q '^@@ login 0 ' "$state/a.log" || { say_to a "login 4ab52314fe615b468eaef0f57e06e6fd"; wait_line "$state/a.log" '^@@ login 0 ' || fail "dora signs in"; }
grep -q '^@@ login 0 ' "$state/b.log" || { say_to b "login 56ab3b73804c02e2084b159958e9c27b"; wait_line "$state/b.log" '^@@ login 0 ' || fail "emil signs in"; }
emil_id="$(grep -m1 '^@@ login 0 ' "$state/b.log" | cut -d' ' -f4)"
[ -n "$emil_id" ] || fail "no machine id for emil"

# Emil's print service: a private cupsd in his namespace on the socket his client was started with.
cups="$state/cups-b"
private_cupsd "$cups" b "$state/cupsd.log" 'LogLevel warn
DefaultAuthType None
<Policy default>
<Limit All>
Order deny,allow
</Limit>
</Policy>
<Location />
Order allow,deny
Allow all
</Location>
'
keeping_backend "$cups" vlkeep
lpadmin -h "$cups/cups.sock" -p Office -v vlkeep:/office -m raw -E 2> "$state/lpadmin.err" || fail "no raw queue: $(cat "$state/lpadmin.err")"
lpadmin -h "$cups/cups.sock" -p Laser -v vlkeep:/laser -P /usr/share/ppd/cupsfilters/Generic-PDF_Printer-PDF.ppd -E \
  2> "$state/lpadmin.err" || fail "no PDF queue: $(cat "$state/lpadmin.err")"

# Dora's client lists emil's machine online, as his sign-in would.
say_to a "friend emil@example.com $emil_id 10.201.0.3"
wait_line "$state/a.log" "^@@ friend emil@example.com $emil_id\$" || fail "dora does not list emil's machine"

# A job folder as the virtual printer leaves it: two page images.
say_to a "spoolroot"
wait_line "$state/a.log" '^@@ spoolroot ' || fail "no spool folder"
spool="$(grep -m1 '^@@ spoolroot ' "$state/a.log" | cut -d' ' -f3-)"
bmp() { # file: a 40x60 24-bit page, grey
  { printf 'BM\x56\x1c\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0\x28\0\0\0\x3c\0\0\0\x01\0\x18\0\0\0\0\0\x20\x1c\0\0'
    printf '\x13\x0b\0\0\x13\x0b\0\0\0\0\0\0\0\0\0\0'
    head -c 7200 /dev/zero | tr '\0' '\200'; } > "$1"
}
job_folder() { # name: a job folder of two pages below the spool folder
  mkdir -p "${spool%/}/$1"
  bmp "${spool%/}/$1/1.bmp"
  bmp "${spool%/}/$1/2.bmp"
  echo "${spool%/}/$1"
}
# spool_state DOCUMENT: "<status>:<receiver>:<uuid>:<held file>" of dora's spool records of the document.
spool_state() {
  "$testbed" exec "$run" a python3 -c '
import json, sys, urllib.parse, urllib.request
form = urllib.parse.urlencode({"email": "dora@example.com"}).encode()
direct = urllib.request.build_opener(urllib.request.ProxyHandler({}))
reply = json.load(direct.open("http://10.201.0.1:18080/spool/select/", form, timeout=5))
print(" ".join("%s:%s:%s:%s" % (x.get("status"), x.get("accept_email"), x.get("uuid"), x.get("file_path"))
               for x in reply.get("origin", []) if x.get("file_name", "") == sys.argv[1]))' "$1" 2>/dev/null
}
# wait_spool DOCUMENT PATTERN: the state once it matches the glob pattern (else the last one, false).
wait_spool() {
  local got=""
  for _ in $(seq 100); do
    got="$(spool_state "$1")"
    [[ "$got" == $2 ]] && break
    sleep 0.1
  done
  echo "$got"
  [[ "$got" == $2 ]]
}
# printed N: the N-th document emil's queue kept (its .done file), within a minute.
printed() {
  local found=""
  for _ in $(seq 600); do
    found="$(ls "$cups/out/" 2>/dev/null | grep '\.done$' | sort -V | sed -n "$1p")"
    [ -n "$found" ] && break
    sleep 0.1
  done
  [ -n "$found" ] && echo "$cups/out/$found"
}
pdf_pages() { pdfinfo "${1%.done}.doc" 2>/dev/null | sed -n 's/^Pages: *//p'; }

job="$(job_folder 20261212150000)"
a_mark=$(wc -l < "$state/a.log")
b_mark=$(wc -l < "$state/b.log")
say_to a "print emil@example.com Local_Raw_Printer report.doc $job 2 2"
wait_line "$state/a.log" '^@@ print done report.doc$' "$patience" || fail "the print thread did not end"
balloons="$(tail -n +"$((a_mark + 1))" "$state/a.log" | grep -a '^@@ balloon ' | sed 's/^@@ balloon //')"
expected="打印机|开始压缩打印数据，如打印页面很多请耐心等待
打印机|已搜索到打印机，开始连接。
打印机|打印机连接成功，开始上传数据……
打印机|《report.doc》开始打印"
[ "$balloons" = "$expected" ] || fail "dora's balloons: $balloons"
grep -q '^@@ printlog 打印队列上传到WEB服务器:成功$' "$state/a.log" || fail "the spool record was not added"
[ -e "$job" ] && fail "dora's job folder is left"
[ -e "$job.zip" ] && fail "dora's zip is left"

# Emil's queue got one document: two pages, two copies.
done_file="$(printed 1)" || fail "emil's queue printed nothing: $(tail -5 "$cups/log/error_log" 2>/dev/null)"
[ "$(head -1 "$done_file")" = 2 ] || fail "copies: $(head -1 "$done_file")"
[ "$(pdf_pages "$done_file")" = 2 ] || fail "pages: '$(pdf_pages "$done_file")'"
# The spool record: printed, from dora to emil.
record="$(wait_spool report.doc '2:emil@example.com:*')" || fail "the spool record is not printed: '$record'"

# The queue where dora may only browse: emil's client holds the job (its folder named in the spool record)
# and prints it once he releases it.
job="$(job_folder 20261212150100)"
say_to a "print emil@example.com Generic_PDF_Printer held.doc $job 2 1"
wait_line "$state/a.log" '^@@ print done held.doc$' "$patience" || fail "the held job's print thread did not end"
grep -aq '^@@ balloon 打印机|《held.doc》开始打印$' "$state/a.log" || fail "dora was not told the held job prints"
record="$(wait_spool held.doc '1:emil@example.com:*:?*')" || fail "emil's client did not hold the job: '$record'"
[ -z "$(ls "$cups/out/" | grep '\.done$' | sed -n 2p)" ] || fail "the held job printed before its release"
uuid="$(echo "$record" | cut -d: -f3)"
say_to b "release $uuid"
wait_line "$state/b.log" '^@@ released 1$' || fail "emil could not release the held job"
done_file="$(printed 2)" || fail "the released job did not print: $(tail -5 "$cups/log/error_log" 2>/dev/null)"
[ "$(pdf_pages "$done_file")" = 2 ] || fail "pages of the released job: '$(pdf_pages "$done_file")'"
record="$(wait_spool held.doc '2:emil@example.com:*')" || fail "the released job's record is not printed: '$record'"

# Emil's client keeps no job folder or zip, and showed his user nothing.
leftovers="$(find "$state/home-b/DuvrekData" -maxdepth 1 -regextype egrep -regex '.*/[0-9]{14}(_[0-9]+)?(\.zip)?' | head -3)"
[ -z "$leftovers" ] || fail "emil keeps the job: $leftovers"
tail -n +"$((b_mark + 1))" "$state/b.log" | grep -a '^@@ balloon' && fail "emil was shown a balloon for dora's job"
echo "PASS"
