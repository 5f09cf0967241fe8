#!/bin/sh
# Runs the HTTP soak under memcheck: a read of a byte never written or a
# leak fails it (99), as does the soak's own failure. A soak whose peers are
# missing reports itself skipped (77).
# Usage: run_soak_memcheck.sh <soak program>
set -u
PROGRAM=$1
if ! command -v valgrind >/dev/null 2>&1; then
  echo "valgrind not found"
  [ "${CI:-}" = "true" ] && exit 1
  exit 77
fi
OUT=$(mktemp)
valgrind --quiet --error-exitcode=99 --leak-check=full --track-origins=yes --num-callers=30 "$PROGRAM" >"$OUT" 2>&1
status=$?
cat "$OUT"
skipped=0
grep -q '^\[  SKIPPED \]' "$OUT" && skipped=1
rm -f "$OUT"
[ $status -eq 0 ] && [ $skipped -eq 1 ] && exit 77
exit $status
