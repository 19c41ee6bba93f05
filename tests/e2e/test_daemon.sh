#!/usr/bin/env bash
# The run command through the built binary: signals, back-to-back cycles, a configuration that
# disappears and comes back, and failing repositories, against local upstream repositories.
source "$(dirname "$0")/lib.sh"

DAEMON=
trap '[ -n "$DAEMON" ] && kill -KILL "$DAEMON" 2>/dev/null; rm -rf "$WORK"' EXIT

new_upstream() {
  git init -q -b main "upstream/$1"
  echo one >"upstream/$1/f" && git -C "upstream/$1" add f && git -C "upstream/$1" commit -q -m one
}
for name in alpha beta gamma; do new_upstream "$name"; done

# write_config FILE MIRROR-FOLDER ENTRY...: an entry is NAME=URL, or NAME alone for no url.
write_config() {
  local file=$1 mirror=$2
  shift 2
  {
    echo "shared_folder: $WORK/shared"
    echo "mirror_folder: $WORK/$mirror"
    echo "log_folder: $WORK/logs"
    echo "repos:"
    for entry in "$@"; do
      echo "  - name: ${entry%%=*}"
      [[ "$entry" == *=* ]] && echo "    url: ${entry#*=}"
    done
  } >"$file"
}

# start_daemon OUT-FILE ARGS...: runs the daemon in the background; sets DAEMON.
start_daemon() {
  local out=$1
  shift
  "$TIDELANE" run "$@" >"$out" 2>"$out.err" &
  DAEMON=$!
}
# wait_for FILE TEXT [COUNT]: until TEXT stands on at least COUNT lines (5 s at most).
wait_for() {
  local n
  for _ in $(seq 100); do
    n=$(grep -cF -- "$2" "$1" || true)
    [ "$n" -ge "${3:-1}" ] && return 0
    sleep 0.05
  done
  fail "waited in vain for '$2' in $1:"$'\n'"$(tail -5 "$1")"
  return 1
}
# stop_daemon SIGNAL: sends it and waits for the end; sets RC and ELAPSED_MS.
stop_daemon() {
  local start
  start=$(date +%s%N)
  kill -"$1" "$DAEMON"
  set +e
  wait "$DAEMON"
  RC=$?
  set -e
  ELAPSED_MS=$(( ($(date +%s%N) - start) / 1000000 ))
  DAEMON=
}
# daemon_lines FILE: the daemon's own messages, prefix removed.
daemon_lines() { sed -n 's/^.* \[[A-Z ]*\] tidelane\.daemon: //p' "$1"; }

# --- SIGTERM during the wait, after a cycle where two of five repositories fail.
write_config five.yaml mirror-five "alpha=$WORK/upstream/alpha" "broken=$WORK/upstream/none" \
  "beta=$WORK/upstream/beta" nourl "gamma=$WORK/upstream/gamma"
start_daemon term.out -c five.yaml --mode fetch --interval 5 --dry-run
wait_for term.out "다음 실행: 5분 후"
sleep 0.3
stop_daemon TERM
check "SIGTERM exit code" 0 "$RC"
[ "$ELAPSED_MS" -lt 1500 ] && pass "SIGTERM noticed within a second" || fail "SIGTERM took ${ELAPSED_MS} ms"
[[ "$(sed -n 4p term.out)" =~ ^[0-9-]{10}\ [0-9:]{8}\ \[INFO\ \]\ tidelane\.daemon:\ ---\ \[Cycle\ 1\]\ Fetcher\ 실행\ \([0-9-]{10}\ [0-9:]{8}\)\ ---$ ]] \
  && pass "cycle line" || fail "cycle line: $(sed -n 4p term.out)"
EXPECTED="=== TideLane Fetcher 데몬 시작 (간격: 5분) ===
설정 파일: five.yaml
종료하려면 Ctrl+C를 누르세요.
실행 완료: 3 성공, 2 실패 / 5 전체
  실패: broken - git clone 실패: X
  실패: nourl - 'url'
다음 실행: 5분 후
시그널 15 수신, 종료합니다...
데몬 정지 요청됨...
=== TideLane Fetcher 데몬 종료 ==="
ACTUAL=$(daemon_lines term.out | grep -v '^--- \[Cycle' | sed 's/^\(  실패: broken - git clone 실패: \).*/\1X/')
check "daemon lines after SIGTERM" "$EXPECTED" "$ACTUAL"
contains "warnings at WARNING level" "[WARNING] tidelane.daemon:   실패: nourl - 'url'" "$(cat term.out)"
check "dry run ignored: bundles written" 3 "$(find shared/bundles -name '*.bundle' | wc -l)"
check "log file holds the same lines" "$(daemon_lines term.out)" "$(daemon_lines logs/tidelane_*.log)"
check "nothing on standard error" "" "$(cat term.out.err)"

# --- SIGINT during a cycle: git is slowed; the running git finishes (well within the grace), no
# further work starts, and the repository keeps its record as it was (none yet).
REAL_GIT=$(command -v git)
mkdir -p slowbin
cat >slowbin/git <<EOS
#!/bin/sh
case " \$* " in *" clone "*|*" fetch "*) sleep 0.5 ;; esac
exec "$REAL_GIT" "\$@"
EOS
chmod +x slowbin/git
write_config two.yaml mirror-two "alpha=$WORK/upstream/alpha" "beta=$WORK/upstream/beta"
cp shared/manifest.json manifest.before-int
PATH="$WORK/slowbin:$PATH" start_daemon int.out -c two.yaml --mode fetch --interval 5
wait_for int.out "[Cycle 1]"
sleep 0.2
stop_daemon INT
check "SIGINT exit code" 0 "$RC"
EXPECTED="정지 요청으로 진행 중이던 작업을 끝냈습니다.
시그널 2 수신, 종료합니다...
데몬 정지 요청됨...
=== TideLane Fetcher 데몬 종료 ==="
check "SIGINT lines after the running git, no next run announced" "$EXPECTED" "$(daemon_lines int.out | tail -4)"
check "one cycle only" 1 "$(grep -c '\[Cycle ' int.out)"
lacks "no interrupt report" "중단됨." "$(cat int.out.err)"
check "the clone that ran was finished, the next one not started" "mirror-two/alpha.git" "$(ls -d mirror-two/*.git)"
check "the manifest as it was before the interrupted repository" "" "$(cmp shared/manifest.json manifest.before-int)"

# --- --interval 0; the configuration disappears and comes back.
write_config cfg.yaml mirror-cfg "alpha=$WORK/upstream/alpha"
start_daemon zero.out -c cfg.yaml --mode fetch --interval 0
wait_for zero.out "[Cycle 3]"
mv cfg.yaml cfg.away
wait_for zero.out "설정 오류: 설정 파일을 찾을 수 없습니다: cfg.yaml" 3
mv cfg.away cfg.yaml
AFTER=$(grep -c '' zero.out)
for _ in $(seq 100); do
  tail -n +"$((AFTER + 1))" zero.out | grep -qF "실행 완료: 1 성공, 0 실패 / 1 전체" && break
  sleep 0.05
done
contains "cycles work again once the file is back" "실행 완료: 1 성공, 0 실패 / 1 전체" "$(tail -n +"$((AFTER + 1))" zero.out)"
stop_daemon TERM
check "interval 0 exit code" 0 "$RC"
OUT=$(cat zero.out)
contains "interval 0 start line" "[INFO ] tidelane.daemon: === TideLane Fetcher 데몬 시작 (간격: 0분) ===" "$OUT"
contains "interval 0 next-run line" "[INFO ] tidelane.daemon: 다음 실행: 0분 후" "$OUT"
contains "config error at ERROR level" "[ERROR] tidelane.daemon: 설정 오류: 설정 파일을 찾을 수 없습니다: cfg.yaml" "$OUT"
check "ends with the end banner" "=== TideLane Fetcher 데몬 종료 ===" "$(daemon_lines zero.out | tail -1)"

# --- An unknown --repo: the pipeline's error line and a completion line of zeros, no warning.
start_daemon unknown.out -c cfg.yaml --mode push --interval 1 --repo nosuch
wait_for unknown.out "다음 실행: 1분 후"
stop_daemon TERM
OUT=$(cat unknown.out)
contains "pipeline's own error line" "[ERROR] tidelane.pusher: repo를 찾을 수 없습니다: nosuch" "$OUT"
contains "completion line of zeros" "[INFO ] tidelane.daemon: 실행 완료: 0 성공, 0 실패 / 0 전체" "$OUT"
lacks "no warning for an unknown repo" "[WARNING]" "$OUT"
contains "push mode label" "=== TideLane Pusher 데몬 종료 ===" "$OUT"

# --- A configuration error at start: no daemon.
run_tl run -c absent.yaml --mode fetch
check "first load error exit code" 1 "$RC"
check "first load error message" "설정 오류: 설정 파일을 찾을 수 없습니다: absent.yaml" "$ERR"
lacks "no daemon started" "데몬 시작" "$OUT"

finish
