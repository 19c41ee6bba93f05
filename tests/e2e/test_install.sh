#!/usr/bin/env bash
# cmake --install into a fresh prefix: a program that runs from there, and the files an operator
# needs to set it up beside it.
source "$(dirname "$0")/lib.sh"
build_dir=$(dirname "$TIDELANE")

cmake --install "$build_dir" --prefix "$WORK/prefix" >install.log 2>&1
check "install exit code" 0 "$?"
"$WORK/prefix/bin/tidelane" --version >version.txt
check "the installed program runs" "tidelane 1.0.0" "$(cat version.txt)"
# One file to copy to a closed machine: nothing but the C library loaded beside it.
shared=$(ldd "$WORK/prefix/bin/tidelane" | grep -oE 'lib(spdlog|fmt|yaml|crypto|stdc\+\+|gcc_s)[^ ]*' || true)
check "no shared library of ours needed" "" "$shared"
for file in README.md tidelane.yaml tidelane-fetch.service tidelane-task-logged-on.xml tidelane-task-always.xml; do
  [ -f "$WORK/prefix/share/doc/tidelane/$file" ] && pass "installed: $file" || fail "not installed: $file"
done
if command -v xmllint >/dev/null; then
  for task in logged-on always; do
    xmllint --noout "$WORK/prefix/share/doc/tidelane/tidelane-task-$task.xml" && pass "task XML well-formed ($task)" \
      || fail "task XML ($task)"
  done
fi
if command -v systemd-analyze >/dev/null; then
  # Only the binary's path is unknown here: the unit names /usr/local/bin/tidelane.
  problems=$(systemd-analyze verify "$WORK/prefix/share/doc/tidelane/tidelane-fetch.service" 2>&1 | grep -v "is not executable" || true)
  check "systemd accepts the unit" "" "$problems"
fi
finish
