#!/usr/bin/env bash
# Several repositories at once (`jobs: 4`, and --jobs on the command line) over a slow HTTP link:
# the summary and the records keep the configuration's order, a failing repository disturbs no
# other, and SIGTERM during a four-way run ends every git at once and writes no record for the
# repositories it cut short (exit 130 for a one-shot command, 0 for the daemon); the next run
# completes.
SUPPORT=$(realpath "$(dirname "$0")/../support")
source "$(dirname "$0")/lib.sh"

TOKEN=parallel-token
export PARALLEL_TOKEN=$TOKEN
NAMES="r1 r2 r3 r4 r5 r6"
mkdir remotes
for name in $NAMES; do
  git init -q -b main "src-$name"
  for i in 1 2; do echo "$i" >>"src-$name/f" && git -C "src-$name" add f && git -C "src-$name" commit -q -m "$i"; done
  git init -q --bare "remotes/$name.git"
  git -C "src-$name" push -q "$WORK/remotes/$name.git" main
done
python3 -B "$SUPPORT/git_http_server.py" --root remotes --token "$TOKEN" --port-file port --delay 0.4 >server.log 2>&1 &
SERVER=$!
trap 'kill $SERVER 2>/dev/null; pkill -KILL -f "$WORK/mirrors" 2>/dev/null || true; rm -rf "$WORK"' EXIT
for _ in $(seq 150); do [ -s port ] && break; sleep 0.1; done
BASE="http://127.0.0.1:$(cat port)"
{
  echo "shared_folder: $WORK/shared"
  echo "mirror_folder: $WORK/mirrors"
  echo "pat_env_var: PARALLEL_TOKEN"
  echo "jobs: 4"
  echo "stop_grace_seconds: 0"
  echo "repos:"
  for name in $NAMES; do printf '  - name: %s\n    url: %s/%s.git\n' "$name" "$BASE" "$name"; done
  printf '  - name: broken\n    url: %s/missing.git\n' "$BASE"
} >host.yaml
records() { python3 -c 'import json,sys; r=json.load(open(sys.argv[1]))["repos"]; print(" ".join(n + (":error" if r[n].get("error") else ":ok") for n in r))' "${1:-shared}/manifest.json"; }

run_tl fetch -c host.yaml
check "four at once: exit code (one repository fails)" 1 "$RC"
check "the summary keeps the configuration's order" "r1 r2 r3 r4 r5 r6 broken" \
  "$(sed -n 's/^  \[.\] \([a-z0-9]*\).*/\1/p' <<<"$OUT" | tr '\n' ' ' | sed 's/ $//')"
check "every repository has its record; only the broken one failed" \
  "r1:ok r2:ok r3:ok r4:ok r5:ok r6:ok broken:error" "$(records)"
contains "the summary's last line gives the time" "  소요 시간 " "$OUT"
for name in $NAMES; do
  (cd "shared/bundles/$name" && sha256sum --quiet -c ./*.bundle.sha256) || fail "$name: a bundle without its checksum"
done

# SIGTERM while four clones of new mirrors run.
sed -i 's|mirror_folder: .*|mirror_folder: '"$WORK"'/mirrors2|; s|shared_folder: .*|shared_folder: '"$WORK"'/shared2|' host.yaml
setsid "$TIDELANE" fetch -c host.yaml --jobs 4 >term.out 2>&1 &
PID=$!
for _ in $(seq 100); do [ "$(grep -c 'Mirror clone' term.out)" -ge 4 ] && break; sleep 0.05; done
check "four clones run at once" 4 "$(grep -c 'Mirror clone' term.out)"
kill -TERM "$PID"
set +e; wait "$PID"; RC=$?; set -e
check "SIGTERM: exit code" 130 "$RC"
sleep 1
check "SIGTERM: no git of the run left a second later" gone "$(pgrep -f "$WORK/mirrors2" >/dev/null && echo alive || echo gone)"
check "SIGTERM: no record for the repositories cut short" "" "$(python3 -c 'import json,sys
try: print(" ".join(json.load(open(sys.argv[1]))["repos"]))
except FileNotFoundError: print("")' shared2/manifest.json)"
run_tl fetch -c host.yaml
check "the next run completes" "r1:ok r2:ok r3:ok r4:ok r5:ok r6:ok broken:error" "$(records shared2)"

# The daemon stopped by SIGTERM during a four-way cycle ends its gits and exits 0.
for name in $NAMES; do echo 3 >>"src-$name/f" && git -C "src-$name" commit -q -am 3 && git -C "src-$name" push -q "$WORK/remotes/$name.git" main; done
"$TIDELANE" run -c host.yaml --mode fetch --interval 5 >daemon.out 2>&1 &
PID=$!
for _ in $(seq 100); do [ "$(grep -c 'Fetch all' daemon.out)" -ge 4 ] && break; sleep 0.05; done
kill -TERM "$PID"
set +e; wait "$PID"; RC=$?; set -e
check "daemon SIGTERM: exit code" 0 "$RC"
sleep 1
check "daemon SIGTERM: no git of the run left a second later" gone "$(pgrep -f "$WORK/mirrors2" >/dev/null && echo alive || echo gone)"

finish
