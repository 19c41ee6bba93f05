#!/usr/bin/env bash
# Stops during a slow clone: the daemon asked by SIGTERM lets git run only for stop_grace_seconds,
# then ends it and stops with exit 0; a one-shot fetch ends at once with 130. Neither leaves git
# running or writes a failure record for the repository it was at.
source "$(dirname "$0")/lib.sh"

mkdir -p served
git init -q -b main work && echo one >work/f && git -C work add f && git -C work commit -q -m one
git clone -q --bare work served/slow.git
serve_git served tok 30
export STOP_TEST_TOKEN=tok
cat >cfg.yaml <<EOS
shared_folder: $WORK/shared
mirror_folder: $WORK/mirror
pat_env_var: STOP_TEST_TOKEN
stop_grace_seconds: 2
repos:
  - name: slow
    url: http://127.0.0.1:$(cat http.port)/slow.git
EOS
git_left() { pgrep -f "127.0.0.1:$(cat http.port)/slow.git" >/dev/null && echo yes || echo no; }
wait_for() {  # wait_for FILE TEXT SECONDS
  local deadline=$((SECONDS + $3))
  until grep -qF -- "$2" "$1" 2>/dev/null; do [ $SECONDS -lt $deadline ] || return 1; sleep 0.1; done
}
no_record() { [ ! -e shared/manifest.json ] || ! grep -q '"slow"' shared/manifest.json; }
# term_mid_clone OUT ERR ARGS...: runs the program until its clone runs, sends SIGTERM to it alone
# and waits for its end; sets RC and ELAPSED (seconds from the signal).
term_mid_clone() {
  local out=$1 err=$2 pid stopped_at
  shift 2
  "$TIDELANE" "$@" >"$out" 2>"$err" &
  pid=$!
  wait_for "$out" "Mirror clone" 30 || fail "the clone did not start ($*)"
  sleep 0.5
  kill -TERM "$pid"
  stopped_at=$SECONDS
  set +e; timeout 20 tail --pid="$pid" -f /dev/null; wait "$pid"; RC=$?; set -e
  ELAPSED=$((SECONDS - stopped_at))
}

# --- the daemon
term_mid_clone daemon.out daemon.err run -c cfg.yaml --mode fetch --interval 1
check "daemon exit code" 0 "$RC"
[ "$ELAPSED" -ge 1 ] && [ "$ELAPSED" -le 6 ] && pass "git had its grace, then the daemon stopped" || fail "took $ELAPSED s"
contains "the signal line" "시그널 15 수신, 종료합니다..." "$(cat daemon.out)"
contains "the cycle ended by the stop" "정지 요청으로 진행 중이던 작업을 끝냈습니다." "$(cat daemon.out)"
lacks "no next run announced after the stop" "다음 실행" "$(cat daemon.out)"
contains "the stop line" "=== TideLane Fetcher 데몬 종료 ===" "$(cat daemon.out)"
lacks "no failure" "처리 실패" "$(cat daemon.out)"
sleep 0.5
check "no git left after the daemon" no "$(git_left)"
no_record && pass "daemon: no failure record" || fail "daemon: a record was written: $(cat shared/manifest.json)"

# --- a one-shot fetch
term_mid_clone fetch.out fetch.err fetch -c cfg.yaml
check "one-shot exit code" 130 "$RC"
[ "$ELAPSED" -le 2 ] && pass "one-shot ended at once" || fail "took $ELAPSED s"
contains "one-shot says so" "중단됨." "$(cat fetch.err)"
sleep 0.5
check "no git left after the one-shot" no "$(git_left)"
no_record && pass "one-shot: no failure record" || fail "one-shot: a record was written: $(cat shared/manifest.json)"
finish
