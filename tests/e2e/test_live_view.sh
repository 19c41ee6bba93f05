#!/usr/bin/env bash
# The live view: fetch and push run in a tmux pane show one status line, redrawn in place and no
# wider than the pane, while the log lines flow above it exactly as the log file has them; the
# summary and an interrupt's message start on a clean line; a pipe and the log file get no
# control sequence.
source "$(dirname "$0")/lib.sh"

repos=(app lib docs)
columns=70
mkdir -p served
git init -q -b main work && echo one >work/f && git -C work add f && git -C work commit -q -m one
for r in "${repos[@]}"; do
  git clone -q --bare work "served/$r.git"
  git init -q --bare "served/closed-$r.git"
done
serve_git served tok 0.3
server=$!
export LIVE_TEST_TOKEN=tok
trap 'tmux_ kill-server 2>/dev/null || true; kill $server 2>/dev/null || true; rm -rf "$WORK"' EXIT

# config SIDE: the configuration of one side, its folders its own.
config() {
  printf '%s\n' "shared_folder: $WORK/shared" "mirror_folder: $WORK/$1" "log_folder: $WORK/$1-logs" \
    "pat_env_var: LIVE_TEST_TOKEN" "repos:"
  for r in "${repos[@]}"; do
    printf '%s\n' "  - name: $r" "    url: http://127.0.0.1:$(cat http.port)/$r.git" \
      "    remote_url: http://127.0.0.1:$(cat http.port)/closed-$r.git"
  done
}
config host >host.yaml
config vdi >vdi.yaml
config again >again.yaml

# status_lines NAME: every status line drawn in NAME.raw, one a line.
status_lines() {
  python3 - "$1.raw" <<'PY'
import re, sys
raw = open(sys.argv[1], "rb").read().decode("utf-8")
for drawn in re.findall(r"\r(\[\d+/\d+\][^\r\n\x1b]*)\x1b\[K", raw):
    print(drawn)
PY
}
# widest FILE: the most terminal columns a line of FILE takes.
widest() {
  python3 - "$1" <<'PY'
import sys, unicodedata
lines = open(sys.argv[1], encoding="utf-8").read().splitlines() or [""]
print(max(sum(2 if unicodedata.east_asian_width(c) in "WF" else 1 for c in l) for l in lines))
PY
}
# check_pane NAME SIDE ACTION: the screen holds the log file's lines as they are, then the summary;
# the status line was drawn, redrawn, and never wider than the pane allows.
check_pane() {
  check "$1: exit code" 0 "$RC"
  check "$1: the log lines on the screen are the log file's" "$(cat "$2"-logs/*.log)" \
    "$(grep -E '^[0-9]{4}-[0-9]{2}-[0-9]{2} ' "$1.screen")"
  contains "$1: the summary" "$3 결과: 3 성공, 0 실패, 0 기타" "$(cat "$1.screen")"
  lacks "$1: no status line left on the screen" "[0/3]" "$(cat "$1.screen")"
  lacks "$1: no status line left on the screen" "[3/3]" "$(cat "$1.screen")"
  status_lines "$1" >"$1.status"
  [ "$(sort -u "$1.status" | wc -l)" -ge 3 ] && pass "$1: the status line was redrawn" ||
    fail "$1: too few status lines drawn: $(cat "$1.status")"
  contains "$1: a running repository with its step" " 실행 중: app (" "$(cat "$1.status")"
  [ "$(widest "$1.status")" -lt "$columns" ] && pass "$1: the status line fits the pane" ||
    fail "$1: a status line wider than $((columns - 1)) columns: $(cat "$1.status")"
  lacks "$1: the log file has no status line" "실행 중" "$(cat "$2"-logs/*.log)"
  ! grep -q $'\x1b' "$2"-logs/*.log && pass "$1: the log file has no control sequence" ||
    fail "$1: a control sequence in the log file"
}

# --- fetch and push on a terminal
start_terminal fetch $columns "'$TIDELANE' fetch -c host.yaml"
finish_terminal fetch 120
check_pane fetch host Fetch
grep -qE ' [0-9.]+ K?B( · |$)' fetch.status && pass "fetch: bytes published" || fail "fetch: no bytes in $(cat fetch.status)"
start_terminal push $columns "'$TIDELANE' push -c vdi.yaml"
finish_terminal push 120
check_pane push vdi Push
check "push: closed remote has what came through" "$(refs served/app.git)" "$(refs served/closed-app.git)"

# --- a pipe gets what it always got
echo two >>work/f && git -C work commit -q -am two
for r in "${repos[@]}"; do git -C work push -q "$WORK/served/$r.git" main; done
run_tl fetch -c host.yaml
check "piped fetch: exit code" 0 "$RC"
contains "piped fetch: its log lines" "[INFO ] tidelane.fetcher: === Fetch 완료 (3/3 성공) ===" "$OUT"
! grep -q $'\x1b' .out && pass "piped fetch: no escape sequence" || fail "piped fetch: an escape sequence"
! grep -q $'\r' .out && pass "piped fetch: no carriage return" || fail "piped fetch: a carriage return"

# --- Ctrl+C while a repository runs: the view ends with the run, at once, on a clean line
start_terminal stop $columns "'$TIDELANE' fetch -c again.yaml"
deadline=$((SECONDS + 60))
until grep -q "실행 중: " stop.raw 2>/dev/null || [ $SECONDS -ge $deadline ]; do sleep 0.1; done
tmux_ send-keys -t stop C-c
interrupted_at=$SECONDS
finish_terminal stop 10
check "Ctrl+C: exit code" 130 "$RC"
[ $((SECONDS - interrupted_at)) -le 3 ] && pass "Ctrl+C: the run ended at once" || fail "Ctrl+C: took $((SECONDS - interrupted_at)) s"
check "Ctrl+C: the message stands on a line of its own" "중단됨." "$(tail -1 stop.screen)"
lacks "Ctrl+C: no status line left on the screen" "실행 중" "$(cat stop.screen)"
finish
