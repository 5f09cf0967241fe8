#!/bin/sh
# Seeds of the receive-split fuzzer: a line, a counted block and the line
# after it, fed at once and a byte at a time.
# Usage: fuzz_seeds.sh <source root> <work folder>
set -eu
SEEDS="$2/seeds"
mkdir -p "$SEEDS"
printf '\237\012$3;abc;;:1;' > "$SEEDS/at_once.bin"
printf '\210\001$\0013\001;\001a\001b\001c\001;\001;\001:\0011\001;' > "$SEEDS/bytewise.bin"
