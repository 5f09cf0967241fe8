/*
 * Generates a P-256 key and an X.509 v3 certificate valid for one hour from now, with subject and
 * issuer both CN=bench, signed by that key with SHA-256; the caller owns both objects.
 */
#pragma once
// A self-signed P-256 certificate for a libssl server in a bench row.
#include <openssl/evp.h>
#include <openssl/x509.h>

namespace benchtls {

inline bool MakeSelfSigned(EVP_PKEY*& key, X509*& cert) {
  key = EVP_EC_gen("P-256");
  cert = X509_new();
  if (key == nullptr || cert == nullptr) return false;
  // The field is zero-based, so 2 means v3.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("bench"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  X509_set_pubkey(cert, key);
  return X509_sign(cert, key, EVP_sha256()) > 0;
}

}  // namespace benchtls
