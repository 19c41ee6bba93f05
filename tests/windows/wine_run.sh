#!/usr/bin/env bash
# Runs a Windows test program under wine. Now and then, on a busy machine, wine ends at once with
# nothing printed: the program never ran (it prints its test filter first thing, unbuffered). Such
# a start is tried once more; a program that printed anything is judged by its own result.
for try in 1 2; do
  out=$(wine "$@" 2>&1)
  rc=$?
  if [ "$rc" = 0 ] || [ -n "$out" ]; then
    printf '%s\n' "$out"
    exit "$rc"
  fi
  echo "wine ended with status $rc before the program printed anything (start $try of 2)"
done
exit "$rc"
