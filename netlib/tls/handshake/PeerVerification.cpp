// The verdict on the peer's certificate: validity, chain, host name, the
// TLS 1.2 signature algorithm, then the owner's word, which is final.
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>

#include <tornell/core/base/Status.h>
#include <tornell/pki/keys/KeyCodec.h>
#include <tornell/pki/keys/TextArmor.h>
#include <tornell/pki/store/SelectedCertificate.h>
#include <tornell/pki/store/TrustedRoots.h>
#include <tornell/pki/x509/CertificateProfile.h>
#include <tornell/pki/x509/CertificateRecords.h>
#include <tornell/pki/x509/X509Codec.h>
#include <tornell/tls/engine/NumberText.h>
#include <tornell/tls/engine/TlsEngine.h>
#include <tornell/tls/handshake/HandshakeNumbers.h>
#include <tornell/tls/handshake/HostNameMatch.h>

namespace tornell {
namespace {

// The verdict rows, in the order the checks run.
struct Verdict {
  uint32_t code;
  std::string_view text;  // of a literal: ends in a NUL
};
constexpr Verdict kPassed{0, "OK"};
constexpr Verdict kOutsideValidity{0x800B0101u, "A required certificate is not within its validity period."};
constexpr Verdict kUntrustedChain{
    0x800B0109u,
    "A certification chain processed correctly but terminated in a root certificate not trusted by the trust "
    "provider."};
constexpr Verdict kHostMismatch{uint32_t(TlsEngine::kStatusNameMismatch), "Server name does not match server certificate"};

// The failed rows, in the order above: the first gives the code, and every
// text is kept, so a host that accepts one complaint still sees the others.
struct FailedChecks {
  const Verdict* rows[3] = {};
  int count = 0;
  // Why the chain was refused, when its row alone would read "not trusted"
  // for a root that was loaded, or hide a weak key or signature.
  char chainReason[160] = {};
  void Add(const Verdict& row) { rows[count++] = &row; }
  uint32_t Code() const { return count > 0 ? rows[0]->code : 0; }
};

// Pieces joined into a fixed buffer, cut short at its end, as snprintf would
// cut them: every verdict writes these, snprintf costs more.
class TextJoin {
 public:
  TextJoin(char* out, size_t size) : out_(out), room_(size - 1) { out_[0] = '\0'; }
  TextJoin& operator<<(std::string_view piece) {
    const size_t n = piece.size() < room_ - at_ ? piece.size() : room_ - at_;
    std::memcpy(out_ + at_, piece.data(), n);
    at_ += n;
    out_[at_] = '\0';
    return *this;
  }
  // Every failed check's text, joined by "; ".
  TextJoin& operator<<(const FailedChecks& failed) {
    for (int i = 0; i < failed.count; ++i) {
      *this << (i > 0 ? "; " : "") << failed.rows[i]->text;
      if (failed.rows[i] == &kUntrustedChain && failed.chainReason[0] != '\0') {
        *this << " (" << failed.chainReason << ")";
      }
    }
    return *this;
  }

 private:
  char* out_;
  size_t room_;
  size_t at_ = 0;
};

// The failed verdict's texts: "Error verifying %s certificate: %4x %s" for the
// status and the error event, "[0x%x] %s" for the owner.
void FailureTexts(const FailedChecks& failed, std::string_view side, char (&status)[512], char (&owner)[512]) {
  char digits[16];
  tls::HexText(failed.Code(), false, digits);
  const std::string_view hex(digits);
  const std::string_view padding = std::string_view("    ").substr(hex.size() < 4 ? hex.size() : 4);
  TextJoin(status, sizeof status) << "Error verifying " << side << " certificate: " << padding << hex << " "
                                  << failed;
  TextJoin(owner, sizeof owner) << "[0x" << hex << "] " << failed;
}

// The certificate signature algorithms a TLS 1.2 peer's leaf may carry, with
// the hash and signature they stand for in TLS12SignatureAlgorithms.
struct SignatureAlgorithmRow {
  std::string_view name;
  const char* hash;
  const char* signature;
};
constexpr SignatureAlgorithmRow kCertificateSignatureAlgorithms[] = {
    {"SHA1RSA", "sha1", "rsa"},           {"DATA_STRUCTURE", "sha1", "dsa"},
    {"DSA-SHA1", "sha1", "dsa"},          {"DSA-WITH-SHA256", "sha256", "dsa"},
    {"RSA_MD5", "md5", "rsa"},            {"RSA_MD5RSA", "md5", "rsa"},
    {"RSA_SHA1", "sha1", "rsa"},          {"RSA-SHA256", "sha256", "rsa"},
    {"RSA-SHA384", "sha384", "rsa"},      {"RSA-SHA512", "sha512", "rsa"},
    {"RSA-SHA224", "sha224", "rsa"},      {"RSA_SHA1RSA", "sha1", "rsa"},
    {"RSA_SHA256RSA", "sha256", "rsa"},   {"RSA_SHA384RSA", "sha384", "rsa"},
    {"RSA_SHA512RSA", "sha512", "rsa"},   {"RSA_SHA224RSA", "sha224", "rsa"},
    {"ECDSA_SHA1", "sha1", "ecdsa"},      {"ECDSA_SHA224", "sha224", "ecdsa"},
    {"ECDSA_SHA256", "sha256", "ecdsa"},  {"ECDSA_SHA384", "sha384", "ecdsa"},
    {"ECDSA_SHA512", "sha512", "ecdsa"},  {"ECDSA-WITH-SHA256", "sha256", "ecdsa"},
};

// The name of a certificate's signature algorithm: the OID table's, whose
// rows stop short of ECDSA; those carry the names of the table above.
const char* SignatureAlgorithmName(const char* oid) {
  static constexpr std::pair<std::string_view, const char*> kEcdsa[] = {
      {"1.2.840.10045.4.1", "ECDSA_SHA1"},     {"1.2.840.10045.4.3.1", "ECDSA_SHA224"},
      {"1.2.840.10045.4.3.2", "ECDSA_SHA256"}, {"1.2.840.10045.4.3.3", "ECDSA_SHA384"},
      {"1.2.840.10045.4.3.4", "ECDSA_SHA512"},
  };
  for (const auto& row : kEcdsa) {
    if (row.first == oid) return row.second;
  }
  return pki::X509Codec::OidToName(oid);
}

// The name trimmed of blanks at both ends and upper-cased, as the table holds it.
int CanonicalAlgorithmName(const char* name, ByteString& out) {
  TORNELL_TRY(out.Set(name));
  TORNELL_TRY(out.Trim());
  out.ToUpper();
  return kStatusOk;
}

int Decode(const char* der, int length, pki::X509Certificate& out) {
  TORNELL_TRY(out.encoded.Set(der, length));
  return out.Decode();
}


}  // namespace

int TlsEngine::SelectPeerCertificate(const char* der, int length, std::unique_ptr<pki::X509Certificate> decoded) {
  auto* fresh = new (std::nothrow) pki::SelectedCertificate();
  if (fresh == nullptr) return kStatusNoMemory;
  const int status = length <= 0          ? kStatusOk
                     : decoded != nullptr ? fresh->Init(std::move(decoded))
                                          : fresh->Init(nullptr, 0, 0, nullptr, nullptr, der, length);
  if (status != kStatusOk) {
    delete fresh;
    return status;
  }
  delete previousPeerSelected;
  previousPeerSelected = peerSelected;
  peerSelected = fresh;
  pending.peerCertificate = fresh;
  return kStatusOk;
}

int TlsEngine::CopyPeerCertificates(const TlsEngine& source) {
  SelectedCertificate* const* const theirs[] = {&source.peerSelected, &source.previousPeerSelected};
  SelectedCertificate** const mine[] = {&peerSelected, &previousPeerSelected};
  TlsSecurityContext* const contexts[] = {&current, &pending};
  const TlsSecurityContext* const sourceContexts[] = {&source.current, &source.pending};
  // The contexts are copies already: until the end they point at the source's selections or at none.
  for (TlsSecurityContext* context : contexts) context->peerCertificate = nullptr;
  for (size_t i = 0; i < 2; ++i) {
    delete *mine[i];
    *mine[i] = nullptr;
    if (*theirs[i] == nullptr) continue;
    *mine[i] = new (std::nothrow) SelectedCertificate();
    if (*mine[i] == nullptr) return kStatusNoMemory;
    TORNELL_TRY((*mine[i])->CopyFrom(**theirs[i]));
    for (size_t c = 0; c < 2; ++c) {
      if (sourceContexts[c]->peerCertificate == *theirs[i]) contexts[c]->peerCertificate = *mine[i];
    }
  }
  return kStatusOk;
}

int TlsEngine::CheckCertificateSignatureAlgorithm(const char* oid) {
  ByteString name;
  if (CanonicalAlgorithmName(SignatureAlgorithmName(oid), name) != kStatusOk) return kStatusNoMemory;
  const SignatureAlgorithmRow* found = nullptr;
  for (const SignatureAlgorithmRow& row : kCertificateSignatureAlgorithms) {
    if (row.name == name.CStr()) found = &row;
  }
  ByteString text;
  if (found == nullptr) {
    TORNELL_TRY(text.Set("Unrecognized server certificate signature algorithm ("));
    TORNELL_TRY(text.Append(name));
    TORNELL_TRY(text.Append(")."));
  } else if (IsSignatureAlgorithmAllowed(tls12SignatureAlgorithms.CStr(), found->hash, found->signature) == 0) {
    TORNELL_TRY(text.Set("Unsupported certificate signature algorithm ("));
    TORNELL_TRY(text.Append(name));
    TORNELL_TRY(text.Append("). Supported signature algorithms: "));
    TORNELL_TRY(text.Append(tls12SignatureAlgorithms.CStr()));
  } else {
    return kStatusOk;
  }
  TORNELL_TRY(Status(text.CStr()));
  return FailWithAlert(hs::kAlertUnsupportedCertificate, kStatusNameMismatch, text.CStr());
}

int TlsEngine::VerifyPeerCertificate(const StringList& received, std::unique_ptr<pki::X509Certificate> decodedLeaf) {
  if (decodedLeaf == nullptr && received.Count() > 0) {
    decodedLeaf.reset(new (std::nothrow) pki::X509Certificate());
    if (decodedLeaf == nullptr) return 0;
    if (Decode(received.Get(0), received.EntryLength(0), *decodedLeaf) != kStatusOk) decodedLeaf.reset();
  }
  const bool haveLeaf = decodedLeaf != nullptr;
  const bool client = role != 0;
  // The leaf goes to the peer's selection below: what is read from it is read first.
  const bool outsidePeriod =
      haveLeaf && pki::KeyCodec::CheckValidityPeriod(decodedLeaf->tbs.notBefore.CStr(),
                                                     decodedLeaf->tbs.notAfter.CStr()) != 0;
  const bool checkHost = client && (securityFlags & kSkipHostCheck) == 0;
  const bool hostMatches = checkHost && haveLeaf && tls::HostMatchesCertificate(*decodedLeaf, remoteHost.CStr()) == 1;
  ByteString signatureOid;
  if (haveLeaf && signatureOid.Assign(decodedLeaf->signatureAlgorithm.oid) != kStatusOk) return 0;
  peerKeyUsage = -1;
  if (haveLeaf) {
    pki::CertificateProfile profile;
    if (pki::ReadCertificateProfile(*decodedLeaf, profile) == kStatusOk && profile.hasKeyUsage) {
      peerKeyUsage = profile.keyUsage;
    }
  }
  if (SelectPeerCertificate(haveLeaf ? received.Get(0) : nullptr, haveLeaf ? received.EntryLength(0) : 0,
                            std::move(decodedLeaf)) != kStatusOk) {
    return 0;
  }
  pki::SelectedCertificate& peer = *pending.peerCertificate;
  // The owner sees the chain as PEM text; the check reads the DER as received.
  ByteString chainText;
  for (int i = 0; owner != nullptr && i < received.Count(); ++i) {
    if (i > 0 && chainText.Append("\r\n") != kStatusOk) return 0;
    if (pki::AppendPem("CERTIFICATE", received.Get(i), received.EntryLength(i), chainText) != kStatusOk) return 0;
  }
  // A server's chain is anchored in the platform's roots: only those that
  // could issue a received certificate are handed to the walk.
  StringList roots;
  if (client && haveLeaf && pki::TrustedRoots::System().SelectIssuersOf(received, roots) != kStatusOk) return 0;
  // A client checks a server's certificate, the server role a client's.
  const pki::ChainPurpose purpose = client ? pki::ChainPurpose::kServer : pki::ChainPurpose::kClient;
  pki::ChainVerdict chain;
  const int chainStatus =
      haveLeaf ? pki::SelectedCertificate::VerifyChainFor(peer, received, true, long(securityFlags),
                                                          roots.Count() > 0 ? &roots : nullptr, purpose, chain)
               : kStatusFailed;
  FailedChecks failed;
  // Any certificate of the path outside its period, the leaf or above it.
  if (outsidePeriod || (chain.failures & pki::kChainOutsideValidity) != 0) failed.Add(kOutsideValidity);
  // A path that fails only on validity is named by that row alone.
  if (chainStatus != 0 && chain.failures != pki::kChainOutsideValidity) {
    failed.Add(kUntrustedChain);
    pki::ChainRefusalReason(chain, failed.chainReason, sizeof failed.chainReason);
  }
  if (checkHost && !hostMatches) failed.Add(kHostMismatch);
  if (client && !tls12SignatureAlgorithms.IsEmpty() && pending.version == 0x0303 && !signatureOid.IsEmpty() &&
      CheckCertificateSignatureAlgorithm(signatureOid.CStr()) != kStatusOk) {
    return 0;
  }
  const uint32_t code = failed.Code();
  const std::string_view side = client ? "Server" : "Client";  // ends in a NUL
  char text[512];
  char ownerText[512];
  if (code != 0) {
    FailureTexts(failed, side, text, ownerText);
    TORNELL_TRY(Status(text));
    if (owner != nullptr) (void)owner->OnTlsError(kStatusCertificateRefused, text);  // an event only
  }
  int accept = code == 0 ? 1 : 0;
  int status = kStatusOk;
  // The owner answers for every certificate, selected for this session or not:
  // its answer is what lets an untrusted server through or stops a trusted one.
  if (owner != nullptr) {
    const char* ownerView = code == 0 ? kPassed.text.data() : ownerText;
    status = owner->OnTlsCertificate(chainText, peer, int(code), ownerView, accept);
  }
  if (client) peerAcceptedByOwner = code != 0 && accept != 0 ? 1 : 0;
  if (status == kStatusOk && accept == 0) {
    // The server chose a full handshake and its certificate is refused now:
    // a session kept under the same host and port is no longer one a full
    // handshake would pass.
    if (client && cachedSession.HostMatches(remoteHost.CStr()) && cachedSession.port == remotePort) {
      cachedSession.Forget();
    }
    const int sent = SendAlert(tlsalert::kFatal, tlsalert::kCertificateUnknown);
    if (sent != kStatusOk && sent != kWouldBlock) return RaiseFatal(sent, "Could not send the alert");
    std::snprintf(text, sizeof text, "%s certificate validation failed. Aborting connection...", side.data());
    TORNELL_TRY(Status(text));
    std::snprintf(text, sizeof text, "%s certificate validation failed. Connection aborted.", side.data());
    (void)RaiseFatal(kStatusCertificateRefused, text);
    return 0;
  }
  return status == kStatusOk ? accept : 0;
}

}  // namespace tornell
