#!/bin/sh
# Runs one libFuzzer program, built by the fuzz build folder (the
# fuzz_programs target), for a few seconds on each of its targets: the runner
# behind every fuzz test that tornell_add_fuzz_test (tests/CMakeLists.txt)
# registers. Nothing is compiled here. Without the program it skips (77), or
# fails under CI=true.
# Usage: run_fuzz.sh OPTIONS
#   --source DIR     source root
#   --work DIR       work folder: corpora, seeds, logs
#   --program PATH   the fuzzing program
#   --seconds N      run time of each target
#   --max-len N      longest input
#   --env VAR        environment variable that names the target to the program
#   --targets LIST   the targets, blank-separated; none: one run on "corpus"
#   --seeds SCRIPT   run once as "sh SCRIPT <source root> <work folder>"; what
#                    it puts in seeds-<target>/ (else seeds/) joins the corpus,
#                    and a <target>.dict it leaves in the work folder is the
#                    target's libFuzzer dictionary
set -eu
SRC=
WORK=
PROGRAM=
SECONDS_EACH=3
MAX_LEN=4096
TARGET_VAR=
TARGETS=
SEEDS=
while [ $# -gt 0 ]; do
  case $1 in
    --source) SRC=$2; shift 2 ;;
    --work) WORK=$2; shift 2 ;;
    --program) PROGRAM=$2; shift 2 ;;
    --seconds) SECONDS_EACH=$2; shift 2 ;;
    --max-len) MAX_LEN=$2; shift 2 ;;
    --env) TARGET_VAR=$2; shift 2 ;;
    --targets) TARGETS=$2; shift 2 ;;
    --seeds) SEEDS=$2; shift 2 ;;
    *) echo "run_fuzz.sh: unknown option $1"; exit 2 ;;
  esac
done
if [ -z "$SRC" ] || [ -z "$WORK" ] || [ -z "$PROGRAM" ]; then
  echo "run_fuzz.sh: --source, --work and --program are needed"
  exit 2
fi
if [ ! -x "$PROGRAM" ]; then
  if command -v clang++ >/dev/null 2>&1; then
    echo "fuzz program $PROGRAM not built (cmake --build <test build> --target fuzz_programs)"
  else
    echo "clang++ not found: no fuzz programs"
  fi
  [ "${CI:-}" = "true" ] && exit 1
  exit 77
fi
mkdir -p "$WORK"

if [ -n "$SEEDS" ]; then
  sh "$SEEDS" "$SRC" "$WORK" >"$WORK/seeds.log" 2>&1 || { tail -n 20 "$WORK/seeds.log"; exit 1; }
fi

# libFuzzer stops at the first whole second past -max_total_time: N - 1
# gives a run of N seconds (0 would be no limit, so 1 runs 2).
LIMIT=$SECONDS_EACH
[ "$LIMIT" -gt 1 ] && LIMIT=$((LIMIT - 1))

# run NAME CORPUS [SEED FOLDER]
run() {
  log="$WORK/$1.log"
  dict=
  [ -f "$WORK/$1.dict" ] && dict="-dict=$WORK/$1.dict"
  if ! ASAN_OPTIONS=detect_leaks=1 "$PROGRAM" -max_total_time="$LIMIT" -max_len="$MAX_LEN" -seed=1 \
      -artifact_prefix="$WORK/" ${dict:+"$dict"} "$2" ${3:+"$3"} >"$log" 2>&1; then
    tail -n 40 "$log"
    exit 1
  fi
  grep -E '^Done|^#[0-9]+.*DONE' "$log" | tail -n 1
}

seeds_of() {
  if [ -d "$WORK/seeds-$1" ]; then
    echo "$WORK/seeds-$1"
  elif [ -d "$WORK/seeds" ]; then
    echo "$WORK/seeds"
  fi
}

if [ -z "$TARGETS" ]; then
  mkdir -p "$WORK/corpus"
  run "$(basename "$PROGRAM")" "$WORK/corpus" "$(seeds_of "")"
  exit 0
fi
for target in $TARGETS; do
  mkdir -p "$WORK/corpus-$target"
  echo "== $target"
  export "$TARGET_VAR=$target"
  run "$target" "$WORK/corpus-$target" "$(seeds_of "$target")"
done
