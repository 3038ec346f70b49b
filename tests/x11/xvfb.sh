# Sourced by the X tests: start_xvfb WORKDIR starts an X server of our own, lets it pick a free
# display (-displayfd) and exports DISPLAY; stop_xvfb ends it.
xvfb_pid=

start_xvfb() {
  local work=$1 fifo display=
  fifo=$work/displayfd
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -dpi 96 3>"$fifo" >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  # The server writes its display number and a newline once it accepts clients.
  read -r -t 20 display <"$fifo" || true
  rm -f "$fifo"
  if [ -z "$display" ] || ! kill -0 "$xvfb_pid" 2>/dev/null; then
    echo "Xvfb did not start; its log:" >&2
    cat "$work/xvfb.log" >&2
    return 1
  fi
  export DISPLAY=:$display
}

stop_xvfb() {
  if [ -n "$xvfb_pid" ] && kill -0 "$xvfb_pid" 2>/dev/null; then
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
  fi
  xvfb_pid=
}
