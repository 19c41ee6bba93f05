#!/usr/bin/env bash
# With signatures required the push side sets refs only from signed ref states, in the order of
# their sequence numbers: an edited manifest, a record pointed at an older bundle, an older signed
# transfer copied in under a new name or arriving late, and a newest state taken away each leave
# the closed remote as it was. Without signatures, file times never order the transfers: an old
# transfer with the newest time, while the newest is still on its way, moves no ref back.
source "$(dirname "$0")/lib.sh"

one_repo_world
B=shared/bundles/app
newest_state() { ls $B/*.refs | sort | tail -1; }
edit_record() {  # edit_record PYTHON-STATEMENT (on r, the record)
  python3 -c 'import json,sys
d=json.load(open("shared/manifest.json")); r=d["repos"]["app"]; exec(sys.argv[1])
json.dump(d, open("shared/manifest.json", "w"), indent=2)' "$1"
}
# unchanged LABEL: a push that leaves the closed remote as it was.
unchanged() {
  local before
  before=$(refs closed.git)
  run_tl push -c vdi.yaml
  check "$1: closed remote unchanged" "$before" "$(refs closed.git)"
}

signed_configs
change one; next_second; run_tl fetch -c host.yaml
ONE=$(git -C public.git rev-parse main); FIRST_BUNDLE=$(ls $B/*.bundle)
run_tl push -c vdi.yaml
check "first push" "$(refs public.git)" "$(refs closed.git)"
change two; next_second; run_tl fetch -c host.yaml
run_tl push -c vdi.yaml
check "second push" "$(refs public.git)" "$(refs closed.git)"
cp shared/manifest.json manifest.kept

edit_record "r['refs']['refs/heads/main'] = '$ONE'; r['refs']['refs/heads/planted'] = '$ONE'; r['pushed'] = False"
unchanged "manifest refs moved back and a ref planted"
check "nothing planted" "" "$(git -C closed.git for-each-ref refs/heads/planted)"
cp manifest.kept shared/manifest.json

edit_record "r['last_bundle_file'] = '$(basename "$FIRST_BUNDLE")'; r['pushed'] = False"
unchanged "record pointed at the older bundle"
cp manifest.kept shared/manifest.json

# An older signed transfer copied in again under a newer name: its checksum names its own file.
FIRST_STATE=$(ls $B/*.refs | sort | head -1)
for file in "$FIRST_BUNDLE" "$FIRST_STATE"; do
  ext=${file##*.}
  cp "$file" "$B/app_29991231_235959.$ext"
  cp "$file.sha256" "$B/app_29991231_235959.$ext.sha256"
  cp "$file.sha256.sig" "$B/app_29991231_235959.$ext.sha256.sig"
done
unchanged "an older signed transfer copied in under a new name"
rm $B/app_29991231_235959.*

# Two transfers; the push side sees only the newer one, then the older arrives late.
change three; next_second; run_tl fetch -c host.yaml; THIRD_STATE=$(newest_state)
change four; next_second; run_tl fetch -c host.yaml
mkdir held && mv "$THIRD_STATE" "$THIRD_STATE.sha256" "$THIRD_STATE.sha256.sig" held/
run_tl push -c vdi.yaml
check "the newest transfer applied" "$(refs public.git)" "$(refs closed.git)"
mv held/* $B/
unchanged "an older signed transfer arriving late"
contains "it is named as a replay" "이하의 전송이라 적용하지 않습니다 (재전송): $(basename "$THIRD_STATE")" "$OUT"

change five; next_second; run_tl fetch -c host.yaml
rm "$(newest_state)"
unchanged "the newest ref state taken away"
check "the record stays pending" "False" "$(python3 -c 'import json; print(json.load(open("shared/manifest.json"))["repos"]["app"]["pushed"])')"

# Without signatures: transfers ordered by their sequence numbers, not by file times.
rm -rf shared host vdi closed.git && git init -q --bare closed.git
sed -i '/signing_key/d' host.yaml && sed -i '/allowed_signers/d' vdi.yaml
change six; next_second; run_tl fetch -c host.yaml; run_tl push -c vdi.yaml
change seven; next_second; run_tl fetch -c host.yaml; OLDER=$(ls $B/*.bundle | sort | tail -1)
change eight; next_second; run_tl fetch -c host.yaml; NEWEST=$(ls $B/*.bundle | sort | tail -1)
SEVEN=$(git -C public.git rev-parse main~1)
mv "$NEWEST" held/  # still being copied
touch "$OLDER" "${OLDER%.bundle}.refs"
run_tl push -c vdi.yaml
check "the newest bundle missing: push fails" 1 "$RC"
contains "it names the bundle still needed" "아직 도착하지 않은 번들: $(basename "$NEWEST")" "$OUT"
check "the closed main at the transfer that arrived" "$SEVEN" "$(git -C closed.git rev-parse main)"
mv "held/$(basename "$NEWEST")" $B/
touch "$OLDER" "${OLDER%.bundle}.refs"
run_tl push -c vdi.yaml
check "once it arrived: push" 0 "$RC"
check "once it arrived: closed remote equals upstream" "$(refs public.git)" "$(refs closed.git)"
touch "$OLDER" "${OLDER%.bundle}.refs"
unchanged "the older transfer touched again"
check "and the push is no failure" 0 "$RC"

# A ref state of another repository, checksummed like ours, sets nothing.
state=$(ls $B/*.refs | sort | tail -1)
forged="${state%.refs}9.refs"
sed 's/^repository: app$/repository: other/; s/^sequence: \([0-9]*\)$/sequence: 99/' "$state" >"$forged"
(cd $B && sha256sum "$(basename "$forged")" >"$(basename "$forged").sha256")
unchanged "a ref state of another repository"
check "it fails the repository" 1 "$RC"
contains "naming the file and why" "$(basename "$forged") (다른 저장소의 ref 상태: other)" "$OUT"
rm "$forged" "$forged.sha256"

# One that names objects no bundle brings sets nothing either, and says so.
printf '# tidelane ref state 1\nrepository: app\nsequence: 98\nbuilds-on: 97\nbundle: -\n\n%s refs/heads/main\n' \
  "$(printf 'e%.0s' $(seq 40))" >"$forged"
(cd $B && sha256sum "$(basename "$forged")" >"$(basename "$forged").sha256")
unchanged "a ref state naming objects that never came"
check "that fails the repository too" 1 "$RC"
contains "naming the state" "$(basename "$forged") (가리키는 개체가 로컬 저장소에 없습니다)" "$OUT"

finish
