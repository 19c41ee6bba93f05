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
contains "malformed YAML: a configuration error naming the file" "설정 오류: YAML 형식 오류 (broken.yaml): " "$ERR"
lacks "malformed YAML: no C++ type name" "tidelane::" "$ERR"

printf 'shared_folder: !!python/object/apply:os.system [touch pwned]\nmirror_folder: m\nrepos: [a]\n' >tagged.yaml
run_tl fetch -c tagged.yaml
check "application tag: exit code" 1 "$RC"
contains "application tag: refused" "is not allowed" "$ERR"
[ -e pwned ] && fail "application tag ran a command" || pass "application tag ran nothing"

# Configurations as Windows tools save them: a byte-order mark, CR LF line ends and Windows paths
# in single quotes load; a CP949 file is refused with what to do about it.
printf '\xef\xbb\xbfshared_folder: win/s\r\nmirror_folder: '"'"'win\\m'"'"'\r\nrepos:\r\n  - name: app\r\n    remote_url: https://example.invalid/app\r\n' >bom.yaml
mkdir -p win/s
run_tl push -c bom.yaml --dry-run
check "BOM and CR LF: exit code" 0 "$RC"
contains "BOM and CR LF: the repository read" "[app] Push 처리 시작" "$OUT"
printf 'shared_folder: \xb0\xf8\xc0\xaf\nmirror_folder: m\nrepos: [a]\n' >cp949.yaml
run_tl fetch -c cp949.yaml
check "CP949 file: exit code" 1 "$RC"
check "CP949 file: message" "설정 오류: 설정 파일이 UTF-8 텍스트가 아닙니다 (CP949 등 다른 인코딩). UTF-8로 저장하세요: cp949.yaml" "$ERR"

# A file that PowerShell 5.1 saved as UTF-16 is named as such, with the fix.
printf '\xff\xfes\0h\0:\0 \0s\0\n\0' >utf16.yaml
run_tl push -c utf16.yaml
check "UTF-16 file: exit code" 1 "$RC"
check "UTF-16 file: message" "설정 오류: 설정 파일이 UTF-16 텍스트입니다 (PowerShell 5.1의 > 나 Out-File이 저장한 파일). UTF-8로 저장하세요 (PowerShell: Out-File 또는 Set-Content에 -Encoding UTF8): utf16.yaml" "$ERR"
printf 'shared_folder: s\nmirror_folder: m\nrepos:\n\t- name: a\n' >tab.yaml
run_tl push -c tab.yaml
check "tab indentation: exit code" 1 "$RC"
contains "tab indentation: said so" "at line 4, column 1 (들여쓰기에 탭 문자가 있습니다: YAML은 공백으로만 들여씁니다)" "$ERR"

# Names that Windows cannot store, and names equal but for letter case, are refused at load on
# every platform (the shared folder crosses between them), naming the entry; nothing is made.
# NAME-AS-WRITTEN EXPECTED-DETAIL
expect_bad_name() {
  printf 'shared_folder: s\nmirror_folder: m\nlog_folder: l\nrepos:\n  - name: fine\n  - name: %s\n' "$1" >names.yaml
  run_tl fetch -c names.yaml
  check "name $1: exit code" 1 "$RC"
  check "name $1: message" "설정 오류: 설정 값이 올바르지 않습니다: repos[1].name = $2" "$ERR"
}
expect_bad_name "'q?'" "'q?' (Windows 파일 이름에 쓸 수 없는 문자 ?가 있습니다)"
expect_bad_name "'pipe|'" "'pipe|' (Windows 파일 이름에 쓸 수 없는 문자 |가 있습니다)"
expect_bad_name "'quote\"'" "'quote\"' (Windows 파일 이름에 쓸 수 없는 문자 \"가 있습니다)"
expect_bad_name "COM1" "'COM1' (Windows의 장치 이름(CON, PRN, AUX, NUL, COM1~9, LPT1~9)입니다)"
expect_bad_name "nul.txt" "'nul.txt' (Windows의 장치 이름(CON, PRN, AUX, NUL, COM1~9, LPT1~9)입니다)"
expect_bad_name "'blank '" "'blank ' (점이나 공백으로 끝납니다 (Windows는 끝의 점과 공백을 버립니다))"
expect_bad_name "FINE" "'FINE' (repos[0]의 'fine'와 대소문자만 다릅니다: Windows에서는 같은 폴더가 됩니다)"
[ -e s ] || [ -e m ] || [ -e l ] && fail "a refused name left a folder" || pass "refused names create no folder"

# A double-quoted Windows path whose backslashes YAML took for escapes: shown escaped, on one line,
# with the advice to use single quotes.
printf 'shared_folder: "C:\\tidelane\\new"\nmirror_folder: m\nrepos: [a]\n' >quoted.yaml
run_tl push -c quoted.yaml
check "double-quoted path: exit code" 1 "$RC"
check "double-quoted path: message" '설정 오류: 설정 값이 올바르지 않습니다: shared_folder = C:\x09idelane\x0aew (경로에 제어 문자가 있습니다. 큰따옴표 안에서는 YAML이 \t, \n 같은 글자를 탭이나 줄바꿈으로 바꿉니다: Windows 경로는 작은따옴표로 쓰세요)' "$ERR"

# A push or status whose shared folder is missing (a network drive not connected) stops with exit
# code 1 before it makes anything: no mirror folder, no log folder, no log file.
printf 'shared_folder: absent/share\nmirror_folder: m4\nlog_folder: l4\nrepos:\n  - name: app\n    remote_url: x\n' >noshare.yaml
for command in push status; do
  run_tl $command -c noshare.yaml
  check "$command without the shared folder: exit code" 1 "$RC"
  check "$command without the shared folder: message" "설정 오류: 공유 폴더가 없습니다: absent/share (네트워크 드라이브가 연결되어 있는지 확인하세요)" "$ERR"
  [ -e m4 ] || [ -e l4 ] || [ -e absent ] && fail "$command without the shared folder made something: $(ls)" ||
    pass "$command without the shared folder made nothing"
done

# A misspelt key is named once with the keys that exist; a bad value of a key that only the end of
# a fetch reads stops the run before any repository is touched.
printf 'shared_folder: s2\nmirror_folder: m2\npat_env_vars: TOKEN\nrepos:\n  - name: app\n    urll: x\n' >unknown.yaml
mkdir -p s2
run_tl status -c unknown.yaml
check "unknown keys: exit code" 0 "$RC"
contains "unknown top-level key" "[WARNING] tidelane.config: 알 수 없는 설정 키를 무시합니다: pat_env_vars (아는 키: shared_folder, mirror_folder, log_folder, pat_env_var, max_bundle_age_days, signing_key, allowed_signers, git_timeout_minutes, stop_grace_seconds, prune, on_diverged, jobs, refs, pack_threads, pack_window_memory, link, max_file_mb, file_extension, keep_transfers, metrics_file, on_failure, on_success, hook_timeout_seconds, log_retention_days, lfs, repos)" "$OUT"
contains "unknown repository key" "알 수 없는 설정 키를 무시합니다: repos[0].urll (아는 키: name, url, remote_url, prune, on_diverged, refs, keep_transfers, lfs)" "$OUT"
printf 'shared_folder: s4\nmirror_folder: m4\npack_window_memory: 1.5g\nrepos:\n  - name: app\n    url: %s\n' "$WORK/nowhere" >pack.yaml
run_tl fetch -c pack.yaml
check "bad pack_window_memory: exit code" 1 "$RC"
check "bad pack_window_memory: message" '설정 오류: 설정 값이 올바르지 않습니다: pack_window_memory (256m처럼 바이트 수에 k, m, g를 붙일 수 있는 4g 미만의 크기여야 합니다)' "$ERR"
[ -e m4 ] && fail "bad pack_window_memory: a folder was made" || pass "bad pack_window_memory: checked before anything is made"
printf 'shared_folder: s3\nmirror_folder: m3\nmax_bundle_age_days: soon\nrepos:\n  - name: app\n    url: %s\n' "$WORK/nowhere" >age.yaml
run_tl fetch -c age.yaml
check "bad max_bundle_age_days: exit code" 1 "$RC"
check "bad max_bundle_age_days: message" '설정 오류: max_bundle_age_days는 일 수를 나타내는 숫자여야 합니다: "soon"' "$ERR"
[ -e m3 ] && fail "bad max_bundle_age_days: a folder was made" || pass "bad max_bundle_age_days: checked before anything is made"

# Folder values: no tilde expansion, and a relative path is taken from the configuration file's
# folder, whatever the working folder.
mkdir -p conf elsewhere
cat >conf/good.yaml <<'EOF'
shared_folder: ~/share
mirror_folder: a/b/mirror
log_folder: logs/today
repos:
  - name: app
    url: https://example.invalid/app
EOF
cd elsewhere
run_tl fetch -c ../conf/good.yaml --repo none
cd ..
check "valid configuration: exit code (1: --repo matched nothing)" 1 "$RC"
lacks "valid configuration: no configuration error" "설정 오류" "$ERR"
for folder in "~/share" a/b/mirror logs/today; do
  [ -d "conf/$folder" ] && pass "created conf/$folder" || fail "not created: conf/$folder"
done
[ -z "$(ls elsewhere)" ] && pass "nothing made in the working folder" || fail "made in the working folder: $(ls elsewhere)"
[ -e conf/a/b/mirror/app.git ] && fail "mirror repository folder created" || pass "no mirror repository folder"

finish
