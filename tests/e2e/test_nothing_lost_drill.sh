#!/usr/bin/env bash
# A randomized drill of the faults a transfer meets: pushes skipped, the newest bundle held back
# for a while, either side killed at a random moment; upstream grows, rewrites, and moves refs alone
# (branches cut at older commits, tags moved back, deletions, pruned on the closed side), which must
# travel without a full bundle. Throughout, no record may be marked pushed while the closed remote
# lacks one of its refs (unless it holds exactly the refs of a transfer published after the record),
# and no bundle may be visible without a checksum that matches it. At the end one more fetch and
# one push bring the closed remote level with upstream. DRILL_SEED and DRILL_CYCLES repeat or
# lengthen a run; DRILL_REPOS carries the upstream as that many repositories (each to its own closed
# remote, the late bundles those of the first) and DRILL_JOBS handles that many at once.
source "$(dirname "$0")/lib.sh"

SEED=${DRILL_SEED:-$(( $(date +%s) % 100000 ))}
CYCLES=${DRILL_CYCLES:-24}
REPOS=${DRILL_REPOS:-1}
JOBS=${DRILL_JOBS:-1}
RANDOM=$SEED
echo "drill seed $SEED, $CYCLES cycles, $REPOS repositories, jobs $JOBS"

# The repositories app, app2, app3 ... and their closed remotes closed.git, closed2.git ...
NAMES=app
for i in $(seq 2 "$REPOS"); do NAMES="$NAMES app$i"; done
closed_of() { echo "closed${1#app}.git"; }
git init -q --bare public.git
for name in $NAMES; do git init -q --bare "$(closed_of "$name")"; done
git init -q -b main work
echo 0 >work/file && git -C work add file && git -C work commit -q -m start
for side in host vdi; do
  {
    echo "shared_folder: $WORK/shared"
    echo "mirror_folder: $WORK/$side"
    echo "jobs: $JOBS"
    echo "repos:"
    for name in $NAMES; do
      printf '  - name: %s\n    url: %s/public.git\n    remote_url: %s/%s\n' "$name" "$WORK" "$WORK" "$(closed_of "$name")"
    done
  } >"$side.yaml"
done
echo "prune: true" >>vdi.yaml
mkdir -p held
refs() { git -C "$1" for-each-ref --format='%(refname) %(objectname)' refs/heads refs/tags; }

# side CONFIG COMMAND: runs one side, and in some runs kills it (and its git) at a random moment.
KILLS=0
side() {
  local command=$1
  set +e
  setsid "$TIDELANE" "$command" -c "$2" >"$WORK/.out" 2>&1 &
  local pid=$!
  if chance 30; then
    sleep "0.$((RANDOM % 10))$((RANDOM % 10))"
    kill -KILL -- "-$pid" 2>/dev/null && KILLS=$((KILLS + 1))
  fi
  { wait "$pid"; } 2>/dev/null
  RC=$?
  set -e
}

CLAIMS=0
# Every record marked pushed names refs that the closed remote holds at the recorded ids, or the
# closed remote holds exactly what a transfer published after the record carried.
check_claims() {
  local short
  short=$(python3 - "$WORK/shared" <<'EOF'
import glob, json, os, re, subprocess, sys
try:
    repos = json.load(open(os.path.join(sys.argv[1], "manifest.json")))["repos"]
except FileNotFoundError:
    sys.exit(0)
def stamp(name, file):
    m = re.match(re.escape(name) + r"_(\d{8}_\d{6})", file or "")
    return m.group(1) if m else ""
def tips(refs):
    return {ref: oid for ref, oid in refs.items() if ref.startswith(("refs/heads/", "refs/tags/"))}
def states_after(name, after):
    for path in glob.glob(os.path.join(sys.argv[1], "bundles", name, name + "_*.refs")):
        if stamp(name, os.path.basename(path)) > after:
            body = open(path).read().split("\n\n", 1)[1]
            yield tips(dict(line.split()[::-1] for line in body.splitlines()))
for name, record in repos.items():
    if record.get("pushed") is not True:
        continue
    closed = tips(dict(l.split()[::-1] for l in subprocess.run(
        ["git", "-C", "closed" + name[len("app"):] + ".git", "for-each-ref", "--format=%(objectname) %(refname)"],
        capture_output=True, text=True, check=True).stdout.splitlines()))
    short = [f"{name}: {ref} recorded {oid}, closed has {closed.get(ref)}"
             for ref, oid in tips(record["refs"]).items() if closed.get(ref) != oid]
    # A fetch killed between publishing a transfer and recording it leaves the record behind: the
    # push then rightly carries that newer transfer, and the closed remote holds exactly its refs.
    if short and closed not in states_after(name, stamp(name, record.get("last_bundle_file"))):
        print("\n".join(short))
EOF
  )
  [ -z "$short" ] || fail "cycle $1: a record marked pushed lacks refs on the closed remote"$'\n'"$short"
}

# Every bundle in the shared folder is whole: its checksum file is there and matches.
check_whole_bundles() {
  local bad=""
  for bundle in "$WORK"/shared/bundles/*/*.bundle; do
    [ -e "$bundle" ] || continue
    (cd "$(dirname "$bundle")" && sha256sum --quiet -c "$(basename "$bundle").sha256" >/dev/null 2>&1) ||
      bad="$bad $(basename "$bundle")"
  done
  [ -z "$bad" ] || fail "cycle $1: bundles without a matching checksum:$bad"
}

HELD=0 SKIPPED=0 CARRIED=0 FULL=0 FULL_BYTES=0 FRESH=0
# What a fetch added to the shared folder; for each new transfer, what a full bundle would have been.
count_new_files() {
  local file transfer=""
  for file in shared/bundles/app/*; do
    [ -f "$file" ] && ! grep -qxF "$(basename "$file")" seen 2>/dev/null || continue
    basename "$file" >>seen
    CARRIED=$((CARRIED + $(stat -c %s "$file")))
    case $file in
      *.refs) transfer=1 ;;
      # A full bundle names no prerequisite ("-<id>" lines) before the blank line ending its header.
      *.bundle) [ -n "$(sed -n '/^-/p;/^$/q' "$file" | head -1)" ] || FULL=$((FULL + 1)) ;;
    esac
  done
  [ -z "$transfer" ] || [ ! -d host/app.git ] ||
    FULL_BYTES=$((FULL_BYTES + $(git -C host/app.git bundle create - --all 2>/dev/null | wc -c)))
}
for cycle in $(seq "$CYCLES"); do
  change_upstream
  # A fetch that finds no mirror, or no record (a kill came before the run's records were written,
  # which with several repositories at once come at the run's end), starts over with a full bundle.
  if [ ! -d host/app.git ] || ! grep -q '"app"' shared/manifest.json 2>/dev/null; then FRESH=$((FRESH + 1)); fi
  side fetch host.yaml
  count_new_files
  check_whole_bundles "$cycle"
  if chance 25; then  # the copy of the newest bundle is late
    newest=$(ls shared/bundles/app/*.bundle 2>/dev/null | sort | tail -1 || true)
    if [ -n "$newest" ]; then mv "$newest" "$newest.sha256" held/; HELD=$((HELD + 1)); fi
  fi
  if chance 30; then mv held/* shared/bundles/app/ 2>/dev/null || true; fi
  if chance 35; then SKIPPED=$((SKIPPED + 1)); continue; fi
  side push vdi.yaml
  CLAIMS=$((CLAIMS + $(python3 -c 'import json,sys
try: print(sum(r.get("pushed") is True for r in json.load(open(sys.argv[1]))["repos"].values()))
except FileNotFoundError: print(0)' shared/manifest.json)))
  check_claims "$cycle"
done

mv held/* shared/bundles/app/ 2>/dev/null || true
run_tl fetch -c host.yaml
check "final fetch exit code" 0 "$RC"
[ "$RC" = 0 ] || echo "$OUT"
check_whole_bundles final
run_tl push -c vdi.yaml
check "final push exit code" 0 "$RC"
[ "$RC" = 0 ] || echo "$OUT"
for name in $NAMES; do
  check "$name: closed remote equals upstream" "$(refs public.git)" "$(refs "$(closed_of "$name")")"
done
check_claims final
echo "drill figures: $CYCLES cycles, $KILLS kills, $SKIPPED pushes skipped, $HELD bundles held back, $CLAIMS pushed records checked"
echo "carried: $CARRIED bytes in all (bundles, ref states, checksums) against $FULL_BYTES bytes had every transfer been a full bundle; $FULL full bundles, $FRESH fetches without a mirror or a record"
# A full bundle only where a fetch started over (the first clone, or one a kill cut short).
[ "$FULL" -le "$FRESH" ] && pass "no full bundle but where a fetch started over" || fail "$FULL full bundles for $FRESH fetches that started over"
finish
