#!/usr/bin/env bash
# Makes the wine prefix of a test run ready ("up"), or ends its wine server ("down"). Wine's own
# services are started here with their streams on /dev/null: started by a test, they would hold
# that test's output pipes, and ctest would wait on them for ever.
set -euo pipefail
unset DISPLAY
case "$1" in
  up)
    mkdir -p "$WINEPREFIX"
    wineserver -p </dev/null >/dev/null 2>&1
    timeout 150 wineboot --init </dev/null >/dev/null 2>&1
    timeout 60 wine cmd /c exit </dev/null >/dev/null 2>&1
    ;;
  down)
    timeout 30 wineserver -k </dev/null >/dev/null 2>&1 || true
    ;;
esac
