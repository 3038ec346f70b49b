#!/usr/bin/env bash
# The run without a window, as a script or a person over SSH uses it: no
# display of any kind, each case bounded in time.
#   terminal_test.sh ZARVEL
set -euo pipefail
zarvel=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
export HOME=$work/home
mkdir "$HOME"

fail() {
  echo "FAIL: $*" >&2
  for f in "$work"/*.out "$work"/*.err; do
    [ -s "$f" ] && { echo "--- $f"; tail -n 5 "$f"; } >&2
  done
  exit 1
}
step() { echo "ok: $*"; }
# The system's words for an errno, in the locale the test runs under, as Zarvel gives them.
system_error() {
  python3 -c "import errno, locale, os; locale.setlocale(locale.LC_ALL, ''); print(os.strerror(errno.$1))"
}
json() { python3 -c "import json, sys; d = json.load(open(sys.argv[1])); print($2)" "$1"; }
# Zarvel's signs in the locale of `env ...`, by its rule: "µs", "≥" and "×"
# where the locale's codeset is UTF-8 (as `locale charmap` prints it), else
# "us", ">=" and "x".
utf8_in() { [ "$("$@" locale charmap 2>/dev/null)" = UTF-8 ]; }
stall_signs_in() { if utf8_in "$@"; then echo '≥ 10 ×'; else echo '>= 10 x'; fi; }
floor_signs_in() { if utf8_in "$@"; then echo '≥ 1 ms'; else echo '>= 1 ms'; fi; }
only_ascii() { python3 -c "import sys; sys.exit(any(b > 127 for b in open(sys.argv[1], 'rb').read()))" "$1"; }
our_files() { find "$1" -mindepth 1 -maxdepth 1 \( -name 'tmp*.raw' -o -name '.zarvel*' \) | wc -l; }

# changes FOLDER FILE...: what changes while a run goes or cleans up: the
# folder's modification time and the files' sizes.
changes() {
  stat -c %y "$1" 2>/dev/null || true
  shift
  stat -c %s "$@" 2>/dev/null || true
}

# Runs zarvel with `name`'s output in $work/name.out and .err; the status in
# $status. It takes as long as it takes on this machine: it is stuck, and
# killed, only when 60 s pass in which it neither changes the test folder
# (a file written or removed) nor prints.
run() {
  local name=$1 pid seen now idle_from=$SECONDS
  shift
  status=0
  "$zarvel" "$@" >"$work/$name.out" 2>"$work/$name.err" &
  pid=$!
  seen=$(changes "$folder" "$work/$name.out" "$work/$name.err")
  while kill -0 "$pid" 2>/dev/null && [ "$(awk '{ print $3 }' "/proc/$pid/stat" 2>/dev/null)" != Z ]; do
    now=$(changes "$folder" "$work/$name.out" "$work/$name.err")
    if [ "$now" != "$seen" ]; then
      seen=$now
      idle_from=$SECONDS
    elif [ $((SECONDS - idle_from)) -ge 60 ]; then
      kill -KILL "$pid" 2>/dev/null
      wait "$pid" 2>/dev/null || true
      fail "zarvel $* is stuck: nothing changed in 60 s"
    fi
    sleep 0.1
  done
  wait "$pid" || status=$?
}

folder=$work/folder
mkdir "$folder"

run count --no-window --count 200 --json --log "$work/count.csv" "$folder"
[ "$status" -eq 0 ] || fail "--count 200 --json ended with status $status"
[ ! -s "$work/count.err" ] || fail "a run that went well wrote to standard error"
[ "$(json "$work/count.out" "d['samples']")" = 200 ] || fail "--count 200 did not take 200 samples"
[ "$(json "$work/count.out" "d['ended']")" = count ] || fail "the run did not end by its count"
[ "$(json "$work/count.out" "d['error'] is None and d['sync'] is False and d['size_kb'] == 2000")" = True ] ||
  fail "the summary's error, sync or size is wrong"
[ "$(json "$work/count.out" "d['min'] <= d['median'] <= d['p99'] <= d['max'] and d['seconds'] > 0")" = True ] ||
  fail "the figures are out of order"
[ "$(json "$work/count.out" "d['min'] <= d['mean'] <= d['max'] and 0 <= d['stddev'] <= d['max'] - d['min']")" = True ] ||
  fail "the mean or the deviation is out of the samples' range"
# Files and bytes a second over the wall time ("seconds"); a file's bytes are its kB times 1024.
[ "$(json "$work/count.out" "abs(d['files_per_second'] * d['seconds'] - d['samples']) < 1e-6 * d['samples'] and
  abs(d['bytes_per_second'] - d['files_per_second'] * d['size_kb'] * 1024) <= 1e-9 * d['bytes_per_second']")" = True ] ||
  fail "files_per_second or bytes_per_second is not over the run's seconds"
[ "$(json "$work/count.out" "len(d['largest']) == 100 and d['largest'][0]['seconds'] == d['max']")" = True ] ||
  fail "the largest samples are not the hundred largest"
# Each of the largest has its phases, adding up to it, and its delete's time;
# without sync there is no flush. Every file's delete was timed, and the slow
# ones are counted apart from the stalls.
[ "$(json "$work/count.out" "all(set(s['phases']) == {'open', 'write', 'flush', 'close'} and s['phases']['flush'] is None and
  abs(s['phases']['open'] + s['phases']['write'] + s['phases']['close'] - s['seconds']) <= 1e-6 * s['seconds'] and
  s['delete_seconds'] > 0 for s in d['largest'])")" = True ] ||
  fail "a largest sample's phases do not add up to it, or it has no delete time"
[ "$(json "$work/count.out" "d['slow_deletes']['deletes_timed'] == 200 and d['slow_deletes']['count'] == len(d['slow_deletes']['list']) + d['slow_deletes']['not_listed'] and
  all(x['delete_seconds'] >= 10 * x['median_seconds'] and x['delete_seconds'] >= 0.001 for x in d['slow_deletes']['list'])")" = True ] ||
  fail "the slow deletes are not counted as their rule says"
[ "$(head -1 "$work/count.csv")" = "time,run,sample,seconds,size_kb,folder,sync,cpu_seconds,cpu_wait_seconds,asleep_seconds,open_seconds,write_seconds,flush_seconds,close_seconds,delete_seconds,reason,others" ] ||
  fail "the log's header does not end with the phases, the delete, the reason and the others: $(head -1 "$work/count.csv")"
[ "$(tail -n +2 "$work/count.csv" | awk -F, '$(NF-4) == "" && $(NF-6) != "" && $(NF-2) != "" { n++ } END { print n + 0 }')" -eq 200 ] ||
  fail "not every line of the log has its open and its delete, and no flush"
[ "$(json "$work/count.out" "d['folder']")" = "$folder" ] || fail "the summary names another folder"
read -r fstype target < <(findmnt -T "$folder" -n -o FSTYPE,TARGET)
[ "$(json "$work/count.out" "d['file_system']['type']")" = "$fstype" ] || fail "the file system is not findmnt's $fstype"
[ "$(json "$work/count.out" "d['file_system']['mount_point']")" = "$target" ] ||
  fail "the mount point is not findmnt's $target"
[ "$(our_files "$folder")" -eq 0 ] || fail "the count run left files: $(ls -A "$folder")"
[ "$(wc -l <"$work/count.csv")" -eq 201 ] || fail "the log does not hold the header and 200 samples"
grep -q "^run 1 .* in $folder: $fstype on $target " "$work/count.csv.runs.txt" ||
  fail "the log's runs file does not name the folder's file system: $(cat "$work/count.csv.runs.txt")"
step "--count 200 --json --log: 200 samples, the JSON read back, $fstype on $target as findmnt says in it and in the log's runs file, nothing left"

run timed --no-window --time 2.5 --keep --size 1 "$folder"
[ "$status" -eq 0 ] || fail "--time 2.5 ended with status $status"
[ ! -s "$work/timed.err" ] || fail "a run that went well wrote to standard error"
lines=$(grep -cE '^[0-9]{2}:[0-9]{2}:[0-9]{2}  [0-9]+ samples: min .*; last second [0-9]+: median .*, max ' "$work/timed.out" || true)
[ "$lines" -ge 2 ] || fail "--time 2.5 printed $lines lines a second, not 2"
grep -q "^--- $folder ---$" "$work/timed.out" || fail "the summary does not name the folder"
grep -qE "^[0-9]+ samples in 2[.,][0-9]+ s, 1 KiB test files, through the page cache$" "$work/timed.out" ||
  fail "the summary does not say how many samples in how long"
grep -qE "^[0-9]+ stalls? $(stall_signs_in env) p25 and $(floor_signs_in env)$" "$work/timed.out" || fail "the summary does not count the stalls"
grep -qE "^mean [0-9.,]+ (µs|us|ms|s), deviation [0-9.,]+ (µs|us|ms|s), [0-9.,]+ files/s, [0-9.,]+ (B|KiB|MiB|GiB|TiB)/s written$" \
  "$work/timed.out" || fail "the summary has no line of the mean, the deviation and the rates"
[ "$(our_files "$folder")" -eq 0 ] || fail "the kept files were not removed at the end"
grep -qE "^  [0-9:.]+  run 1 sample [0-9]+  .* p25: .*; open [0-9.,]+ (µs|us|ms|s), write .*, flush (—|-), close .*, delete (—|-)(; asleep for .*)?$" "$work/timed.out" ||
  fail "the largest samples do not show their phases, a kept file without its delete"
! grep -q "slow delete" "$work/timed.out" || fail "a run that kept its files has slow deletes"
step "--time 2.5 --keep: $lines lines a second, the summary, the phases, the kept files removed at the end"

# One style of units and signs in every line, by the locale: all ASCII where
# its codeset is not UTF-8, else µs and never "us"; the C and POSIX locales,
# none at all, and the UTF-8 ones this machine has.
tried=""
for locale_env in "LC_ALL=C" "LC_ALL=POSIX" "-i" "LC_ALL=C.UTF-8" "LC_ALL=de_DE.UTF-8" "LC_ALL=fr_FR.UTF-8"; do
  if [ "$locale_env" = -i ]; then
    in_locale=(env -i "PATH=$PATH" "HOME=$HOME")
  else
    in_locale=(env -u LANG -u LANGUAGE "$locale_env")
    # A locale this machine lacks: `locale` says it cannot set it.
    [ -z "$("${in_locale[@]}" locale 2>&1 >/dev/null)" ] || { echo "skipped: $locale_env is not installed"; continue; }
  fi
  tried+=" ${locale_env#LC_ALL=}"
  tried=${tried/ -i/ no-LANG}
  status=0
  timeout 60 "${in_locale[@]}" "$zarvel" --no-window --count 50 --size 1 "$folder" >"$work/styled.out" 2>"$work/styled.err" ||
    status=$?
  [ "$status" -eq 0 ] || fail "the run in $locale_env ended with status $status"
  grep -qE "^[0-9]+ stalls? $(stall_signs_in "${in_locale[@]}") p25 and $(floor_signs_in "${in_locale[@]}")$" "$work/styled.out" ||
    fail "in $locale_env the stalls line is not in the locale's signs"
  grep -q "^largest samples:$" "$work/styled.out" || fail "in $locale_env no largest samples were printed"
  grep -qE "^mean .*, deviation .* files/s, .*/s written$" "$work/styled.out" ||
    fail "in $locale_env the summary has no line of the mean and the rates"
  if utf8_in "${in_locale[@]}"; then
    ! grep -qE "[0-9] us\b| >= | x p25" "$work/styled.out" || fail "in $locale_env a line is in ASCII: $(grep -E "[0-9] us\b| >= | x p25" "$work/styled.out" | head -1)"
  else
    only_ascii "$work/styled.out" || fail "in $locale_env a line is not ASCII: $(LC_ALL=C grep -n $'[\x80-\xff]' "$work/styled.out" | head -1)"
  fi
done
step "one style of units and signs in each locale:$tried"

signalled() {
  local name=$1 signal=$2
  shift 2
  # --foreground: else timeout hands a signal it gets to its whole process
  # group as well, and Zarvel gets it twice; the second stops the clean-up,
  # as a second Ctrl+C should.
  timeout --foreground 60 "$zarvel" "$@" >"$work/$name.out" 2>"$work/$name.err" &
  local pid=$!
  for _ in $(seq 100); do
    [ "$(find "$folder" -name 'tmp*.raw' | wc -l)" -ge 20 ] && break
    sleep 0.1
  done
  kill "-$signal" "$pid"
  status=0
  wait "$pid" || status=$?
}

signalled interrupted INT --no-window --keep --size 1 "$folder"
[ "$status" -eq 0 ] || fail "Ctrl+C ended the run with status $status"
grep -qE "^[0-9]+ samples in " "$work/interrupted.out" || fail "Ctrl+C printed no summary"
[ "$(our_files "$folder")" -eq 0 ] || fail "Ctrl+C left files: $(ls -A "$folder" | head)"
step "Ctrl+C mid-run: the summary, status 0, no test file left"

signalled terminated TERM --no-window --json --keep --size 1 "$folder"
[ "$status" -eq 143 ] || fail "SIGTERM ended the run with status $status, not 143"
[ "$(json "$work/terminated.out" "d['ended']")" = signal ] || fail "the JSON does not say a signal ended the run"
[ "$(our_files "$folder")" -eq 0 ] || fail "SIGTERM left files"
step "SIGTERM mid-run: the summary as JSON, status 143, no test file left"

run bogus --no-window --bogus "$folder"
[ "$status" -eq 2 ] || fail "--bogus ended with status $status"
grep -q "Unknown option 'bogus'" "$work/bogus.err" || fail "--bogus was not named"
[ ! -s "$work/bogus.out" ] || fail "a mistake wrote to standard output"
run badsize --no-window --size 99999999999 "$folder"
[ "$status" -eq 2 ] || fail "--size 99999999999 ended with status $status"
grep -q '"--size" cannot be "99999999999": it takes a number of kilobytes from -33554432 to 33554431' \
  "$work/badsize.err" || fail "the size's bounds were not said"
# A size that is no number is refused by its name, in every locale; the
# locale's decimal comma is read, and the summary keeps to one decimal sign.
run notanumber --no-window --size abc "$folder"
[ "$status" -eq 2 ] || fail "--size abc ended with status $status"
grep -q '"--size" cannot be "abc": it takes a number of kilobytes' "$work/notanumber.err" ||
  fail "--size abc was not refused by its name"
[ ! -s "$work/notanumber.out" ] || fail "--size abc ran"
if [ -z "$(env LC_ALL=de_DE.UTF-8 locale 2>&1 >/dev/null)" ]; then
  status=0
  timeout 60 env -u LANG -u LANGUAGE LC_ALL=de_DE.UTF-8 "$zarvel" --no-window --count 2000 --size 0 "$folder" \
    >"$work/german0.out" 2>"$work/german0.err" || status=$?
  [ "$status" -eq 0 ] || fail "--size 0 in de_DE.UTF-8 ended with status $status"
  grep -qE "^mean .*, [0-9.,]+ files/s, 0 B/s written$" "$work/german0.out" ||
    fail "in de_DE.UTF-8 the rate of empty files is not \"0 B/s\": $(grep '^mean' "$work/german0.out")"
  ! grep -qE "[0-9],( |$)" "$work/german0.out" || fail "in de_DE.UTF-8 a number ends in its comma: $(grep -E "[0-9],( |$)" "$work/german0.out" | head -1)"
  status=0
  timeout 60 env -u LANG -u LANGUAGE LC_ALL=de_DE.UTF-8 "$zarvel" --no-window --count 20 --size 12,5 --stall-floor 0,5ms "$folder" \
    >"$work/german.out" 2>"$work/german.err" || status=$?
  [ "$status" -eq 0 ] || fail "--size 12,5 --stall-floor 0,5ms in de_DE.UTF-8 ended with status $status"
  grep -qE "^20 samples in [0-9]+(,[0-9]+)? (µs|ms|s), 12,5 KiB test files, through the page cache$" "$work/german.out" ||
    fail "in de_DE.UTF-8 --size 12,5 is not 12,5 KiB: $(grep ' samples in ' "$work/german.out")"
  grep -qE "^[0-9]+ stalls? ≥ 10 × p25 and ≥ 500 µs$" "$work/german.out" ||
    fail "in de_DE.UTF-8 --stall-floor 0,5ms is not 500 µs"
  step "de_DE.UTF-8: --size 0 writes 0 B/s, --size 12,5 and --stall-floor 0,5ms read with the comma; --size abc refused, status 2"
fi
run windowonly --count 5 "$folder"
[ "$status" -eq 2 ] || fail "--count without --no-window ended with status $status"
grep -q -- "--count is for a run without a window: add --no-window." "$work/windowonly.err" ||
  fail "--count without --no-window was not explained"
step "mistakes on the command line: status 2 and the message on standard error"

# A folder that fills: a file-size limit refuses a write. (Our own kept files
# no longer fill a file system: the reserve below stops them first.)
status=0
(ulimit -f 4000 && timeout 60 "$zarvel" --no-window --size 5000 "$folder" >"$work/full.out" 2>"$work/full.err") || status=$?
reason=$(system_error EFBIG)
left=$(our_files "$folder")
[ "$status" -eq 1 ] || fail "a folder that filled ended the run with status $status, not 1"
grep -q "Could not write the test file .*: $reason" "$work/full.err" || fail "the error did not say '$reason'"
grep -qE "^[0-9]+ samples in " "$work/full.out" || fail "a run ended by an error printed no summary"
grep -q "^ended by an error: Could not write the test file" "$work/full.out" ||
  fail "the summary does not say the run ended by an error"
[ "$left" -eq 0 ] || fail "the run that filled its folder left $left files"
step "a folder that fills: status 1, '$reason' on standard error, the summary, every file removed"

# Kept files stop before the file system's reserve: a small tmpfs of our own,
# where we may mount one, with a file of someone else's in it.
if [ "$(id -u)" -eq 0 ] && unshare -m true 2>/dev/null; then
  small=$work/small
  mkdir "$small"
  status=0
  unshare -m bash -c 'mount -t tmpfs -o size=8m tmpfs "$1" && echo theirs >"$1/theirs.txt" &&
    timeout 60 "$2" --no-window --keep --size 100 "$1" >"$3/reserve.out" 2>"$3/reserve.err"; status=$?
    ls -A "$1" >"$3/reserve.left"; cat "$1/theirs.txt" >"$3/reserve.theirs"; umount "$1"; exit $status' \
    _ "$small" "$zarvel" "$work" || status=$?
  [ "$status" -eq 1 ] || fail "a run stopped by the reserve ended with status $status, not 1"
  grep -qE "^zarvel: Stopped before the next test file \(100 KiB\) would take the last free space of the file system of $small: [0-9.]+ (B|KiB) are free, and Zarvel leaves 410 KiB \(5 % of its 8 MiB\) to the other programs\. Let the run delete each test file" \
    "$work/reserve.err" || fail "the reserve's message is not the one expected"
  grep -qE "^[0-9]+ samples in " "$work/reserve.out" || fail "a run stopped by the reserve printed no summary"
  grep -q "^ended by an error: Stopped before the next test file" "$work/reserve.out" ||
    fail "the summary does not say the reserve ended the run"
  grep -qE "^kept until the end: [0-9]+ test files, [0-9.,]+ (KiB|MiB)$" "$work/reserve.out" ||
    fail "the summary does not count the kept files"
  [ "$(cat "$work/reserve.left")" = theirs.txt ] || fail "the tmpfs holds more than theirs.txt: $(cat "$work/reserve.left")"
  [ "$(cat "$work/reserve.theirs")" = theirs ] || fail "theirs.txt was changed"
  step "kept files on an 8 MiB tmpfs: stopped before its 5 % reserve, status 1, the message, theirs.txt untouched"
else
  echo "skipped: the reserve on a small tmpfs needs root and a mount namespace"
fi

# A long clean-up says what it removes, and a second signal stops it: the run
# keeps empty files until there are `many`; Ctrl+C ends the run, the clean-up
# names its count and folder at once, and the second signal leaves the rest.
# Should the clean-up end before the second signal, it is tried again with twice
# as many files.
interrupted_clean_up() {
  local second=$1 expected=$2 many=$3 name=cleanup_$1 format=$4 pid lines total in_folder
  shift 4
  while :; do
    status=0
    "$zarvel" --no-window --keep --size 0 $format "$folder" >"$work/$name.out" 2>"$work/$name.err" &
    pid=$!
    while [ "$(ls -f "$folder" | wc -l)" -lt "$many" ]; do
      kill -0 "$pid" 2>/dev/null || fail "the run that keeps files ended early"
      sleep 0.05
    done
    kill -INT "$pid"
    lines=$work/$name.out
    [ -n "$format" ] && lines=$work/$name.err
    while ! grep -qE "^removing [0-9]+ test files from $folder; " "$lines"; do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.01
    done
    kill "-$second" "$pid" 2>/dev/null || true
    wait "$pid" || status=$?
    if [ "$status" -eq 0 ] && [ "$(our_files "$folder")" -eq 0 ]; then
      grep -qE "^removing [0-9]+ test files from $folder; " "$lines" || fail "the clean-up did not say what it removes"
      many=$((many * 2))
      [ "$many" -le 2000000 ] || fail "the clean-up of $many files ended before a second signal"
      continue
    fi
    break
  done
  [ "$status" -eq "$expected" ] || fail "a second SIG$second in the clean-up ended with status $status, not $expected"
  total=$(grep -oE "^removing [0-9]+ test files" "$lines" | grep -oE "[0-9]+")
  [ "$total" -ge "$many" ] || fail "the clean-up counted $total files, fewer than the $many kept"
  in_folder=$(find "$folder" -mindepth 1 -maxdepth 1 -name 'tmp*.raw' -type f -user "$(id -u)" -size 0 | wc -l)
  [ "$in_folder" -eq "$(ls -A "$folder" | wc -l)" ] || fail "the folder holds more than our empty test files"
  grep -q "^zarvel: The removal of the test files was stopped: $in_folder test files\? of ours left, $in_folder in $folder\.$" \
    "$work/$name.err" || fail "what the stop left was not said right ($in_folder files are left): $(tail -n 1 "$work/$name.err")"
  if [ -n "$format" ]; then
    [ "$(json "$work/$name.out" "(d['clean_up_stopped'], d['clean_up']['left'], d['ended'])")" = "(True, $in_folder, 'signal')" ] ||
      fail "the JSON does not say that the clean-up was stopped with $in_folder left"
  else
    grep -q "^clean-up: The removal of the test files was stopped: $in_folder test files\? of ours left" "$work/$name.out" ||
      fail "the summary does not say what the stop left"
  fi
  step "a second SIG$second during the clean-up of $total files: status $expected, $in_folder of ours left and said"
  find "$folder" -mindepth 1 -maxdepth 1 -name 'tmp*.raw' -delete
}
interrupted_clean_up INT 130 50000 ""
interrupted_clean_up TERM 143 50000 --json
