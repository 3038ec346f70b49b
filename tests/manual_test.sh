#!/usr/bin/env bash
# manual_test.sh ZARVEL MANUAL_PAGE
#
# The manual page against the program: every option `zarvel --help` lists has
# its entry under OPTIONS and stands in the SYNOPSIS, and OPTIONS lists no
# option the program does not take; EXIT STATUS names each status the program
# ends with; man --warnings says nothing (and mandoc -Tlint, where installed).
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 ZARVEL MANUAL_PAGE" >&2
  exit 2
fi
program=$1
page=$2
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# The text of one section: from its .SH to the next.
section() {
  awk -v name="$1" '
    /^\.SH / { title = substr($0, 5); gsub(/"/, "", title); inside = (title == name); next }
    inside' "$page"
}

# "--sync", "-h", "--log FILE" in --help's option lines: the names alone, one a line.
from_help=$("$program" --help | sed -n '/^Options:/,$p' | sed -n 's/^  \(-[^ ].*\)$/\1/p' |
  sed 's/   .*//' | tr ',' '\n' | sed 's/^ *//; s/ .*//' | LC_ALL=C sort -u)
# The tag line after each .TP under OPTIONS, troff's "\-" as "-".
from_page=$(section OPTIONS | awk 'tp { print; tp = 0 } /^\.TP/ { tp = 1 }' | sed 's/\\-/-/g' |
  grep -o -- '--\?[a-z][a-z-]*' | LC_ALL=C sort -u)
[ -n "$from_help" ] || fail "no options read from $program --help"
if [ "$from_help" != "$from_page" ]; then
  fail "the options of --help and of the page's OPTIONS differ (< help, > page):"
  diff <(echo "$from_help") <(echo "$from_page") >&2 || true
fi
synopsis=$(section SYNOPSIS | sed 's/\\-/-/g')
while read -r option; do
  case $option in -h | -v) continue ;; esac
  grep -q -- "$option\b" <<<"$synopsis" || fail "the SYNOPSIS has no $option"
done <<<"$from_help"
[ "$(grep -c '^\.br' <<<"$(section SYNOPSIS)")" -ge 2 ] || fail "the SYNOPSIS has not its three lines"

statuses=$(section "EXIT STATUS" | awk 'tp { print; tp = 0 } /^\.TP/ { tp = 1 }' | grep -o '[0-9]\+' | tr '\n' ' ')
[ "$statuses" = "0 1 2 129 130 143 " ] || fail "EXIT STATUS lists $statuses, not 0 1 2 129 130 143"

for name in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" FILES EXAMPLES "SEE ALSO"; do
  grep -q "^\.SH \"\?$name\"\?$" "$page" || fail "the page has no section $name"
done
for file in tmpN.raw .zarvel\\-warm\\-up.raw .zarvel.lock; do
  section FILES | grep -qF "$file" || fail "FILES does not name $file"
done

if ! said=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null) ||
  [ -n "$said" ]; then
  fail "man --warnings: $said"
fi
if command -v mandoc >/dev/null; then
  said=$(mandoc -Tlint -W warning "$page" 2>&1) || fail "mandoc -Tlint: $said"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures failed" >&2
  exit 1
fi
echo "the manual page has every option of --help: $(echo "$from_help" | tr '\n' ' ')"
