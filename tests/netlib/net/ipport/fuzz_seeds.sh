#!/bin/sh
# Seeds of the receive-split fuzzer: a line, a counted block and the line
# after it, fed at once and a byte at a time; and a run that holds the input
# and sets RecordLength back to 0 while the queue holds bytes.
# Usage: fuzz_seeds.sh <source root> <work folder>
set -eu
SEEDS="$2/seeds"
mkdir -p "$SEEDS"
printf '\237\012$3;abc;;:1;' > "$SEEDS/at_once.bin"
printf '\210\001$\0013\001;\001a\001b\001c\001;\001;\001:\0011\001;' > "$SEEDS/bytewise.bin"
printf '\360\004\101\141\142\101\016\015\142\142\015\073\015\012\073\073\015\000\012\015\101\016\141\073\073\012\142\142\172\172\000\073\000\141\015\015\015\142\012\000\012\142\000\000\142\000\000\141\172\012\007\172\141\172\073\172\101\172\024\142\015\101\142\101\142\073\000\015\172\172\012\101\142\000\141\015\142\073\000\013\073\073\073\015\073\073\015\012\012\142\141\003\141\101\142\013\101\000\101\172\015\141\141\073\015\073\073\017\012\012\073\101\073\142\015\141\012\073\000\101\012\073\101\013\141\073\073\073\073\172\000\101\101\142\101' > "$SEEDS/held_requeue.bin"
