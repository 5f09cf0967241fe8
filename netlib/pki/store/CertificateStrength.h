#pragma once
// The strength a certificate's key and signature must have to be relied on,
// as OpenSSL's security level 2 (Debian's default) sets it: 112 bits, that
// is RSA and DSA keys of 2,048 bits (DSA with a 224-bit subgroup), EC keys
// of 224 bits, and signatures over no hash weaker than SHA-224.
#include <tornell/pki/x509/CertificateRecords.h>

namespace tornell::pki {

struct KeyStrength {
  const char* kind = nullptr;  // "RSA", "DSA", "DSA subgroup" or "EC"; null for a key not measured here
  int bits = 0;                // RSA's modulus, DSA's p (q for "DSA subgroup"), the EC field
  bool weak = false;
};

KeyStrength MeasurePublicKey(const X509Certificate& cert);

// "MD5", "SHA-1", "MD4" or "MD2" when the certificate's signature is made
// over such a hash (chosen-prefix collisions forge those); null otherwise.
const char* WeakSignatureHash(const X509Certificate& cert);

}  // namespace tornell::pki
