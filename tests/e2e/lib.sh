# Shared by the end-to-end suites: sourced with the path of the built binary as $1.
set -euo pipefail
TIDELANE=$(realpath "$1")
WORK=$(mktemp -d "${TMPDIR:-/tmp}/tidelane-e2e-XXXXXX")
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"

# The user's and the system's git configuration play no part; the author is fixed.
export GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1
export GIT_AUTHOR_NAME=Test GIT_AUTHOR_EMAIL=test@example.invalid
export GIT_COMMITTER_NAME=Test GIT_COMMITTER_EMAIL=test@example.invalid

FAILURES=0
fail() { echo "FAIL: $*" >&2; FAILURES=$((FAILURES + 1)); }
pass() { echo "ok: $*"; }

# check NAME EXPECTED ACTUAL
check() {
  if [ "$2" == "$3" ]; then pass "$1"; else fail "$1"$'\n'"  expected: $2"$'\n'"  actual:   $3"; fi
}
# contains NAME NEEDLE HAYSTACK
contains() {
  if grep -qF -- "$2" <<<"$3"; then pass "$1"; else fail "$1: '$2' not in:"$'\n'"$3"; fi
}
# lacks NAME NEEDLE HAYSTACK
lacks() {
  if grep -qF -- "$2" <<<"$3"; then fail "$1: '$2' unexpectedly in:"$'\n'"$3"; else pass "$1"; fi
}

# serve_git ROOT TOKEN DELAY [OPTION...]: the token-checking smart-HTTP git server on 127.0.0.1 for
# the bare repositories in ROOT, answering after DELAY seconds, until the test ends; its port is in
# http.port. OPTIONs go to the server (--busy NAME.git:K).
serve_git() {
  python3 -B "$(dirname "${BASH_SOURCE[0]}")/../support/git_http_server.py" --root "$1" --token "$2" \
    --port-file http.port --delay "$3" "${@:4}" >http.log 2>&1 &
  trap "kill $! 2>/dev/null || true; rm -rf '$WORK'" EXIT
  for _ in $(seq 100); do [ -s http.port ] && break; sleep 0.1; done
}

# one_repo_world: a developer's clone work/ (branch main), an upstream public.git and a closed
# remote closed.git; `change TEXT` commits and publishes, `refs REPO` lists heads and tags, and
# `next_second` waits for the clock's next second (bundle names carry the time to the second).
one_repo_world() {
  git init -q -b main work
  git init -q --bare public.git
  git init -q --bare closed.git
}
change() { echo "$1" >>work/f && git -C work add f && git -C work commit -q -m "$1" && git -C work push -q "$WORK/public.git" main; }
refs() { git -C "$1" for-each-ref --format='%(refname) %(objectname)' refs/heads refs/tags; }
next_second() { local now; now=$(date +%s); while [ "$(date +%s)" = "$now" ]; do sleep 0.05; done; }

# signed_configs: host.yaml (fetch side, signing with host_key) and vdi.yaml (push side, trusting
# host_key's public key only) for the repository app, from public.git to closed.git through shared/.
signed_configs() {
  ssh-keygen -q -t ed25519 -N '' -C host -f host_key
  echo "tidelane-host $(cat host_key.pub)" >allowed_signers
  local common="shared_folder: $WORK/shared
repos:
  - name: app
    url: $WORK/public.git
    remote_url: $WORK/closed.git"
  printf '%s\nmirror_folder: %s/host\nsigning_key: %s/host_key\n' "$common" "$WORK" "$WORK" >host.yaml
  printf '%s\nmirror_folder: %s/vdi\nallowed_signers: %s/allowed_signers\n' "$common" "$WORK" "$WORK" >vdi.yaml
}

# Terminals, each a tmux pane of its own on a server of the test's; a script that starts one ends
# that server in its EXIT trap (tmux_ kill-server).
tmux_() { tmux -S "$WORK/tmux.sock" -f /dev/null "$@"; }
# start_terminal NAME COLUMNS COMMAND: runs the shell COMMAND, in the working folder, in a new pane
# COLUMNS wide; every byte the terminal gets goes to NAME.raw.
start_terminal() {
  rm -f "$WORK/go" "$WORK/$1.rc"
  tmux_ new-session -d -x "$2" -y 40 -s "$1" \
    "cd '$WORK' && until [ -e go ]; do sleep 0.05; done; $3; echo \$? >$1.rc; sleep 60"
  tmux_ pipe-pane -t "$1" -o "cat >'$WORK/$1.raw'"
  touch "$WORK/go"
}
# finish_terminal NAME SECONDS: waits up to SECONDS for the command's end; sets RC and writes the
# pane's whole text (wrapped lines joined, the empty rows below it left out) to NAME.screen.
finish_terminal() {
  local deadline=$((SECONDS + $2))
  until [ -s "$WORK/$1.rc" ]; do
    if [ $SECONDS -ge $deadline ]; then fail "$1 did not end within $2 s"; break; fi
    sleep 0.1
  done
  sleep 0.3  # what pipe-pane still carries
  RC=$(cat "$WORK/$1.rc" 2>/dev/null || echo none)
  tmux_ capture-pane -p -J -S - -t "$1" |
    awk 'NF { last = NR } { kept[NR] = $0 } END { for (i = 1; i <= last; i++) print kept[i] }' >"$WORK/$1.screen"
  tmux_ kill-session -t "$1"
}

# run_tl ARGS...: runs the binary; sets OUT, ERR and RC.
run_tl() {
  set +e
  "$TIDELANE" "$@" >"$WORK/.out" 2>"$WORK/.err"
  RC=$?
  set -e
  OUT=$(cat "$WORK/.out"); ERR=$(cat "$WORK/.err")
}

finish() {
  if [ "$FAILURES" -gt 0 ]; then echo "$FAILURES check(s) failed" >&2; exit 1; fi
  echo "all checks passed"
}
