#pragma once
// The certificates the platform's trust provider vouches for: on this
// platform the system's CA bundle, which the TLS client's chain check takes as
// its trusted list.
#include <tornell/core/text/ByteString.h>
#include <tornell/core/text/StringList.h>

namespace tornell::pki {

// Bounds on what a bundle or folder may add: far above any distribution's
// bundle, low enough that a wrong path cannot make the first handshake crawl.
constexpr long kMaxTrustFileBytes = 16L * 1024 * 1024;
constexpr int kMaxTrustFolderFiles = 8192;
constexpr int kMaxTrustedRoots = 4096;

// The distribution's bundle, read when the environment names none.
inline constexpr const char* kDistributionBundle = "/etc/ssl/certs/ca-certificates.crt";

class TrustedRoots {
 public:
  TrustedRoots() = default;
  ~TrustedRoots();
  TrustedRoots(const TrustedRoots&) = delete;
  TrustedRoots& operator=(const TrustedRoots&) = delete;

  // Adds every CERTIFICATE block of PEM text that decodes; a certificate held
  // already is not added twice. Fails only for want of memory.
  [[nodiscard]] int AddText(const char* text, int length);
  // AddText of a file's content. A file that cannot be read gives its file
  // status and adds nothing.
  [[nodiscard]] int AddFile(const char* path);
  // AddFile for every regular file of the folder (links followed); files that
  // cannot be read are passed over.
  [[nodiscard]] int AddFolder(const char* path);
  // The platform's choice: the file named by SSL_CERT_FILE, else the folder
  // named by SSL_CERT_DIR, else the distribution's bundle.
  [[nodiscard]] int AddPlatformRoots();

  int Count() const { return count_; }
  // The PEM text of root i.
  const ByteString& Pem(int i) const;

  // Appends to `out` the PEM text of every root whose subject is the issuer of
  // one of the certificates (DER, as received) given; each root once.
  [[nodiscard]] int SelectIssuersOf(const StringList& der, StringList& out) const;

  // The platform's roots, read on first use and kept for the process.
  static const TrustedRoots& System();

 private:
  struct Root;
  [[nodiscard]] int AddBlock(const char* block, int length);
  bool Holds(const ByteString& subject, const ByteString& der) const;

  Root** roots_ = nullptr;
  int count_ = 0;
  int capacity_ = 0;
};

}  // namespace tornell::pki
