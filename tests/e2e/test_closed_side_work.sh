#!/usr/bin/env bash
# Work done inside the closed network meets upstream's changes: one upstream, three closed remotes
# whose developers committed on main, re-made tag v1 and made a branch of their own, each handled by
# another `on_diverged`. Then upstream rewrites main, and a developer keeps pushing while the push
# side runs again and again: none of their commits may end unreachable. DEV_ROUNDS lengthens it.
source "$(dirname "$0")/lib.sh"

ROUNDS=${DEV_ROUNDS:-20}
POLICIES="keep skip force"

git init -q -b main work
git init -q --bare public.git
change() { echo "$1" >>work/f && git -C work add f && git -C work commit -q -m "$1"; }
publish() { git -C work push -q --force --all "$WORK/public.git" && git -C work push -q --force --tags "$WORK/public.git"; }
change one && git -C work tag -a v1 -m v1 && git -C work branch old && publish
{
  echo "shared_folder: $WORK/shared"
  echo "repos:"
  for p in $POLICIES; do
    printf '  - name: app-%s\n    url: %s/public.git\n    remote_url: %s/closed-%s.git\n    on_diverged: %s\n' \
      "$p" "$WORK" "$WORK" "$p" "$p"
    git init -q --bare -b main "closed-$p.git"
  done
} >repos.yaml
{ cat repos.yaml; echo "mirror_folder: $WORK/host"; } >host.yaml
{ cat repos.yaml; echo "mirror_folder: $WORK/vdi"; echo "prune: true"; } >vdi.yaml
cycle() { run_tl fetch -c host.yaml; check "$1: fetch exit code" 0 "$RC"; run_tl push -c vdi.yaml "${@:2}"; }
at() { git -C "$1" rev-parse -q --verify "$2" || echo none; }
kept_of() { git -C "$1" for-each-ref --format='%(refname)' refs/heads/tidelane-kept/; }

cycle "first"
check "first: push exit code" 0 "$RC"

# Inside the closed network, on each remote: a commit on main, v1 re-made, a branch of their own.
for p in $POLICIES; do
  git clone -q "closed-$p.git" "dev-$p"
  git -C "dev-$p" commit -q --allow-empty -m "closed-side work on $p"
  git -C "dev-$p" tag -f v1 >/dev/null
  git -C "dev-$p" push -q origin main HEAD:refs/heads/mine
  git -C "dev-$p" push -q -f origin refs/tags/v1
done
change two && git -C work tag v2 && publish && git -C public.git branch -D old -q
cycle "diverged"
check "diverged: skip fails the run" 1 "$RC"
for p in $POLICIES; do
  DEV=$(git -C "dev-$p" rev-parse HEAD)
  check "$p: v2 arrived" "$(at public.git v2)" "$(at "closed-$p.git" v2)"
  check "$p: the closed-only branch is untouched" "$DEV" "$(at "closed-$p.git" refs/heads/mine)"
  check "$p: the branch upstream deleted is pruned" none "$(at "closed-$p.git" refs/heads/old)"
done

DEV=$(git -C dev-keep rev-parse HEAD)
KEPT=$(kept_of closed-keep.git)
check "keep: main follows upstream" "$(at public.git main)" "$(at closed-keep.git main)"
check "keep: the closed-side commit is on the kept branch" "$DEV" "$(at closed-keep.git "$KEPT")"
contains "keep: kept under the branch's name" "refs/heads/tidelane-kept/main/$(date +%Y%m%d)_" "$KEPT"
check "keep: the re-made tag is untouched" "$DEV" "$(at closed-keep.git v1)"
contains "keep: the summary names both" "[+] app-keep -> 1개 번들 처리 (폐쇄망에서 갈라진 ref: refs/heads/main → $KEPT (${DEV:0:12}), refs/tags/v1 (그대로 둠: ${DEV:0:12}))" "$OUT"
contains "keep: a warning names the kept branch" "폐쇄망에서만 만든 커밋을 보존 브랜치에 남기고 upstream을 따릅니다: refs/heads/main → $KEPT" "$OUT"

SKIP_DEV=$(git -C dev-skip rev-parse HEAD)
DEV=$SKIP_DEV
check "skip: main stays as the developer left it" "$DEV" "$(at closed-skip.git main)"
check "skip: v1 too" "$DEV" "$(at closed-skip.git v1)"
check "skip: nothing kept" "" "$(kept_of closed-skip.git)"
contains "skip: the failure names the refs" "[!] app-skip -> 폐쇄망에서만 바뀐 ref를 건너뛰었습니다 (on_diverged: skip): refs/heads/main, refs/tags/v1" "$OUT"

DEV=$(git -C dev-force rev-parse HEAD)
check "force: main overwritten" "$(at public.git main)" "$(at closed-force.git main)"
check "force: v1 overwritten" "$(at public.git v1)" "$(at closed-force.git v1)"
contains "force: the warning names the commit lost" "폐쇄망에서만 있던 커밋을 덮어썼습니다 (on_diverged: force): refs/heads/main (덮어씀: ${DEV:0:12})" "$OUT"

run_tl status -c vdi.yaml --json
diverged_of() { python3 -c 'import json,sys; r=[x for x in json.load(sys.stdin) if x["name"]==sys.argv[1]][0]; print(r["pending"], " ".join(d["ref"]+":"+d["action"] for d in r["diverged"]))' "$1" <<<"$OUT"; }
check "status: keep" "False refs/heads/main:kept refs/tags/v1:left" "$(diverged_of app-keep)"
check "status: skip waits for the operator" "True refs/heads/main:skipped refs/tags/v1:skipped" "$(diverged_of app-skip)"
check "status: force" "False refs/heads/main:overwritten refs/tags/v1:overwritten" "$(diverged_of app-force)"
run_tl status -c vdi.yaml
contains "status: the table names them" "app-skip: refs/heads/main (건너뜀: ${SKIP_DEV:0:12})" "$OUT"

# Upstream rewrites main: the old tip is upstream history, so the closed remote follows, keeping nothing.
# The push side runs as the daemon this time: its warnings name what stays diverged (the tag).
git -C work reset -q --hard HEAD~1 && change "two, rewritten" && publish
run_tl fetch -c host.yaml
"$TIDELANE" run -c vdi.yaml --mode push --interval 5 --repo app-keep >daemon.out 2>&1 &
DAEMON=$!
for _ in $(seq 200); do grep -q "다음 실행" daemon.out && break; sleep 0.05; done
kill -TERM "$DAEMON" && wait "$DAEMON" || true
check "rewrite: main follows" "$(at public.git main)" "$(at closed-keep.git main)"
check "rewrite: no second kept branch" "$KEPT" "$(kept_of closed-keep.git)"
lacks "rewrite: main did not diverge" "refs/heads/main →" "$(cat daemon.out)"
KEEP_DEV=$(git -C dev-keep rev-parse HEAD)
contains "daemon: its warning names the tag left" \
  "[WARNING] tidelane.daemon:   폐쇄망에서 갈라진 ref: app-keep - refs/tags/v1 (그대로 둠: ${KEEP_DEV:0:12})" "$(cat daemon.out)"

# A developer pushes to main in a loop while the push side runs again and again.
git -C dev-keep fetch -q && git -C dev-keep reset -q --hard origin/main
: >pushed-by-dev
(
  i=0
  while [ ! -e stop-dev ]; do
    i=$((i + 1))
    git -C dev-keep fetch -q origin 2>/dev/null && git -C dev-keep reset -q --hard origin/main
    git -C dev-keep commit -q --allow-empty -m "dev $i"
    if git -C dev-keep push -q origin HEAD:refs/heads/main 2>/dev/null; then git -C dev-keep rev-parse HEAD >>pushed-by-dev; fi
    sleep "0.$((RANDOM % 3))"
  done
) &
DEV_LOOP=$!
for round in $(seq "$ROUNDS"); do
  change "upstream $round" && publish
  cycle "round $round" --repo app-keep
  [ "$RC" = 0 ] || fail "round $round: push exit code $RC: $OUT"
done
touch stop-dev && wait "$DEV_LOOP"
# A ref whose lease broke in the last round waits for this run.
run_tl push -c vdi.yaml --repo app-keep
check "after the loop: push exit code" 0 "$RC"
REACHABLE=$(git -C closed-keep.git rev-list --all)
LOST=0
while read -r id; do grep -qx "$id" <<<"$REACHABLE" || LOST=$((LOST + 1)); done <pushed-by-dev
echo "developer pushed $(wc -l <pushed-by-dev) commits; $(kept_of closed-keep.git | wc -l) kept branches"
[ "$(wc -l <pushed-by-dev)" -gt 0 ] || fail "the developer's loop pushed nothing"
check "developer loop: no commit of theirs unreachable" 0 "$LOST"
check "developer loop: upstream's last commit arrived" yes "$(grep -qx "$(at public.git main)" <<<"$REACHABLE" && echo yes || echo no)"

finish
