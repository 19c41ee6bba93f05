#!/usr/bin/env bash
# Signed bundles against someone who can write the shared folder, without the key, and swaps a
# foreign bundle in at the moment the program touches a file: over the published bundle whenever
# the push side opens any of its files, or over the temporary bundle while the fetch side
# publishes it, at once or after a random pause (up to 150 ms), so that swaps land anywhere from
# before the check to after the use. Every round ends with the real bundle applied or with the bundle refused; the
# closed remote and the closed side's repository never hold a commit that upstream does not.
# SWAP_ROUNDS sets the rounds per side (default 15).
SUPPORT=$(cd "$(dirname "$0")/../support" && pwd)
source "$(dirname "$0")/lib.sh"
ROUNDS=${SWAP_ROUNDS:-15}

git init -q -b main work
git init -q --bare public.git
change() { echo "$1" >>work/f && git -C work add f && git -C work commit -q -m "$1" && git -C work push -q "$WORK/public.git" main; }
refs() { git -C "$1" for-each-ref --format='%(refname) %(objectname)' refs/heads refs/tags; }
# Commits of repository $1 that upstream lacks.
foreign_commits() {
  [ -d "$1" ] || return 0
  git -C "$1" rev-list --all | git -C public.git cat-file --batch-check | grep -c missing || true
}

git init -q -b main foreign
echo evil >foreign/x && git -C foreign add x && git -C foreign commit -q -m evil
git -C foreign branch planted
git -C foreign bundle create -q "$WORK/foreign.bundle" --all

signed_configs

ATTACKER=
attack() {  # MAX_DELAY_MS PATTERN [--over-self]
  rm -f swaps
  python3 -B "$SUPPORT/swap_attacker.py" --watch shared/bundles/app --foreign foreign.bundle \
    --count-file swaps --seed "$RANDOM" --max-delay-ms "$1" --on "${@:2}" &
  ATTACKER=$!
  for _ in $(seq 100); do [ -s swaps ] && break; sleep 0.05; done
}
stop_attack() { [ -z "$ATTACKER" ] || { kill "$ATTACKER" 2>/dev/null; wait "$ATTACKER" 2>/dev/null; ATTACKER=; } || true; }
swaps() { if [ -s swaps ]; then cat swaps; else echo 0; fi; }
trap 'stop_attack; rm -rf "$WORK"' EXIT

for side in push fetch; do
  refused=0 applied=0 swapped=0 bad=0
  for i in $(seq "$ROUNDS"); do
    rm -rf shared host vdi closed.git && git init -q --bare closed.git && mkdir -p shared/bundles/app
    change "$side $i"
    # Odd rounds swap at once, even rounds after a random pause.
    delay=$(( i % 2 ? 0 : 150 ))
    if [ "$side" = fetch ]; then attack "$delay" '\.bundle\.tmp-' --over-self; fi
    run_tl fetch -c host.yaml
    stop_attack
    [ "$RC" = 0 ] || { fail "$side round $i: fetch failed: $OUT"; continue; }
    [ "$side" = fetch ] && swapped=$((swapped + $(swaps)))
    if [ "$side" = push ]; then attack "$delay" '\.bundle(\.sha256(\.sig)?)?$'; fi
    run_tl push -c vdi.yaml
    stop_attack
    [ "$side" = push ] && swapped=$((swapped + $(swaps)))
    if [ "$RC" = 0 ] && [ "$(refs public.git)" = "$(refs closed.git)" ]; then
      applied=$((applied + 1))
    elif [ "$RC" = 1 ] && grep -qE '손상되었거나 불완전합니다|서명을 확인할 수 없는 번들입니다' <<<"$OUT"; then
      refused=$((refused + 1))
    else
      bad=$((bad + 1)); fail "$side round $i: neither applied nor refused (rc $RC): $OUT"
    fi
    n=$(( $(foreign_commits closed.git) + $(foreign_commits vdi/app.git) ))
    [ "$n" = 0 ] || fail "$side round $i: $n foreign commit(s) reached the closed side"
  done
  echo "$side side: $ROUNDS rounds, $swapped swaps, $applied applied, $refused refused"
  check "$side side: every round applied or refused" 0 "$bad"
  # The drill has teeth only if swaps landed where the program would have used them.
  [ "$refused" -gt 0 ] && pass "$side side: some swaps were caught" || fail "$side side: no swap was ever caught"
done

finish
