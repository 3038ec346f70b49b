#!/usr/bin/env bash
# fresh_root.sh [ROOT [MIRROR]]
#
# scripts/test and scripts/package as a new user meets them: in a fresh minimal
# Debian 12 root (debootstrap --variant=minbase bookworm, with git and nothing
# else of ours), run as root with no locale set (env -i, as in containers,
# chroots and cron), from a clean clone of this work tree's HEAD. Not run by
# CTest nor scripts/test: it downloads about 1 GB of packages and takes half an
# hour or more. Needs root.
#   ROOT    where the root is made (default /var/tmp/zarvel-fresh-root); made
#           once, a clone of HEAD put in it afresh at each call
#   MIRROR  Debian's mirror (default: the first deb.debian.org-like URI in
#           /etc/apt/sources.list*, else http://deb.debian.org/debian)
# Writes ROOT/fresh-root-test.log and ROOT/fresh-root-package.log and ends with
# both runs' figures: the tests passed and the time each took.
set -euo pipefail
[ "$(id -u)" -eq 0 ] || { echo "fresh_root.sh needs root" >&2; exit 2; }
repo=$(git -C "$(dirname "$0")" rev-parse --show-toplevel)
root=${1:-/var/tmp/zarvel-fresh-root}
mirror=${2:-}
if [ -z "$mirror" ]; then
  mirror=$(grep -hoE '(URIs:|^deb) +https?://[^ ]+/debian/?( |$)' /etc/apt/sources.list /etc/apt/sources.list.d/* 2>/dev/null |
    grep -oE 'https?://[^ ]+' | head -n 1 || true)
  mirror=${mirror:-http://deb.debian.org/debian}
fi

command -v debootstrap >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y -qq debootstrap
if [ ! -x "$root/usr/bin/git" ]; then
  echo "Making a minimal bookworm root in $root from $mirror"
  debootstrap --variant=minbase --include=git,ca-certificates bookworm "$root" "$mirror"
fi
cp /etc/resolv.conf "$root/etc/resolv.conf"

echo "Cloning $(git -C "$repo" rev-parse --short HEAD) into $root/root/zarvel"
rm -rf "$root/root/zarvel"
git clone -q --no-local "$repo" "$root/root/zarvel"
git -C "$root/root/zarvel" -c advice.detachedHead=false checkout -q "$(git -C "$repo" rev-parse HEAD)"

# The mounts live in a mount namespace of their own and go with it.
inside() {
  unshare -m --propagation private sh -c '
    root=$1; shift
    # The root a mount of its own, as in a container: else no line of
    # /proc/self/mountinfo holds the files in it.
    mount --bind "$root" "$root"
    mount -t proc proc "$root/proc"
    mount -t sysfs sysfs "$root/sys"
    mount --rbind /dev "$root/dev"
    exec chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root sh -c "cd /root/zarvel && $*"' \
    _ "$root" "$@"
}

figures() {
  local log=$1 started=$2 ended=$3 status=$4
  echo "$(basename "$log"): status $status in $((ended - started)) s"
  grep -E 'tests passed, [0-9]+ tests failed' "$log" | sed 's/^/  /' || true
}

status_test=0
started_test=$SECONDS
inside scripts/test >"$root/fresh-root-test.log" 2>&1 || status_test=$?
ended_test=$SECONDS
status_package=0
inside scripts/package >"$root/fresh-root-package.log" 2>&1 || status_package=$?
ended_package=$SECONDS

echo "In a fresh bookworm root, no LANG, as root:"
figures "$root/fresh-root-test.log" "$started_test" "$ended_test" "$status_test"
figures "$root/fresh-root-package.log" "$ended_test" "$ended_package" "$status_package"
[ "$status_test" -eq 0 ] && [ "$status_package" -eq 0 ]
