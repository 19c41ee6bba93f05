#!/usr/bin/env bash
# The command line through the built binary: usage errors, help and version, configuration
# errors, unexpected failures, log file, and the keyboard interrupt.
source "$(dirname "$0")/lib.sh"

# --- usage errors end with 2 before any configuration is read ---
for args in "" "pull" "-c nope.yaml fetch" "fetch" "fetch -c nope.yaml --version" \
            "run -c nope.yaml" "run -c nope.yaml --mode pull" "run -c nope.yaml --mode fetch --interval abc" \
            "fetch -c nope.yaml --repo" "status -c nope.yaml extra"; do
  # shellcheck disable=SC2086
  run_tl $args
  check "exit code of '$args'" 2 "$RC"
  check "nothing on standard output for '$args'" "" "$OUT"
  contains "usage on standard error for '$args'" "usage: tidelane" "$ERR"
  lacks "no configuration read for '$args'" "설정 오류" "$ERR"
done

run_tl --version
check "--version exit code" 0 "$RC"
check "--version text" "tidelane 1.0.0" "$OUT"
run_tl fetch --help
check "command help exit code" 0 "$RC"
contains "command help text" "특정 repo만 처리" "$OUT"

# --- configuration errors: message on standard error, exit 1, nothing logged ---
run_tl fetch -c nope.yaml
check "missing configuration exit code" 1 "$RC"
check "missing configuration message" "설정 오류: 설정 파일을 찾을 수 없습니다: nope.yaml" "$ERR"
check "missing configuration prints nothing else" "" "$OUT"

printf 'shared_folder: s\nmirror_folder: m\n' >norepos.yaml
run_tl status -c norepos.yaml
check "missing repos key" "설정 오류: 필수 설정 누락: repos" "$ERR"

# --- failures that are no configuration error: a report with kind and text, exit 1 ---
printf 'shared_folder: \xff\xfe\n' >binary.yaml
run_tl fetch -c binary.yaml
check "undecodable configuration exit code" 1 "$RC"
[ -n "$ERR" ] && pass "undecodable configuration reported" || fail "undecodable configuration reported"
printf 'shared_folder: [a\nmirror_folder: m\n' >broken.yaml
run_tl fetch -c broken.yaml
check "malformed YAML exit code" 1 "$RC"
contains "malformed YAML report names the line" "line" "$ERR"

# --- log file: appended, dated; status never writes to it; -v adds DEBUG lines ---
git init -q --bare upstream.git
git clone -q upstream.git work 2>/dev/null
git -C work commit -q --allow-empty -m one
git -C work push -q origin HEAD:refs/heads/main
cat >cfg.yaml <<EOF
shared_folder: $WORK/shared
mirror_folder: $WORK/mirrors
log_folder: $WORK/logs
repos:
  - name: core
    url: $WORK/upstream.git
EOF
logfile="$WORK/logs/tidelane_$(date +%Y%m%d).log"

run_tl fetch -c cfg.yaml --repo nothing
check "unknown --repo exit code" 1 "$RC"
contains "unknown --repo summary" $'\nFetch 결과: 0 성공, 0 실패, 0 기타' "$OUT"
contains "unknown --repo logged to the dated file" "[ERROR] tidelane.fetcher: repo를 찾을 수 없습니다: nothing" "$(cat "$logfile")"
lines_before=$(wc -l <"$logfile")

run_tl status -c cfg.yaml -v
check "status exit code" 0 "$RC"
check "status writes no log file line" "$lines_before" "$(wc -l <"$logfile")"

run_tl fetch -c cfg.yaml
check "fetch exit code" 0 "$RC"
lacks "no DEBUG line without -v" "[DEBUG]" "$OUT"
run_tl fetch -c cfg.yaml -v
contains "DEBUG lines on standard output with -v" "[DEBUG] tidelane.git_bundle: 실행:" "$OUT"
contains "DEBUG lines in the log file with -v" "[DEBUG] tidelane.git_bundle: 실행:" "$(cat "$logfile")"
# (the first fetch made the shared folder and said so first)
contains "the log file was appended to" "repo를 찾을 수 없습니다: nothing" "$(head -n 2 "$logfile")"

# --- keyboard interrupt while git runs: the child is killed, "중단됨.", exit 130 ---
mkdir -p slowbin
marker="tidelane-slow-git-$$"
printf '#!/bin/bash\nexec -a %s sleep 30\n' "$marker" >slowbin/git
chmod +x slowbin/git
rm -rf mirrors
PATH="$WORK/slowbin:$PATH" "$TIDELANE" fetch -c cfg.yaml >int.out 2>int.err &
pid=$!
for _ in $(seq 50); do pgrep -f "$marker" >/dev/null && break; sleep 0.1; done
kill -INT "$pid"
set +e; wait "$pid"; rc=$?; set -e
check "interrupt exit code" 130 "$rc"
check "interrupt message" $'\n중단됨.' "$(cat int.err)"
lacks "no summary after an interrupt" "Fetch 결과" "$(cat int.out)"
sleep 0.2
if pgrep -f "$marker" >/dev/null; then fail "git child left running"; pkill -f "$marker"; else pass "no git child left"; fi

finish
