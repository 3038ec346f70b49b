#!/usr/bin/env bash
# paste_check.sh ZARVEL OUT_DIR LOCALE [SIZE_KB] [RUN_SECONDS]
# (RUN_SECONDS 0: Stop/Store without a run, the chart with no sample)
#
# Runs Zarvel under Xvfb in LOCALE, stores a short run on the clipboard with
# Stop/Store, then pastes it with a real Ctrl+V into a new LibreOffice Calc
# sheet and a new Writer document started in the same locale, and reads back
# through UNO what each paste made. Everything it saw goes to OUT_DIR: the
# clipboard's targets, text, picture and sheet stream, screenshots, the UNO
# reports and the OCR of the picture. See README.md in this folder.
set -euo pipefail

if [ $# -lt 3 ]; then
  echo "usage: $0 ZARVEL OUT_DIR LOCALE [SIZE_KB] [RUN_SECONDS]" >&2
  exit 2
fi
zarvel=$(realpath "$1")
out=$2
locale_name=$3
size_kb=${4:-1}
run_seconds=${5:-1}
here=$(cd "$(dirname "$0")" && pwd)
port=${LO_PORT:-2002}
uno_python=/usr/bin/python3

for tool in Xvfb xdpyinfo xdotool xclip xwd convert soffice tesseract; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (see README.md)" >&2; exit 1; }
done

mkdir -p "$out"
out=$(realpath "$out")
work=$(mktemp -d)
mkdir "$work/home"
app_pid=
office_pid=
xclip_pid=

# shellcheck source=tests/x11/xvfb.sh
source "$here/../x11/xvfb.sh"

cleanup() {
  set +e
  if [ -n "$office_pid" ] && kill -0 "$office_pid" 2>/dev/null; then
    timeout 20 "$uno_python" "$here/lo_read_back.py" "$port" quit >/dev/null 2>&1
    for _ in $(seq 50); do kill -0 "$office_pid" 2>/dev/null || break; sleep 0.2; done
    kill "$office_pid" 2>/dev/null
    wait "$office_pid" 2>/dev/null
  fi
  if [ -n "$app_pid" ] && kill -0 "$app_pid" 2>/dev/null; then
    kill "$app_pid" 2>/dev/null
    wait "$app_pid" 2>/dev/null
  fi
  if [ -n "$xclip_pid" ]; then
    kill "$xclip_pid" 2>/dev/null
    wait "$xclip_pid" 2>/dev/null
  fi
  stop_xvfb
  rm -rf "$work"
}
trap cleanup EXIT

say() { printf '%s\n' "$*" | tee -a "$out/report.txt"; }
: >"$out/report.txt"
clip() { timeout 5 xclip -selection clipboard -t "$1" -o 2>/dev/null; }
shot() { xwd -root -silent | convert xwd:- "$out/$1.png"; }
# visible_windows: "id name" of every mapped window that has a name.
visible_windows() {
  local id
  for id in $(xdotool search --onlyvisible --name '.' 2>/dev/null); do
    printf '%s %s\n' "$id" "$(xdotool getwindowname "$id" 2>/dev/null)"
  done
}
# wait_window PID PATTERN: the id of a visible window of PID whose name matches PATTERN.
wait_window() {
  local id
  for _ in $(seq 150); do
    for id in $(xdotool search --onlyvisible --pid "$1" 2>/dev/null); do
      if xdotool getwindowname "$id" 2>/dev/null | grep -qE "$2"; then
        echo "$id"
        return 0
      fi
    done
    sleep 0.2
  done
  return 1
}
wait_named_window() {
  local id
  for _ in $(seq 150); do
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1)
    if [ -n "$id" ]; then echo "$id"; return 0; fi
    sleep 0.2
  done
  return 1
}

start_xvfb "$work"
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
xdpyinfo >/dev/null 2>&1 || { echo "the X server on $DISPLAY does not answer" >&2; exit 1; }
unset QT_SCALE_FACTOR QT_SCREEN_SCALE_FACTORS QT_AUTO_SCREEN_SCALE_FACTOR QT_ENABLE_HIGHDPI_SCALING QT_FONT_DPI
say "locale $locale_name, display $DISPLAY"

# --- Zarvel: a short run of SIZE_KB files, stored on the clipboard.
HOME=$work/home LC_ALL=$locale_name LANG=$locale_name QT_QPA_PLATFORM=xcb "$zarvel" >"$out/zarvel.log" 2>&1 &
app_pid=$!
wid=$(wait_window "$app_pid" '^Zarvel') || { say "FAIL: no Zarvel window"; exit 1; }
sleep 0.5
click() { xdotool mousemove --window "$wid" "$1" "$2" click 1; sleep 0.3; }
click 196 21
xdotool key --window "$wid" ctrl+a
xdotool type --window "$wid" "$size_kb"
click 324 404
comment="paste check $locale_name"
xdotool type --window "$wid" "$comment"
if [ "$run_seconds" != 0 ]; then
  click 64 396
  sleep "$run_seconds"
fi
click 584 396
text=
for _ in $(seq 40); do
  if text=$(clip text/plain) && [ "$(printf '%s\n' "$text" | wc -l)" -ge 301 ]; then break; fi
  sleep 0.25
done
shot zarvel_window
clip TARGETS >"$out/targets.txt" || true
clip text/plain >"$out/chart.txt" || true
clip image/png >"$out/chart.png" || true
clip 'application/x-openoffice-biff5;windows_formatname="Biff5"' >"$out/chart.biff" || true
say "clipboard targets: $(tr '\n' ' ' <"$out/targets.txt")"
say "text/plain: $(wc -l <"$out/chart.txt") lines, $(awk -F'\t' 'NR > 1 && NF >= 5' "$out/chart.txt" | wc -l) with a sample; first with a sample: $(awk -F'\t' 'NR > 1 && NF >= 5 { print; exit }' "$out/chart.txt" | tr '\t' ' ')"
say "image/png: $(identify -format '%wx%h, %x x %y %U' "$out/chart.png" 2>/dev/null || file -b "$out/chart.png"), $(wc -c <"$out/chart.png") bytes"
say "sheet stream: $(wc -c <"$out/chart.biff") bytes, starts $(od -An -tx1 -N8 "$out/chart.biff" | tr -d '\n')"
decimal_point=.
awk -F'\t' 'NR > 1 && NF >= 5 && $5 ~ /,/ { found = 1 } END { exit !found }' "$out/chart.txt" && decimal_point=,

# --- LibreOffice, in the same locale, with a fresh profile and no tip dialog.
profile=$work/lo-profile
mkdir -p "$profile/user"
cat >"$profile/user/registrymodifications.xcu" <<'XCU'
<?xml version="1.0" encoding="UTF-8"?>
<oor:items xmlns:oor="http://openoffice.org/2001/registry" xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
<item oor:path="/org.openoffice.Office.Common/Misc"><prop oor:name="ShowTipOfTheDay" oor:op="fuse"><value>false</value></prop></item>
<item oor:path="/org.openoffice.Office.Common/Misc"><prop oor:name="FirstRun" oor:op="fuse"><value>false</value></prop></item>
<item oor:path="/org.openoffice.Setup/Office"><prop oor:name="ooSetupInstCompleted" oor:op="fuse"><value>true</value></prop></item>
</oor:items>
XCU
# paste_into WINDOW NAME WHAT [KEYS...]: a real Ctrl+V through XTEST into WINDOW
# after KEYS (ctrl+Home: go to A1), a screenshot NAME_after_paste, and the
# windows that the paste opened, said as WHAT; a dialog is left for the
# screenshot, then cancelled.
paste_into() {
  local window=$1 name=$2 what=$3 new_windows
  shift 3
  visible_windows >"$out/windows_before_${name}_paste.txt"
  xdotool windowfocus --sync "$window"
  for keys in "$@"; do xdotool key "$keys"; done
  sleep 0.5
  xdotool key ctrl+v
  sleep 3
  visible_windows >"$out/windows_after_${name}_paste.txt"
  shot "${name}_after_paste"
  new_windows=$(comm -13 <(sort "$out/windows_before_${name}_paste.txt") \
                         <(sort "$out/windows_after_${name}_paste.txt") || true)
  say "$what: ${new_windows:-none}"
  if [ -n "$new_windows" ]; then
    xdotool key Escape
    sleep 1
  fi
}

office() {
  HOME=$work/home LC_ALL=$locale_name LANG=$locale_name SAL_USE_VCLPLUGIN=${SAL_USE_VCLPLUGIN:-gen} \
    soffice "-env:UserInstallation=file://$profile" --norestore --nologo \
    "--accept=socket,host=127.0.0.1,port=$port;urp;" "$@"
}
office --calc >"$out/soffice.log" 2>&1 &
office_pid=$!
calc=$(wait_named_window 'LibreOffice Calc$') || { shot calc_missing; say "FAIL: no Calc window"; exit 1; }
sleep 2
say "Calc window: $(xdotool getwindowname "$calc")"
paste_into "$calc" calc "windows that appeared on Ctrl+V in Calc" ctrl+Home
say "--- Calc through UNO"
timeout 60 "$uno_python" "$here/lo_read_back.py" "$port" calc "$out/chart.txt" "$decimal_point" 2>&1 |
  tee -a "$out/report.txt" || true

# --- Writer: a new text document in the same office.
office --writer >>"$out/soffice.log" 2>&1 &
writer=$(wait_named_window 'LibreOffice Writer$') || { shot writer_missing; say "FAIL: no Writer window"; exit 1; }
sleep 2
say "Writer window: $(xdotool getwindowname "$writer")"
paste_into "$writer" writer "windows that appeared on Ctrl+V in Writer"
say "--- Writer through UNO"
timeout 60 "$uno_python" "$here/lo_read_back.py" "$port" writer "$out" 2>&1 | tee -a "$out/report.txt" || true

# --- For comparison: the same text alone on the clipboard, pasted into a new
# sheet, shows what Calc does when it has only the text to go by.
xclip -quiet -selection clipboard -t text/plain -i "$out/chart.txt" >/dev/null 2>&1 &
xclip_pid=$!
sleep 0.5
office --calc >>"$out/soffice.log" 2>&1 &
calc_text=$(wait_named_window 'Untitled 3 - LibreOffice Calc$') || { shot calc_text_missing; say "FAIL: no third window"; exit 1; }
sleep 2
paste_into "$calc_text" calc_text_only \
  "for comparison, the text alone on the clipboard: windows that appeared on Ctrl+V in Calc" ctrl+Home
kill "$xclip_pid" 2>/dev/null || true
wait "$xclip_pid" 2>/dev/null || true
xclip_pid=

# --- OCR of the clipboard's picture and of the graphic Writer holds.
for picture in "$out/chart.png" "$out"/writer_graphic_*.png; do
  [ -f "$picture" ] || continue
  base=${picture%.png}
  tesseract "$picture" "$base.ocr" >/dev/null 2>&1 || true
  say "--- OCR of ${picture##*/}"
  grep -v '^[[:space:]]*$' "$base.ocr.txt" | tee -a "$out/report.txt" || true
  if grep -qF "$comment" "$base.ocr.txt"; then say "the comment '$comment' reads back"; else say "the comment '$comment' does not read back"; fi
done
say "done"
