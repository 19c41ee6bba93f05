#!/usr/bin/env bash
# The push command through the built binary, on bundles and manifests made by hand, with folders
# configured as paths relative to the working folder.
source "$(dirname "$0")/lib.sh"

git init -q -b main work
git init -q --bare closed.git
commit() { echo "$1" >>work/f && git -C work add f && git -C work commit -q -m "$1"; }
refs() { git -C "$1" for-each-ref --format='%(refname) %(objectname)' refs/heads refs/tags; }
bundle() {  # bundle REPO FILE [EXCLUDED-ID...]: every ref of the work repository
  local repo=$1 file=$2
  shift 2
  mkdir -p "shared/bundles/$repo"
  git -C work bundle create -q "$WORK/shared/bundles/$repo/$file" --all "${@/#/^}"
}
manifest() {  # manifest JSON-OF-REPOS
  printf '{\n  "version": 1,\n  "repos": %s\n}' "$1" >shared/manifest.json
}
refs_json() {  # every ref of the work repository as the fetch side records them
  git -C work for-each-ref --format='%(refname) %(objectname)' |
    python3 -c 'import json,sys; print(json.dumps(dict(l.split() for l in sys.stdin)))'
}
record() {  # record REPO FIELD: a field of the repository's manifest record, as JSON
  python3 -c 'import json,sys; print(json.dumps(json.load(open("shared/manifest.json"))["repos"][sys.argv[1]].get(sys.argv[2]), ensure_ascii=False))' "$1" "$2"
}
cat >push.yaml <<EOF
shared_folder: shared
mirror_folder: vdi
log_folder: logs
repos:
  - name: core
    remote_url: $WORK/closed.git
EOF

# First push: the full bundle that the record names is applied and pushed, into a local repository
# that an earlier push killed during its init left half made (a folder, no HEAD, no config).
mkdir -p vdi/core.git/objects/info
commit one
git -C work tag v1
bundle core core_20240101_000000.bundle
FIRST_IDS=$(git -C work for-each-ref --format='%(objectname)')
manifest '{"core": {"last_bundle_file": "core_20240101_000000.bundle", "last_bundle_type": "full", "refs": {}, "pushed": false, "push_time": null, "error": null}}'
run_tl push -c push.yaml
check "first push exit code" 0 "$RC"
contains "first push summary" "Push 결과: 1 성공, 0 실패, 0 기타" "$OUT"
contains "first push line" "  [+] core -> 1개 번들 처리" "$OUT"
contains "half-made local repository made whole" "[core] 로컬 bare repo 초기화" "$OUT"
contains "pusher log line" "[INFO ] tidelane.pusher: [core] Push 완료 (1개 번들 처리)" "$OUT"
check "closed remote equals upstream" "$(refs work)" "$(refs closed.git)"
check "origin holds the configured URL" "$WORK/closed.git" "$(git -C vdi/core.git config --get-all remote.origin.url)"
check "record pushed" true "$(record core pushed)"
contains "log file written" "Push 완료 (1/1 성공)" "$(cat logs/*.log)"

# Nothing pending: nothing is fetched, and the manifest and its backup stay as they are.
cp shared/manifest.json manifest.before
cp shared/manifest.json.bak backup.before
run_tl push -c push.yaml
check "nothing pending exit code" 0 "$RC"
contains "nothing pending line" "  [+] core -> 0개 번들 처리" "$OUT"
contains "nothing pending log" "[core] 처리할 번들이 없습니다" "$OUT"
check "manifest untouched" "" "$(cmp shared/manifest.json manifest.before 2>&1)"
check "backup untouched" "" "$(cmp shared/manifest.json.bak backup.before 2>&1)"

# A damaged bundle after a good one: the good one is pushed, the repository stays pending, exit 1.
commit two
bundle core core_20240102_000000.bundle $FIRST_IDS
echo "not a bundle" >shared/bundles/core/core_20240103_000000.bundle
manifest '{"core": {"last_bundle_file": "core_20240103_000000.bundle", "last_bundle_type": "incremental", "refs": '"$(refs_json)"', "pushed": false, "push_time": null, "error": null}}'
run_tl push -c push.yaml
check "damaged bundle exit code" 1 "$RC"
contains "damaged bundle warning" "[WARNING] tidelane.pusher: [core] 번들 검증 실패, 건너뜀: core_20240103_000000.bundle" "$OUT"
contains "damaged bundle result" "  [!] core -> 번들 적용 실패: core_20240103_000000.bundle (검증 실패)" "$OUT"
check "applied bundles still pushed" "$(refs work)" "$(refs closed.git)"
check "record not pushed" false "$(record core pushed)"
check "record names the bundle" '"번들 적용 실패: core_20240103_000000.bundle (검증 실패)"' "$(record core error)"

# Both push attempts refused by the closed remote: one warning, an error result, exit 1.
commit three
rm shared/bundles/core/core_20240103_000000.bundle
bundle core core_20240104_000000.bundle
manifest '{"core": {"last_bundle_file": "core_20240104_000000.bundle", "last_bundle_type": "full", "refs": {}, "pushed": false, "push_time": null, "error": null}}'
printf '#!/bin/sh\necho "remote is read-only" >&2\nexit 1\n' >closed.git/hooks/pre-receive
chmod +x closed.git/hooks/pre-receive
run_tl push -c push.yaml
check "refused push exit code" 1 "$RC"
check "one retry warning" 1 "$(grep -c 'Push 재시도 (1/2)' <<<"$OUT")"
contains "refused push error line" "[ERROR] tidelane.pusher: repo 'core' push 실패: git push 실패: " "$OUT"
contains "refused push result" "  [!] core -> git push 실패: " "$OUT"
contains "record holds the push failure" "remote is read-only" "$(record core error)"
check "record not pushed after refusal" false "$(record core pushed)"
rm closed.git/hooks/pre-receive

# The next run retries what is still pending and succeeds.
run_tl push -c push.yaml
check "retry run exit code" 0 "$RC"
check "closed remote caught up" "$(refs work)" "$(refs closed.git)"
check "record pushed again" true "$(record core pushed)"

# A keyboard interrupt during the push is no repository failure: exit 130, nothing recorded.
commit four
bundle core core_20240105_000000.bundle
manifest '{"core": {"last_bundle_file": "core_20240105_000000.bundle", "last_bundle_type": "full", "refs": {}, "pushed": false, "push_time": null, "error": null}}'
cp shared/manifest.json manifest.before
printf '#!/bin/sh\ntouch "%s/pushing"\nsleep 5\n' "$WORK" >closed.git/hooks/pre-receive
chmod +x closed.git/hooks/pre-receive
"$TIDELANE" push -c push.yaml >interrupt.out 2>interrupt.err &
PUSHER=$!
for _ in $(seq 100); do [ -e pushing ] && break; sleep 0.05; done
kill -INT $PUSHER
SECONDS=0
set +e; wait $PUSHER; RC=$?; set -e
check "interrupt does not wait for the hook" yes "$([ "$SECONDS" -lt 4 ] && echo yes)"
check "interrupt exit code" 130 "$RC"
contains "interrupt message" "중단됨." "$(cat interrupt.err)"
lacks "no failure recorded for the interrupt" "push 실패" "$(cat interrupt.out)"
check "manifest untouched by the interrupt" "" "$(cmp shared/manifest.json manifest.before 2>&1)"
rm closed.git/hooks/pre-receive

# Dry run with two pending bundles of a repository without a record: counted, nothing made.
cat >dry.yaml <<EOF
shared_folder: shared
mirror_folder: vdi-dry
repos:
  - name: core
    remote_url: $WORK/closed.git
  - name: fresh
    remote_url: $WORK/fresh.git
EOF
bundle fresh fresh_20240101_000000.bundle
bundle fresh fresh_20240102_000000.bundle
cp shared/manifest.json manifest.before
run_tl push -c dry.yaml --dry-run
check "dry run exit code" 0 "$RC"
contains "dry run summary" "Push 결과: 0 성공, 0 실패, 2 기타" "$OUT"
contains "dry run counts what the interrupt left" "[DRY-RUN] core: 1개 번들 처리 건너뜀" "$OUT"
check "dry run line, no count" 1 "$(grep -cxF '  [~] fresh' <<<"$OUT")"
contains "dry run log" "[DRY-RUN] fresh: 2개 번들 처리 건너뜀" "$OUT"
check "no local repository made" "" "$(ls vdi-dry)"
check "no remote made" no "$([ -e fresh.git ] && echo yes || echo no)"
check "manifest untouched by dry run" "" "$(cmp shared/manifest.json manifest.before 2>&1)"

# --repo with a name that no entry has: one error line, empty summary, exit 1.
run_tl push -c push.yaml --repo CORE
check "unknown repo exit code" 1 "$RC"
contains "unknown repo error" "[ERROR] tidelane.pusher: repo를 찾을 수 없습니다: CORE" "$OUT"
contains "unknown repo summary" "Push 결과: 0 성공, 0 실패, 0 기타" "$OUT"
lacks "no start line" "Push 시작" "$OUT"

finish
