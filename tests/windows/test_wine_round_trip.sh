#!/usr/bin/env bash
# The Windows program under wine, end to end: fetch, push, status and the daemon, reaching this
# machine's git through the bridge, which stands at git's standard install location only (PATH has
# no git). Folders with Korean names and a blank, a mixed-case ".BUNDLE" file, CR LF line ends,
# a one-way link with a bundle in parts and files renamed on the way,
# Ctrl+C, the manifest's lock held by another process, files that another program holds open,
# "\\?\" and relative paths, the windowless build for Task Scheduler, and the metrics file and an
# event command.
# Usage: test_wine_round_trip.sh TIDELANE.EXE GIT-BRIDGE.EXE PLATFORM-TESTS.EXE TIDELANEW.EXE
SUPPORT=$(realpath "$(dirname "$0")/../support")
BRIDGE=$(realpath "$2")
HELPER=$(realpath "$3")
WINDOWLESS=$(realpath "$4")
source "$(dirname "$0")/../e2e/lib.sh"
unset DISPLAY

winpath() { printf 'Z:%s' "${1//\//\\}"; }
refs() { git -C "$1" for-each-ref --format='%(refname) %(objectname)' refs/heads refs/tags; }
next_second() { local now; now=$(date +%s); while [ "$(date +%s)" = "$now" ]; do sleep 0.05; done; }
# The Unix process id of the Windows program started with these arguments (wine's launcher is
# another process).
windows_pid() { pgrep -f -- "^$TIDELANE $1" | head -1 || true; }
# wait_for FILE TEXT SECONDS
wait_for() {
  local deadline=$((SECONDS + $3))
  until grep -qF -- "$2" "$1" 2>/dev/null; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.2
  done
}
run_exe() {  # run_exe ARGS...: the Windows program; sets OUT, ERR (bytes kept) and RC
  set +e
  timeout 120 wine "$TIDELANE" "$@" >"$WORK/.out" 2>"$WORK/.err" </dev/null
  RC=$?
  set -e
  OUT=$(tr -d '\r' <"$WORK/.out"); ERR=$(tr -d '\r' <"$WORK/.err")
}
# Every line of FILE ends in CR LF.
all_crlf() { [ -s "$1" ] && [ "$(grep -c $'\r$' "$1")" = "$(wc -l <"$1")" ]; }

git_home="$WINEPREFIX/drive_c/Program Files/Git/cmd"
mkdir -p "$git_home"
cp "$BRIDGE" "$git_home/git.exe"
python3 -B "$SUPPORT/git_bridge_server.py" --port-file "$WORK/bridge.port" >"$WORK/bridge.log" 2>&1 &
bridge=$!
trap 'kill $bridge 2>/dev/null || true; rm -rf "$WORK"' EXIT
for _ in $(seq 100); do [ -s "$WORK/bridge.port" ] && break; sleep 0.1; done
export TIDELANE_GIT_BRIDGE_PORT=$(cat "$WORK/bridge.port")

base="$WORK/한글 폴더"
mkdir -p "$base"
git init -q --bare "$base/upstream.git"
git init -q --bare "$base/closed.git"
git init -q -b main "$base/work"
commit() { echo "$1" >>"$base/work/f.txt"; git -C "$base/work" add f.txt; git -C "$base/work" commit -q -m "$1"; }
publish() { git -C "$base/work" push -q --force --all "$base/upstream.git"; git -C "$base/work" push -q --force --tags "$base/upstream.git"; }
commit "first"; git -C "$base/work" tag v1; git -C "$base/work" checkout -q -b dev; commit "dev"; publish
# config_text SHARED MIRROR LOG CLOSED-REMOTE: a configuration of the repository "core" (values as
# YAML text).
config_text() {
  printf '%s\n' "shared_folder: $1" "mirror_folder: $2" "log_folder: $3" "repos:" "  - name: core" \
    "    url: '$(winpath "$base/upstream.git")'" "    remote_url: '$(winpath "$4")'"
}
for side in host vdi; do
  config_text "'$(winpath "$base/shared")'" "'$(winpath "$base/$side")'" "'$(winpath "$base/logs")'" "$base/closed.git" \
    >"$base/$side.yaml"
done
host=$(winpath "$base/host.yaml")
vdi=$(winpath "$base/vdi.yaml")

# --- fetch and push: the closed remote equals the upstream
run_exe fetch -c "$host" -v
check "fetch exit code" 0 "$RC"
contains "git found at its standard install location" 'C:\Program Files\Git\cmd\git.exe clone --progress --mirror' "$OUT"
contains "fetch reports the bundle" "[+] core -> core_" "$OUT"
first=$(ls "$base/shared/bundles/core")
contains "a bundle with its checksum" ".bundle.sha256" "$first"
# A pipe is no console: no status line, so no escape sequence and no carriage return but at line ends.
! grep -q $'\x1b' "$WORK/.out" && pass "piped fetch: no escape sequence" || fail "piped fetch: an escape sequence"
check "piped fetch: carriage returns only at line ends" 0 "$(sed 's/\r*$//' "$WORK/.out" | tr -cd '\r' | wc -c)"
run_exe push -c "$vdi"
check "push exit code" 0 "$RC"
check "closed equals upstream after the first push" "$(refs "$base/upstream.git")" "$(refs "$base/closed.git")"
all_crlf "$WORK/.out" && pass "console lines end in CR LF" || fail "console lines do not all end in CR LF"

# --- a mixed-case ".BUNDLE" is a bundle on Windows, ordered by its lower-case name
next_second
git -C "$base/work" checkout -q main; commit "second"; git -C "$base/work" tag v2; publish
run_exe fetch -c "$host"
check "second fetch exit code" 0 "$RC"
newest=$(cd "$base/shared/bundles/core" && ls -t -- *.bundle | head -1)
upper="CORE${newest#core}"; upper="${upper%.bundle}.BUNDLE"
mv "$base/shared/bundles/core/$newest" "$base/shared/bundles/core/$upper"
rm "$base/shared/bundles/core/$newest.sha256"
run_exe push -c "$vdi"
check "push with a .BUNDLE exit code" 0 "$RC"
check "closed equals upstream after the .BUNDLE push" "$(refs "$base/upstream.git")" "$(refs "$base/closed.git")"
verified=$(grep -o '번들의 개체 저장: .*' <<<"$OUT" | sed 's/.*\\//')
# The ref state names it in lower case; Windows finds it under any case, and only it is needed.
check "the renamed bundle found by the name its ref state gives" "$newest" "$verified"

# --- the watchers' settings: the metrics file written whole, and an event command found on PATH by
# its name without ".exe", its exit code told in one warning, never a failed fetch
{ cat "$base/host.yaml"; printf '%s\n' "metrics_file: '$(winpath "$base/metrics.prom")'" "on_success: [cmd, /c, exit 3]"; } \
  >"$base/watched.yaml"
run_exe fetch -c "$(winpath "$base/watched.yaml")"
check "watched fetch exit code" 0 "$RC"
contains "the event command's failure is a warning" \
  "[WARNING] tidelane.watch: 이벤트 명령이 실패했습니다 (on_success: cmd, 종료 코드 3)" "$OUT"
contains "the metrics file names the repository" 'tidelane_repo_last_run_success{repo="core",side="fetch"} 1' \
  "$(cat "$base/metrics.prom")"
promtool check metrics <"$base/metrics.prom" >"$WORK/promtool.out" 2>&1 && pass "promtool accepts the Windows metrics" ||
  fail "promtool: $(cat "$WORK/promtool.out")"

# --- a commit made inside the closed network is kept on its own branch before main follows upstream
git clone -q -b main "$base/closed.git" "$WORK/closed-work"
git -C "$WORK/closed-work" commit -q --allow-empty -m "closed-side work"
git -C "$WORK/closed-work" push -q origin HEAD:refs/heads/main
closed_work=$(git -C "$WORK/closed-work" rev-parse HEAD)
next_second
git -C "$base/work" checkout -q main; commit "upstream moves on"; publish
run_exe fetch -c "$host"
run_exe push -c "$vdi"
check "push beside closed-side work: exit code" 0 "$RC"
kept=$(git -C "$base/closed.git" for-each-ref --format='%(refname) %(objectname)' refs/heads/tidelane-kept/)
contains "the closed-side commit is on a kept branch" "refs/heads/tidelane-kept/main/" "$kept"
check "the kept branch holds it" "$closed_work" "${kept##* }"
check "closed equals upstream besides the kept branch" "$(refs "$base/upstream.git")" \
  "$(refs "$base/closed.git" | grep -v tidelane-kept/)"
# Someone on the closed side took it in; the later checks compare the remotes whole.
git -C "$base/closed.git" update-ref -d "${kept%% *}"

# --- git installed for the current user only (%LOCALAPPDATA%\Programs\Git), with verbose runs
local_app_data=$(wine cmd /c echo %LOCALAPPDATA% </dev/null 2>/dev/null | tr -d '\r')
user_programs=$(winepath -u "$local_app_data" 2>/dev/null || true)
if [[ "$user_programs" == "$WINEPREFIX"/* ]]; then
  user_git_home="$user_programs/Programs/Git/cmd"
  mkdir -p "$user_git_home"
  mv "$git_home/git.exe" "$user_git_home/git.exe"
  next_second
  git -C "$base/work" checkout -q main; commit "third"; publish
  run_exe fetch -c "$host" -v
  check "fetch -v with a per-user git: exit code" 0 "$RC"
  contains "git found in the user's programs" "$local_app_data\\Programs\\Git\\cmd\\git.exe fetch --progress" "$OUT"
  run_exe push -c "$vdi" -v
  check "push -v with a per-user git: exit code" 0 "$RC"
  check "closed equals upstream after push -v" "$(refs "$base/upstream.git")" "$(refs "$base/closed.git")"
  mv "$user_git_home/git.exe" "$git_home/git.exe"
else
  fail "wine gives no per-user program folder: LOCALAPPDATA='$local_app_data'"
fi

# --- the windowless build: a fetch that writes a bundle says everything in its log file and
# nothing on the standard streams; status and a configuration error write nothing either
next_second
git -C "$base/work" checkout -q main; commit "fourth"; publish
sed "s|logs'|logs-windowless'|" "$base/host.yaml" >"$base/windowless.yaml"
run_windowless() {  # run_windowless ARGS...: sets RC and WRITTEN (bytes on both standard streams)
  set +e
  timeout 120 wine "$WINDOWLESS" "$@" >"$WORK/.out" 2>"$WORK/.err" </dev/null
  RC=$?
  set -e
  WRITTEN=$(cat "$WORK/.out" "$WORK/.err" | wc -c)
}
run_windowless fetch -c "$(winpath "$base/windowless.yaml")"
check "windowless fetch exit code" 0 "$RC"
check "windowless fetch: nothing on the standard streams" 0 "$WRITTEN"
windowless_log=$(tr -d '\r' <"$base/logs-windowless"/*.log)
contains "windowless fetch: the run is in the log file" "=== Fetch 완료 (1/1 성공) ===" "$windowless_log"
check "windowless fetch: one new bundle" 5 "$(ls "$base/shared/bundles/core" | grep -ci '\.bundle$')"
# Started by Task Scheduler it has no standard streams at all: closed here, they break nothing.
set +e; timeout 120 wine "$WINDOWLESS" fetch -c "$(winpath "$base/windowless.yaml")" >&- 2>&- <&-; RC=$?; set -e
check "windowless fetch without standard streams exit code" 0 "$RC"
check "windowless fetch without standard streams: in the log file too" 2 \
  "$(tr -d '\r' <"$base/logs-windowless"/*.log | grep -c '=== Fetch 완료 (1/1 성공) ===')"
run_windowless status -c "$vdi"
check "windowless status exit code" 0 "$RC"
check "windowless status: nothing on the standard streams" 0 "$WRITTEN"
run_windowless fetch -c "$(winpath "$base/missing.yaml")"
check "windowless configuration error exit code" 1 "$RC"
check "windowless configuration error: nothing on the standard streams" 0 "$WRITTEN"

# --- status, and a manifest lock held by another process: the debug line, and the work goes on
lock="$(winpath "$base/shared/manifest.json.lock")"
timeout 60 wine "$HELPER" child hold "$lock" 8000 >"$WORK/hold.out" 2>&1 </dev/null &
holder=$!
wait_for "$WORK/hold.out" held 30 || fail "the helper could not take the lock"
run_exe status -c "$vdi" -v
wait $holder || true
check "status exit code" 0 "$RC"
contains "status lists the repository" "core" "$OUT"
contains "lock refused: debug line" "파일 잠금 실패 (Windows), 잠금 없이 진행합니다." "$OUT"
all_crlf "$WORK/.out" && pass "status lines end in CR LF" || fail "status lines do not all end in CR LF"
log_file=$(ls "$base/logs"/* | head -1)
all_crlf "$log_file" && pass "log file lines end in CR LF" || fail "log file lines do not all end in CR LF"

# --- files that another program holds open: manifest.json during a push's read and a fetch's
# write, an old bundle during the clean-up. A short hold is waited out; a long one is a clear
# error for the manifest, which is never started empty, and a warning for the bundle.
hold() {  # hold FILE MS SHARE: the helper holds FILE ("read": shares reading only; "none")
  timeout 120 wine "$HELPER" child hold-file "$(winpath "$1")" "$2" "$3" >"$WORK/hold.out" 2>&1 </dev/null &
  holder=$!
  wait_for "$WORK/hold.out" held 30 || fail "the helper could not hold $1"
}
release() { kill "$(pgrep -f -- "^$HELPER child hold-file" | head -1)" 2>/dev/null || true; wait $holder || true; }
manifest="$base/shared/manifest.json"
cp "$manifest" "$WORK/before.json"
hold "$manifest" 60000 none
run_exe push -c "$vdi"
release
check "push beside a manifest held throughout: exit code" 1 "$RC"
contains "it names the file" "manifest를 읽을 수 없어 중단합니다 (초기화하지 않습니다): $(winpath "$manifest"): " "$ERR"
lacks "no C++ type name" "std::" "$OUT$ERR"
lacks "never started empty" "초기화합니다" "$OUT"
check "the manifest is unchanged" "" "$(cmp "$WORK/before.json" "$manifest" 2>&1)"
hold "$manifest" 3000 none
run_exe push -c "$vdi"
wait $holder || true
check "push beside a manifest held for 3 s" 0 "$RC"
lacks "no warning" "[WARNING]" "$OUT"

next_second
commit "held"; publish
cp "$manifest" "$WORK/before.json"
hold "$manifest" 60000 read
run_exe fetch -c "$host"
release
check "fetch beside a manifest held throughout: exit code" 1 "$RC"
contains "the summary names the file" "[!] core -> manifest를 저장하지 못했습니다: $(winpath "$manifest") (cannot rename: " "$OUT"
lacks "no C++ type name" "std::" "$OUT$ERR"
check "the manifest is unchanged" "" "$(cmp "$WORK/before.json" "$manifest" 2>&1)"
run_exe fetch -c "$host"
check "the next fetch records it again" 0 "$RC"
run_exe push -c "$vdi"
check "push after the held manifest" 0 "$RC"
check "nothing lost: closed equals upstream" "$(refs "$base/upstream.git")" "$(refs "$base/closed.git")"

touch -d 2000-01-01 "$base/shared/bundles/core/"*
oldest=$(ls "$base/shared/bundles/core" | grep -i '\.bundle$' | sort -f | head -1)
hold "$base/shared/bundles/core/$oldest" 60000 read
run_exe fetch -c "$host"
release
check "clean-up beside a held bundle: exit code" 0 "$RC"
check "one warning" 1 "$(grep -c "\[WARNING\]" <<<"$OUT")"
contains "it names the file" "파일을 삭제하지 못해 다음 실행으로 미룹니다: $(winpath "$base/shared/bundles/core/$oldest"): " "$OUT"
check "the held bundle stays with its checksum" "$oldest $oldest.sha256" "$(cd "$base/shared/bundles/core" && ls -- "$oldest"* | tr '\n' ' ' | sed 's/ $//')"
run_exe fetch -c "$host"
check "the next clean-up deletes it (the newest ref state stays)" "" "$(ls "$base/shared/bundles/core" | grep -v "\.refs")"

# --- the daemon stops on Ctrl+C (wine turns SIGINT into the console's Ctrl+C)
timeout 120 wine "$TIDELANE" run --mode fetch -c "$host" --interval 1 >"$WORK/daemon.out" 2>&1 </dev/null &
daemon=$!
wait_for "$WORK/daemon.out" "다음 실행" 60 || fail "the daemon did not finish its first cycle"
kill -INT "$(windows_pid "run --mode fetch")" 2>/dev/null || true
set +e; wait $daemon; RC=$?; set -e
check "daemon exit code after Ctrl+C" 0 "$RC"
contains "daemon stop line" "=== TideLane Fetcher 데몬 종료 ===" "$(tr -d '\r' <"$WORK/daemon.out")"

# --- a one-shot command interrupted during a slow clone: 130, "중단됨.", and git ended
mkdir -p "$WORK/served"
git clone -q --bare "$base/upstream.git" "$WORK/served/slow.git"
python3 -B "$SUPPORT/git_http_server.py" --root "$WORK/served" --token tok --port-file "$WORK/http.port" \
  --delay 30 >"$WORK/http.log" 2>&1 &
http=$!
trap 'kill $bridge $http 2>/dev/null || true; rm -rf "$WORK"' EXIT
for _ in $(seq 100); do [ -s "$WORK/http.port" ] && break; sleep 0.1; done
sed "s|url: .*upstream.git'|url: 'http://127.0.0.1:$(cat "$WORK/http.port")/slow.git'|" "$base/host.yaml" >"$base/slow.yaml"
sed -i "s|host'|slow-mirror'|" "$base/slow.yaml"
timeout 120 wine "$TIDELANE" fetch -c "$(winpath "$base/slow.yaml")" >"$WORK/slow.out" 2>"$WORK/slow.err" </dev/null &
slow=$!
wait_for "$WORK/slow.out" "Mirror clone" 60 || fail "the slow clone did not start"
sleep 1
kill -INT "$(windows_pid "fetch -c")" 2>/dev/null || true
started=$SECONDS
set +e; wait $slow; RC=$?; set -e
check "interrupted fetch exit code" 130 "$RC"
contains "interrupted fetch says so" "중단됨." "$(tr -d '\r' <"$WORK/slow.err")"
[ $((SECONDS - started)) -le 10 ] && pass "the interrupt ends the run at once" || fail "the interrupt took $((SECONDS - started)) s"
sleep 1
lacks "no git left running" "slow.git" "$(pgrep -af 'git.*clone' || true)"

# --- the long-path form \\?\ and relative paths, which are taken from the configuration file's
# folder whatever the working folder (here $WORK)
git init -q --bare "$base/closed2.git"
mkdir -p "$base/conf"
for side in host vdi; do
  config_text "'\\\\?\\$(winpath "$base/shared2")'" "rel-$side" logs "$base/closed2.git" >"$base/conf/$side.yaml"
done
run_exe fetch -c "$(winpath "$base/conf/host.yaml")"
check "fetch with \\\\?\\ and relative paths: exit code" 0 "$RC"
lacks "no path glued to the current drive" '\?\' "$OUT$ERR"
run_exe push -c "$(winpath "$base/conf/vdi.yaml")"
check "push with \\\\?\\ and relative paths: exit code" 0 "$RC"
check "closed equals upstream through the \\\\?\\ shared folder" "$(refs "$base/upstream.git")" "$(refs "$base/closed2.git")"
[ -d "$base/conf/rel-host/core.git" ] && [ -d "$base/conf/rel-vdi/core.git" ] && pass "mirrors beside the configuration" ||
  fail "mirrors not beside the configuration: $(ls "$base/conf")"
ls "$base/conf/logs"/tidelane_*.log >/dev/null 2>&1 && pass "log file beside the configuration" || fail "no log file in conf/logs"
[ -e "$WORK/rel-host" ] || [ -e "$WORK/logs" ] && fail "a relative path was taken from the working folder" ||
  pass "nothing made in the working folder"

# --- a one-way link: a bundle of over 2 MiB goes out in parts of 1 MiB named *.dat; the closed side
# reads them renamed by the transfer (a prefix, upper case) from a folder of the transfer's own
git -C "$base/work" checkout -q main
head -c 2500000 /dev/urandom >"$base/work/large.bin"
git -C "$base/work" add large.bin; commit "large"; publish
git init -q --bare "$base/closed3.git"
for side in host vdi; do
  folder=$([ $side = host ] && echo out || echo in)
  { config_text "'$(winpath "$base/$folder")'" "'$(winpath "$base/one-way-$side")'" "'$(winpath "$base/logs")'" \
      "$base/closed3.git"
    printf '%s\n' "link: one-way" "max_file_mb: 1" "file_extension: dat"; } >"$base/one-way-$side.yaml"
done
run_exe fetch -c "$(winpath "$base/one-way-host.yaml")"
check "one-way fetch: exit code" 0 "$RC"
check "one-way fetch: no file over 1 MiB" "" "$(find "$base/out" -type f -size +1048576c)"
[ "$(find "$base/out" -name 'core_*_part*.dat' | wc -l)" -ge 3 ] && pass "one-way fetch: the bundle in parts" ||
  fail "one-way fetch: parts missing: $(ls -R "$base/out")"
mkdir -p "$base/in/받은 파일"
find "$base/out" -type f | while IFS= read -r file; do
  name=$(basename "$file"); cp "$file" "$base/in/받은 파일/RECEIVED-${name^^}"
done
run_exe push -c "$(winpath "$base/one-way-vdi.yaml")"
check "one-way push from renamed parts: exit code" 0 "$RC"
[ "$RC" = 0 ] || echo "$OUT"
check "one-way: closed equals upstream" "$(refs "$base/upstream.git")" "$(refs "$base/closed3.git")"
contains "one-way: status names the side" "수신 측 (push)" "$(run_exe status -c "$(winpath "$base/one-way-vdi.yaml")"; echo "$OUT")"

# --- wine's console in a terminal: the status line is drawn there and taken away, and the log
# lines stand on the screen as in the log file (a pane wide enough for them not to wrap)
trap 'tmux_ kill-server 2>/dev/null || true; kill $bridge $http 2>/dev/null || true; rm -rf "$WORK"' EXIT
sed "s|shared'|console-shared'|; s|host'|console-host'|; s|logs'|console-logs'|" "$base/host.yaml" >"$base/console.yaml"
start_terminal console 250 "timeout 120 wine '$TIDELANE' fetch -c '$(winpath "$base/console.yaml")'"
finish_terminal console 150
check "fetch on wine's console: exit code" 0 "$RC"
contains "the status line was drawn" "[0/1] 1 실행 중: core (" "$(cat "$WORK/console.raw")"
lacks "no status line left on the screen" "실행 중" "$(cat "$WORK/console.screen")"
check "the log lines on the screen are the log file's" "$(tr -d '\r' <"$base/console-logs"/*.log)" \
  "$(grep -E '^[0-9]{4}-[0-9]{2}-[0-9]{2} ' "$WORK/console.screen")"
start_terminal console-modes 120 "timeout 60 wine '$HELPER' --gtest_filter='WindowsTerminal.*' --gtest_color=no"
finish_terminal console-modes 90
check "console modes on wine's console: exit code" 0 "$RC"
contains "console modes: both tests ran" "[  PASSED  ] 2 tests." "$(cat "$WORK/console-modes.screen")"
lacks "console modes: none skipped" "SKIPPED" "$(cat "$WORK/console-modes.screen")"
finish
