#!/usr/bin/env bash
# Runs every benchmark built in the given build folder; each prints its own ratio against a
# baseline measured in the same run. The daemon soak takes SOAK_SECONDS (default 60), the scale
# benchmark CYCLE_SCALE.
set -euo pipefail
build=${1:-build}
export GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1
export GIT_AUTHOR_NAME=Bench GIT_AUTHOR_EMAIL=bench@example.invalid
export GIT_COMMITTER_NAME=Bench GIT_COMMITTER_EMAIL=bench@example.invalid
for name in git_runner_bench fetch_bench manifest_bench intake_bench transfer_bytes guarded_push_bench parallel_fetch_bench; do
  echo "== $name"
  "$build/bench/$name"
done
# 200 repositories x 5,000 refs by default, which takes hours on two cores; CYCLE_SCALE="100 5000 2"
# (repositories, refs, rounds, and jobs as a fourth) sets a smaller size, and a last word "first" measures the first
# fetch alone.
echo "== cycle_scale"
# shellcheck disable=SC2086
"$build/bench/cycle_scale" ${CYCLE_SCALE:-}
echo "== daemon_soak"
"$build/bench/daemon_soak" "${SOAK_SECONDS:-60}"
