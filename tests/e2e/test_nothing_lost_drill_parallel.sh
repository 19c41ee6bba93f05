#!/usr/bin/env bash
# The nothing-lost drill with four repositories handled at once: kills land while several gits run.
export DRILL_REPOS=${DRILL_REPOS:-4} DRILL_JOBS=${DRILL_JOBS:-4} DRILL_CYCLES=${DRILL_CYCLES:-16}
exec bash "$(dirname "$0")/test_nothing_lost_drill.sh" "$@"
