// The verdict on the peer's certificate: validity, chain, host name, then the
// owner's word, which is final.
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <new>
#include <string_view>
#include <utility>

#include <tornell/core/base/Status.h>
#include <tornell/pki/keys/KeyCodec.h>
#include <tornell/pki/keys/TextArmor.h>
#include <tornell/pki/store/SelectedCertificate.h>
#include <tornell/pki/x509/CertificateRecords.h>
#include <tornell/tls/engine/NumberText.h>
#include <tornell/tls/engine/TlsEngine.h>
#include <tornell/tls/handshake/HostNameMatch.h>

namespace tornell {
namespace {

// The verdict rows, in the order the checks run: a later failure overrides.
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

// Pieces joined into a fixed buffer, cut short at its end, as snprintf would
// cut them: every verdict writes these, snprintf costs more.
void JoinTexts(char* out, size_t size, std::initializer_list<std::string_view> pieces) {
  size_t at = 0;
  const size_t room = size - 1;
  for (const std::string_view piece : pieces) {
    const size_t n = piece.size() < room - at ? piece.size() : room - at;
    std::memcpy(out + at, piece.data(), n);
    at += n;
  }
  out[at] = '\0';
}

// The failed verdict's texts: "Error verifying %s certificate: %4x %s" for the
// status and the error event, "[0x%x] %s" for the owner.
void FailureTexts(const Verdict& verdict, std::string_view side, char (&status)[512], char (&owner)[512]) {
  char digits[16];
  tls::HexText(verdict.code, false, digits);
  const std::string_view hex(digits);
  const std::string_view padding = std::string_view("    ").substr(hex.size() < 4 ? hex.size() : 4);
  JoinTexts(status, sizeof status,
            {"Error verifying ", side, " certificate: ", padding, hex, " ", verdict.text});
  JoinTexts(owner, sizeof owner, {"[0x", hex, "] ", verdict.text});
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

int TlsEngine::VerifyPeerCertificate(const StringList& received, std::unique_ptr<pki::X509Certificate> decodedLeaf) {
  const Verdict* verdict = &kPassed;
  if (decodedLeaf == nullptr && received.Count() > 0) {
    decodedLeaf.reset(new (std::nothrow) pki::X509Certificate());
    if (decodedLeaf == nullptr) return 0;
    if (Decode(received.Get(0), received.EntryLength(0), *decodedLeaf) != kStatusOk) decodedLeaf.reset();
  }
  const bool haveLeaf = decodedLeaf != nullptr;
  // The leaf goes to the peer's selection below: what is read from it is read first.
  const bool outsidePeriod =
      haveLeaf && pki::KeyCodec::CheckValidityPeriod(decodedLeaf->tbs.notBefore.CStr(),
                                                     decodedLeaf->tbs.notAfter.CStr()) != 0;
  const bool checkHost = role != 0 && (securityFlags & kSkipHostCheck) == 0;
  const bool hostMatches = checkHost && haveLeaf && tls::HostMatchesCertificate(*decodedLeaf, remoteHost.CStr()) == 1;
  if (SelectPeerCertificate(haveLeaf ? received.Get(0) : nullptr, haveLeaf ? received.EntryLength(0) : 0,
                            std::move(decodedLeaf)) != kStatusOk) {
    return 0;
  }
  pki::SelectedCertificate& peer = *pending.peerCertificate;
  if (outsidePeriod) verdict = &kOutsideValidity;
  // The owner sees the chain as PEM text; the check reads the DER as received.
  ByteString chainText;
  for (int i = 0; owner != nullptr && i < received.Count(); ++i) {
    if (i > 0 && chainText.Append("\r\n") != kStatusOk) return 0;
    if (pki::AppendPem("CERTIFICATE", received.Get(i), received.EntryLength(i), chainText) != kStatusOk) return 0;
  }
  // A client checks a server's certificate, the server role a client's.
  const pki::ChainPurpose purpose = role != 0 ? pki::ChainPurpose::kServer : pki::ChainPurpose::kClient;
  pki::ChainVerdict chainVerdict;
  if (!haveLeaf || pki::SelectedCertificate::VerifyChainFor(peer, received, true, long(securityFlags), nullptr,
                                                            purpose, chainVerdict) != 0) {
    verdict = &kUntrustedChain;
  }
  if (checkHost && !hostMatches) verdict = &kHostMismatch;
  const uint32_t code = verdict->code;
  const std::string_view side = role != 0 ? "Server" : "Client";  // ends in a NUL
  char text[512];
  char ownerText[512];
  if (code != 0) {
    FailureTexts(*verdict, side, text, ownerText);
    TORNELL_TRY(Status(text));
    if (owner != nullptr) (void)owner->OnTlsError(kStatusCertificateRefused, text);  // an event only
  }
  int accept = code == 0 ? 1 : 0;
  int status = kStatusOk;
  // The owner answers for every certificate, selected for this session or not:
  // its answer is what lets an untrusted server through or stops a trusted one.
  if (owner != nullptr) {
    const char* ownerView = code == 0 ? verdict->text.data() : ownerText;
    status = owner->OnTlsCertificate(chainText, peer, int(code), ownerView, accept);
  }
  if (status == kStatusOk && accept == 0) {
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
