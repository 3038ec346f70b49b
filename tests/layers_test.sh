#!/usr/bin/env bash
# The layers stack, from the bottom: base, engine, report, chart, widgets, app.
# A file includes only from its own layer and those below it; the layers under
# the widgets include nothing of Qt.
#   layers_test.sh SOURCE_DIR
set -euo pipefail
cd "$1/src"
layers=(base engine report chart widgets app)
status=0
for ((i = 0; i < ${#layers[@]}; i++)); do
  layer=${layers[i]}
  above=("${layers[@]:i+1}")
  pattern=''
  if [ ${#above[@]} -gt 0 ]; then
    pattern="\"($(IFS='|'; echo "${above[*]}"))/"
  fi
  if [ "$layer" != widgets ] && [ "$layer" != app ]; then
    pattern="${pattern:+$pattern|}<Q|<qcustomplot"
  fi
  [ -n "$pattern" ] || continue
  found=$(grep -rnE "^#include ($pattern)" "$layer" || true)
  if [ -n "$found" ]; then
    echo "$layer includes from a layer above it, or Qt below the widgets:" >&2
    echo "$found" >&2
    status=1
  fi
done
# The engine's rooms stack too, from the bottom: its vocabulary (the files in
# src/engine itself: a judged sample, a run's outcome, its observer and
# consumers), the folder and its files, the readers of /proc and /sys, the
# kernel's stacks, the verdicts (the tally) and the run. A room includes from
# the vocabulary, itself and the rooms below it.
rooms=(files machine kernel_stacks tally run)
found=$(grep -nE '^#include "engine/[a-z_]+/' engine/*.h engine/*.cpp || true)
if [ -n "$found" ]; then
  echo "the engine's vocabulary includes from one of its rooms:" >&2
  echo "$found" >&2
  status=1
fi
for ((i = 0; i < ${#rooms[@]}; i++)); do
  room=${rooms[i]}
  above=("${rooms[@]:i+1}")
  [ ${#above[@]} -gt 0 ] || continue
  [ -d "engine/$room" ] || { echo "the engine has no room $room" >&2; status=1; continue; }
  found=$(grep -rnE "^#include \"engine/($(IFS='|'; echo "${above[*]}"))/" "engine/$room" || true)
  if [ -n "$found" ]; then
    echo "the engine's room $room includes from a room above it:" >&2
    echo "$found" >&2
    status=1
  fi
done
stray=$(find engine -mindepth 2 -name '*.h' -o -mindepth 2 -name '*.cpp' |
  grep -vE "^engine/($(IFS='|'; echo "${rooms[*]}"))/[a-z_]+[.](h|cpp)$" || true)
if [ -n "$stray" ]; then
  echo "engine files outside its rooms:" >&2
  echo "$stray" >&2
  status=1
fi
# The chart's widget draws the rows and marks the chart's model gives it and
# calls no rule of the engine.
found=$(grep -nE '^#include "engine/' widgets/chart_control.h widgets/chart_control.cpp || true)
if [ -n "$found" ]; then
  echo "the chart's widget includes from the engine:" >&2
  echo "$found" >&2
  status=1
fi
# Every source file belongs to a layer.
stray=$(find . -name '*.h' -o -name '*.cpp' | grep -vE "^\./($(IFS='|'; echo "${layers[*]}"))/" || true)
if [ -n "$stray" ]; then
  echo "source files outside the layers' folders:" >&2
  echo "$stray" >&2
  status=1
fi
[ "$status" -eq 0 ] && echo "each of ${layers[*]}, and each of the engine's ${rooms[*]}, includes only from itself and those below it"
exit "$status"
