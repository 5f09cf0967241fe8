/*
 * Provides the curve-index lookups, key loading, EdDSA dispatch, hash-then-sign entry points and
 * conversions between point and signature encodings for the elliptic-curve engine. The index
 * tables map an index to a field width and an OID string. SetKey sends Edwards indices to
 * EdwardsLoad and otherwise copies X, Y and an optional D into the engine. SignData and VerifyData
 * hash with the chosen algorithm and pass the digest to SignHash and VerifyHash, except on Edwards
 * curves, where the raw message goes to EdDSA. The static helpers split 0x04-prefixed points and
 * convert between DER and fixed-width r‖s signatures.
 */
#include <tornell/crypto/ecc/engine/EccEngine.h>

#include <tornell/core/text/TextUtils.h>
#include <tornell/crypto/digest/hash/HashContext.h>
#include <tornell/crypto/ecc/curve/EcCurve.h>
#include <tornell/crypto/ecc/curve/EcStatus.h>
#include <tornell/crypto/ecc/edwards/EdDsa.h>

namespace tornell {

namespace {

// One row per curve index, in index order: the field width in bytes and the dotted OID string.
struct CurveRow {
  int fieldLength;
  const char* oid;
};

constexpr CurveRow kCurveRows[] = {
    {32, "1.2.840.10045.3.1.7"},    {48, "1.3.132.0.34"}, {66, "1.3.132.0.35"},
    {32, "1.3.6.1.4.1.11591.15.1"}, {57, "1.3.6.1.4.1.11591.15.2"},
};
constexpr int kCurveRowCount = static_cast<int>(sizeof kCurveRows / sizeof kCurveRows[0]);

const unsigned char* U(const char* p) { return reinterpret_cast<const unsigned char*>(p); }

}  // namespace

// Gives -1 for an index outside the table. For example, index 2 gives 66.
int EccEngine::FieldLengthOf(int index) {
  return index >= 0 && index < kCurveRowCount ? kCurveRows[index].fieldLength : -1;
}

// Gives the empty string rather than null for an index outside the table, so the result can always
// be handed to string functions.
const char* EccEngine::CurveOidOf(int index) {
  return index >= 0 && index < kCurveRowCount ? kCurveRows[index].oid : "";
}

// Does a linear, case-insensitive search, and the first matching row wins. A null OID, or one not
// in the table, gives -1.
int EccEngine::CurveIndexOfOid(const char* oid) {
  if (oid == nullptr) return -1;
  for (int i = 0; i < kCurveRowCount; ++i) {
    if (CompareNoCase(oid, kCurveRows[i].oid) == 0) return i;
  }
  return -1;
}

// Resolves curveIndex to a prebuilt curve and caches it in curve, so the cached pointer follows
// the index set last. A missing or incomplete curve gives kEcBadCurve, and curve keeps whatever
// FindPrebuilt returned.
int EccEngine::LoadCurve() {
  curve = EcCurve::FindPrebuilt(curveIndex);
  if (curve == nullptr || !curve->IsComplete()) return kEcBadCurve;
  return 0;
}

// Edwards keys are checked and loaded separately. On the other curves both coordinates are
// required and D is optional. D is cleared when absent, so a private key from an earlier SetKey
// does not survive a public-only load.
int EccEngine::SetKey(EcKey& key) {
  if (key.curveIndex == eckeycurve::kEd25519 || key.curveIndex == eckeycurve::kEd448) return EdwardsLoad(key);
  if (key.X.Length() == 0 || key.Y.Length() == 0) return kEcBadCurve;
  int status = X.Assign(key.X);
  if (status == 0) status = Y.Assign(key.Y);
  if (status != 0) return status;
  if (key.D.Length() > 0) {
    status = D.Assign(key.D);
  } else {
    D.Clear();
  }
  // Index and curve are taken only after the copies succeed. A failed copy keeps the old index and
  // curve, even though X or Y may already hold new bytes.
  curveIndex = key.curveIndex;
  curve = key.curve;
  return status;
}

// The pair must pass EdDsa::CheckKeyPair before anything is copied. When only the seed is present,
// the public key is derived from it. The index is then chosen from the public key length: 32 bytes
// selects Ed25519, and any other length selects Ed448.
int EccEngine::EdwardsLoad(EcKey& key) {
  if (EdDsa::CheckKeyPair(key.edPublic.Bytes(), key.edPublic.Length(), key.edPrivate.Bytes(),
                          key.edPrivate.Length(), 0) != 1) {
    return kEcBadCurve;
  }
  int status = edwardsPublic.Assign(key.edPublic);
  if (status == 0) status = edwardsPrivate.Assign(key.edPrivate);
  if (status == 0 && edwardsPrivate.Length() > 0 && edwardsPublic.Length() == 0) {
    status = EdDsa::PublicFromSeed(edwardsPrivate.Bytes(), edwardsPrivate.Length(), edwardsPublic);
  }
  if (status != 0) return status;
  curveIndex = edwardsPublic.Length() == 32 ? eckeycurve::kEd25519 : eckeycurve::kEd448;
  return 0;
}

// Fills key from the engine's Edwards state. With a seed but no public key, it derives the public
// key. With neither, it generates a fresh pair for the current index. With a public key already
// present, it copies both fields as they stand.
int EccEngine::EdwardsGenerate(EcKey& key) {
  if (!IsEdwardsCurve()) return kEcBadCurve;
  int status = 0;
  if (edwardsPublic.Length() == 0 && edwardsPrivate.Length() > 0) {
    status = EdDsa::PublicFromSeed(edwardsPrivate.Bytes(), edwardsPrivate.Length(), edwardsPublic);
  } else if (edwardsPublic.Length() == 0 && edwardsPrivate.Length() == 0) {
    status = curveIndex == eckeycurve::kEd25519 ? EdDsa::GenerateEd25519(edwardsPublic, edwardsPrivate)
                                                : EdDsa::GenerateEd448(edwardsPublic, edwardsPrivate);
  }
  if (status != 0) return status;
  key.curveIndex = curveIndex;
  status = key.edPublic.Assign(edwardsPublic);
  if (status == 0) status = key.edPrivate.Assign(edwardsPrivate);
  return status;
}

// Edwards curves sign the message itself. The other curves hash it with hashAlgorithm and sign the
// digest, so a hash-setup failure returns before any key is used.
int EccEngine::SignData(const char* data, int length, int hashAlgorithm, ByteString& signature) {
  if (IsEdwardsCurve()) return EdDsaSign(data, length, signature);
  HashContext hash;
  ByteString digest;
  int status = hash.SetAlgorithm(hashAlgorithm);
  if (status == 0) status = hash.Digest(data, length, digest);
  if (status != 0) return status;
  return SignHash(digest.Data(), digest.Length(), signature);
}

int EccEngine::VerifyData(const char* data, int length, const char* signature, int signatureLength,
                          int hashAlgorithm, int& valid) {
  // valid is cleared first, so every early return, including a hash error, reports an invalid
  // signature.
  valid = 0;
  if (IsEdwardsCurve()) return EdDsaVerify(data, length, signature, signatureLength, valid);
  HashContext hash;
  ByteString digest;
  int status = hash.SetAlgorithm(hashAlgorithm);
  if (status == 0) status = hash.Digest(data, length, digest);
  if (status != 0) return status;
  return VerifyHash(digest.Data(), digest.Length(), signature, signatureLength, valid);
}

// The private and public lengths must agree. 32 selects Ed25519; 57 selects Ed448 with an empty
// context; any other length gives kEcBadCurve.
int EccEngine::EdDsaSign(const char* data, int length, ByteString& signature) {
  const int keyLength = edwardsPrivate.Length();
  if (keyLength == 0 || keyLength != edwardsPublic.Length()) return kEcBadCurve;
  if (keyLength == 32) {
    return EdDsa::SignEd25519(U(data), length, edwardsPublic.Bytes(), 32, edwardsPrivate.Bytes(), 32, signature);
  }
  if (keyLength == 57) {
    return EdDsa::SignEd448(U(data), length, nullptr, 0, edwardsPublic.Bytes(), 57, edwardsPrivate.Bytes(), 57,
                            signature);
  }
  return kEcBadCurve;
}

int EccEngine::EdDsaVerify(const char* data, int length, const char* signature, int signatureLength,
                           int& valid) {
  // Only a matching index, key length and signature length (32/64 for Ed25519, 57/114 for Ed448)
  // reach a verifier. Any other combination returns status 0 with valid 0, so callers must read
  // valid rather than the status.
  valid = 0;
  if (curveIndex == eckeycurve::kEd25519 && edwardsPublic.Length() == 32 && signatureLength == 64) {
    valid = EdDsa::VerifyEd25519(U(data), length, edwardsPublic.Bytes(), 32, U(signature), 64);
  } else if (curveIndex == eckeycurve::kEd448 && edwardsPublic.Length() == 57 && signatureLength == 114) {
    valid = EdDsa::VerifyEd448(U(data), length, nullptr, 0, edwardsPublic.Bytes(), 57, U(signature), 114);
  }
  return 0;
}

// Accepts an optional leading 0x00, removed from point in place, before the 0x04 tag, then splits
// the rest into equal halves. For example, 65 bytes 04‖X‖Y give h = 32, and 66 bytes also give h =
// 32, with the last byte unused. No coordinate is checked here.
int EccEngine::DecodeUncompressedPoint(ByteString& point, ByteString& x, ByteString& y) {
  if (point.Length() > 0 && point.ByteAt(0) == 0x00) {
    const int status = point.EraseFront(1);
    if (status != 0) return status;
  }
  if (point.Length() == 0 || point.ByteAt(0) != 0x04) return kEcBadPoint;
  const int h = (point.Length() - 1) / 2;
  int status = x.Set(point.Data() + 1, h);
  if (status == 0) status = y.Set(point.Data() + 1 + h, h);
  return status;
}

// Works on a copy because DecodeUncompressedPoint may strip a leading zero from its input.
int EccEngine::SetKeyPoint(const char* point, int length, EcKey& key) {
  ByteString copy;
  const int status = copy.Set(point, length);
  if (status != 0) return status;
  return DecodeUncompressedPoint(copy, key.X, key.Y);
}

// Encodes through the prebuilt curve for index, not through the engine's cached curve, so no
// engine instance is needed.
int EccEngine::EncodePublicPoint(int compressed, ByteString& x, ByteString& y, int index, ByteString& out) {
  const EcCurve* found = EcCurve::FindPrebuilt(index);
  if (found == nullptr) return kEcBadCurve;
  return EcCurve::EncodePoint(x, y, *found, compressed, 0, out);
}

// A signature that does not decode as DER returns 0 with raw unchanged, the same status as
// success. Otherwise r and s are each fitted to the width of index and concatenated, for example
// 32 + 32 bytes for width 32.
int EccEngine::DerSignatureToRaw(const char* signature, int length, int index, ByteString& raw) {
  SignaturePair pair;
  if (PublicKeyAlgorithm::DecodeDerSignature(signature, length, pair) != 1) return 0;
  const int width = FieldLengthOf(index);
  ByteString r, s;
  int status = EcKey::FitToWidth(pair.r.Data(), pair.r.Length(), width, r);
  if (status == 0) status = EcKey::FitToWidth(pair.s.Data(), pair.s.Length(), width, s);
  if (status == 0) status = raw.Assign(r);
  if (status == 0) status = raw.Append(s);
  return status;
}

// Splits the input into equal halves r and s; an odd length drops the last byte, so 65 bytes give
// two 32-byte halves.
int EccEngine::RawSignatureToDer(const char* signature, int length, ByteString& der) {
  const int h = length / 2;
  ByteString r, s;
  int status = r.Set(signature, h);
  if (status == 0) status = s.Set(signature + h, h);
  if (status == 0) status = PublicKeyAlgorithm::EncodeDerSignature(r, s, der);
  return status;
}

}  // namespace tornell
