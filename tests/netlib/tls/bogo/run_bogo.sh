#!/bin/sh
# Runs BoringSSL's TLS test runner (BoGo) against the shim: builds the runner
# from the shared tools into the work folder when it is missing or older than
# its sources (once, however many runs start together), then runs the tests
# the list names (less those the config disables and those the list skips)
# with loose error checks, or one share of them, or with "strict" the list
# with its expected errors checked; fails on any failure.
# Without the runner's sources or Go it skips (77), or fails under CI=true.
# Usage: run_bogo.sh SHIM CONFIG TESTS WORK [SHARE SHARES [FRONT] | strict]
#   TESTS: a file of test-name patterns, one a line ('#' starts a comment;
#          '!PATTERN reason' skips the tests of an open fault)
#   SHARE SHARES: run only the runner's tests whose index in its own list
#          is SHARE modulo SHARES; the shares 0 to SHARES-1 together run
#          every test of the list, each once
#   FRONT: the shim's front; the runner starts it, and a shim server
#          (SHIM -serve) forks an initialised shim for each test
# Env: TORNELL_TOOLS (else the tools folder beside TORNELL_VECTORS),
#      BOGO_WORKERS (parallel shims, default 2)
set -u
SHIM=$1
CONFIG=$2
TESTS=$3
WORK=$4
MODE=${5:-}
SHARES=${6:-}
FRONT=${7:-}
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
# The runs CTest starts side by side wait here for the one that builds.
exec 9>"$WORK/bogo_runner.lock"
flock 9
if [ ! -x "$RUNNER" ] || [ -n "$(find "$BOGO" -newer "$RUNNER" -print -quit)" ]; then
  if ! bash "$BOGO/build.sh" "$RUNNER.new" >"$WORK/bogo_build.log" 2>&1; then
    cat "$WORK/bogo_build.log"
    rm -f "$RUNNER.new"
    exit 1
  fi
  mv -f "$RUNNER.new" "$RUNNER"
fi
flock -u 9
exec 9>&-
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
  "$RUNNER" -pipe -shim-path "${SHIM_PATH:-$SHIM}" -allow-unimplemented -num-workers "${BOGO_WORKERS:-2}" "$@" >"$log" 2>&1
  status=$?
  grep -v -e '^PASSED (' -e '^UNIMPLEMENTED (' "$log"
  echo "passed $(grep -c '^PASSED (' "$log"), failed $(grep -c '^FAILED (' "$log")," \
    "unimplemented $(grep -c '^UNIMPLEMENTED (' "$log"), $(($(date +%s) - start)) s"
  return $status
}
if [ "$MODE" = strict ]; then
  echo "errors checked:"
  run "$WORK/bogo_strict.log" -shim-config "$CONFIG" -test "$(patterns "$TESTS")"
  exit $?
fi
# The shares run some 2,300 shims. The leak scan at a sanitized program's
# exit (the runtimes' 12 MB of data) costs a tenth of a second each: the
# leak checks of the same handshakes are the strict run's, the engine
# tests' and the TLS fuzzers' (a leak check per input).
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
export ASAN_OPTIONS
SHIM_PATH=$SHIM
if [ -n "$FRONT" ]; then
  # A sanitized program's start is some 25 ms of processor, most of a test:
  # the server starts once and forks a started shim for each test.
  READY=$WORK/bogo_server_$MODE.ready
  rm -f "$READY"
  BOGO_SHIM_SERVER=tornell-bogo-$$-$MODE
  export BOGO_SHIM_SERVER
  "$SHIM" -serve "$BOGO_SHIM_SERVER" "$READY" &
  SERVER=$!
  trap 'kill $SERVER 2>/dev/null; wait $SERVER 2>/dev/null' EXIT
  tries=0
  while [ ! -e "$READY" ]; do
    tries=$((tries + 1))
    if [ $tries -gt 300 ] || ! kill -0 $SERVER 2>/dev/null; then
      echo "the shim server did not start"
      exit 1
    fi
    sleep 0.1
  done
  SHIM_PATH=$FRONT
fi
LOG=$WORK/bogo_run.log
if [ -n "$MODE" ]; then
  # The runner's own sharding: the test's index in its full list, modulo.
  export TEST_SHARD_INDEX="$MODE" TEST_TOTAL_SHARDS="$SHARES"
  LOG=$WORK/bogo_run_$MODE.log
fi
SKIPPED=$(patterns "$TESTS" skipped)
[ -n "$SKIPPED" ] && grep '^!' "$TESTS" | sed 's/^!/open fault, skipped: /'
run "$LOG" -shim-config "$CONFIG" -loose-errors -test "$(patterns "$TESTS")" -skip "$SKIPPED"
exit $?
