#!/usr/bin/env bash
# program_test.sh ZARVEL CLOSE_WINDOW
#
# Drives the real program in a real X window under an Xvfb of our own, as a
# person would: clicks, typing, keys, the clipboard, signals and the window's
# close box. Every program runs with a temporary HOME. Windows are found by
# the process id of the program that owns them, since two Zarvels run at once,
# and every click or key press is followed by a wait for what it must do.
#   ZARVEL        the program
#   CLOSE_WINDOW  tests/x11/close_window, which asks a window to close
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 ZARVEL CLOSE_WINDOW" >&2
  exit 2
fi
zarvel=$1
close_window=$2
for tool in Xvfb xdotool xprop xclip xwd python3 od awk flock; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (scripts/install-deps --test)" >&2; exit 1; }
done
[ -x "$zarvel" ] || { echo "FAIL: no program at $zarvel" >&2; exit 1; }
[ -x "$close_window" ] || { echo "FAIL: no close_window at $close_window" >&2; exit 1; }
# shellcheck source=tests/x11/xvfb.sh
source "$(dirname "$0")/xvfb.sh"

# Pixels, no scaling, whatever the caller's desktop asks for.
plain_qt_environment

started=$SECONDS
step() { printf '[%2ds]   %s\n' $((SECONDS - started)) "$*"; }
phase() { printf '[%2ds] %s\n' $((SECONDS - started)) "$*"; }
fail() {
  printf '[%2ds] FAIL: %s\n' $((SECONDS - started)) "$*" >&2
  exit 1
}

work=$(mktemp -d)
home=$work/home
mkdir "$home"
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
programs=()
holders=()

cleanup() {
  local status=$?
  set +e
  local p
  for p in "${programs[@]}" "${holders[@]}"; do
    if kill -0 "$p" 2>/dev/null; then
      kill "$p" 2>/dev/null
      # One that does not end on SIGTERM (the very fault a case may catch)
      # must not hold the clean-up.
      for _ in $(seq 50); do
        alive "$p" || break
        sleep 0.1
      done
      alive "$p" && kill -KILL "$p" 2>/dev/null
      wait "$p" 2>/dev/null
    fi
  done
  stop_xvfb
  if [ "$status" -ne 0 ]; then
    for log in "$work"/*.out "$work"/*.err "$work/xvfb.log"; do
      if [ -s "$log" ]; then
        echo "--- ${log##*/} (last lines)" >&2
        tail -n 20 "$log" >&2
      fi
    done
  fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT

start_xvfb "$work" || fail "could not start Xvfb"
step "Xvfb answers on $DISPLAY"

# The decimal point the program writes in this locale. Qt reads the locale's
# name from the environment as the C library does; when the library does not
# know the locale, its decimal point cannot be asked, and either is taken.
if point=$(locale decimal_point 2>"$work/locale.err") && [ ! -s "$work/locale.err" ] &&
  [ "${#point}" -eq 1 ]; then
  point_pattern="[$point]"
else
  point_pattern='[.,]'
fi

# wait_for SECONDS WHAT COMMAND...: retries COMMAND until it succeeds; fails
# with "WHAT" when SECONDS pass first.
wait_for() {
  local seconds=$1 what=$2 deadline
  shift 2
  deadline=$((SECONDS + seconds))
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || fail "$what (waited $seconds s)"
    sleep 0.02
  done
}

# alive PID: the process runs; one that has ended but is not yet waited for does not.
alive() {
  local state
  state=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  state=${state##*) }
  [ "${state%% *}" != Z ]
}
gone() { ! alive "$1"; }
absent() { [ ! -e "$1" ]; }
# locked FOLDER: a Zarvel holds its lock on FOLDER itself, so that flock(1)
# of the folder is turned away; unlocked FOLDER: nobody holds it.
locked() {
  local status=0
  flock --nonblock --conflict-exit-code 75 "$1" true || status=$?
  [ "$status" -eq 75 ]
}
unlocked() { flock --nonblock "$1" true; }

# launch NAME [FILE_LIMIT] -- [ARG...]: starts the program with HOME=$home,
# its output in $work/NAME.out and NAME.err, under `ulimit -f FILE_LIMIT`
# when given; sets $pid.
launch() {
  local name=$1 limit=
  shift
  if [ "$1" != -- ]; then
    limit=$1
    shift
  fi
  shift
  (
    if [ -n "$limit" ]; then ulimit -f "$limit"; fi
    HOME=$home exec "$zarvel" "$@" >"$work/$name.out" 2>"$work/$name.err"
  ) &
  pid=$!
  programs+=("$pid")
}

# windows_named PID PATTERN [TYPE]: the visible windows of process PID whose
# title matches the extended regular expression PATTERN, and whose
# _NET_WM_WINDOW_TYPE is TYPE (NORMAL, DIALOG) when given: its first type, as
# Qt gives a dialog NORMAL too, after DIALOG; one id a line.
windows_named() {
  local w name type
  for w in $(xdotool search --onlyvisible --pid "$1" 2>/dev/null); do
    name=$(xdotool getwindowname "$w" 2>/dev/null) || continue
    [[ $name =~ $2 ]] || continue
    if [ -n "${3:-}" ]; then
      type=$(xprop -id "$w" _NET_WM_WINDOW_TYPE 2>/dev/null | sed -n 's/.* = \([A-Z_]*\).*/\1/p')
      [ "$type" = "_NET_WM_WINDOW_TYPE_$3" ] || continue
    fi
    echo "$w"
  done
}

# window_of PID PATTERN WHAT [TYPE]: waits for the one visible window of
# process PID whose title matches PATTERN (and of TYPE) and sets $found to it.
window_of() {
  local deadline=$((SECONDS + 20)) list
  while :; do
    alive "$1" || fail "the program (pid $1) ended before $3 showed"
    list=$(windows_named "$1" "$2" "${4:-}")
    if [ -n "$list" ]; then
      [ "$(wc -l <<<"$list")" -eq 1 ] || fail "process $1 shows more than one $3: $(tr '\n' ' ' <<<"$list")"
      found=$list
      return 0
    fi
    [ "$SECONDS" -lt "$deadline" ] || fail "$3 of process $1 did not show within 20 s"
    sleep 0.05
  done
}
# The main window is "Zarvel", or "Zarvel (ADDRESS)" for a build given one; a
# message box is a dialog titled "Zarvel".
main_title='^Zarvel( \(.*\))?$'
box_title='^Zarvel$'
main_window() { window_of "$1" "$main_title" "the main window" NORMAL; }
message_box() { window_of "$1" "$box_title" "a message box titled 'Zarvel'" DIALOG; }
no_box() { [ -z "$(windows_named "$1" "$box_title" DIALOG)" ]; }
# window_hidden PID WINDOW: the window is no longer one that process PID shows.
window_hidden() {
  local shown
  shown=$(xdotool search --onlyvisible --pid "$1" 2>/dev/null) || true
  ! grep -qx "$2" <<<"$shown"
}

# finish PID WHAT [FOLDER]: waits for process PID to end; sets $status. A
# close removes the files kept in FOLDER (HOME without one), tens of thousands
# of them after a run of small files, which takes what it takes on a machine
# under load: the program is stuck only when 20 s pass in which it neither
# ends nor changes the folder.
finish() {
  local folder=${3:-$home} seen now idle_from=$SECONDS
  seen=$(stat -c %y "$folder" 2>/dev/null || true)
  until gone "$1"; do
    now=$(stat -c %y "$folder" 2>/dev/null || true)
    if [ "$now" != "$seen" ]; then
      seen=$now
      idle_from=$SECONDS
    fi
    [ $((SECONDS - idle_from)) -lt 20 ] ||
      fail "$2: the program (pid $1) is still running, and nothing changed in $folder for 20 s"
    sleep 0.02
  done
  status=0
  wait "$1" || status=$?
}

# click WINDOW X Y: raises the window and clicks at X,Y in its own pixels.
click() {
  timeout 10 xdotool windowraise "$1" mousemove --window "$1" "$2" "$3" click 1 ||
    fail "xdotool could not click at $2,$3 in window $1"
}

# press WINDOW KEY...: gives the window the keyboard and presses the keys.
press() {
  local w=$1
  shift
  timeout 10 xdotool windowraise "$w" windowfocus --sync "$w" key --clearmodifiers "$@" ||
    fail "xdotool could not press $* in window $w"
}

# type_into WINDOW X Y TEXT: clicks into the field at X,Y and replaces its text.
type_into() {
  click "$1" "$2" "$3"
  press "$1" ctrl+a
  timeout 10 xdotool type --clearmodifiers --delay 20 "$4" || fail "xdotool could not type $4 in window $1"
}

# The controls, at their places in the 646x425 window.
size_field=(196 21)
width_field=(432 20)
delete_box=(512 20)
start_button=(64 396)
store_button=(584 396)

# clip TARGET: the clipboard's contents as TARGET.
clip() {
  timeout 10 xclip -selection clipboard -t "$1" -o 2>/dev/null
}

# hold_clipboard: puts a text of ours on the clipboard, held by an xclip that
# ends when another client takes the clipboard over.
hold_clipboard() {
  local text="held by the test at $SECONDS"
  xclip -quiet -selection clipboard -i <<<"$text" >/dev/null 2>&1 &
  holder=$!
  holders+=("$holder")
  wait_for 10 "the clipboard does not give back the text the test put there" clipboard_is "$text"
}
clipboard_is() { [ "$(clip UTF8_STRING)" = "$1" ]; }

# store_chart WINDOW: clicks Stop/Store and waits for the program to take the
# clipboard over; its text goes to $work/chart.txt.
store_chart() {
  hold_clipboard
  click "$1" "${store_button[@]}"
  wait_for 20 "after Stop/Store the program did not take the clipboard over" gone "$holder"
  wait "$holder" 2>/dev/null || true
  clip UTF8_STRING >"$work/copy.txt" || fail "the clipboard gives no text after Stop/Store"
  table_of_copy
}

# table_of_copy: checks that $work/copy.txt is the header row, the chart's
# rows, an empty line and the notes (the figures first), and writes the rows
# as "label<TAB>seconds" to $work/chart.txt.
table_of_copy() {
  local verdict
  verdict=$(LC_ALL=C awk -F'\t' -v out="$work/chart.txt" '
    NR == 1 { if ($0 != "Row\tTime\tRun\tSample\tSeconds\tWorking seconds\tWaiting for a CPU seconds\tAsleep seconds\tOpen seconds\tWrite seconds\tFlush seconds\tClose seconds\tDelete seconds\tAsleep for\tEvidence\tOthers writing") { bad = "the header is \"" $0 "\""; exit } next }
    notes { if (notes == 1 && $0 !~ / samples? · min / && $0 !~ /^No samples/) { bad = "the first note is \"" $0 "\""; exit } notes++; next }
    $0 == "" { notes = 1; next }
    NF == 1 { print $1 "\t" > out; next }
    NF >= 5 && NF <= 16 && $2 ~ /^20[0-9][0-9]-[01][0-9]-[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9][.][0-9][0-9][0-9]$/ &&
      $3 ~ /^[1-9][0-9]*$/ && $4 ~ /^[1-9][0-9]*$/ {
      # With its split in full, the parts of a sample add up to it.
      if (NF >= 8) {
        for (i = 5; i <= NF; i++) { v[i] = $i; sub(/,/, ".", v[i]) }
        parts = v[6] + v[7] + v[8]
        if (parts - v[5] > 1e-6 * v[5] + 1e-9 || v[5] - parts > 1e-6 * v[5] + 1e-9) { bad = "line " NR ": the parts do not add up to the seconds: " $0; exit }
      }
      # And so do its phases, the flush empty without sync.
      if (NF >= 12) {
        phases = v[9] + v[10] + v[11] + v[12]
        if (phases - v[5] > 1e-6 * v[5] + 1e-9 || v[5] - phases > 1e-6 * v[5] + 1e-9) { bad = "line " NR ": the phases do not add up to the seconds: " $0; exit }
      }
      print $1 "\t" $5 > out; next }
    { bad = "line " NR " is not a row of the chart: " $0; exit }
    END { if (bad == "" && notes < 3) bad = "the notes below the table are missing"; print bad == "" ? "ok" : bad }' "$work/copy.txt")
  [ "$verdict" = ok ] || fail "the clipboard's text: $verdict"
}

# chart_samples ROWS: checks that $work/chart.txt is ROWS lines
# "label<TAB>value", labels 0 to ROWS-1, each value empty or a number with the
# locale's decimal point, the samples all at the end (and with 20 or more,
# some with a fraction); sets $samples to their count.
chart_samples() {
  local verdict
  verdict=$(LC_ALL=C awk -F'\t' -v rows="$1" -v point="$point_pattern" '
    BEGIN { number = "^[0-9]+(" point "[0-9]+)?(e[-+][0-9]+)?$" }
    NF != 2 || $1 != (NR - 1) "" { bad = "line " NR " is not \"" NR - 1 "<TAB>value\": " $0; exit }
    $2 == "" && samples { bad = "row " $1 " holds no sample after samples"; exit }
    $2 != "" && $2 !~ number { bad = "row " $1 " holds \"" $2 "\", not a number with the decimal point " point; exit }
    $2 != "" { value = $2; sub(/,/, ".", value); if (value + 0 <= 0) { bad = "row " $1 " holds " $2; exit } }
    $2 != "" { samples++; if ($2 ~ point) pointed++ }
    END {
      if (bad == "" && NR != rows) bad = NR " lines, not " rows
      if (bad == "" && samples >= 20 && !pointed) bad = "no sample has a decimal point " point
      print bad == "" ? "ok " samples + 0 : bad
    }' "$work/chart.txt")
  [[ $verdict == ok\ * ]] || fail "the clipboard's text: $verdict; it starts: $(head -n 3 "$work/chart.txt" | tr '\t\n' '> ')"
  samples=${verdict#ok }
}

# check_targets: the clipboard offers a PNG picture, text and the spreadsheet.
spreadsheet_target='application/x-openoffice-biff5;windows_formatname="Biff5"'
check_targets() {
  local targets wanted
  targets=$(clip TARGETS) || fail "the clipboard does not answer for TARGETS"
  for wanted in image/png text/plain UTF8_STRING "$spreadsheet_target"; do
    grep -qxF "$wanted" <<<"$targets" || fail "the clipboard offers no $wanted; it offers: $(tr '\n' ' ' <<<"$targets")"
  done
}

# check_picture: the clipboard's PNG is 1266x658 pixels, and its pHYs chunk
# makes it about 16 cm wide.
check_picture() {
  local png=$work/chart.png verdict
  clip image/png >"$png" || fail "the clipboard does not answer for image/png"
  verdict=$(od -An -v -tu1 "$png" | LC_ALL=C awk '
    { for (i = 1; i <= NF; i++) b[n++] = $i }
    function word(p) { return ((b[p] * 256 + b[p + 1]) * 256 + b[p + 2]) * 256 + b[p + 3] }
    END {
      if (n < 8 || b[0] != 137 || b[1] != 80 || b[2] != 78 || b[3] != 71) { print "not a PNG"; exit }
      for (p = 8; p + 8 <= n; p += 12 + size) {
        size = word(p)
        type = sprintf("%c%c%c%c", b[p + 4], b[p + 5], b[p + 6], b[p + 7])
        if (type == "IHDR") { width = word(p + 8); height = word(p + 12) }
        if (type == "pHYs") { x = word(p + 8); y = word(p + 12); unit = b[p + 16] }
        if (type == "IDAT" || type == "IEND") break
      }
      if (width == "") { print "no IHDR chunk"; exit }
      if (x == "") { print "no pHYs chunk before the image data"; exit }
      printf "%d %d %d %d %d\n", width, height, x, y, unit
    }')
  read -r width height x_dots y_dots unit <<<"$verdict" || true
  [[ $verdict =~ ^[0-9]+\ [0-9]+\ [0-9]+\ [0-9]+\ [0-9]+$ ]] || fail "the clipboard's picture: $verdict"
  [ "$width" -eq 1266 ] && [ "$height" -eq 658 ] || fail "the clipboard's picture is ${width}x${height}, not 1266x658"
  [ "$unit" -eq 1 ] || fail "the picture's pHYs chunk does not count dots per metre (unit $unit)"
  [ "$x_dots" -eq "$y_dots" ] || fail "the picture's dots are not square: $x_dots by $y_dots per metre"
  local mm=$(((width * 1000 + x_dots / 2) / x_dots))
  [ "$mm" -ge 155 ] && [ "$mm" -le 165 ] ||
    fail "the picture pastes $mm mm wide ($x_dots dots per metre), not about 16 cm"
  step "the clipboard's PNG is ${width}x${height}, $x_dots dots per metre: $mm mm wide"
}

# check_spreadsheet: the clipboard's spreadsheet is a BIFF8 stream whose
# number cells under the header row are the rows of $work/chart.txt, label in
# A and seconds in E.
check_spreadsheet() {
  local sheet=$work/chart.biff verdict
  clip "$spreadsheet_target" >"$sheet" || fail "the clipboard does not answer for the spreadsheet"
  verdict=$(od -An -v -tu1 "$sheet" | LC_ALL=C awk -F'\t' '
    FNR == NR { label[NR - 1] = $1; value[NR - 1] = $2; sub(/,/, ".", value[NR - 1]); rows = NR; next }
    { count = split($0, bytes, " "); for (j = 1; j <= count; j++) b[n++] = bytes[j] }
    function number(p,   sign, exponent, mantissa, i) {
      sign = b[p + 7] >= 128 ? -1 : 1
      exponent = (b[p + 7] % 128) * 16 + int(b[p + 6] / 16)
      mantissa = b[p + 6] % 16
      for (i = 5; i >= 0; i--) mantissa = mantissa * 256 + b[p + i]
      if (exponent == 0) return sign * mantissa * 2 ^ -1074
      return sign * (1 + mantissa / 2 ^ 52) * 2 ^ (exponent - 1023)
    }
    function differs(a, b) { return a - b > 1e-9 * b || b - a > 1e-9 * b }
    END {
      for (p = 0; p + 4 <= n; p += 4 + size) {
        type = b[p] + 256 * b[p + 1]; size = b[p + 2] + 256 * b[p + 3]
        if (p + 4 + size > n) { print "record " records " runs past the end"; exit }
        if (records == 0 && (type != 2057 || b[p + 4] + 256 * b[p + 5] != 1536)) { print "it does not start with a BIFF8 BOF record"; exit }
        if (type == 515) {
          row = b[p + 4] + 256 * b[p + 5]; column = b[p + 6] + 256 * b[p + 7]
          if (row >= 1 && row <= rows) {
            key = (row - 1) SUBSEP (column == 4 ? 1 : column == 1 ? "time" : column)
            if (column > 12 || key in cell) { print "a stray number in row " row " column " column; exit }
            cell[key] = number(p + 10)
          }
        }
        last = type; records++
      }
      if (p != n || last != 10) { print "it does not end in an EOF record"; exit }
      for (r = 0; r < rows; r++) {
        if (!((r, 0) in cell) || cell[r, 0] != label[r] + 0) { print "row " r " has no label " label[r] " in column A"; exit }
        if (value[r] == "" && (r, 1) in cell) { print "row " r " has a sample in column B that the text does not have"; exit }
        if (value[r] != "" && !((r, 1) in cell)) { print "row " r " has no sample in column B"; exit }
        if (value[r] != "" && differs(cell[r, 1], value[r] + 0)) { print "row " r " holds " cell[r, 1] " in column B, the text " value[r]; exit }
      }
      print "ok"
    }' "$work/chart.txt" -)
  [ "$verdict" = ok ] || fail "the clipboard's spreadsheet: $verdict"
  step "the clipboard's BIFF8 spreadsheet holds the same rows and samples as its text"
}

# test_numbers FOLDER: the numbers N of the tmpN.raw files in FOLDER, sorted.
test_numbers() {
  find "$1" -maxdepth 1 -type f -name 'tmp*.raw' -printf '%f\n' | sed -n 's/^tmp\([1-9][0-9]*\)\.raw$/\1/p' | sort -n
}
test_file_count() { test_numbers "$1" | wc -l; }

# check_run_files FOLDER BYTES: the test files in FOLDER are tmp1.raw to
# tmpN.raw, none missing, each BYTES bytes long; sets $files to N.
check_run_files() {
  local numbers odd
  numbers=$(test_numbers "$1")
  files=$(tail -n 1 <<<"$numbers")
  [ -n "$files" ] || fail "there is no test file in $1"
  [ "$(wc -l <<<"$numbers")" -eq "$files" ] ||
    fail "the test files in $1 are not tmp1.raw to tmp$files.raw: $(wc -l <<<"$numbers") of them"
  odd=$(find "$1" -maxdepth 1 -type f -name 'tmp[1-9]*.raw' ! -size "${2}c" -printf '%f %s bytes\n' | sed -n 1,3p)
  [ -z "$odd" ] || fail "test files in $1 that are not $2 bytes long: $odd"
}

# only_letter_a FOLDER: the test files in FOLDER hold the letter a and nothing else.
only_letter_a() {
  local others
  others=$(find "$1" -maxdepth 1 -type f -name 'tmp[1-9]*.raw' -print0 | xargs -0 cat | tr -d a | wc -c)
  [ "$others" -eq 0 ] || fail "the test files in $1 hold $others bytes other than the letter a"
}

# kept FOLDER N: tmp1.raw to tmpN.raw are all in FOLDER.
kept() {
  local i
  for ((i = 1; i <= $2; i++)); do
    [ -e "$1/tmp$i.raw" ] || return 1
  done
}

# run_reaches PID FOLDER N: waits for the run of process PID to write
# tmpN.raw in FOLDER, and fails at once when it ends or shows a message box
# first; then the folder must be locked, as the run goes on, by no lock file.
run_reaches() {
  local deadline=$((SECONDS + 20))
  until [ -e "$2/tmp$3.raw" ]; do
    alive "$1" || fail "the program (pid $1) ended before its run wrote tmp$3.raw"
    no_box "$1" || fail "the run of process $1 showed a message box before it wrote tmp$3.raw"
    [ "$SECONDS" -lt "$deadline" ] || fail "the run of process $1 did not write tmp$3.raw in $2 within 20 s"
    sleep 0.02
  done
  locked "$2" || fail "the run of process $1 goes on without a lock on $2"
  [ ! -e "$2/.zarvel.lock" ] || fail "the run of process $1 made a .zarvel.lock in $2"
}

# all_removed FOLDER: waits while a close removes the test files in FOLDER; it
# is stuck only when 20 s pass in which no file went.
all_removed() {
  local left last idle_from=$SECONDS
  last=$(test_file_count "$1")
  while [ "$last" -gt 0 ]; do
    sleep 0.05
    left=$(test_file_count "$1")
    if [ "$left" -ne "$last" ]; then
      last=$left
      idle_from=$SECONDS
    fi
    [ $((SECONDS - idle_from)) -lt 20 ] || fail "the close stopped removing the test files in $1: $last left"
  done
}

no_test_files() {
  local left
  left=$(test_numbers "$1" | sed -n 1,3p)
  [ -z "$left" ] || fail "test files are left in $1: $(sed 's/.*/tmp&.raw/' <<<"$left" | tr '\n' ' ')"
  [ ! -e "$1/.zarvel.lock" ] || fail "the lock file .zarvel.lock is left in $1"
}

# Files of other programs that share the names' start, and a folder with a
# test file's name far beyond where any run here gets.
printf 'a recording\n' >"$home/tmp_recording.raw"
printf 'some notes\n' >"$home/tmpnotes.raw"
mkdir "$home/tmp99999999.raw"
others_untouched() {
  [ "$(cat "$home/tmp_recording.raw")" = 'a recording' ] || fail "tmp_recording.raw was changed or removed"
  [ "$(cat "$home/tmpnotes.raw")" = 'some notes' ] || fail "tmpnotes.raw was changed or removed"
  [ -d "$home/tmp99999999.raw" ] || fail "the folder tmp99999999.raw was removed"
}
left_before='left by an earlier run'
printf '%s\n' "$left_before" >"$home/tmp7.raw"

phase "Stop/Store before any run copies the empty chart"
launch first --
first=$pid
main_window "$first"
first_window=$found
step "window $first_window of pid $first: $(xdotool getwindowname "$first_window")"
store_chart "$first_window"
chart_samples 301
[ "$samples" -eq 0 ] || fail "the empty chart holds $samples samples"
step "the clipboard's text is 301 lines from '0<TAB>' to '300<TAB>', no sample"
check_targets
check_picture
check_spreadsheet
[ "$(cat "$home/tmp7.raw")" = "$left_before" ] && [ "$(test_file_count "$home")" -eq 1 ] ||
  fail "a Stop/Store without a run touched the test files"

phase "A run of 1 kB files that are kept, in HOME, on a chart 20000 samples wide"
click "$first_window" "${delete_box[@]}"
type_into "$first_window" "${size_field[@]}" 1
type_into "$first_window" "${width_field[@]}" 20000
click "$first_window" "${start_button[@]}"
# tmp7.raw was there before: tmp8.raw is the run's own.
run_reaches "$first" "$home" 8
store_chart "$first_window"
wait_for 10 "the run's lock on HOME is still held after Stop/Store" unlocked "$home"
check_run_files "$home" 1024
count=$files
sleep 0.3  # a span to watch
[ "$(test_file_count "$home")" -eq "$count" ] || fail "test files still appear after Stop/Store"
only_letter_a "$home"
step "the run wrote tmp1.raw to tmp$files.raw, tmp7.raw among them, each 1024 bytes of 'a'"
chart_samples 20001
wanted=$((files < 20001 ? files : 20001))
[ "$samples" -eq "$wanted" ] || fail "the chart ends in $samples samples after a run that wrote $files files"
step "the clipboard's text has 20001 rows and ends in $samples samples, one per file"
check_targets
check_spreadsheet
first_run_files=$files

phase "Two windows on one folder: a second Zarvel's Start leaves the first's run alone"
click "$first_window" "${start_button[@]}"
run_reaches "$first" "$home" $((first_run_files + 1))
launch second --
second=$pid
main_window "$second"
second_window=$found
[ "$second_window" != "$first_window" ] || fail "both programs report the same window"
step "the second Zarvel, pid $second, shows window $second_window"
# Its Size is still 2000: a file it wrote would be 2048000 bytes long.
click "$second_window" "${start_button[@]}"
message_box "$second"
second_box=$found
step "the second's Start shows message box $second_box"
alive "$first" || fail "the first program ended"
no_box "$first" || fail "the first program shows a message box too"
# The first writes on meanwhile: a file it has just opened may still be empty.
odd=$(find "$home" -maxdepth 1 -type f -name 'tmp[1-9]*.raw' -size +1024c -printf '%f %s bytes\n' | sed -n 1,3p)
[ -z "$odd" ] || fail "a test file in HOME is longer than the first's 1024 bytes: $odd"
press "$second_box" Return
wait_for 10 "the second's message box is still shown after Return" window_hidden "$second" "$second_box"
before=$(test_numbers "$home" | tail -n 1)
"$close_window" "$second_window" || fail "close_window could not reach window $second_window"
finish "$second" "after the second's window was asked to close"
[ "$status" -eq 0 ] || fail "the second program exited with status $status"
step "the second closed with status 0 while the first had written up to tmp$before.raw"
# Files made while the folder is read may be missed, but not those that were there before.
[ "$(test_numbers "$home" | awk -v last="$before" '$1 <= last' | wc -l)" -eq "$before" ] ||
  fail "the second's close removed files of the first among tmp1.raw to tmp$before.raw"
alive "$first" || fail "the first program ended"
locked "$home" || fail "the first's lock on HOME is gone while it runs"
run_reaches "$first" "$home" $((before + 50))
step "the first's files are all there, and it goes on writing"
store_chart "$first_window"
wait_for 10 "the first's lock on HOME is still held after Stop/Store" unlocked "$home"
check_run_files "$home" 1024
chart_samples 20001
wanted=$((first_run_files + files < 20001 ? first_run_files + files : 20001))
[ "$samples" -eq "$wanted" ] ||
  fail "the chart ends in $samples samples after runs of $first_run_files and $files files"
step "the first stopped after tmp$files.raw; its chart ends in $samples samples of both runs"

phase "Closing the window removes the test files and only them"
"$close_window" "$first_window" || fail "close_window could not reach window $first_window"
finish "$first" "after its window was asked to close"
[ "$status" -eq 0 ] || fail "the program exited with status $status"
no_test_files "$home"
others_untouched
step "no test file nor lock file left in HOME; tmp_recording.raw, tmpnotes.raw and the folder tmp99999999.raw are untouched"

phase "SIGTERM during a run with the box clear removes the files and ends the program by the signal"
launch term --
term=$pid
main_window "$term"
term_window=$found
click "$term_window" "${delete_box[@]}"
type_into "$term_window" "${size_field[@]}" 1
click "$term_window" "${start_button[@]}"
run_reaches "$term" "$home" 3
kept "$home" 3 || fail "the run did not keep tmp1.raw to tmp3.raw"
kill -TERM "$term"
finish "$term" "after SIGTERM"
[ "$status" -eq 143 ] || fail "after SIGTERM the program's status is $status, not 143"
no_test_files "$home"
others_untouched
step "status 143; no test file nor lock file left in HOME"

phase "A file-size limit ends a run of 2000 kB files with a message; Start works again after it"
launch limited 1000 --
limited=$pid
main_window "$limited"
limited_window=$found
click "$limited_window" "${delete_box[@]}"
click "$limited_window" "${start_button[@]}"
message_box "$limited"
limited_box=$found
alive "$limited" || fail "the program ended at the file-size limit"
wait_for 10 "the run still holds its lock on HOME after the write failed" unlocked "$home"
[ "$(stat -c %s "$home/tmp1.raw" 2>/dev/null)" = $((1000 * 1024)) ] ||
  fail "tmp1.raw is not cut at the limit of 1024000 bytes: $(ls -l "$home/tmp1.raw" 2>&1)"
[ ! -e "$home/tmp2.raw" ] || fail "the run went on past its failed write to tmp2.raw"
step "message box $limited_box shows; tmp1.raw stopped at the limit, 1024000 bytes; the program runs"
press "$limited_box" Return
wait_for 10 "the message box is still shown after Return" window_hidden "$limited" "$limited_box"
type_into "$limited_window" "${size_field[@]}" 1
click "$limited_window" "${start_button[@]}"
run_reaches "$limited" "$home" 3
store_chart "$limited_window"
no_box "$limited" || fail "the run of 1 kB files ended with a message box"
numbers=$(test_numbers "$home")
files=$(tail -n 1 <<<"$numbers")
[ "$(wc -l <<<"$numbers")" -eq "$files" ] || fail "the 1 kB run's files are not tmp1.raw to tmp$files.raw"
odd=$(find "$home" -maxdepth 1 -type f -name 'tmp[1-9]*.raw' ! -name tmp1.raw ! -size 1024c -printf '%f\n' | sed -n 1,3p)
[ -z "$odd" ] || fail "files of the 1 kB run that are not 1024 bytes: $odd"
[ "$(stat -c %s "$home/tmp1.raw")" -eq $((1000 * 1024)) ] || fail "the 1 kB run cut tmp1.raw short"
chart_samples 301
wanted=$((files < 301 ? files : 301))
[ "$samples" -eq "$wanted" ] || fail "the chart ends in $samples samples after a run of $files files"
step "the 1 kB run wrote tmp1.raw to tmp$files.raw; the chart ends in $samples samples"
press "$limited_window" ctrl+q
finish "$limited" "after Ctrl+Q"
[ "$status" -eq 0 ] || fail "after Ctrl+Q the program exited with status $status"
no_test_files "$home"
others_untouched
step "Ctrl+Q closed it with status 0 and removed the files"

phase "--log FILE FOLDER: the files go to FOLDER, every sample to the log"
folder=$work/folder
mkdir "$folder"
log=$work/samples.csv
launch logged -- --log "$log" "$folder"
logged=$pid
main_window "$logged"
logged_window=$found
click "$logged_window" "${delete_box[@]}"
type_into "$logged_window" "${size_field[@]}" 1
run_from=$(date +%Y-%m-%dT%H:%M:%S)
click "$logged_window" "${start_button[@]}"
run_reaches "$logged" "$folder" 3
[ "$(test_file_count "$home")" -eq 0 ] && [ ! -e "$home/.zarvel.lock" ] || fail "the run writes in HOME"
store_chart "$logged_window"
run_to=$(date +%Y-%m-%dT%H:%M:%S.999)
check_run_files "$folder" 1024
only_letter_a "$folder"
[ "$(test_file_count "$home")" -eq 0 ] || fail "the run wrote test files in HOME"
step "the run wrote tmp1.raw to tmp$files.raw in FOLDER and nothing in HOME"
chart_samples 301
wanted=$((files < 301 ? files : 301))
[ "$samples" -eq "$wanted" ] || fail "the chart ends in $samples samples after a run of $files files"
header=time,run,sample,seconds,size_kb,folder,sync,cpu_seconds,cpu_wait_seconds,asleep_seconds,open_seconds,write_seconds,flush_seconds,close_seconds,delete_seconds,reason,others
verdict=$(LC_ALL=C awk -F, -v header="$header" -v folder="$folder" -v seconds="$work/log_seconds.txt" -v from="$run_from" -v to="$run_to" '
  BEGIN { number = "^[0-9]+([.][0-9]+)?(e[-+][0-9]+)?$"; when = "^[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9][.][0-9][0-9][0-9][-+][0-9][0-9]:[0-9][0-9]$" }
  NR == 1 { if ($0 != header) { bad = "the first line is not the header: " $0; exit } next }
  NF != 17 { bad = "line " NR " has " NF " fields: " $0; exit }
  $1 !~ when { bad = "line " NR ": the time " $1 " is not local ISO 8601 with milliseconds"; exit }
  NR > 2 && $1 < previous { bad = "line " NR ": the time " $1 " comes before " previous; exit }
  substr($1, 1, 19) < from || substr($1, 1, 23) > to { bad = "line " NR ": the time " $1 " is outside the run, " from " to " to; exit }
  $2 != "1" || $3 != (NR - 1) "" { bad = "line " NR " is not run 1, sample " NR - 1 ": " $0; exit }
  $4 !~ /^[0-9]+([.][0-9]+)?(e[-+][0-9]+)?$/ || $4 + 0 <= 0 { bad = "line " NR ": the seconds " $4 " are not a time"; exit }
  $5 != "1" || $6 != folder || $7 != "no" { bad = "line " NR " does not hold 1," folder ",no: " $0; exit }
  $8 !~ number || $9 !~ number || $10 !~ number { bad = "line " NR ": the split " $8 "," $9 "," $10 " is not three times"; exit }
  ($8 + $9 + $10 - $4) ^ 2 > (1e-6 * $4) ^ 2 { bad = "line " NR ": the split " $8 "+" $9 "+" $10 " is not the sample " $4; exit }
  $11 !~ number || $12 !~ number || $13 != "" || $14 !~ number { bad = "line " NR ": the phases " $11 "," $12 "," $13 "," $14 " are not an open, a write, no flush and a close"; exit }
  ($11 + $12 + $14 - $4) ^ 2 > (1e-6 * $4) ^ 2 { bad = "line " NR ": the phases " $11 "+" $12 "+" $14 " are not the sample " $4; exit }
  $15 != "" { bad = "line " NR ": a kept file has a delete time " $15; exit }
  $16 !~ /^(device|writeback|journal|memory|server|unexplained)?$/ { bad = "line " NR ": the reason " $16 " is none of ours"; exit }
  { previous = $1; print $4 > seconds }
  END { print bad == "" ? "ok " NR - 1 : bad }' "$log")
[[ $verdict == ok\ * ]] || fail "the log: $verdict"
[ "${verdict#ok }" -eq "$files" ] || fail "the log has ${verdict#ok } samples, the run wrote $files files"
verdict=$(tail -n "$samples" "$work/log_seconds.txt" | LC_ALL=C awk -F'\t' '
  FNR == NR { logged[NR] = $1; count = NR; next }
  $2 != "" { value = $2; sub(/,/, ".", value); shown++
             if (value - logged[shown] > 1e-9 * value || logged[shown] - value > 1e-9 * value) {
               print "row " $1 " shows " $2 ", the log has " logged[shown]; exit } }
  END { if (shown == count) print "ok"; else print "the chart shows " shown " samples, the log " count }' - "$work/chart.txt")
[ "$verdict" = ok ] || fail "the chart's samples are not the log's last ones: $verdict"
step "the log has its header and samples 1 to $files of run 1 with rising times; the chart shows the last $samples"
press "$logged_window" ctrl+w
finish "$logged" "after Ctrl+W" "$folder"
[ "$status" -eq 0 ] || fail "after Ctrl+W the program exited with status $status"
no_test_files "$folder"
[ "$(wc -l <"$log")" -eq $((files + 1)) ] || fail "the log changed at the close"
step "Ctrl+W closed it with status 0; FOLDER holds no test file and no lock file"

phase "The note of a copy and the cursor's readout are drawn in the band above the plot"
# shot WINDOW NAME: the window's pixels as xwd gives them, in $work/NAME.xwd.
shot() { timeout 10 xwd -silent -id "$1" >"$work/$2.xwd" || fail "xwd could not take a picture of window $1"; }
# settle WINDOW NAME: a shot once two in a row are the same, the drawing done.
settled() {
  shot "$1" "$2.next"
  if cmp -s "$work/$2.next.xwd" "$work/$2.xwd"; then return 0; fi
  mv "$work/$2.next.xwd" "$work/$2.xwd"
  return 1
}
settle() {
  shot "$1" "$2"
  wait_for 10 "window $1 kept changing" settled "$1" "$2"
}
differs_from() { shot "$1" "$2.now" && ! cmp -s "$work/$2.now.xwd" "$work/$2.xwd"; }
band_pixels() { python3 "$(dirname "$0")/band_pixels.py" "$@" || fail "band_pixels.py $* failed"; }
band_folder=$work/band
mkdir "$band_folder"
launch band -- "$band_folder"
band=$pid
main_window "$band"
band_window=$found
click "$band_window" "${delete_box[@]}"
type_into "$band_window" "${size_field[@]}" 1
click "$band_window" "${start_button[@]}"
run_reaches "$band" "$band_folder" 50
store_chart "$band_window"
# The note shows for some seconds, then goes.
settle "$band_window" noted
wait_for 20 "the note of the copy did not go" differs_from "$band_window" noted
settle "$band_window" plain
inked=$(band_pixels ink "$work/plain.xwd" "$work/noted.xwd")
[ "$inked" -ge 30 ] || fail "the note of the copy drew $inked dark pixels in the window"
step "the note of the copy drew $inked dark pixels, and went"
# The pointer over the chart's left part, away from where the readout stands.
timeout 10 xdotool mousemove --window "$band_window" 120 200 || fail "xdotool could not move the pointer"
wait_for 10 "the pointer over the chart changed nothing" differs_from "$band_window" plain
settle "$band_window" pointed
above=$(band_pixels above "$work/plain.xwd" "$work/pointed.xwd")
[ "$above" -ge 30 ] || fail "with the pointer over the chart the band above the plot holds $above dark pixels"
step "the pointer's readout drew $above dark pixels in the band above the plot"
# The keys: the pointer off the chart, Tab from Stop/Store gives the chart
# the keyboard, Left shows the cursor at the newest row and Home takes it to
# the first, at the left, away from where the readout stands.
timeout 10 xdotool mousemove --window "$band_window" "${start_button[@]}" || fail "xdotool could not move the pointer"
wait_for 10 "the cursor stayed after the pointer left the chart" differs_from "$band_window" pointed
settle "$band_window" left
press "$band_window" Tab
wait_for 10 "Tab from Stop/Store did not give the chart the keyboard" differs_from "$band_window" left
settle "$band_window" focused
press "$band_window" Left Home
wait_for 10 "Left and Home changed nothing on the chart" differs_from "$band_window" focused
settle "$band_window" keyed
above=$(band_pixels above "$work/focused.xwd" "$work/keyed.xwd")
[ "$above" -ge 30 ] || fail "with the keyboard's cursor the band above the plot holds $above dark pixels"
step "the keyboard's readout drew $above dark pixels in the band above the plot"
press "$band_window" ctrl+w
finish "$band" "after Ctrl+W" "$band_folder"
[ "$status" -eq 0 ] || fail "after Ctrl+W the program exited with status $status"

phase "SIGTERM while the chart's menu is open during a run ends the program at once"
launch menu --
menu=$pid
main_window "$menu"
menu_window=$found
click "$menu_window" "${delete_box[@]}"
type_into "$menu_window" "${size_field[@]}" 1
click "$menu_window" "${start_button[@]}"
run_reaches "$menu" "$home" 3
# A right-click on the chart opens its menu: a second window of the program.
menu_open() { [ "$(xdotool search --onlyvisible --pid "$menu" 2>/dev/null | grep -cvx "$menu_window")" -ge 1 ]; }
timeout 10 xdotool mousemove --window "$menu_window" 300 200 click 3 || fail "xdotool could not right-click the chart"
wait_for 10 "the chart's menu did not show after a right-click" menu_open
# The run waits in its pump while the menu is open; the cycle in flight when it opened may end first.
holds_still() {
  local now
  now=$(test_file_count "$home")
  sleep 0.1  # a span to watch
  [ "$(test_file_count "$home")" -eq "$now" ]
}
wait_for 10 "the run went on while the chart's menu was open" holds_still
before=$(test_file_count "$home")
sleep 0.3  # a span to watch
[ "$(test_file_count "$home")" -eq "$before" ] || fail "the run went on while the chart's menu was open"
step "the menu shows and the run waits at tmp$before.raw"
kill -TERM "$menu"
wait_for 5 "5 s after SIGTERM with the chart's menu open, the program (pid $menu) is still running" gone "$menu"
status=0
wait "$menu" || status=$?
[ "$status" -eq 143 ] || fail "after SIGTERM with the menu open the program's status is $status, not 143"
no_test_files "$home"
others_untouched
step "it ended at once with status 143 and removed its test files"

phase "--log to a pipe: its reader gets the header and the samples; when the reader goes away the run ends with a message and the program lives on"
piped_folder=$work/piped
mkdir "$piped_folder"
pipe=$work/log.pipe
mkfifo "$pipe"
cat "$pipe" >"$work/piped.csv" &
reader=$!
holders+=("$reader")
launch piped -- --log "$pipe" "$piped_folder"
piped=$pid
main_window "$piped"
piped_window=$found
click "$piped_window" "${delete_box[@]}"
type_into "$piped_window" "${size_field[@]}" 1
click "$piped_window" "${start_button[@]}"
run_reaches "$piped" "$piped_folder" 3
has_samples() { [ "$(wc -l <"$work/piped.csv")" -ge 3 ]; }
wait_for 10 "no sample reached the pipe's reader" has_samples
[ "$(head -n 1 "$work/piped.csv")" = "$header" ] || fail "the pipe's first line is not the header: $(head -n 1 "$work/piped.csv")"
line=$(sed -n 2p "$work/piped.csv")
[[ $line == *,1,1,*,1,$piped_folder,no,*,*,* ]] || fail "the pipe's first sample is not run 1, sample 1 in $piped_folder: $line"
step "the reader got the header and samples: $(wc -l <"$work/piped.csv") lines"
kill "$reader"
wait "$reader" 2>/dev/null || true
message_box "$piped"
piped_box=$found
alive "$piped" || fail "the program ended when the pipe's reader went away"
wait_for 10 "the run left a .zarvel.lock after the pipe's reader went away" absent "$piped_folder/.zarvel.lock"
before=$(test_file_count "$piped_folder")
sleep 0.3  # a span to watch
[ "$(test_file_count "$piped_folder")" -eq "$before" ] || fail "the run goes on after the pipe's reader went away"
step "message box $piped_box shows; the run ended at tmp$before.raw; the program lives on"
press "$piped_box" Return
wait_for 10 "the message box is still shown after Return" window_hidden "$piped" "$piped_box"
"$close_window" "$piped_window" || fail "close_window could not reach window $piped_window"
# The close tries the waiting lines once more; the samples that never reached
# the pipe are lost with the window, and it says so before it goes, once its
# files are removed: a removal of more than a second shows its progress in a
# dialog titled "Zarvel" too, which is not that message.
all_removed "$piped_folder"
message_box "$piped"
piped_box=$found
no_test_files "$piped_folder"
grep -q "samples did not reach it" "$work/piped.err" || fail "the close did not say on standard error what it lost"
press "$piped_box" Return
finish "$piped" "after its window was asked to close and its message was read" "$piped_folder"
[ "$status" -eq 1 ] || fail "the program exited with status $status after its log lost samples at the close"
step "the close removed the test files, said what the log lost in box $piped_box and on standard error; status 1"

phase "A FOLDER and a log whose names are not UTF-8 are those very names"
bad_folder=$work/$'M\xe4rz\xff'
bad_log=$work/$'samples\xfe.csv'
mkdir "$bad_folder"
launch badnames -- --log "$bad_log" "$bad_folder"
badnames=$pid
main_window "$badnames"
badnames_window=$found
click "$badnames_window" "${delete_box[@]}"
type_into "$badnames_window" "${size_field[@]}" 1
click "$badnames_window" "${start_button[@]}"
run_reaches "$badnames" "$bad_folder" 3
store_chart "$badnames_window"
check_run_files "$bad_folder" 1024
press "$badnames_window" ctrl+w
finish "$badnames" "after Ctrl+W" "$bad_folder"
[ "$status" -eq 0 ] || fail "after Ctrl+W the program exited with status $status"
[ -f "$bad_log" ] || fail "there is no log of the very name given: $(ls "$work" | tr '\n' ' ')"
[ "$(head -n 1 "$bad_log")" = "$header" ] || fail "the log's first line is not the header"
[ "$(LC_ALL=C awk -F, 'NR == 2 { print $6 }' "$bad_log")" = "$bad_folder" ] ||
  fail "the log does not name the folder with its very bytes: $(sed -n 2p "$bad_log" | od -c | head -n 3)"
[ -z "$(find "$work" -maxdepth 1 -name $'*\xef\xbf\xbd*')" ] || fail "a name with U+FFFD was made in $work"
no_test_files "$bad_folder"
step "the run wrote tmp1.raw to tmp$files.raw in that folder, the log is that file and names it, and the close removed the files"

phase "The chart by the keyboard: Tab reaches it after Stop/Store, the Menu key and Shift+F10 open its menu once"
launch keys --
keys=$pid
main_window "$keys"
keys_window=$found
# popups: how many windows of the program show besides its main window.
popups() { xdotool search --onlyvisible --pid "$keys" 2>/dev/null | grep -cvx "$keys_window" || true; }
popup_shows() { [ "$(popups)" -ge 1 ]; }
no_popup() { [ "$(popups)" -eq 0 ]; }
# From Start: the comment, Stop/Store, the chart.
press "$keys_window" Tab Tab Tab
for menu_key in Menu shift+F10; do
  press "$keys_window" "$menu_key"
  wait_for 10 "the chart's menu did not show after $menu_key on the chart" popup_shows
  sleep 0.3
  [ "$(popups)" -eq 1 ] || fail "$menu_key on the chart showed $(popups) windows besides the main one, not its menu alone"
  timeout 10 xdotool key --clearmodifiers Escape || fail "xdotool could not press Escape in the menu"
  wait_for 10 "the chart's menu did not close on Escape" no_popup
  step "$menu_key opened the chart's menu once, Escape closed it"
done
press "$keys_window" ctrl+w
finish "$keys" "after Ctrl+W"
[ "$status" -eq 0 ] || fail "after Ctrl+W the program exited with status $status"

phase "A FOLDER that does not exist: a message on stderr and in a box, status 2"
missing=$work/missing
launch missing -- "$missing"
missing_pid=$pid
message_box "$missing_pid"
missing_box=$found
[ -z "$(windows_named "$missing_pid" "$main_title" NORMAL)" ] || fail "the main window shows despite the bad folder"
grep -qxF "zarvel: The folder $missing does not exist." "$work/missing.err" ||
  fail "stderr does not say that the folder $missing does not exist: $(cat "$work/missing.err")"
press "$missing_box" Return
finish "$missing_pid" "after its message box was closed"
[ "$status" -eq 2 ] || fail "with a missing folder the program exited with status $status, not 2"
[ ! -e "$missing" ] || fail "the program made the missing folder"
step "stderr says so, message box $missing_box showed, status 2"

phase "PASS in $((SECONDS - started)) s"
