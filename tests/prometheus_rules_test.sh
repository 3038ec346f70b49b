#!/bin/sh
# The rules and alerts that ship for Prometheus: promtool checks
# prometheus/zarvel.rules.yml and runs its unit tests, zarvel.rules.test.yml,
# whose series make each alert fire and, beside them, not fire. 77 where
# promtool is missing (Debian's prometheus: scripts/install-deps --test).
#   prometheus_rules_test.sh SOURCE_DIR
set -eu
rules=$1/prometheus
if ! command -v promtool >/dev/null 2>&1; then
  echo "SKIP: promtool is missing (scripts/install-deps --test)"
  exit 77
fi
promtool check rules "$rules/zarvel.rules.yml"
# promtool reads the tests' rule_files beside the tests file.
cd "$rules"
promtool test rules zarvel.rules.test.yml
