#!/usr/bin/env bash
# Git LFS contents across the link: an upstream served with its LFS store over HTTP (token
# required), `lfs: true`, and a closed remote that ends with the real files. Only new objects
# travel; a damaged archive part moves nothing until the good one arrives; a missing object stops
# the side that finds it, naming it; a one-way link that renames files still finds the archive; a
# repository without `lfs` runs no git-lfs at all.
source "$(dirname "$0")/lib.sh"
export GIT_TERMINAL_PROMPT=0

mkdir root
git init -q --bare root/up.git
git init -q --bare root/closed.git
serve_git root sekret 0
PORT=$(cat http.port)
AUTH="Authorization: Basic $(printf 'sekret:' | base64)"
URL="http://127.0.0.1:$PORT"
export TL_TOKEN=sekret
up() { git -C work -c http.extraHeader="$AUTH" push -q "$URL/up.git" "$@"; }

git init -q -b main work
git -C work lfs install --local >/dev/null
git -C work lfs track '*.bin' >/dev/null
head -c $((30 * 1024 * 1024)) /dev/urandom >work/big.bin
echo text >work/readme
git -C work add . && git -C work commit -q -m big && up main

# configs EXTRA: host.yaml (fetch side, signing) and vdi.yaml (push side, trusting that key only),
# sharing shared/, with EXTRA lines.
ssh-keygen -q -t ed25519 -N '' -C host -f host_key
echo "tidelane-host $(cat host_key.pub)" >allowed_signers
configs() {
  local common="shared_folder: $WORK/shared
pat_env_var: TL_TOKEN
$1
repos:
  - name: app
    url: $URL/up.git
    remote_url: $URL/closed.git
    lfs: true"
  printf '%s\nmirror_folder: %s/host\nsigning_key: %s/host_key\n' "$common" "$WORK" "$WORK" >host.yaml
  printf '%s\nmirror_folder: %s/vdi\nallowed_signers: %s/allowed_signers\n' "$common" "$WORK" "$WORK" >vdi.yaml
}
configs ""
# check_out NAME: a fresh clone of the closed remote with its LFS files; the hashes of its .bin files.
check_out() {
  rm -rf "$1"
  git -c http.extraHeader="$AUTH" clone -q -b main "$URL/closed.git" "$1"
  git -C "$1" lfs install --local >/dev/null
  git -C "$1" -c http.extraHeader="$AUTH" lfs pull 2>&1
  (cd "$1" && sha256sum ./*.bin)
}
upstream_hashes() { (cd work && sha256sum ./*.bin); }
lfs_files() { find shared/bundles/app -name '*_lfs*' ! -name '*.sha256' ! -name '*.sig' | sort; }

# 1. The whole history's objects travel with the first, full transfer.
run_tl fetch -c host.yaml
check "first fetch succeeds" 0 "$RC"
archives=$(lfs_files)
check "one archive beside the first bundle" 1 "$(wc -l <<<"$archives")"
contains "it is named after the bundle" "$(basename "$(ls shared/bundles/app/*.bundle)" .bundle)_lfs.tar" "$archives"
[ -s "$archives.sha256.sig" ] && pass "its checksum is signed" || fail "its checksum is not signed"
lacks "the token is not shown" sekret "$OUT"
grep -rqF sekret host && fail "the token is stored in the mirror" || pass "the token is not stored in the mirror"
lacks "no LFS warning when the contents travel" "LFS 파일 내용은 옮겨지지 않습니다" "$OUT"
run_tl push -c vdi.yaml
check "first push succeeds" 0 "$RC"
check "the closed remote's refs are upstream's" "$(refs root/up.git)" "$(refs root/closed.git)"
check "a clone of the closed remote checks out the real file" "$(upstream_hashes)" "$(check_out c1 | tail -1)"

# 2. One new 1 MiB object: the archive carries it alone.
next_second
head -c $((1024 * 1024)) /dev/urandom >work/small.bin
git -C work add small.bin && git -C work commit -q -m small && up main
run_tl fetch -c host.yaml
check "second fetch succeeds" 0 "$RC"
second=$(comm -13 <(echo "$archives") <(lfs_files))
check "one new archive" 1 "$(grep -c . <<<"$second")"
check "it holds the new object alone" 1 "$(tar -tf "$second" | wc -l)"
size=$(stat -c %s "$second")
[ "$size" -le $((1024 * 1024 * 11 / 10)) ] && pass "the archive is at most 1.1 MiB ($size bytes)" ||
  fail "the archive is $size bytes"
# Unsigned, it is refused (with allowed_signers) and moves nothing; signed again, it goes on.
mv "$second.sha256.sig" saved.sig
closed_before=$(refs root/closed.git)
run_tl push -c vdi.yaml
check "push of an unsigned archive fails" 1 "$RC"
contains "naming it" "$(basename "$second")" "$OUT"
check "the closed remote's refs did not move for it" "$closed_before" "$(refs root/closed.git)"
mv saved.sig "$second.sha256.sig"
run_tl push -c vdi.yaml
check "second push succeeds" 0 "$RC"
check "both files check out from the closed remote" "$(upstream_hashes)" "$(check_out c2 | grep '\.bin')"

# 3. A change without LFS content carries no archive.
next_second
echo more >>work/readme && git -C work commit -q -am text && up main
before=$(lfs_files)
run_tl fetch -c host.yaml
check "third fetch succeeds" 0 "$RC"
check "no archive for a change without LFS content" "$before" "$(lfs_files)"
run_tl push -c vdi.yaml
check "third push succeeds" 0 "$RC"

# 4. In parts (max_file_mb: 1); a damaged part moves nothing; the good one brings content and refs.
configs "max_file_mb: 1"
next_second
head -c $((1536 * 1024)) /dev/urandom >work/third.bin
git -C work add third.bin && git -C work commit -q -m third && up main
run_tl fetch -c host.yaml
check "fetch in parts succeeds" 0 "$RC"
part=$(ls shared/bundles/app/*_lfs_part002.tar)
pass "the archive went out in parts: $(basename "$part")"
cp "$part" good.part
printf 'X' | dd of="$part" bs=1 seek=100 conv=notrunc status=none
closed_before=$(refs root/closed.git)
run_tl push -c vdi.yaml
check "push with a damaged part fails" 1 "$RC"
contains "the error names the part" "$(basename "$part")" "$OUT"
check "the closed remote's refs did not move" "$closed_before" "$(refs root/closed.git)"
oid=$(sha256sum work/third.bin | cut -d' ' -f1)
[ ! -e "root/closed.git/lfs/objects/${oid:0:2}/${oid:2:2}/$oid" ] && pass "the new object is not on the closed remote" ||
  fail "the new object reached the closed remote"
[ ! -e "vdi/app.git/lfs/objects/${oid:0:2}/${oid:2:2}/$oid" ] && pass "nothing of the damaged archive is stored" ||
  fail "an object of the damaged archive was stored"
cp good.part "$part"
run_tl push -c vdi.yaml
check "push after the good part arrived succeeds" 0 "$RC"
check "the refs arrive" "$(refs root/up.git)" "$(refs root/closed.git)"
check "the content arrives" "$(upstream_hashes)" "$(check_out c3 | grep '\.bin')"

# 5. A one-way link that renames what it passes (".dat" only): the archive's parts are found by
# their size and SHA-256 whatever their names.
git init -q --bare -b main root/closed2.git
for side in host2 vdi2; do
  folder=$([ $side = host2 ] && echo outgoing || echo incoming)
  printf '%s\n' "shared_folder: $WORK/$folder" "mirror_folder: $WORK/$side" "pat_env_var: TL_TOKEN" "link: one-way" \
    "max_file_mb: 1" "file_extension: dat" "lfs: true" "repos:" "  - name: ow" "    url: $URL/up.git" \
    "    remote_url: $URL/closed2.git" >$side.yaml
done
run_tl fetch -c host2.yaml
check "one-way fetch succeeds" 0 "$RC"
contains "the archive's parts end in .dat" "_lfs_part001.dat" "$(ls outgoing/bundles/ow)"
mkdir -p incoming
for file in outgoing/bundles/ow/*; do
  base=$(basename "$file")
  cp "$file" "incoming/FTS$(date +%N)_${base^^}"
done
run_tl push -c vdi2.yaml
check "one-way push of renamed files succeeds" 0 "$RC"
check "the one-way closed remote's refs are upstream's" "$(refs root/up.git)" "$(refs root/closed2.git)"
for f in big small third; do
  oid=$(sha256sum "work/$f.bin" | cut -d' ' -f1)
  [ -f "root/closed2.git/lfs/objects/${oid:0:2}/${oid:2:2}/$oid" ] && pass "$f.bin reached the closed LFS store" ||
    fail "$f.bin is missing from the closed LFS store"
done

# 6. A pointer whose object upstream does not have: the fetch side names it and publishes nothing.
next_second
ghost=$(printf 'ghost' | sha256sum | cut -d' ' -f1)
printf 'ghost' >ghost.src
git lfs pointer --file=ghost.src >work/ghost.dat 2>/dev/null
git -C work add ghost.dat && git -C work commit -q -m ghost
git -C work -c http.extraHeader="$AUTH" -c lfs.allowincompletepush=true push -q --no-verify "$URL/up.git" main
before=$(ls shared/bundles/app)
run_tl fetch -c host.yaml
check "fetch with an object upstream lacks fails" 1 "$RC"
contains "the error names the object" "$ghost" "$OUT"
check "nothing is published for it" "$before" "$(ls shared/bundles/app)"

# 7. The closed side wants LFS contents the fetch side did not send: the refs wait, the object is named.
git -C work rm -q ghost.dat && git -C work commit -q -m "no ghost" && up main
configs ""
sed -i 's/    lfs: true/    lfs: false/' host.yaml
head -c 4096 /dev/urandom >work/unsent.bin
git -C work add unsent.bin && git -C work commit -q -m unsent && up main
unsent=$(sha256sum work/unsent.bin | cut -d' ' -f1)
run_tl fetch -c host.yaml -v
check "fetch without lfs succeeds" 0 "$RC"
contains "it warns that LFS contents stay behind" "LFS 파일 내용은 옮겨지지 않습니다" "$OUT"
lacks "it runs no git-lfs" "실행: $(command -v git) lfs" "$OUT"
closed_before=$(refs root/closed.git)
run_tl push -c vdi.yaml
check "push without the contents fails" 1 "$RC"
contains "the error names the missing object" "$unsent" "$OUT"
contains "and the repository" "app" "$OUT"
check "the closed remote's refs wait" "$closed_before" "$(refs root/closed.git)"

# 8. lfs: true where git lfs cannot run: a configuration error that names the fix.
mkdir nolfs
ln -s "$(command -v git)" nolfs/git
set +e
OUT=$(PATH="$WORK/nolfs" "$TIDELANE" fetch -c vdi.yaml 2>&1)
RC=$?
set -e
check "lfs: true without git lfs is refused" 1 "$RC"
contains "naming the fix" "git-lfs를 설치하세요" "$OUT"

finish
