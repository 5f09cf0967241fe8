// The PFX integrity MAC (RFC 7292 password integrity mode): HMAC over the
// authSafe content, keyed by the PKCS#12 derivation (diversifier 3) with the
// MAC data's digest, salt and iteration count.

#include <tornell/core/base/Status.h>
#include <tornell/core/secure/ConstantTime.h>
#include <tornell/crypto/digest/hash/HashAlgorithm.h>
#include <tornell/crypto/digest/kdf/Pkcs12KeyDerivation.h>
#include <tornell/crypto/digest/mac/Hmac.h>
#include <tornell/pki/pkcs/Pkcs12Reader.h>

namespace tornell::pki {

namespace {

struct MacDigest {
  const char* oid;
  int id;
};

constexpr MacDigest kMacDigests[] = {
    {"1.3.14.3.2.26", HashAlgorithm::kSha1},           {"2.16.840.1.101.3.4.2.4", HashAlgorithm::kSha224},
    {"2.16.840.1.101.3.4.2.1", HashAlgorithm::kSha256}, {"2.16.840.1.101.3.4.2.2", HashAlgorithm::kSha384},
    {"2.16.840.1.101.3.4.2.3", HashAlgorithm::kSha512},
};

const char kMacMismatch[] = "The PKCS#12 MAC does not match: the password is wrong or the file is damaged.";
const char kMacUnusable[] = "The PKCS#12 MAC cannot be checked: unsupported digest or iteration count.";

}  // namespace

int Pkcs12Reader::MacWith(int digest, bool absentPassword, const ByteString& content, ByteString& mac) {
  Pkcs12KeyDerivation derivation;
  TORNELL_TRY(derivation.SetHashName(HashAlgorithmName(digest)));
  TORNELL_TRY(absentPassword ? derivation.SetNoPassword() : derivation.SetPassword(password.CStr()));
  TORNELL_TRY(derivation.SetSalt(macSalt));
  SecretBytes key;
  TORNELL_TRY(derivation.DeriveMacKey(macIterations, HashDigestLength(digest), key));
  Hmac hmac;
  TORNELL_TRY(hmac.Init(digest, key.Data(), key.Length()));
  return hmac.Mac(content.Data(), content.Length(), mac);
}

int Pkcs12Reader::CheckMac(const ByteString& content) {
  int digest = -1;
  for (const MacDigest& d : kMacDigests) {
    if (macAlgorithm.Equals(d.oid)) digest = d.id;
  }
  if (digest < 0 || !UsableCount(macIterations)) {
    (void)SetError(kMacUnusable);
    return kPkcs12UnusableScheme;
  }
  // An empty password is MACed by some writers as an empty BMPString, by
  // others as no password at all: both are accepted, as other readers do.
  const int tries = password.Length() == 0 ? 2 : 1;
  for (int t = 0; t < tries; ++t) {
    ByteString mac;
    TORNELL_TRY(MacWith(digest, t == 1, content, mac));
    if (mac.Length() == macDigest.Length() &&
        ct::BytesEqual(mac.Data(), macDigest.Data(), static_cast<size_t>(mac.Length()))) {
      return kStatusOk;
    }
  }
  return SetError(kMacMismatch);
}

}  // namespace tornell::pki
