#!/usr/bin/env bash
# no_display_test.sh ZARVEL
#
# The program as it starts over SSH without X: no DISPLAY, no
# WAYLAND_DISPLAY, no QT_QPA_PLATFORM, standard error a file. Every mistake
# on the command line, and every log or folder that cannot be used, must be
# said on standard error with status 2, before Qt looks for a display (which
# would abort with status 134); a display that is named but not there must
# not abort either. Each start is bounded in time: a log's pipe with no reader
# must be refused, not waited on.
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 ZARVEL" >&2
  exit 2
fi
[ -x "$1" ] || { echo "FAIL: no program at $1" >&2; exit 1; }
zarvel=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home
# A temporary folder of the test's own: nothing of Zarvel's may be left in it.
export TMPDIR=$work/tmp
mkdir "$HOME" "$work/F" "$TMPDIR"
cd "$work"
failures=0

# A display number that no X server answers on now.
unused_display=
for n in $(seq 90 140); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then
    unused_display=:$n
    break
  fi
done

# start NAME STATUS EXPECTED [VAR=VALUE...] -- ARG...: runs the program
# without a display, within 10 s; its status must be STATUS and its standard
# error (standard output for status 0) must hold a line that the glob
# EXPECTED matches ("*" stands for the system's reason, which comes in the
# locale's language). FILE_LIMIT=N among the settings runs it under
# `ulimit -f N`, its standard error through a pipe that the limit does not
# reach.
start() {
  local name=$1 wanted=$2 expected=$3 status=0 limit=
  shift 3
  local settings=()
  while [ "$1" != -- ]; do
    case $1 in
      FILE_LIMIT=*) limit=${1#FILE_LIMIT=} ;;
      *) settings+=("$1") ;;
    esac
    shift
  done
  shift
  if [ -n "$limit" ]; then
    set +e
    (
      ulimit -f "$limit"
      exec env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "${settings[@]}" \
        timeout 10 "$zarvel" "$@" </dev/null 2>&1 >/dev/null
    ) | cat >"$work/err"
    status=${PIPESTATUS[0]}
    set -e
    : >"$work/out"
  else
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "${settings[@]}" \
      timeout 10 "$zarvel" "$@" </dev/null >"$work/out" 2>"$work/err" || status=$?
  fi
  local said=$work/err line matched=
  [ "$wanted" -ne 0 ] || said=$work/out
  while IFS= read -r line; do
    # shellcheck disable=SC2053
    if [[ $line == $expected ]]; then matched=yes; fi
  done <"$said"
  local left
  left=$(find "$TMPDIR" -mindepth 1 -maxdepth 1 -printf '%f ')
  if [ -n "$left" ]; then
    echo "FAIL: $name: left in TMPDIR: $left" >&2
    failures=$((failures + 1))
    rm -rf "${TMPDIR:?}"/*
  fi
  if [ "$status" -ne "$wanted" ]; then
    echo "FAIL: $name: status $status, not $wanted; it said: $(head -c 600 "$work/err")" >&2
    failures=$((failures + 1))
  elif [ -z "$matched" ]; then
    echo "FAIL: $name: no line \"$expected\"; it said: $(head -c 600 "$said")" >&2
    failures=$((failures + 1))
  else
    echo "ok: $name (status $status)"
  fi
}

# unchanged NAME PATH CONTENTS: the file at PATH still holds CONTENTS.
unchanged() {
  if [ "$(cat "$2" 2>/dev/null)" != "$3" ]; then
    echo "FAIL: $1: $2 was changed" >&2
    failures=$((failures + 1))
  fi
}
# nothing_in NAME FOLDER: FOLDER holds nothing.
nothing_in() {
  if [ -n "$(ls -A "$2")" ]; then
    echo "FAIL: $1: $2 holds $(ls -A "$2" | tr '\n' ' ')" >&2
    failures=$((failures + 1))
  fi
}

usage='Usage: zarvel \[options\] \[FOLDER\]'
start "--help" 0 "$usage" -- --help
start "--version" 0 "zarvel $("$zarvel" --version | sed 's/^zarvel //')" -- --version
start "a folder that does not exist" 2 "zarvel: The folder /nonexistent does not exist." -- /nonexistent
start "an unknown option" 2 "zarvel: Unknown option 'bogus'." -- --bogus
start "two folders" 2 "zarvel: One folder at most, not 2: F, F." -- F F
start "--log without FILE" 2 "zarvel: Missing value after '--log'." -- --log
start "/proc" 2 "zarvel: The folder /proc cannot take test files: it is in the kernel's proc file system, not on a disk." -- /proc
start "/sys" 2 "zarvel: The folder /sys cannot take test files: it is in the kernel's sysfs file system, not on a disk." -- /sys
if [ -n "$unused_display" ]; then
  start "a display that is named but not there" 2 "zarvel: The folder /nonexistent does not exist." \
    DISPLAY="$unused_display" -- /nonexistent
fi

# The window without a display, or with one that does not answer: said, with
# what runs without one, status 2, not Qt's abort (134); no settings folder left.
start "the window without a display" 2 "zarvel: No display was found (neither DISPLAY nor WAYLAND_DISPLAY is set), and the window needs one. --no-window runs the test in the terminal without one." --
start "the window on X11 without DISPLAY" 2 "zarvel: No display was found for QT_QPA_PLATFORM=xcb (DISPLAY is not set)*--no-window runs*" \
  QT_QPA_PLATFORM=xcb -- F
if [ -n "$unused_display" ]; then
  start "the window on a display that is named but not there" 2 "zarvel: The display could not be reached (DISPLAY=$unused_display), and the window needs one. --no-window runs the test in the terminal without one." \
    DISPLAY="$unused_display" -- F
fi
nothing_in "the starts without a display" F

# A home folder that cannot take the test files is refused at the start, as
# a FOLDER is, with a window or without.
printf 'a file\n' >"$work/plain"
for terminal in "" --no-window; do
  start "HOME that does not exist ${terminal:-(window)}" 2 "zarvel: The folder $work/nohome does not exist. Without a FOLDER the test files go to the home folder; name a FOLDER." \
    HOME="$work/nohome" -- $terminal
  start "HOME that is a file ${terminal:-(window)}" 2 "zarvel: $work/plain is not a folder. Without a FOLDER*" \
    HOME="$work/plain" -- $terminal
  start "HOME in /proc ${terminal:-(window)}" 2 "zarvel: The folder /proc cannot take test files: *name a FOLDER." \
    HOME=/proc -- $terminal
done
start "HOME that does not exist, with a FOLDER" 0 "3 samples in *" HOME="$work/nohome" -- --no-window --count 3 --size 1 F
nothing_in "the run in F" F

# The window on a platform that needs no display, as the tests use it: it
# starts and makes its settings folder; SIGTERM ends it by the signal and
# takes the folder with it.
env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen "$zarvel" F </dev/null >"$work/out" 2>"$work/err" &
offscreen=$!
settings_folder=
for _ in $(seq 200); do
  settings_folder=$(find "$TMPDIR" -mindepth 1 -maxdepth 1 -name 'zarvel-settings-*')
  [ -z "$settings_folder" ] && kill -0 "$offscreen" 2>/dev/null || break
  sleep 0.05
done
kill -TERM "$offscreen" 2>/dev/null || true
status=0
wait "$offscreen" || status=$?
if [ -z "$settings_folder" ] || [ "$status" -ne 143 ]; then
  echo "FAIL: the offscreen window: status $status, settings folder '${settings_folder:-none}'; it said: $(head -c 600 "$work/err")" >&2
  failures=$((failures + 1))
elif [ -n "$(ls -A "$TMPDIR")" ]; then
  echo "FAIL: the offscreen window left $(ls -A "$TMPDIR") in TMPDIR" >&2
  failures=$((failures + 1))
else
  echo "ok: the offscreen window made its settings folder and SIGTERM removed it (status $status)"
fi
rm -rf "${TMPDIR:?}"/*

# Names that are not UTF-8 are said as the bytes they are.
bad=$'bad\xff\xfe'
start "a folder whose name is not UTF-8" 2 "zarvel: The folder $work/$bad does not exist." -- "$bad"

# Logs that a run in the test folder would overwrite or delete; nothing is made.
for own in tmp1.raw .zarvel.lock .zarvel-warm-up.raw; do
  start "the log F/$own" 2 "zarvel: The log $work/F/$own would be one of the files that a run in the test folder $work/F overwrites and its close deletes. Name another log, or another folder." -- --log "F/$own" F
  nothing_in "the log F/$own" F
done
start "the log HOME/tmp3.raw without a FOLDER" 2 "zarvel: The log $HOME/tmp3.raw would be one of the files that a run in the test folder $HOME overwrites and its close deletes. Name another log, or another folder." -- --log "$HOME/tmp3.raw"
nothing_in "the log HOME/tmp3.raw" "$HOME"

# A pipe that nobody reads is refused at once.
mkfifo pipe
start "a log's pipe with no reader" 2 "zarvel: Could not use the log $work/pipe: it is a pipe with no reader; it was left as it is." -- --log pipe F

# A file that is not a log of ours is left as it is.
printf 'a,b,c\n1,2,3\n' >other.csv
start "a log that is another program's CSV" 2 "zarvel: Could not use the log $work/other.csv: it is not a log of Zarvel's: its first line is not time,run,sample,seconds,size_kb,folder,sync,cpu_seconds,cpu_wait_seconds,asleep_seconds,open_seconds,write_seconds,flush_seconds,close_seconds,delete_seconds,reason,others; it was left as it is." -- --log other.csv F
unchanged "another program's CSV" other.csv $'a,b,c\n1,2,3'

# A log whose header cannot be written leaves no file behind.
start "a new log under ulimit -f 0" 2 "zarvel: Could not write the log $work/new.csv: * (error 27)." \
  FILE_LIMIT=0 -- --log new.csv F
if [ -e new.csv ]; then
  echo "FAIL: the log refused under ulimit -f 0 is left behind" >&2
  failures=$((failures + 1))
fi

nothing_in "the test folder" F
if [ "$failures" -ne 0 ]; then
  echo "FAIL: $failures case(s)" >&2
  exit 1
fi
echo PASS
