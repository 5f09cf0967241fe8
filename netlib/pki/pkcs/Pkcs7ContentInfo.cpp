/*
 * Decode Base64-decodes encodedText, reads a content type and the raw content, and allocates the
 * one record that matches the type. Only signed and enveloped data are parsed further, and an
 * unknown type leaves every record null. Clear frees the records, and Decode calls it first, so
 * decoding twice does not leak the first result. DecryptEnvelopedData decodes a message, unwraps
 * the content key with an RSA key, and decrypts triple-DES CBC content into out.
 */
#include <tornell/pki/pkcs/Pkcs7ContentInfo.h>

#include <new>

#include <tornell/core/base/Status.h>
#include <tornell/core/text/SecretBytes.h>
#include <tornell/crypto/cipher/engine/SymmetricCipher.h>
#include <tornell/crypto/rsa/RsaEngine.h>
#include <tornell/pki/der/DerElement.h>
#include <tornell/pki/der/DerStatus.h>
#include <tornell/pki/x509/X509Codec.h>

namespace tornell::pki {

namespace {

constexpr const char* kOidData = "1.2.840.113549.1.7.1";
constexpr const char* kOidSignedData = "1.2.840.113549.1.7.2";
constexpr const char* kOidEnvelopedData = "1.2.840.113549.1.7.3";
constexpr const char* kOidEncryptedData = "1.2.840.113549.1.7.6";
constexpr const char* kOidDesEde3Cbc = "1.2.840.113549.3.7";
// Same value as kPkcs12UnusableScheme; returned for any content cipher other than triple DES.
constexpr int kUnusableScheme = 271;
// The SymmetricCipher id, matching the triple-DES entry in the PKCS#12 scheme table.
constexpr int kTripleDes = 2;

template <typename T>
int Make(T*& record) {
  // nothrow new turns a failed allocation into kStatusNoMemory instead of an exception.
  record = new (std::nothrow) T();
  return record == nullptr ? kStatusNoMemory : kStatusOk;
}

}  // namespace

int Pkcs7ContentInfo::Clear() {
  (void)contentType.Clear();
  (void)content.Clear();
  delete dataContent;
  dataContent = nullptr;
  delete envelopedData;
  envelopedData = nullptr;
  delete signedData;
  signedData = nullptr;
  delete encryptedDataContent;
  encryptedDataContent = nullptr;
  return kStatusOk;
}

int Pkcs7ContentInfo::Decode() {
  Clear();
  DerElement node;
  TORNELL_TRY(node.body.output.Assign(encodedText));
  TORNELL_TRY(node.body.output.Base64Decode());
  TORNELL_TRY(node.SplitChildren());
  if (node.childCount < 2) return kDerMissing;
  TORNELL_TRY(node.firstChild->body.ReadOid(0, contentType));
  TORNELL_TRY(node.firstChild->nextSibling->body.ReadElement(0, content));
  // Data and encrypted-data records are allocated but left unfilled; the raw bytes stay in
  // content.
  if (contentType.Equals(kOidData)) return Make(dataContent);
  if (contentType.Equals(kOidEncryptedData)) return Make(encryptedDataContent);
  if (contentType.Equals(kOidSignedData)) {
    TORNELL_TRY(Make(signedData));
    return X509Codec::ParseSignedData(content, *signedData);
  }
  if (contentType.Equals(kOidEnvelopedData)) {
    TORNELL_TRY(Make(envelopedData));
    return DecodeEnvelopedData(content, *envelopedData);
  }
  return kStatusOk;
}

int Pkcs7ContentInfo::DecryptEnvelopedData(RsaKey& key, Pkcs7ContentInfo& message, ByteString& out) {
  TORNELL_TRY(message.Decode());
  EnvelopedData* enveloped = message.envelopedData;
  // Only the first recipient info is used, whichever recipients follow it.
  if (enveloped == nullptr || enveloped->recipientInfos.Count() == 0) return kDerMissing;
  const KeyTransRecipientInfo* recipient = enveloped->recipientInfos.Get(0);
  if (recipient == nullptr) return kStatusNoMemory;
  RsaEngine rsa;
  TORNELL_TRY(rsa.SetKey(key));
  SecretBytes contentKey;
  TORNELL_TRY(rsa.DecryptPkcs1(recipient->encryptedKey.Data(), recipient->encryptedKey.Length(), contentKey));
  const EncryptedContentInfo& info = enveloped->encryptedContentInfo;
  // The cipher is checked only after the RSA unwrap has run.
  if (!info.contentEncryptionAlgorithm.Equals(kOidDesEde3Cbc)) return kUnusableScheme;
  SymmetricCipher cipher;
  TORNELL_TRY(cipher.SetAlgorithm(kTripleDes));
  TORNELL_TRY(cipher.SetMode(CipherMode::CBC));
  TORNELL_TRY(cipher.SetPadding(CipherPadding::PKCS7));
  // The algorithm parameters are passed whole as the CBC IV.
  TORNELL_TRY(cipher.InitDecrypt(contentKey.Data(), contentKey.Length(), info.contentEncryptionParameters.Data(),
                                 info.contentEncryptionParameters.Length()));
  ByteString plain;
  TORNELL_TRY(cipher.Final(info.encryptedContent.Data(), 0, info.encryptedContent.Length(), plain));
  return out.Assign(plain);
}

}  // namespace tornell::pki
