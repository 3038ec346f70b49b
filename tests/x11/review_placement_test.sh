#!/usr/bin/env bash
# review_placement_test.sh ZARVEL
#
# The review that `zarvel --open LOG` shows lies on the screen that holds the
# main window, a 1366x768 one, whatever its size: a log of two runs with a
# long name gives it choosers of runs, which make it wider than it was made.
# Every edge of it, and of the main window, is inside the screen, so that
# Copy, Save picture… and Save samples… at its right can be reached.
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 ZARVEL" >&2
  exit 2
fi
zarvel=$1
for tool in Xvfb xdotool awk; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (scripts/install-deps --test)" >&2; exit 1; }
done
# shellcheck source=tests/x11/xvfb.sh
source "$(dirname "$0")/xvfb.sh"

plain_qt_environment
export TZ=UTC
screen_width=1366
screen_height=768

# shellcheck source=tests/x11/one_program.sh
source "$(dirname "$0")/one_program.sh"

# A log of two runs of 1,000 samples each, 2 ms apart, about a millisecond each.
log=$work/zarvel-samples-of-the-long-december-runs.csv
LC_ALL=C awk 'BEGIN {
  print "time,run,sample,seconds,size_kb,folder,sync,cpu_seconds,cpu_wait_seconds,asleep_seconds"
  for (run = 1; run <= 2; run++) {
    for (n = 1; n <= 1000; n++) {
      ms = (run - 1) * 10000 + (n - 1) * 2
      seconds = 0.001 + (n % 7) * 0.00001
      printf "2026-12-17T22:%02d:%02d.%03d+00:00,%d,%d,%.6f,2000,/var/tmp,no,%.6f,0,0\n",
        6 + int(ms / 60000), int(ms / 1000) % 60, ms % 1000, run, n, seconds, seconds
    }
  }
}' >"$log"

start_xvfb "$work" "${screen_width}x${screen_height}x24" || fail "could not start Xvfb"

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

HOME=$home "$zarvel" --open "$log" >"$work/zarvel.out" 2>"$work/zarvel.err" &
pid=$!
review=
main=
shown() {
  review=$(xdotool search --all --onlyvisible --pid "$pid" --name '^Review of run 1 of ' 2>/dev/null | head -n 1)
  main=$(xdotool search --all --onlyvisible --pid "$pid" --name '^Zarvel( \(.*\))?$' 2>/dev/null | head -n 1)
  [ -n "$review" ] && [ -n "$main" ]
}
wait_for 20 "the review of the log and the main window did not show" shown

# inside WINDOW WHAT: the window's every edge is on the screen.
inside() {
  # shellcheck disable=SC2034 # SCREEN and WINDOW are set by the eval, unread
  local X Y WIDTH HEIGHT SCREEN WINDOW
  eval "$(xdotool getwindowgeometry --shell "$1")"
  echo "$2 at ${X},${Y}, ${WIDTH}x${HEIGHT} on a ${screen_width}x${screen_height} screen"
  [ "$X" -ge 0 ] && [ "$Y" -ge 0 ] && [ $((X + WIDTH)) -le $screen_width ] &&
    [ $((Y + HEIGHT)) -le $screen_height ] ||
    fail "$2 ${WIDTH}x${HEIGHT}+${X}+${Y} reaches beyond the ${screen_width}x${screen_height} screen"
}
inside "$main" "the main window"
inside "$review" "the review"
echo "the review and the main window lie on the ${screen_width}x${screen_height} screen"
