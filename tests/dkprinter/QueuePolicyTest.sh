#!/usr/bin/env bash
# scripts/print-queue-policy on authenticated policies spelled as the print service accepts them (directives,
# policy and operation names in any case, other spacing, comments, CRLF): the policy built gives a job's documents
# (Send-Document, Send-URI) to its owner alone, in the first limit of the section, which the service applies
# before any other that names them, and keeps the other limits. Sections it cannot read whole, and lines the service
# reads apart (longer than it reads at once, a NUL), are refused with the line, and nothing is printed. Replacing
# a section keeps every byte outside it, each line's own end too. As root, the service (cupsd -t on a folder of
# the test's own) accepts each policy and each file written.
#   QueuePolicyTest.sh SOURCE_DIR
set -uo pipefail
fail() { echo "FAILED: $*"; exit 1; }
build="$1/scripts/print-queue-policy"
default=/usr/share/cups/cupsd.conf.default
[ -r "$default" ] || { echo "SKIPPED: no $default"; exit 77; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
check_with_cupsd=0
[ "$(id -u)" -eq 0 ] && [ -x /usr/sbin/cupsd ] && [ -r /usr/share/cups/cups-files.conf.default ] &&
  check_with_cupsd=1
cp /usr/share/cups/cups-files.conf.default "$work/cups-files.conf" 2> /dev/null

# variant SED: the package's settings with SED applied to their authenticated section.
variant() { sed "/^<Policy authenticated>/,/^<\/Policy>/{$1}" "$default"; }

# ---- Read: the owner's limit first and alone for the documents ----
declare -A readable=(
  [as_installed]=''
  [limit_in_lower_case]='s/<Limit Send-Document Send-URI Hold-Job/<limit send-document send-uri Hold-Job/;s/<\/Limit>/<\/limit>/'
  [limit_in_upper_case]='s/<Limit Send-Document Send-URI Hold-Job/<LIMIT SEND-DOCUMENT Hold-Job/;s/<Limit Cancel-Job/<LIMIT  Cancel-Job  Send-uri /'
  [policy_name_spelled_otherwise]='s/^<Policy authenticated>/<policy   AUTHENTICATED >/'
  [comments]='s/^  JobPrivateAccess default/  # <\/Policy> not here\n  JobPrivateAccess default # all/;s/<Limit Send-Document \(.*\)>/<Limit Send-Document \1> # the documents/'
  [limit_of_the_documents_alone]='s/<Limit Send-Document Send-URI Hold-Job/<Limit Send-Document Send-URI>\n    AuthType None\n  <\/Limit>\n  <Limit Hold-Job/'
)
mkdir "$work/read"
for name in "${!readable[@]}"; do
  variant "${readable[$name]}" > "$work/read/$name.conf"
done
sed 's/$/\r/' "$default" > "$work/read/crlf_line_ends.conf"
for conf in "$work"/read/*.conf; do
  name="$(basename "$conf" .conf)"
  section="$("$build" "$conf" 2> "$work/err")" || fail "$name: refused ($?): $(cat "$work/err")"
  [ "$(head -n 1 <<< "$section")" = "<Policy duvrek>" ] || fail "$name: the section is not <Policy duvrek>: $section"
  # The first limit of the section, by the service's reading (a comment is no line; <Limit in any case).
  first="$(sed 's/#.*//' <<< "$section" | awk 'tolower($1) == "<limit" {found = 1} found {print} found && tolower($1) == "</limit>" {exit}')"
  [ "$(head -n 1 <<< "$first" | tr -s ' ')" = " <Limit Send-Document Send-URI>" ] ||
    fail "$name: the first limit is not the documents': $first"
  grep -qx '[[:space:]]*Require user @OWNER' <<< "$first" || fail "$name: the documents' limit is not the owner's: $first"
  grep -qiE '^[[:space:]]*(AuthType[[:space:]]+None|Allow[[:space:]]|Satisfy)|@SYSTEM' <<< "$first" && fail "$name: the documents' limit lets others in: $first"
  # No other limit names them: a later one would only hide what the section says.
  [ "$(grep -ci '^[[:space:]]*<limit[[:space:]].*send-\(document\|uri\)' <<< "$section")" = 1 ] ||
    fail "$name: another limit names the documents: $section"
  # The other limits are kept.
  grep -q '<Limit.* Hold-Job .*CUPS-Get-Document>' <<< "$section" || fail "$name: the job's other operations are gone: $section"
  grep -q '^  <Limit All>' <<< "$section" || fail "$name: <Limit All> is gone: $section"
  if [ "$check_with_cupsd" -eq 1 ]; then
    { tr -d '\r' < "$conf"; printf '\n%s\n' "$section"; } > "$work/cupsd.conf"
    /usr/sbin/cupsd -t -c "$work/cupsd.conf" -s "$work/cups-files.conf" > "$work/err" 2>&1 ||
      fail "$name: the service refuses the settings with the section: $(cat "$work/err")"
  fi
done

# ---- Not read: refused with the line, nothing printed ----
declare -A unreadable=(
  [limit_except]='s/<Limit Cancel-Job CUPS-Authenticate-Job>/<LimitExcept Send-Document>/;s/<\/Limit>/<\/LimitExcept>/'
  [limit_left_open]='/<Limit All>/,/<\/Limit>/{/<\/Limit>/d}'
  [nested_limit]='s/<Limit All>/<Limit All>\n    <Limit Send-Document>/'
  [directive_outside_a_limit]='s/^  JobPrivateAccess default/  Require user @SYSTEM/'
  [operation_by_number]='s/<Limit Cancel-Job/<Limit 0x0006 Cancel-Job/'
  [limit_without_its_end]='s/<Limit Cancel-Job CUPS-Authenticate-Job>/<Limit Cancel-Job CUPS-Authenticate-Job/'
)
for name in "${!unreadable[@]}"; do
  variant "${unreadable[$name]}" > "$work/$name.bad"
done
{ cat "$default"; sed -n '/^<Policy authenticated>/,/^<\/Policy>/p' "$default"; } > "$work/two_authenticated_sections.bad"
sed '/^<Policy authenticated>/,$!d;/^<\/Policy>/,$d' "$default" > "$work/section_not_closed.bad"
for conf in "$work"/*.bad; do
  name="$(basename "$conf" .bad)"
  out="$("$build" "$conf" 2> "$work/err")"
  status=$?
  [ "$status" = 2 ] || fail "$name: ended with $status, not 2: $out"
  [ -z "$out" ] || fail "$name: printed a section: $out"
  grep -q "^print-queue-policy: .*, line [0-9]*: " "$work/err" || fail "$name: no line named: $(cat "$work/err")"
done

# ---- Read apart by the service: a line longer than it reads at once (2047 bytes; the rest is a line of its own)
# and a NUL (where it ends the line) are refused in every mode with their line, whatever they hide ----
built="$("$build" "$default")" || fail "no section from $default"
lines="$(wc -l < "$default")"
printf '%s\n' "$built" > "$work/built"
long="#$(printf '%*s' 2046 '' | tr ' ' x)"
declare -A read_apart=(
  [section_after_a_line_as_long_as_the_service_reads]="$long<Policy duvrek>"
  [line_one_byte_longer_than_the_service_reads]="${long}Z"
  [section_before_a_nul]=$'<Policy duvrek>\x01text'
)
mkdir "$work/apart"
for name in "${!read_apart[@]}"; do
  # The byte 01 stands for the NUL, which no shell string holds.
  { cat "$default"; printf '%s\n' "${read_apart[$name]}" | tr '\001' '\000'; tail -n +2 "$work/built"; } > "$work/apart/$name"
  for mode in "" --installed "--replace $work/built"; do
    out="$("$build" $mode "$work/apart/$name" 2> "$work/err")"
    status=$?
    [ "$status" = 2 ] || fail "$name ${mode:-built}: ended with $status, not 2: $out"
    [ -z "$out" ] || fail "$name ${mode:-built}: printed: $out"
    grep -q "^print-queue-policy: $work/apart/$name, line $((lines + 1)): " "$work/err" ||
      fail "$name ${mode:-built}: the line is not named: $(cat "$work/err")"
  done
done
# A file compressed with gzip, which the service reads unpacked.
{ cat "$default"; cat "$work/built"; } | gzip -n > "$work/apart/compressed"
for mode in "" --installed "--replace $work/built"; do
  out="$("$build" $mode "$work/apart/compressed" 2> "$work/err")"
  [ $? = 2 ] && [ -z "$out" ] && grep -q "line 1: compressed" "$work/err" ||
    fail "compressed ${mode:-built}: not refused: $out $(cat "$work/err")"
done
# Yet the service takes the section it finds there: --where names its line (none where the piece after the long
# line is no section), as in a file read whole. Space after the section's > is no part of the line only before a
# comment (the service ends a line's text at its first #, with the space before it; \# is a # and no comment); a
# <Policy duvrek> line followed by space alone is no section.
{ cat "$default"; printf '\n'; cat "$work/built"; } > "$work/apart/whole"
# first_line_as SED: the package's settings and the section built, its first line changed by SED.
first_line_as() { { cat "$default"; printf '\n'; sed "1{$1}" "$work/built"; } > "$work/apart/$2"; }
first_line_as 's/$/  /' space_after_the_name
first_line_as 's/$/ \t # the virtual queues/' space_and_a_comment_after_the_name
first_line_as 's/^/  /;s/>$/ ># \\# not the first/' a_comment_right_after_the_name
first_line_as 's/$/ \\# not a comment/' an_escaped_hash_after_the_name
declare -A where=(
  [section_after_a_line_as_long_as_the_service_reads]=$((lines + 1))
  [section_before_a_nul]=$((lines + 1))
  [line_one_byte_longer_than_the_service_reads]=''
  [compressed]=$((lines + 1))
  [whole]=$((lines + 2))
  [space_after_the_name]=''
  [space_and_a_comment_after_the_name]=$((lines + 2))
  [a_comment_right_after_the_name]=$((lines + 2))
  [an_escaped_hash_after_the_name]=''
)
for name in "${!where[@]}"; do
  out="$("$build" --where "$work/apart/$name" 2> "$work/err")"
  status=$?
  [ "$out" = "${where[$name]}" ] && [ "$status" = "$([ -n "${where[$name]}" ] && echo 0 || echo 1)" ] ||
    fail "$name --where: ended with $status, printed \"$out\", not \"${where[$name]}\": $(cat "$work/err")"
done

# ---- Kept: --replace changes nothing outside the section, whatever the line ends (the section's lines end as
# the file's first line does), and the service reads the one section it writes ----
# ends KIND: its input with each LF as KIND has it.
ends() {
  case "$1" in
    crlf) sed 's/$/\r/' ;;
    cr) tr '\n' '\r' ;;
    *) cat ;;
  esac
}
at="$(grep -n '^<Policy default>' "$default" | cut -d: -f1)"
head -n "$((at - 1))" "$default" > "$work/head"
tail -n "+$at" "$default" > "$work/tail"
sed 's/^\(    Require user @OWNER\)$/\1 @SYSTEM/' "$work/built" > "$work/weaker"
# Each case: the line ends of the text before, of the section replaced and of the text after; "none" after: the
# file's last line has no end; "appended": no section to replace; "long": a comment line as long as the service
# reads at once before the section.
declare -A kept=(
  [lf_with_a_line_as_long_as_the_service_reads]='lf lf lf long'
  [crlf_line_ends]='crlf crlf crlf'
  [cr_line_ends]='cr cr cr'
  [no_end_on_the_last_line]='lf lf none'
  [mixed_line_ends]='crlf lf cr'
  [appended_after_a_last_line_without_its_end]='crlf appended none'
)
mkdir "$work/kept"
for name in "${!kept[@]}"; do
  read -r before old after extra <<< "${kept[$name]}"
  conf="$work/kept/$name.conf"
  { [ "$extra" != long ] || printf '%s\n' "${long:0:2046}Z"; cat "$work/head"; } | ends "$before" > "$work/kept/before"
  if [ "$after" = none ]; then printf '%s' "$(cat "$work/tail")"; else ends "$after" < "$work/tail"; fi > "$work/kept/after"
  case "$before" in crlf) end=$'\r\n' ;; cr) end=$'\r' ;; *) end=$'\n' ;; esac
  if [ "$old" = appended ]; then
    cat "$work/kept/before" "$work/kept/after" > "$conf"
    { cat "$conf"; [ "$after" != none ] || printf '%s' "$end"; printf '%s' "$end"; ends "$before" < "$work/built"; } > "$work/kept/expected"
  else
    ends "$old" < "$work/weaker" | cat "$work/kept/before" - "$work/kept/after" > "$conf"
    ends "$before" < "$work/built" | cat "$work/kept/before" - "$work/kept/after" > "$work/kept/expected"
  fi
  "$build" --replace "$work/built" "$conf" > "$work/kept/out" 2> "$work/err" ||
    fail "$name: refused ($?): $(cat "$work/err")"
  cmp -s "$work/kept/out" "$work/kept/expected" ||
    fail "$name: not the file with the section replaced: $(cmp "$work/kept/out" "$work/kept/expected")"
  [ "$("$build" --installed "$work/kept/out")" = "$built" ] || fail "$name: the section written is not read back"
  if [ "$check_with_cupsd" -eq 1 ]; then
    /usr/sbin/cupsd -t -c "$work/kept/out" -s "$work/cups-files.conf" > "$work/err" 2>&1 ||
      fail "$name: the service refuses the settings written: $(cat "$work/err")"
  fi
done

# ---- No authenticated policy ----
sed '/^<Policy authenticated>/,/^<\/Policy>/d' "$default" > "$work/none"
out="$("$build" "$work/none" 2> "$work/err")"
[ $? = 1 ] && [ -z "$out" ] && grep -q 'no <Policy authenticated>' "$work/err" ||
  fail "without an authenticated policy: $out $(cat "$work/err")"
echo PASS
