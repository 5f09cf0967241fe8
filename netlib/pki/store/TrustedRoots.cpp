/*
 * Collects trusted root certificates from PEM text, files, folders or the platform's configured
 * location into a growing table of owned Root entries. Each entry holds the block's PEM text, its
 * DER and its canonical subject. AddPlatformRoots picks a source, AddFolder and AddFile read it
 * into text, AddText splits that text into BEGIN/END blocks, and AddBlock decodes each block,
 * skips duplicates and appends it. SelectIssuersOf matches received certificates' issuer names
 * against the stored subjects. System keeps one process-wide table, filled once on first use.
 */
#include <tornell/pki/store/TrustedRoots.h>

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>
#include <new>
#include <string_view>

#include <tornell/core/base/FileStream.h>
#include <tornell/core/base/Status.h>
#include <tornell/core/text/SecretBytes.h>
#include <tornell/pki/keys/KeyCodec.h>
#include <tornell/pki/keys/KeyFileFormats.h>
#include <tornell/pki/keys/TextArmor.h>
#include <tornell/pki/store/SelectedCertificate.h>
#include <tornell/pki/x509/CertificateRecords.h>
#include <tornell/pki/x509/NameMatch.h>

namespace tornell::pki {

struct TrustedRoots::Root {
  ByteString pem;
  ByteString der;
  ByteString subject;  // canonical, as the chain walk compares names
};

namespace {

constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kEnd = "-----END CERTIFICATE-----";

}  // namespace

TrustedRoots::~TrustedRoots() {
  for (int i = 0; i < count_; ++i) delete roots_[i];
  delete[] roots_;
}

const ByteString& TrustedRoots::Pem(int i) const { return roots_[i]->pem; }

// A root counts as held only when both the subject and the DER match, so two different
// certificates under one subject are both kept.
bool TrustedRoots::Holds(const ByteString& subject, const ByteString& der) const {
  for (int i = 0; i < count_; ++i) {
    if (roots_[i]->subject.Equals(subject) && roots_[i]->der.Equals(der)) return true;
  }
  return false;
}

int TrustedRoots::AddBlock(const char* block, int length) {
  TextArmor der;
  SecretBytes none;
  X509Certificate record;
  ByteString subject;
  // A block that does not decode is passed over: one damaged entry must not
  // cost the other roots.
  if (KeyFileFormats::DecodePem(der, "CERTIFICATE", block, length, none, 1) != kStatusOk) return kStatusOk;
  TORNELL_TRY(record.encoded.Set(der.Data(), der.Length()));
  if (record.Decode() != kStatusOk) return kStatusOk;
  TORNELL_TRY(CanonicalName(DerRunOf(record.tbs.subjectEncoded), subject));
  if (Holds(subject, record.encoded)) return kStatusOk;
  // Capacity doubles from 64 (64, 128, 256, ...), so the total copying over n adds stays linear.
  // Only the pointer array moves; the Root objects stay where they are.
  if (count_ == capacity_) {
    const int grown = capacity_ == 0 ? 64 : capacity_ * 2;
    auto** larger = new (std::nothrow) Root*[grown];
    if (larger == nullptr) return kStatusNoMemory;
    if (count_ > 0) std::memcpy(larger, roots_, sizeof(Root*) * size_t(count_));
    delete[] roots_;
    roots_ = larger;
    capacity_ = grown;
  }
  auto* root = new (std::nothrow) Root();
  if (root == nullptr) return kStatusNoMemory;
  // Every stored PEM text ends in a newline. If either write fails, the root is not yet in the
  // table, so it is deleted here rather than leaked.
  if (root->pem.Set(block, length) != kStatusOk || root->pem.AppendByte('\n') != kStatusOk) {
    delete root;
    return kStatusNoMemory;
  }
  root->der = std::move(record.encoded);
  root->subject = std::move(subject);
  roots_[count_++] = root;
  return kStatusOk;
}

int TrustedRoots::AddText(const char* text, int length) {
  const std::string_view all(text, size_t(length));
  size_t at = 0;
  // The cap counts every root held, including those from earlier calls. Once the table is full,
  // further text is ignored and the call still returns success.
  while (count_ < kMaxTrustedRoots) {
    const size_t begin = all.find(kBegin, at);
    if (begin == std::string_view::npos) break;
    // END is searched for only after BEGIN. A BEGIN with no END after it stops the scan. The block
    // handed on runs from BEGIN through END inclusive.
    const size_t end = all.find(kEnd, begin + kBegin.size());
    if (end == std::string_view::npos) break;
    at = end + kEnd.size();
    TORNELL_TRY(AddBlock(text + begin, int(at - begin)));
  }
  return kStatusOk;
}

int TrustedRoots::AddFile(const char* path) {
  FileStream file;
  TORNELL_TRY(file.OpenRead(path));
  const long size = file.Size();
  // The size is checked before allocating, so an unreadable or oversized file fails with a file
  // status instead of forcing a large buffer.
  if (size < 0 || size > kMaxTrustFileBytes) return kFileReadError;
  ByteString text;
  TORNELL_TRY(text.Resize(int(size), nullptr));
  if (size > 0) TORNELL_TRY(file.Read(text.Data(), unsigned(size)));
  (void)file.Close();
  return AddText(text.Data(), text.Length());
}

int TrustedRoots::AddFolder(const char* path) {
  DIR* folder = opendir(path);
  if (folder == nullptr) return kFileOpenReadFailed;
  int status = kStatusOk;
  ByteString name;
  int seen = 0;
  for (const dirent* entry = readdir(folder); entry != nullptr && seen < kMaxTrustFolderFiles;
       entry = readdir(folder), ++seen) {
    // This skips ".", ".." and hidden entries, but `seen` still counts them against
    // kMaxTrustFolderFiles.
    if (entry->d_name[0] == '.') continue;
    status = name.Set(path);
    if (status == kStatusOk && !name.IsEmpty() && name.CStr()[name.Length() - 1] != '/') status = name.AppendByte('/');
    if (status == kStatusOk) status = name.Append(entry->d_name);
    if (status != kStatusOk) break;
    struct stat info;
    // stat follows links, so a link to a regular file is read. Folders, devices and broken links
    // are skipped.
    if (stat(name.CStr(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    const int added = AddFile(name.CStr());
    // Unreadable files are passed over; running out of memory is not.
    if (added == kStatusNoMemory) {
      status = added;
      break;
    }
  }
  closedir(folder);
  return status;
}

int TrustedRoots::AddPlatformRoots() {
  // secure_getenv: a set-user-ID host must not be made to trust a caller's file.
  const char* file = secure_getenv("SSL_CERT_FILE");
  if (file != nullptr && *file != '\0') return AddFile(file);
  const char* folder = secure_getenv("SSL_CERT_DIR");
  if (folder != nullptr && *folder != '\0') return AddFolder(folder);
  return AddFile(kDistributionBundle);
}

int TrustedRoots::SelectIssuersOf(const StringList& der, StringList& out) const {
  // `chosen` marks roots already appended, so a root that issued several received certificates
  // appears once. At most kMaxReceivedCertificates entries are examined, and undecodable ones are
  // skipped.
  if (count_ == 0) return kStatusOk;
  auto* chosen = new (std::nothrow) bool[size_t(count_)]();
  if (chosen == nullptr) return kStatusNoMemory;
  int status = kStatusOk;
  ByteString issuer;
  const int received = der.Count() < kMaxReceivedCertificates ? der.Count() : kMaxReceivedCertificates;
  for (int k = 0; k < received && status == kStatusOk; ++k) {
    X509Certificate record;
    if (record.encoded.Set(der.Get(k), der.EntryLength(k)) != kStatusOk || record.Decode() != kStatusOk) continue;
    status = CanonicalName(DerRunOf(record.tbs.issuerEncoded), issuer);
    for (int i = 0; i < count_ && status == kStatusOk; ++i) {
      if (chosen[i] || !roots_[i]->subject.Equals(issuer)) continue;
      chosen[i] = true;
      status = out.Add(roots_[i]->pem.Data(), roots_[i]->pem.Length());
    }
  }
  delete[] chosen;
  return status;
}

const TrustedRoots& TrustedRoots::System() {
  // The platform's trust store is the one process-wide table here: reading
  // and decoding a bundle of some hundred roots for every handshake would cost
  // more than the handshake. A function-local static reads it on first use,
  // once, however many threads ask at the same time.
  struct Loaded {
    TrustedRoots roots;
    Loaded() { (void)roots.AddPlatformRoots(); }
  };
  static const Loaded platform;
  return platform.roots;
}

}  // namespace tornell::pki
