/*
 * Keeps loaded certificates and keys in load order in a PtrList and tracks which entry is
 * selected. Certificates are loaded straight into a new last slot and removed again if loading
 * fails. PKCS#12 files and key holders are built in a local entry first and then appended. Every
 * key accessor goes through Current(), which uses the selected entry, else the first, and falls
 * back to an empty key holder, so callers always get a holder they can dereference.
 */
#include <tornell/pki/store/CertificateStore.h>

#include <strings.h>

#include <cstring>

#include <tornell/core/base/Status.h>

namespace tornell::pki {

namespace {

// A new empty entry at the end of the list, loaded there by `load`; a failed
// load takes it out again. Loading in place spares the copy Append makes.
template <typename Load>
int AddInPlace(PtrList<CertStoreEntry>& entries, Load load) {
  // The new slot goes after the existing ones: with 3 entries, at is 3 and the list is resized to
  // 4. Removing that slot on failure leaves the list as it was before the call.
  const int at = entries.Count();
  TORNELL_TRY(entries.Resize(at + 1));
  CertStoreEntry* entry = entries.GetOrCreate(at);
  const int status = entry != nullptr ? load(*entry) : kStatusNoMemory;
  if (status != kStatusOk) static_cast<void>(entries.RemoveAt(at));
  return status;
}

}  // namespace

int CertificateStore::AddCertificate(const void* der, int length) {
  return AddInPlace(entries, [&](CertStoreEntry& entry) { return entry.LoadCertificate(der, length); });
}

int CertificateStore::AddCertificate(std::unique_ptr<X509Certificate> decoded) {
  // Ownership moves into the entry only once the lambda runs. If Resize or GetOrCreate fails
  // first, the lambda never runs, `decoded` still owns the certificate, and it is freed when the
  // call returns.
  return AddInPlace(entries, [&](CertStoreEntry& entry) {
    entry.certificate = decoded.release();
    return kStatusOk;
  });
}

int CertificateStore::AddPkcs12(const void* der, int length, const char* password, ByteString* errorText) {
  CertStoreEntry entry;
  const int status = entry.LoadPkcs12(der, length, password);
  if (status != kStatusOk) {
    // The reader's text is copied only if the entry got as far as creating its pkcs12 object; the
    // local entry is then discarded, so nothing is added.
    if (errorText != nullptr && entry.pkcs12 != nullptr) static_cast<void>(errorText->Assign(entry.pkcs12->errorText));
    return status;
  }
  return entries.Append(entry);
}

int CertificateStore::AddKeyHolder(const KeyHolder& holder) {
  CertStoreEntry entry;
  TORNELL_TRY(entry.SetKeyHolder(holder));
  return entries.Append(entry);
}

int CertificateStore::Clear() {
  // The subject text is kept. The selection falls back to "none", which makes Current() use the
  // first entry.
  selectedIndex = -1;
  keyOnly = 0;
  entries.Clear();
  return kStatusOk;
}

CertStoreEntry* CertificateStore::Current() {
  // An index out of range, such as -1 or one left over after entries were removed, falls back to
  // entry 0, or to null when the store is empty.
  if (selectedIndex >= 0 && selectedIndex < entries.Count()) return entries.Get(selectedIndex);
  return entries.Count() > 0 ? entries.Get(0) : nullptr;
}

int CertificateStore::SelectSubject(const char* text) {
  TORNELL_TRY(subject.Set(text != nullptr ? text : ""));
  // Any text other than "*" is only stored. "*" on an empty store is also only stored and selects
  // nothing.
  if (entries.Count() == 0 || text == nullptr || std::strcmp(text, "*") != 0) return kStatusOk;
  selectedIndex = 0;
  CertStoreEntry* first = entries.Get(0);
  const char* name = first != nullptr ? first->GetSubject() : nullptr;
  // The subject becomes the first entry's own subject; if that entry has no subject, the stored
  // text stays "*".
  if (name != nullptr && *name != '\0') TORNELL_TRY(subject.Set(name));
  return kStatusOk;
}

const char* CertificateStore::GetKeyAlgorithm() {
  CertStoreEntry* entry = Current();
  return entry != nullptr ? entry->GetKeyAlgorithm() : "";
}

int CertificateStore::GetKeyType() {
  const char* name = GetKeyAlgorithm();
  // The comparison ignores case, so "rsa" also matches. An empty store gives "" and so
  // kKeyTypeNone.
  if (strcasecmp(name, "RSA") == 0) return kKeyTypeRsa;
  if (strcasecmp(name, "DSA") == 0) return kKeyTypeDsa;
  if (strcasecmp(name, "IdEcPublicKey") == 0) return kKeyTypeEc;
  if (strcasecmp(name, "EdDSA") == 0) return kKeyTypeEdDsa;
  return kKeyTypeNone;
}

KeyHolder* CertificateStore::GetKeyHolder() {
  CertStoreEntry* entry = Current();
  KeyHolder* holder = entry != nullptr ? entry->GetKeyHolder() : nullptr;
  // Returning emptyKeyHolder instead of null lets callers read ->type without a null check.
  return holder != nullptr ? holder : &emptyKeyHolder;
}

int CertificateStore::GetRsaKey(RsaKey& key, int) { return GetKeyHolder()->GetRsaKey(key); }
int CertificateStore::GetDsaKey(DsaKey& key, int) { return GetKeyHolder()->GetDsaKey(key); }
int CertificateStore::GetEcKey(EcKey& key, int) { return GetKeyHolder()->GetEcKey(key); }

}  // namespace tornell::pki
