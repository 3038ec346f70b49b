#!/usr/bin/env bash
# install_test.sh BUILD_DIR
#
# `cmake --install` of BUILD_DIR into a folder of its own, as the Debian package
# does: exactly the program, the desktop file, the icon (SVG and pictures),
# the metainfo and the manual page; the pictures at their sizes; the desktop
# file, the metainfo and the manual page as their checkers want them; and each
# naming the others by the names they are installed under.
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 BUILD_DIR" >&2
  exit 2
fi
build=$1
for tool in desktop-file-validate appstreamcli man od; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (scripts/install-deps --test)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

DESTDIR=$root cmake --install "$build" --prefix /usr >"$work/install.log"

expected="/usr/bin/zarvel
/usr/share/applications/zarvel.desktop
/usr/share/icons/hicolor/128x128/apps/zarvel.png
/usr/share/icons/hicolor/256x256/apps/zarvel.png
/usr/share/icons/hicolor/48x48/apps/zarvel.png
/usr/share/icons/hicolor/64x64/apps/zarvel.png
/usr/share/icons/hicolor/scalable/apps/zarvel.svg
/usr/share/man/man1/zarvel.1
/usr/share/metainfo/io.github.zarvel.Zarvel.metainfo.xml"
installed=$(cd "$root" && find . -type f -o -type l | sed 's|^\.||' | LC_ALL=C sort)
if [ "$installed" != "$expected" ]; then
  fail "installed files differ from the expected ones:"
  diff <(echo "$expected") <(echo "$installed") >&2 || true
fi

# A PNG's width and height are the big-endian words at bytes 16 and 20.
for size in 48 64 128 256; do
  png=$root/usr/share/icons/hicolor/${size}x${size}/apps/zarvel.png
  [ -f "$png" ] || continue
  read -r -a bytes <<<"$(od -An -tu1 -j16 -N8 "$png")"
  width=$(((bytes[0] << 24) | (bytes[1] << 16) | (bytes[2] << 8) | bytes[3]))
  height=$(((bytes[4] << 24) | (bytes[5] << 16) | (bytes[6] << 8) | bytes[7]))
  if [ "$width" != "$size" ] || [ "$height" != "$size" ]; then
    fail "$png is $width x $height, not $size x $size"
  fi
done

desktop=$root/usr/share/applications/zarvel.desktop
if ! said=$(desktop-file-validate "$desktop" 2>&1) || [ -n "$said" ]; then
  fail "desktop-file-validate: $said"
fi
# Exactly one of the desktop menus' main categories; the others are additional ones.
main=0
IFS=';' read -r -a categories <<<"$(sed -n 's/^Categories=//p' "$desktop")"
for category in "${categories[@]}"; do
  case $category in
    AudioVideo | Audio | Video | Development | Education | Game | Graphics | Network | Office | Science | Settings | \
      System | Utility) main=$((main + 1)) ;;
  esac
done
[ "$main" -eq 1 ] || fail "the desktop file names $main main categories: ${categories[*]}"
icon=$(sed -n 's/^Icon=//p' "$desktop")
[ -f "$root/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "no icon $icon for Icon=$icon"
program=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
[ -x "$root/usr/bin/$program" ] || fail "no program $program for Exec="

metainfo=$root/usr/share/metainfo/io.github.zarvel.Zarvel.metainfo.xml
# Nothing but pedantic notes (P:): an info (I:) such as content-rating-missing passes the validator too.
if ! said=$(appstreamcli validate --no-net --no-color "$metainfo" 2>&1) || grep -q '^[IWE]:' <<<"$said"; then
  fail "appstreamcli validate: $said"
fi
for tag in '<summary>' '<description>' '<launchable type="desktop-id">' '<screenshot type="default">' \
  '<content_rating type="oars-1.1"' '<metadata_license>CC0-1.0<' '<project_license>GPL-3.0-or-later<' \
  '<url type="homepage">' '<release version="'; do
  grep -qF "$tag" "$metainfo" || fail "the metainfo has no $tag"
done
launchable=$(sed -n 's|.*<launchable type="desktop-id">\(.*\)</launchable>.*|\1|p' "$metainfo")
[ -f "$root/usr/share/applications/$launchable" ] || fail "the metainfo launches $launchable, which is not installed"
binary=$(sed -n 's|.*<binary>\(.*\)</binary>.*|\1|p' "$metainfo")
[ -x "$root/usr/bin/$binary" ] || fail "the metainfo provides $binary, which is not installed"
grep -q "<id>io.github.zarvel.Zarvel</id>" "$metainfo" || fail "the metainfo's id is not its file's name"

manual=$root/usr/share/man/man1/zarvel.1
if ! said=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$manual" 2>&1 >/dev/null) ||
  [ -n "$said" ]; then
  fail "man --warnings: $said"
fi
# The page written by hand, not one made from --help.
grep -q "help2man" "$manual" && fail "the manual page was made by help2man"
version=$("$root/usr/bin/zarvel" --version)
grep -q "^\.TH ZARVEL \"1\" \".*\" \"${version}\"" "$manual" || fail "the manual page is not of $version"
for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" FILES EXAMPLES; do
  grep -q "^\.SH \"\?$section\"\?$" "$manual" || fail "the manual page has no section $section"
done

if [ "$failures" -ne 0 ]; then
  echo "$failures failed" >&2
  exit 1
fi
echo "installed and checked: $(echo "$installed" | wc -l) files, $version"
