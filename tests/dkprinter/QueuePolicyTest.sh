#!/usr/bin/env bash
# scripts/print-queue-policy on authenticated policies spelled as the print service accepts them (directives,
# policy and operation names in any case, other spacing, comments, CRLF): the policy built gives a job's documents
# (Send-Document, Send-URI) to its owner alone, in the first limit of the section, which the service applies
# before any other that names them, and keeps the other limits. Sections it cannot read whole are refused with the
# line, and nothing is printed. As root, the service (cupsd -t on a folder of the test's own) accepts each policy.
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

# ---- No authenticated policy ----
sed '/^<Policy authenticated>/,/^<\/Policy>/d' "$default" > "$work/none"
out="$("$build" "$work/none" 2> "$work/err")"
[ $? = 1 ] && [ -z "$out" ] && grep -q 'no <Policy authenticated>' "$work/err" ||
  fail "without an authenticated policy: $out $(cat "$work/err")"
echo PASS
