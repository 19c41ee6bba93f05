#!/bin/bash
# Configuration failures as the user sees them, and the folders a valid configuration creates.
source "$(dirname "$0")/lib.sh" "$1"

run_tl fetch -c missing.yaml
check "missing file: exit code" 1 "$RC"
check "missing file: message" "설정 오류: 설정 파일을 찾을 수 없습니다: missing.yaml" "$ERR"
check "missing file: nothing on standard output" "" "$OUT"

# NAME CONTENT EXPECTED-MESSAGE
expect_config_error() {
  printf '%s' "$2" >"$1.yaml"
  run_tl push -c "$1.yaml"
  check "$1: exit code" 1 "$RC"
  check "$1: message" "설정 오류: $3" "$ERR"
}
expect_config_error empty "" "유효하지 않은 설정 파일: empty.yaml"
expect_config_error list $'- a\n- b\n' "유효하지 않은 설정 파일: list.yaml"
expect_config_error no_shared $'mirror_folder: m\n' "필수 설정 누락: shared_folder"
expect_config_error no_repos $'shared_folder: s\nmirror_folder: m\n' "필수 설정 누락: repos"
expect_config_error empty_repos $'shared_folder: s\nmirror_folder: m\nrepos: []\n' "repos 목록이 비어있습니다"
expect_config_error repos_no $'shared_folder: s\nmirror_folder: m\nrepos: no\n' "repos 목록이 비어있습니다"
expect_config_error number_folder $'shared_folder: 5\nmirror_folder: m\nrepos: [a]\n' \
  "설정 값이 올바르지 않습니다: shared_folder (문자열이어야 합니다)"
[ -e s ] || [ -e m ] && fail "a failing configuration created a folder" || pass "failing configurations create no folder"

printf 'shared_folder: [1\nmirror_folder: m\n' >broken.yaml
run_tl fetch -c broken.yaml
check "malformed YAML: exit code" 1 "$RC"
contains "malformed YAML: the parser's place" "at line 2, column 1" "$ERR"
lacks "malformed YAML: no configuration error" "설정 오류" "$ERR"

printf 'shared_folder: !!python/object/apply:os.system [touch pwned]\nmirror_folder: m\nrepos: [a]\n' >tagged.yaml
run_tl fetch -c tagged.yaml
check "application tag: exit code" 1 "$RC"
contains "application tag: refused" "is not allowed" "$ERR"
[ -e pwned ] && fail "application tag ran a command" || pass "application tag ran nothing"

# Folder values are used unchanged: no tilde expansion, relative to the working folder.
cat >good.yaml <<'EOF'
shared_folder: ~/share
mirror_folder: a/b/mirror
log_folder: logs/today
repos:
  - name: app
    url: https://example.invalid/app
EOF
run_tl fetch -c good.yaml --repo none
check "valid configuration: exit code (1: --repo matched nothing)" 1 "$RC"
lacks "valid configuration: no configuration error" "설정 오류" "$ERR"
for folder in "~/share" a/b/mirror logs/today; do
  [ -d "$folder" ] && pass "created $folder" || fail "not created: $folder"
done
[ -e a/b/mirror/app.git ] && fail "mirror repository folder created" || pass "no mirror repository folder"

finish
