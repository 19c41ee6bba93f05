#!/usr/bin/env bash
# The fetch command through the built binary, against a token-checking git HTTP server.
SUPPORT=$(realpath "$(dirname "$0")/../support")
source "$(dirname "$0")/lib.sh"

TOKEN=tok-E2E-5b7c1d
WRONG=wrong-E2E-90aa3f
export FETCH_TOKEN=$TOKEN

# Upstream repositories: a working copy each, published to the served bare repository.
mkdir -p remote
new_upstream() {
  git init -q -b main "work/$1"
  echo one >"work/$1/f" && git -C "work/$1" add f && git -C "work/$1" commit -q -m one
  git init -q --bare "remote/$1.git"
  git -C "work/$1" push -q --mirror "$WORK/remote/$1.git"
}
new_upstream alpha
new_upstream beta

python3 "$SUPPORT/git_http_server.py" --root remote --token "$TOKEN" --port-file port &
SERVER=$!
trap 'kill $SERVER 2>/dev/null; wait $SERVER 2>/dev/null; rm -rf "$WORK"' EXIT
for _ in $(seq 150); do [ -s port ] && break; sleep 0.1; done
[ -s port ] || { echo "git HTTP server did not start" >&2; exit 1; }
BASE="http://127.0.0.1:$(cat port)"

write_config() {  # write_config FILE EXTRA-YAML REPO-NAMES...
  local file=$1 extra=$2
  shift 2
  {
    echo "shared_folder: $WORK/shared"
    echo "mirror_folder: $WORK/mirror"
    echo "log_folder: $WORK/logs"
    echo "pat_env_var: FETCH_TOKEN"
    echo "$extra"
    echo "repos:"
    for name in "$@"; do
      echo "  - name: $name"
      echo "    url: $BASE/$name.git"
    done
  } >"$file"
}
write_config one.yaml "" alpha
write_config three.yaml "" alpha missing beta

# First run: full bundle, into a mirror that an earlier fetch killed during its clone left half
# made (a folder, no HEAD, no config); the summary marks a written bundle with +.
mkdir -p mirror/alpha.git/objects/info
run_tl fetch -c one.yaml
check "first fetch exit code" 0 "$RC"
contains "first fetch summary" "Fetch 결과: 1 성공, 0 실패, 0 기타" "$OUT"
contains "half-made mirror made whole" "[alpha] 미러 저장소 초기화 (최초 clone이 끝나지 못했습니다)" "$OUT"
check "mirror remote is the configured URL" "$BASE/alpha.git" "$(git -C mirror/alpha.git config --get-all remote.origin.url)"
[[ "$OUT" =~ \[\+\]\ alpha\ -\>\ (alpha_[0-9]{8}_[0-9]{6}\.bundle)\ \(full,\ 0\.0[0-9]*\ MB\) ]] \
  && pass "full bundle line" || fail "full bundle line in: $OUT"
FIRST=${BASH_REMATCH[1]:-}
check "bundle file written" yes "$([ -f "shared/bundles/alpha/$FIRST" ] && echo yes)"
contains "start line" "[INFO ] tidelane.fetcher: === Fetch 시작 (1 repos) ===" "$OUT"

# Unchanged second run: no-change, manifest untouched byte for byte.
cp shared/manifest.json manifest.before
run_tl fetch -c one.yaml
check "no-change exit code" 0 "$RC"
contains "no-change line" "  [=] alpha" "$OUT"
check "manifest unchanged" "" "$(cmp shared/manifest.json manifest.before 2>&1)"

# A wrong token: the fetch fails, and neither token shows anywhere.
FETCH_TOKEN=$WRONG run_tl fetch -c one.yaml
check "wrong token exit code" 1 "$RC"
contains "wrong token failure" "[!] alpha -> git fetch 실패: " "$OUT"
contains "wrong token error line" "[ERROR] tidelane.fetcher: repo 'alpha' 처리 실패: git fetch 실패: " "$OUT"
for secret in "$TOKEN" "$WRONG"; do
  lacks "no token on stdout" "$secret" "$OUT"
  lacks "no token on stderr" "$secret" "$ERR"
  lacks "no token in the log file" "$secret" "$(cat logs/*.log)"
  lacks "no token in the manifest" "$secret" "$(cat shared/manifest.json)"
  check "no token under the mirror folder" "" "$(grep -rlF -- "$secret" mirror || true)"
done

# One of three failing (a repository the server lacks): the others run, exit code 1.
run_tl fetch -c three.yaml
check "one of three exit code" 1 "$RC"
contains "three summary" "Fetch 결과: 2 성공, 1 실패, 0 기타" "$OUT"
contains "failed line" "  [!] missing -> git clone 실패: " "$OUT"
contains "beta line" "  [+] beta -> beta_" "$OUT"
contains "end line" "=== Fetch 완료 (2/3 성공) ===" "$OUT"

# --repo with an unknown name: one ERROR line, an empty summary, exit code 1.
run_tl fetch -c one.yaml --repo nope
check "unknown repo exit code" 1 "$RC"
contains "unknown repo error" "[ERROR] tidelane.fetcher: repo를 찾을 수 없습니다: nope" "$OUT"
lacks "no start line" "Fetch 시작" "$OUT"
contains "empty summary" "Fetch 결과: 0 성공, 0 실패, 0 기타" "$OUT"

# Dry run: old bundles reported, counted and kept; nothing fetched.
touch -d "2001-02-03 04:05:06" shared/bundles/alpha/alpha_20010203_040506.bundle
run_tl fetch -c three.yaml --dry-run
check "dry run exit code" 0 "$RC"
contains "dry run summary" "Fetch 결과: 0 성공, 0 실패, 3 기타" "$OUT"
contains "dry run line" "  [~] beta" "$OUT"
contains "old bundle reported" "오래된 번들 삭제: alpha_20010203_040506.bundle (수정일: 2001-02-03 04:05:06)" "$OUT"
contains "old bundle counted" "오래된 번들 1개 삭제 완료" "$OUT"
check "old bundle kept" yes "$([ -f shared/bundles/alpha/alpha_20010203_040506.bundle ] && echo yes)"

# A clean-up that cannot read its age fails the command after every repository was handled.
write_config bad_age.yaml "max_bundle_age_days: soon" alpha
run_tl fetch -c bad_age.yaml
check "bad age exit code" 1 "$RC"
contains "bad age message" "max_bundle_age_days" "$ERR"
lacks "no end line" "Fetch 완료" "$OUT"

# The next real run deletes the old bundle.
run_tl fetch -c one.yaml
check "clean-up exit code" 0 "$RC"
check "old bundle deleted" no "$([ -f shared/bundles/alpha/alpha_20010203_040506.bundle ] && echo yes || echo no)"

finish
