/*
 * Deep copying for the CMS record types. Each CopyFrom copies scalars directly, assigns strings
 * and nested records, and rebuilds each PtrList from clones of the source's entries through
 * ReplaceWithClones; Clone builds a new copy through CloneOf. Steps run in field order and the
 * first failing status is returned, so a failed copy leaves the target partly updated.
 */
#include <tornell/pki/x509/CmsRecords.h>

#include <tornell/core/base/Status.h>
#include <tornell/pki/x509/RecordCopy.h>

namespace tornell::pki {

namespace {

using detail::CloneOf;
using detail::InsertClones;

// The list ends equal to the source: clones first, then the rest cut off.
template <typename T>
int ReplaceWithClones(PtrList<T>& to, const PtrList<T>& from) {
  TORNELL_TRY(InsertClones(to, from));
  return to.Resize(from.Count());
}

}  // namespace

// The OAEP hash and mask-generation hash default to kOidSha1; the statuses of these Set calls are
// discarded.
KeyTransRecipientInfo::KeyTransRecipientInfo() {
  (void)oaepHashAlgorithm.oid.Set(kOidSha1);
  (void)oaepMaskGenHashAlgorithm.oid.Set(kOidSha1);
}

// The OAEP fields are copied too, so a clone keeps the source's OAEP settings rather than the
// defaults.
int KeyTransRecipientInfo::CopyFrom(const KeyTransRecipientInfo& other) {
  version = other.version;
  TORNELL_TRY(serialNumber.Assign(other.serialNumber));
  TORNELL_TRY(issuer.Assign(other.issuer));
  TORNELL_TRY(keyEncryptionAlgorithm.CopyFrom(other.keyEncryptionAlgorithm));
  TORNELL_TRY(encryptedKey.Assign(other.encryptedKey));
  TORNELL_TRY(oaepHashAlgorithm.CopyFrom(other.oaepHashAlgorithm));
  TORNELL_TRY(oaepMaskGenHashAlgorithm.CopyFrom(other.oaepMaskGenHashAlgorithm));
  return oaepLabel.Assign(other.oaepLabel);
}

KeyTransRecipientInfo* KeyTransRecipientInfo::Clone() const { return CloneOf(*this); }

int CmsAttribute::CopyFrom(const CmsAttribute& other) {
  TORNELL_TRY(type.Assign(other.type));
  return values.Assign(other.values);
}

CmsAttribute* CmsAttribute::Clone() const { return CloneOf(*this); }

// Attribute lists are replaced rather than appended to, so the target ends with exactly the
// source's attributes in the source's order.
int SignerInfo::CopyFrom(const SignerInfo& other) {
  version = other.version;
  TORNELL_TRY(issuer.Assign(other.issuer));
  TORNELL_TRY(issuerEncoded.Assign(other.issuerEncoded));
  TORNELL_TRY(serialNumber.Assign(other.serialNumber));
  TORNELL_TRY(serialNumberEncoded.Assign(other.serialNumberEncoded));
  TORNELL_TRY(subjectKeyIdentifier.Assign(other.subjectKeyIdentifier));
  TORNELL_TRY(digestAlgorithm.CopyFrom(other.digestAlgorithm));
  TORNELL_TRY(ReplaceWithClones(authenticatedAttributes, other.authenticatedAttributes));
  TORNELL_TRY(signatureAlgorithm.CopyFrom(other.signatureAlgorithm));
  TORNELL_TRY(signature.Assign(other.signature));
  return ReplaceWithClones(unauthenticatedAttributes, other.unauthenticatedAttributes);
}

SignerInfo* SignerInfo::Clone() const { return CloneOf(*this); }

int EncryptedContentInfo::CopyFrom(const EncryptedContentInfo& other) {
  TORNELL_TRY(contentType.Assign(other.contentType));
  TORNELL_TRY(contentEncryptionAlgorithm.Assign(other.contentEncryptionAlgorithm));
  TORNELL_TRY(contentEncryptionParameters.Assign(other.contentEncryptionParameters));
  return encryptedContent.Assign(other.encryptedContent);
}

int EnvelopedData::CopyFrom(const EnvelopedData& other) {
  version = other.version;
  TORNELL_TRY(ReplaceWithClones(recipientInfos, other.recipientInfos));
  return encryptedContentInfo.CopyFrom(other.encryptedContentInfo);
}

// Each of the five lists is rebuilt with ReplaceWithClones, so the target's entries are cloned
// from the source's and its old entries beyond the source's count are dropped.
int SignedData::CopyFrom(const SignedData& other) {
  version = other.version;
  TORNELL_TRY(ReplaceWithClones(digestAlgorithms, other.digestAlgorithms));
  TORNELL_TRY(contentType.Assign(other.contentType));
  TORNELL_TRY(content.Assign(other.content));
  TORNELL_TRY(ReplaceWithClones(certificates, other.certificates));
  TORNELL_TRY(ReplaceWithClones(x509Certificates, other.x509Certificates));
  return ReplaceWithClones(signerInfos, other.signerInfos);
}

}  // namespace tornell::pki
