#!/bin/bash
# check_engine_link.sh PROBE ENGINE_ARCHIVE APP_ARCHIVE WIDGETS_LIBRARY LINK_LIBRARIES_FILE
# PROBE links the engine alone; every check runs and reports, and any failure fails the whole.
set -u
probe=$1 engine=$2 app=$3 widgets=$4 links=$5
failed=0
fail() { echo "FAIL: $*"; failed=1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The probe's needed libraries are its link line (linked without --as-needed); Qt Core shows the list is real.
readelf -d "$probe" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' > "$tmp/needed"
grep -q '^libQt5Core\.so' "$tmp/needed" || fail "the probe's needed libraries are not its link line: $(tr '\n' ' ' < "$tmp/needed")"
grep -q '^libQt5Widgets\.so' "$tmp/needed" && fail "the program needs libQt5Widgets when it links the engine alone"

grep -q 'Widgets' "$links" && fail "the engine links Qt5::Widgets: $(tr '\n' ' ' < "$links")"

nm -C "$engine" 2>/dev/null | grep 'QWidget' > "$tmp/qwidget"
[ -s "$tmp/qwidget" ] && fail "symbols name QWidget: $(head -3 "$tmp/qwidget" | tr -s ' ' | tr '\n' ';')"

# Undefined in the engine and defined in the widgets library: a widget class, function or style in use.
nm --undefined-only "$engine" 2>/dev/null | awk '$1 == "U" { print $2 }' | sort -u > "$tmp/undefined"
nm --defined-only "$engine" 2>/dev/null | awk 'NF == 3 && $2 ~ /[TWVDBRu]/ { print $3 }' | sort -u > "$tmp/defined"
comm -23 "$tmp/undefined" "$tmp/defined" > "$tmp/outside"
nm -D --defined-only "$widgets" | awk 'NF == 3 { print $3 }' | sed 's/@.*//' | sort -u > "$tmp/widgets"
comm -12 "$tmp/outside" "$tmp/widgets" > "$tmp/used"
[ -s "$tmp/used" ] && fail "the engine uses the widgets library: $(head -3 "$tmp/used" | c++filt | tr '\n' ';')"

# Undefined in the engine and defined in the program's library: the engine calling back into windows.
nm --defined-only "$app" 2>/dev/null | awk 'NF == 3 && $2 ~ /[TWVDBRu]/ { print $3 }' | sort -u > "$tmp/app"
comm -12 "$tmp/outside" "$tmp/app" > "$tmp/back"
[ -s "$tmp/back" ] && fail "the engine calls into the program's library: $(head -5 "$tmp/back" | c++filt | tr '\n' ';')"

if [ "$failed" = 0 ]; then
  echo "the engine links no widgets: $(wc -l < "$tmp/outside") outside symbols, none from widgets or the program"
fi
exit "$failed"
