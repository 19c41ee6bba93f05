#!/usr/bin/env bash
# A link that is no shared folder: a file transfer system that passes files one way, refuses large
# ones, renames what it passes and delivers in its own order. A 60 MB bundle goes out in parts of
# at most 10 MiB named *.dat; the closed side gets them shuffled, renamed and in folders of the
# transfer's own, reads them from a folder it cannot write, and applies the bundle only whole.
source "$(dirname "$0")/lib.sh"

one_repo_world
head -c 62914560 /dev/urandom >work/big.bin
git -C work add big.bin
change one
git -C work tag v1

one_way_configs "max_file_mb: 10
file_extension: dat"
mkdir -p incoming

# deliver [SKIP-PATTERN]: every file of the outgoing folder, in a random order, renamed with the
# transfer's prefix and in upper case, into folders of its own; files matching SKIP stay behind.
deliver() {
  local n=0 file base
  chmod -R u+w incoming
  while IFS= read -r file; do
    base=$(basename "$file")
    if [ -n "${1:-}" ] && [[ $base == $1 ]]; then continue; fi
    n=$((n + 1))
    mkdir -p "incoming/batch$((n % 3))"
    cp "$file" "incoming/batch$((n % 3))/FTS$(date +%N)_${base^^}"
  done < <(find outgoing -type f | shuf)
  chmod -R a-w incoming
}
listing() { find incoming -printf '%p %s %T@\n' | sort; }

"$TIDELANE" fetch -c host.yaml >fetch.out 2>&1 || fail "fetch: $(cat fetch.out)"
BIG=$(find outgoing -type f -size +10485760c)
check "no outgoing file is larger than 10 MiB" "" "$BIG"
PARTS=$(find outgoing -type f -name 'app_*_part*.dat' | wc -l)
[ "$PARTS" -ge 6 ] && pass "the bundle went out in $PARTS parts" || fail "only $PARTS parts"
check "no file is named *.bundle" "" "$(find outgoing -name '*.bundle*')"
contains "status on the fetch side says whose records they are" "송신 측 (fetch)" "$("$TIDELANE" status -c host.yaml)"

# One part held back: nothing is applied, and the error names it.
HELD=$(find outgoing -name 'app_*_part003.dat' -printf '%f\n')
deliver "$HELD"
BEFORE=$(listing)
push_read_only
check "a missing part fails the push" 1 "$RC"
contains "the missing part is named" "아직 도착하지 않은 번들: $HELD" "$OUT"
check "nothing reached the closed remote" "" "$(refs closed.git)"
check "the push wrote nothing into the incoming folder" "$BEFORE" "$(listing)"

# It arrives (with every other file once more, under other names): the whole bundle is applied.
deliver
push_read_only
check "the push succeeds once every part is there" 0 "$RC"
[ "$RC" = 0 ] || echo "$OUT"
check "the closed remote equals upstream" "$(refs public.git)" "$(refs closed.git)"
check "the large file arrived intact" "$(git -C public.git rev-parse main:big.bin)" "$(git -C closed.git rev-parse main:big.bin)"
STATUS=$("$TIDELANE" status -c vdi.yaml)
contains "status on the push side says whose records they are" "수신 측 (push)" "$STATUS"
lacks "the push side keeps no record of pending pushes it made" "미 push repo" "$STATUS"

# A part that a scanner cut short, in a later transfer: named, nothing applied; the good one then is.
next_second
head -c 25000000 /dev/urandom >work/big2.bin
git -C work add big2.bin
change two
rm -rf outgoing/bundles/app/*
"$TIDELANE" fetch -c host.yaml >fetch.out 2>&1 || fail "second fetch: $(cat fetch.out)"
CUT=$(find outgoing -name 'app_*_part002.dat' -printf '%f\n')
deliver "$CUT"
chmod -R u+w incoming
head -c 1000 "outgoing/bundles/app/$CUT" >"incoming/FTS_${CUT^^}"
chmod -R a-w incoming
push_read_only
check "a cut part fails the push" 1 "$RC"
contains "the cut part is named" "${CUT}" "$OUT"
contains "as damaged" "잘렸거나 바뀐 파일" "$OUT"
check "the closed remote did not move" "$(git -C public.git rev-parse main~1)" "$(git -C closed.git rev-parse main)"
deliver
push_read_only
check "the good part makes it whole" 0 "$RC"
check "the closed remote equals upstream again" "$(refs public.git)" "$(refs closed.git)"
chmod -R u+w incoming

# Signed, over a transfer that gives every name the same prefix and suffix: the ref state's
# checksum file and signature are still found beside it, and without its signature nothing moves.
# (The unsigned files of before, which a signature check would refuse, are cleared away first.)
rm -rf incoming/*
ssh-keygen -q -t ed25519 -N '' -C host -f host_key
echo "tidelane-host $(cat host_key.pub)" >allowed_signers
echo "signing_key: $WORK/host_key" >>host.yaml
echo "allowed_signers: $WORK/allowed_signers" >>vdi.yaml
next_second
change three
rm -rf outgoing/bundles/app/*
"$TIDELANE" fetch -c host.yaml >fetch.out 2>&1 || fail "signed fetch: $(cat fetch.out)"
# deliver_renamed [SKIP-PATTERN]: every outgoing file as "BATCH7-<name>.part" in one folder.
deliver_renamed() {
  local file base
  chmod -R u+w incoming
  mkdir -p incoming/signed
  while IFS= read -r file; do
    base=$(basename "$file")
    if [ -n "${1:-}" ] && [[ $base == $1 ]]; then continue; fi
    cp "$file" "incoming/signed/BATCH7-$base.part"
  done < <(find outgoing -type f)
  chmod -R a-w incoming
}
deliver_renamed '*.refs.sha256.sig'
push_read_only
check "an unsigned ref state fails the push" 1 "$RC"
contains "as unsigned" "서명 없음" "$OUT"
check "the closed remote did not move for it" "$(git -C public.git rev-parse main~1)" "$(git -C closed.git rev-parse main)"
deliver_renamed
push_read_only
check "the signed ref state is taken under its new name" 0 "$RC"
[ "$RC" = 0 ] || echo "$OUT"
check "the closed remote equals upstream, signed" "$(refs public.git)" "$(refs closed.git)"
chmod -R u+w incoming
finish
