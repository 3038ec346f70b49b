# shellcheck shell=bash
# Sourced by the X tests: start_xvfb WORKDIR [SCREEN] starts an X server of our own with a
# screen of SCREEN (1024x768x24 unless given), lets it pick a free display (-displayfd) and
# exports DISPLAY; stop_xvfb ends it.
xvfb_pid=

start_xvfb() {
  local work=$1 screen=${2:-1024x768x24} attempt
  # A server that says it is up but takes no client is replaced by a new one.
  for attempt in 1 2 3; do
    if start_one_xvfb "$work" "$screen" && xvfb_answers; then
      return 0
    fi
    echo "Xvfb (attempt $attempt) did not start or answer; its log:" >&2
    cat "$work/xvfb.log" >&2
    stop_xvfb
  done
  return 1
}

start_one_xvfb() {
  local work=$1 screen=$2 fifo display=
  fifo=$work/displayfd
  rm -f "$fifo"
  mkfifo "$fifo"
  # -noreset: the server does not start over each time its last client
  # leaves, as it would between two programs of one test.
  Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset -dpi 96 3>"$fifo" >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  # The server writes its display number and a newline once it accepts clients.
  read -r -t 20 display <"$fifo" || true
  rm -f "$fifo"
  if [ -z "$display" ] || ! kill -0 "$xvfb_pid" 2>/dev/null; then
    return 1
  fi
  export DISPLAY=:$display
}

# True when a client reaches the server on DISPLAY; true as well without
# xdpyinfo to ask (x11-utils is installed for the tests, not for the benchmarks).
xvfb_answers() {
  command -v xdpyinfo >/dev/null || return 0
  for _ in $(seq 20); do
    xdpyinfo >/dev/null 2>&1 && return 0
    kill -0 "$xvfb_pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

stop_xvfb() {
  if [ -n "$xvfb_pid" ] && kill -0 "$xvfb_pid" 2>/dev/null; then
    # Either may fail when the server has just ended on its own; a test's
    # status must not depend on that.
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  xvfb_pid=
}

# The Qt environment a person's desktop may set, gone, so that the window is drawn at its design's
# size on the tests' own server.
plain_qt_environment() {
  unset QT_SCALE_FACTOR QT_SCREEN_SCALE_FACTORS QT_AUTO_SCREEN_SCALE_FACTOR QT_ENABLE_HIGHDPI_SCALING \
    QT_FONT_DPI QT_DEVICE_PIXEL_RATIO QT_SCALE_FACTOR_ROUNDING_POLICY QT_QPA_PLATFORMTHEME QT_STYLE_OVERRIDE
  export QT_QPA_PLATFORM=xcb
}
