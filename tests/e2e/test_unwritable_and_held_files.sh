#!/usr/bin/env bash
# Files that cannot be written or deleted. A manifest that cannot be written ends the run as
# failed, with a clear text and the summary, and nothing is lost: the next runs record and push
# again. A broken manifest is warned about once per run. Where the machine allows private mounts,
# also a read-only shared folder, and files "held": a mount point refuses deletion and replacement
# with EBUSY, which is how a Windows share mounted on Linux answers for a file that another
# program holds open. A short hold is waited out; a long one leaves an old bundle for the next run
# with one warning, or fails the manifest's write.
source "$(dirname "$0")/lib.sh"
export TIDELANE

git init -q -b main work
git init -q --bare public.git
git init -q --bare closed.git
refs() { git -C "$1" for-each-ref --format='%(refname) %(objectname)' refs/heads refs/tags; }
n=0
change() { n=$((n + 1)); echo "$n" >>work/f && git -C work add f && git -C work commit -q -m "$n" && git -C work push -q "$WORK/public.git" main; }
record() { python3 -c 'import json,sys; print(json.load(open("shared/manifest.json"))["repos"]["app"][sys.argv[1]])' "$1"; }
printf 'shared_folder: %s/shared\nmirror_folder: %s/host\nrepos:\n  - name: app\n    url: %s/public.git\n    remote_url: %s/closed.git\n' \
  "$WORK" "$WORK" "$WORK" "$WORK" >host.yaml
sed "s#/host\$#/vdi#" host.yaml >vdi.yaml
M="$WORK/shared/manifest.json"
no_stray_report() {  # no_stray_report LABEL: nothing on standard error speaks of C++
  lacks "$1: no unexpected-failure report" "예기치 않은" "$ERR"
  lacks "$1: no C++ type name" "std::" "$OUT$ERR"
}
unsaved_summary() {  # unsaved_summary LABEL ACTION
  contains "$1: the summary is printed" "$2 결과: 0 성공, 1 실패, 0 기타" "$OUT"
  contains "$1: the repository fails naming the manifest" "[!] app -> manifest를 저장하지 못했습니다: $M (" "$OUT"
}

change
run_tl fetch -c host.yaml
check "first fetch" 0 "$RC"
run_tl push -c vdi.yaml
check "first push" 0 "$RC"

# A broken manifest: one warning in the run, though both the load and the write meet it.
echo '{"version": 1, "repos": {' >"$M"
change
run_tl fetch -c host.yaml
check "fetch beside a broken manifest" 0 "$RC"
check "the broken manifest is warned about once" 1 "$(grep -c "manifest 로드 실패, 초기화합니다" <<<"$OUT")"
run_tl push -c vdi.yaml
check "push after the broken manifest" 0 "$RC"

# A push whose manifest cannot be written (a folder where its backup goes): the closed side is
# pushed, the run fails with the summary, and the next push records it.
change
run_tl fetch -c host.yaml
rm -f "$M.bak" && mkdir -p "$M.bak/occupied"
cp "$M" before.json
run_tl push -c vdi.yaml
check "push with an unwritable manifest" 1 "$RC"
contains "the push itself was done" "[app] Push 완료" "$OUT"
unsaved_summary "unwritable manifest, push" Push
no_stray_report "unwritable manifest, push"
check "the manifest is unchanged" "" "$(cmp before.json "$M" 2>&1)"
check "the closed side has every ref" "$(refs public.git)" "$(refs closed.git)"
rm -rf "$M.bak"
run_tl push -c vdi.yaml
check "the next push" 0 "$RC"
check "and records it" True "$(record pushed)"

if ! unshare -m --propagation private bash -c 'mount --bind "$1" "$1"' _ "$WORK/host.yaml" 2>/dev/null; then
  echo "skip: no private mounts here; the held and read-only cases are left out"
  finish
  exit 0
fi

# with_mounts SETUP ARGS...: the program in a private mount namespace, after the shell commands
# SETUP (mounts, and a background job that unmounts later); sets OUT, ERR and RC.
with_mounts() {
  local setup=$1
  shift
  set +e
  unshare -m --propagation private bash -c "set -e; $setup"$'\n''set +e; "$TIDELANE" "$@"; rc=$?; wait; exit $rc' _ "$@" \
    >"$WORK/.out" 2>"$WORK/.err"
  RC=$?
  set -e
  OUT=$(cat "$WORK/.out"); ERR=$(cat "$WORK/.err")
}

# A push into a read-only shared folder.
change
run_tl fetch -c host.yaml
cp "$M" before.json
with_mounts "mount --bind -o ro '$WORK/shared' '$WORK/shared'; ! touch '$WORK/shared/probe' 2>/dev/null" push -c vdi.yaml
check "push into a read-only shared folder" 1 "$RC"
contains "the push itself was done" "[app] Push 완료" "$OUT"
unsaved_summary "read-only shared folder" Push
contains "the reason is the system's" "$(python3 -c 'import os,errno; print(os.strerror(errno.EROFS))')" "$OUT"
no_stray_report "read-only shared folder"
check "the manifest is unchanged" "" "$(cmp before.json "$M" 2>&1)"
check "the closed side has every ref" "$(refs public.git)" "$(refs closed.git)"
run_tl push -c vdi.yaml
check "the next push" 0 "$RC"

# manifest.json held for 2 s while a fetch writes it: waited out.
change
with_mounts "mount --bind '$M' '$M'; (sleep 2; umount '$M') &" fetch -c host.yaml
check "fetch with the manifest held for 2 s" 0 "$RC"
lacks "no warning" "[WARNING]" "$OUT"
newest=$(cd shared/bundles/app && ls -- *.bundle | sort | tail -1)
check "the new bundle is recorded" "$newest" "$(record last_bundle_file)"

# manifest.json held beyond the wait: the run fails clearly and the next one records it again.
change
cp "$M" before.json
with_mounts "mount --bind '$M' '$M'" fetch -c host.yaml
check "fetch with the manifest held throughout" 1 "$RC"
unsaved_summary "manifest held" Fetch
contains "the reason names the hold" "(다른 프로그램이 파일을 열고 있을 수 있습니다)" "$OUT"
no_stray_report "manifest held"
check "the manifest is unchanged" "" "$(cmp before.json "$M" 2>&1)"
run_tl fetch -c host.yaml
check "the next fetch" 0 "$RC"
run_tl push -c vdi.yaml
check "and push" 0 "$RC"
check "nothing lost: the closed side has every ref" "$(refs public.git)" "$(refs closed.git)"

# Old bundles, all pushed; the first one held: first throughout the clean-up, then for 2 s.
touch -d 2000-01-01 shared/bundles/app/*.bundle
held=$(cd shared/bundles/app && ls -- *.bundle | sort | head -1)
count=$(ls shared/bundles/app/*.bundle | wc -l)
with_mounts "mount --bind '$WORK/shared/bundles/app/$held' '$WORK/shared/bundles/app/$held'" fetch -c host.yaml
check "clean-up beside a held bundle" 0 "$RC"
check "one warning" 1 "$(grep -c "\[WARNING\]" <<<"$OUT")"
contains "it names the file and the reason" \
  "파일을 삭제하지 못해 다음 실행으로 미룹니다: $WORK/shared/bundles/app/$held: $(python3 -c 'import os,errno; print(os.strerror(errno.EBUSY))') (다른 프로그램이 파일을 열고 있을 수 있습니다)" "$OUT"
contains "the others are deleted" "오래된 번들 $((count - 1))개 삭제 완료" "$OUT"
check "the held bundle stays whole, with its checksum" "$held $held.sha256" "$(cd shared/bundles/app && echo *.bundle*)"
no_stray_report "held bundle"
with_mounts "mount --bind '$WORK/shared/bundles/app/$held' '$WORK/shared/bundles/app/$held'; (sleep 2; umount '$WORK/shared/bundles/app/$held') &" \
  fetch -c host.yaml
check "clean-up beside a bundle held for 2 s" 0 "$RC"
lacks "no warning" "[WARNING]" "$OUT"
check "it is deleted" "" "$(ls shared/bundles/app | grep -v "\.refs")"
finish
