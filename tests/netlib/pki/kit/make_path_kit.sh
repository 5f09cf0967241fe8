#!/bin/sh
# Makes the certification-path cases of the chain checks with the openssl
# command into the folder given: one chain per rule, each with its correct
# twin. cases.txt lists them, one a line:
#   name trusted-file untrusted-file leaf-file host
# (PEM files; "-" for no untrusted certificates).
# Usage: make_path_kit.sh <folder>
set -eu
HERE=$(cd "$(dirname "$0")" && pwd)
D=$1
mkdir -p "$D"
cd "$D"
O=openssl
: > cases.txt

key() { $O genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1.key"; }
rsakey() { $O genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$1.key" 2>/dev/null; }
case_() { echo "$1 $2 $3 $4 $5" >> cases.txt; }

# ext <file> <lines...>: an extension section file.
ext() {
  f=$1
  shift
  : > "$f"
  for line in "$@"; do echo "$line" >> "$f"; done
}
ext ca.ext "basicConstraints=critical,CA:TRUE" "keyUsage=critical,keyCertSign,cRLSign" \
  "subjectKeyIdentifier=hash" "authorityKeyIdentifier=keyid"
ext leaf.ext "basicConstraints=CA:FALSE" "keyUsage=critical,digitalSignature" "extendedKeyUsage=serverAuth" \
  "subjectAltName=DNS:kit.example" "subjectKeyIdentifier=hash" "authorityKeyIdentifier=keyid"

# root <name> <subject> [faketime date]: a self-signed CA.
root() {
  key "$1"
  if [ $# -ge 3 ]; then
    faketime "$3" $O req -x509 -new -key "$1.key" -sha256 -days 30 -subj "$2" -extensions v3 \
      -config /dev/stdin -out "$1.pem" <<X
[req]
distinguished_name=dn
[dn]
[v3]
basicConstraints=critical,CA:TRUE
keyUsage=critical,keyCertSign,cRLSign
subjectKeyIdentifier=hash
X
  else
    $O req -x509 -new -key "$1.key" -sha256 -days 3650 -subj "$2" -addext basicConstraints=critical,CA:TRUE \
      -addext keyUsage=critical,keyCertSign,cRLSign -out "$1.pem"
  fi
}

# cert <name> <subject> <issuer> <ext file> [key name] [extra x509 options]: a
# certificate for the key (its own name unless given) signed by the issuer.
SERIAL=4096
cert() {
  name=$1 subj=$2 issuer=$3 extfile=$4 k=${5:-$1}
  shift 4
  [ $# -gt 0 ] && shift
  [ -f "$k.key" ] || key "$k"
  SERIAL=$((SERIAL + 1))
  $O req -new -key "$k.key" -subj "$subj" -out "$name.csr" 2>/dev/null
  $O x509 -req -in "$name.csr" -CA "$issuer.pem" -CAkey "$issuer.key" -sha256 -days 365 -set_serial "$SERIAL" \
    -extfile "$extfile" "$@" -out "$name.pem" 2>/dev/null
  rm -f "$name.csr"
  # A certificate signs with its key under its own name too.
  [ "$k" = "$name" ] || cp "$k.key" "$name.key"
}

root root "/O=Kit Path/CN=Kit Path Root"

# The plain chain every rule's twin is made like.
cert int "/O=Kit Path/CN=Kit Path Int" root ca.ext
cert leaf "/O=Kit Path/CN=kit.example" int leaf.ext
case_ good root.pem int.pem leaf.pem kit.example

# An issuer that is no CA, or a CA whose key usage lacks keyCertSign.
ext noca.ext "basicConstraints=critical,CA:FALSE" "keyUsage=critical,keyCertSign,cRLSign" \
  "subjectKeyIdentifier=hash" "authorityKeyIdentifier=keyid"
cert noca-int "/O=Kit Path/CN=Kit Path Int" root noca.ext int
cert noca-leaf "/O=Kit Path/CN=kit.example" noca-int leaf.ext leaf
case_ noca root.pem noca-int.pem noca-leaf.pem kit.example
ext nosign.ext "basicConstraints=critical,CA:TRUE" "keyUsage=critical,digitalSignature,cRLSign" \
  "subjectKeyIdentifier=hash" "authorityKeyIdentifier=keyid"
cert nosign-int "/O=Kit Path/CN=Kit Path Int" root nosign.ext int
cert nosign-leaf "/O=Kit Path/CN=kit.example" nosign-int leaf.ext leaf
case_ nosign root.pem nosign-int.pem nosign-leaf.pem kit.example

# pathLenConstraint 0 with two intermediates below it, and 1 with the same.
for n in 0 1; do
  ext "pl$n.ext" "basicConstraints=critical,CA:TRUE,pathlen:$n" "keyUsage=critical,keyCertSign,cRLSign" \
    "subjectKeyIdentifier=hash" "authorityKeyIdentifier=keyid"
  cert "pl$n-top" "/O=Kit Path/CN=Kit Path Top" root "pl$n.ext" pltop
  cert "pl$n-int" "/O=Kit Path/CN=Kit Path Int" "pl$n-top" ca.ext int
  cert "pl$n-leaf" "/O=Kit Path/CN=kit.example" "pl$n-int" leaf.ext leaf
  cat "pl$n-int.pem" "pl$n-top.pem" > "pl$n-ints.pem"
done
case_ pathlen0 root.pem pl0-ints.pem pl0-leaf.pem kit.example
case_ pathlen1 root.pem pl1-ints.pem pl1-leaf.pem kit.example
# Under pathlen 0 a self-issued intermediate (same name, new key) does not
# count; one under another name does.
cert si-new "/O=Kit Path/CN=Kit Path Top" pl0-top ca.ext sinew
cert si-leaf "/O=Kit Path/CN=kit.example" si-new leaf.ext leaf
cat si-new.pem pl0-top.pem > si-ints.pem
case_ selfissued root.pem si-ints.pem si-leaf.pem kit.example
cert so-new "/O=Kit Path/CN=Kit Path Other" pl0-top ca.ext sinew
cert so-leaf "/O=Kit Path/CN=kit.example" so-new leaf.ext leaf
cat so-new.pem pl0-top.pem > so-ints.pem
case_ notselfissued root.pem so-ints.pem so-leaf.pem kit.example

# Name constraints of every form, permitted and excluded, each with a leaf
# inside and one outside. nc <case> <constraint> <leaf subject> <leaf SAN> <host>
nc() {
  ext "nc-$1.ext" "basicConstraints=critical,CA:TRUE" "keyUsage=critical,keyCertSign,cRLSign" \
    "subjectKeyIdentifier=hash" "authorityKeyIdentifier=keyid" "nameConstraints=critical,$2" \
    "[dir_sect]" "O=Kit Path"
  # The section must come last: move the nameConstraints line above it.
  grep -v '^\[dir_sect\]\|^O=Kit Path$' "nc-$1.ext" > "nc-$1.tmp"
  printf '[dir_sect]\nO=Kit Path\n' >> "nc-$1.tmp"
  { echo "[ext]"; cat "nc-$1.tmp"; } > "nc-$1.ext"
  rm -f "nc-$1.tmp"
  cert "nc-$1-int" "/O=Kit Path/CN=Kit Path NC $1" root "nc-$1.ext" int -extensions ext
  ext "nc-$1-leaf.ext" "basicConstraints=CA:FALSE" "keyUsage=critical,digitalSignature" \
    "extendedKeyUsage=serverAuth" "subjectAltName=$4" "subjectKeyIdentifier=hash" "authorityKeyIdentifier=keyid"
  for side in in out; do :; done
}
ncleaf() {
  cert "nc-$1-$2" "$3" "nc-$1-int" "nc-$1-$2.ext" leaf
  case_ "nc-$1-$2" root.pem "nc-$1-int.pem" "nc-$1-$2.pem" "$4"
}
# A leaf's extensions; an empty name list leaves out subjectAltName.
ncside() {
  ext "nc-$1-$2.ext" "basicConstraints=CA:FALSE" "keyUsage=critical,digitalSignature" \
    "extendedKeyUsage=serverAuth" "subjectKeyIdentifier=hash" "authorityKeyIdentifier=keyid"
  [ -z "$3" ] || echo "subjectAltName=$3" >> "nc-$1-$2.ext"
}
ncpair() {
  nc "$1" "$2" x x x
  ncside "$1" in "$3"
  ncleaf "$1" in "$5" "$7"
  ncside "$1" out "$4"
  ncleaf "$1" out "$6" "$8"
}
S="/O=Kit Path/CN=kit.example"
ncpair dnsp "permitted;DNS:kit.example" "DNS:www.kit.example" "DNS:other.test" "$S" "$S" www.kit.example other.test
ncpair dnsx "excluded;DNS:bad.example" "DNS:kit.example" "DNS:www.bad.example" "$S" "$S" kit.example www.bad.example
ncpair ipp "permitted;IP:127.0.0.0/255.0.0.0" "DNS:kit.example,IP:127.0.0.1" "DNS:kit.example,IP:10.0.0.1" \
  "$S" "$S" kit.example kit.example
ncpair ipx "excluded;IP:10.0.0.0/255.0.0.0" "DNS:kit.example,IP:127.0.0.1" "DNS:kit.example,IP:10.1.2.3" \
  "$S" "$S" kit.example kit.example
ncpair mailp "permitted;email:example.com" "DNS:kit.example,email:a@example.com" \
  "DNS:kit.example,email:a@other.test" "$S" "$S" kit.example kit.example
ncpair mailx "excluded;email:bad.example" "DNS:kit.example,email:a@example.com" \
  "DNS:kit.example,email:a@bad.example" "$S" "$S" kit.example kit.example
ncpair dirp "permitted;dirName:dir_sect" "DNS:kit.example" "DNS:kit.example" "$S" "/O=Other/CN=kit.example" \
  kit.example kit.example
ncpair dirx "excluded;dirName:dir_sect" "DNS:kit.example" "DNS:kit.example" "/O=Other/CN=kit.example" "$S" \
  kit.example kit.example
# Forms read apart: a base with a leading dot (names below it only), IPv6,
# and a host-like common name checked when no DNS name is given.
ncpair dnsdot "permitted;DNS:.kit.example" "DNS:www.kit.example" "DNS:kit.example" "$S" "$S" www.kit.example \
  kit.example
ncpair ip6 "permitted;IP:2001:db8::/ffff:ffff::" "DNS:kit.example,IP:2001:db8::1" \
  "DNS:kit.example,IP:2001:db9::1" "$S" "$S" kit.example kit.example
ncpair cn "permitted;DNS:kit.example" "" "" "/O=Kit Path/CN=www.kit.example" "/O=Kit Path/CN=other.test" \
  www.kit.example other.test

# An extension this check does not know, marked critical or not, on the leaf
# and on the intermediate.
for crit in critical plain; do
  flag=$([ $crit = critical ] && echo "critical," || true)
  cp leaf.ext "leaf-$crit.ext"
  echo "1.3.6.1.4.1.55555.1=${flag}ASN1:NULL" >> "leaf-$crit.ext"
  cert "unk-leaf-$crit" "$S" int "leaf-$crit.ext" leaf
  case_ "unknown-leaf-$crit" root.pem int.pem "unk-leaf-$crit.pem" kit.example
  cp ca.ext "ca-$crit.ext"
  echo "1.3.6.1.4.1.55555.1=${flag}ASN1:NULL" >> "ca-$crit.ext"
  cert "unk-int-$crit" "/O=Kit Path/CN=Kit Path Int" root "ca-$crit.ext" int
  cert "unk-int-$crit-leaf" "$S" "unk-int-$crit" leaf.ext leaf
  case_ "unknown-int-$crit" root.pem "unk-int-$crit.pem" "unk-int-$crit-leaf.pem" kit.example
done

# The same extension twice, written and signed again by python.
/usr/bin/python3 "$HERE/alter_certificate.py" duplicate leaf.pem int.key dup-leaf.pem
case_ duplicate root.pem int.pem dup-leaf.pem kit.example

# A leaf for clients only.
sed 's/extendedKeyUsage=serverAuth/extendedKeyUsage=clientAuth/' leaf.ext > client.ext
cert client-leaf "$S" int client.ext leaf
case_ clientonly root.pem int.pem client-leaf.pem kit.example

# An intermediate that expired in 2020, under the valid root; a root that
# expired in 2020 in the trusted list.
$O req -new -key int.key -subj "/O=Kit Path/CN=Kit Path Int" -out old.csr
faketime '2020-01-01 00:00:00' $O x509 -req -in old.csr -CA root.pem -CAkey root.key -sha256 -days 30 \
  -set_serial 77 -extfile ca.ext -out int-expired.pem 2>/dev/null
rm -f old.csr
case_ expiredint root.pem int-expired.pem leaf.pem kit.example
root oldroot "/O=Kit Path/CN=Kit Path Old Root" '2020-01-01 00:00:00'
cert old-int "/O=Kit Path/CN=Kit Path Old Int" oldroot ca.ext oldint
cert old-leaf "$S" old-int leaf.ext leaf
case_ expiredroot oldroot.pem old-int.pem old-leaf.pem kit.example
cert new-int "/O=Kit Path/CN=Kit Path Old Int" root ca.ext oldint
case_ validroot root.pem new-int.pem old-leaf.pem kit.example
# The expired intermediate sent first, beside the valid one with the same
# name and key: the walk must take the second. And an expired certificate
# sent that no path uses.
cat int-expired.pem int.pem > cross-ints.pem
case_ crosssigned root.pem cross-ints.pem leaf.pem kit.example
cat int.pem oldroot.pem > unused-ints.pem
case_ unusedexpired root.pem unused-ints.pem leaf.pem kit.example
# A candidate issuer of the right name whose key this check cannot use
# (Ed25519) sent first: the genuine issuer after it is still found.
$O genpkey -algorithm ED25519 -out edint.key
$O req -new -key edint.key -subj "/O=Kit Path/CN=Kit Path Int" -out edint.csr
$O x509 -req -in edint.csr -CA root.pem -CAkey root.key -days 365 -set_serial 78 -extfile ca.ext \
  -out edint.pem 2>/dev/null
rm -f edint.csr
cat edint.pem int.pem > edfirst-ints.pem
case_ unusablekeyfirst root.pem edfirst-ints.pem leaf.pem kit.example

# RSASSA-PSS signatures all along, and the same with the leaf's signature broken.
rsakey pssroot
$O req -x509 -new -key pssroot.key -sha256 -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:32 -days 3650 \
  -subj "/O=Kit Path/CN=Kit PSS Root" -addext basicConstraints=critical,CA:TRUE \
  -addext keyUsage=critical,keyCertSign,cRLSign -out pssroot.pem
rsakey pssint
rsakey pssleaf
for pair in "pssint:pssroot:ca.ext:/O=Kit Path/CN=Kit PSS Int" "pssleaf:pssint:leaf.ext:$S"; do
  n=${pair%%:*}; rest=${pair#*:}; iss=${rest%%:*}; rest=${rest#*:}; e=${rest%%:*}; subj=${rest#*:}
  $O req -new -key "$n.key" -subj "$subj" -out "$n.csr"
  $O x509 -req -in "$n.csr" -CA "$iss.pem" -CAkey "$iss.key" -sha256 -sigopt rsa_padding_mode:pss \
    -sigopt rsa_pss_saltlen:32 -days 365 -set_serial 99 -extfile "$e" -out "$n.pem" 2>/dev/null
  rm -f "$n.csr"
done
case_ pss pssroot.pem pssint.pem pssleaf.pem kit.example
$O x509 -in pssleaf.pem -outform DER -out pssleaf.der
python3 -c "import sys; b=bytearray(open('pssleaf.der','rb').read()); b[-1]^=1; open('pssbad.der','wb').write(b)"
$O x509 -inform DER -in pssbad.der -out pssbad.pem
case_ pssbroken pssroot.pem pssint.pem pssbad.pem kit.example

# The profile a CA must follow, where openssl's strict mode holds to it: each
# rule broken once by the intermediate (leaf.pem stays its leaf: same name and
# key), the leaf, or the root. The good chain is every case's twin. openssl
# writes both key identifiers unless told "none".
A="authorityKeyIdentifier=keyid"
K="subjectKeyIdentifier=hash"
B="basicConstraints=critical,CA:TRUE"
U="keyUsage=critical,keyCertSign,cRLSign"
intcase() {
  c=$1
  shift
  ext "$c.ext" "$@"
  cert "$c-int" "/O=Kit Path/CN=Kit Path Int" root "$c.ext" int
  case_ "$c" root.pem "$c-int.pem" leaf.pem kit.example
}
intcase aki-missing-int "$B" "$U" "$K" "authorityKeyIdentifier=none"
intcase aki-critical-int "$B" "$U" "$K" "authorityKeyIdentifier=critical,keyid"
intcase ski-missing-int "$B" "$U" "subjectKeyIdentifier=none" "$A"
intcase ku-missing-int "$B" "$K" "$A"
intcase ski-critical-int "$B" "$U" "subjectKeyIdentifier=critical,hash" "$A"
intcase aia-critical-int "$B" "$U" "$K" "$A" "authorityInfoAccess=critical,caIssuers;URI:http://kit.example/ca.crt"
intcase bc-plain-int "basicConstraints=CA:TRUE" "$U" "$K" "$A"
# The intermediate's key identifier is not the one the leaf names.
intcase key-id-mismatch "$B" "$U" "subjectKeyIdentifier=0102030405060708090A0B0C0D0E0F1011121314" "$A"
L1="basicConstraints=CA:FALSE"
L2="extendedKeyUsage=serverAuth"
leafcase() {
  c=$1 subj=$2
  shift 2
  ext "$c.ext" "$@"
  cert "$c-leaf" "$subj" int "$c.ext" leaf
  case_ "$c" root.pem int.pem "$c-leaf.pem" kit.example
}
leafcase aki-missing-leaf "$S" "$L1" "keyUsage=critical,digitalSignature" "$L2" "subjectAltName=DNS:kit.example" "$K" \
  "authorityKeyIdentifier=none"
leafcase certsign-leaf "$S" "$L1" "keyUsage=critical,digitalSignature,keyCertSign" "$L2" \
  "subjectAltName=DNS:kit.example" "$K" "$A"
leafcase pathlen-leaf "$S" "basicConstraints=critical,CA:FALSE,pathlen:0" "keyUsage=critical,digitalSignature" "$L2" \
  "subjectAltName=DNS:kit.example" "$K" "$A"
leafcase empty-subject-plain-san "/" "$L1" "keyUsage=critical,digitalSignature" "$L2" "subjectAltName=DNS:kit.example" \
  "$K" "$A"
leafcase empty-subject-critical-san "/" "$L1" "keyUsage=critical,digitalSignature" "$L2" \
  "subjectAltName=critical,DNS:kit.example" "$K" "$A"
# Named only by a critical subjectAltName, yet it may sign CRLs, which name their issuer by subject.
leafcase empty-subject-crl-sign "/" "$L1" "keyUsage=critical,digitalSignature,cRLSign" "$L2" \
  "subjectAltName=critical,DNS:kit.example" "$K" "$A"
# A leaf key with the curve's parameters written out instead of its name.
$O ecparam -name prime256v1 -param_enc explicit -genkey -noout -out explicit.key
cert explicit-leaf "$S" int leaf.ext explicit
case_ ec-explicit-leaf root.pem int.pem explicit-leaf.pem kit.example
# Roots under the same name and key: basicConstraints not critical, no
# subjectKeyIdentifier, version 3 without extensions.
printf '[req]\ndistinguished_name=dn\n[dn]\n' > req.cnf
rootcase() {
  c=$1
  shift
  { cat req.cnf; echo "[v3]"; for line in "$@"; do echo "$line"; done; } > "$c.cnf"
  $O req -x509 -new -key root.key -sha256 -days 3650 -subj "/O=Kit Path/CN=Kit Path Root" -extensions v3 \
    -config "$c.cnf" -out "$c-root.pem"
  case_ "$c" "$c-root.pem" int.pem leaf.pem kit.example
}
rootcase bc-plain-root "basicConstraints=CA:TRUE" "$U" "$K"
rootcase ski-missing-root "$B" "$U" "subjectKeyIdentifier=none" "authorityKeyIdentifier=none"
P="/usr/bin/python3 $HERE/alter_certificate.py"
$P v3-no-extensions root.pem root.key v3bare-root.pem
case_ anchor-v3-bare v3bare-root.pem int.pem leaf.pem kit.example
# What the decoder must refuse: times that are not DER, padding bits that
# assert keyCertSign, a version past 3, fields past the end, and a trusted
# certificate whose issuer differs from its subject only in the value's type.
$P ku-padding int.pem root.key kupad-int.pem
case_ ku-padding-int root.pem kupad-int.pem leaf.pem kit.example
for m in utc-no-seconds utc-offset version-4 tbs-trailing extension-extra; do
  $P $m leaf.pem int.key "$m-leaf.pem"
  case_ "$m" root.pem int.pem "$m-leaf.pem" kit.example
done
$P issuer-type-11 root.pem root.key type11-root.pem
case_ issuer-type-11 type11-root.pem int.pem leaf.pem kit.example

# Cross-signing with a cycle: A is trusted and self-signed, cross-signed by B
# and C, which A cross-signs; the leaf's issuer A1 is A's. Every cross
# certificate is sent.
root xa "/O=Kit Path/CN=Kit Cross A"
for n in b c; do
  root "x$n" "/O=Kit Path/CN=Kit Cross $(echo $n | tr bc BC)"
  cert "xa-by-$n" "/O=Kit Path/CN=Kit Cross A" "x$n" ca.ext xa
  cert "x$n-by-a" "/O=Kit Path/CN=Kit Cross $(echo $n | tr bc BC)" xa ca.ext "x$n"
done
cert xa1 "/O=Kit Path/CN=Kit Cross A1" xa ca.ext
cert xleaf "$S" xa1 leaf.ext leaf
cat xa-by-b.pem xb-by-a.pem xa-by-c.pem xc-by-a.pem xa1.pem > xcycle.pem
case_ cross-cycle xa.pem xcycle.pem xleaf.pem kit.example

# Shapes private and older CAs issue, which curl takes (OpenSSL's default
# verifier at security level 2): a root from openssl req -x509 and the
# default configuration (no keyUsage), roots shaped like Debian's Go Daddy
# Class 2 and TWCA Global roots, an authorityKeyIdentifier of issuer and
# serial only, and a chain below a version 1 root.
$O req -x509 -new -key root.key -sha256 -days 3650 -subj "/O=Kit Path/CN=Kit Path Root" -out req-default-root.pem
case_ req-default-root req-default-root.pem int.pem leaf.pem kit.example
rootcase bc-plain-noku-root "basicConstraints=CA:TRUE" "$K" "authorityKeyIdentifier=keyid,issuer:always"
rootcase ski-missing-noku-root "$B" "subjectKeyIdentifier=none" "authorityKeyIdentifier=none"
rootcase ku-nocertsign-root "$B" "keyUsage=critical,digitalSignature,cRLSign" "$K"
# keyCertSign and a key identifier, no basicConstraints: the shape of some older roots.
rootcase ku-certsign-nobc-root "$U" "$K"
intcase aki-issuer-serial-int "$B" "$U" "$K" "authorityKeyIdentifier=issuer:always"
key v1root
$O req -new -key v1root.key -subj "/O=Kit Path/CN=Kit V1 Root" -out v1root.csr
$O x509 -req -in v1root.csr -signkey v1root.key -sha256 -days 3650 -out v1root.pem 2>/dev/null
rm -f v1root.csr
# The root has no key identifier to name.
ext v1ca.ext "$B" "$U" "$K"
cert v1-int "/O=Kit Path/CN=Kit V1 Int" v1root v1ca.ext int
cert v1-leaf "$S" v1-int leaf.ext leaf
case_ v1-root v1root.pem v1-int.pem v1-leaf.pem kit.example
# The host name with the DNS root's trailing dot.
case_ trailing-dot root.pem int.pem leaf.pem kit.example.
# What security level 2 refuses: SHA-1 and MD5 signatures below the anchor,
# RSA keys under 2,048 bits, EC keys under 224; the anchor's own SHA-1
# self-signature is not looked at, its key is.
cert sha1-leaf "$S" int leaf.ext leaf -sha1
case_ sha1-leaf root.pem int.pem sha1-leaf.pem kit.example
cert sha1-int "/O=Kit Path/CN=Kit Path Int" root ca.ext int -sha1
case_ sha1-int root.pem sha1-int.pem leaf.pem kit.example
for h in sha1 md5; do
  $O req -new -key leaf.key -subj "$S" -out rsa-$h.csr
  $O x509 -req -in rsa-$h.csr -CA pssint.pem -CAkey pssint.key -$h -days 365 -set_serial 101 -extfile leaf.ext \
    -out rsa-$h-leaf.pem 2>/dev/null
  rm -f rsa-$h.csr
  case_ rsa-$h-leaf pssroot.pem pssint.pem rsa-$h-leaf.pem kit.example
done
$O req -x509 -new -key root.key -sha1 -days 3650 -subj "/O=Kit Path/CN=Kit Path Root" \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign -out sha1-root.pem
case_ sha1-root sha1-root.pem int.pem leaf.pem kit.example
$O genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out rsa1024.key 2>/dev/null
cert rsa1024-leaf "$S" int leaf.ext rsa1024
case_ rsa1024-leaf root.pem int.pem rsa1024-leaf.pem kit.example
cert rsa1024-int "/O=Kit Path/CN=Kit Path Small Int" root ca.ext rsa1024
cert rsa1024-int-leaf "$S" rsa1024-int leaf.ext leaf
case_ rsa1024-int root.pem rsa1024-int.pem rsa1024-int-leaf.pem kit.example
$O req -x509 -new -key rsa1024.key -sha256 -days 3650 -subj "/O=Kit Path/CN=Kit Small Root" \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign -out rsa1024-root.pem
cp rsa1024.key rsa1024-root.key
cert small-int "/O=Kit Path/CN=Kit Small Int" rsa1024-root ca.ext int
cert small-leaf "$S" small-int leaf.ext leaf
case_ rsa1024-root rsa1024-root.pem small-int.pem small-leaf.pem kit.example
$O genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-192 -out p192.key
cert p192-leaf "$S" int leaf.ext p192
case_ p192-leaf root.pem int.pem p192-leaf.pem kit.example
# A DSA key of 2,048 bits over a 160-bit subgroup: 80 bits of strength.
$O genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:2048 -pkeyopt dsa_paramgen_q_bits:160 \
  -out dsa160.param 2>/dev/null
$O genpkey -paramfile dsa160.param -out dsa160.key
cert dsa160-leaf "$S" int leaf.ext dsa160
case_ dsa160-leaf root.pem int.pem dsa160-leaf.pem kit.example

# A trusted root whose EC key writes its curve out: refused as an anchor too.
$O ecparam -name prime256v1 -param_enc explicit -genkey -noout -out exroot.key
$O req -x509 -new -key exroot.key -sha256 -days 3650 -subj "/O=Kit Path/CN=Kit Explicit Root" \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign -out exroot.pem
cert exroot-int "/O=Kit Path/CN=Kit Explicit Int" exroot ca.ext int
cert exroot-leaf "$S" exroot-int leaf.ext leaf
case_ ec-explicit-root exroot.pem exroot-int.pem exroot-leaf.pem kit.example

# A leaf whose subject holds 2,048 name parts.
subj="/O=Kit Path"
i=1
while [ $i -lt 2047 ]; do subj="$subj/OU=u$i"; i=$((i + 1)); done
subj="$subj/CN=kit.example"
cert long-leaf "$subj" int leaf.ext leaf

# 1,024 subject alternative names and 1,025; a certificate of more than 64 KB.
for n in 1024 1025; do
  cp leaf.ext "san$n.ext"
  awk -v n=$n 'BEGIN { printf "subjectAltName=DNS:kit.example"; for (i = 2; i <= n; i++) printf ",DNS:h%d.example", i; print "" }' \
    >> "san$n.ext"
  sed -i '/^subjectAltName=DNS:kit.example$/d' "san$n.ext"
  cert "san$n" "$S" int "san$n.ext" leaf
done
# 300 permitted subtrees above a leaf of 200 names: more comparisons than
# the check makes for one pair of certificates.
cp ca.ext many.ext
awk 'BEGIN { printf "nameConstraints=critical,permitted;DNS:kit.example"; for (i = 1; i < 300; i++) printf ",permitted;DNS:d%d.example", i; print "" }' \
  >> many.ext
cert many-int "/O=Kit Path/CN=Kit Path Many" root many.ext int
cp leaf.ext many-leaf.ext
awk 'BEGIN { printf "subjectAltName=DNS:kit.example"; for (i = 2; i <= 200; i++) printf ",DNS:h%d.kit.example", i; print "" }' \
  >> many-leaf.ext
sed -i '/^subjectAltName=DNS:kit.example$/d' many-leaf.ext
cert many-leaf "$S" many-int many-leaf.ext leaf
cp leaf.ext big.ext
echo "1.3.6.1.4.1.55555.2=ASN1:FORMAT:HEX,OCTETSTRING:$(head -c 66000 /dev/zero | od -An -v -tx1 | tr -d ' \n')" >> big.ext
cert big "$S" int big.ext leaf
rm -f ./*.srl
