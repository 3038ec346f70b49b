# shellcheck shell=bash
# Sourced by the X tests that drive one Zarvel at a time, after xvfb.sh: fail MESSAGE; a work
# folder of the test's own ($work, with a home and XDG_RUNTIME_DIR in it) removed at the end; the
# program's pid in $pid, ended at the end; on a failure the last lines of the program's and the X
# server's logs.

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

work=$(mktemp -d)
home=$work/home
mkdir "$home"
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
pid=
cleanup() {
  local status=$?
  set +e
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill "$pid"
    wait "$pid" 2>/dev/null
  fi
  stop_xvfb
  if [ "$status" -ne 0 ]; then
    for log in "$work/zarvel.out" "$work/zarvel.err" "$work/xvfb.log"; do
      [ -s "$log" ] && { echo "--- ${log##*/} (last lines)" >&2; tail -n 20 "$log" >&2; }
    done
  fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
