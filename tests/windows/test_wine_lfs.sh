#!/usr/bin/env bash
# The Windows program under wine carries Git LFS contents: `git lfs` reached through the git bridge
# (at git's standard install location), the LFS store of a token-checking HTTP server on 127.0.0.1,
# an archive in parts, and a closed remote whose clone checks out the real file.
# Usage: test_wine_lfs.sh TIDELANE.EXE GIT-BRIDGE.EXE PLATFORM-TESTS.EXE TIDELANEW.EXE
SUPPORT=$(realpath "$(dirname "$0")/../support")
BRIDGE=$(realpath "$2")
source "$(dirname "$0")/../e2e/lib.sh"
unset DISPLAY
export GIT_TERMINAL_PROMPT=0

winpath() { printf 'Z:%s' "${1//\//\\}"; }

mkdir root
git init -q --bare -b main root/up.git
git init -q --bare -b main root/closed.git
serve_git root sekret 0
URL="http://127.0.0.1:$(cat http.port)"
AUTH="Authorization: Basic $(printf 'sekret:' | base64)"

git_home="$WINEPREFIX/drive_c/Program Files/Git/cmd"
mkdir -p "$git_home"
cp "$BRIDGE" "$git_home/git.exe"
python3 -B "$SUPPORT/git_bridge_server.py" --port-file "$WORK/bridge.port" >"$WORK/bridge.log" 2>&1 &
for _ in $(seq 100); do [ -s "$WORK/bridge.port" ] && break; sleep 0.1; done
export TIDELANE_GIT_BRIDGE_PORT=$(cat "$WORK/bridge.port")
export TL_TOKEN=sekret

git init -q -b main work
git -C work lfs install --local >/dev/null
git -C work lfs track '*.bin' >/dev/null
head -c $((2 * 1024 * 1024)) /dev/urandom >work/media.bin
git -C work add . && git -C work commit -q -m media
git -C work -c http.extraHeader="$AUTH" push -q "$URL/up.git" main

for side in host vdi; do
  printf '%s\n' "shared_folder: '$(winpath "$WORK/shared")'" "mirror_folder: '$(winpath "$WORK/$side")'" \
    "pat_env_var: TL_TOKEN" "max_file_mb: 1" "lfs: true" "repos:" "  - name: core" "    url: $URL/up.git" \
    "    remote_url: $URL/closed.git" >"$side.yaml"
done
run_exe() {
  set +e
  timeout 120 wine "$TIDELANE" "$@" >"$WORK/.out" 2>"$WORK/.err" </dev/null
  RC=$?
  set -e
  OUT=$(tr -d '\r' <"$WORK/.out")
}

run_exe fetch -c "$(winpath "$WORK/host.yaml")" -v
check "fetch exit code" 0 "$RC"
contains "git lfs runs through git's standard install location" 'C:\Program Files\Git\cmd\git.exe lfs fetch --all origin' "$OUT"
lacks "the token is not shown" sekret "$OUT"
parts=$(ls shared/bundles/core | grep -c '_lfs_part[0-9]*\.tar$' || true)
check "the archive went out in three parts" 3 "$parts"
run_exe push -c "$(winpath "$WORK/vdi.yaml")"
check "push exit code" 0 "$RC"
check "the closed remote's refs are upstream's" "$(refs root/up.git)" "$(refs root/closed.git)"
git -c http.extraHeader="$AUTH" clone -q -b main "$URL/closed.git" check
git -C check lfs install --local >/dev/null
git -C check -c http.extraHeader="$AUTH" lfs pull
check "a clone of the closed remote checks out the real file" "$(sha256sum <work/media.bin)" "$(sha256sum <check/media.bin)"

finish
