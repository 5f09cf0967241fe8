/*
 * Declares the elliptic-curve engine: an abstract base listing the signing, verifying, derivation,
 * generation and key-loading operations, and a concrete engine that holds one key and curve index
 * in public fields. Most operations first resolve the index to a prebuilt curve. They then work on
 * X, Y and D, or on the Edwards fields for the Edwards indices. The cipher, MAC and pending
 * buffers carry state between the steps of one Encrypt or Decrypt call. Statuses are ints where 0
 * means success, and verification reports its outcome separately in valid.
 */
#pragma once
// The elliptic-curve engine: ECDSA, ECDH and key generation on P-256, P-384
// and P-521, EdDSA dispatch for the Edwards indices, the key derivations
// after an agreement, the ECIES-style encryption and the CNG key blob.
#include <tornell/core/text/ByteString.h>
#include <tornell/core/text/SecretBytes.h>
#include <tornell/crypto/cipher/engine/SymmetricCipher.h>
#include <tornell/crypto/digest/mac/Hmac.h>
#include <tornell/crypto/ecc/curve/EcKey.h>
#include <tornell/crypto/pubkey/PublicKeyAlgorithm.h>

namespace tornell {

class EcCurve;

// Engine-specific status codes; 0 means success throughout.
constexpr int kEcPublicMissing = 1403;     // own or peer public point missing
constexpr int kEcPrivateMissing = 1404;    // own private key missing, or own key incomplete
constexpr int kEcPrfSeedLength = 1407;     // TLS PRF seed not 64 bytes
constexpr int kEcPrfEmptyLabel = 1408;     // TLS PRF label empty
constexpr int kEcBlobCurve = 1410;         // key blob for a curve other than P-256, P-384, P-521
// Returned by DeriveKeyConcat when the algorithm id, PartyUInfo or PartyVInfo is empty.
constexpr int kEcNoAlgorithmId = 1411;
constexpr int kEcNoPartyUInfo = 1412;
constexpr int kEcNoPartyVInfo = 1413;
constexpr int kEcCurveMismatch = 1414;     // own and peer keys on different curves
constexpr int kEcBadKeyBlob = 1415;        // key blob shorter than its header, or magic and width disagree
constexpr int kEcDecryptFailed = 1418;     // bad ephemeral point, short message, MAC or padding
// Returned by ConcatKdf when the hash's digest length is not positive.
constexpr int kEcUnknownHash = 2001;

// Abstract interface over the EC operations. Every method returns a status, and verification puts
// its result in valid apart from that status.
class EccEngineBase : public PublicKeyAlgorithm {
 public:
  EccEngineBase() : PublicKeyAlgorithm(kEc) {}
  virtual ~EccEngineBase() = default;

  [[nodiscard]] virtual int SignHash(const char* hash, int hashLength, ByteString& signature) = 0;
  [[nodiscard]] virtual int VerifyHash(const char* hash, int hashLength, const char* signature, int signatureLength,
                                       int& valid) = 0;
  [[nodiscard]] virtual int DeriveKey(EcKey& peer, int kdf, const char* first, int firstLength, const char* second,
                                      int secondLength, const char* hmacKey, int hmacKeyLength, ByteString& out) = 0;
  [[nodiscard]] virtual int GenerateKey(int includePrivate, EcKey& key) = 0;
  [[nodiscard]] virtual int SetKey(EcKey& key) = 0;
};

class EccEngine : public EccEngineBase {
 public:
  EccEngine() = default;
  ~EccEngine() override = default;

  // Curve-index tables of the key/engine index space.
  [[nodiscard]] static int FieldLengthOf(int curveIndex);
  static const char* CurveOidOf(int curveIndex);
  [[nodiscard]] static int CurveIndexOfOid(const char* oid);

  // The setters store the value unchecked and always return 0. A bad curve index shows up only
  // later, when LoadCurve or FindPrebuilt fails.
  [[nodiscard]] int SetCurveIndex(int index) {
    curveIndex = index;
    return 0;
  }
  [[nodiscard]] int SetAlternatePath(int flag) {
    alternatePath = flag;
    return 0;
  }
  // Nonzero, the default, makes SignHash return fixed-width r‖s; 0 makes it return DER.
  [[nodiscard]] int SetRawSignature(int raw) {
    rawSignature = raw;
    return 0;
  }
  bool IsEdwardsCurve() const { return curveIndex == eckeycurve::kEd25519 || curveIndex == eckeycurve::kEd448; }

  [[nodiscard]] int SetKey(EcKey& key) override;
  [[nodiscard]] int GenerateKey(int includePrivate, EcKey& key) override;
  [[nodiscard]] int SignHash(const char* hash, int hashLength, ByteString& signature) override;
  [[nodiscard]] int VerifyHash(const char* hash, int hashLength, const char* signature, int signatureLength,
                               int& valid) override;
  [[nodiscard]] int DeriveKey(EcKey& peer, int kdf, const char* first, int firstLength, const char* second,
                              int secondLength, const char* hmacKey, int hmacKeyLength, ByteString& out) override;

  [[nodiscard]] int SignData(const char* data, int length, int hashAlgorithm, ByteString& signature);
  [[nodiscard]] int VerifyData(const char* data, int length, const char* signature, int signatureLength,
                               int hashAlgorithm, int& valid);
  [[nodiscard]] int EdDsaSign(const char* data, int length, ByteString& signature);
  [[nodiscard]] int EdDsaVerify(const char* data, int length, const char* signature, int signatureLength, int& valid);

  [[nodiscard]] int DeriveKeyConcat(EcKey& peer, const char* hashName, const char* algorithmId, int algorithmIdLength,
                                    const char* partyUInfo, int partyULength, const char* partyVInfo, int partyVLength,
                                    const char* suppPubInfo, int suppPubLength, const char* suppPrivInfo,
                                    int suppPrivLength, ByteString& out);
  // out = H(1 ‖ Z ‖ otherInfo) ‖ H(2 ‖ ...) ..., 32 / digest length blocks (at least one).
  [[nodiscard]] static int ConcatKdf(HashContext& hash, const ByteString& z, const ByteString& otherInfo,
                                     ByteString& out);

  [[nodiscard]] int Encrypt(const char* data, int length, ByteString& out);
  [[nodiscard]] int Decrypt(const char* data, int length, ByteString& out);

  [[nodiscard]] int ExportKeyBlob(int includePrivate, int forKeyAgreement, ByteString& out);
  [[nodiscard]] int ImportKeyBlob(ByteString& blob);

  // Works only from its arguments, so Encrypt and Decrypt can pass an ephemeral scalar instead of
  // the engine's D.
  [[nodiscard]] static int ComputeSharedSecret(ByteString& privateD, EcKey& peer, int useCofactor, ByteString& secret);
  [[nodiscard]] static int CheckKeyPair(EcCurve& curve, ByteString& d, ByteString& x, ByteString& y, int& valid);
  [[nodiscard]] static int DecodeUncompressedPoint(ByteString& point, ByteString& x, ByteString& y);
  [[nodiscard]] static int SetKeyPoint(const char* point, int length, EcKey& key);
  [[nodiscard]] static int EncodePublicPoint(int compressed, ByteString& x, ByteString& y, int curveIndex,
                                             ByteString& out);
  [[nodiscard]] static int DerSignatureToRaw(const char* signature, int length, int curveIndex, ByteString& raw);
  [[nodiscard]] static int RawSignatureToDer(const char* signature, int length, ByteString& der);

  // Private scalar in big-endian order; empty for a public-only key.
  SecretBytes D;
  // Public coordinates, big-endian as given. SetKey copies them without checking that they form a
  // point on the curve.
  ByteString X;
  ByteString Y;
  // Index into the key/engine curve space; the default 0 is the first table row.
  int curveIndex = 0;
  // Set by LoadCurve, SetKey and GenerateKey to a prebuilt curve; the default destructor never
  // deletes it.
  EcCurve* curve = nullptr;
  int alternatePath = 0;
  int rawSignature = 1;
  // SetupIesKeys configures and keys both cipher and mac, and Encrypt or Decrypt then drives them
  // within the same call.
  SymmetricCipher cipher;
  Hmac mac;
  // Scratch for Encrypt and Decrypt: the encoded ephemeral point and the plaintext carried between
  // chunks. Both are cleared within those calls.
  ByteString pendingPoint;
  ByteString pendingTail;
  // Length of an uncompressed point for the current curve, set by Decrypt as 1 + 2 × field bytes,
  // for example 65 for a 32-byte field.
  int pointLength = 0;
  // Edwards seed and public key, used instead of D, X and Y for the Edwards indices. A length of
  // 32 or 57 selects the variant when signing.
  SecretBytes edwardsPrivate;
  ByteString edwardsPublic;

 private:
  [[nodiscard]] int LoadCurve();
  [[nodiscard]] int EdwardsLoad(EcKey& key);
  [[nodiscard]] int EdwardsGenerate(EcKey& key);
  [[nodiscard]] int CheckAgreementKeys(EcKey& peer, ByteString& z);
  [[nodiscard]] int SetupIesKeys(ByteString& scalar, EcKey& peer, bool encrypt);
  [[nodiscard]] static int IesKdf(const ByteString& z, ByteString& out);
};

}  // namespace tornell
