// Key derivation after an ECDH agreement, the ECIES-style encryption
// (3DES-CBC and HMAC-SHA1 keyed from the shared x) and the CNG key blob.
#include <cstring>

#include <tornell/core/secure/ConstantTime.h>
#include <tornell/core/text/SecretBytes.h>
#include <tornell/crypto/digest/hash/HashAlgorithm.h>
#include <tornell/crypto/digest/hash/HashContext.h>
#include <tornell/crypto/digest/mac/TlsPrf.h>
#include <tornell/crypto/ecc/curve/EcCurve.h>
#include <tornell/crypto/ecc/curve/EcStatus.h>
#include <tornell/crypto/ecc/engine/EccEngine.h>
#include <tornell/crypto/ecc/engine/EccEngineScalar.h>

namespace tornell {

namespace {

// The kdf value that selects the TLS 1.0 PRF in DeriveKey; it requires a 64-byte seed and yields
// 48 bytes.
constexpr int kPrfKdf = 12;
constexpr int kPrfSeedLength = 64;
constexpr int kPrfOutput = 48;
// IES layout: a 24-byte 3DES key, then a 20-byte HMAC-SHA1 key, both from IesKdf. A 20-byte tag
// follows the ciphertext, blocks are 8 bytes, and plaintext goes to the cipher in 64 KiB chunks.
constexpr int kCipherKeyBytes = 24;
constexpr int kMacKeyBytes = 20;
constexpr int kTagBytes = 20;
constexpr int kBlockBytes = 8;
constexpr int kChunkBytes = 65536;
// Algorithm, mode and padding ids as passed to SymmetricCipher.
constexpr int kAlgorithm3Des = 2;
constexpr int kModeCbc = 1;
constexpr int kPaddingPkcs7 = 2;
// Both directions use this all-zero IV. Each Encrypt call makes a new ephemeral key, so the cipher
// key comes from a new shared secret every time.
constexpr unsigned char kZeroIv[kBlockBytes] = {};

// Hash ids of the plain (0-6) and HMAC (7-11) derivations.
int KdfHash(int kdf) {
  using namespace HashAlgorithm;
  // kdf 0-6 select plain hashes, and 7-11 the HMAC forms of SHA-1, SHA-256, SHA-384, SHA-512 and
  // MD5. Any other value, including the PRF id 12, falls back to SHA-1. For example, kdf 8 gives
  // SHA-256.
  static constexpr int kIds[] = {kSha1, kSha256, kSha384, kSha512, kMd2, kMd4, kMd5,
                                 kSha1, kSha256, kSha384, kSha512, kMd5};
  return kdf >= 0 && kdf < static_cast<int>(sizeof kIds / sizeof kIds[0]) ? kIds[kdf] : kSha1;
}

void PutBigEndian32(uint32_t v, unsigned char* out) {
  out[0] = static_cast<unsigned char>(v >> 24);
  out[1] = static_cast<unsigned char>(v >> 16);
  out[2] = static_cast<unsigned char>(v >> 8);
  out[3] = static_cast<unsigned char>(v);
}

// Skips null or non-positive-length parts instead of failing, so optional fields can be passed as
// null.
int AppendPart(ByteString& out, const char* data, int length) {
  return data != nullptr && length > 0 ? out.Append(data, length) : 0;
}

// Key-blob magic digits by curve index: public, private.
constexpr char kBlobDigits[3][2] = {{'1', '2'}, {'3', '4'}, {'5', '6'}};

}  // namespace

// Checks the preconditions shared by both derivations: the curve loads, the own point and private
// key are present, and the peer point is present on the same index. The raw shared x-coordinate
// comes back in z.
int EccEngine::CheckAgreementKeys(EcKey& peer, ByteString& z) {
  int status = LoadCurve();
  if (status != 0) return status;
  if (X.Length() == 0 || Y.Length() == 0) return kEcPublicMissing;
  if (D.Length() == 0) return kEcPrivateMissing;
  if (peer.X.Length() == 0 || peer.Y.Length() == 0) return kEcPublicMissing;
  if (curveIndex != peer.curveIndex) return kEcCurveMismatch;
  return ComputeSharedSecret(D, peer, 0, z);
}

int EccEngine::DeriveKey(EcKey& peer, int kdf, const char* first, int firstLength, const char* second,
                         int secondLength, const char* hmacKey, int hmacKeyLength, ByteString& out) {
  // The PRF arguments are checked before the agreement, so a malformed call does no point
  // multiplication.
  if (kdf == kPrfKdf) {
    if (secondLength != kPrfSeedLength) return kEcPrfSeedLength;
    if (firstLength < 1) return kEcPrfEmptyLabel;
  }
  SecretBytes z;
  int status = CheckAgreementKeys(peer, z);
  if (status != 0) return status;
  SecretBytes input;
  // PRF: the secret is z, the input is label ‖ seed, and the output is 48 bytes.
  if (kdf == kPrfKdf) {
    status = AppendPart(input, first, firstLength);
    if (status == 0) status = AppendPart(input, second, secondLength);
    if (status == 0) status = TlsPrf::Tls10Prf(z, input, kPrfOutput, out);
  } else {
    status = AppendPart(input, first, firstLength);
    if (status == 0) status = input.Append(z);
    if (status == 0) status = AppendPart(input, second, secondLength);
    if (status == 0 && kdf >= 7 && kdf <= 11) {
      Hmac hmac;
      status = hmac.Init(KdfHash(kdf), hmacKey, hmacKeyLength > 0 ? hmacKeyLength : 0);
      if (status == 0) status = hmac.Mac(input.Data(), input.Length(), out);
    } else if (status == 0) {
      HashContext hash;
      status = hash.SetAlgorithm(KdfHash(kdf));
      if (status == 0) status = hash.Digest(input.Data(), input.Length(), out);
    }
  }
  return status;
}

// otherInfo is the plain concatenation of the five fields in order. AlgorithmID and both party
// infos must be non-empty, while the supplementary fields may be empty. A null or empty hash name
// means SHA256.
int EccEngine::DeriveKeyConcat(EcKey& peer, const char* hashName, const char* algorithmId, int algorithmIdLength,
                               const char* partyUInfo, int partyULength, const char* partyVInfo, int partyVLength,
                               const char* suppPubInfo, int suppPubLength, const char* suppPrivInfo,
                               int suppPrivLength, ByteString& out) {
  SecretBytes z;
  int status = CheckAgreementKeys(peer, z);
  if (status != 0) return status;
  if (algorithmIdLength < 1) return kEcNoAlgorithmId;
  if (partyULength < 1) return kEcNoPartyUInfo;
  if (partyVLength < 1) return kEcNoPartyVInfo;
  ByteString otherInfo;
  status = AppendPart(otherInfo, algorithmId, algorithmIdLength);
  if (status == 0) status = AppendPart(otherInfo, partyUInfo, partyULength);
  if (status == 0) status = AppendPart(otherInfo, partyVInfo, partyVLength);
  if (status == 0) status = AppendPart(otherInfo, suppPubInfo, suppPubLength);
  if (status == 0) status = AppendPart(otherInfo, suppPrivInfo, suppPrivLength);
  HashContext hash;
  // An unknown name is refused: deriving with a digest nobody asked for would go unnoticed.
  if (status == 0) status = hash.SetAlgorithm(hashName != nullptr && hashName[0] != 0 ? hashName : "SHA256");
  if (status == 0) status = ConcatKdf(hash, z, otherInfo, out);
  return status;
}

// For example, SHA-256 (h = 32) gives one 32-byte block, and SHA-1 (h = 20) gives 32/20 = 1 block
// of 20 bytes. A 16-byte digest gives two blocks, with counters 1 and 2, for 32 bytes. Digests
// longer than 32 bytes give one block. out is cleared first.
int EccEngine::ConcatKdf(HashContext& hash, const ByteString& z, const ByteString& otherInfo, ByteString& out) {
  const int h = HashContext::DigestLengthOf(hash.GetAlgorithm());
  if (h <= 0) return kEcUnknownHash;
  const int reps = 32 / h > 1 ? 32 / h : 1;
  out.Clear();
  int status = 0;
  for (int i = 1; i <= reps && status == 0; ++i) {
    unsigned char counter[4];
    PutBigEndian32(static_cast<uint32_t>(i), counter);
    status = hash.Reset();
    if (status == 0) status = hash.Update(reinterpret_cast<const char*>(counter), 4);
    if (status == 0) status = hash.Update(z.Data(), z.Length());
    if (status == 0) status = hash.Update(otherInfo.Data(), otherInfo.Length());
    if (status == 0) status = hash.Final();
    if (status == 0) status = out.Append(hash.GetDigest(), hash.GetDigestLength());
  }
  return status;
}

// Hashes z ‖ counter with SHA-1, counting from 0, until there are 44 bytes: two 20-byte blocks and
// 4 bytes of a third. The first 24 bytes become the 3DES key and the next 20 the MAC key.
int EccEngine::IesKdf(const ByteString& z, ByteString& out) {
  constexpr int kWant = kCipherKeyBytes + kMacKeyBytes;
  HashContext hash;
  out.Clear();
  int status = hash.SetAlgorithm(HashAlgorithm::kSha1);
  for (uint32_t counter = 0; status == 0 && out.Length() < kWant; ++counter) {
    unsigned char c[4];
    PutBigEndian32(counter, c);
    status = hash.Reset();
    if (status == 0) status = hash.Update(z.Data(), z.Length());
    if (status == 0) status = hash.Update(reinterpret_cast<const char*>(c), 4);
    if (status == 0) status = hash.Final();
    // Takes only what is still missing, so the output stops at exactly 44 bytes.
    const int take = kWant - out.Length() < hash.GetDigestLength() ? kWant - out.Length() : hash.GetDigestLength();
    if (status == 0) status = out.Append(hash.GetDigest(), take);
  }
  return status;
}

// Agrees scalar with peer, derives the keys, then starts the cipher in the chosen direction and
// keys the MAC. The same routine serves both sides: Encrypt passes the ephemeral scalar with the
// recipient point, and Decrypt passes D with the sender point.
int EccEngine::SetupIesKeys(ByteString& scalar, EcKey& peer, bool encrypt) {
  int status = cipher.SetAlgorithm(kAlgorithm3Des);
  if (status == 0) status = cipher.SetMode(kModeCbc);
  if (status == 0) status = cipher.SetKeyBits(kCipherKeyBytes * 8);
  if (status == 0) status = mac.Init(HashAlgorithm::kSha1);
  SecretBytes z, k;
  if (status == 0) status = ComputeSharedSecret(scalar, peer, 0, z);
  if (status == 0) status = IesKdf(z, k);
  if (status == 0) status = cipher.SetPadding(kPaddingPkcs7);
  const char* iv = reinterpret_cast<const char*>(kZeroIv);
  if (status == 0) {
    status = encrypt ? cipher.InitEncrypt(k.Data(), kCipherKeyBytes, iv, kBlockBytes)
                     : cipher.InitDecrypt(k.Data(), kCipherKeyBytes, iv, kBlockBytes);
  }
  if (status == 0) status = mac.SetKey(k.Data() + kCipherKeyBytes, kMacKeyBytes);
  return status;
}

// Output is the uncompressed ephemeral point ‖ 3DES-CBC ciphertext ‖ a 20-byte HMAC over the
// ciphertext only. Only the engine's X and Y are needed, and a throwaway engine generates the
// ephemeral pair on the same index.
int EccEngine::Encrypt(const char* data, int length, ByteString& out) {
  if (X.Length() == 0 || Y.Length() == 0) return kEcPublicMissing;
  EcKey ephemeral;
  EccEngine generator;
  int status = generator.SetCurveIndex(curveIndex);
  // Going on without the ephemeral key would encrypt under no key at all.
  if (status == 0) status = generator.GenerateKey(1, ephemeral);
  if (status != 0) return status;
  // Edwards indices have no such point encoding here, so the call is refused after generation.
  if (generator.IsEdwardsCurve()) return kEcBadCurve;
  status = EcCurve::EncodePoint(ephemeral.X, ephemeral.Y, *ephemeral.curve, 0, 0, pendingPoint);
  EcKey recipient;
  if (status == 0) status = recipient.X.Assign(X);
  if (status == 0) status = recipient.Y.Assign(Y);
  // The recipient point is the engine's own X and Y. ephemeral.curve is reused because both keys
  // share the index.
  recipient.curveIndex = curveIndex;
  recipient.curve = ephemeral.curve;
  if (status == 0) status = SetupIesKeys(ephemeral.D, recipient, true);
  ByteString result;
  if (status == 0) status = result.Append(pendingPoint);
  pendingPoint.Clear();
  pendingTail.Clear();
  // start marks where the ciphertext begins, so the MAC covers the ciphertext and not the point.
  const int start = result.Length();
  // Each pass appends up to 64 KiB to pendingTail, hands all of it to Update, then removes what
  // was handed over. For example, 150000 bytes go in as 65536, 65536 and 18928. Final then
  // receives what is left in pendingTail and applies the padding.
  for (int offset = 0; status == 0 && offset < length; offset += kChunkBytes) {
    const int chunk = length - offset < kChunkBytes ? length - offset : kChunkBytes;
    status = pendingTail.Append(data + offset, chunk);
    int whole = pendingTail.Length();
    if (status == 0) status = cipher.Update(pendingTail.Data(), 0, whole, result);
    if (status == 0) status = pendingTail.EraseFront(whole);
  }
  if (status == 0) status = cipher.Final(pendingTail.Data(), 0, pendingTail.Length(), result);
  pendingTail.Clear();
  if (status == 0) status = mac.Update(result.Data() + start, result.Length() - start);
  if (status == 0) status = mac.Final();
  if (status == 0) status = result.Append(mac.GetMac(), kTagBytes);
  if (status == 0) status = out.Append(result);
  return status;
}

// Expects the point (1 + 2w bytes, tag 0x04) ‖ ciphertext ‖ a 20-byte tag, with at least one
// 8-byte block. For example, w = 32 needs at least 65 + 20 + 8 = 93 bytes.
int EccEngine::Decrypt(const char* data, int length, ByteString& out) {
  if (X.Length() == 0 || Y.Length() == 0 || D.Length() == 0) return kEcPrivateMissing;
  pendingPoint.Clear();
  pendingTail.Clear();
  int status = LoadCurve();
  if (status != 0) return status;
  pointLength = 2 * curve->FieldBytes() + 1;
  if (data == nullptr || length < pointLength + kTagBytes + kBlockBytes) return kEcDecryptFailed;
  status = pendingPoint.Set(data, pointLength);
  if (status != 0) return status;
  EcKey sender;
  sender.curveIndex = curveIndex;
  sender.curve = curve;
  // A wrong tag byte, a point that does not decode, or a failed agreement (including a point off
  // the curve) all give the same kEcDecryptFailed.
  if (pendingPoint.ByteAt(0) != 0x04 || DecodeUncompressedPoint(pendingPoint, sender.X, sender.Y) != 0 ||
      SetupIesKeys(D, sender, false) != 0) {
    pendingPoint.Clear();
    return kEcDecryptFailed;
  }
  pendingPoint.Clear();
  const char* body = data + pointLength;
  // The ciphertext lies between the point and the trailing tag.
  const int bodyLength = length - pointLength - kTagBytes;
  // The tag is checked before any padding is looked at, and the two failures
  // look the same, so the padding cannot serve as an oracle.
  status = mac.Update(body, bodyLength);
  if (status == 0) status = mac.Final();
  if (status != 0) return status;
  const unsigned char* expected = reinterpret_cast<const unsigned char*>(body + bodyLength);
  const unsigned char* actual = reinterpret_cast<const unsigned char*>(mac.GetMac());
  if (!ct::BytesEqual(expected, actual, kTagBytes)) return kEcDecryptFailed;
  SecretBytes plain;
  // All but the last 8 bytes go through Update, and the last block goes through Final, which
  // strips the padding. bodyLength is at least 8 because of the length check above.
  int whole = bodyLength - kBlockBytes;
  status = cipher.Update(body, 0, whole, plain);
  if (status == 0) status = cipher.Final(body, whole, bodyLength - whole, plain);
  if (status != 0) return kEcDecryptFailed;
  // Plaintext reaches out only after the MAC, decryption and padding all succeed; it is appended,
  // not replacing out.
  return out.Append(plain);
}

// Writes an 8-byte header ('E', 'C', 'K' for agreement or 'S' for signing, the curve digit, and
// the width as a little-endian 32-bit value), then X, Y and optionally D, each fitted to the
// width. For example, an index 0 public blob is 8 + 32 + 32 = 72 bytes. With no X, it returns 0
// and leaves out untouched.
int EccEngine::ExportKeyBlob(int includePrivate, int forKeyAgreement, ByteString& out) {
  if (X.Length() == 0) return 0;
  out.Clear();
  // Only indices 0-2 have blob digits.
  if (curveIndex < 0 || curveIndex > 2) return kEcBlobCurve;
  const int w = FieldLengthOf(curveIndex);
  // The width fills byte 4, and bytes 5-7 stay zero, since every width in the table is below 256.
  const char magic[8] = {'E', 'C', forKeyAgreement != 0 ? 'K' : 'S', kBlobDigits[curveIndex][includePrivate != 0 ? 1 : 0],
                         static_cast<char>(w), 0, 0, 0};
  SecretBytes part;
  int status = out.Append(magic, 8);
  if (status == 0) status = EcKey::FitToWidth(X.Data(), X.Length(), w, part);
  if (status == 0) status = out.Append(part);
  if (status == 0) status = EcKey::FitToWidth(Y.Data(), Y.Length(), w, part);
  if (status == 0) status = out.Append(part);
  if (status == 0 && includePrivate != 0) {
    status = EcKey::FitToWidth(D.Data(), D.Length(), w, part);
    if (status == 0) status = out.Append(part);
  }
  return status;
}

int EccEngine::ImportKeyBlob(ByteString& blob) {
  // Header first: the width and the part count must match the magic and the
  // length, so that no part is read from beyond the blob.
  if (blob.Length() < 8) return kEcBadKeyBlob;
  const unsigned char* b = blob.Bytes();
  if (b[0] != 'E' || b[1] != 'C' || (b[2] != 'K' && b[2] != 'S')) return kEcBadKeyBlob;
  // The digits in the table are all distinct, so at most one pair matches.
  int index = -1;
  bool isPrivate = false;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 2; ++j) {
      if (b[3] == static_cast<unsigned char>(kBlobDigits[i][j])) {
        index = i;
        isPrivate = j == 1;
      }
    }
  }
  if (index < 0) return kEcBadKeyBlob;
  const int w = FieldLengthOf(index);
  // Reads the width as a little-endian 32-bit value from bytes 4-7.
  const uint32_t width = b[4] | (b[5] << 8) | (b[6] << 16) | (static_cast<uint32_t>(b[7]) << 24);
  const int parts = isPrivate ? 3 : 2;
  // For example, a private index 1 blob needs width 48 and length 8 + 3 × 48 = 152.
  if (width != static_cast<uint32_t>(w) || blob.Length() != 8 + parts * w) return kEcBadKeyBlob;
  // Only X, Y and D are written; the index found in the magic is not stored into curveIndex.
  int status = X.Set(blob.Data() + 8, w);
  if (status == 0) status = Y.Set(blob.Data() + 8 + w, w);
  if (status == 0 && isPrivate) status = D.Set(blob.Data() + 8 + 2 * w, w);
  return status;
}

}  // namespace tornell
