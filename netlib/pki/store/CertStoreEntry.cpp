/*
 * Each Load or Set call clears the entry first, so only the latest item is held, though
 * GetKeyHolder later adds a key holder beside a certificate or PKCS#12 reader. GetKeyHolder builds
 * that holder once, from the reader if there is one and otherwise from the certificate, and keeps
 * it for later calls. CopyFrom and Clone duplicate whichever of the three parts are present, and
 * null pointers mark the parts that are absent.
 */
#include <tornell/pki/store/CertStoreEntry.h>

#include <cstring>
#include <new>

#include <tornell/core/base/Status.h>

namespace tornell::pki {

namespace {

// The reader's first key, typed by its algorithm; type 0 when it has none
// or a copy fails.
KeyHolder* FillFromPkcs12(const Pkcs12Reader& reader, KeyHolder& holder) {
  // The algorithm name picks the key slot to fill; a name matching none of the four branches
  // leaves the holder's type as it was and the status Ok.
  const char* algorithm = reader.GetKeyAlgorithm();
  int status = kStatusOk;
  if (std::strcmp(algorithm, "RSA") == 0) {
    holder.type = kKeyTypeRsa;
    status = reader.GetRsaKey(holder.rsaKey);
  } else if (std::strcmp(algorithm, "DSA") == 0) {
    holder.type = kKeyTypeDsa;
    status = reader.GetDsaKey(holder.dsaKey);
  } else if (std::strcmp(algorithm, "IdEcPublicKey") == 0) {
    holder.type = kKeyTypeEc;
    status = reader.GetEcKey(holder.ecKey);
  } else if (std::strcmp(algorithm, "EdDSA") == 0) {
    holder.type = kKeyTypeEdDsa;
    // EdDSA keys are read through the same GetEcKey call as EC keys, but into their own slot.
    status = reader.GetEcKey(holder.edDsaKey);
  }
  // A failed read resets the type, so no caller treats a partly filled slot as a usable key.
  if (status != kStatusOk) holder.type = kKeyTypeNone;
  return &holder;
}

}  // namespace

// Deleting null does nothing, so Clear can run on an empty or half-built entry, as the destructor
// and every loader do.
int CertStoreEntry::Clear() {
  delete certificate;
  certificate = nullptr;
  delete pkcs12;
  pkcs12 = nullptr;
  delete keyHolder;
  keyHolder = nullptr;
  return kStatusOk;
}

int CertStoreEntry::LoadCertificate(const void* der, int length) {
  Clear();
  certificate = new (std::nothrow) X509Certificate();
  if (certificate == nullptr) return kStatusNoMemory;
  if (length < 0 || (der == nullptr && length > 0)) return kStatusIndexRange;
  TORNELL_TRY(certificate->encoded.Set(der, length));
  return certificate->Decode();
}

int CertStoreEntry::LoadPkcs12(const void* der, int length, const char* password) {
  Clear();
  pkcs12 = new (std::nothrow) Pkcs12Reader();
  if (pkcs12 == nullptr) return kStatusNoMemory;
  // Each TORNELL_TRY returns the failing status at once, with the reader left in the entry.
  TORNELL_TRY(pkcs12->SetData(der, length));
  TORNELL_TRY(pkcs12->SetPassword(password));
  return pkcs12->Parse();
}

int CertStoreEntry::SetKeyHolder(const KeyHolder& holder) {
  Clear();
  keyHolder = new (std::nothrow) KeyHolder();
  if (keyHolder == nullptr) return kStatusNoMemory;
  return keyHolder->CopyFrom(holder);
}

const char* CertStoreEntry::GetIssuer() const { return certificate != nullptr ? certificate->GetIssuer() : nullptr; }

const char* CertStoreEntry::GetSubject() const { return certificate != nullptr ? certificate->GetSubject() : nullptr; }

const char* CertStoreEntry::GetKeyAlgorithm() const {
  if (certificate != nullptr) return certificate->GetKeyAlgorithm();
  if (pkcs12 != nullptr) return pkcs12->GetKeyAlgorithm();
  if (keyHolder != nullptr) return keyHolder->GetKeyAlgorithm();
  return "";
}

KeyHolder* CertStoreEntry::GetKeyHolder() {
  // Once built, the holder is cached and returned unchanged, even when it came back empty or typed
  // none.
  if (keyHolder != nullptr) return keyHolder;
  keyHolder = new (std::nothrow) KeyHolder();
  if (keyHolder == nullptr) return keyHolder;
  // A PKCS#12 reader takes precedence over a certificate when both are present.
  if (pkcs12 != nullptr) return FillFromPkcs12(*pkcs12, *keyHolder);
  // With neither source, the empty holder is still kept, so later calls return it without trying
  // again.
  if (certificate == nullptr) return keyHolder;
  // Unlike the PKCS#12 path, there is no EdDSA branch for certificates here.
  const char* algorithm = certificate->GetKeyAlgorithm();
  int status = kStatusOk;
  if (std::strcmp(algorithm, "RSA") == 0) {
    keyHolder->type = kKeyTypeRsa;
    status = certificate->GetRsaKey(keyHolder->rsaKey);
  } else if (std::strcmp(algorithm, "DSA") == 0) {
    keyHolder->type = kKeyTypeDsa;
    status = certificate->GetDsaKey(keyHolder->dsaKey);
  } else if (std::strcmp(algorithm, "IdEcPublicKey") == 0) {
    keyHolder->type = kKeyTypeEc;
    status = certificate->GetEcKey(keyHolder->ecKey);
  }
  if (status != kStatusOk) keyHolder->type = kKeyTypeNone;
  return keyHolder;
}

int CertStoreEntry::CopyFrom(const CertStoreEntry& other) {
  // Self-copy must return first, since Clear would otherwise delete the very parts about to be
  // copied.
  if (&other == this) return kStatusOk;
  Clear();
  if (other.certificate != nullptr) {
    certificate = new (std::nothrow) X509Certificate();
    if (certificate == nullptr) return kStatusNoMemory;
    TORNELL_TRY(certificate->CopyFrom(*other.certificate));
  }
  if (other.pkcs12 != nullptr) {
    pkcs12 = new (std::nothrow) Pkcs12Reader();
    if (pkcs12 == nullptr) return kStatusNoMemory;
    TORNELL_TRY(pkcs12->CopyFrom(*other.pkcs12));
  }
  if (other.keyHolder != nullptr) {
    keyHolder = new (std::nothrow) KeyHolder();
    if (keyHolder == nullptr) return kStatusNoMemory;
    TORNELL_TRY(keyHolder->CopyFrom(*other.keyHolder));
  }
  return kStatusOk;
}

CertStoreEntry* CertStoreEntry::Clone() const {
  auto* copy = new (std::nothrow) CertStoreEntry();
  // A failed copy deletes the partial clone, so the caller gets a full copy or null; allocation
  // failure also gives null.
  if (copy != nullptr && copy->CopyFrom(*this) != kStatusOk) {
    delete copy;
    return nullptr;
  }
  return copy;
}

}  // namespace tornell::pki
