#!/usr/bin/env bash
# A shared folder turned against the machines: a FIFO, links, a folder or a device where the
# manifest or its lock belongs, bundle folders that are links, a bundle that is a link. Each is
# refused with a clear error, nothing hangs, no byte of a linked file travels, nothing outside the
# folders is created or deleted, and a daemon stuck on it still stops at once. A manifest's ref
# name cannot forge log lines.
source "$(dirname "$0")/lib.sh"

git init -q -b main work
echo one >work/f && git -C work add f && git -C work commit -q -m one
git init -q --bare public.git
git init -q --bare closed.git
git -C work push -q "$WORK/public.git" main
mkdir outside
echo "PRIVATE-BYTES-4711" >outside/private
printf 'shared_folder: %s/shared\nmirror_folder: %s/m\nrepos:\n  - name: app\n    url: %s/public.git\n    remote_url: %s/closed.git\n' \
  "$WORK" "$WORK" "$WORK" "$WORK" >cfg.yaml
sed "s#$WORK/m\$#$WORK/vdi#" cfg.yaml >vdi.yaml
mkdir -p shared
M=shared/manifest.json
bounded() { set +e; timeout 20 "$TIDELANE" "$@" >"$WORK/.out" 2>"$WORK/.err"; RC=$?; set -e; OUT=$(cat .out); ERR=$(cat .err); }

for kind in fifo private-link device-link folder; do
  rm -rf "$M"
  case $kind in
    fifo) mkfifo "$M" ;;
    private-link) ln -s "$WORK/outside/private" "$M" ;;
    device-link) ln -s /dev/zero "$M" ;;
    folder) mkdir "$M" ;;
  esac
  for command in fetch push status; do
    bounded "$command" -c cfg.yaml
    check "$kind, $command: refused, not hung" 1 "$RC"
    contains "$kind, $command: says why" "manifest 파일이 일반 파일이 아닙니다" "$ERR"
  done
done
check "no byte of the linked file copied" "" "$(grep -rl PRIVATE-BYTES shared m 2>/dev/null || true)"
check "the linked file unchanged" "PRIVATE-BYTES-4711" "$(cat outside/private)"

# A daemon whose every cycle meets the FIFO still stops on SIGTERM at once.
rm -rf "$M" && mkfifo "$M"
"$TIDELANE" run -c cfg.yaml --mode fetch --interval 1 >daemon.out 2>&1 &
DAEMON=$!
for _ in $(seq 100); do grep -q "실행 중 오류 발생" daemon.out && break; sleep 0.05; done
contains "the daemon reports the cycle" "manifest 파일이 일반 파일이 아닙니다" "$(cat daemon.out)"
START=$(date +%s%N)
kill -TERM "$DAEMON"
set +e; timeout 5 tail --pid="$DAEMON" -f /dev/null; wait "$DAEMON"; DRC=$?; set -e
ELAPSED_MS=$(( ($(date +%s%N) - START) / 1000000 ))
check "the daemon stops" 0 "$DRC"
check "within about a second" yes "$([ "$ELAPSED_MS" -lt 2500 ] && echo yes || echo "no: $ELAPSED_MS ms")"
rm -f "$M"

# A dangling link in place of the lock file creates nothing where it points.
run_tl fetch -c cfg.yaml
check "a normal fetch" 0 "$RC"
rm -f "$M.lock" && ln -s "$WORK/outside/created-by-lock" "$M.lock"
echo two >>work/f && git -C work commit -q -am two && git -C work push -q "$WORK/public.git" main
run_tl fetch -c cfg.yaml
check "fetch beside a lock link" 0 "$RC"
check "nothing created through the link" no "$([ -e outside/created-by-lock ] && echo yes || echo no)"

# A link in place of the backup is replaced, never written through.
rm -f "$M.bak" && ln -s "$WORK/outside/private" "$M.bak"
echo two-b >>work/f && git -C work commit -q -am two-b && git -C work push -q "$WORK/public.git" main
run_tl fetch -c cfg.yaml
check "fetch beside a backup link" 0 "$RC"
check "the backup is a file of its own" "no link" "$([ -L "$M.bak" ] && echo link || echo "no link")"
check "the linked file untouched" "PRIVATE-BYTES-4711" "$(cat outside/private)"

# Bundle folders that are links: refused, nothing written or deleted outside.
mkdir -p outside/bundles/app
touch -d '2000-01-01' outside/bundles/app/old.bundle
mv shared/bundles shared/bundles.real
ln -s "$WORK/outside/bundles" shared/bundles
echo three >>work/f && git -C work commit -q -am three && git -C work push -q "$WORK/public.git" main
run_tl fetch -c cfg.yaml
check "bundles as a link: fetch fails" 1 "$RC"
contains "bundles as a link: says why" "실제 폴더가 아니어서 쓰지도 지우지도 않습니다" "$OUT$ERR"
check "bundles as a link: nothing written or deleted there" "old.bundle" "$(ls outside/bundles/app)"
rm shared/bundles && mv shared/bundles.real shared/bundles
mv shared/bundles/app shared/app.real
ln -s "$WORK/outside/bundles/app" shared/bundles/app
run_tl fetch -c cfg.yaml
check "bundles/<name> as a link: fetch fails" 1 "$RC"
check "bundles/<name> as a link: nothing written or deleted there" "old.bundle" "$(ls outside/bundles/app)"
run_tl push -c vdi.yaml
check "bundles/<name> as a link: push fails" 1 "$RC"
rm shared/bundles/app && mv shared/app.real shared/bundles/app

# A bundle that is a link is never applied.
echo four >>work/f && git -C work commit -q -am four && git -C work push -q "$WORK/public.git" main
run_tl fetch -c cfg.yaml
check "fetch with real folders again" 0 "$RC"
for b in shared/bundles/app/*.bundle; do mv "$b" "outside/$(basename "$b")"; ln -s "$WORK/outside/$(basename "$b")" "$b"; done
run_tl push -c vdi.yaml
check "linked bundles: not applied" "" "$(git -C closed.git for-each-ref)"
check "linked bundles: the record stays pending" 1 "$RC"
for b in shared/bundles/app/*.bundle; do rm "$b"; mv "outside/$(basename "$b")" "$b"; done

# A ref name in the manifest that holds a line break and ESC forges no log line: the console and
# the log file show it escaped, inside its record's one line, and the summary on its result's line.
python3 - "$M" <<'EOS'
import json, sys
doc = json.load(open(sys.argv[1], encoding="utf-8"))
forged = "refs/heads/x\n2024-05-01 09:30:00 [INFO ] tidelane.pusher: [app] Push 완료 (9개 번들 처리)\x1b[2K"
doc["repos"]["app"]["refs"][forged] = "a" * 40
json.dump(doc, open(sys.argv[1], "w", encoding="utf-8"), ensure_ascii=False, indent=2)
EOS
printf 'log_folder: %s/logs\n' "$WORK" >>vdi.yaml
run_tl push -c vdi.yaml
check "forged ref name: the push fails for the missing ref" 1 "$RC"
log_file=$(ls logs/*.log)
stamp='^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} \[(DEBUG|INFO |WARNING|ERROR)\] tidelane\.[a-z_]+: '
check "forged ref name: every line of the log file is a record" "" "$(grep -Ev "$stamp" "$log_file" || true)"
check "forged ref name: every console line before the summary is a record" "" "$(sed '/^$/,$d' .out | grep -Ev "$stamp" || true)"
check "forged ref name: the summary's head, one result line and the time" 3 "$(sed '1,/^$/d' .out | wc -l)"
check "forged ref name: no ESC written" 0 "$(cat "$log_file" .out | grep -c $'\x1b' || true)"
contains "forged ref name: shown escaped" 'refs/heads/x\x0a2024-05-01 09:30:00 [INFO ] tidelane.pusher: [app] Push 완료 (9개 번들 처리)\x1b[2K' \
  "$(cat "$log_file")"

finish
