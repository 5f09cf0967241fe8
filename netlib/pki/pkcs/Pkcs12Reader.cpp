/*
 * Walks a PFX from the top down. Parse reads the version and then the MAC data, and only after
 * that the authenticated safe, whose MAC CheckMac verifies before any bag is split. Each
 * ContentInfo in the safe is either plain data or EncryptedData. EncryptedData is decrypted
 * through ReadAlgorithm and DecryptContent into an element marked secret, and both kinds then go
 * to ReadSafeContents. Bags are dispatched by OID: ReadShroudedKeyBag decrypts and parses a
 * private key into keys, and ReadCertBag keeps a certificate's to-be-signed bytes and signature in
 * certificates. The MAC and decryption code reads the members password, macSalt, macIterations and
 * maxIterations, so ReadMacInfo must fill them before CheckMac runs.
 */
#include <tornell/pki/pkcs/Pkcs12Reader.h>

#include <tornell/core/base/Status.h>
#include <tornell/pki/der/DerCodec.h>
#include <tornell/pki/der/DerStatus.h>
#include <tornell/pki/x509/DerChildren.h>
#include <tornell/pki/x509/RecordCopy.h>
#include <tornell/pki/x509/X509Codec.h>

namespace tornell::pki {

namespace {

using detail::ChildAt;
using detail::ContentOf;
using detail::OidOf;
using detail::SplitChildAt;

// Content and bag types are recognised only by these OIDs; any other type ends the walk with
// kDerMissing or a SetError status.
constexpr const char* kOidData = "1.2.840.113549.1.7.1";
constexpr const char* kOidEncryptedData = "1.2.840.113549.1.7.6";
constexpr const char* kOidShroudedKeyBag = "1.2.840.113549.1.12.10.1.2";
constexpr const char* kOidCertBag = "1.2.840.113549.1.12.10.1.3";
constexpr const char* kOidX509Certificate = "1.2.840.113549.1.9.22.1";
// With this scheme, ReadAlgorithm keeps the parameters element whole for DecryptPbes2 instead of
// splitting it into a salt and a count.
constexpr const char* kOidPbes2 = "1.2.840.113549.1.5.13";

// Decrypted bytes are trusted only when they form exactly one element.
bool IsOneElement(const ByteString& bytes) {
  // Empty input is refused. Otherwise the first element's length must cover every byte: a 30-byte
  // element followed by 2 leftover bytes gives 30 against 32 and is refused.
  const auto length = static_cast<size_t>(bytes.Length());
  return length > 0 && DerElementLength(bytes.Bytes(), length) == length;
}

template <typename T>
int ReplaceWithCopies(PtrList<T>& to, const PtrList<T>& from) {
  // The target is emptied first, so the copy replaces its entries instead of adding to them.
  TORNELL_TRY(to.Clear());
  return detail::InsertClones(to, from);
}

}  // namespace

// Self-copy returns at once; without this check, clearing keys would also empty the list being
// copied from.
int Pkcs12Reader::CopyFrom(const Pkcs12Reader& other) {
  if (&other == this) return kStatusOk;
  TORNELL_TRY(pfxData.Assign(other.pfxData));
  version = other.version;
  TORNELL_TRY(macAlgorithm.Assign(other.macAlgorithm));
  TORNELL_TRY(macDigest.Assign(other.macDigest));
  TORNELL_TRY(macSalt.Assign(other.macSalt));
  macIterations = other.macIterations;
  TORNELL_TRY(password.Assign(other.password));
  TORNELL_TRY(errorText.Assign(other.errorText));
  maxIterations = other.maxIterations;
  checkMac = other.checkMac;
  // A failing step returns at once, and the members copied before it stay overwritten.
  TORNELL_TRY(ReplaceWithCopies(keys, other.keys));
  return ReplaceWithCopies(certificates, other.certificates);
}

int Pkcs12Reader::SetData(const void* bytes, int length) {
  // A null pointer is accepted only with length 0, which is passed on to Set.
  if (length < 0 || (bytes == nullptr && length > 0)) return kDerMissing;
  return pfxData.Set(bytes, length);
}

// Null becomes the empty password, which CheckMac then tries both as an empty string and as no
// password.
int Pkcs12Reader::SetPassword(const char* text) { return password.Set(text != nullptr ? text : ""); }

// The returned status is kDerMalformed for every text, so callers can return it directly. A
// failure to store the text is ignored.
int Pkcs12Reader::SetError(const char* text) {
  (void)errorText.Set(text);
  return kDerMalformed;
}

// Counts below 1 are always refused, and the upper bound applies only when maxIterations is above
// 0: with 2048, a count of 2048 passes and 2049 is refused; with 0, any positive count passes.
bool Pkcs12Reader::UsableCount(int iterations) const {
  return iterations >= 1 && (maxIterations <= 0 || iterations <= maxIterations);
}

int Pkcs12Reader::Parse() {
  DerElement root;
  TORNELL_TRY(root.body.output.Assign(pfxData));
  TORNELL_TRY(root.SplitChildren());
  // Version and authSafe are required; the MAC data is the optional third child.
  if (root.childCount < 2) return kDerMissing;
  TORNELL_TRY(root.firstChild->body.ReadInt(0, version));
  // The MAC data first: nothing is read from a file whose MAC does not match.
  const bool hasMac = root.childCount >= 3;
  if (hasMac) TORNELL_TRY(ReadMacInfo(*root.Child(2)));
  // The MAC is checked only when MAC data exists and checkMac is nonzero.
  return ReadAuthenticatedSafe(*root.firstChild->nextSibling, hasMac && checkMac != 0);
}

// A ContentInfo has exactly two children: the type OID and an explicit wrapper. Inner is the
// wrapper's first child, and type is overwritten on each call.
int Pkcs12Reader::ReadContentInfo(DerElement& node, ByteString& type, DerElement*& inner) {
  TORNELL_TRY(node.SplitChildren());
  if (node.childCount != 2) return kDerMissing;
  TORNELL_TRY(OidOf(node, 0, type));
  DerElement* wrapper = node.firstChild->nextSibling;
  TORNELL_TRY(wrapper->SplitChildren());
  return ChildAt(*wrapper, 0, inner);
}

int Pkcs12Reader::ReadAuthenticatedSafe(DerElement& node, bool hasMac) {
  ByteString type;
  DerElement* octets = nullptr;
  TORNELL_TRY(ReadContentInfo(node, type, octets));
  // Public-key integrity mode (signed data) is not supported.
  if (!type.Equals(kOidData)) return kDerMissing;
  if (hasMac) {
    ByteString content;
    // The MAC covers the whole element held in the octets body, taken before that body is split
    // into children.
    TORNELL_TRY(octets->body.ReadElement(0, content));
    TORNELL_TRY(CheckMac(content));
  }
  // Child 0 of the octets is the sequence whose children are the ContentInfos walked below.
  TORNELL_TRY(octets->SplitChildren());
  DerElement* safe = nullptr;
  TORNELL_TRY(SplitChildAt(*octets, 0, safe));
  for (DerElement* info = safe->firstChild; info != nullptr; info = info->nextSibling) {
    DerElement* inner = nullptr;
    TORNELL_TRY(ReadContentInfo(*info, type, inner));
    if (type.Equals(kOidData)) {
      // For plain data, the SafeContents is the first child of the inner element.
      TORNELL_TRY(inner->SplitChildren());
      DerElement* contents = nullptr;
      TORNELL_TRY(ChildAt(*inner, 0, contents));
      TORNELL_TRY(ReadSafeContents(*contents));
    } else if (type.Equals(kOidEncryptedData)) {
      DerElement plain;
      // It is marked secret before the decrypted bytes are assigned to its body.
      plain.MarkSecret();
      TORNELL_TRY(DecryptEncryptedData(*inner, plain));
      TORNELL_TRY(ReadSafeContents(plain));
    } else {
      // Any other type ends the walk, and keys and certificates read from earlier infos stay in
      // place.
      return SetError("Failed to parse AuthenticatedSafe.");
    }
  }
  return kStatusOk;
}

int Pkcs12Reader::ReadMacInfo(DerElement& node) {
  TORNELL_TRY(node.SplitChildren());
  // MacData holds the DigestInfo at 0, the salt at 1 and an optional count at 2. Without a count,
  // macIterations keeps its value, which defaults to 1.
  if (node.childCount < 2) return kDerMissing;
  DerElement* digestInfo = node.firstChild;
  TORNELL_TRY(digestInfo->SplitChildren());
  // The DigestInfo has the algorithm at 0 and the digest at 1. Only the algorithm's OID is kept,
  // and CheckMac looks it up.
  if (digestInfo->childCount != 2) return kDerMissing;
  DerElement* algorithm = nullptr;
  TORNELL_TRY(SplitChildAt(*digestInfo, 0, algorithm));
  TORNELL_TRY(OidOf(*algorithm, 0, macAlgorithm));
  TORNELL_TRY(ContentOf(*digestInfo, 1, macDigest));
  TORNELL_TRY(ContentOf(node, 1, macSalt));
  if (node.childCount >= 3) TORNELL_TRY(node.Child(2)->body.ReadInt(0, macIterations));
  return kStatusOk;
}

int Pkcs12Reader::ReadSafeContents(DerElement& node) {
  TORNELL_TRY(node.SplitChildren());
  for (DerElement* bag = node.firstChild; bag != nullptr; bag = bag->nextSibling) {
    TORNELL_TRY(bag->SplitChildren());
    ByteString bagId;
    TORNELL_TRY(OidOf(*bag, 0, bagId));
    DerElement* wrapper = nullptr;
    TORNELL_TRY(SplitChildAt(*bag, 1, wrapper));
    if (bag->childCount >= 3) {
      // Friendly names and key ids: read for their soundness, not kept.
      StringList names, values;
      TORNELL_TRY(X509Codec::ParseKeyAttributes(bag->Child(2), names, values));
    }
    DerElement* value = nullptr;
    TORNELL_TRY(ChildAt(*wrapper, 0, value));
    // A bag of any other type fails the whole parse.
    if (bagId.Equals(kOidShroudedKeyBag)) {
      TORNELL_TRY(ReadShroudedKeyBag(*value));
    } else if (bagId.Equals(kOidCertBag)) {
      TORNELL_TRY(ReadCertBag(*value));
    } else {
      return SetError("Failed to parse SafeBag.");
    }
  }
  return kStatusOk;
}

int Pkcs12Reader::ReadAlgorithm(DerElement& node, ByteString& oid, ByteString& parameters, int& iterations) {
  // Each step sets its own error text, so a failure shows which part of the algorithm was bad.
  if (node.SplitChildren() != kStatusOk) return SetError("Failed to decode algorithm.");
  if (OidOf(node, 0, oid) != kStatusOk) return SetError("Failed to decode algorithm.algOID");
  DerElement* field = node.Child(1);
  // For PBES2, iterations is left as the caller set it (0); DecryptPbes2 reads the count from the
  // parameters itself.
  if (oid.Equals(kOidPbes2)) {
    if (field == nullptr || parameters.Assign(field->body.output) != kStatusOk) {
      return SetError("Failed to decode algorithm.parameters");
    }
    return kStatusOk;
  }
  if (field == nullptr || field->SplitChildren() != kStatusOk) return SetError("Failed to decode algorithm.parameters");
  if (ContentOf(*field, 0, parameters) != kStatusOk) return SetError("Failed to decode algorithm.salt.");
  DerElement* count = field->Child(1);
  // Here an unusable count fails as a DER error, while DecryptPbes2 returns kPkcs12UnusableScheme
  // for the same count.
  if (count == nullptr || count->body.ReadInt(0, iterations) != kStatusOk || !UsableCount(iterations)) {
    return SetError("Failed to decode algorithm.iteration.");
  }
  return kStatusOk;
}

int Pkcs12Reader::DecryptEncryptedData(DerElement& node, DerElement& out) {
  // The EncryptedContentInfo needs exactly three children: type at 0, algorithm at 1, ciphertext
  // at 2. The type at 0 is not checked.
  if (node.SplitChildren() != kStatusOk || node.childCount != 2) return SetError("Failed to parse EncryptedData.");
  int cmsVersion = 0;
  if (node.firstChild->body.ReadInt(0, cmsVersion) != kStatusOk) return SetError("Failed to parse CMSVersion.");
  DerElement* info = node.firstChild->nextSibling;
  if (info->SplitChildren() != kStatusOk) return SetError("Failed to decode EncryptedContentInfo.");
  if (info->childCount != 3) return SetError("Invalid EncryptedContentInfo.");
  ByteString oid, parameters, encrypted;
  int iterations = 0;
  // This message replaces the more specific one that ReadAlgorithm set.
  if (ReadAlgorithm(*info->Child(1), oid, parameters, iterations) != kStatusOk) {
    return SetError("Failed to decode ContentEncryptionAlgorithmIdentifier.");
  }
  TORNELL_TRY(ContentOf(*info, 2, encrypted));
  SecretBytes plain;
  const int status = DecryptContent(encrypted, oid, parameters, iterations, plain);
  // A successful decryption that is not exactly one element is treated as failed.
  if (status == kStatusOk && !IsOneElement(plain)) return SetError("Failed to parse EncryptedData.");
  // Any error text already set is kept.
  if (status != kStatusOk && errorText.IsEmpty()) {
    // Bad padding: without a MAC, the only sign of a wrong password.
    (void)SetError("Cannot decrypt the PKCS#12 content: the password is wrong or the file is damaged.");
  }
  if (status != kStatusOk) return status;
  // The plaintext becomes the out element's body, which ReadSafeContents then splits.
  return out.body.output.Assign(plain);
}

int Pkcs12Reader::ReadShroudedKeyBag(DerElement& node) {
  if (node.SplitChildren() != kStatusOk || node.childCount != 2) {
    return SetError("Failed to parse PKCS8ShroudedKeyBag.");
  }
  ByteString oid, parameters, encrypted;
  int iterations = 0;
  TORNELL_TRY(ReadAlgorithm(*node.firstChild, oid, parameters, iterations));
  TORNELL_TRY(ContentOf(node, 1, encrypted));
  SecretBytes plain;
  const int status = DecryptContent(encrypted, oid, parameters, iterations, plain);
  // An unusable scheme is passed up with its own status. An unknown PBE OID instead decrypts to
  // empty bytes, fails IsOneElement, and gives the key error below.
  if (status == kPkcs12UnusableScheme) return status;
  // A wrong password shows as bad padding or bytes that are no one element.
  if (status != kStatusOk || !IsOneElement(plain)) return SetError("Private key is not parsed.");
  KeyInfo key;
  const int parsed = X509Codec::ParsePrivateKeyInfo(plain.Data(), plain.Length(), key);
  // The key parser's own status is returned, with errorText set.
  if (parsed != kStatusOk) {
    (void)SetError("Private key is not parsed.");
    return parsed;
  }
  return keys.Append(key);
}

int Pkcs12Reader::ReadCertBag(DerElement& node) {
  // The structure is bag id, explicit wrapper, octet string, then certificate. The id is checked
  // only after all of these are split, so a malformed bag of another type fails with a DER status
  // first.
  TORNELL_TRY(node.SplitChildren());
  ByteString certId;
  TORNELL_TRY(OidOf(node, 0, certId));
  DerElement* wrapper = nullptr;
  TORNELL_TRY(SplitChildAt(node, 1, wrapper));
  DerElement* octets = nullptr;
  TORNELL_TRY(SplitChildAt(*wrapper, 0, octets));
  DerElement* encoded = nullptr;
  TORNELL_TRY(ChildAt(*octets, 0, encoded));
  if (!certId.Equals(kOidX509Certificate)) return SetError("Failed to parse CertBag.");
  TORNELL_TRY(encoded->SplitChildren());
  X509Certificate certificate;
  DerElement* tbs = nullptr;
  // The certificate's child 0 is kept as the to-be-signed bytes and child 2 as the signature
  // value; child 1 is not read.
  TORNELL_TRY(ChildAt(*encoded, 0, tbs));
  TORNELL_TRY(certificate.tbsEncoded.Assign(tbs->body.output));
  TORNELL_TRY(ContentOf(*encoded, 2, certificate.signatureValue));
  return certificates.Append(certificate);
}

const char* Pkcs12Reader::GetKeyAlgorithm() const {
  // Only the first key is consulted; keys after it are never examined by these getters.
  if (keys.Count() == 0) return "";
  const KeyInfo* key = const_cast<PtrList<KeyInfo>&>(keys).Get(0);
  if (key == nullptr) return "";
  if (key->IsRsa()) return "RSA";
  if (key->IsDsa()) return "DSA";
  if (key->IsEc()) return "IdEcPublicKey";
  if (key->IsEdDsa()) return "EdDSA";
  return "";
}

// The int parameter is unused, and any failure from the key conversion becomes kStatusFailed.
int Pkcs12Reader::GetRsaKey(RsaKey& key, int) const {
  const KeyInfo* first = keys.Count() > 0 ? const_cast<PtrList<KeyInfo>&>(keys).Get(0) : nullptr;
  if (first == nullptr || !first->IsRsa()) return kStatusFailed;
  return first->GetRsaKey(key) == kStatusOk ? kStatusOk : kStatusFailed;
}

int Pkcs12Reader::GetDsaKey(DsaKey& key, int) const {
  const KeyInfo* first = keys.Count() > 0 ? const_cast<PtrList<KeyInfo>&>(keys).Get(0) : nullptr;
  if (first == nullptr || !first->IsDsa()) return kStatusFailed;
  return first->GetDsaKey(key) == kStatusOk ? kStatusOk : kStatusFailed;
}

int Pkcs12Reader::GetEcKey(EcKey& key, int) const {
  const KeyInfo* first = keys.Count() > 0 ? const_cast<PtrList<KeyInfo>&>(keys).Get(0) : nullptr;
  // The EC form also takes EdDSA keys.
  if (first == nullptr || !first->IsEcOrEdDsa()) return kStatusFailed;
  return first->GetEcKey(key) == kStatusOk ? kStatusOk : kStatusFailed;
}

}  // namespace tornell::pki
