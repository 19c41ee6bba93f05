#!/usr/bin/env bash
# The run command cycling without pause for a while: memory, open files and git children must not
# build up from cycle to cycle, and the last cycles must not run slower than the first. SOAK_CYCLES
# sets the length (40 cycles after the warm-up by default); the machine's own speed sets the time.
source "$(dirname "$0")/lib.sh"
CYCLES_TOTAL=${SOAK_CYCLES:-40}
TIME_LIMIT=240  # seconds: only a daemon that stalls gets near it

DAEMON=
trap '[ -n "$DAEMON" ] && kill -KILL "$DAEMON" 2>/dev/null; rm -rf "$WORK"' EXIT

{
  echo "shared_folder: $WORK/shared"
  echo "mirror_folder: $WORK/mirror"
  echo "log_folder: $WORK/logs"
  echo "repos:"
} >cfg.yaml
for name in alpha beta gamma; do
  git init -q -b main "upstream/$name"
  echo one >"upstream/$name/f" && git -C "upstream/$name" add f && git -C "upstream/$name" commit -q -m one
  printf '  - name: %s\n    url: %s\n' "$name" "$WORK/upstream/$name" >>cfg.yaml
done

rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$DAEMON/status"; }
fd_count() { ls "/proc/$DAEMON/fd" 2>/dev/null | wc -l; }
cycles() { grep -c '\[Cycle ' out.txt || true; }

"$TIDELANE" run -c cfg.yaml --mode fetch --interval 0 >out.txt 2>err.txt &
DAEMON=$!
for _ in $(seq 200); do [ "$(cycles)" -ge 5 ] && break; sleep 0.05; done

# Warm-up over: from here on every cycle repeats the same work, with a new commit now and then
# so that bundles and manifest writes come into it too.
# With no pause between cycles a git child runs almost all the time, so a look at the open files
# nearly always catches the runner's two output pipes (both ends until the child has started).
# Each end of the run takes the fewest open files seen over its first or last quarter of cycles,
# and the two may differ by those four at most: a leak of one file per cycle would add dozens.
BASE_RSS=$(rss_kb) BASE_CYCLES=$(cycles)
QUARTER=$((CYCLES_TOTAL / 4)) GOAL=$((BASE_CYCLES + CYCLES_TOTAL))
BASE_FDS=999 END_FDS=999 MAX_CHILDREN=0 ROUND=0
T_START=$(date +%s.%N) T_FIRST= T_LAST= DEADLINE=$((SECONDS + TIME_LIMIT))
while [ "$(cycles)" -lt "$GOAL" ] && [ "$SECONDS" -lt "$DEADLINE" ]; do
  ROUND=$((ROUND + 1))
  # From the first round on: on a fast machine the cycles may all be done within twenty rounds.
  if [ $((ROUND % 20)) -eq 1 ]; then
    echo "$ROUND" >>upstream/alpha/f && git -C upstream/alpha commit -q -am "round $ROUND"
  fi
  DONE=$(($(cycles) - BASE_CYCLES))
  CHILDREN=$(pgrep -c -P "$DAEMON" || true)
  [ "$CHILDREN" -gt "$MAX_CHILDREN" ] && MAX_CHILDREN=$CHILDREN
  FDS=$(fd_count)
  [ "$DONE" -lt "$QUARTER" ] && [ "$FDS" -lt "$BASE_FDS" ] && BASE_FDS=$FDS
  [ "$DONE" -ge "$QUARTER" ] && [ -z "$T_FIRST" ] && T_FIRST=$(date +%s.%N)
  [ "$DONE" -ge $((CYCLES_TOTAL - QUARTER)) ] && [ "$FDS" -lt "$END_FDS" ] && END_FDS=$FDS
  [ "$DONE" -ge $((CYCLES_TOTAL - QUARTER)) ] && [ -z "$T_LAST" ] && T_LAST=$(date +%s.%N)
  sleep 0.05
done
T_END=$(date +%s.%N)
END_RSS=$(rss_kb) END_CYCLES=$(cycles)

kill -TERM "$DAEMON"
set +e
wait "$DAEMON"
RC=$?
set -e
DAEMON=
echo "cycles $BASE_CYCLES -> $END_CYCLES, RSS $BASE_RSS -> $END_RSS kB, fds $BASE_FDS -> $END_FDS"

check "exit code" 0 "$RC"
[ "$END_CYCLES" -ge "$GOAL" ] && pass "cycles ran" || fail "only $((END_CYCLES - BASE_CYCLES)) of $CYCLES_TOTAL cycles in $TIME_LIMIT s"
# The last quarter may take up to three times the first (a busy machine varies), plus a second.
if [ -n "$T_FIRST" ] && [ -n "$T_LAST" ] &&
   awk -v a="$T_START" -v b="$T_FIRST" -v c="$T_LAST" -v d="$T_END" 'BEGIN { exit !((d - c) <= 3 * (b - a) + 1) }'; then
  pass "the last cycles run as fast as the first"
else
  fail "cycles slowed down: first quarter $T_START..$T_FIRST, last quarter $T_LAST..$T_END"
fi
[ "$END_FDS" -le $((BASE_FDS + 4)) ] && pass "open files steady" || fail "open files grew $BASE_FDS -> $END_FDS"
[ $((END_RSS - BASE_RSS)) -le 1024 ] && pass "memory steady" || fail "RSS grew $BASE_RSS -> $END_RSS kB"
[ "$MAX_CHILDREN" -le 1 ] && pass "one git child at a time" || fail "$MAX_CHILDREN children at once"
LEFT=0
for pid in $(pgrep -x git || true); do
  [[ "$(readlink "/proc/$pid/cwd" 2>/dev/null)" == "$WORK"* ]] && LEFT=$((LEFT + 1))
done
check "no git process left behind" 0 "$LEFT"
check "every cycle succeeded" "" "$(grep -E '실행 완료: [0-9]+ 성공' out.txt | grep -v '실행 완료: 3 성공, 0 실패 / 3 전체' || true)"
lacks "no failed cycle" "실행 중 오류 발생" "$(cat out.txt)"
contains "bundles written during the run" "incremental" "$(cat out.txt)"
check "nothing on standard error" "" "$(cat err.txt)"

finish
