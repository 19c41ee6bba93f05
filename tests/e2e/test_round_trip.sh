#!/usr/bin/env bash
# The whole road of a change: fetch on the internet side, push on the closed side, and after every
# cycle the closed remote's branches and tags equal the upstream's. Once with local remotes, once
# through a token-checking HTTP server serving both remotes, once with missed push cycles, once
# with every run verbose, and once with changes of refs alone.
SUPPORT=$(realpath "$(dirname "$0")/../support")
source "$(dirname "$0")/lib.sh"

TOKEN=tok-RT-3f9a61
export RT_TOKEN=$TOKEN

refs() { git -C "$1" for-each-ref --format='%(refname) %(objectname)' refs/heads refs/tags; }
# Bundle names carry the time to the second: a new fetch must not start in the second of the last.
next_second() { local now; now=$(date +%s); while [ "$(date +%s)" = "$now" ]; do sleep 0.05; done; }

# new_world DIR UPSTREAM-URL CLOSED-URL [TOKEN-VARIABLE]: the remotes, a developer's work clone and
# the two configurations (the two machines share only the shared folder).
new_world() {
  local dir=$1 up_url=$2 closed_url=$3 pat=${4:-}
  mkdir -p "$dir/remotes"
  git init -q --bare "$dir/remotes/public.git"
  git init -q --bare "$dir/remotes/closed.git"
  git init -q -b main "$dir/work"
  for side in host vdi; do
    {
      echo "shared_folder: $dir/shared"
      echo "mirror_folder: $dir/$side"
      echo "log_folder: $dir/logs"
      [ -n "$pat" ] && echo "pat_env_var: $pat"
      echo "repos:"
      echo "  - name: app"
      echo "    url: $up_url"
      echo "    remote_url: $closed_url"
    } >"$dir/$side.yaml"
  done
}
commit() {  # commit DIR BRANCH TEXT
  git -C "$1/work" checkout -q "$2" 2>/dev/null || git -C "$1/work" checkout -q -b "$2"
  echo "$3" >>"$1/work/$2.txt"
  git -C "$1/work" add "$2.txt"
  git -C "$1/work" commit -q -m "$3"
}
publish() { git -C "$1/work" push -q --force --all "$1/remotes/public.git" && git -C "$1/work" push -q --force --tags "$1/remotes/public.git"; }
# The changes of the cycles: a start, growth, history rewritten and a tag moved; or plain growth.
change() {  # change DIR CYCLE
  local dir=$1
  case $2 in
    1) commit "$dir" main "first"; git -C "$dir/work" tag v1; commit "$dir" dev "dev work" ;;
    2) commit "$dir" dev "more dev"; git -C "$dir/work" tag -a v2 -m "release 2"; commit "$dir" feature "feature" ;;
    3) git -C "$dir/work" checkout -q main
       git -C "$dir/work" commit -q --amend -m "first, rewritten"
       git -C "$dir/work" tag -f v1 dev >/dev/null ;;
    4) commit "$dir" feature "more feature"; git -C "$dir/work" tag v3 ;;
  esac
  publish "$dir"
}
fetch_cycle() {  # fetch_cycle DIR LABEL
  next_second
  run_tl fetch -c "$1/host.yaml"
  check "$2: fetch exit code" 0 "$RC"
  [ "$RC" = 0 ] || echo "$OUT"
}
push_cycle() {  # push_cycle DIR LABEL BUNDLES
  run_tl push -c "$1/vdi.yaml"
  check "$2: push exit code" 0 "$RC"
  contains "$2: push result" "  [+] app -> $3개 번들 처리" "$OUT"
  check "$2: closed remote equals upstream" "$(refs "$1/remotes/public.git")" "$(refs "$1/remotes/closed.git")"
}

# 1. Local remotes.
L=$WORK/local
new_world "$L" "$L/remotes/public.git" "$L/remotes/closed.git"
for cycle in 1 2 3; do
  change "$L" $cycle
  fetch_cycle "$L" "local cycle $cycle"
  push_cycle "$L" "local cycle $cycle" 1
  # A low limit, so that the third cycle's pack is one too many for git's own measure.
  if [ $cycle = 1 ]; then git -C "$L/vdi/app.git" config gc.autoPackLimit 2; fi
done
check "local: three bundles carried" 3 "$(ls "$L/shared/bundles/app" | grep -c '\.bundle$')"
check "local: each with its checksum" "" "$(cd "$L/shared/bundles/app" && sha256sum --quiet -c ./*.sha256 2>&1)"
check "local: the rewrite reached the closed remote" \
  "$(git -C "$L/remotes/public.git" rev-parse main)" "$(git -C "$L/remotes/closed.git" rev-parse main)"
check "local: the bundles' packs were packed together once too many" 1 "$(ls "$L/vdi/app.git/objects/pack" | grep -c '\.pack$')"
check "local: vdi origin is the configured URL" "$L/remotes/closed.git" "$(git -C "$L/vdi/app.git" config --get-all remote.origin.url)"

# 2. Both remotes behind the token-checking HTTP server.
H=$WORK/http
mkdir -p "$H/remotes"
python3 "$SUPPORT/git_http_server.py" --root "$H/remotes" --token "$TOKEN" --port-file "$WORK/port" &
SERVER=$!
trap 'kill $SERVER 2>/dev/null; wait $SERVER 2>/dev/null; rm -rf "$WORK"' EXIT
for _ in $(seq 150); do [ -s "$WORK/port" ] && break; sleep 0.1; done
[ -s "$WORK/port" ] || { echo "git HTTP server did not start" >&2; exit 1; }
BASE="http://127.0.0.1:$(cat "$WORK/port")"
new_world "$H" "$BASE/public.git" "$BASE/closed.git" RT_TOKEN
for cycle in 1 2 3; do
  change "$H" $cycle
  fetch_cycle "$H" "http cycle $cycle"
  push_cycle "$H" "http cycle $cycle" 1
  lacks "http cycle $cycle: no token in the output" "$TOKEN" "$OUT$ERR"
done
check "http: host origin is the configured URL" "$BASE/public.git" "$(git -C "$H/host/app.git" config --get-all remote.origin.url)"
check "http: vdi origin is the configured URL" "$BASE/closed.git" "$(git -C "$H/vdi/app.git" config --get-all remote.origin.url)"
check "http: no token in any stored file" "" "$(grep -rlF -- "$TOKEN" "$H/host" "$H/vdi" "$H/shared" "$H/logs" || true)"

# Without the token the closed remote refuses the push: both attempts fail, the record keeps the error.
commit "$H" main "unpushed"
publish "$H"
fetch_cycle "$H" "http without token"
RT_TOKEN= run_tl push -c "$H/vdi.yaml"
check "http without token: push exit code" 1 "$RC"
check "http without token: one retry" 1 "$(grep -c 'Push 재시도 (1/2)' <<<"$OUT")"
contains "http without token: error result" "  [!] app -> git push 실패: " "$OUT"
run_tl push -c "$H/vdi.yaml"
check "http with token again: exit code" 0 "$RC"
check "http with token again: closed remote caught up" "$(refs "$H/remotes/public.git")" "$(refs "$H/remotes/closed.git")"

# 3. Missed cycles: three fetches without a push in between, then one push carries everything.
M=$WORK/missed
new_world "$M" "$M/remotes/public.git" "$M/remotes/closed.git"
for cycle in 1 2 4; do
  change "$M" $cycle
  fetch_cycle "$M" "missed cycle $cycle"
  contains "missed cycle $cycle: a regular bundle" "$([ $cycle = 1 ] && echo full || echo incremental), " "$OUT"
done
push_cycle "$M" "missed cycles, one push" 3
# The transfers' own sequence numbers order them: the newest ref state is applied once, no warning.
contains "missed cycles: the newest state applied" "(순번 3, ref " "$OUT"
lacks "missed cycles: nothing to warn about" "[WARNING]" "$OUT"

# 4. Verbose runs (-v) of fetch, push and run in each mode complete the road, and every DEBUG
#    command line is what git received, as a wrapper in front of the real git records it.
V=$WORK/verbose
new_world "$V" "$V/remotes/public.git" "$V/remotes/closed.git"
mkdir -p "$V/bin"
printf '#!/bin/sh\nprintf "%%s\\n" "$0 $*" >>%q\nexec %q "$@"\n' "$V/received" "$(command -v git)" >"$V/bin/git"
chmod +x "$V/bin/git"
: >"$V/received"
VERBOSE_PATH="$V/bin:$PATH"
# shown_as_received LABEL: the DEBUG command lines in OUT against the runs recorded since the last call.
shown_as_received() {
  [ -s "$V/received" ] || fail "$1: no git run recorded"
  check "$1: DEBUG command lines are git's argv" "$(cat "$V/received")" \
    "$(sed -n 's/^.* \[DEBUG\] tidelane\.git_bundle: 실행: \(.*\) (cwd=.*)$/\1/p' <<<"$OUT")"
  : >"$V/received"
}
# one_daemon_cycle ARGS...: `run` until its first cycle has ended, then SIGTERM; sets RC and OUT.
one_daemon_cycle() {
  PATH=$VERBOSE_PATH "$TIDELANE" run "$@" >"$WORK/.out" 2>"$WORK/.err" &
  local daemon=$!
  for _ in $(seq 300); do grep -qF "다음 실행:" "$WORK/.out" && break; sleep 0.1; done
  kill -TERM "$daemon"
  set +e
  wait "$daemon"
  RC=$?
  set -e
  OUT=$(cat "$WORK/.out")
}
change "$V" 1
next_second
PATH=$VERBOSE_PATH run_tl fetch -v -c "$V/host.yaml"
check "fetch -v: exit code" 0 "$RC"
contains "fetch -v: git's meter relayed" "[DEBUG] tidelane.git_bundle: [app] git bundle: " "$OUT"
shown_as_received "fetch -v"
PATH=$VERBOSE_PATH run_tl push -v -c "$V/vdi.yaml"
check "push -v: exit code" 0 "$RC"
contains "push -v: result" "  [+] app -> 1개 번들 처리" "$OUT"
check "push -v: closed remote equals upstream" "$(refs "$V/remotes/public.git")" "$(refs "$V/remotes/closed.git")"
shown_as_received "push -v"
change "$V" 2
next_second
one_daemon_cycle -v -c "$V/host.yaml" --mode fetch
check "run -v --mode fetch: exit code" 0 "$RC"
contains "run -v --mode fetch: cycle" "실행 완료: 1 성공, 0 실패 / 1 전체" "$OUT"
shown_as_received "run -v --mode fetch"
one_daemon_cycle -v -c "$V/vdi.yaml" --mode push
check "run -v --mode push: exit code" 0 "$RC"
contains "run -v --mode push: cycle" "실행 완료: 1 성공, 0 실패 / 1 전체" "$OUT"
check "run -v --mode push: closed remote equals upstream" "$(refs "$V/remotes/public.git")" "$(refs "$V/remotes/closed.git")"
# The local refs stood as the push before left them: read from the state it kept, not listed by git.
lacks "run -v --mode push: the local refs not listed again" "for-each-ref" "$(cat "$V/received")"
shown_as_received "run -v --mode push"

# 5. Changes of refs alone on a 5 MiB repository: a branch cut at an existing commit, a lightweight
# tag, a branch moved back and a deletion each travel as a ref state of a few hundred bytes, and the
# closed remote follows (a deleted ref stays there: nothing is deleted without prune).
R=$WORK/refsonly
new_world "$R" "$R/remotes/public.git" "$R/remotes/closed.git"
head -c 5242880 /dev/urandom >"$R/work/big.bin"
git -C "$R/work" add big.bin
commit "$R" main "big"; commit "$R" dev "dev work"; publish "$R"
git -C "$R/work" checkout -q main
fetch_cycle "$R" "refs alone: start"
push_cycle "$R" "refs alone: start" 1
shared_bytes() { find "$R/shared/bundles/app" -type f -printf '%s\n' | awk '{ n += $1 } END { print n + 0 }'; }
for step in "branch cut:branch topic main" "lightweight tag:tag light main" "branch moved back:branch -f dev main"; do
  label=${step%%:*}
  git -C "$R/work" ${step#*:}
  git -C "$R/work" push -q --force --all "$R/remotes/public.git"
  git -C "$R/work" push -q --force --tags "$R/remotes/public.git"
  before=$(shared_bytes)
  fetch_cycle "$R" "$label"
  contains "$label: a ref state alone" "[+] app -> app_" "$OUT"
  contains "$label: its type" ".refs (refs, 0.0 MB)" "$OUT"
  grown=$(( $(shared_bytes) - before ))
  [ "$grown" -lt 65536 ] && pass "$label: $grown bytes carried" || fail "$label: $grown bytes carried"
  push_cycle "$R" "$label" 0
done
git -C "$R/remotes/public.git" branch -q -D topic
fetch_cycle "$R" "deletion"
contains "deletion: a ref state alone" ".refs (refs, 0.0 MB)" "$OUT"
run_tl push -c "$R/vdi.yaml"
check "deletion: push exit code" 0 "$RC"
topic=$(git -C "$R/remotes/closed.git" for-each-ref --format='%(refname) %(objectname)' refs/heads/topic)
check "deletion: the closed remote still has it" "refs/heads/topic" "${topic%% *}"
check "deletion: and otherwise equals upstream" "$(refs "$R/remotes/public.git")" "$(refs "$R/remotes/closed.git" | grep -v '^refs/heads/topic ')"

# With prune on, what upstream deleted goes from the closed remote too, but only where the closed
# remote still holds what was pushed: a branch made there and a tag moved there stay.
echo "prune: true" >>"$R/vdi.yaml"
git clone -q "$R/remotes/closed.git" "$R/closed-work"
git -C "$R/closed-work" commit -q --allow-empty -m "closed-side work"
git -C "$R/closed-work" push -q origin HEAD:refs/heads/closed-only
git -C "$R/closed-work" tag -f light HEAD >/dev/null && git -C "$R/closed-work" push -q --force origin refs/tags/light
CLOSED_WORK=$(git -C "$R/closed-work" rev-parse HEAD)
git -C "$R/remotes/public.git" branch -q -D dev
git -C "$R/remotes/public.git" tag -d light >/dev/null
fetch_cycle "$R" "prune"
run_tl push -c "$R/vdi.yaml"
check "prune: push exit code" 0 "$RC"
contains "prune: the deleted refs named" "upstream에서 삭제된 ref를 지웠습니다: refs/heads/dev, refs/heads/topic" "$OUT"
contains "prune: the tag moved on the closed side is left" "폐쇄망 쪽에서 바뀌었거나 이미 없어 삭제하지 않습니다: refs/tags/light" "$OUT"
check "prune: deleted branches gone, closed-side work kept" \
  "$(printf '%s\n' "refs/heads/closed-only $CLOSED_WORK" "$(refs "$R/remotes/public.git")" "refs/tags/light $CLOSED_WORK" | sort)" \
  "$(refs "$R/remotes/closed.git" | sort)"

finish
