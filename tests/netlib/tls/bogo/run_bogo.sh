#!/bin/sh
# Runs BoringSSL's TLS test runner (BoGo) against the shim: builds the runner
# from the shared tools into the work folder when it is missing or older than
# its sources, runs the tests the list names (less those the config
# disables and those the list skips) with loose error checks, then the
# strict list with its expected errors checked, and fails on any failure.
# Without the runner's sources or Go it skips (77), or fails under CI=true.
# Usage: run_bogo.sh SHIM CONFIG TESTS WORK [STRICT_CONFIG STRICT_TESTS]
#   TESTS: a file of test-name patterns, one a line ('#' starts a comment;
#          '!PATTERN reason' skips the tests of an open fault)
# Env: TORNELL_TOOLS (else the tools folder beside TORNELL_VECTORS),
#      BOGO_WORKERS (parallel shims, default 2)
set -u
SHIM=$1
CONFIG=$2
TESTS=$3
WORK=$4
STRICT_CONFIG=${5:-}
STRICT_TESTS=${6:-}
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
# The patterns of a list file, ';'-joined: the run ones, or with "skipped"
# the '!' ones, without their reasons.
patterns() {
  if [ "${2:-}" = skipped ]; then
    sed -e 's/#.*//' -e 's/[[:space:]]*$//' "$1" | sed -n 's/^!\([^[:space:]]*\).*/\1/p' | paste -sd ';' -
  else
    sed -e 's/#.*//' -e 's/[[:space:]]*$//' "$1" | grep -v -e '^$' -e '^!' | paste -sd ';' -
  fi
}
# One run; its failures with their reasons, passes and skips only as counts.
run() {
  log=$1
  shift
  start=$(date +%s)
  "$RUNNER" -pipe -shim-path "$SHIM" -allow-unimplemented -num-workers "${BOGO_WORKERS:-2}" "$@" >"$log" 2>&1
  status=$?
  grep -v -e '^PASSED (' -e '^UNIMPLEMENTED (' "$log"
  echo "passed $(grep -c '^PASSED (' "$log"), failed $(grep -c '^FAILED (' "$log")," \
    "unimplemented $(grep -c '^UNIMPLEMENTED (' "$log"), $(($(date +%s) - start)) s"
  return $status
}
SKIPPED=$(patterns "$TESTS" skipped)
[ -n "$SKIPPED" ] && grep '^!' "$TESTS" | sed 's/^!/open fault, skipped: /'
run "$WORK/bogo_run.log" -shim-config "$CONFIG" -loose-errors -test "$(patterns "$TESTS")" -skip "$SKIPPED"
status=$?
if [ -n "$STRICT_TESTS" ]; then
  echo "errors checked:"
  run "$WORK/bogo_strict.log" -shim-config "$STRICT_CONFIG" -test "$(patterns "$STRICT_TESTS")" || status=1
fi
exit $status
