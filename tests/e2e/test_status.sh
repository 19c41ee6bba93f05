#!/usr/bin/env bash
# The status command through the built binary: the table of the manifest, byte for byte.
source "$(dirname "$0")/lib.sh"

cat >cfg.yaml <<EOS
shared_folder: $WORK/shared
mirror_folder: $WORK/mirror
log_folder: $WORK/logs
repos:
  - name: alpha
EOS

# The shared folder missing (a network drive not connected): an error, and nothing is made.
run_tl status -c cfg.yaml
check "missing shared folder: exit code" 1 "$RC"
contains "missing shared folder: message" "설정 오류: 공유 폴더가 없습니다: $WORK/shared" "$ERR"
[ -e "$WORK/shared" ] || [ -e "$WORK/mirror" ] || [ -e "$WORK/logs" ] &&
  fail "status made a folder" || pass "status makes no folder"
grep -v log_folder cfg.yaml >nolog.yaml
run_tl push -c nolog.yaml
check "missing shared folder, push: exit code" 1 "$RC"
contains "missing shared folder, push: message" "공유 폴더가 없습니다: $WORK/shared" "$ERR"
[ -e "$WORK/shared" ] && fail "push made the shared folder" || pass "push makes no shared folder"
mkdir -p "$WORK/shared"

# No manifest yet.
run_tl status -c cfg.yaml
check "no records exit code" 0 "$RC"
check "no records line" "동기화 기록이 없습니다." "$OUT"
check "no log file for status" "" "$(ls logs)"

# Records in the order delta, alpha, beta, gamma.
cat >shared/manifest.json <<'EOS'
{
  "version": 1,
  "repos": {
    "delta": {"last_fetch_time": "2024-05-02T08:00:00", "last_bundle_file": "delta_20240502_080000.bundle",
              "last_bundle_type": "full", "refs": {}, "pushed": false, "push_time": null, "error": null},
    "alpha": {"last_fetch_time": "2024-05-01T09:30:00.123456", "last_bundle_file": "alpha_20240501_093000.bundle",
              "last_bundle_type": "incremental", "refs": {}, "pushed": true, "push_time": "2024-05-01T10:00:00", "error": null},
    "beta": {"last_fetch_time": "2024-05-01T09:31:12.000500", "last_bundle_file": "beta_20240501_093112.bundle",
             "last_bundle_type": "full-fallback", "refs": {}, "pushed": false, "push_time": null, "error": null},
    "gamma": {"last_fetch_time": "2024-05-01T09:32:40.250000", "last_bundle_file": "",
              "last_bundle_type": "", "refs": {}, "pushed": false, "push_time": null,
              "error": "git fetch 실패: error text from the remote side"}
  }
}
EOS
cp shared/manifest.json manifest.before
cat >expected.txt <<'EOS'

Repo                      마지막 Fetch           Push 여부  번들 타입       오류
-----------------------------------------------------------------------------------------------
alpha                     2024-05-01T09:30:00    O          incremental     -
beta                      2024-05-01T09:31:12    X          full-fallback   -
delta                     2024-05-02T08:00:00    X          full            -
gamma                     2024-05-01T09:32:40    X                          git fetch 실패: error text ...

미 push repo: delta, beta

EOS
for options in "" "--repo beta --dry-run"; do
  # shellcheck disable=SC2086
  "$TIDELANE" status -c cfg.yaml $options >actual.txt 2>err.txt
  check "exit code ($options)" 0 "$?"
  if cmp -s expected.txt actual.txt; then pass "table byte for byte ($options)"
  else fail "table ($options):"$'\n'"$(diff expected.txt actual.txt)"; fi
  check "nothing on standard error ($options)" "" "$(cat err.txt)"
done
# The same records as JSON for monitoring: every repository, the table's order, pending and error marked.
run_tl status -c cfg.yaml --json
check "--json exit code" 0 "$RC"
check "--json: name, pushed, pending, error per repository" \
  $'alpha True False None\nbeta False True None\ndelta False True None\ngamma False False git fetch 실패: error text from the remote side' \
  "$(python3 -c 'import json,sys
for r in json.load(sys.stdin): print(r["name"], r["pushed"], r["pending"], r["error"])' <<<"$OUT")"
check "--json: the same keys in every object" "1" \
  "$(python3 -c 'import json,sys; print(len({tuple(r) for r in json.load(sys.stdin)}))' <<<"$OUT")"
check "manifest only read" "" "$(cmp shared/manifest.json manifest.before)"
check "no backup written" no "$([ -e shared/manifest.json.bak ] && echo yes || echo no)"
check "still no log file" "" "$(ls logs)"

# A manifest that cannot be read: the store's warning, then the no-records line.
printf '{"version": 1, "repos": ' >shared/manifest.json
run_tl status -c cfg.yaml
check "broken manifest exit code" 0 "$RC"
contains "broken manifest warning" "[WARNING] tidelane.manifest: manifest 로드 실패, 초기화합니다: " "$OUT"
check "broken manifest last line" "동기화 기록이 없습니다." "$(tail -1 <<<"$OUT")"

# Records the program never writes are shown, not refused.
printf '{"version": 1, "repos": {"odd": [1], "typed": {"last_fetch_time": 5, "last_bundle_type": null, "error": {"k": 1}}}}' \
  >shared/manifest.json
run_tl status -c cfg.yaml
check "odd records exit code" 0 "$RC"
contains "record that is no object" "odd                       -                      X          -               -" "$OUT"
contains "values that are no text" 'typed                     5                      X          -               {"k":1}' "$OUT"

# A configuration error ends the command before anything is printed.
run_tl status -c absent.yaml
check "config error exit code" 1 "$RC"
check "config error on standard error only" "" "$OUT"
check "config error message" "설정 오류: 설정 파일을 찾을 수 없습니다: absent.yaml" "$ERR"

finish
