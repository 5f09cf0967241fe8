#!/bin/sh
# Seeds of the PKI fuzzer: the kit's certificates, keys and chains, made by
# the openssl command, small JSON documents of every shape, the PKCS#12 and
# CMS fixtures, and SSH, PuTTY and JWK key files.
# Usage: fuzz_seeds.sh <source root> <work folder>
set -eu
SRC=$1
WORK=$2
SEEDS="$WORK/seeds"
# The kits are the test programs' own, beside the work folder, made as they
# make them (tests/support/KitFolder.h): once, under the folder's lock, and
# again when the script or the kit it is made from changes.
KIT="$WORK/../kit"
kit_folder() {  # kit_folder <folder> <script> [<input folder>]
  flock "$1.lock" sh -c 'if ! cmp -s "$2" "$1/.script" || { [ -n "$3" ] && [ "$3/.script" -nt "$1/.script" ]; }; then
      rm -rf "$1" && sh "$2" ${3:+"$3"} "$1" >"$1.log" 2>&1 && cp "$2" "$1/.script"; fi' sh "$@" &&
    test -f "$1/.script" || { tail -n 20 "$1.log"; exit 1; }
}
if [ ! -d "$SEEDS" ] && command -v openssl >/dev/null 2>&1; then
  kit_folder "$KIT" "$SRC/tests/netlib/pki/kit/make_kit.sh"
  mkdir -p "$SEEDS"
  cp "$KIT"/*.der "$KIT"/*.p8 "$KIT"/*.pem "$KIT"/*.bin "$SEEDS"/
fi
mkdir -p "$SEEDS"
for target in json json_split; do
  JSON_SEEDS="$WORK/seeds-$target"
  mkdir -p "$JSON_SEEDS"
  printf '{"keys":[{"kty":"EC","crv":"P-256"},{"kty":"RSA","e":"AQAB"}]}' >"$JSON_SEEDS/jwk"
  printf '([1, -2.5e3, true, FALSE, null, "a\\u20ACb\\ud83d\\ude00", {}, [[]],])' >"$JSON_SEEDS/mixed"
  printf '$.keys[last()-1].kty' >"$JSON_SEEDS/jsonpath"
  printf '/json/keys/[2]/kty' >"$JSON_SEEDS/xpath"
done
# Chain seeds: leaf, intermediate and root DER laid end to end.
CHAIN_SEEDS="$WORK/seeds-chain"
if [ ! -d "$CHAIN_SEEDS" ] && [ -d "$KIT" ]; then
  mkdir -p "$CHAIN_SEEDS"
  for t in rsa p256 dsa; do
    cat "$KIT/$t-leaf.der" "$KIT/$t-int.der" "$KIT/$t-root.der" >"$CHAIN_SEEDS/$t"
  done
fi
mkdir -p "$CHAIN_SEEDS"
# Path walk seeds: chains under the fixed fuzz root for kit.example, with an
# expired intermediate beside the valid one and a second intermediate level.
WALK_SEEDS="$WORK/seeds-pathwalk"
if [ ! -d "$WALK_SEEDS" ] && command -v openssl >/dev/null 2>&1 && command -v faketime >/dev/null 2>&1; then
  W="$WORK/kit-walk"
  mkdir -p "$W" "$WALK_SEEDS"
  ROOT="$SRC/tests/netlib/pki/x509/fuzz_root"
  printf 'basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign\n' >"$W/ca.ext"
  printf 'basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\nsubjectAltName=DNS:kit.example\n' >"$W/leaf.ext"
  for k in int sub leaf; do openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$W/$k.key"; done
  sign() {  # sign <name> <subject> <issuer cert> <issuer key> <ext> [faketime date]
    openssl req -new -key "$W/$1.key" -subj "$2" -out "$W/$1.csr"
    ${6:+faketime "$6"} openssl x509 -req -in "$W/$1.csr" -CA "$3" -CAkey "$4" -sha256 -days 30 -set_serial 7 \
      -extfile "$5" -outform DER -out "$W/$1${6:+-old}.der" 2>/dev/null
  }
  sign int "/CN=Walk Int" "$ROOT.pem" "$ROOT.key" "$W/ca.ext"
  sign int "/CN=Walk Int" "$ROOT.pem" "$ROOT.key" "$W/ca.ext" '2020-01-01 00:00:00'
  openssl x509 -in "$W/int.der" -inform DER -out "$W/int.pem"
  sign sub "/CN=Walk Sub" "$W/int.pem" "$W/int.key" "$W/ca.ext"
  openssl x509 -in "$W/sub.der" -inform DER -out "$W/sub.pem"
  sign leaf "/CN=kit.example" "$W/int.pem" "$W/int.key" "$W/leaf.ext"
  cp "$W/leaf.der" "$W/leaf-int.der"
  sign leaf "/CN=kit.example" "$W/sub.pem" "$W/sub.key" "$W/leaf.ext"
  cat "$W/leaf-int.der" "$W/int.der" >"$WALK_SEEDS/plain"
  cat "$W/leaf-int.der" "$W/int-old.der" "$W/int.der" >"$WALK_SEEDS/cross"
  cat "$W/leaf.der" "$W/int.der" "$W/sub.der" >"$WALK_SEEDS/two"
  cat "$W/leaf.der" "$W/sub.der" "$W/int-old.der" "$W/int.der" "$W/sub.der" >"$WALK_SEEDS/mixed"
fi
mkdir -p "$WALK_SEEDS"
# PKCS#12 and CMS seeds: the PKCS fixtures, and PFX files with an iteration
# count of 1 that the fuzzer's cap lets through to the decryption.
PKCS_SEEDS="$WORK/seeds-p12"
if [ ! -d "$PKCS_SEEDS" ] && [ -d "$KIT" ] && command -v openssl >/dev/null 2>&1; then
  kit_folder "$KIT-pkcs" "$SRC/tests/netlib/pki/pkcs/make_pkcs_kit.sh" "$KIT"
  mkdir -p "$PKCS_SEEDS"
  cp "$KIT"-pkcs/*.p12 "$KIT"-pkcs/*.der "$KIT"-pkcs/*.p7b "$KIT"-pkcs/cms-*.pem "$PKCS_SEEDS"/
  for opts in "" "-legacy" "-legacy -keypbe PBE-SHA1-RC4-40 -certpbe PBE-SHA1-RC2-128"; do
    # shellcheck disable=SC2086
    openssl pkcs12 -export $opts -iter 1 -maciter -inkey "$KIT/p256-leaf.key" -in "$KIT/p256-leaf.crt" \
      -passout pass:fuzz -out "$PKCS_SEEDS/iter1$(echo "$opts" | tr -d ' -').p12"
  done
fi
mkdir -p "$PKCS_SEEDS"
for target in signed p7 enveloped; do
  mkdir -p "$WORK/seeds-$target"
  cp "$PKCS_SEEDS"/* "$WORK/seeds-$target"/ 2>/dev/null || true
done
# SSH key seeds: OpenSSH and PuTTY files, plain and encrypted (one bcrypt
# round, within the fuzzer's cap), when the tools are here.
SSH_SEEDS="$WORK/seeds-jwk"
if [ ! -d "$SSH_SEEDS" ]; then
  mkdir -p "$SSH_SEEDS"
  printf '{"kty":"EC","crv":"P-256","x":"AQ","y":"Ag","d":"Aw","kid":"a","n":1}' >"$SSH_SEEDS/jwk-ec"
  printf '{"kty":"RSA","n":"AMA","e":"AQAB","d":"AQ","x":[1,{}],"z":null}' >"$SSH_SEEDS/jwk-rsa"
  if command -v ssh-keygen >/dev/null 2>&1; then
    ssh-keygen -q -t ed25519 -N '' -f "$SSH_SEEDS/ossh-ed25519" && rm -f "$SSH_SEEDS/ossh-ed25519.pub"
    ssh-keygen -q -t ecdsa -N fuzz -a 1 -Z aes256-cbc -f "$SSH_SEEDS/ossh-ecdsa" && rm -f "$SSH_SEEDS/ossh-ecdsa.pub"
  fi
  if command -v puttygen >/dev/null 2>&1; then
    printf 'fuzz' >"$WORK/fuzz-pass"
    puttygen -q -t ed25519 -O private --ppk-param version=2 --new-passphrase /dev/null -o "$SSH_SEEDS/putty.ppk"
    puttygen -q -t ecdsa -O private --ppk-param version=2 --new-passphrase "$WORK/fuzz-pass" -o "$SSH_SEEDS/putty-enc.ppk"
  fi
fi
for target in openssh putty ssh2; do
  mkdir -p "$WORK/seeds-$target"
  cp "$SSH_SEEDS"/* "$WORK/seeds-$target"/ 2>/dev/null || true
done
