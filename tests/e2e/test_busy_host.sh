#!/usr/bin/env bash
# A host that answers 429 (Too Many Requests) to the first two requests of a repository: the fetch
# pauses, tries again and succeeds, with one WARNING per pause and the token in no line. The pauses
# are the real ones (2 s, then 4 s: Retry-After 1 asks less), so this suite takes about 6 s. The
# pack limits of the configuration reach git, on both sides.
source "$(dirname "$0")/lib.sh"

mkdir -p served
git init -q -b main work && echo one >work/f && git -C work add f && git -C work commit -q -m one
git clone -q --bare work served/app.git
git clone -q --bare work served/calm.git
serve_git served tok-busy-e2e 0 --busy app.git:2 --retry-after 1
export BUSY_TEST_TOKEN=tok-busy-e2e
cat >cfg.yaml <<EOS
shared_folder: $WORK/shared
mirror_folder: $WORK/mirror
log_folder: $WORK/logs
pat_env_var: BUSY_TEST_TOKEN
pack_threads: 1
pack_window_memory: 64m
repos:
  - name: app
    url: http://127.0.0.1:$(cat http.port)/app.git
  - name: calm
    url: http://127.0.0.1:$(cat http.port)/calm.git
EOS

mkdir traces shared
TMPDIR=$WORK/traces run_tl fetch -c cfg.yaml
check "busy host: exit code" 0 "$RC"
check "busy host: two WARNING lines" 2 "$(grep -c '\[WARNING\]' <<<"$OUT")"
said="fatal: unable to access 'http://127.0.0.1:$(cat http.port)/app.git/': The requested URL returned error: 429"
contains "busy host: the first pause" "[app] git clone: 호스트가 요청을 받지 않았습니다 ($said). 2초 뒤 다시 시도합니다 (2/4번째 시도)" "$OUT"
contains "busy host: the second pause" "[app] git clone: 호스트가 요청을 받지 않았습니다 ($said). 4초 뒤 다시 시도합니다 (3/4번째 시도)" "$OUT"
lacks "busy host: no ERROR line" "[ERROR]" "$OUT"
contains "busy host: both repositories carried" "=== Fetch 완료 (2/2 성공) ===" "$OUT"
check "busy host: the mirror is whole" "$(git -C work rev-parse main)" "$(git -C mirror/app.git rev-parse main)"
lacks "busy host: the token in no line" "tok-busy-e2e" "$OUT$ERR$(cat logs/*)"
check "busy host: no trace left behind" "" "$(ls traces)"

# The pack limits reach the runs that take in and write packs.
echo two >>work/f && git -C work commit -q -am two && git -C work push -q "$WORK/served/app.git" main
run_tl fetch -c cfg.yaml -v
check "pack limits: exit code" 0 "$RC"
contains "pack limits: the fetch" "git -c pack.threads=1 -c pack.windowMemory=64m fetch " "$OUT"
contains "pack limits: the bundle" "git -c pack.threads=1 -c pack.windowMemory=64m bundle create " "$OUT"

# And on the push side, git's housekeeping of the local repository after storing the bundles.
git init -q --bare closed/app.git && git init -q --bare closed/calm.git
cat >vdi.yaml <<EOS
shared_folder: $WORK/shared
mirror_folder: $WORK/vdi
log_folder: $WORK/logs
pack_threads: 1
pack_window_memory: 64m
repos:
  - name: app
    remote_url: $WORK/closed/app.git
  - name: calm
    remote_url: $WORK/closed/calm.git
EOS
run_tl push -c vdi.yaml -v
check "pack limits: push exit code" 0 "$RC"
contains "pack limits: the housekeeping" "git -c pack.threads=1 -c pack.windowMemory=64m -c gc.autoDetach=false gc --auto --quiet" "$OUT"

finish
