#pragma once
// Reads a PKCS#12 PFX (password privacy with the PKCS#12 PBE schemes or
// PBES2, shrouded key bags and certificate bags) into private keys and
// certificates. When the file has MAC data, its MAC is checked before any bag
// is read: a mismatch (wrong password or damaged file) loads nothing. Without
// MAC data, a wrong password is caught by the decrypted bytes alone: a bag
// whose plaintext is not exactly one element with sound block padding is
// refused.
#include <tornell/core/buffer/PtrList.h>
#include <tornell/core/text/ByteString.h>
#include <tornell/core/text/SecretBytes.h>
#include <tornell/crypto/dsa/DsaKey.h>
#include <tornell/crypto/ecc/curve/EcKey.h>
#include <tornell/crypto/rsa/RsaKey.h>
#include <tornell/pki/der/DerElement.h>
#include <tornell/pki/x509/CertificateRecords.h>
#include <tornell/pki/x509/KeyInfo.h>

namespace tornell::pki {

// A PBES2 pseudo-random function or cipher, a MAC digest, or an iteration
// count the reader cannot use.
constexpr int kPkcs12UnusableScheme = 271;

class Pkcs12Reader {
 public:
  Pkcs12Reader() = default;
  virtual ~Pkcs12Reader() = default;
  Pkcs12Reader(const Pkcs12Reader&) = delete;
  Pkcs12Reader& operator=(const Pkcs12Reader&) = delete;

  [[nodiscard]] int CopyFrom(const Pkcs12Reader& other);
  [[nodiscard]] int SetData(const void* bytes, int length);
  [[nodiscard]] int SetPassword(const char* text);
  // Appends to keys and certificates; what was read before a failure stays.
  [[nodiscard]] virtual int Parse();

  // "RSA", "DSA", "IdEcPublicKey", "EdDSA" from the first key, else "".
  const char* GetKeyAlgorithm() const;
  // -1 unless the first key is of the type (EC or EdDSA for the EC form).
  [[nodiscard]] int GetRsaKey(RsaKey& key, int ignored = 0) const;
  [[nodiscard]] int GetDsaKey(DsaKey& key, int ignored = 0) const;
  [[nodiscard]] int GetEcKey(EcKey& key, int ignored = 0) const;
  // Sets errorText; returns 446.
  int SetError(const char* text);

  ByteString pfxData;
  int version = 3;
  ByteString macAlgorithm;
  ByteString macDigest;
  ByteString macSalt;
  int macIterations = 1;
  SecretBytes password;
  ByteString errorText;
  PtrList<KeyInfo> keys;
  PtrList<X509Certificate> certificates;
  // Test seam: when above 0, larger iteration counts are refused like counts
  // below 1, so fuzzed files cannot make the derivation run for minutes.
  int maxIterations = 0;
  // Test seam: when 0, the MAC is read but not checked, so fuzzed files
  // reach the bags past a MAC they cannot forge.
  int checkMac = 1;

 private:
  [[nodiscard]] int ReadContentInfo(DerElement& node, ByteString& type, DerElement*& inner);
  // With `hasMac`, the content's MAC is checked against the MAC data first.
  [[nodiscard]] int ReadAuthenticatedSafe(DerElement& node, bool hasMac);
  // 0 when the MAC data matches the content; 446 on a mismatch, 271 for a
  // digest or count it cannot use, each with errorText set.
  [[nodiscard]] int CheckMac(const ByteString& content);
  [[nodiscard]] int MacWith(int digest, bool absentPassword, const ByteString& content, ByteString& mac);
  [[nodiscard]] int ReadMacInfo(DerElement& node);
  [[nodiscard]] int ReadSafeContents(DerElement& node);
  [[nodiscard]] int ReadAlgorithm(DerElement& node, ByteString& oid, ByteString& parameters, int& iterations);
  [[nodiscard]] int DecryptEncryptedData(DerElement& node, DerElement& out);
  [[nodiscard]] int ReadShroudedKeyBag(DerElement& node);
  [[nodiscard]] int ReadCertBag(DerElement& node);
  // Defined with the schemes; a status of the derivation or the cipher.
  [[nodiscard]] int DecryptContent(const ByteString& data, const ByteString& oid, const ByteString& parameters,
                                   int iterations, SecretBytes& out);
  [[nodiscard]] int DecryptPbes2(const ByteString& data, const ByteString& parameters, SecretBytes& out);
  bool UsableCount(int iterations) const;
};

}  // namespace tornell::pki
