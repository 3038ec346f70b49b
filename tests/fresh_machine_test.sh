#!/usr/bin/env bash
# fresh_machine_test.sh SOURCE_DIR
#
# The README's first command on a machine that has never seen GoogleTest: in a mount namespace of
# its own, GoogleTest's headers, sources and CMake files are hidden behind empty folders; then
# scripts/run, on a copy of the checkout, must build Zarvel and show its window (under Xvfb). The
# copy's build-run is configured first as scripts/run configures it, with warnings as errors added:
# the Release build that users get must have none either (the test build is RelWithDebInfo). Where
# ccache is installed, the copy's build uses the caller's cache.
# Needs root for the namespace; skipped (77) otherwise.
set -euo pipefail
source_dir=$(cd "$1" && pwd)

if [ "$(id -u)" -ne 0 ] || ! command -v unshare >/dev/null; then
  echo "SKIP: needs root and unshare for a mount namespace"
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/src" "$work/empty"
tar -C "$source_dir" --exclude='./build*' --exclude='./.git' -cf - . | tar -C "$work/src" -xf -
launcher=
if command -v ccache >/dev/null; then
  launcher=ccache
  CCACHE_DIR=$(ccache --get-config cache_dir)
  export CCACHE_DIR CCACHE_BASEDIR=$work/src
fi

cat >"$work/inside.sh" <<'INSIDE'
set -euo pipefail
work=$1
source "$work/src/tests/x11/xvfb.sh"
mount --make-rprivate /
hidden=0
for d in /usr/include/gtest /usr/include/gmock /usr/src/googletest /usr/src/gtest /usr/src/gmock \
         /usr/lib/x86_64-linux-gnu/cmake/GTest /usr/lib/x86_64-linux-gnu/cmake/GMock; do
  if [ -d "$d" ]; then
    mount --bind "$work/empty" "$d"
    hidden=$((hidden + 1))
  fi
done
echo "hid $hidden GoogleTest folders"

# Prove they are hidden: a project that asks for GoogleTest must fail to configure.
mkdir "$work/probe"
printf 'cmake_minimum_required(VERSION 3.19)\nproject(probe CXX)\nfind_package(GTest REQUIRED)\n' \
  >"$work/probe/CMakeLists.txt"
if cmake -S "$work/probe" -B "$work/probe/build" >"$work/probe.log" 2>&1; then
  echo "FAIL: GoogleTest is still found; the check proves nothing" >&2
  exit 1
fi
echo "GoogleTest is hidden: find_package(GTest REQUIRED) fails"

# scripts/run's own configuration, with -Werror; scripts/run keeps what its command line does not set.
if ! cmake -S "$work/src" -B "$work/src/build-run" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DZARVEL_BENCH=OFF -DZARVEL_WERROR=ON -DCMAKE_CXX_COMPILER_LAUNCHER="$2" >"$work/configure.log" 2>&1; then
  echo "FAIL: Zarvel does not configure without GoogleTest; cmake said:" >&2
  tail -n 40 "$work/configure.log" >&2
  exit 1
fi

start_xvfb "$work"
# Under set -e a failing command in the trap sets the script's status: the
# program may be gone already when the trap kills it.
trap 'kill "${app:-}" 2>/dev/null || true; stop_xvfb' EXIT
export HOME=$work/home
mkdir "$HOME"
QT_QPA_PLATFORM=xcb "$work/src/scripts/run" >"$work/run.log" 2>&1 &
app=$!
# scripts/run ends in exec, so the window belongs to the same process. The
# build's time is the machine's: wait while its output grows, and give up only
# when it has been still for five minutes with no window.
idle=0
size=0
while [ "$idle" -lt 300 ]; do
  if ! kill -0 "$app" 2>/dev/null; then
    echo "FAIL: scripts/run ended without a window; its output:" >&2
    tail -n 40 "$work/run.log" >&2
    exit 1
  fi
  if xdotool search --onlyvisible --pid "$app" --name '^Zarvel( \(.*\))?$' >/dev/null 2>&1; then
    echo "PASS: scripts/run built Zarvel without GoogleTest and its window is up"
    kill "$app"
    exit 0
  fi
  now=$(stat -c %s "$work/run.log")
  if [ "$now" -ne "$size" ]; then size=$now idle=0; else idle=$((idle + 1)); fi
  sleep 1
done
echo "FAIL: no window, and scripts/run said nothing for five minutes; its output:" >&2
tail -n 40 "$work/run.log" >&2
exit 1
INSIDE
unshare -m bash "$work/inside.sh" "$work" "$launcher"
