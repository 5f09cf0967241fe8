#!/bin/sh
# Runs BoringSSL's TLS test runner (BoGo) against the shim: builds the runner
# from the shared tools into the work folder when it is missing or older than
# its sources, runs the tests the list names (less those the config
# disables) and fails on any failure. Without the runner's sources or Go it
# skips (77), or fails under CI=true.
# Usage: run_bogo.sh SHIM CONFIG TESTS WORK
#   TESTS: a file of test-name patterns, one a line ('#' starts a comment)
# Env: TORNELL_TOOLS (else the tools folder beside TORNELL_VECTORS),
#      BOGO_WORKERS (parallel shims, default 2)
set -u
SHIM=$1
CONFIG=$2
TESTS=$3
WORK=$4
skip() {
  echo "$1"
  if [ "${CI:-}" = true ]; then exit 1; fi
  exit 77
}
TOOLS=${TORNELL_TOOLS:-$(dirname "${TORNELL_VECTORS:-/nonexistent/vectors}")/tools}
BOGO=$TOOLS/bogo
[ -f "$BOGO/build.sh" ] || skip "BoGo not found in $BOGO"
command -v go >/dev/null 2>&1 || skip "go not found (golang-go)"
mkdir -p "$WORK"
RUNNER=$WORK/bogo_runner
if [ ! -x "$RUNNER" ] || [ -n "$(find "$BOGO" -newer "$RUNNER" -print -quit)" ]; then
  if ! bash "$BOGO/build.sh" "$RUNNER" >"$WORK/bogo_build.log" 2>&1; then
    cat "$WORK/bogo_build.log"
    rm -f "$RUNNER"
    exit 1
  fi
fi
PATTERNS=$(sed -e 's/#.*//' -e 's/[[:space:]]*$//' "$TESTS" | grep -v '^$' | paste -sd ';' -)
LOG=$WORK/bogo_run.log
start=$(date +%s)
"$RUNNER" -pipe -shim-path "$SHIM" -shim-config "$CONFIG" -allow-unimplemented -loose-errors \
  -num-workers "${BOGO_WORKERS:-2}" -test "$PATTERNS" >"$LOG" 2>&1
status=$?
# The failures with their reasons; passes and skips only as counts.
grep -v -e '^PASSED (' -e '^UNIMPLEMENTED (' "$LOG"
echo "passed $(grep -c '^PASSED (' "$LOG"), failed $(grep -c '^FAILED (' "$LOG")," \
  "unimplemented $(grep -c '^UNIMPLEMENTED (' "$LOG"), $(($(date +%s) - start)) s"
exit $status
