#include <tornell/tls/suites/CipherSuite.h>

#include <cstddef>
#include <cstring>
#include <new>
#include <string_view>

#include <tornell/core/base/Status.h>
#include <tornell/core/text/SplitList.h>
#include <tornell/core/text/TextUtils.h>
#include <tornell/crypto/cipher/engine/CipherMode.h>
#include <tornell/crypto/cipher/engine/CipherPadding.h>
#include <tornell/crypto/digest/hash/HashAlgorithm.h>
#include <tornell/crypto/digest/hash/HashContext.h>
#include <tornell/tls/engine/NumberText.h>
#include <tornell/tls/suites/CipherSuiteRegistry.h>

namespace tornell {
namespace {

using namespace keyexchange;

bool KindIn(int kind, std::initializer_list<int> kinds) {
  for (int k : kinds) {
    if (k == kind) return true;
  }
  return false;
}

bool IsNamedCurveGroup(int group) { return group == 23 || group == 24 || group == 25; }

bool AnonymousKind(int kind) { return KindIn(kind, {kDhAnon, kDhAnonExport, kEcdhAnon}); }

bool ExportKind(int kind) { return KindIn(kind, {kRsaExport, kDheDssExport, kDheRsaExport, kDhAnonExport}); }

// Whether the enabled-suites text holds the suite name, in capitals.
int NameListedIn(const char* name, const char* text) {
  if (text == nullptr || name == nullptr || *name == '\0') return 0;
  char upper[128];
  size_t n = 0;
  for (; name[n] != '\0' && n + 1 < sizeof upper; ++n) {
    const char c = name[n];
    upper[n] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
  }
  upper[n] = '\0';
  return std::strstr(text, upper) != nullptr ? 1 : 0;
}

// Each name of an enabled-suites text, in order: names are separated by ';'
// or ',' alike, blanks around them dropped.
template <typename Visit>
int ForEachSuiteName(const char* text, Visit&& visit) {
  return ForEachListItem(text, ';', [&visit](const char* item, int length) {
    return ForEachListItemIn(item, length, ',', visit);
  });
}

// The registry row of exactly that name, or null.
const SuiteParameters* RowNamed(const char* wanted, int length) {
  for (int k = 0; k < CipherSuiteRegistry::Count(); ++k) {
    const char* name = CipherSuiteRegistry::Row(k).name;
    if (std::strncmp(name, wanted, size_t(length)) == 0 && name[length] == '\0') return &CipherSuiteRegistry::Row(k);
  }
  return nullptr;
}

}  // namespace

// Suites sit inside engines and components that are made with plain new or
// malloc, which promise no more than this.
static_assert(alignof(CipherSuite) <= alignof(std::max_align_t), "a suite must not need over-aligned storage");

CipherSuite::CipherSuite() = default;

CipherSuite::CipherSuite(int suiteCode) {
  const SuiteParameters* row = CipherSuiteRegistry::ParametersOf(suiteCode);
  if (row == nullptr) return;
  code = row->code;
  // The registry's rows name ciphers and hashes this library has: Setup cannot fail.
  (void)Setup(*row);
}

CipherSuite::~CipherSuite() = default;

namespace {

// What every CBC or RC4 suite's cipher is set to: the records carry their
// own padding.
int SetBulkSettings(SymmetricCipher& cipher, int id) {
  TORNELL_TRY(cipher.SetAlgorithm(id));
  TORNELL_TRY(cipher.SetMode(CipherMode::CBC));
  return cipher.SetPadding(CipherPadding::None);
}

}  // namespace

int CipherSuite::Setup(const SuiteParameters& row) {
  keyExchangeKind = row.keyExchangeKind;
  macHash = row.macHash;
  prfHash = row.prfHash;
  keyLength = row.keyBits / 8;
  minVersion = row.minVersion;
  name = row.name;
  cipherName = row.cipherName;
  const int id = SymmetricCipher::FindAlgorithm(cipherName);
  if (id < 0) return SymmetricCipher::kUnknownAlgorithm;
  cipherId = id;
  blockBits = SymmetricCipher::BlockBitsOf(id);
  aeadKind = std::strcmp(cipherName, "AES-GCM") == 0             ? kAesGcmAead
             : std::strcmp(cipherName, "CHACHA20-POLY1305") == 0 ? kChaChaAead
                                                                 : kNotAead;
  if (IsAead() != 0) {
    bulk.reset();
  } else if (bulk != nullptr) {
    // Settings only: as before, a key the suite held stays with it.
    TORNELL_TRY(SetBulkSettings(*bulk, id));
  }
  encryptStarted = 0;
  decryptStarted = 0;
  aeadKeyed = 0;
  return DropMacKey();
}

// The MAC is keyed when first used, not with every copy or reset of the
// suite: most suites in a handshake never compute one.
int CipherSuite::DropMacKey() {
  if (macKeyed == 0) return kStatusOk;
  macKeyed = 0;
  return mac->Init(macHash);
}

int CipherSuite::KeyMac() {
  if (macKeyed != 0) return kStatusOk;
  if (mac == nullptr) {
    mac.reset(new (std::nothrow) Hmac());
    if (mac == nullptr) return kStatusNoMemory;
  }
  TORNELL_TRY(mac->Init(macHash, macSecret.Data(), macSecret.Length()));
  macKeyed = 1;
  return kStatusOk;
}

int CipherSuite::IsKnownCode(int suiteCode) {
  return CipherSuiteRegistry::ParametersOf(suiteCode) != nullptr ? 1 : 0;
}

int CipherSuite::Reset() {
  TORNELL_TRY(fixedIv.Clear());
  TORNELL_TRY(macSecret.Clear());
  aeadTagLength = -1;
  // Nothing of the old key stays: its expanded key and GHASH tables are
  // wiped. A state never keyed holds nothing (records run only on a keyed one).
  if (gcm.keyed) gcm.Forget();
  chacha.reset();
  aeadKeyed = 0;
  // Every suite's parameters are its code's registry row: set up from it again.
  const SuiteParameters* row = CipherSuiteRegistry::ParametersOf(code);
  return row != nullptr ? Setup(*row) : kStatusOk;
}

int CipherSuite::CopyFrom(const CipherSuite& other) {
  if (this == &other) return kStatusOk;
  code = other.code;
  keyExchangeKind = other.keyExchangeKind;
  macHash = other.macHash;
  prfHash = other.prfHash;
  keyLength = other.keyLength;
  minVersion = other.minVersion;
  name = other.name;
  cipherName = other.cipherName;
  // Most copies are of unkeyed suites into unkeyed ones: nothing to carry.
  if (!fixedIv.IsEmpty() || !other.fixedIv.IsEmpty()) TORNELL_TRY(fixedIv.Assign(other.fixedIv));
  if (!macSecret.IsEmpty() || !other.macSecret.IsEmpty()) TORNELL_TRY(macSecret.Assign(other.macSecret));
  TORNELL_TRY(DropMacKey());
  cipherId = other.cipherId;
  blockBits = other.blockBits;
  if (!aeadKey.IsEmpty() || !other.aeadKey.IsEmpty()) TORNELL_TRY(aeadKey.Assign(other.aeadKey));
  if (other.bulk == nullptr) {
    bulk.reset();
  } else {
    if (bulk == nullptr) bulk.reset(new (std::nothrow) SymmetricCipher());
    if (bulk == nullptr) return kStatusNoMemory;
    TORNELL_TRY(bulk->CopyFrom(*other.bulk));
  }
  aeadKind = other.aeadKind;
  encryptStarted = other.encryptStarted;
  decryptStarted = other.decryptStarted;
  aeadKeyed = 0;  // keyed again from the copied key on the next record
  aeadTagLength = -1;
  return kStatusOk;
}

const char* CipherSuite::GetKeyExchangeName() const {
  switch (keyExchangeKind) {
    case kRsa:
    case kRsaExport: return "RSA";
    case kDhDss:
    case kDhRsa:
    case kEcdhEcdsa:
    case kEcdhRsa: return "DH";
    case kDheDss:
    case kDheDssExport:
    case kDheRsa:
    case kDheRsaExport:
    case kEcdheEcdsa:
    case kEcdheRsa: return "DH Ephemeral";
    case kDhAnon:
    case kDhAnonExport:
    case kEcdhAnon: return "DH Anonymous";
    default: return "";
  }
}

const char* CipherSuite::GetMacHashName() const {
  switch (macHash) {
    case HashAlgorithm::kSha1: return "SHA1";
    case HashAlgorithm::kMd5: return "MD5";
    case HashAlgorithm::kSha256: return "SHA256";
    case HashAlgorithm::kSha512: return "SHA512";
    case HashAlgorithm::kSha384: return "SHA384";
    default: return nullptr;
  }
}

int CipherSuite::GetMacLength() const { return HashContext::DigestLengthOf(macHash); }

int CipherSuite::GetIvLength() const {
  if (code == 0x1301 || code == 0x1302 || code == 0x1303) return 12;
  return GetBlockBits() / 8;
}

int CipherSuite::GetFinalKeyLength() const {
  if (IsExport() != 0) return std::strcmp(cipherName, "DES") == 0 ? 8 : 16;
  return keyLength;
}

int CipherSuite::IsRc4() const { return std::strcmp(cipherName, "RC4") == 0 ? 1 : 0; }

int CipherSuite::IsAnonymous() const { return AnonymousKind(keyExchangeKind) ? 1 : 0; }

int CipherSuite::UsesRsaCertificate() const {
  return KindIn(keyExchangeKind, {kRsa, kRsaExport, kDhRsa, kDheRsa, kDheRsaExport, kEcdheRsa, kEcdhRsa}) ? 1 : 0;
}

int CipherSuite::UsesDssCertificate() const {
  return KindIn(keyExchangeKind, {kDhDss, kDheDss, kDheDssExport}) ? 1 : 0;
}

int CipherSuite::IsExport() const { return ExportKind(keyExchangeKind) ? 1 : 0; }

int CipherSuite::IsEcdhe() const { return KindIn(keyExchangeKind, {kEcdheEcdsa, kEcdheRsa}) ? 1 : 0; }

int CipherSuite::IsEcdh() const { return KindIn(keyExchangeKind, {kEcdhEcdsa, kEcdhRsa, kEcdhAnon}) ? 1 : 0; }

int CipherSuite::GetPrfHash(int version) const {
  return version == tlsversion::kTls12 || version == tlsversion::kTls13 ? prfHash : 0;
}

int CipherSuite::IsListedIn(const char* text) const { return NameListedIn(name, text); }

const char* CipherSuite::GetDisplayName() const {
  // "<name> (0x<CODE>)" in at most 127 bytes, without printf: the server
  // reports it every handshake.
  char text[128];
  size_t n = 0;
  const auto put = [&text, &n](const char* part, size_t length) {
    if (length > sizeof text - 1 - n) length = sizeof text - 1 - n;
    std::memcpy(text + n, part, length);
    n += length;
  };
  char hex[16];
  put(name, std::strlen(name));
  put(" (0x", 4);
  put(hex, std::strlen(tls::HexText(static_cast<uint32_t>(code), true, hex)));
  put(")", 1);
  // A failed copy leaves the previous text; the caller still gets a C string.
  if (displayName.Set(text, int(n)) != kStatusOk) return "";
  return displayName.CStr();
}

// An AEAD suite builds its nonces from the fixed IV: the IV given here is
// not kept for it.
int CipherSuite::SetKeyAndIv(const ByteString& key, const ByteString& iv) {
  aeadKeyed = 0;
  if (IsAead() != 0) {
    TORNELL_TRY(SymmetricCipher::CheckKeyLength(cipherId, key.Length()));
    return aeadKey.Assign(key);
  }
  SymmetricCipher* cipher = Bulk();
  if (cipher == nullptr) return kStatusNoMemory;
  TORNELL_TRY(cipher->SetKey(key.Data(), key.Length()));
  return cipher->SetIV(iv.Data(), iv.Length());
}

int CipherSuite::GetKey(ByteString& out) const {
  if (bulk == nullptr) return out.Assign(aeadKey);
  const char* key = nullptr;
  int length = 0;
  TORNELL_TRY(bulk->GetKey(&key, &length));
  return out.Set(key, length);
}

SymmetricCipher* CipherSuite::Bulk() {
  if (bulk != nullptr) return bulk.get();
  bulk.reset(new (std::nothrow) SymmetricCipher());
  if (bulk == nullptr) return nullptr;
  // The registry's ids and these settings cannot fail.
  (void)SetBulkSettings(*bulk, cipherId);
  return bulk.get();
}

int CipherSuite::SetMacSecret(const ByteString& secret) {
  TORNELL_TRY(macSecret.Assign(secret));
  return DropMacKey();
}

// ---- the registry -----------------------------------------------------------

const CipherSuite* CipherSuite::FindByCode(int suiteCode) {
  return CipherSuiteRegistry::Get(CipherSuiteRegistry::IndexOf(suiteCode));
}

const CipherSuite* CipherSuite::FindByName(const char* suiteName) {
  if (suiteName == nullptr) return nullptr;
  for (int i = 0; i < CipherSuiteRegistry::Count(); ++i) {
    if (std::strcmp(CipherSuiteRegistry::Row(i).name, suiteName) == 0) return CipherSuiteRegistry::Get(i);
  }
  return nullptr;
}

int CipherSuite::FindIdByName(const char* suiteName) {
  if (suiteName == nullptr) return -1;
  for (int i = 0; i < CipherSuiteRegistry::Count(); ++i) {
    const SuiteParameters& row = CipherSuiteRegistry::Row(i);
    if (CompareNoCase(row.name, suiteName) == 0) return row.code;
  }
  return -1;
}

int CipherSuite::CopyByCode(int suiteCode, CipherSuite& target) {
  const CipherSuite* suite = FindByCode(suiteCode);
  return suite != nullptr ? target.CopyFrom(*suite) : kStatusOk;
}

int CipherSuite::IsEccCode(int suiteCode) {
  return (suiteCode >= 0xC001 && suiteCode <= 0xC019) || (suiteCode >= 0xC023 && suiteCode <= 0xC032) ? 1 : 0;
}

int CipherSuite::ListHasEcc(const CodeList& codes) {
  for (int i = 0; i < codes.Count(); ++i) {
    if (IsEccCode(codes.Get(i)) != 0) return 1;
  }
  return 0;
}

namespace {

// The rank of a suite in the default offer, or -1 when "*" leaves it out:
// RC4 (RFC 7465), single DES, 3DES (64-bit blocks), export, anonymous and
// static (EC)DH suites are offered only when named. Forward secrecy and AEAD
// come first, so a server that follows the client's order picks them.
int DefaultRank(const SuiteParameters& row) {
  const int kind = row.keyExchangeKind;
  const std::string_view cipher(row.cipherName);
  if (cipher != "AES" && cipher != "AES-GCM" && cipher != "CHACHA20-POLY1305") return -1;
  const bool aead = cipher != "AES";
  if (kind == kNone) return 0;
  const bool ecdhe = kind == kEcdheEcdsa || kind == kEcdheRsa;
  const bool dhe = kind == kDheRsa || kind == kDheDss;
  if (ecdhe) return aead ? 1 : 3;
  if (dhe) return aead ? 2 : 4;
  if (kind == kRsa) return aead ? 5 : 6;
  return -1;
}

}  // namespace

int CipherSuite::BuildEnabledList(const char* enabledText, int maxVersion, int allowExport, int protocolMask,
                                  CodeList& out) {
  // The table rows, not the suites: choosing touches only the small rows.
  const auto offered = [maxVersion, allowExport, protocolMask](const SuiteParameters& row) {
    if (row.minVersion > maxVersion) return false;
    if (protocolMask == 0x3000 && row.minVersion <= tlsversion::kTls12) return false;
    return allowExport != 0 || !ExportKind(row.keyExchangeKind);
  };
  const SuiteParameters* chosen[kMaxEnabledCodes];
  int count = 0;
  const bool everything = enabledText == nullptr || std::strchr(enabledText, '*') != nullptr;
  if (everything) {
    constexpr int kRanks = 7;
    const int rows = CipherSuiteRegistry::Count();
    for (int rank = 0; rank < kRanks; ++rank) {
      for (int i = 0; i < rows && count < kMaxEnabledCodes; ++i) {
        const SuiteParameters& row = CipherSuiteRegistry::Row(i);
        if (DefaultRank(row) == rank) chosen[count++] = &row;
      }
    }
    // A suite the default leaves out still comes when the text names it beside "*".
    const size_t textLength = enabledText != nullptr ? std::strlen(enabledText) : 0;
    for (int i = 0; i < rows && count < kMaxEnabledCodes; ++i) {
      const SuiteParameters& row = CipherSuiteRegistry::Row(i);
      // A name longer than the whole text is not in it; strnlen stops at that bound.
      if (DefaultRank(row) < 0 && strnlen(row.name, textLength + 1) <= textLength &&
          NameListedIn(row.name, enabledText) != 0) {
        chosen[count++] = &row;
      }
    }
  } else {
    // Names beyond the working list's size are ignored.
    TORNELL_TRY(ForEachSuiteName(enabledText, [&chosen, &count](const char* wanted, int length) {
      const SuiteParameters* row = RowNamed(wanted, length);
      if (row != nullptr && count < kMaxEnabledCodes) chosen[count++] = row;
      return kStatusOk;
    }));
  }
  for (int i = 0; i < count; ++i) {
    if (offered(*chosen[i])) TORNELL_TRY(out.Add(chosen[i]->code));
  }
  return kStatusOk;
}

int CipherSuite::UnknownNames(const char* enabledText, ByteString& out) {
  out.Clear();
  if (enabledText == nullptr || std::strchr(enabledText, '*') != nullptr) return kStatusOk;
  return ForEachSuiteName(enabledText, [&out](const char* wanted, int length) {
    if (RowNamed(wanted, length) != nullptr) return kStatusOk;
    if (!out.IsEmpty()) TORNELL_TRY(out.Append(", "));
    return out.Append(wanted, length);
  });
}

int CipherSuite::Acceptable(const char* certificateAlgorithm, bool peerHasCurve,
                            bool peerHasCertificateGroup, int anonymousFlag, int tls13) const {
  if (IsAnonymous() != 0 && anonymousFlag == 0) return 1;
  if (certificateAlgorithm == nullptr) return 0;
  if (tls13 != 0 && minVersion == tlsversion::kTls13) return 1;
  const auto is = [certificateAlgorithm](const char* text) { return std::strcmp(certificateAlgorithm, text) == 0; };
  // A suite whose certificate holds a key of another kind than ours is out:
  // the static DH and ECDH ones need a DH or EC key, ECDHE_RSA an RSA one.
  const bool staticDh = KindIn(keyExchangeKind, {kDhRsa, kDhDss, kEcdhRsa});
  if ((is("RSA_RSA") || is("RSA")) && UsesRsaCertificate() != 0 && !staticDh) return 1;
  if ((is("X957_DSA") || is("DSA")) && UsesDssCertificate() != 0 && !staticDh) return 1;
  if (is("IdEcPublicKey") && UsesEcc() != 0 && keyExchangeKind != kEcdheRsa && peerHasCurve &&
      (IsEcdh() == 0 || peerHasCertificateGroup)) {
    return 1;
  }
  return 0;
}

int CipherSuite::ChooseServerSuiteFor(const CodeList& offered, const char* certificateAlgorithm,
                                      int certificateGroup, const CodeList* peerGroups, const char* enabledText,
                                      int anonymousFlag, int allowExport, int tls13, CipherSuite& out) {
  const bool everything = enabledText != nullptr && std::strchr(enabledText, '*') != nullptr;
  bool peerHasCurve = false;
  bool peerHasCertificateGroup = false;
  for (int i = 0; peerGroups != nullptr && i < peerGroups->Count(); ++i) {
    const int group = peerGroups->Get(i);
    peerHasCurve = peerHasCurve || IsNamedCurveGroup(group);
    peerHasCertificateGroup = peerHasCertificateGroup || (certificateGroup != -1 && group == certificateGroup);
  }
  for (int i = 0; i < offered.Count(); ++i) {
    const int index = CipherSuiteRegistry::IndexOf(offered.Get(i));
    if (index < 0) continue;
    const SuiteParameters& row = CipherSuiteRegistry::Row(index);
    if (allowExport == 0 && ExportKind(row.keyExchangeKind)) continue;
    const int listed = NameListedIn(row.name, enabledText);
    if (!everything && listed == 0) continue;
    // An anonymous suite only when the enabled text names it: "*" never lets one in.
    if (AnonymousKind(row.keyExchangeKind) && listed == 0) continue;
    const CipherSuite* suite = CipherSuiteRegistry::Get(index);
    if (suite->Acceptable(certificateAlgorithm, peerHasCurve, peerHasCertificateGroup,
                          anonymousFlag, tls13) != 0) {
      return out.CopyFrom(*suite);
    }
  }
  return kNoAcceptableSuite;
}

}  // namespace tornell
