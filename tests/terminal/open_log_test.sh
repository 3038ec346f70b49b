#!/usr/bin/env bash
# zarvel --no-window --open: logs made here, with stalls at known times,
# summarised and compared as CSV, zstd and standard input; and what it says
# of files that are no such log. Each case bounded in time.
#   open_log_test.sh ZARVEL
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
    [ -s "$f" ] && { echo "--- $f"; tail -n 8 "$f"; } >&2
  done
  exit 1
}
step() { echo "ok: $*"; }
json() { python3 -c "import json, sys; d = json.load(open(sys.argv[1])); print($2)" "$1"; }

# open NAME COMMAND...: its output in $work/NAME.out and .err, the status in $status.
open() {
  local name=$1
  shift
  status=0
  timeout 120 "$@" >"$work/$name.out" 2>"$work/$name.err" || status=$?
}

# log FILE RUN SAMPLES STALLS...: a run of SAMPLES samples of 200 µs, one a
# millisecond from 10:00:00.000 UTC, appended to FILE; the samples numbered
# in STALLS take 50 ms, 250 times the median, asleep for all but 0.1 ms.
log() {
  python3 - "$@" <<'PY'
import os, sys
path, run, count, stalls = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), {int(s) for s in sys.argv[4:]}
new = not os.path.exists(path)
with open(path, "a") as out:
    if new:
        out.write("time,run,sample,seconds,size_kb,folder,sync,cpu_seconds,cpu_wait_seconds,asleep_seconds\n")
    for n in range(1, count + 1):
        ms = (run - 1) * 100000 + n
        stamp = "2026-12-16T10:%02d:%02d.%03d+00:00" % (ms // 60000, ms // 1000 % 60, ms % 1000)
        if n in stalls:
            out.write(f"{stamp},{run},{n},0.05,2000,/var/tmp,no,0.0001,0,0.0499\n")
        else:
            out.write(f"{stamp},{run},{n},0.0002,2000,/var/tmp,no,0.0002,0,0\n")
PY
}

log "$work/stalls.csv" 1 1000 300 600 900
printf 'run 1 2026-12-16T10:00:00.000+00:00 in /var/tmp: ext4 on / from /dev/vda; options: relatime; 2000 kB test files, through the page cache\n' \
  >"$work/stalls.csv.runs.txt"

open text env TZ=UTC0 LC_ALL=C "$zarvel" --no-window --open "$work/stalls.csv"
[ "$status" -eq 0 ] || fail "--open ended with status $status"
[ ! -s "$work/text.err" ] || fail "a good log made zarvel say something on standard error"
grep -qx "=== run 1 (1 of 1 in $work/stalls.csv, from line 2) ===" "$work/text.out" || fail "no heading for the run"
grep -qx -- "--- /var/tmp ---" "$work/text.out" || fail "the summary does not name the run's folder"
grep -qx "ext4 on / from /dev/vda; options: relatime" "$work/text.out" ||
  fail "the summary does not give the file system from the runs file"
grep -qx "1000 samples in 999 ms, 2000 KiB test files, through the page cache" "$work/text.out" ||
  fail "the summary does not count the samples over the log's time"
grep -qx "3 stalls >= 10 x p25 and >= 1 ms" "$work/text.out" || fail "the summary does not count the 3 stalls"
grep -qx "by cause: 3 asleep" "$work/text.out" || fail "the stalls are not asleep"
for at in 10:00:00.300 10:00:00.600 10:00:00.900; do
  grep -qE "^  $at  run 1 sample [369]00  50 ms  " "$work/text.out" || fail "the largest samples do not list the stall at $at"
  grep -qE "^  $at  sample [369]00  50 ms  [0-9]+\.[0-9] x p25, asleep$" "$work/text.out" ||
    fail "the stalls in order do not list the stall at $at"
done
step "--open: the summary, 3 stalls at their times as the log has them, the file system from the runs file"

# The worst windows: all 1000 samples in one 10 s and one minute's window,
# p99 the 990th sample (200 µs), p99.9 the 999th (a 50 ms stall).
for length in "10 s:10:00:00-10:00:10" "1 min:10:00:00-10:01:00"; do
  grep -qx "worst p99 over ${length%%:*}: ${length#*:}, 200 us (1000 samples)" "$work/text.out" ||
    fail "no worst p99 over ${length%%:*} in the summary"
  grep -qx "worst p99.9 over ${length%%:*}: ${length#*:}, 50 ms (1000 samples)" "$work/text.out" ||
    fail "no worst p99.9 over ${length%%:*} in the summary"
done
step "--open: the worst windows of p99 and p99.9 over 10 s and 1 min, with their times"

# --percentiles: CSV, a line a window that holds samples, the times as the
# log has them; bad lengths refused with what is taken, nothing on stdout.
open windows env TZ=UTC0 LC_ALL=C "$zarvel" --no-window --open "$work/stalls.csv" --percentiles 250ms
[ "$status" -eq 0 ] || fail "--percentiles ended with status $status"
[ ! -s "$work/windows.err" ] || fail "--percentiles said something on standard error"
expected='start,end,count,p50_seconds,p99_seconds,p99.9_seconds,max_seconds
2026-12-16T10:00:00.000+00:00,2026-12-16T10:00:00.250+00:00,249,2e-04,2e-04,2e-04,2e-04
2026-12-16T10:00:00.250+00:00,2026-12-16T10:00:00.500+00:00,250,2e-04,2e-04,0.05,0.05
2026-12-16T10:00:00.500+00:00,2026-12-16T10:00:00.750+00:00,250,2e-04,2e-04,0.05,0.05
2026-12-16T10:00:00.750+00:00,2026-12-16T10:00:01.000+00:00,250,2e-04,2e-04,0.05,0.05
2026-12-16T10:00:01.000+00:00,2026-12-16T10:00:01.250+00:00,1,2e-04,2e-04,2e-04,2e-04'
[ "$(cat "$work/windows.out")" = "$expected" ] || fail "--percentiles 250ms printed other windows"
for bad in 0 1us 25h ten 1.5ms; do
  open bad-window env LC_ALL=C "$zarvel" --no-window --open "$work/stalls.csv" --percentiles "$bad"
  [ "$status" -eq 2 ] || fail "--percentiles $bad ended with status $status, not 2"
  [ ! -s "$work/bad-window.out" ] || fail "--percentiles $bad printed something on standard output"
  grep -qF "zarvel: --percentiles cannot be \"$bad\": it takes the windows' length" "$work/bad-window.err" ||
    fail "--percentiles $bad was not refused by name"
done
step "--percentiles 250ms: the windows as CSV; 0, 1us, 25h, ten, 1.5ms refused by name"

# --hdr: the HdrHistogram log beside the summary; a folder that is not there
# refused by name, with no file left behind.
open hdr env TZ=UTC0 LC_ALL=C "$zarvel" --no-window --open "$work/stalls.csv" --hdr "$work/stalls.hlog"
[ "$status" -eq 0 ] || fail "--hdr ended with status $status"
grep -qx "3 stalls >= 10 x p25 and >= 1 ms" "$work/hdr.out" || fail "no summary beside --hdr"
[ "$(grep -c '^[0-9]' "$work/stalls.hlog")" -eq 2 ] || fail "the HdrHistogram log has not a line for each of its 2 seconds"
grep -qx '#\[BaseTime: 1797415200.000 (seconds since epoch)\]' "$work/stalls.hlog" || fail "the HdrHistogram log's base time"
grep -q '^0.000,1.000,50.000,' "$work/stalls.hlog" || fail "the first second's line does not say its 50 ms max"
open hdr-missing env LC_ALL=C "$zarvel" --no-window --open "$work/stalls.csv" --hdr "$work/nowhere/stalls.hlog"
[ "$status" -eq 1 ] || fail "--hdr into a missing folder ended with status $status, not 1"
grep -qF "$work/nowhere/stalls.hlog" "$work/hdr-missing.err" || fail "--hdr into a missing folder does not name it"
[ ! -e "$work/nowhere" ] || fail "--hdr into a missing folder made something"
step "--hdr: the HdrHistogram log beside the summary, a line a second; a missing folder refused by name"

# The log is judged with the floor asked for: 50 ms samples are no stalls above 60 ms.
open floor env TZ=UTC0 LC_ALL=C "$zarvel" --no-window --stall-floor 60ms --open "$work/stalls.csv"
[ "$status" -eq 0 ] || fail "--stall-floor with --open ended with status $status"
grep -qx "0 stalls >= 10 x p25 and >= 60 ms" "$work/floor.out" || fail "--open did not judge the log with --stall-floor 60ms"
step "--open --stall-floor 60ms: the log judged with that floor"

# A log of every column, each file deleted in 100 µs but sample 400's in
# 20 ms: the summary times the deletes and finds the slow one, as the run did.
python3 - "$work/deletes.csv" <<'PY'
import sys
with open(sys.argv[1], "w") as out:
    out.write("time,run,sample,seconds,size_kb,folder,sync,cpu_seconds,cpu_wait_seconds,asleep_seconds,"
              "open_seconds,write_seconds,flush_seconds,close_seconds,delete_seconds,reason\n")
    for n in range(1, 1001):
        stamp = "2026-12-16T10:00:%02d.%03d+00:00" % (n // 1000, n % 1000)
        delete = "0.02" if n == 400 else "0.0001"
        out.write(f"{stamp},1,{n},0.0002,2000,/var/tmp,no,0.0002,0,0,0.00001,0.00017,,0.00001,{delete},\n")
PY
open deletes env TZ=UTC0 LC_ALL=C "$zarvel" --no-window --json --open "$work/deletes.csv"
[ "$status" -eq 0 ] || fail "--open --json of a log with deletes ended with status $status"
[ "$(json "$work/deletes.out" "d['logs'][0]['runs'][0]['slow_deletes']['deletes_timed']")" = 1000 ] ||
  fail "the JSON does not count the log's 1000 deletes as timed"
[ "$(json "$work/deletes.out" "[(s['sample'], s['delete_seconds']) for s in d['logs'][0]['runs'][0]['slow_deletes']['list']]")" = \
  "[(400, 0.02)]" ] || fail "the JSON does not list sample 400's slow delete"
open deletes-text env TZ=UTC0 LC_ALL=C "$zarvel" --no-window --open "$work/deletes.csv"
grep -qE "^  10:00:00\.400  run 1 sample 400  delete 20 ms  200\.0 x median delete$" "$work/deletes-text.out" ||
  fail "the text summary does not list sample 400's slow delete"
step "--open of a log with delete_seconds: 1000 deletes timed, sample 400's slow, in the JSON and the text"

# The same moments in another zone, and the decimal comma where the locale has it.
if [ -z "$(env LC_ALL=de_DE.UTF-8 locale 2>&1 >/dev/null)" ]; then
  open german env TZ=IST-5:30 LC_ALL=de_DE.UTF-8 "$zarvel" --no-window --open "$work/stalls.csv"
  [ "$status" -eq 0 ] || fail "--open in German ended with status $status"
  grep -qE "^  15:30:00\.600  sample 600  50 ms  [0-9]+,[0-9] × p25, asleep$" "$work/german.out" ||
    fail "in +05:30 and German the stall is not at 15:30:00.600 with a decimal comma"
  step "--open in +05:30 and de_DE.UTF-8: the stall at 15:30:00.600, 250,0 × p25"
else
  echo "skipped: de_DE.UTF-8 is not installed"
fi

zstd -q -19 "$work/stalls.csv" -o "$work/stalls.csv.zst"
cp "$work/stalls.csv.zst" "$work/no-such-name.bin"
open packed env TZ=UTC0 LC_ALL=C "$zarvel" --no-window --open "$work/no-such-name.bin"
[ "$status" -eq 0 ] || fail "--open of a zstd log ended with status $status"
grep -qx "3 stalls >= 10 x p25 and >= 1 ms" "$work/packed.out" || fail "the zstd log does not summarise as its CSV does"
open piped env TZ=UTC0 LC_ALL=C "$zarvel" --no-window --open - <"$work/stalls.csv.zst"
[ "$status" -eq 0 ] || fail "--open - ended with status $status"
grep -qx "=== run 1 (1 of 1 in standard input, from line 2) ===" "$work/piped.out" || fail "standard input is not named"
grep -q "^file system not known: standard input" "$work/piped.out" || fail "standard input's file system is not said unknown"
diff <(sed -n '/^1000 samples/,$p' "$work/text.out") <(sed -n '/^1000 samples/,$p' "$work/piped.out") >/dev/null ||
  fail "standard input, compressed, does not summarise as the CSV file does"
step "--open of zstd by its first bytes and of standard input: the same summary"

# Two runs in one log, chosen by FILE#N, and compared.
log "$work/two.csv" 1 500 100
log "$work/two.csv" 2 500 100 200 300 400
open json env TZ=UTC0 "$zarvel" --no-window --json --open "$work/two.csv#1" --open "$work/two.csv#2"
[ "$status" -eq 0 ] || fail "--open FILE#1 --open FILE#2 --json ended with status $status"
[ "$(json "$work/json.out" "[len(l['runs']) for l in d['logs']]")" = "[1, 1]" ] || fail "FILE#N did not choose one run each"
[ "$(json "$work/json.out" "[l['runs'][0]['stalls'] for l in d['logs']]")" = "[1, 4]" ] ||
  fail "the chosen runs do not have their 1 and 4 stalls"
[ "$(json "$work/json.out" "[s['time'] for s in d['logs'][1]['runs'][0]['stalls_in_order']]")" = \
  "['2026-12-16T10:01:40.100+00:00', '2026-12-16T10:01:40.200+00:00', '2026-12-16T10:01:40.300+00:00', '2026-12-16T10:01:40.400+00:00']" ] ||
  fail "the JSON's stalls are not at their times"
[ "$(json "$work/json.out" "{f['figure']: f['ratio'] for f in d['compared']['figures']}['stalls']")" = 4 ] ||
  fail "the comparison's stalls are not 4 / 1"
[ "$(json "$work/json.out" "d['logs'][0]['runs'][0]['file_system']")" = None ] || fail "a log without a runs file has a file system"
# Each run of one log has worst windows of its own: run 2's p99.9 over 10 s
# is its own window at 10:01:40, not run 1's as high at 10:00:00.
open windows-json env TZ=UTC0 "$zarvel" --no-window --json --open "$work/two.csv"
[ "$(json "$work/windows-json.out" "[(r['worst_windows'][0]['window_seconds'], r['worst_windows'][0]['p99.9']['start'], r['worst_windows'][0]['p99.9']['count'], r['worst_windows'][0]['p99.9']['seconds']) for r in d['logs'][0]['runs']]")" = \
  "[(10, '2026-12-16T10:00:00.000+00:00', 500, 0.05), (10, '2026-12-16T10:01:40.000+00:00', 500, 0.05)]" ] ||
  fail "the runs of one log do not have worst windows of their own"
open table env LC_ALL=C "$zarvel" --no-window --open "$work/two.csv#1" --open "$work/two.csv#2"
[ "$status" -eq 0 ] || fail "the comparison as text ended with status $status"
grep -qx "=== compared: B / A ===" "$work/table.out" || fail "no comparison after the summaries"
grep -qx "A: $work/two.csv, run 1 (1 in the log), /var/tmp" "$work/table.out" || fail "A is not named"
grep -qE "^stalls +1 +4 +4$" "$work/table.out" || fail "the table's stalls are not 1, 4 and 4"
grep -qE "^samples +500 +500 +1$" "$work/table.out" || fail "the table's samples are not 500 each"
open whole env LC_ALL=C "$zarvel" --no-window --open "$work/two.csv" --open "$work/stalls.csv"
grep -qx "A: $work/two.csv, all 2 runs as one" "$work/whole.out" || fail "a log without #N is not all its runs as one"
grep -qE "^samples +1000 +1000 +1$" "$work/whole.out" || fail "all the runs as one do not count 1000 samples"
[ "$(grep -c '^=== run ' "$work/whole.out")" -eq 3 ] || fail "not every run of both logs was summarised"
step "FILE#1 and FILE#2 of one log compared, as JSON and as a table; a whole log as one"

# What is not a log, or not all of one: the file named, the line, what is accepted.
printf 'name,age\nbob,3\n' >"$work/people.csv"
printf 'time,run,sample,seconds,size_kb,folder,sync\n2026-12-16T10:00:00.000+00:00,1,1,0.0002,2000,/var/tmp,no\n' >"$work/old.csv"
: >"$work/empty.csv"
head -c 4096 /dev/urandom >"$work/junk.bin"
log "$work/big.csv" 1 20000
zstd -q "$work/big.csv" -o "$work/big.csv.zst"
head -c $(($(stat -c %s "$work/big.csv.zst") / 2)) "$work/big.csv.zst" >"$work/cut.csv.zst"
head -c 300 "$work/stalls.csv.zst" >"$work/cut-early.csv.zst"
{ head -n 3 "$work/stalls.csv"; head -c 1048576 /dev/zero | tr '\0' x; echo; sed -n '4,5p' "$work/stalls.csv"; printf '2026-12-16T10:00:00.006+00:00,1,6,0.00'; } >"$work/bad-lines.csv"
accepted="Zarvel opens its own logs: the CSV that --log writes"
while IFS='|' read -r name file expected said; do
  open "$name" "$zarvel" --no-window --open "$work/$file"
  [ "$status" -eq "$expected" ] || fail "$name: status $status, not $expected"
  grep -qF "zarvel: " "$work/$name.err" || fail "$name: nothing said on standard error"
  grep -qF "$work/$file" "$work/$name.err" || fail "$name: the message does not name the file"
  grep -qF "$said" "$work/$name.err" || fail "$name: the message does not say \"$said\""
  if [ "$expected" -eq 2 ]; then
    grep -qF "$accepted" "$work/$name.err" || fail "$name: the message does not say what is accepted"
    [ ! -s "$work/$name.out" ] || fail "$name: a summary of a log that was refused"
  else
    grep -q "^=== run 1 " "$work/$name.out" || fail "$name: no summary of what could be read"
  fi
done <<'CASES'
missing|none.csv|2|(error 2)
not-a-log|people.csv|2|line 1, "name,age", is not the log's header
old|old.csv|2|older Zarvel, with seven columns
empty|empty.csv|2|it is empty
junk|junk.bin|2|is not a log of Zarvel's
cut|cut.csv.zst|0|is cut off after line
cut-early|cut-early.csv.zst|2|cut off before its first line ends
bad-lines|bad-lines.csv|0|2 lines did not parse and were skipped: line 4: it is longer than 65536 bytes, and no line of a log is; line 7: it is cut off (it has 4 cells
CASES
step "a missing, empty, foreign, old, junk, cut or partly bad log: the file, the line and what is accepted said, status 2 where nothing is read"
