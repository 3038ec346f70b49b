#!/usr/bin/env bash
# docs_test.sh ZARVEL SOURCE_DIR
#
# The users' documents against the program and the sources: README.md stays a
# page one reads (at most 250 lines); every option `zarvel --help` lists is in
# the manual page and in some file of docs/; every name of the code that the
# documents give (a class, a function, a constant, a file of the sources, a
# test or a benchmark) is still there; every link between them leads to a file
# that exists, and to a heading of it where it names one.
set -euo pipefail
export LC_ALL=C

if [ $# -ne 2 ]; then
  echo "usage: $0 ZARVEL SOURCE_DIR" >&2
  exit 2
fi
program=$1
case $program in /*) ;; *) program=$PWD/$program ;; esac
source_dir=$2
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

cd "$source_dir"
readme=README.md
page=src/app/zarvel.1.in
docs=(docs/*.md)
documents=("$readme" "${docs[@]}")
for file in "$readme" "$page" "${docs[@]}"; do
  [ -f "$file" ] || fail "no $file in $source_dir"
done
[ "$failures" -eq 0 ] || exit 1

lines=$(wc -l <"$readme")
[ "$lines" -le 250 ] || fail "$readme has $lines lines, more than 250: move the detail into docs/"

# "--sync", "-h", "--log FILE" in --help's option lines: the long names alone.
options=$("$program" --help | sed -n '/^Options:/,$p' | sed -n 's/^  \(-[^ ].*\)$/\1/p' |
  sed 's/   .*//' | tr ',' '\n' | sed 's/^ *//; s/ .*//' | grep -- '^--' | sort -u)
[ -n "$options" ] || fail "no options read from $program --help"
while read -r option; do
  [ -n "$option" ] || continue
  grep -qF -- "${option//-/\\-}" "$page" || fail "the manual page does not name $option"
  grep -qE -- "$option([^a-z-]|$)" "${docs[@]}" || fail "no file of docs/ names $option"
done <<<"$options"

# The text of the documents outside their fenced code blocks, and the
# `quoted` tokens in it, one a line.
prose() { awk '/^```/ { fenced = !fenced; next } !fenced' "$@"; }
# shellcheck disable=SC2016 # the backquotes are Markdown's
quoted=$(prose "${documents[@]}" | grep -o '`[^`]*`' | tr -d '`' | sort -u)

# Names of the code: CamelCase (RunSession, SplitKind::WorkingOnly, Judge()),
# constants (kDefaultStallFloor), and Class::Member anywhere, code blocks too.
names=$({
  grep -E '^(k[A-Z]|[A-Z][a-z0-9]+[A-Z])[A-Za-z0-9]*(::[A-Za-z_][A-Za-z0-9_]*)?(\(\))?$' <<<"$quoted" || true
  grep -ohE '\b[A-Z][A-Za-z0-9]*::[A-Za-z_][A-Za-z0-9_]*' "${documents[@]}" || true
} | sed 's/()$//' | sort -u)
tests_named=$(grep -E '^[a-z][a-z0-9_]*_(test|tests|bench)$' <<<"$quoted" || true)

# Of those words, the ones that stand as a word in the sources, the tests, the
# benchmarks, the scripts, the build or the package (a unit's NoNewPrivileges),
# found in one pass; found WORD asks that list.
words=$(printf '%s\n' "$names" "$tests_named" | sed 's/::/\n/g' | grep . | sort -u)
present=$(grep -rhowF -f <(echo "$words") src tests bench bpf scripts debian prometheus CMakeLists.txt | sort -u || true)
declare -A have=()
while read -r word; do [ -z "$word" ] || have[$word]=1; done <<<"$present"
found() { [ -n "${have[$1]:-}" ]; }

checked=0
while read -r name; do
  [ -n "$name" ] || continue
  for part in ${name//::/ }; do
    found "$part" || fail "the documents name $name, but the code has no $part"
  done
  checked=$((checked + 1))
done <<<"$names"

# The tests and benchmarks by name (core_tests, cycle_loop_test, views_bench).
while read -r name; do
  [ -n "$name" ] || continue
  found "$name" || [ -e "tests/$name.cpp" ] || [ -e "bench/$name.cpp" ] ||
    fail "the documents name $name, which is no test or benchmark"
  checked=$((checked + 1))
done <<<"$tests_named"

# Files of this checkout (src/engine/machine/split_clock.h, tests/fuse/..., .ci/run), or
# the source of a program named by its path (bench/probe_bench).
while read -r path; do
  [ -n "$path" ] || continue
  path=${path%%[ :]*}
  [ -e "$path" ] || [ -e "$path.cpp" ] || fail "the documents name $path, which is not in the checkout"
  checked=$((checked + 1))
done < <(grep -E '^(src|tests|bench|bpf|scripts|debian|docs|\.ci|\.githooks)/[A-Za-z0-9_./@-]*$' <<<"$quoted" || true)

# Links: [text](file) and [text](file#heading) between the documents.
# The anchors of a file's headings, as GitHub makes them: lower case, no
# punctuation, a hyphen for each space.
anchors() { prose "$1" | sed -n 's/^#\{1,6\} //p' | tr '[:upper:]' '[:lower:]' | sed 's/[^a-z0-9 _-]//g; s/ /-/g'; }
declare -A headings=()
for document in "${documents[@]}"; do
  folder=$(dirname "$document")
  while read -r link; do
    [ -n "$link" ] || continue
    case $link in http://* | https://* | mailto:*) continue ;; esac
    target=${link%%#*}
    anchor=
    [ "$target" = "$link" ] || anchor=${link#*#}
    if [ -z "$target" ]; then file=$document; else file=$folder/$target; fi
    if [ ! -e "$file" ]; then
      fail "$document links to $target, which does not exist"
      continue
    fi
    if [ -n "$anchor" ]; then
      [ -n "${headings[$file]:-}" ] || headings[$file]=$'\n'$(anchors "$file")$'\n'
      [[ ${headings[$file]} == *$'\n'"$anchor"$'\n'* ]] || fail "$document links to $target#$anchor, a heading $target does not have"
    fi
    checked=$((checked + 1))
  done < <(prose "$document" | grep -oE '\]\([^) ]+\)' | sed 's/^](//; s/)$//')
done

if [ "$failures" -ne 0 ]; then
  echo "$failures failed" >&2
  exit 1
fi
echo "README.md has $lines lines; docs/ and the manual page name every option; $checked names and links hold"
