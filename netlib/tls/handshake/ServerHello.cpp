// The server's reading of a ClientHello, in the record form and the SSL 2.0
// form, and its choices: version, suite, group, key share and signature
// scheme; then the answer (ServerFlight) or a HelloRetryRequest.
#include <bitset>
#include <cstring>

#include <tornell/core/base/Status.h>
#include <tornell/core/secure/ConstantTime.h>
#include <tornell/core/text/TextUtils.h>
#include <tornell/pki/store/KeyHolder.h>
#include <tornell/pki/store/SelectedCertificate.h>
#include <tornell/tls/engine/TlsEngine.h>
#include <tornell/tls/engine/TlsSettingLists.h>
#include <tornell/tls/handshake/MessageReader.h>
#include <tornell/tls/suites/CipherSuite.h>
#include <tornell/tls/handshake/HandshakeNumbers.h>

namespace tornell {

using namespace hs;

using tls::MessageReader;

namespace {

constexpr int kSessionIdLength = 32;
constexpr int kMinChallenge = 16;
// The cause named beside the decode_error alert of a hello that cannot be read.
constexpr char kMalformedHello[] = "malformed ClientHello";


// What one ClientHello brings, read whole before anything is decided. The
// key shares stay in the message: their offsets and lengths are kept.
struct Offer {
  int legacyVersion = 0;
  ByteString random;
  ByteString sessionId;
  CodeList suites;
  ByteString compression;
  CodeList groups;
  CodeList schemes;
  CodeList versions;
  CodeList shareGroups;
  CodeList shareOffsets;
  CodeList shareLengths;
  int hasRenegotiationInfo = 0;
  ByteString renegotiationInfo;
  int hasGroups = 0;
  int hasKeyShare = 0;
  int duplicateShare = 0;
  int hasEarlyData = 0;
  int hasSchemes = 0;
  int hasPointFormats = 0;
  int uncompressedPoints = 0;
  // Point formats serve TLS 1.2 and below: a TLS 1.3 server ignores them,
  // malformed or not, so the fault waits for the version.
  int malformedPointFormats = 0;
  // What a ClientHello after a HelloRetryRequest must repeat: everything but
  // the key shares and the extensions the retry may change (RFC 8446 4.1.2).
  ByteString retryImage;
};

// The ids of the groups a setting names; other names are passed over.
int GroupIds(const char* text, CodeList& out) {
  return tls::ForEachListedId(text, tls::ListKind::kGroups, false,
                              [&out](int id, const char*, int) { return out.Add(id); });
}

// A list of 2-byte values behind a length of `width` bytes, read in place;
// an extension's fills its body exactly.
bool ReadU16List(MessageReader& body, int width, CodeList& out, bool fillsBody = true) {
  const int n = body.Value(width);
  if (body.Bad() || (fillsBody ? n != body.Left() : n > body.Left()) || n % 2 != 0) return false;
  const auto* at = reinterpret_cast<const uint8_t*>(body.At(body.Position()));
  for (int i = 0; i < n; i += 2) {
    if (out.Add((at[i] << 8) | at[i + 1]) != kStatusOk) return false;
  }
  return body.Skip(n);
}

bool ReadKeyShares(MessageReader& body, Offer& offer) {
  offer.hasKeyShare = 1;
  const int n = body.U16();
  if (body.Bad() || n != body.Left()) return false;
  while (body.Left() > 0) {
    const int group = body.U16();
    const int length = body.U16();
    const int at = body.Position();
    if (body.Bad() || !body.Skip(length)) return false;
    // One share per group (RFC 8446 section 4.2.8).
    if (offer.shareGroups.Has(group)) offer.duplicateShare = 1;
    if (offer.shareGroups.Add(group) != kStatusOk || offer.shareOffsets.Add(at) != kStatusOk ||
        offer.shareLengths.Add(length) != kStatusOk) {
      return false;
    }
  }
  return true;
}

// ALPN's protocol names: a non-empty list filling the body, no name empty
// (RFC 7301 section 3.1). The server picks none, but a malformed list is refused.
bool ReadAlpnNames(MessageReader& body) {
  const int n = body.U16();
  if (body.Bad() || n != body.Left() || n == 0) return false;
  while (body.Left() > 0) {
    const int name = body.U8();
    if (body.Bad() || name == 0 || !body.Skip(name)) return false;
  }
  return true;
}

// One extension's body of `size` bytes at the reader's position; false when malformed.
bool ReadExtension(WireBuffer& in, int type, int size, Offer& offer) {
  MessageReader body(in, size);
  const char* at = body.At(body.Position());
  const bool counted = size >= 1 && uint8_t(at[0]) == size - 1;  // one length byte, then the bytes
  switch (type) {
    case kExtSupportedGroups: offer.hasGroups = 1; return ReadU16List(body, 2, offer.groups);
    case kExtSignatureAlgorithms:
      offer.hasSchemes = 1;
      return ReadU16List(body, 2, offer.schemes) && offer.schemes.Count() > 0;
    case kExtEcPointFormats:
      offer.hasPointFormats = 1;
      for (int i = 1; counted && i < size; ++i) offer.uncompressedPoints |= at[i] == 0 ? 1 : 0;
      offer.malformedPointFormats = counted && size >= 2 ? 0 : 1;
      return true;
    case kExtSupportedVersions: return ReadU16List(body, 1, offer.versions);
    case kExtKeyShare: return ReadKeyShares(body, offer);
    case kExtAlpn: return ReadAlpnNames(body);
    case kExtPskModes: return counted;
    case kExtEarlyData: offer.hasEarlyData = 1; return size == 0;
    case kExtRenegotiationInfo:
      offer.hasRenegotiationInfo = 1;
      return counted && offer.renegotiationInfo.Set(at + 1, size - 1) == kStatusOk;
    default: return true;
  }
}

// The extension block fills the rest of the hello exactly.
bool ReadExtensions(WireBuffer& in, MessageReader& read, Offer& offer) {
  const int block = read.U16();
  if (read.Bad() || block != read.Left()) return false;
  std::bitset<65536> seen;  // a list would cost a search per extension of a hostile hello
  while (read.Left() > 0) {
    const int type = read.U16();
    const int size = read.U16();
    if (read.Bad() || size > read.Left()) return false;
    // One extension of a type (RFC 8446 section 4.2, RFC 5246 section 7.4.1.4).
    if (seen.test(size_t(type))) return false;
    seen.set(size_t(type));
    const int end = read.Position() + size;
    const bool retryMayChange = type == kExtKeyShare || type == kExtEarlyData || type == kExtCookie ||
                                type == kExtPreSharedKey || type == kExtPadding;
    if (!retryMayChange && (offer.retryImage.AppendByte(type >> 8) != kStatusOk ||
                            offer.retryImage.AppendByte(type & 0xFF) != kStatusOk ||
                            offer.retryImage.Append(in.Data() + read.Position() - 2, size + 2) != kStatusOk)) {
      return false;
    }
    if (!ReadExtension(in, type, size, offer)) return false;
    in.SetPosition(end);
  }
  return true;
}

// A server that requires client certificates asks for them only up to
// TLS 1.2: in TLS 1.3 it would admit clients without one.
bool ServesTls13(const TlsEngine& engine) { return engine.IsTls13Enabled() != 0 && engine.authenticateClients == 0; }

bool VersionEnabled(const TlsEngine& engine, int v) {
  return (v == 0x0304 && ServesTls13(engine)) || (v == 0x0303 && engine.IsTls12Enabled() != 0) ||
         (v == 0x0302 && engine.IsTls11Enabled() != 0) || (v == 0x0301 && engine.IsTls10Enabled() != 0) ||
         (v == 0x0300 && engine.IsSsl30Enabled() != 0);
}

// The highest version the client lists that this server has enabled, whatever
// the client's order; 0 when there is none.
int HighestListedVersion(const TlsEngine& engine, const CodeList& versions) {
  int best = 0;
  for (int i = 0; i < versions.Count(); ++i) {
    const int v = versions.Get(i);
    // SSL 3.0 is never reached through supported_versions.
    if (v != 0x0300 && v > best && VersionEnabled(engine, v)) best = v;
  }
  return best;
}

bool SameBytes(const ByteString& a, const ByteString& b) {
  return a.Length() == b.Length() && (a.Length() == 0 || std::memcmp(a.Data(), b.Data(), size_t(a.Length())) == 0);
}

int HighestEnabledVersion(const TlsEngine& engine) {
  if (ServesTls13(engine)) return 0x0304;
  if (engine.IsTls12Enabled() != 0) return 0x0303;
  if (engine.IsTls11Enabled() != 0) return 0x0302;
  if (engine.IsTls10Enabled() != 0) return 0x0301;
  return 0x0300;
}

// The curve of the manager's EC (or Edwards) key, as GetEcKey would give it.
int OwnCurveIndex(pki::CertificateManager& manager, int& curveIndex) {
  return manager.Store().GetKeyHolder()->GetEcCurveIndex(curveIndex);
}

// The own certificate's key as the suite choice names it, and its curve's group.
const char* CertificateAlgorithm(TlsSecurityContext& context, int& group) {
  group = -1;
  const char* algorithm = context.OwnKeyAlgorithm();
  if (*algorithm == '\0') return nullptr;
  int curveIndex = -1;
  if (std::strcmp(algorithm, "IdEcPublicKey") == 0 &&
      OwnCurveIndex(*context.ownCertificate->GetManager(), curveIndex) == kStatusOk) {
    group = DhParameters::CurveIndexToGroup(curveIndex);
  }
  return algorithm;
}

// The offered codes a suite of this version may come from; an ephemeral
// elliptic-curve suite only with a curve both sides take.
int SuitesForVersion(const CodeList& offered, int version, int tls13, const CodeList& curves, CodeList& out) {
  for (int i = 0; i < offered.Count(); ++i) {
    const CipherSuite* suite = CipherSuite::FindByCode(offered.Get(i));
    if (suite == nullptr) continue;
    const bool isTls13Suite = suite->GetKeyExchange() == keyexchange::kNone;
    // SSL 3.0 takes the suites TLS 1.0 takes.
    const int floor = version < 0x0301 ? 0x0301 : version;
    if (tls13 != 0 ? !isTls13Suite : (isTls13Suite || suite->GetMinVersion() > floor)) continue;
    if (suite->IsEcdhe() != 0 && curves.Count() == 0) continue;
    TORNELL_TRY(out.Add(offered.Get(i)));
  }
  return kStatusOk;
}

// A client without supported_groups (an SSL 2.0-form hello cannot carry one)
// leaves the curve to the server (RFC 8422 section 4): secp256r1, as OpenSSL
// chooses, or else the first curve the server's list names.
int CurvesWithoutGroupList(const CodeList& serverGroups, CodeList& out) {
  if (serverGroups.Has(23)) return out.Add(23);
  for (int i = 0; i < serverGroups.Count(); ++i) {
    if (TlsEngine::IsNistCurveGroup(serverGroups.Get(i)) != 0) return out.Add(serverGroups.Get(i));
  }
  return kStatusOk;
}

// No setting at all enables every suite, as it does for the client.
const char* EnabledSuitesText(const ByteString& setting) { return setting.IsEmpty() ? "*" : setting.CStr(); }

}  // namespace

int TlsEngine::MakeRandom(ByteString& out) { return tls::RandomBytes(32, out); }

const SessionCacheEntry* TlsEngine::FindCachedSession(const ByteString& id) {
  if (id.IsEmpty() || sessionReuse == 0) return nullptr;
  return sessionCache.Find(id.Data(), id.Length());
}

int TlsEngine::ChooseServerVersion(int version, int& chosen) {
  chosen = version;
  if (version < 0x0300) {
    (void)SendAlert(tlsalert::kFatal, tlsalert::kProtocolVersion);
    return RaiseFatal(kStatusNegotiationFailed, "SSL 2.0 not supported");
  }
  // The highest enabled version up to the client's; without supported_versions
  // a client cannot ask for TLS 1.3.
  chosen = version > 0x0303 ? 0x0303 : version;
  while (chosen >= 0x0300 && !VersionEnabled(*this, chosen)) --chosen;
  if (chosen >= 0x0300) return kStatusOk;
  (void)SendAlert(tlsalert::kFatal, tlsalert::kProtocolVersion);
  if (version == 0x0300) {
    return RaiseFatal(kStatusHandshakeFailed,
                      "Client wants SSL3 protocol and it's disabled, or both SSL3 and TLS1 are disabled");
  }
  if (protocolMask == 0x3000) {
    return RaiseFatal(kStatusNegotiationFailed, "Could not agree on tls version. Only tls 1.3 is accepted.");
  }
  return RaiseFatal(kStatusHandshakeFailed,
                    "Error during handshake: The client and server cannot communicate, because they do not "
                    "possess a common algorithm.");
}

int TlsEngine::OwnSignatureSchemes(SelectedCertificate* own, const char* list, CodeList& out) {
  out.Clear();
  if (own == nullptr || own->GetManager() == nullptr) return kStatusOk;
  pki::CertificateManager& manager = *own->GetManager();
  const char* algorithm = manager.GetKeyAlgorithm();
  if (algorithm == nullptr) algorithm = "";
  int candidates[6] = {};
  int count = 0;
  if (CompareNoCase(algorithm, "RSA") == 0 || CompareNoCase(algorithm, "RSA_RSA") == 0) {
    for (int scheme : {0x0804, 0x0805, 0x0806, 0x0401, 0x0501, 0x0601}) candidates[count++] = scheme;
  } else if (CompareNoCase(algorithm, "IdEcPublicKey") == 0) {
    int curveIndex = -1;
    TORNELL_TRY(OwnCurveIndex(manager, curveIndex));
    const int group = DhParameters::CurveIndexToGroup(curveIndex);
    if (group == 23) candidates[count++] = 0x0403;
    if (group == 24) candidates[count++] = 0x0503;
    if (group == 25) candidates[count++] = 0x0603;
  }
  return tls::ForEachListedId(list, tls::ListKind::kSchemes, false, [&](int id, const char*, int) {
    for (int c = 0; c < count; ++c) {
      if (candidates[c] == id && !out.Has(id)) TORNELL_TRY(out.Add(id));
    }
    return kStatusOk;
  });
}

// A key exchange the server cannot sign with a pair the client takes is no
// choice while another suite needs no such signature (RSA key exchange);
// when every one needs it the list stays, and the choice is refused.
int TlsEngine::KeepSignableSuites(CodeList& candidates) const {
  CodeList kept;
  for (int i = 0; i < candidates.Count(); ++i) {
    const CipherSuite* suite = CipherSuite::FindByCode(candidates.Get(i));
    if (suite != nullptr && CanSignKeyExchange(*suite) != 0) TORNELL_TRY(kept.Add(candidates.Get(i)));
  }
  if (kept.Count() == 0 || kept.Count() == candidates.Count()) return kStatusOk;
  return candidates.Assign(kept);
}

int TlsEngine::ChooseServerSuite(const CodeList& candidates, const CodeList* groups, int tls13,
                                 CipherSuite& chosen, int& certificateGroup) {
  certificateGroup = -1;
  const char* certificateAlgorithm = CertificateAlgorithm(pending, certificateGroup);
  if (CipherSuite::ChooseServerSuiteFor(candidates, certificateAlgorithm, certificateGroup, groups,
                                        EnabledSuitesText(cipherSuites), authenticateClients, relaxedChecks, tls13,
                                        chosen) != kStatusOk) {
    (void)SendAlert(tlsalert::kFatal, tlsalert::kHandshakeFailure);
    return RaiseFatal(kStatusNegotiationFailed, "Could not agree on a cipher suite");
  }
  TORNELL_TRY(Status(VersionText(pending.version)));
  if (owner == nullptr) return kStatusOk;
  InlineString<160> text;
  TORNELL_TRY(text.Set("Selected Cipher Suite: "));
  TORNELL_TRY(text.Append(chosen.GetDisplayName()));
  return Status(text.CStr());
}

int TlsEngine::SetPendingCurve(int group) {
  DhParameters curve(0);
  (void)curve.UseEllipticCurve(1);
  (void)curve.SetGroup(group, 1);
  TORNELL_TRY(pending.keyExchange.CopyFrom(curve));
  pending.selectedGroup = group;
  return kStatusOk;
}

int TlsEngine::ProcessClientHello(WireBuffer& in, int length) {
  TORNELL_TRY(Status("ClientHello message received"));
  const bool renegotiation = handshakeState == tlsstate::kComplete;
  if (role != 0 || (!renegotiation && handshakeState != tlsstate::kAwaitClientHello)) {
    return RejectUnexpectedMessage("ClientHello");
  }
  // TLS 1.3 has no renegotiation.
  if (renegotiation && tls13 != 0) return FailWithAlertOnly(tlsalert::kUnexpectedMessage);

  Offer offer;
  const int bodyStart = in.Position();
  MessageReader read(in, length);
  offer.legacyVersion = read.U16();
  if (!read.Bytes(32, offer.random) || !read.Vector(1, offer.sessionId) || offer.sessionId.Length() > 32) {
    return FailWithAlertOnly(tlsalert::kDecodeError, kMalformedHello);
  }
  // Both lists hold at least one entry (RFC 5246 section 7.4.1.2).
  if (!ReadU16List(read, 2, offer.suites, false) || !read.Vector(1, offer.compression) || offer.suites.Count() == 0 ||
      offer.compression.IsEmpty()) {
    return FailWithAlertOnly(tlsalert::kDecodeError, kMalformedHello);
  }
  TORNELL_TRY(offer.retryImage.Set(in.Data() + bodyStart, read.Position() - bodyStart));
  if (read.Left() > 0 && !ReadExtensions(in, read, offer)) {
    return FailWithAlertOnly(tlsalert::kDecodeError, kMalformedHello);
  }

  // A renegotiating client has no use for the SCSV (RFC 5746 section 3.7).
  if (renegotiation && offer.suites.Has(kRenegotiationScsv)) return FailWithAlertOnly(tlsalert::kHandshakeFailure);
  if (renegotiation) {
    // Only a client that proves it saw the last handshake's Finished may start another.
    const bool bound = renegotiationEnabled != 0 && secureRenegotiation != 0 && offer.hasRenegotiationInfo != 0 &&
                       offer.renegotiationInfo.Length() == peerVerifyData.Length() &&
                       ct::BytesEqual(offer.renegotiationInfo.Data(), peerVerifyData.Data(),
                                      size_t(peerVerifyData.Length()));
    if (!bound) {
      TORNELL_TRY(Status("Renegotiate is disabled. Send NO_RENEGOTIATION alert message."));
      const int status = SendAlert(tlsalert::kWarning, tlsalert::kNoRenegotiation);
      return status == kWouldBlock ? kStatusOk : status;
    }
  }

  TORNELL_TRY(Status(EnabledVersionsText()));
  const bool secondHello = tls13 != 0 && pending.HasHelloRandom() != 0 && pending.helloRetry != 0;
  if (secondHello && !SameBytes(offer.retryImage, firstHelloImage)) return FailWithAlertOnly(tlsalert::kIllegalParameter);
  if (!secondHello) TORNELL_TRY(InitPendingContext(pending));
  pending.offeredVersion = offer.legacyVersion;
  int version = 0;
  if (offer.versions.Count() > 0 && !renegotiation) {
    // With supported_versions the list alone decides (RFC 8446 section 4.2.1);
    // such a client never speaks SSL 3.0 or below (RFC 8446 appendix D.5).
    version = offer.legacyVersion <= 0x0300 ? 0 : HighestListedVersion(*this, offer.versions);
    if (version == 0 && offer.versions.Has(0x0304) && IsTls13Enabled() != 0 && !ServesTls13(*this)) {
      // The version is there; the client authentication it would need is not.
      return FailWithAlert(tlsalert::kHandshakeFailure, kStatusNegotiationFailed,
                           "Client certificates are required, which TLS 1.3 does not ask for");
    }
    if (version == 0) return FailWithAlertOnly(tlsalert::kProtocolVersion);
  } else {
    TORNELL_TRY(ChooseServerVersion(offer.legacyVersion, version));
  }
  if (version < 0x0304 && offer.malformedPointFormats != 0) {
    return FailWithAlertOnly(tlsalert::kDecodeError, kMalformedHello);
  }
  TORNELL_TRY(pending.clientRandom.Assign(offer.random));
  const SessionCacheEntry* cached = renegotiation ? nullptr : FindCachedSession(offer.sessionId);
  TORNELL_TRY(ReportOfferedSuites(offer.suites));
  // A TLS 1.3 hello offers the null method alone (RFC 8446 section 4.1.2).
  if (version == 0x0304 && (offer.compression.Length() != 1 || offer.compression.ByteAt(0) != 0)) {
    return FailWithAlertOnly(tlsalert::kIllegalParameter);
  }
  bool nullCompression = false;
  for (int i = 0; i < offer.compression.Length(); ++i) {
    nullCompression = nullCompression || offer.compression.ByteAt(i) == 0;
  }
  if (!nullCompression) {
    (void)SendAlert(tlsalert::kFatal, tlsalert::kHandshakeFailure);
    return RaiseFatal(kStatusNegotiationFailed, "Could not agree on a compression method");
  }
  if (!renegotiation) {
    secureRenegotiation = offer.hasRenegotiationInfo != 0 || offer.suites.Has(kRenegotiationScsv) ? 1 : 0;
    // A first hello's renegotiation_info must be empty.
    if (offer.hasRenegotiationInfo != 0 && !offer.renegotiationInfo.IsEmpty()) {
      return FailWithAlertOnly(tlsalert::kHandshakeFailure);
    }
  }

  // The pairs a TLS 1.2 client takes, for the ServerKeyExchange's signature.
  TORNELL_TRY(peerSignatureAlgorithms.Resize(2 * offer.schemes.Count()));
  for (int i = 0; i < offer.schemes.Count(); ++i) {
    peerSignatureAlgorithms.Bytes()[2 * i] = uint8_t(offer.schemes.Get(i) >> 8);
    peerSignatureAlgorithms.Bytes()[2 * i + 1] = uint8_t(offer.schemes.Get(i));
  }
  CodeList tls13Groups, tls12Groups, common13, common12;
  TORNELL_TRY(GroupIds(tls13SupportedGroups.CStr(), tls13Groups));
  TORNELL_TRY(GroupIds(tls12SupportedGroups.CStr(), tls12Groups));
  for (int i = 0; i < offer.groups.Count(); ++i) {
    const int group = offer.groups.Get(i);
    if (tls13Groups.Has(group)) TORNELL_TRY(common13.Add(group));
    if (tls12Groups.Has(group)) TORNELL_TRY(common12.Add(group));
  }
  tls13 = version == 0x0304 ? 1 : 0;
  pending.version = version;
  // A client that falls back below the best version both sides have (RFC 7507).
  if (offer.suites.Has(kFallbackScsv) && version < HighestEnabledVersion(*this)) {
    return FailWithAlertOnly(tlsalert::kInappropriateFallback);
  }
  if (tls13 != 0 && offer.hasGroups != offer.hasKeyShare) return FailWithAlertOnly(tlsalert::kMissingExtension);
  if (tls13 != 0 && offer.duplicateShare != 0) return FailWithAlertOnly(tlsalert::kIllegalParameter);
  // No early data after a HelloRetryRequest (RFC 8446 section 4.2.10); a first
  // hello's is not taken and its records are dropped.
  if (secondHello && offer.hasEarlyData != 0) return FailWithAlertOnly(tlsalert::kIllegalParameter);
  earlyDataSkip = tls13 != 0 && offer.hasEarlyData != 0 && !secondHello ? kMaxEarlyDataSkip : 0;
  // A client that names point formats must take the uncompressed one (RFC 8422 section 5.1.2).
  if (tls13 == 0 && offer.hasPointFormats != 0 && offer.uncompressedPoints == 0) {
    return FailWithAlertOnly(tlsalert::kIllegalParameter);
  }
  clientPointFormats = offer.hasPointFormats;
  // A TLS 1.2 client naming finite-field groups gets its first one we have for DHE (RFC 7919).
  ffdheGroup = 0;
  bool namesFfdhe = false;
  for (int i = 0; i < offer.groups.Count() && tls13 == 0; ++i) {
    const int group = offer.groups.Get(i);
    namesFfdhe = namesFfdhe || (group >= 256 && group < 512);
    if (ffdheGroup == 0 && group >= 256 && group <= 260 && tls13Groups.Has(group)) ffdheGroup = group;
  }
  clientSignatureAlgorithms = offer.hasSchemes;

  CodeList ownSchemes;
  TORNELL_TRY(OwnSignatureSchemes(ownCertificate, tls13SignatureAlgorithms.CStr(), ownSchemes));
  pending.peerSignatureScheme = pending.ownSignatureScheme = 0;
  for (int i = 0; i < offer.schemes.Count() && pending.ownSignatureScheme == 0; ++i) {
    const int scheme = offer.schemes.Get(i);
    // TLS 1.3 signs its CertificateVerify with PSS or ECDSA, never PKCS#1 v1.5.
    const bool pkcs1 = (scheme & 0xFF) == 0x01;
    if (ownSchemes.Has(scheme) && !(tls13 != 0 && pkcs1)) {
      pending.peerSignatureScheme = pending.ownSignatureScheme = scheme;
    }
  }
  if (pending.ownSignatureScheme != 0) {
    const char* name = tls::SignatureSchemeName(pending.ownSignatureScheme);
    TORNELL_TRY(SecretDump("Selected Tls13_PeerSignatureScheme:", name, int(std::strlen(name))));
    TORNELL_TRY(SecretDump("Selected Tls13_OurSignatureScheme:", name, int(std::strlen(name))));
  }
  if (tls13 != 0 && pending.ownSignatureScheme == 0) return FailWithAlertOnly(tlsalert::kHandshakeFailure);

  CodeList candidates;
  CodeList curves12;
  for (int i = 0; i < common12.Count(); ++i) {
    if (IsNistCurveGroup(common12.Get(i)) != 0) TORNELL_TRY(curves12.Add(common12.Get(i)));
  }
  if (offer.hasGroups == 0) TORNELL_TRY(CurvesWithoutGroupList(tls12Groups, curves12));
  TORNELL_TRY(SuitesForVersion(offer.suites, version, tls13, curves12, candidates));
  if (namesFfdhe && ffdheGroup == 0 && candidates.Count() > 0) {
    // None of the client's finite-field groups is ours: no DHE suite (RFC 7919 section 4).
    CodeList kept;
    for (int i = 0; i < candidates.Count(); ++i) {
      const CipherSuite* suite = CipherSuite::FindByCode(candidates.Get(i));
      const int kind = suite != nullptr ? suite->GetKeyExchange() : 0;
      if (kind < keyexchange::kDheDss || kind > keyexchange::kDhAnonExport) TORNELL_TRY(kept.Add(candidates.Get(i)));
    }
    if (kept.Count() == 0) return FailWithAlertOnly(tlsalert::kInsufficientSecurity);
    candidates.Clear();
    for (int i = 0; i < kept.Count(); ++i) TORNELL_TRY(candidates.Add(kept.Get(i)));
  }
  // A session resumes at its own version and suite, or a full handshake is made
  // (RFC 5246 section 7.4.1.3).
  if (cached != nullptr && (cached->version != version || !candidates.Has(cached->suite))) cached = nullptr;
  if (cached != nullptr) {
    candidates.Clear();
    TORNELL_TRY(candidates.Add(cached->suite));
  }
  if (cached == nullptr && tls13 == 0) TORNELL_TRY(KeepSignableSuites(candidates));
  CipherSuite chosen;
  int certificateGroup = -1;
  const CodeList* peerGroups = tls13 != 0 ? &common13 : offer.hasGroups != 0 ? &common12 : &curves12;
  TORNELL_TRY(ChooseServerSuite(candidates, peerGroups, tls13, chosen, certificateGroup));
  if (tls13 == 0 && CanSignKeyExchange(chosen) == 0) return FailWithAlertOnly(tlsalert::kHandshakeFailure);

  if (ServesTls13(*this) && version < 0x0304 && pending.serverRandom.Length() == 32) {
    std::memcpy(pending.serverRandom.Data() + 24, version == 0x0303 ? kDowngradeTls12 : kDowngradeTls11, 8);
  }

  int group = 0;
  if (tls13 == 0 && chosen.UsesEcc() != 0) {
    group = chosen.IsEcdh() != 0 ? certificateGroup : curves12.Get(0);
    TORNELL_TRY(SetPendingCurve(group));
  } else if (tls13 != 0) {
    // The answer to a HelloRetryRequest holds one share, of the group it asked for (RFC 8446 section 4.2.8).
    if (secondHello && (offer.shareGroups.Count() != 1 || offer.shareGroups.Get(0) != pending.selectedGroup)) {
      return FailWithAlertOnly(tlsalert::kIllegalParameter);
    }
    int share = -1;
    for (int i = 0; i < offer.shareGroups.Count() && share < 0; ++i) {
      if (common13.Has(offer.shareGroups.Get(i))) share = i;
    }
    if (share < 0) {
      if (common13.Count() == 0) return FailWithAlertOnly(tlsalert::kHandshakeFailure);
      if (pending.helloRetry != 0) return FailWithAlertOnly(tlsalert::kIllegalParameter);
      TORNELL_TRY(firstHelloImage.Assign(offer.retryImage));
      TORNELL_TRY(pending.sessionId.Assign(offer.sessionId));
      TORNELL_TRY(pending.readState.SetSuite(chosen));
      TORNELL_TRY(pending.writeState.SetSuite(chosen));
      pending.UpdatePrfHash();
      // The first ClientHello lives on in the transcript as a hash of itself.
      ByteString hash;
      TORNELL_TRY(pending.TranscriptHash(handshakeMessages, hash));
      WireBuffer rebuilt;
      TORNELL_TRY(rebuilt.PutU8(254));
      TORNELL_TRY(rebuilt.PutU16(0));
      TORNELL_TRY(rebuilt.PutU8(hash.Length()));
      TORNELL_TRY(rebuilt.PutBytes(hash));
      TORNELL_TRY(handshakeMessages.Assign(rebuilt));
      return SendHelloRetryRequest(pending, chosen.GetCode(), common13.Get(0));
    }
    group = offer.shareGroups.Get(share);
    DhParameters exchange(0);
    if (IsNistCurveGroup(group) != 0) {
      (void)exchange.UseEllipticCurve(1);
      (void)exchange.SetGroup(group, 1);
      TORNELL_TRY(exchange.GenerateEcKey());
    } else {
      TORNELL_TRY(exchange.SetupGroup(0, group, 1));
    }
    ByteString key;
    TORNELL_TRY(key.Set(in.Data() + offer.shareOffsets.Get(share), offer.shareLengths.Get(share)));
    TORNELL_TRY(SecretDump("selectedKeyShare", key));
    // The client's value must be a group element before any secret is made from it.
    // A finite-field share is exactly as long as the prime (RFC 8446 section 4.2.8.1).
    ByteString prime;
    const bool wrongSize = IsNistCurveGroup(group) == 0 && exchange.GetP(prime) == kStatusOk &&
                           key.Length() != prime.Length() - (prime.Length() > 0 && prime.ByteAt(0) == 0 ? 1 : 0);
    if (wrongSize || exchange.SetPeerPublic(key) != kStatusOk) return FailWithAlertOnly(tlsalert::kIllegalParameter);
    TORNELL_TRY(pending.keyExchange.CopyFrom(exchange));
    pending.selectedGroup = group;
  }
  if (group != 0) TORNELL_TRY(ReportSelectedGroup(group));

  if (cached == nullptr && tls13 == 0) {
    TORNELL_TRY(MakeRandom(pending.sessionId));
  } else {
    TORNELL_TRY(pending.sessionId.Assign(offer.sessionId));
  }
  TORNELL_TRY(pending.readState.SetSuite(chosen));
  TORNELL_TRY(pending.writeState.SetSuite(chosen));
  (void)pending.readState.SetCompressionMethod(0);
  (void)pending.writeState.SetCompressionMethod(0);
  pending.UpdatePrfHash();
  changeCipherSpecSeen = 0;
  clientKeyExchangeSeen = 0;
  resumed = 0;
  return SendServerFlight(cached);
}

int TlsEngine::ProcessSsl2Record(const char* record, int size) {
  if (size < 3 || uint8_t(record[2]) != 1) return RaiseFatal(kStatusNegotiationFailed, "SSL 2.0 not supported");
  TORNELL_TRY(handshakeMessages.Clear());
  TORNELL_TRY(handshakeMessages.PutBytes(record + 2, size - 2));
  WireBuffer body(record, 3, size - 3);
  return ProcessSsl2ClientHello(body);
}

int TlsEngine::ProcessSsl2ClientHello(WireBuffer& in) {
  TORNELL_TRY(Status("ClientHello (SSL2) message received"));
  MessageReader read(in, in.Remaining());
  const int offered = read.U16();
  if (read.Bad() || offered < 0x0300) return RaiseFatal(kStatusNegotiationFailed, "SSL2 not supported");
  TORNELL_TRY(InitPendingContext(pending));
  pending.offeredVersion = offered;
  int version = 0;
  TORNELL_TRY(ChooseServerVersion(offered, version));
  pending.version = version;
  tls13 = 0;
  const int specLength = read.U16();
  const int sessionIdLength = read.U16();
  const int challengeLength = read.U16();
  if (read.Bad() || specLength % 3 != 0) return FailWithAlertOnly(tlsalert::kDecodeError, kMalformedHello);
  CodeList specs;
  for (int i = 0; i < specLength / 3; ++i) TORNELL_TRY(specs.Add(read.Value(3)));
  ByteString challenge;
  if (!read.Skip(sessionIdLength) || !read.Bytes(challengeLength, challenge)) {
    return FailWithAlertOnly(tlsalert::kDecodeError, kMalformedHello);
  }
  TORNELL_TRY(ReportOfferedSuites(specs));
  secureRenegotiation = specs.Has(kRenegotiationScsv) ? 1 : 0;
  CodeList candidates, serverGroups, curves;
  TORNELL_TRY(GroupIds(tls12SupportedGroups.CStr(), serverGroups));
  TORNELL_TRY(CurvesWithoutGroupList(serverGroups, curves));
  TORNELL_TRY(SuitesForVersion(specs, version, 0, curves, candidates));
  CipherSuite chosen;
  int certificateGroup = -1;
  TORNELL_TRY(ChooseServerSuite(candidates, &curves, 0, chosen, certificateGroup));
  if (chosen.UsesEcc() != 0) {
    const int group = chosen.IsEcdh() != 0 ? certificateGroup : curves.Get(0);
    TORNELL_TRY(SetPendingCurve(group));
    TORNELL_TRY(ReportSelectedGroup(group));
  }
  TORNELL_TRY(tls::RandomBytes(kSessionIdLength, pending.sessionId));
  if (challenge.Length() < kMinChallenge) {
    return RaiseFatal(kStatusNegotiationFailed, "SSL2 ClientHello challenge too short");
  }
  // The challenge, right-aligned in 32 bytes (RFC 5246, appendix E.2).
  const int kept = challenge.Length() > 32 ? 32 : challenge.Length();
  pending.clientRandom.Clear();
  TORNELL_TRY(pending.clientRandom.AppendRepeated(32 - kept, 0));
  TORNELL_TRY(pending.clientRandom.Append(challenge.Data() + challenge.Length() - kept, kept));
  TORNELL_TRY(pending.readState.SetSuite(chosen));
  TORNELL_TRY(pending.writeState.SetSuite(chosen));
  (void)pending.readState.SetCompressionMethod(0);
  (void)pending.writeState.SetCompressionMethod(0);
  pending.UpdatePrfHash();
  changeCipherSpecSeen = 0;
  clientKeyExchangeSeen = 0;
  resumed = 0;
  return SendServerFlight(nullptr);
}

}  // namespace tornell
