#!/bin/sh
# The test PKI of tests/support/TestPki.h: an RSA CA, a server certificate
# for localhost and 127.0.0.1, and a P-256 client certificate.
# Usage: make_test_pki.sh <folder>
set -e
mkdir -p "$1"
cd "$1"
printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth\n' >srv.ext
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.crt -days 3650 -subj '/CN=Test rsa CA' \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out srv.key 2>/dev/null
openssl req -new -key srv.key -subj /CN=localhost -out srv.csr
openssl x509 -req -in srv.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 825 \
  -extfile srv.ext -out srv.crt 2>/dev/null
cat srv.crt ca.crt >chain.crt
printf 'extendedKeyUsage=clientAuth\n' >cli.ext
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out cli.key 2>/dev/null
openssl req -new -key cli.key -subj /CN=client -out cli.csr
openssl x509 -req -in cli.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 825 \
  -extfile cli.ext -out cli.crt 2>/dev/null
openssl pkcs12 -export -inkey cli.key -in cli.crt -passout pass:pw -out cli.p12
