#!/usr/bin/env bash
# One fetch per mirror folder at a time: a second run stops at once and names the holder, and a
# killed holder never blocks the next run.
source "$(dirname "$0")/lib.sh"

REAL_GIT=$(command -v git)
git init -q -b main work
echo one >work/f && git -C work add f && git -C work commit -q -m one
git init -q --bare public.git
git -C work push -q "$WORK/public.git" main
printf 'shared_folder: %s/shared\nmirror_folder: %s/mirrors\nrepos:\n  - name: app\n    url: %s/public.git\n' \
  "$WORK" "$WORK" "$WORK" >host.yaml
# A git whose fetches take a while when SLOW_FETCH is set, so that a run is caught holding the lock.
mkdir bin
printf '#!/bin/sh\n[ -n "$SLOW_FETCH" ] && [ "$1" = fetch ] && sleep 5\nexec %s "$@"\n' "$REAL_GIT" >bin/git
chmod +x bin/git

run_tl fetch -c host.yaml
check "first fetch" 0 "$RC"
echo two >>work/f && git -C work commit -q -am two && git -C work push -q "$WORK/public.git" main

SLOW_FETCH=1 PATH="$WORK/bin:$PATH" setsid "$TIDELANE" fetch -c host.yaml >holder.out 2>&1 &
HOLDER=$!
trap 'pkill -KILL -f "$WORK/bin/git" 2>/dev/null || true; rm -rf "$WORK"' EXIT
for _ in $(seq 100); do grep -q "PID $HOLDER" mirrors/.tidelane.lock 2>/dev/null && break; sleep 0.05; done

START=$(date +%s%N)
run_tl fetch -c host.yaml
ELAPSED_MS=$(( ($(date +%s%N) - START) / 1000000 ))
check "second fetch refused" 1 "$RC"
contains "the message names the holder" "다른 tidelane 실행이 이 폴더를 쓰고 있습니다: $WORK/mirrors (PID $HOLDER, fetch, " "$OUT"
check "refused at once" yes "$([ "$ELAPSED_MS" -lt 2000 ] && echo yes || echo "no: $ELAPSED_MS ms")"
lacks "no repository touched" "처리 시작" "$OUT"
lacks "no unexpected-failure report" "예기치 않은" "$ERR"

# The holder is killed; its git child lives on, but the lock went with the holder.
kill -KILL "$HOLDER"
wait "$HOLDER" 2>/dev/null || true
run_tl fetch -c host.yaml
check "the next fetch works" 0 "$RC"
contains "and carries the change" "app -> app_" "$OUT"

finish
