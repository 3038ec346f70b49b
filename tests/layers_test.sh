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
[ "$status" -eq 0 ] && echo "each of ${layers[*]} includes only from itself and the layers below it"
exit "$status"
