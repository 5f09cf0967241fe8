#!/bin/sh
# Builds a realm for a KDC on 127.0.0.1:$2 (UDP and TCP) in the folder $1:
# user (aes keys, no pre-authentication), alice (aes keys, pre-authentication
# required), carol (rc4-hmac and aes keys, pre-authentication required),
# dave (an aes256 key only, pre-authentication required, under a lock-out
# policy so that the KDC counts his failed logins), grete (aes and rc4-hmac
# keys of a password that is not ASCII), ivan and iris (aes keys made with
# 8,192 PBKDF2 iterations, which MIT's KDC does not announce: the scripted KDC
# does; ivan pre-authenticated under the lock-out policy, iris not),
# HTTP/localhost and HTTP/127.0.0.1
# with http.keytab, HTTP/aes256 (an aes256 key only, also in http.keytab),
# user.keytab (ktadd -norandkey) and user-rc4.keytab (an rc4 key only).
set -e
K=$1
P=$2
. "$(dirname "$0")/realm_files.sh"
AES=aes256-cts-hmac-sha1-96:normal,aes128-cts-hmac-sha1-96:normal
kadmin.local -q "addprinc -e $AES -pw userpw user" >/dev/null 2>&1
kadmin.local -q "addprinc -e $AES -pw alicepw +requires_preauth alice" >/dev/null 2>&1
kadmin.local -q "addprinc -e arcfour-hmac:normal,$AES -pw carolpw +requires_preauth carol" >/dev/null 2>&1
kadmin.local -q "addpol -maxfailure 50 lockout" >/dev/null 2>&1
kadmin.local -q "addprinc -e aes256-cts-hmac-sha1-96:normal -pw davepw +requires_preauth -policy lockout dave" \
  >/dev/null 2>&1
kadmin.local -q "addprinc -e arcfour-hmac:normal,$AES -pw Grüße-Pw-1 +requires_preauth grete" >/dev/null 2>&1
kadmin.local -q "addprinc -e $AES -pw ivanpw +requires_preauth -policy lockout ivan" >/dev/null 2>&1
kadmin.local -q "addprinc -e $AES -pw irispw iris" >/dev/null 2>&1
/usr/bin/python3 "$(dirname "$0")/iterated_keys.py" "$K" masterpw 8192 ivan=ivanpw iris=irispw >/dev/null
kadmin.local -q "addprinc -randkey HTTP/localhost" >/dev/null 2>&1
kadmin.local -q "addprinc -randkey HTTP/127.0.0.1" >/dev/null 2>&1
kadmin.local -q "addprinc -e aes256-cts-hmac-sha1-96:normal -randkey HTTP/aes256" >/dev/null 2>&1
kadmin.local -q "ktadd -k $K/http.keytab HTTP/localhost HTTP/127.0.0.1" >/dev/null 2>&1
kadmin.local -q "ktadd -k $K/http.keytab -norandkey HTTP/aes256" >/dev/null 2>&1
kadmin.local -q "ktadd -k $K/user.keytab -norandkey user" >/dev/null 2>&1
printf '%s\n' "addent -password -p user@TEST.LOCAL -k 1 -e rc4-hmac" userpw "wkt $K/user-rc4.keytab" quit \
  | ktutil >/dev/null 2>&1
