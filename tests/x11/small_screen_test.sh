#!/usr/bin/env bash
# small_screen_test.sh ZARVEL
#
# The real program on a screen too small for the window's design: 1366x768
# at QT_SCALE_FACTOR=2, where the design's 646x425 would be 1292x850. The
# window must lie inside the screen, and Start, the comment and Stop/Store
# must work where they are drawn.
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 ZARVEL" >&2
  exit 2
fi
zarvel=$1
for tool in Xvfb xdotool flock; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (scripts/install-deps --test)" >&2; exit 1; }
done
# shellcheck source=tests/x11/xvfb.sh
source "$(dirname "$0")/xvfb.sh"

plain_qt_environment
export QT_SCALE_FACTOR=2
screen_width=1366
screen_height=768

# shellcheck source=tests/x11/one_program.sh
source "$(dirname "$0")/one_program.sh"

start_xvfb "$work" "${screen_width}x${screen_height}x24" || fail "could not start Xvfb"

# wait_for SECONDS WHAT COMMAND...: retries COMMAND until it succeeds.
wait_for() {
  local seconds=$1 what=$2 deadline
  shift 2
  deadline=$((SECONDS + seconds))
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || fail "$what (waited $seconds s)"
    kill -0 "$pid" 2>/dev/null || fail "the program ended: $what"
    sleep 0.05
  done
}

HOME=$home "$zarvel" --keep >"$work/zarvel.out" 2>"$work/zarvel.err" &
pid=$!
window=
shown() {
  window=$(xdotool search --onlyvisible --pid "$pid" --name '^Zarvel( \(.*\))?$' 2>/dev/null | head -n 1)
  [ -n "$window" ]
}
wait_for 20 "the main window did not show" shown

eval "$(xdotool getwindowgeometry --shell "$window")"
echo "window $window at ${X},${Y}, ${WIDTH}x${HEIGHT} on a ${screen_width}x${screen_height} screen"
[ "$X" -ge 0 ] && [ "$Y" -ge 0 ] && [ $((X + WIDTH)) -le $screen_width ] && [ $((Y + HEIGHT)) -le $screen_height ] ||
  fail "the window ${WIDTH}x${HEIGHT}+${X}+${Y} reaches beyond the ${screen_width}x${screen_height} screen"
[ "$WIDTH" -lt 1292 ] || fail "the window kept the design's width, ${WIDTH}"

# The ten controls, at their places in the design's 646x425, scaled as the
# window is: each inside the screen.
controls=("Label2 8 13 153 17" "Size 160 8 73 27" "Label3 240 13 145 25" "ChartWidth 392 8 81 25"
  "Check_Delete 504 8 137 25" "MSChart1 8 40 633 329" "Command1 8 376 113 41" "Label1 128 376 97 17"
  "Text1 128 392 393 25" "Command2 528 376 113 41")
for control in "${controls[@]}"; do
  read -r name left top width height <<<"$control"
  right=$((X + (left + width) * WIDTH / 646))
  bottom=$((Y + (top + height) * HEIGHT / 425))
  [ "$right" -le $screen_width ] && [ "$bottom" -le $screen_height ] ||
    fail "$name ends at ${right},${bottom}, beyond the screen"
done

# scaled X Y: the design's point X,Y in the window's pixels.
scaled() { echo $(($1 * WIDTH / 646)) $(($2 * HEIGHT / 425)); }
click() {
  # shellcheck disable=SC2046
  timeout 10 xdotool mousemove --window "$window" $(scaled "$1" "$2") click 1 || fail "could not click at $1,$2"
}
kept() { [ -e "$home/tmp3.raw" ]; }
stopped() { [ "$(find "$home" -maxdepth 1 -name 'tmp*.raw' | wc -l)" = "$1" ]; }

# Start, then a comment, then Stop/Store: each reached where it is drawn.
click 64 396
wait_for 20 "a click on Start did not start a run" kept
click 324 404
timeout 10 xdotool windowfocus --sync "$window" type "small" || fail "could not type the comment"
click 584 396
unlocked() { flock --nonblock "$home" true; }
wait_for 20 "Stop/Store did not end the run: HOME is still locked" unlocked
echo "Start, the comment and Stop/Store work on the small screen"
