/*
 * Plain records for CMS and PKCS#7 messages: key-transport recipient infos with their OAEP
 * settings, attributes holding a type and a list of values, signer infos with authenticated and
 * unauthenticated attribute lists, and the EnvelopedData and SignedData bodies that gather these.
 * Each record has a CopyFrom that fills it from another record and returns a status. Clone is
 * declared on exactly the three records that sit in PtrList fields: recipient infos, attributes
 * and signer infos. EnvelopedData holds its single EncryptedContentInfo by value.
 */
#pragma once
// The CMS and PKCS#7 records: recipient and signer infos, attributes, and
// the EnvelopedData and SignedData bodies.
#include <tornell/core/buffer/PtrList.h>
#include <tornell/core/text/ByteString.h>
#include <tornell/core/text/StringList.h>
#include <tornell/pki/x509/CertificateRecords.h>

namespace tornell::pki {

// SHA-1, the default OAEP hash.
inline constexpr const char* kOidSha1 = "1.3.14.3.2.26";

struct KeyTransRecipientInfo {
  KeyTransRecipientInfo();

  int version = 0;
  ByteString serialNumber;
  ByteString issuer;
  AlgorithmIdentifier keyEncryptionAlgorithm;
  ByteString encryptedKey;
  AlgorithmIdentifier oaepHashAlgorithm;
  AlgorithmIdentifier oaepMaskGenHashAlgorithm;
  ByteString oaepLabel;

  [[nodiscard]] int CopyFrom(const KeyTransRecipientInfo& other);
  KeyTransRecipientInfo* Clone() const;
};

struct CmsAttribute {
  ByteString type;
  StringList values;

  [[nodiscard]] int CopyFrom(const CmsAttribute& other);
  CmsAttribute* Clone() const;
};

struct SignerInfo {
  int version = 0;
  ByteString issuer;
  ByteString issuerEncoded;
  ByteString serialNumber;
  ByteString serialNumberEncoded;
  ByteString subjectKeyIdentifier;
  AlgorithmIdentifier digestAlgorithm;
  PtrList<CmsAttribute> authenticatedAttributes;
  AlgorithmIdentifier signatureAlgorithm;
  ByteString signature;
  PtrList<CmsAttribute> unauthenticatedAttributes;

  // The attribute lists end equal to the source's whatever they held.
  [[nodiscard]] int CopyFrom(const SignerInfo& other);
  SignerInfo* Clone() const;
};

struct EncryptedContentInfo {
  ByteString contentType;
  ByteString contentEncryptionAlgorithm;
  ByteString contentEncryptionParameters;
  ByteString encryptedContent;

  [[nodiscard]] int CopyFrom(const EncryptedContentInfo& other);
};

struct EnvelopedData {
  int version = 0;
  PtrList<KeyTransRecipientInfo> recipientInfos;
  EncryptedContentInfo encryptedContentInfo;

  [[nodiscard]] int CopyFrom(const EnvelopedData& other);
};

struct SignedData {
  int version = 0;
  PtrList<AlgorithmIdentifier> digestAlgorithms;
  ByteString contentType;
  ByteString content;
  // Certificates are kept in two lists: as CertificateChoice entries, which can also hold PKCS#6
  // extended certificates, and as X509Certificate entries.
  PtrList<CertificateChoice> certificates;
  PtrList<X509Certificate> x509Certificates;
  PtrList<SignerInfo> signerInfos;

  [[nodiscard]] int CopyFrom(const SignedData& other);
};

}  // namespace tornell::pki
