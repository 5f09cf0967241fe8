/*
 * Keeps one certificate selection, either raw certificate bytes (blob_) or a store name, type,
 * password and subject, and owns a CertificateManager loaded from it. Init records the selection
 * and calls MakeManager, which creates the manager, refuses a selection that names nothing, loads
 * it through LoadSelection, and sets loaded_ to 1 only when every step succeeds. Any failure
 * deletes the manager, so EncodedView, GetEncoded, CheckValidity and ExportChain then report that
 * no certificate is selected. CopyFrom copies the fields and rebuilds its own manager through Init
 * only when the source was loaded.
 */
#include <tornell/pki/store/SelectedCertificate.h>

#include <cstring>
#include <new>
#include <utility>

#include <tornell/core/base/Status.h>
#include <tornell/pki/keys/KeyCodec.h>
#include <tornell/pki/keys/KeyFileFormats.h>
#include <tornell/pki/store/CertificateCollection.h>

namespace tornell::pki {

namespace {

// Shared by every path that finds no usable selection: MakeManager twice, EncodedView and
// ExportChain.
const char kNoCertificateText[] = "No certificate selected.  Please select a certificate first.";

// DER of a "CERTIFICATE" PEM text of the given length.
int UnwrapPem(const char* data, int length, ByteString& der) {
  TextArmor armor;
  SecretBytes none;
  // An empty SecretBytes is passed as the passphrase; the decoded bytes end up in armor and are
  // copied out below.
  TORNELL_TRY(KeyFileFormats::DecodePem(armor, "CERTIFICATE", data, length, none, 1));
  return der.Set(armor.Data(), armor.Length());
}

}  // namespace

SelectedCertificate::SelectedCertificate() = default;

SelectedCertificate::~SelectedCertificate() { ReleaseManager(); }

int SelectedCertificate::Reset() {
  storeType_ = 0;
  // Zeroing loaded_ keeps a later CopyFrom from this object from rebuilding a manager.
  loaded_ = 0;
  TORNELL_TRY(storeName_.Clear());
  TORNELL_TRY(storePassword_.Clear());
  TORNELL_TRY(subject_.Clear());
  TORNELL_TRY(blob_.Clear());
  return ReleaseManager();
}

int SelectedCertificate::ReleaseManager() {
  delete manager_;
  manager_ = nullptr;
  return kStatusOk;
}

bool SelectedCertificate::IsDefaultStoreOnly() const {
  // True only for the store name "MY" with type 0 and no blob, password or subject, e.g.
  // Init("MY", 2, 0, nullptr, nullptr, nullptr, 0).
  return blob_.Length() == 0 && storeName_.Length() == 2 && std::memcmp(storeName_.Data(), "MY", 2) == 0 &&
         storeType_ == 0 && storePassword_.Length() == 0 && subject_.Length() == 0;
}

int SelectedCertificate::LoadSelection(CertificateManager& manager, std::unique_ptr<X509Certificate> decoded) {
  // A non-empty blob wins over any store fields; an already decoded record is handed over so the
  // manager need not parse the bytes again.
  if (blob_.Length() > 0) {
    if (decoded != nullptr) return manager.LoadCertificate(std::move(decoded));
    return manager.LoadCertificate(blob_.Data(), blob_.Length());
  }
  // The type first: it decides whether the manager keeps the store bytes.
  TORNELL_TRY(manager.SetStoreType(storeType_));
  TORNELL_TRY(manager.SetStore(storeName_.Data(), storeName_.Length()));
  TORNELL_TRY(manager.SetStorePassword(storePassword_.CStr()));
  return manager.SelectCertificate(subject_.CStr());
}

int SelectedCertificate::Init(const char* store, int storeLength, int storeType, const char* password,
                              const char* subject, const char* blob, int blobLength) {
  // A non-null blob of length 0 falls through to the store branch, which leaves blob_ untouched.
  if (blob != nullptr && blobLength >= 1) {
    // Copied through a temporary: the bytes may be this object's own blob.
    ByteString copy;
    TORNELL_TRY(copy.Set(blob, blobLength));
    TORNELL_TRY(blob_.Assign(copy));
  } else {
    ByteString name;
    SecretBytes secret;
    ShortString selector;
    // A null store or a length of 0 or less gives an empty name rather than reading past the
    // pointer.
    TORNELL_TRY(name.Set(store, store != nullptr && storeLength > 0 ? storeLength : 0));
    TORNELL_TRY(secret.Set(password != nullptr ? password : ""));
    // Null password and subject become empty strings, which IsDefaultStoreOnly and the subject
    // check in MakeManager treat as unset.
    TORNELL_TRY(selector.Set(subject != nullptr ? subject : ""));
    storeType_ = storeType;
    TORNELL_TRY(storeName_.Assign(name));
    TORNELL_TRY(storePassword_.Assign(secret));
    TORNELL_TRY(subject_.Assign(selector));
  }
  return MakeManager();
}

int SelectedCertificate::Init(std::unique_ptr<X509Certificate> decoded) {
  // A missing or empty record falls back to an empty store selection, which MakeManager then
  // handles like any other.
  if (decoded == nullptr || decoded->encoded.IsEmpty()) return Init(nullptr, 0, 0, nullptr, nullptr, nullptr, 0);
  // Setting blob_ makes LoadSelection take the record path and satisfies the no-subject check in
  // MakeManager.
  TORNELL_TRY(blob_.Assign(decoded->encoded));
  return MakeManager(std::move(decoded));
}

int SelectedCertificate::MakeManager(std::unique_ptr<X509Certificate> decoded) {
  // Any previous manager is dropped first, so a failed Init never leaves an older selection
  // loaded.
  ReleaseManager();
  manager_ = new (std::nothrow) CertificateManager();
  if (manager_ == nullptr) return ReturnError(kStatusNoCertificateSelected, "Failed to initialize CertMgr.");
  // Reset returning 0 is taken as failure here.
  if (manager_->Reset() == 0) {
    ReleaseManager();
    return ReturnError(kStatusNoCertificateSelected, "Failed to initialize CertMgr.");
  }
  if (IsDefaultStoreOnly()) {
    ReleaseManager();
    return ReturnError(kStatusNoCertificateSelected, kNoCertificateText);
  }
  const int status = LoadSelection(*manager_, std::move(decoded));
  if (status != kStatusOk) {
    ByteString text;
    // The error text is copied out before ReleaseManager deletes the manager that owns it; a
    // failure of this copy is ignored so the load status is still returned.
    static_cast<void>(text.Set(manager_->GetLastErrorText()));
    ReleaseManager();
    return ReturnError(status, text.CStr());
  }
  // A store read with no subject selects nothing: reporting that as loaded
  // would let a TLS client go on without its certificate.
  if (blob_.Length() == 0 && subject_.Length() == 0) {
    ReleaseManager();
    return ReturnError(kStatusNoCertificateSelected, kNoCertificateText);
  }
  // Read by CopyFrom to decide whether the copy gets a manager of its own.
  loaded_ = 1;
  return kStatusOk;
}

int SelectedCertificate::GetEncoded(ByteString& der) {
  const ByteString* view = nullptr;
  TORNELL_TRY(EncodedView(view));
  return der.Assign(*view);
}

int SelectedCertificate::EncodedView(const ByteString*& der) {
  if (manager_ == nullptr) return ReturnError(kStatusNoCertificateSelected, kNoCertificateText);
  // The manager's PEM text is armoured from these very bytes.
  if (manager_->GetKeyFormat() != 1 && !manager_->GetLoadedDer().IsEmpty()) {
    der = &manager_->GetLoadedDer();
    return kStatusOk;
  }
  char* data = nullptr;
  int length = 0;
  TORNELL_TRY(manager_->GetEncoded(&data, &length));
  // Otherwise the manager's PEM text is unwrapped into unwrapped_, which the view then points at;
  // the next call overwrites it.
  TORNELL_TRY(UnwrapPem(data, length, unwrapped_));
  der = &unwrapped_;
  return kStatusOk;
}

int SelectedCertificate::CopyFrom(const SelectedCertificate& other) {
  if (&other == this) return kStatusOk;
  TORNELL_TRY(storeName_.Assign(other.storeName_));
  TORNELL_TRY(blob_.Assign(other.blob_));
  TORNELL_TRY(storePassword_.Assign(other.storePassword_));
  TORNELL_TRY(subject_.Assign(other.subject_));
  storeType_ = other.storeType_;
  loaded_ = other.loaded_;
  // The old manager goes in every case; a source that was never loaded leaves this object with its
  // fields but no manager.
  ReleaseManager();
  if (loaded_ != 1) return kStatusOk;
  // Init stores the fields again; copies keep them apart from its arguments.
  ByteString store, blob;
  SecretBytes password;
  ShortString subject;
  TORNELL_TRY(store.Assign(storeName_));
  TORNELL_TRY(blob.Assign(blob_));
  TORNELL_TRY(password.Assign(storePassword_));
  TORNELL_TRY(subject.Assign(subject_));
  // Because the copied blob is non-empty whenever the source's was, Init takes the same branch the
  // source took.
  return Init(store.Data(), store.Length(), storeType_, password.CStr(), subject.CStr(), blob.Data(), blob.Length());
}

int SelectedCertificate::CheckValidity() {
  ByteString der;
  TORNELL_TRY(GetEncoded(der));
  X509Certificate record;
  TORNELL_TRY(record.encoded.Assign(der));
  TORNELL_TRY(record.Decode());
  // The result of CheckValidityPeriod is passed through as it is; only a failure to get or decode
  // the bytes returns earlier.
  return KeyCodec::CheckValidityPeriod(record.tbs.notBefore.CStr(), record.tbs.notAfter.CStr());
}

int SelectedCertificate::ExportChain(StringList& encoded, int toDer, StringList* subjects, StringList* issuers,
                                     StringList* serials, int* status, long flags) {
  // The held manager is only required to exist; the chain comes from a fresh collection loaded
  // from the same selection.
  if (manager_ == nullptr) return ReturnError(kStatusNoCertificateSelected, kNoCertificateText);
  CertificateCollection collection;
  if (collection.Reset() == 0) return ReturnError(kStatusNoCertificateSelected, "Init CertChain Failed.");
  // The flags are set before loading so that the load is done under them.
  collection.SetSslSecurityFlags(flags);
  const int loaded = LoadSelection(collection);
  if (loaded != kStatusOk) {
    // IsErrorTextEmpty returning 0 means the collection has text to pass on.
    if (collection.IsErrorTextEmpty() == 0) SetErrorText(collection.GetLastErrorText());
    return loaded;
  }
  StringList unused;
  TORNELL_TRY(collection.CollectSelected(unused));
  TORNELL_TRY(encoded.Assign(collection.encoded));
  if (status != nullptr) *status = collection.status;
  // With toDer each PEM entry is replaced in place by its DER bytes, keeping list positions
  // unchanged.
  if (toDer != 0) {
    for (int i = 0; i < encoded.Count(); ++i) {
      ByteString der;
      TORNELL_TRY(UnwrapPem(encoded.Get(i), encoded.EntryLength(i), der));
      TORNELL_TRY(encoded.Set(i, der.Data(), der.Length()));
    }
  }
  if (subjects != nullptr) TORNELL_TRY(subjects->Assign(collection.subjects));
  if (issuers != nullptr) TORNELL_TRY(issuers->Assign(collection.issuers));
  if (serials != nullptr) TORNELL_TRY(serials->Assign(collection.serials));
  return kStatusOk;
}

int SelectedCertificate::MergeCertificates(StringList& intoEncoded, StringList& intoSubjects,
                                           StringList& intoIssuers, StringList& intoSerials,
                                           const StringList& fromEncoded, const StringList& fromSubjects,
                                           const StringList& fromIssuers, const StringList& fromSerials) {
  // The four lists of each side are read as parallel, with one entry per certificate at the same
  // index.
  for (int j = 0; j < fromEncoded.Count(); ++j) {
    bool held = false;
    for (int k = 0; k < intoEncoded.Count() && !held; ++k) {
      // Sameness is subject, issuer and serial together; the encoded bytes are not compared. The
      // bound is read again each turn, so entries appended for an earlier j are checked too, and a
      // pair repeated within the from lists is added once.
      held = std::strcmp(intoSubjects.Get(k), fromSubjects.Get(j)) == 0 &&
             std::strcmp(intoIssuers.Get(k), fromIssuers.Get(j)) == 0 &&
             std::strcmp(intoSerials.Get(k), fromSerials.Get(j)) == 0;
    }
    if (held) continue;
    TORNELL_TRY(intoEncoded.Add(fromEncoded.Get(j), fromEncoded.EntryLength(j)));
    TORNELL_TRY(intoSubjects.Add(fromSubjects.Get(j), fromSubjects.EntryLength(j)));
    TORNELL_TRY(intoIssuers.Add(fromIssuers.Get(j), fromIssuers.EntryLength(j)));
    TORNELL_TRY(intoSerials.Add(fromSerials.Get(j), fromSerials.EntryLength(j)));
  }
  return kStatusOk;
}

int SelectedCertificate::RemoveCertificateAt(int index, StringList& encoded, StringList& subjects,
                                             StringList& issuers) {
  // Removes the same index from the three lists given; a failure stops the removal there.
  TORNELL_TRY(encoded.RemoveAt(index));
  TORNELL_TRY(subjects.RemoveAt(index));
  return issuers.RemoveAt(index);
}

}  // namespace tornell::pki
