#!/usr/bin/env bash
# The access token on a slow link: it reaches git through the environment only, so no command
# line of the program or of its children holds it while git works; a killed first clone leaves it
# in no file; a SIGTERM ends git's whole process group at once; a stored URL left holding it is
# set back. The token holds every character that would break a URL's user-info.
SUPPORT=$(realpath "$(dirname "$0")/../support")
source "$(dirname "$0")/lib.sh"

TOKEN='tok@1/2?3#4%41:5한글'
export WIRE_TOKEN=$TOKEN
git init -q -b main work
for i in 1 2 3; do echo "$i" >>work/f && git -C work add f && git -C work commit -q -m "$i"; done
mkdir remotes
git init -q --bare remotes/public.git
git init -q --bare remotes/closed.git
git -C work push -q "$WORK/remotes/public.git" main

# start_server DELAY: serves remotes/ with every answer delayed; sets BASE.
start_server() {
  rm -f port
  python3 "$SUPPORT/git_http_server.py" --root remotes --token "$TOKEN" --port-file port --delay "$1" &
  SERVER=$!
  for _ in $(seq 150); do [ -s port ] && break; sleep 0.1; done
  [ -s port ] || { echo "git HTTP server did not start" >&2; exit 1; }
  BASE="http://127.0.0.1:$(cat port)"
}
stop_server() { kill "$SERVER" 2>/dev/null; wait "$SERVER" 2>/dev/null || true; }
trap 'stop_server; pkill -KILL -f "$WORK/mirrors" 2>/dev/null || true; rm -rf "$WORK"' EXIT
# Command lines holding the token, other than the server's own.
token_in_command_lines() {
  { grep -lsF -- "$TOKEN" /proc/[0-9]*/cmdline || true; } | { grep -v "^/proc/$SERVER/" || true; } | wc -l
}
git_of_this_run() { pgrep -f "$WORK/mirrors" >/dev/null && echo alive || echo gone; }
files_with_token() { grep -rlF -- "$TOKEN" "$WORK/mirrors" "$WORK/shared" "$WORK/logs" 2>/dev/null || true; }

start_server 1.5
{
  echo "shared_folder: $WORK/shared"
  echo "mirror_folder: $WORK/mirrors"
  echo "log_folder: $WORK/logs"
  echo "pat_env_var: WIRE_TOKEN"
  echo "repos:"
  echo "  - name: app"
  echo "    url: $BASE/public.git"
  echo "    remote_url: $BASE/closed.git"
} >host.yaml

# A slow first clone, watched, then killed outright.
"$TIDELANE" fetch -c host.yaml >kill.out 2>&1 &
PID=$!
SEEN=0 LEAKS=0
for _ in $(seq 30); do
  if [ "$(git_of_this_run)" = alive ]; then SEEN=$((SEEN + 1)); LEAKS=$((LEAKS + $(token_in_command_lines))); fi
  sleep 0.05
done
check "git was watched while it ran" yes "$([ "$SEEN" -gt 5 ] && echo yes || echo "no: $SEEN looks")"
check "no command line held the token" 0 "$LEAKS"
kill -KILL "$PID" || true
wait "$PID" 2>/dev/null || true
check "no file holds the token after a kill mid-clone" "" "$(files_with_token)"
pkill -KILL -f "$WORK/mirrors" 2>/dev/null || true
rm -rf mirrors

# A SIGTERM mid-clone ends git and its helpers with the program.
"$TIDELANE" fetch -c host.yaml >term.out 2>term.err &
PID=$!
for _ in $(seq 100); do [ "$(git_of_this_run)" = alive ] && break; sleep 0.05; done
kill -TERM "$PID"
set +e; wait "$PID"; RC=$?; set -e
check "SIGTERM ends the command as an interrupt" 130 "$RC"
contains "and says so" "중단됨." "$(cat term.err)"
sleep 1
check "no git of that run a second later" gone "$(git_of_this_run)"
check "no half-made mirror left" no "$([ -e mirrors/app.git ] && echo yes || echo no)"

# Fetch and push through the server work with the token.
stop_server
start_server 0
sed -i "s#http://127.0.0.1:[0-9]*#$BASE#" host.yaml
run_tl fetch -c host.yaml
check "fetch with the token" 0 "$RC"
[ "$RC" = 0 ] || echo "$OUT"
check "origin is the configured URL" "$BASE/public.git" "$(git -C mirrors/app.git config remote.origin.url)"
sed 's#mirrors#vdi#' host.yaml >vdi.yaml
run_tl push -c vdi.yaml
check "push with the token" 0 "$RC"
[ "$RC" = 0 ] || echo "$OUT"
check "closed remote holds the branch" "$(git -C remotes/public.git rev-parse main)" "$(git -C remotes/closed.git rev-parse main)"

# A mirror whose stored URL holds a credential (an older version, a killed clone) is set back.
git -C mirrors/app.git remote set-url origin "http://stored-secret@127.0.0.1:1/public.git"
run_tl fetch -c host.yaml
check "fetch after the repair" 0 "$RC"
check "stored URL set back" "$BASE/public.git" "$(git -C mirrors/app.git config remote.origin.url)"
check "no file holds the token" "" "$(files_with_token)$(grep -rlF stored-secret mirrors vdi || true)"
lacks "no output holds the token" "$TOKEN" "$OUT$(cat logs/*.log)"

finish
