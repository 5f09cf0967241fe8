/*
 * Holds one loaded certificate, taken as PEM or DER into its store and mirrored in cached texts:
 * issuer, subject, key algorithm and a PEM text that is built only when first asked for.
 * LoadCertificate or SelectCertificate must run before the accessors have anything to return, and
 * ClearCertificate empties every cache. GetEncoded hands out the text as PEM or as XML depending
 * on the key format, and events go to an optional sink, each one told the code page first.
 */
#include <tornell/pki/store/CertificateManager.h>

#include <cstdlib>
#include <cstring>
#include <utility>

#include <tornell/core/base/Status.h>
#include <tornell/pki/keys/KeyCodec.h>
#include <tornell/pki/keys/KeyFileFormats.h>
#include <tornell/pki/keys/TextArmor.h>

namespace tornell::pki {

namespace {

// The begin marker ends with a newline and the end marker starts with one, so wrapping bare text
// puts each marker on its own line.
const char kPemBegin[] = "-----BEGIN CERTIFICATE-----\n";
const char kPemEnd[] = "\n-----END CERTIFICATE-----";

// Taking the pointer by reference lets this null the caller's field, so a later free or null test
// sees it as empty.
void FreeText(char*& text) {
  std::free(text);
  text = nullptr;
}

// A heap copy of a C text; null stays null. kStatusNoMemory when it cannot be had.
int DuplicateText(const char* text, char*& out) {
  // The old text is freed first, so a null input leaves out null rather than holding the previous
  // text.
  FreeText(out);
  if (text == nullptr) return kStatusOk;
  const size_t n = std::strlen(text);
  out = static_cast<char*>(std::malloc(n + 1));
  if (out == nullptr) return kStatusNoMemory;
  std::memcpy(out, text, n + 1);
  return kStatusOk;
}

// Any byte with its top bit set counts; GetEncodedPem uses this to leave such text unwrapped.
bool HasEightBitBytes(const char* text, int length) {
  for (int i = 0; i < length; ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0x80) != 0) return true;
  }
  return false;
}

}  // namespace

// Starts from the cleared state and defaults the export format to PEM, ignoring a failed Set.
CertificateManager::CertificateManager() {
  ClearCertificate();
  static_cast<void>(exportFormat_.Set("PEM"));
}

CertificateManager::~CertificateManager() {
  ClearCertificate();
  // storeBytes_ points into heldStore_, so it is only nulled here, never freed.
  storeBytes_ = nullptr;  // heldStore_'s
  storeLength_ = 0;
}

int CertificateManager::Reset() { return SocketCore::Reset(); }

// The platform's named stores are not available here, but the file and blob
// stores this manager reads itself are kept for LoadStore.
int CertificateManager::SetStore(const char* bytes, int length) {
  // Store types this manager cannot read itself go straight to the SSL store setting; readable
  // ones are copied into heldStore_.
  if (!IsReadableStoreType(GetSslCertStoreType())) return SetSslCertStore(bytes, length);
  // A null buffer or a non-positive length stores an empty buffer.
  TORNELL_TRY(heldStore_.Set(bytes, bytes != nullptr && length > 0 ? length : 0));
  // The pointer is taken again after each Set, since Set may move the data.
  storeBytes_ = heldStore_.Data();
  storeLength_ = heldStore_.Length();
  return kStatusOk;
}

int CertificateManager::SetStoreType(int type) { return SetSslCertStoreType(type); }

int CertificateManager::SetStorePassword(const char* text) { return SetSslCertStorePassword(text); }

int CertificateManager::SelectCertificate(const char* subject) {
  // An empty or null subject selects nothing and succeeds.
  if (subject == nullptr || *subject == '\0') return kStatusOk;
  const int loaded = LoadStore();
  // A key-only store selects the subject within the store, and a PKCS#12 entry selects within its
  // file; any other case falls through to the SSL subject setting.
  if (loaded == kStatusOk && store_.GetKeyOnly() != 0) return store_.SelectSubject(subject);
  if (loaded == kStatusOk && store_.Current() != nullptr && store_.Current()->pkcs12 != nullptr) {
    return SelectPkcs12Certificate(subject);
  }
  // A store of its own that failed to load says why; the platform's does not exist.
  if (loaded != kStatusOk && IsReadableStoreType(GetSslCertStoreType())) return loaded;
  // A copy is passed, because SetSslCertSubject takes a non-const pointer.
  ByteString copy;
  TORNELL_TRY(copy.Set(subject));
  const int status = SetSslCertSubject(const_cast<char*>(copy.CStr()));
  if (status != kStatusOk) {
    // Only a missing certificate gets a message naming the subject; every other failure returns
    // its status alone.
    if (status == kStatusNoCertificate) {
      ByteString text;
      TORNELL_TRY(text.Set("Failed to find the certificate subject '"));
      TORNELL_TRY(text.Append(subject));
      TORNELL_TRY(text.Append("'"));
      return ReturnError(status, text.CStr());
    }
    return status;
  }
  char* data = nullptr;
  int length = 0;
  // Loading the selected certificate's encoded form makes the cached texts match the selection.
  TORNELL_TRY(GetSslCertEncoded(&data, &length));
  return LoadCertificate(data, length);
}

int CertificateManager::LoadCertificate(const char* data, int length) {
  ClearCertificate();
  // Empty input clears the certificate and succeeds, with nothing loaded.
  if (data == nullptr || length <= 0) return kStatusOk;
  ByteString input;
  TORNELL_TRY(input.Set(data, length));
  TextArmor der;
  // Input holding a PEM certificate header is decoded from PEM; anything else is taken as DER
  // unchanged.
  if (input.Contains("-----BEGIN CERTIFICATE-----")) {
    SecretBytes none;
    TORNELL_TRY(KeyFileFormats::DecodePem(der, "CERTIFICATE", input.Data(), input.Length(), none, 1));
  } else {
    TORNELL_TRY(der.Set(input.Data(), input.Length()));
  }
  // The store must hold the certificate before TakeLoadedCertificate reads its current entry for
  // the names.
  TORNELL_TRY(store_.AddCertificate(der.Data(), der.Length()));
  return TakeLoadedCertificate(der.Data(), der.Length());
}

int CertificateManager::LoadCertificate(std::unique_ptr<X509Certificate> decoded) {
  ClearCertificate();
  // A null record, or one without encoded bytes, clears the certificate and succeeds.
  if (decoded == nullptr || decoded->encoded.IsEmpty()) return kStatusOk;
  // The store keeps the record where it is: the bytes stay put.
  const ByteString& der = decoded->encoded;
  TORNELL_TRY(store_.AddCertificate(std::move(decoded)));
  return TakeLoadedCertificate(der.Data(), der.Length());
}

int CertificateManager::TakeLoadedCertificate(const char* der, int length) {
  // A failed copy fires an error and clears the cached certificate before returning out of memory.
  if (loadedDer_.Set(der, length) != kStatusOk) {
    FireError(kStatusNoMemory, const_cast<char*>("Out of memory"));
    ClearCertificate();
    return kStatusNoMemory;
  }
  CertStoreEntry* entry = store_.Current();
  // Without a current entry only the DER is kept, and the names stay null.
  if (entry == nullptr) return kStatusOk;
  TORNELL_TRY(DuplicateText(entry->GetIssuer(), issuer_));
  TORNELL_TRY(DuplicateText(entry->GetSubject(), subject_));
  TORNELL_TRY(keyAlgorithm_.Set(entry->GetKeyAlgorithm()));
  return FillCertificateTexts();
}

int CertificateManager::MakeEncodedText() {
  // The PEM text is built once and kept until ClearCertificate frees it; with no DER loaded there
  // is nothing to build.
  if (encodedText_ != nullptr || loadedDer_.IsEmpty()) return kStatusOk;
  ByteString pem;
  int status = AppendPem("CERTIFICATE", loadedDer_.Data(), loadedDer_.Length(), pem);
  // CRLF line ends become LF, so the cached text has LF line ends only.
  if (status == kStatusOk) status = pem.ReplaceAll("\r\n", "\n");
  if (status == kStatusOk) {
    // One byte more than the length holds the terminator copied below.
    encodedText_ = static_cast<char*>(std::malloc(static_cast<size_t>(pem.Length()) + 1));
    if (encodedText_ == nullptr) status = kStatusNoMemory;
  }
  if (status != kStatusOk) {
    // Only running out of memory reaches the error sink; other failures return their status
    // quietly.
    if (status == kStatusNoMemory) FireError(kStatusNoMemory, const_cast<char*>("Out of memory"));
    return status;
  }
  std::memcpy(encodedText_, pem.Data(), static_cast<size_t>(pem.Length()) + 1);
  encodedLength_ = pem.Length();
  return kStatusOk;
}

int CertificateManager::ClearCertificate() {
  // After this, the accessors return empty or null until the next load.
  loadedDer_.Clear();
  FreeText(encodedText_);
  encodedLength_ = 0;
  FreeText(subject_);
  FreeText(issuer_);
  publicKeyPem_.Clear();
  privateKeyPem_.Clear();
  keyAlgorithm_.Clear();
  signatureAlgorithm_.Clear();
  serialNumber_.Clear();
  subjectAltNames_.Clear();
  publicXmlKey_.Clear();
  privateXmlKey_.Clear();
  return kStatusOk;
}

// ---- accessors ---------------------------------------------------------------

const char* CertificateManager::GetSubject() {
  // In a key-only store the store answers, since no certificate texts are cached for it.
  if (store_.GetKeyOnly() != 0) return store_.GetSubject();
  return subject_;
}

const char* CertificateManager::GetIssuer() { return issuer_; }

const char* CertificateManager::GetKeyAlgorithm() {
  if (store_.GetKeyOnly() != 0) return store_.GetKeyAlgorithm();
  return keyAlgorithm_.CStr();
}

const char* CertificateManager::GetSerialNumber() {
  const int n = serialNumber_.Length();
  // Odd-length serial text of at most 1024 characters gets a leading zero, so "ABC" becomes
  // "0ABC". The cached value is replaced, so the zero is added only once.
  if (n % 2 == 1 && n <= 1024) {
    ByteString padded;
    if (padded.Set("0") == kStatusOk && padded.Append(serialNumber_) == kStatusOk) {
      static_cast<void>(serialNumber_.Assign(padded));
    }
  }
  return serialNumber_.CStr();
}

const char* CertificateManager::GetSignatureAlgorithm() { return signatureAlgorithm_.CStr(); }

const char* CertificateManager::GetSubjectAltNames() { return subjectAltNames_.CStr(); }

int CertificateManager::GetEncoded(char** data, int* length) {
  // Key format 1 selects the XML wrapping; every other value selects PEM.
  return keyFormat_ == 1 ? GetEncodedXml(data, length) : GetEncodedPem(data, length);
}

int CertificateManager::GetEncodedPem(char** data, int* length) {
  TORNELL_TRY(MakeEncodedText());
  // Markers are added only to text with no top-bit bytes that lacks the begin marker; otherwise
  // the cached text is returned as it is.
  if (encodedText_ != nullptr && !HasEightBitBytes(encodedText_, encodedLength_) &&
      std::strstr(encodedText_, kPemBegin) == nullptr) {
    // The returned pointer is owned by pemWrapping_ and stays valid only until the next call
    // rebuilds it.
    TORNELL_TRY(pemWrapping_.Set(kPemBegin));
    TORNELL_TRY(pemWrapping_.Append(encodedText_, encodedLength_));
    TORNELL_TRY(pemWrapping_.Append(kPemEnd));
    *data = const_cast<char*>(pemWrapping_.CStr());
    *length = pemWrapping_.Length();
    return kStatusOk;
  }
  *data = encodedText_;
  *length = encodedLength_;
  return kStatusOk;
}

int CertificateManager::GetEncodedXml(char** data, int* length) {
  TORNELL_TRY(MakeEncodedText());
  TORNELL_TRY(xmlWrapping_.Set("<X509Data><X509Certificate>"));
  // With no encoded text the element is written empty.
  TORNELL_TRY(xmlWrapping_.Append(encodedText_ != nullptr ? encodedText_ : "", encodedLength_));
  TORNELL_TRY(xmlWrapping_.Append("</X509Certificate></X509Data>"));
  *data = const_cast<char*>(xmlWrapping_.CStr());
  *length = xmlWrapping_.Length();
  return kStatusOk;
}

int CertificateManager::GetRsaKey(RsaKey& key, int flag) { return store_.GetRsaKey(key, flag); }

int CertificateManager::GetDsaKey(DsaKey& key, int flag) { return store_.GetDsaKey(key, flag); }

int CertificateManager::GetEcKey(EcKey& key, int flag) { return store_.GetEcKey(key, flag); }

// ---- events ------------------------------------------------------------------

CertificateManagerEvents* CertificateManager::Sink() {
  // Every event first passes the current code page to the sink, then the event itself.
  auto* sink = static_cast<CertificateManagerEvents*>(GetEventSink());
  if (sink != nullptr) sink->OnCodePage(GetCodePage());
  return sink;
}

int CertificateManager::ExternalWait(long& milliseconds) {
  CertificateManagerEvents* sink = Sink();
  // Without a sink these calls return Ok, so a sink is optional.
  return sink != nullptr ? sink->OnExternalWait(milliseconds) : kStatusOk;
}

int CertificateManager::ExternalRegisterSocket(long descriptor, long mask, void*& handle) {
  CertificateManagerEvents* sink = Sink();
  return sink != nullptr ? sink->OnExternalRegister(descriptor, mask, handle) : kStatusOk;
}

int CertificateManager::ExternalUnregisterSocket(void* handle) {
  CertificateManagerEvents* sink = Sink();
  return sink != nullptr ? sink->OnExternalUnregister(handle) : kStatusOk;
}

int CertificateManager::DataHook(int kind, const char* data, int length) {
  return SocketCore::DataHook(kind, data, length);
}

int CertificateManager::FireError(int code, char* description) {
  CertificateManagerEvents* sink = Sink();
  // A null description is passed as empty, so the sink never sees null.
  if (sink != nullptr) sink->OnError(code, description != nullptr ? description : "");
  return kStatusOk;
}

namespace {

const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }

// Hands `call` a terminated copy of the bytes, so a sink may read them as text.
template <typename Call>
int WithTerminatedCopy(const char* bytes, int length, Call call) {
  // The copy lives only for the call, so a sink must copy anything it keeps.
  ByteString copy;
  TORNELL_TRY(copy.Set(bytes, length));
  call(copy.CStr());
  return kStatusOk;
}

}  // namespace

int CertificateManager::FireCertificate(const char* bytes, int length, const char* subject, const char* issuer,
                                        const char* extra, int status, int flags) {
  CertificateManagerEvents* sink = Sink();
  if (sink == nullptr) return kStatusOk;
  return WithTerminatedCopy(bytes, length, [&](const char* b) {
    const char* s = OrEmpty(subject);
    const char* i = OrEmpty(issuer);
    const char* e = OrEmpty(extra);
    // The sink gets the original byte count, not the length of the terminated text, so bytes after
    // an embedded zero still count.
    sink->OnCertificate(b, length, s, i, e, status, flags);
  });
}

int CertificateManager::FireCertificateChain(const char* bytes, int length, const char* subject, const char* issuer,
                                             const char* extra, int status) {
  CertificateManagerEvents* sink = Sink();
  if (sink == nullptr) return kStatusOk;
  return WithTerminatedCopy(bytes, length, [&](const char* b) {
    const char* s = OrEmpty(subject);
    const char* i = OrEmpty(issuer);
    const char* e = OrEmpty(extra);
    sink->OnCertificateChain(b, length, s, i, e, status);
  });
}

int CertificateManager::FireKeyInfo(const char* text, int number, const char* other, int otherNumber) {
  CertificateManagerEvents* sink = Sink();
  if (sink == nullptr) return kStatusOk;
  const char* t = OrEmpty(text);
  const char* o = OrEmpty(other);
  sink->OnKeyInfo(t, number, o, otherNumber);
  return kStatusOk;
}

int CertificateManager::FireStoreInfo(const char* text) {
  CertificateManagerEvents* sink = Sink();
  if (sink == nullptr) return kStatusOk;
  const char* t = OrEmpty(text);
  sink->OnStoreInfo(t);
  return kStatusOk;
}

}  // namespace tornell::pki
