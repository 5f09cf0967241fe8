#!/bin/sh
# Seeds of the HTTP object fuzzer: a gzip member and a zlib stream, so the
# decoder gets past the header, and gzip members with every header flag (an
# extra field, a name, a comment, a header CRC), an extra field alone, and an
# extra field said to reach past the bytes there are.
# Usage: fuzz_seeds.sh <source root> <work folder>
set -eu
SEEDS="$2/seeds-decode"
mkdir -p "$SEEDS"
printf '\000\007\037\213\010\000\000\000\000\000\000\377\313\110\315\311\311\007\000\206\246\020\066\005\000\000\000' \
  >"$SEEDS/gzip"
printf '\001\003\170\234\313\110\315\311\311\007\000\006\054\002\025' >"$SEEDS/zlib"
printf '\000\002\037\213\010\036\000\000\000\000\000\377\002\000\141\142\156\000\143\000\012\273\313\110\315\311\311\007\000\206\246\020\066\005\000\000\000' \
  >"$SEEDS/gzip-flags"
printf '\000\006\037\213\010\004\000\000\000\000\000\377\050\000\105\105\105\105\105\105\105\105\105\105\105\105\105\105\105\105\105\105\105\105\105\105\105\105\105\105\105\105\105\105\105\105\105\105\105\105\105\105\105\105\313\110\315\311\311\007\000\206\246\020\066\005\000\000\000' \
  >"$SEEDS/gzip-extra"
printf '\000\000\037\213\010\004\000\000\000\000\000\377\054\001\105\105\105\105\105\105\105\105\105\105\105\105\105\105\105\105\105\105\105\105' \
  >"$SEEDS/gzip-extra-short"
