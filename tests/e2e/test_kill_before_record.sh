#!/usr/bin/env bash
# A fetch killed (the whole process group, SIGKILL) after it wrote a repository's bundle and before
# that bundle's record reached manifest.json: the next fetch and push still make the closed remote
# equal to upstream.
source "$(dirname "$0")/lib.sh"

mkdir -p served
git init -q -b main work && echo one >work/f && git -C work add f && git -C work commit -q -m one
git clone -q --bare work fast.git
git clone -q --bare work served/slow.git
git init -q --bare closed.git
serve_git served tok 30
export KILL_TEST_TOKEN=tok
cat >fast.yaml <<EOS
shared_folder: $WORK/shared
mirror_folder: $WORK/host
repos:
  - name: fast
    url: $WORK/fast.git
EOS
{ cat fast.yaml; cat <<EOS
  - name: slow
    url: http://127.0.0.1:$(cat http.port)/slow.git
pat_env_var: KILL_TEST_TOKEN
EOS
} >both.yaml
cat >vdi.yaml <<EOS
shared_folder: $WORK/shared
mirror_folder: $WORK/vdi
repos:
  - name: fast
    url: $WORK/fast.git
    remote_url: $WORK/closed.git
EOS
recorded_bundle() { python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["repos"]["fast"]["last_bundle_file"])' shared/manifest.json; }
refs() { git -C "$1" for-each-ref --format='%(refname) %(objectname)' refs/heads refs/tags; }

run_tl fetch -c fast.yaml && run_tl push -c vdi.yaml
check "first round" "$(refs fast.git)" "$(refs closed.git)"
before=$(recorded_bundle)

echo two >>work/f && git -C work commit -q -am two && git -C work tag v2 && git -C work push -q "$WORK/fast.git" main v2
sleep 1  # the new bundle gets a name of its own second
setsid "$TIDELANE" fetch -c both.yaml >killed.out 2>&1 &
pid=$!
deadline=$((SECONDS + 30))
until grep -qF "slow.git" killed.out 2>/dev/null && grep -qF "Mirror clone" killed.out; do
  [ $SECONDS -lt $deadline ] || { fail "the slow clone did not start"; break; }
  sleep 0.1
done
written=$(ls shared/bundles/fast/ | grep -c '\.bundle$')
kill -KILL -- "-$pid"; wait "$pid" 2>/dev/null || true
check "the new bundle was written" 2 "$written"
check "its record had not reached the file" "$before" "$(recorded_bundle)"

run_tl fetch -c fast.yaml
check "next fetch" 0 "$RC"
run_tl push -c vdi.yaml
check "next push" 0 "$RC"
check "closed remote equals upstream" "$(refs fast.git)" "$(refs closed.git)"
finish
