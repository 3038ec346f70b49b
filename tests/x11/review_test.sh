#!/usr/bin/env bash
# review_test.sh ZARVEL
#
# The review of a log in the real program under an Xvfb of our own:
# `zarvel --open LOG` shows the review window; the wheel over the view zooms
# in (xdotool click 4), from columns of many samples down to single ones; the
# readout under the pointer then tells of one sample, and the time of day it
# gives is the one the log has for that sample's number. The program prints
# each readout it shows under ZARVEL_REVIEW_READOUT=1.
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
# The log's times and the readout's in one zone.
export TZ=UTC

# shellcheck source=tests/x11/one_program.sh
source "$(dirname "$0")/one_program.sh"

# A log of one run: 3,000 samples 2 ms apart from 10:20:30.000, about a
# millisecond each, a 40 ms stall every 500th.
log=$work/run.csv
LC_ALL=C awk 'BEGIN {
  print "time,run,sample,seconds,size_kb,folder,sync,cpu_seconds,cpu_wait_seconds,asleep_seconds"
  for (n = 1; n <= 3000; n++) {
    ms = 30000 + (n - 1) * 2
    seconds = (n % 500 == 0) ? 0.04 : 0.001 + (n % 7) * 0.00001
    printf "2026-12-17T10:20:%02d.%03d+00:00,1,%d,%.6f,2000,/var/tmp,no,%.6f,0,0\n",
      int(ms / 1000), ms % 1000, n, seconds, seconds
  }
}' >"$log"

start_xvfb "$work" 1280x900x24 || fail "could not start Xvfb"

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

ZARVEL_REVIEW_READOUT=1 HOME=$home "$zarvel" --open "$log" >"$work/zarvel.out" 2>"$work/zarvel.err" &
pid=$!
review=
shown() {
  review=$(xdotool search --all --onlyvisible --pid "$pid" --name '^Review of run 1 of run\.csv' 2>/dev/null | head -n 1)
  [ -n "$review" ]
}
wait_for 20 "the review of the log did not show" shown
eval "$(xdotool getwindowgeometry --shell "$review")"
echo "review window $review, ${WIDTH}x${HEIGHT}"

# The last readout printed, and one that tells of a single sample:
# "10:20:33.000 · run 1 · sample 1501 · 1.01 ms: …".
last_readout() { grep '^review readout: ' "$work/zarvel.out" | tail -n 1 | cut -d' ' -f3-; }
point() { timeout 10 xdotool mousemove --window "$review" "$1" "$2" || fail "could not move to $1,$2"; }
# The view fills the window but for the buttons above and two lines below.
x=$((WIDTH / 2))
y=$((HEIGHT / 2))

point $((x - 3)) "$y"
point "$x" "$y"
many() { last_readout | grep -q ' samples · min '; }
wait_for 10 "the whole run's readout did not tell of a column of samples" many
echo "over the whole run: $(last_readout)"

# The wheel, a notch at a time, until the readout tells of one sample.
# The number is grouped as the locale groups digits ("1,501", "1.501").
single() { last_readout | grep -Eq '^[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3} · run 1 · sample [0-9][^ ]* · '; }
for notch in $(seq 1 25); do
  single && break
  timeout 10 xdotool click 4 || fail "could not turn the wheel (notch $notch)"
  # The readout follows the wheel; a pixel's move and back asks for it anew
  # should the notch have left the same text under the pointer.
  point $((x + 1)) "$y"
  point "$x" "$y"
done
wait_for 10 "25 notches of the wheel did not zoom down to a single sample: $(last_readout)" single
readout=$(last_readout)
echo "zoomed in: $readout"

# The time of day it gives is the log's time for that sample.
number=$(sed -E 's/.* · sample ([0-9][^ ]*) · .*/\1/' <<<"$readout" | tr -cd '0-9')
shown_time=${readout%% *}
logged_time=$(LC_ALL=C awk -F, -v n="$number" 'NR > 1 && $3 == n { print substr($1, 12, 12) }' "$log")
[ -n "$logged_time" ] || fail "the readout's sample $number is not in the log"
[ "$shown_time" = "$logged_time" ] ||
  fail "the readout gives sample $number at $shown_time; the log has it at $logged_time"
echo "sample $number at $shown_time, as the log has it"

# Two runs of a log compared, the second laid over the first from their
# starts, with the keys alone: a click gives the view the keyboard, Tab past
# the run's chooser to Compare with…, End for the second run, Tab to the
# layout, Down for "Overlaid from their starts". The readout then tells of
# both runs at the pointer, each with its own time of day: the second run
# began an hour after the first.
kill "$pid"
wait "$pid" 2>/dev/null || true
two=$work/two.csv
{
  cat "$log"
  LC_ALL=C awk -F, 'NR > 1 { $1 = "2026-12-17T11" substr($1, 14); $2 = 2; print }' OFS=, "$log"
} >"$two"
ZARVEL_REVIEW_READOUT=1 HOME=$home "$zarvel" --open "$two" >"$work/zarvel.out" 2>"$work/zarvel.err" &
pid=$!
review=
shown_two() {
  review=$(xdotool search --all --onlyvisible --pid "$pid" --name '^Review of run 1 of two\.csv' 2>/dev/null | head -n 1)
  [ -n "$review" ]
}
wait_for 20 "the review of the log of two runs did not show" shown_two
eval "$(xdotool getwindowgeometry --shell "$review")"
timeout 10 xdotool windowactivate --sync "$review" 2>/dev/null || timeout 10 xdotool windowfocus --sync "$review" ||
  fail "could not give the review the keyboard"
timeout 10 xdotool mousemove --window "$review" $((WIDTH / 2)) $((HEIGHT / 2)) click 1 || fail "could not click the view"
press() {
  local keys
  for keys in "$@"; do
    timeout 10 xdotool key --window "$review" --clearmodifiers "$keys" || fail "could not press $keys"
  done
}
focus_review() {
  timeout 10 xdotool windowraise "$review" || fail "could not raise the review over Compared"
  timeout 10 xdotool windowactivate --sync "$review" 2>/dev/null || timeout 10 xdotool windowfocus --sync "$review" ||
    fail "could not give the review the keyboard"
}
press Tab Tab End
# Compared opens beside the review, may cover part of it and take the
# keyboard: the review over it again, with the keyboard, its focus still on
# Compare with….
compared() { xdotool search --all --onlyvisible --pid "$pid" --name '^Compared' >/dev/null 2>&1; }
wait_for 10 "choosing the second run opened no Compared" compared
focus_review
press Tab Down
x=$((WIDTH / 3))
y=$((HEIGHT / 2))
overlaid() {
  point $((x - 1)) "$y"
  point "$x" "$y"
  last_readout | grep -Eq '^A: 10:20:[0-9.]+ to 10:20:[0-9.]+ · .* \| B: 11:20:[0-9.]+ to 11:20:[0-9.]+ · '
}
wait_for 10 "the readout did not tell of both runs, laid one over the other: $(last_readout)" overlaid
readout=$(last_readout)
echo "overlaid: $readout"
# The same minute and second on both clocks: aligned at their starts.
a_time=$(sed -E 's/^A: 10:([0-9:.]+) .*/\1/' <<<"$readout")
b_time=$(sed -E 's/.* \| B: 11:([0-9:.]+) .*/\1/' <<<"$readout")
[ "$a_time" = "$b_time" ] || fail "A's column begins at 10:$a_time and B's at 11:$b_time: not aligned at their starts"
echo "both runs at :$a_time, an hour apart"
