#!/usr/bin/env bash
# A randomized drill of a one-way link: a transfer system picks up what the fetch side writes,
# loses some files, delivers some twice, some late, all in its own order, renamed and into folders
# of its own; the push side reads them from a folder it cannot write. Upstream changes at random,
# some changes large enough to go out in parts. Throughout, the fetch side's folder keeps at most
# keep_transfers transfers. At the end one more transfer goes out (the one that names a transfer
# lost whole) and every late file arrives; where the push side still names a lost transfer, one
# `fetch --full --repo` makes up for it, and the closed remote equals upstream.
# DRILL_SEED and DRILL_CYCLES repeat or lengthen a run.
source "$(dirname "$0")/lib.sh"

SEED=${DRILL_SEED:-$(( $(date +%s) % 100000 ))}
CYCLES=${DRILL_CYCLES:-30}
KEEP=3
RANDOM=$SEED
echo "one-way drill seed $SEED, $CYCLES cycles"

git init -q --bare public.git
git init -q --bare closed.git
git init -q -b main work
echo 0 >work/file && git -C work add file && git -C work commit -q -m start
publish_upstream
one_way_configs "max_file_mb: 1
file_extension: bin
keep_transfers: $KEEP
prune: true"
mkdir -p incoming queue
refs() { git -C "$1" for-each-ref --format='%(refname) %(objectname)' refs/heads refs/tags; }

# The transfer system: what the fetch side wrote since the last pick-up goes into its queue.
pick_up() {
  local file
  while IFS= read -r file; do
    grep -qxF "$file" picked 2>/dev/null && continue
    echo "$file" >>picked
    cp "$WORK/outgoing/bundles/app/$file" queue/
  done < <(find outgoing/bundles/app -type f -printf '%f\n' 2>/dev/null)
}
DROPPED=0 TWICE=0 LATE=0
# put FILE: one delivery of a queued file, renamed, into one of the transfer's folders.
put() {
  local name
  name="T$RANDOM-$(basename "$1")"
  chance 30 && name=${name^^}
  mkdir -p "incoming/in$((RANDOM % 3))"
  cp "$1" "incoming/in$((RANDOM % 3))/$name" 2>/dev/null || { mkdir -p incoming/in0 && cp "$1" "incoming/in0/$name"; }
}
# deliver [all]: every queued file is lost, late (stays queued), delivered, or delivered twice, in a
# random order; with "all" every queued file arrives.
deliver() {
  local file
  chmod -R u+w incoming
  while IFS= read -r file; do
    if [ "${1:-}" != all ]; then
      if chance 6; then rm "$file"; DROPPED=$((DROPPED + 1)); continue; fi
      if chance 20; then LATE=$((LATE + 1)); continue; fi
      if chance 15; then put "$file"; TWICE=$((TWICE + 1)); fi
    fi
    put "$file"
    rm "$file"
  done < <(find queue -type f | shuf --random-source=<(yes "$RANDOM"))
  chmod -R a-w incoming
}

MOST=0 PUSH_FAILED=0
for cycle in $(seq "$CYCLES"); do
  change_upstream
  if chance 15; then  # a change that goes out in parts
    head -c 1500000 /dev/urandom >"work/blob$cycle" && git -C work add "blob$cycle" && git -C work commit -q -m "blob $cycle"
    publish_upstream
  fi
  run_tl fetch -c host.yaml
  [ "$RC" = 0 ] || fail "cycle $cycle: fetch failed: $OUT"
  kept=$(find outgoing/bundles/app -name '*.refs' | wc -l)
  [ "$kept" -gt "$MOST" ] && MOST=$kept
  pick_up
  deliver
  push_read_only
  [ "$RC" = 0 ] || PUSH_FAILED=$((PUSH_FAILED + 1))
done
[ "$MOST" -le "$KEEP" ] && pass "the fetch side kept at most $KEEP transfers (most: $MOST)" ||
  fail "the fetch side kept $MOST transfers"

# A transfer lost whole, ref state and all, is named only by the one after it: upstream moves once
# more, and that transfer arrives with every late file.
change_upstream
run_tl fetch -c host.yaml
[ "$RC" = 0 ] || fail "last fetch failed: $OUT"
pick_up
deliver all
push_read_only
RECOVERIES=0
while [ "$RC" != 0 ] && [ "$RECOVERIES" -lt 2 ]; do
  if ! grep -qE "아직 오지 않은 전송|아직 도착하지 않은 번들" <<<"$OUT"; then fail "the last push failed otherwise: $OUT"; break; fi
  RECOVERIES=$((RECOVERIES + 1))
  next_second
  run_tl fetch -c host.yaml --full --repo app
  [ "$RC" = 0 ] || fail "fetch --full failed: $OUT"
  pick_up
  deliver all
  push_read_only
done
check "the last push succeeds" 0 "$RC"
[ "$RC" = 0 ] || echo "$OUT"
check "the closed remote equals upstream" "$(refs public.git)" "$(refs closed.git)"
chmod -R u+w incoming
echo "drill figures: $CYCLES cycles, $DROPPED files lost, $TWICE delivered twice, $LATE late deliveries, $PUSH_FAILED pushes that waited, $RECOVERIES full transfers asked for"
finish
