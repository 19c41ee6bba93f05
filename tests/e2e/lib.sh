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

# one_way_configs SETTINGS: host.yaml (fetch side, writing outgoing/) and vdi.yaml (push side,
# reading incoming/) for the repository app over a one-way link, from public.git to closed.git,
# each with the YAML lines SETTINGS.
one_way_configs() {
  local side folder
  for side in host vdi; do
    folder=$([ $side = host ] && echo outgoing || echo incoming)
    printf 'shared_folder: %s/%s\nmirror_folder: %s/%s\nlink: one-way\n%s\nrepos:\n  - name: app\n    url: %s/public.git\n    remote_url: %s/closed.git\n' \
      "$WORK" "$folder" "$WORK" "$side" "$1" "$WORK" "$WORK" >$side.yaml
  done
}

# push_read_only: `push -c vdi.yaml` with incoming/ (a one-way link's incoming folder) mounted
# read-only, where this machine allows private mounts (root can write a folder whatever its mode
# bits say); OUT gets both streams, RC the status.
push_read_only() {
  set +e
  if unshare -m --propagation private true 2>/dev/null; then
    OUT=$(unshare -m --propagation private bash -c 'mount --bind -o ro "$1" "$1" && exec "$2" push -c vdi.yaml' _ \
      "$WORK/incoming" "$TIDELANE" 2>&1)
  else
    OUT=$("$TIDELANE" push -c vdi.yaml 2>&1)
  fi
  RC=$?
  set -e
}

# For the drills: change_upstream makes one random change in work/ (a commit on main or on a topic
# branch, a rewrite, a tag, or a change of refs alone: a branch cut at an older commit, a tag moved
# back, a branch or tag deleted) and publishes it to public.git; N counts the changes. Call
# `chance P` for true P times in a hundred.
chance() { [ $((RANDOM % 100)) -lt "$1" ]; }
N=0
change_upstream() {
  N=$((N + 1))
  # Changes of refs alone: a branch cut at an older commit, a tag moved back, a branch or tag
  # deleted (pruned on the closed side too).
  case $((RANDOM % 9)) in
    8) local victims
       # Never the branch checked out: its files would stay behind as changes.
       mapfile -t victims < <(git -C work for-each-ref --format='%(refname)' refs/heads/topic-* refs/heads/cut-* refs/tags |
         grep -vxF "$(git -C work symbolic-ref -q HEAD)" || true)
       if [ ${#victims[@]} -gt 0 ]; then
         local victim=${victims[$((RANDOM % ${#victims[@]}))]}
         git -C work update-ref -d "$victim"
         git -C work push -q "$WORK/public.git" ":$victim"
       fi
       return ;;
    6) git -C work branch -f "cut-$((RANDOM % 3))" "main~$((RANDOM % 2 + 1))" 2>/dev/null || true
       publish_upstream; return ;;
    7) git -C work tag -f "v$((RANDOM % 4))" "main~1" >/dev/null 2>&1 || true
       publish_upstream; return ;;
  esac
  case $((RANDOM % 6)) in
    0|1) git -C work checkout -q main ;;
    2) git -C work checkout -q -B "topic-$((RANDOM % 3))" ;;
    3) git -C work checkout -q main; git -C work tag -f "v$((RANDOM % 4))" >/dev/null ;;
    4) git -C work checkout -q main
       # Not a root commit: a bundle built on a history it shares nothing with has no prerequisite
       # and would count below as a full one.
       [ "$(git -C work rev-list --count HEAD)" -gt 1 ] && git -C work commit -q --amend -m "rewritten $N" ;;
    5) git -C work branch -f "side-$((RANDOM % 2))" >/dev/null ;;
  esac
  echo "$N" >>work/file && git -C work add file && git -C work commit -q -m "change $N"
  publish_upstream
}
publish_upstream() {
  git -C work push -q --force --all "$WORK/public.git"
  git -C work push -q --force --tags "$WORK/public.git"
}
