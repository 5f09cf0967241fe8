// PKCS#12 stores (file and blob).
#include <tornell/core/base/Status.h>
#include <tornell/pki/store/CertificateManager.h>

namespace tornell::pki {

namespace {

const char kPfxUnreadable[] = "Cannot read the PKCS#12 file: the password is wrong or the file is damaged.";

}  // namespace

// The store is cleared, then the PFX loaded with the password; a PKCS#12
// load never sets the key-store flag.
int CertificateManager::LoadPfxStore(const char* data, int length, const char* password) {
  store_.Clear();
  ByteString text;
  const int status = store_.AddPkcs12(data, length, password != nullptr ? password : "", &text);
  if (status == kStatusOk) return kStatusOk;
  // A file without a MAC shows a wrong password only as undecryptable bags.
  if (text.IsEmpty()) return ReturnError(status, kPfxUnreadable);
  return ReturnError(status, text.CStr());
}

}  // namespace tornell::pki
