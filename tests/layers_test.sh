#!/usr/bin/env bash
# The layers stack base <- chart <- app and base <- measure <- app: the engine
# (measure) knows no chart and no window, the chart's rows know no engine, and
# neither of them nor base includes anything of Qt.
#   layers_test.sh SOURCE_DIR
set -euo pipefail
cd "$1/src"
status=0
refuse() {
  local what=$1 pattern=$2
  shift 2
  local found
  found=$(grep -nE "^#include [<\"]($pattern)" "$@" || true)
  if [ -n "$found" ]; then
    echo "$what:" >&2
    echo "$found" >&2
    status=1
  fi
}
refuse "base includes another layer or Qt" 'chart/|measure/|app/|Q|qcustomplot' base/*
refuse "the engine includes the chart, the window or Qt" 'chart/|app/|Q|qcustomplot' measure/*
refuse "the chart's rows include the engine, the window or Qt" 'measure/|app/|Q|qcustomplot' chart/*.h chart/*.cpp
[ "$status" -eq 0 ] && echo "base, measure and chart/*.{h,cpp} include nothing above them and nothing of Qt"
exit "$status"
