#!/usr/bin/env bash
# program_test.sh ZARVEL CLOSE_WINDOW
#
# Drives the real program in a real X window under Xvfb, as a person would:
# clicks, typing, the clipboard and the window's close button. The program
# runs with a temporary HOME, where it writes its test files.
#   ZARVEL        the program
#   CLOSE_WINDOW  tests/x11/close_window, which asks a window to close
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 ZARVEL CLOSE_WINDOW" >&2
  exit 2
fi
zarvel=$1
close_window=$2
for tool in Xvfb xdpyinfo xdotool xclip; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (scripts/install-deps --test)" >&2; exit 1; }
done
[ -x "$zarvel" ] || { echo "FAIL: no program at $zarvel" >&2; exit 1; }
[ -x "$close_window" ] || { echo "FAIL: no close_window at $close_window" >&2; exit 1; }

# Pixels, no scaling, whatever the caller's desktop asks for.
unset QT_SCALE_FACTOR QT_SCREEN_SCALE_FACTORS QT_AUTO_SCREEN_SCALE_FACTOR QT_ENABLE_HIGHDPI_SCALING \
      QT_FONT_DPI QT_DEVICE_PIXEL_RATIO QT_SCALE_FACTOR_ROUNDING_POLICY

started=$SECONDS
step() { printf '[%2ds] %s\n' $((SECONDS - started)) "$*"; }
fail() {
  printf '[%2ds] FAIL: %s\n' $((SECONDS - started)) "$*" >&2
  exit 1
}

work=$(mktemp -d)
home=$work/home
mkdir "$home"
xvfb_pid=
app_pid=

cleanup() {
  local status=$?
  set +e
  if [ -n "$app_pid" ] && kill -0 "$app_pid" 2>/dev/null; then
    kill "$app_pid" 2>/dev/null
    wait "$app_pid" 2>/dev/null
  fi
  if [ -n "$xvfb_pid" ] && kill -0 "$xvfb_pid" 2>/dev/null; then
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
  fi
  if [ "$status" -ne 0 ]; then
    for log in "$work/zarvel.log" "$work/xvfb.log"; do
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

# --- An X server of our own, on the first free display from :90 up.
display=
for n in $(seq 90 189); do
  if [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; then
    continue
  fi
  Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp -dpi 96 >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 50); do
    kill -0 "$xvfb_pid" 2>/dev/null || break
    if xdpyinfo -display ":$n" >/dev/null 2>&1; then
      # Another test may have taken the display at the same moment: the server
      # that answers must be ours, the one whose pid is in the lock file.
      if [ "$(tr -d ' \n' <"/tmp/.X$n-lock" 2>/dev/null)" = "$xvfb_pid" ]; then
        display=:$n
        break 2
      fi
      break
    fi
    sleep 0.1
  done
  kill "$xvfb_pid" 2>/dev/null || true
  wait "$xvfb_pid" 2>/dev/null || true
  xvfb_pid=
done
[ -n "$display" ] || fail "could not start Xvfb on any display from :90 to :189"
export DISPLAY=$display
step "Xvfb answers on $DISPLAY"

# --- Files already in HOME: two that are not test files, one test file left
# behind by an earlier run.
printf 'a recording\n' >"$home/tmp_recording.raw"
printf 'some notes\n' >"$home/tmpnotes.raw"
printf 'left by an earlier run\n' >"$home/tmp7.raw"

# --- Helpers.

# click X Y: a left click at X,Y in the window's own pixels.
click() {
  xdotool mousemove --window "$wid" "$1" "$2" click 1
  sleep 0.3
}

# clip TARGET: the clipboard's contents as TARGET.
clip() {
  timeout 5 xclip -selection clipboard -t "$1" -o 2>/dev/null
}

# chart_text: the clipboard's text, as text/plain or else UTF8_STRING.
chart_text() {
  clip text/plain || clip UTF8_STRING
}

# wait_for_clipboard TEST: retries until the clipboard's text, read into
# $work/chart.txt, passes TEST.
wait_for_clipboard() {
  for _ in $(seq 40); do
    if chart_text >"$work/chart.txt" && "$1" "$work/chart.txt"; then
      return 0
    fi
    sleep 0.25
  done
  return 1
}

# text_is_chart FILE: 301 lines "label<TAB>value", labels 0 to 300, values
# decimal numbers.
text_is_chart() {
  awk -F'\t' '
    NF != 2 || $1 != NR - 1 || $2 !~ /^[0-9]+(\.[0-9]+)?([eE][-+]?[0-9]+)?$/ { bad = 1 }
    END { exit bad || NR != 301 }' "$1"
}
text_is_all_zero() {
  text_is_chart "$1" && awk -F'\t' '$2 + 0 != 0 { bad = 1 } END { exit bad }' "$1"
}
text_ends_in_samples() {
  text_is_chart "$1" && awk -F'\t' 'END { exit !($2 + 0 > 0) }' "$1"
}

# check_targets: the clipboard offers a picture and a text.
check_targets() {
  local targets
  targets=$(clip TARGETS) || fail "the clipboard does not answer for TARGETS"
  grep -qx 'image/png' <<<"$targets" || fail "the clipboard offers no image/png; it offers: $(tr '\n' ' ' <<<"$targets")"
  grep -qxE 'text/plain|UTF8_STRING' <<<"$targets" || fail "the clipboard offers no text; it offers: $(tr '\n' ' ' <<<"$targets")"
}

# check_picture: the clipboard's picture is a PNG of twice the chart's size.
check_picture() {
  local png=$work/chart.png signature chunk width height b
  clip image/png >"$png" || fail "the clipboard does not answer for image/png"
  signature=$(od -An -tx1 -N8 "$png" | tr -d ' \n')
  [ "$signature" = 89504e470d0a1a0a ] || fail "the clipboard's picture is not a PNG (it starts with '$signature')"
  chunk=$(od -An -tx1 -j12 -N4 "$png" | tr -d ' \n')
  [ "$chunk" = 49484452 ] || fail "the clipboard's PNG does not start with its IHDR chunk"
  read -r -a b < <(od -An -tu1 -j16 -N8 "$png")
  [ ${#b[@]} -eq 8 ] || fail "the clipboard's PNG is cut short"
  width=$(( (b[0] << 24) | (b[1] << 16) | (b[2] << 8) | b[3] ))
  height=$(( (b[4] << 24) | (b[5] << 16) | (b[6] << 8) | b[7] ))
  if [ "$width" -ne 1266 ] || [ "$height" -ne 658 ]; then
    fail "the clipboard's picture is ${width}x${height}, not 1266x658"
  fi
  step "the clipboard holds a ${width}x${height} PNG ($(wc -c <"$png") bytes)"
}

# test_file_count: how many tmpN.raw files there are in HOME.
test_file_count() {
  find "$home" -maxdepth 1 -type f -name 'tmp[1-9]*.raw' | wc -l
}

program_alive() {
  kill -0 "$app_pid" 2>/dev/null || fail "the program has quit by itself (see its log below)"
}

# --- The program.
HOME=$home QT_QPA_PLATFORM=xcb "$zarvel" >"$work/zarvel.log" 2>&1 &
app_pid=$!
found=$(timeout 20 xdotool search --sync --onlyvisible --name '^Zarvel \(') ||
  fail "no visible window titled 'Zarvel (...' within 20 s"
wid=${found%%$'\n'*}
[ -n "$wid" ] || fail "no visible window titled 'Zarvel (...'"
program_alive
step "window $wid: $(xdotool getwindowname "$wid")"
# Let it finish drawing before the first click.
sleep 0.5

# --- Part one: Stop/Store before any run stores the empty chart.
click 584 396
program_alive
wait_for_clipboard text_is_all_zero ||
  fail "after Stop/Store the clipboard text is not 301 rows '0..300<TAB>0'; it holds $(wc -l <"$work/chart.txt") lines, starting: $(head -n 3 "$work/chart.txt" | tr '\t\n' '> ')"
[ "$(head -n 1 "$work/chart.txt")" = $'0\t0' ] || fail "the first line is not '0<TAB>0'"
[ "$(tail -n 1 "$work/chart.txt")" = $'300\t0' ] || fail "the last line is not '300<TAB>0'"
step "idle Stop/Store: the clipboard text has 301 lines, from '0<TAB>0' to '300<TAB>0'"
check_targets
check_picture
if [ "$(test_file_count)" -ne 1 ] || [ "$(cat "$home/tmp7.raw")" != 'left by an earlier run' ]; then
  fail "an idle Stop/Store touched the test files in HOME"
fi

# --- Part two: a real run of 1 kbyte files that are kept.
click 512 20            # Delete the test files: off
click 196 21            # the Size box
xdotool key --window "$wid" ctrl+a
xdotool type --window "$wid" 1
click 324 404           # the Comment box
xdotool type --window "$wid" 'xvfb run'
sleep 0.2
step "Delete cleared, Size set to 1, comment typed"

click 64 396            # Start
program_alive
# Files appear as the run goes; once a few are there, let it go on a little:
# long enough for a chart with many samples, short enough to leave some of
# its rows at 0 on most machines.
for _ in $(seq 80); do
  count=$(find "$home" -maxdepth 1 -type f -name 'tmp[1-9]*.raw' -size 1024c | wc -l)
  [ "$count" -ge 3 ] && break
  sleep 0.25
done
[ "$count" -ge 3 ] || fail "after Start, only $count test files of 1024 bytes appeared in HOME within 20 s"
sleep 0.5
program_alive
count=$(test_file_count)
step "running: $count test files of 1024 bytes so far"

click 584 396           # Stop/Store
program_alive
wait_for_clipboard text_ends_in_samples ||
  fail "after the run's Stop/Store the clipboard text does not end in samples above 0; its last lines: $(tail -n 3 "$work/chart.txt" | tr '\t\n' '> ')"
step "run's Stop/Store: the clipboard text has 301 lines, the last '$(tail -n 1 "$work/chart.txt" | tr '\t' ' ')'"
check_targets
check_picture

# The run has stopped: no more files appear.
files=$(test_file_count)
sleep 0.5
[ "$(test_file_count)" -eq "$files" ] || fail "test files still appear after Stop/Store"

# tmp1.raw to tmpN.raw, each 1024 bytes of the letter a.
[ "$files" -ge 7 ] || fail "only $files test files; the run should have rewritten tmp7.raw too"
for ((i = 1; i <= files; i++)); do
  [ -f "$home/tmp$i.raw" ] || fail "tmp$i.raw is missing among $files test files"
done
odd=$(find "$home" -maxdepth 1 -type f -name 'tmp[1-9]*.raw' ! -size 1024c | head -n 3 || true)
[ -z "$odd" ] || fail "test files not of 1024 bytes: $odd"
others=$(find "$home" -maxdepth 1 -type f -name 'tmp[1-9]*.raw' -print0 | xargs -0 cat | tr -d a | wc -c)
[ "$others" -eq 0 ] || fail "the test files hold $others bytes other than the letter a"

# The chart's last rows are this run's samples: one per file, or one fewer if
# the chart was stored between a file and its sample; the rows before are 0.
samples=$(awk -F'\t' '$2 + 0 > 0 { if (!run) first = NR; run = 1; next } run { gap = 1 }
                      END { if (gap || !run) print -1; else print NR - first + 1 }' "$work/chart.txt")
wanted=$(( files < 301 ? files : 301 ))
if [ "$samples" -ne "$wanted" ] && [ "$samples" -ne $(( files - 1 < 301 ? files - 1 : 301 )) ]; then
  fail "the chart ends in $samples samples above 0 after a run that wrote $files files"
fi
step "run wrote tmp1.raw to tmp$files.raw, 1024 bytes of 'a' each; the chart ends in $samples samples"

# --- Closing the window removes the test files, and only them.
"$close_window" "$wid" || fail "close_window could not reach window $wid"
for _ in $(seq 100); do
  kill -0 "$app_pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$app_pid" 2>/dev/null && fail "the program is still running 10 s after its window was asked to close"
status=0
wait "$app_pid" || status=$?
app_pid=
[ "$status" -eq 0 ] || fail "the program exited with status $status"
step "window closed, the program exited with status 0"

left=$(find "$home" -maxdepth 1 -name 'tmp[1-9]*.raw' | head -n 3 || true)
[ -z "$left" ] || fail "test files left in HOME after closing: $left"
[ "$(cat "$home/tmp_recording.raw")" = 'a recording' ] || fail "tmp_recording.raw was changed or removed"
[ "$(cat "$home/tmpnotes.raw")" = 'some notes' ] || fail "tmpnotes.raw was changed or removed"
step "no test file left in HOME; tmp_recording.raw and tmpnotes.raw are untouched"
step "PASS"
