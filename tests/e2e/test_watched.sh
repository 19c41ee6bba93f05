#!/usr/bin/env bash
# Watched without a person, through the built binary: the metrics file through a failing run and
# both sides (promtool accepts it), the event commands (a listener on 127.0.0.1 hears a failure and
# nothing of a healthy run; a hanging command is ended at its limit and the daemon goes on), the
# log folder's retention, and an upstream that uses Git LFS named at every fetch.
source "$(dirname "$0")/lib.sh"

LISTENER= DAEMON=
trap '[ -n "$DAEMON" ] && kill -KILL "$DAEMON" 2>/dev/null; [ -n "$LISTENER" ] && kill "$LISTENER" 2>/dev/null; rm -rf "$WORK"' EXIT

# A listener that appends each request's path and body to heard.log.
cat >listener.py <<'EOS'
import http.server, sys
class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        with open("heard.log", "ab") as log:
            log.write(self.path.encode() + b"\n" + body + b"\n")
        self.send_response(200)
        self.end_headers()
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
open("listener.port.tmp", "w").write(str(server.server_address[1]))
__import__("os").rename("listener.port.tmp", "listener.port")
server.serve_forever()
EOS
python3 -B listener.py &
LISTENER=$!
for _ in $(seq 100); do [ -s listener.port ] && break; sleep 0.05; done
PORT=$(cat listener.port)
touch heard.log

one_repo_world
change one
# Old and recent daily log files, and files of others.
mkdir logs
old_days=(100 31)
for d in "${old_days[@]}" 30 0; do echo x >"logs/tidelane_$(date -d "-$d days" +%Y%m%d).log"; done
echo x >logs/other_20200101.log
echo x >"logs/tidelane_20200101.log.keep"

# configs: host.yaml (fetch) and vdi.yaml (push), one metrics file for both.
common="shared_folder: $WORK/shared
log_folder: $WORK/logs
log_retention_days: 30
metrics_file: metrics/tidelane.prom
on_failure: [curl, -fsS, --max-time, '5', -H, 'Content-Type: application/json', --data-binary, '@-', 'http://127.0.0.1:$PORT/fail']
on_success: [tee, $WORK/success.json]"
printf '%s\nmirror_folder: %s\nrepos:\n  - name: app\n    url: %s\n' "$common" "$WORK/mirror" "$WORK/public.git" >host.yaml
printf '%s\nmirror_folder: %s\nrepos:\n  - name: app\n    remote_url: %s\n' "$common" "$WORK/vdi" "$WORK/closed.git" >vdi.yaml
mkdir metrics
metric() { grep -F "$1" metrics/tidelane.prom | awk '{print $2}'; }

# --- A healthy fetch, then a push: both sides in one file, which promtool accepts.
run_tl fetch -c host.yaml
check "healthy fetch exit code" 0 "$RC"
check "nothing heard of a healthy fetch" "" "$(cat heard.log)"
check "on_success read the run's document" "success fetch app" \
  "$(python3 -c 'import json; d=json.load(open("success.json")); print(d["event"], d["side"], d["repos"][0]["name"])')"
FIRST_SUCCESS=$(metric 'tidelane_repo_last_success_timestamp_seconds{repo="app",side="fetch"}')
[ -n "$FIRST_SUCCESS" ] && pass "last success recorded" || fail "no last success in: $(cat metrics/tidelane.prom)"
run_tl push -c vdi.yaml
check "push exit code" 0 "$RC"
check "push: last run succeeded" 1 "$(metric 'tidelane_repo_last_run_success{repo="app",side="push"}')"
check "push: one bundle applied" 1 "$(metric 'tidelane_repo_last_run_bundles{repo="app",side="push"}')"
check "fetch side kept by the push" "$FIRST_SUCCESS" "$(metric 'tidelane_repo_last_success_timestamp_seconds{repo="app",side="fetch"}')"
promtool check metrics <metrics/tidelane.prom >promtool.out 2>&1 && pass "promtool accepts both sides" ||
  fail "promtool: $(cat promtool.out)"

# --- Log retention: exactly the files older than 30 days went.
for d in "${old_days[@]}"; do
  [ -e "logs/tidelane_$(date -d "-$d days" +%Y%m%d).log" ] && fail "kept a file of $d days ago" || pass "removed the file of $d days ago"
done
check "the rest stays" \
  "$(printf '%s\n' other_20200101.log "tidelane_$(date -d '-30 days' +%Y%m%d).log" "tidelane_$(date +%Y%m%d).log" \
    tidelane_20200101.log.keep | sort)" "$(ls logs | sort)"

# --- A failing fetch: the failure and the last success in the metrics, the failure JSON heard.
mv public.git public.gone
run_tl fetch -c host.yaml
check "failing fetch exit code" 1 "$RC"
check "failure shown" 0 "$(metric 'tidelane_repo_last_run_success{repo="app",side="fetch"}')"
check "last success kept" "$FIRST_SUCCESS" "$(metric 'tidelane_repo_last_success_timestamp_seconds{repo="app",side="fetch"}')"
check "side's run failed" 0 "$(metric 'tidelane_run_success{side="fetch"}')"
check "push side untouched" 1 "$(metric 'tidelane_repo_last_run_success{repo="app",side="push"}')"
promtool check metrics <metrics/tidelane.prom >promtool.out 2>&1 && pass "promtool accepts the failure" ||
  fail "promtool: $(cat promtool.out)"
check "the listener heard the failure JSON" "/fail failure fetch ['app'] 1" \
  "$(python3 -c 'import json
lines = open("heard.log").read().split("\n", 1)
d = json.loads(lines[1])
print(lines[0], d["event"], d["side"], d["failed_repos"], d["failed"])')"
contains "the JSON holds the status objects" '"last_bundle_type"' "$(cat heard.log)"

# --- A hook that hangs: ended at its limit, and the daemon's next cycle comes.
cat host.yaml >hang.yaml
sed -i 's/^on_failure: .*/on_failure: [sleep, "97.25"]/' hang.yaml
printf 'hook_timeout_seconds: 2\nstop_grace_seconds: 1\n' >>hang.yaml
"$TIDELANE" run -c hang.yaml --mode fetch --interval 0 >daemon.out 2>&1 &
DAEMON=$!
for _ in $(seq 200); do grep -qF -- "--- [Cycle 2]" daemon.out && break; sleep 0.05; done
contains "the hanging command is ended at its limit" \
  "[WARNING] tidelane.watch: 이벤트 명령이 시간 제한 2초 안에 끝나지 않아 종료했습니다 (on_failure: sleep)" "$(cat daemon.out)"
contains "the next cycle starts" "--- [Cycle 2]" "$(cat daemon.out)"
kill -TERM "$DAEMON"
for _ in $(seq 200); do kill -0 "$DAEMON" 2>/dev/null || break; sleep 0.05; done
wait "$DAEMON" 2>/dev/null || true
DAEMON=
check "no hanging command left" "" "$(pgrep -f 'sleep 97.25' || true)"

# --- An upstream that uses Git LFS: one WARNING per fetch run, marked in status and the metrics.
mv public.gone public.git
printf '*.bin filter=lfs diff=lfs merge=lfs -text\n' >work/.gitattributes
printf 'twelve bytes' >big.src
git lfs pointer --file=big.src >work/big.bin 2>/dev/null
git -C work add .gitattributes big.bin && git -C work commit -q -m lfs && git -C work push -q "$WORK/public.git" main
lfs_warning="[WARNING] tidelane.fetcher: [app] Git LFS를 쓰는 저장소입니다 (.gitattributes에 filter=lfs): 번들에는 포인터 파일만 담기고 LFS 파일 내용은 옮겨지지 않습니다"
for run in changed unchanged; do
  run_tl fetch -c host.yaml
  check "LFS fetch ($run) exit code" 0 "$RC"
  check "one LFS warning in the $run run" 1 "$(grep -cF -- "$lfs_warning" <<<"$OUT")"
done
run_tl status -c host.yaml --json
check "status --json marks the repository" True "$(python3 -c 'import json,sys; print(json.load(sys.stdin)[0]["lfs"])' <<<"$OUT")"
run_tl status -c host.yaml
contains "status names it" "Git LFS를 쓰는 repo (포인터 파일만 옮겨지고 LFS 파일 내용은 옮겨지지 않습니다): app" "$OUT"
check "metrics mark it" 1 "$(metric 'tidelane_repo_lfs_content_missing{repo="app",side="fetch"}')"

finish
