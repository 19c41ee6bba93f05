#!/usr/bin/env bash
# Signed bundles: with a signing key on the internet side and its public key among the closed
# side's allowed signers, only bundles the internet side made are applied. A foreign bundle that no
# signed ref state names is never read; a checksum recomputed without the key, a missing signature
# and a signature by another key are each refused before git sees the bundle; the closed remote
# stays as it was and the record pending.
source "$(dirname "$0")/lib.sh"

one_repo_world
record() {
  python3 -c 'import json,sys; print(json.dumps(json.load(open("shared/manifest.json"))["repos"]["app"].get(sys.argv[1]), ensure_ascii=False))' "$1"
}

ssh-keygen -q -t ed25519 -N '' -C intruder -f intruder_key
signed_configs
B=shared/bundles/app

change one
run_tl fetch -c host.yaml
check "signed fetch" 0 "$RC"
contains "the key's path is logged" "번들 서명 키: $WORK/host_key" "$OUT"
lacks "never its contents" "PRIVATE KEY" "$OUT"
FIRST=$(ls $B/*.bundle)
check "the checksum is signed" "Good" "$(ssh-keygen -Y verify -f allowed_signers -I tidelane-host -n tidelane -s "$FIRST.sha256.sig" <"$FIRST.sha256" 2>&1 | cut -c1-4)"
run_tl push -c vdi.yaml
check "signed push" 0 "$RC"
check "closed remote equals upstream" "$(refs public.git)" "$(refs closed.git)"
# git_saw: the lines where git is handed a bundle.
git_saw() { grep -E '번들 검증: |번들의 개체 저장: |번들에서 fetch: ' <<<"$OUT" || true; }
contains "git stored the checked bundle" "$(basename "$FIRST")" "$(git_saw)"

# refused LABEL REASON BUNDLE: the push refuses the bundle before git sees it.
refused() {
  local before
  before=$(refs closed.git)
  run_tl push -c vdi.yaml
  check "$1: push fails" 1 "$RC"
  contains "$1: the reason" "서명을 확인할 수 없는 번들입니다 ($2" "$OUT"
  lacks "$1: git never saw it" "$(basename "$3")" "$(git_saw)"
  check "$1: closed remote unchanged" "$before" "$(refs closed.git)"
  check "$1: record pending" false "$(record pushed)"
}

# A valid bundle of unrelated history, dropped in by whoever can write the folder.
git init -q -b main foreign
echo x >foreign/x && git -C foreign add x && git -C foreign commit -q -m foreign
git -C foreign bundle create -q "$WORK/$B/app_29991231_235959.bundle" main
# No signed ref state names it, so nothing ever reads it.
before=$(refs closed.git)
run_tl push -c vdi.yaml
check "foreign bundle: nothing to do" 0 "$RC"
lacks "foreign bundle: never read" "app_29991231_235959" "$OUT"
check "foreign bundle: closed remote unchanged" "$before" "$(refs closed.git)"
rm "$B/app_29991231_235959.bundle"

for attack in recomputed unsigned intruder; do
  change "$attack"
  next_second
  run_tl fetch -c host.yaml
  check "$attack: fetch" 0 "$RC"
  NEWEST=$(ls $B/*.bundle | sort | tail -1)
  mkdir -p "kept-$attack" && cp -p "$NEWEST" "$NEWEST.sha256" "$NEWEST.sha256.sig" "kept-$attack/"
  case $attack in
    recomputed)  # other content under the name, its checksum recomputed without the key
      git -C foreign bundle create -q "$WORK/$NEWEST" main
      (cd $B && sha256sum "$(basename "$NEWEST")" >"$(basename "$NEWEST").sha256")
      refused "$attack" "서명 검증 실패" "$NEWEST" ;;
    unsigned)
      rm "$NEWEST.sha256.sig"
      refused "$attack" "서명 없음" "$NEWEST" ;;
    intruder)
      rm "$NEWEST.sha256.sig"
      ssh-keygen -q -Y sign -f intruder_key -n tidelane "$NEWEST.sha256" 2>/dev/null
      refused "$attack" "허용되지 않은 서명" "$NEWEST" ;;
  esac
  cp -p "kept-$attack"/* $B/
  run_tl push -c vdi.yaml
  check "$attack: the real bundle is taken" 0 "$RC"
  check "$attack: closed remote equals upstream" "$(refs public.git)" "$(refs closed.git)"
done

finish
