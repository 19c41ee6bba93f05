#!/usr/bin/env bash
# A complete trip on one machine: a "public" repository is carried into a "closed" one through a
# shared folder, twice (a full bundle, then an incremental one). Everything happens in a fresh
# temporary folder that is removed at the end; no network is used.
#
#   scripts/demo.sh build/tidelane
set -euo pipefail

if [ $# -ne 1 ] || [ ! -x "$1" ]; then
  echo "usage: $0 PATH-TO-TIDELANE-BINARY" >&2
  exit 2
fi
TIDELANE=$(realpath "$1")
DEMO=$(mktemp -d "${TMPDIR:-/tmp}/tidelane-demo-XXXXXX")
trap 'rm -rf "$DEMO"' EXIT
cd "$DEMO"

# Keep the user's own git settings out of the demo and fix the author of its commits.
export GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1
export GIT_AUTHOR_NAME="Demo Developer" GIT_AUTHOR_EMAIL=dev@example.invalid
export GIT_COMMITTER_NAME="Demo Developer" GIT_COMMITTER_EMAIL=dev@example.invalid

if [ -t 1 ]; then BOLD=$'\033[1m' PLAIN=$'\033[0m'; else BOLD="" PLAIN=""; fi
step() { printf '\n%s== %s%s\n' "$BOLD" "$*" "$PLAIN"; }
tl() { echo "\$ tidelane $*"; "$TIDELANE" "$@"; }
refs() { git -C "$1" for-each-ref --format='%(refname) %(objectname)' refs/heads refs/tags; }
commit() {  # commit FILE TEXT MESSAGE, in the developer's work clone
  echo "$2" >>"work/$1"
  git -C work add "$1"
  git -C work commit -q -m "$3"
}

step "1. A public upstream repository with branches and tags (folder: $DEMO)"
git init -q --bare public.git
git init -q --bare closed.git
git clone -q public.git work 2>/dev/null
git -C work checkout -q -b main
commit README.md "# Demo project" "Add README"
git -C work tag v1.0
git -C work checkout -q -b develop
commit app.txt "first feature" "Start a feature"
git -C work tag -a v1.1-rc -m "Release candidate"
git -C work checkout -q main
git -C work push -q --all origin
git -C work push -q --tags origin
refs public.git

step "2. Configuration: both machines share one folder; each keeps its own repositories"
# The Host PC and the VDI are two machines; here two files that differ only in mirror_folder.
for side in host vdi; do
  cat >"$side.yaml" <<EOF
shared_folder: $DEMO/shared             # carried between the two networks
mirror_folder: $DEMO/$side-repos         # this machine's bare repositories
log_folder: $DEMO/logs
repos:
  - name: demo
    url: $DEMO/public.git                # the public remote (read by fetch)
    remote_url: $DEMO/closed.git         # the closed-network remote (written by push)
EOF
done
cat host.yaml

step "3. Host PC: fetch the upstream and write a full bundle into the shared folder"
tl fetch -c host.yaml
ls shared/bundles/demo

step "4. VDI: push the pending bundle into the closed-network remote"
tl push -c vdi.yaml

step "5. Status: the manifest in the shared folder"
tl status -c vdi.yaml

step "6. Upstream moves on: a new commit, a new tag and a new branch"
sleep 1  # bundle names carry the time to the second
commit README.md "More documentation" "Extend README"
git -C work tag v1.2
git -C work checkout -q -b hotfix
commit fix.txt "urgent fix" "Fix a bug"
git -C work push -q --all origin
git -C work push -q --tags origin

step "7. Second round: fetch writes an incremental bundle, push carries it"
echo "(On the VDI, git's \"remote origin already exists\" is expected: the remote is set anew on every run.)"
tl fetch -c host.yaml
ls shared/bundles/demo
tl push -c vdi.yaml
tl status -c vdi.yaml

step "8. Result: the closed remote's branches and tags against the upstream's"
echo "upstream (public.git):"
refs public.git | sed 's/^/  /'
echo "closed network (closed.git):"
refs closed.git | sed 's/^/  /'
if [ "$(refs public.git)" != "$(refs closed.git)" ]; then
  echo "FAILED: the closed remote does not match the upstream" >&2
  exit 1
fi
echo "OK: every branch and tag of the upstream arrived unchanged in the closed network"
