// The ClientHello: the pending context it opens, the TLS form with its
// extensions and the SSL 2.0-compatible form of old servers.
#include <cstring>
#include <string_view>

#include <tornell/core/base/Status.h>
#include <tornell/core/text/SplitList.h>
#include <tornell/tls/engine/TlsEngine.h>
#include <tornell/tls/engine/TlsSettingLists.h>
#include <tornell/tls/suites/CipherSuite.h>
#include <tornell/tls/handshake/HandshakeNumbers.h>
#include <tornell/tls/handshake/MessageWriter.h>

namespace tornell {

using namespace hs;
namespace {

constexpr int kExtPointFormats = 11;
constexpr int kSsl2ChallengeLength = 16;

int HashCode(std::string_view name) {
  static constexpr std::string_view kNames[] = {"none", "md5", "sha1", "sha224", "sha256", "sha384", "sha512"};
  for (int i = 0; i < 7; ++i) {
    if (name == kNames[i]) return i;
  }
  return name == "all" ? 255 : -1;
}

int SignatureCode(std::string_view name) {
  static constexpr std::string_view kNames[] = {"anonymous", "rsa", "dsa", "ecdsa"};
  for (int i = 0; i < 4; ++i) {
    if (name == kNames[i]) return i;
  }
  return name == "all" ? 255 : -1;
}

// "hash-signature" into its two trimmed, lower-cased halves; false unless exactly two.
bool SplitPair(const char* piece, ByteString& hash, ByteString& signature) {
  StringList parts;
  if (SplitList(piece, '-', parts) != kStatusOk || parts.Count() != 2) return false;
  if (hash.Set(parts.Get(0)) != kStatusOk || signature.Set(parts.Get(1)) != kStatusOk) return false;
  if (hash.Trim() != kStatusOk || signature.Trim() != kStatusOk) return false;
  hash.ToLower();
  signature.ToLower();
  return true;
}

// SplitPair on `length` bytes read in place: the halves still untrimmed of
// control bytes and in their own case.
bool SplitPairInPlace(const char* piece, int length, std::string_view& hash, std::string_view& signature) {
  int parts = 0;
  (void)ForEachListItemIn(piece, length, '-', [&](const char* item, int itemLength) {
    if (parts < 2) (parts == 0 ? hash : signature) = std::string_view(item, size_t(itemLength));
    ++parts;
    return 0;
  });
  return parts == 2;
}

// Longer than any hash or signature name: such a half names none.
constexpr int kMaxPairName = 15;

// A half trimmed and lower-cased as SplitPair leaves it, in `out`; empty
// when too long to be a name.
std::string_view LowerName(std::string_view half, char (&out)[kMaxPairName]) {
  size_t first = 0, last = half.size();
  while (first < last && uint8_t(half[first]) <= 0x20) ++first;
  while (last > first && uint8_t(half[last - 1]) <= 0x20) --last;
  if (last - first > size_t(kMaxPairName)) return {};
  size_t n = 0;
  for (size_t i = first; i < last; ++i) out[n++] = half[i] >= 'A' && half[i] <= 'Z' ? char(half[i] + 32) : half[i];
  return std::string_view(out, n);
}

// The ids of a group or scheme setting, in its order; an unknown name fails.
int ListedIds(const char* text, tls::ListKind kind, CodeList& out) {
  return tls::ForEachListedId(text, kind, true, [&out](int id, const char*, int) { return out.Add(id); });
}

}  // namespace

int TlsEngine::EncodeTls12SignatureAlgorithms(const char* text, ByteString& out) {
  out.Clear();
  return ForEachListItem(text != nullptr ? text : "", ',', [&out](const char* piece, int length) {
    std::string_view hash, signature;
    if (!SplitPairInPlace(piece, length, hash, signature)) return kStatusOk;
    char lowered[kMaxPairName];
    const int h = HashCode(LowerName(hash, lowered));
    const int s = SignatureCode(LowerName(signature, lowered));
    if (h < 0 || s < 0) return kStatusOk;
    TORNELL_TRY(out.AppendByte(h));
    return out.AppendByte(s);
  });
}

int TlsEngine::IsSignatureAlgorithmAllowed(const char* list, const char* hash, const char* signature) {
  StringList pieces;
  if (SplitList(list != nullptr ? list : "", ',', pieces) != kStatusOk) return 0;
  int hashOk = 0;
  int signatureOk = 0;
  for (int i = 0; i < pieces.Count() && (hashOk == 0 || signatureOk == 0); ++i) {
    ByteString h, s;
    if (!SplitPair(pieces.Get(i), h, s)) continue;
    if (hashOk == 0) hashOk = (HashCode(h.CStr()) >= 0 && h.Equals(hash)) || h.Equals("all") ? 1 : 0;
    if (signatureOk == 0) {
      signatureOk = (SignatureCode(s.CStr()) >= 0 && s.Equals(signature)) || s.Equals("all") ? 1 : 0;
    }
  }
  return hashOk != 0 && signatureOk != 0 ? 1 : 0;
}

int TlsEngine::HostTakesServerName(const char* host) {
  if (host == nullptr) return 0;
  bool hasDot = false, hasColon = false, hasHexLetter = false;
  for (const char* c = host; *c != '\0'; ++c) {
    const unsigned char b = static_cast<unsigned char>(*c);
    if (b == '.') {
      hasDot = true;
    } else if (b == ':') {
      hasColon = true;
    } else if ((b | 0x20) >= 'a' && (b | 0x20) <= 'f') {
      hasHexLetter = true;
    } else if (b < '0' || b > '9') {
      return 1;
    }
  }
  return (hasHexLetter && !hasColon) || (hasDot && hasColon) ? 1 : 0;
}

int TlsEngine::MaxClientVersion() const {
  if (IsTls12Enabled() != 0 || IsTls13Enabled() != 0) return 0x0303;
  if (IsTls11Enabled() != 0) return 0x0302;
  if (IsTls10Enabled() != 0) return 0x0301;
  if (IsSsl30Enabled() != 0) return 0x0300;
  return 0;
}

// A hello offering no suite could only be refused by the server, with an
// error that would blame it: the list that left nothing is named instead.
int TlsEngine::RefuseEmptySuiteList() {
  ByteString unknown, text;
  TORNELL_TRY(CipherSuite::UnknownNames(cipherSuites.CStr(), unknown));
  if (unknown.IsEmpty()) {
    TORNELL_TRY(text.Set("No cipher suite to offer: none of SSLEnabledCipherSuites serves the enabled protocols"));
  } else {
    TORNELL_TRY(text.Set("No cipher suite to offer: unknown names in SSLEnabledCipherSuites: "));
    TORNELL_TRY(text.Append(unknown));
  }
  return RaiseFatal(kStatusNegotiationFailed, text.CStr());
}

int TlsEngine::InitPendingContext(TlsSecurityContext& context) {
  TORNELL_TRY(context.Reset());
  context.isClient = role;
  context.version = 0x0301;
  context.ownCertificate = ownCertificate;
  offeredSessionVersion = offeredSessionSuite = 0;
  if (current.HasHelloRandom() == 0) {
    peerAcceptedByOwner = 0;
  } else {
    // A renegotiation offers the session of this connection; resumed, it
    // keeps what let the connection's certificate through.
    TORNELL_TRY(context.sessionId.Assign(current.sessionId));
    TORNELL_TRY(context.masterSecret.Assign(current.masterSecret));
    TORNELL_TRY(context.peerCertificateDer.Assign(current.peerCertificateDer));
    context.peerCertificate = current.peerCertificate;
    offeredSessionVersion = current.version;
    offeredSessionSuite = current.GetSuite(0).GetCode();
  }
  // A session is offered only where a full handshake would pass now: the
  // resumption skips the certificate and its checks.
  if (sessionReuse != 0 && !remoteHost.IsEmpty() && cachedSession.ResumableWith(remoteHost.CStr(), remotePort) &&
      cachedSessionFlags == securityFlags) {
    TORNELL_TRY(context.sessionId.Assign(cachedSession.sessionId));
    TORNELL_TRY(context.masterSecret.Assign(cachedSession.secret));
    offeredSessionVersion = cachedSessionVersion;
    offeredSessionSuite = cachedSessionSuite;
    peerAcceptedByOwner = cachedSession.acceptedByOwner;
  }
  return tls::RandomBytes(32, role != 0 ? context.clientRandom : context.serverRandom);
}

int TlsEngine::SendFirstClientHello() {
  if (IsSsl30Enabled() != 0 && IsTls13Enabled() == 0) return SendSsl2ClientHello();
  return SendClientHello();
}

int TlsEngine::SendClientHello() {
  handshakeState = tlsstate::kStart;
  handshakeFragment.Clear();
  const bool retry = handshakeMessages.Length() > 0 && IsTls13Enabled() != 0 && pending.helloRetry != 0;
  if (!retry) {
    TORNELL_TRY(InitPendingContext(pending));
    // A renegotiation takes the server's ChangeCipherSpec again.
    changeCipherSpecSeen = 0;
  }
  const int clientVersion = MaxClientVersion();
  if (clientVersion == 0) return RaiseFatal(kStatusNegotiationFailed, "No supported protocol versions enabled");
  pending.offeredVersion = clientVersion;
  if (tls13 == 0 && pending.helloRetry == 0) pending.version = clientVersion;
  WireBuffer message;
  TORNELL_TRY(BeginHandshakeMessage(kClientHello, message));
  tls::MessageWriter out(message);
  out.U16(clientVersion);
  out.Bytes(pending.clientRandom);
  TORNELL_TRY(Status(EnabledVersionsText()));
  offeredSuites.Clear();
  TORNELL_TRY(CipherSuite::BuildEnabledList(cipherSuites.IsEmpty() ? "*" : cipherSuites.CStr(),
                                            IsTls13Enabled() != 0 ? 0x0304 : clientVersion, relaxedChecks,
                                            protocolMask, offeredSuites));
  if (offeredSuites.Count() == 0) return RefuseEmptySuiteList();
  // A session resumes only with its suite: a hello without it offers no
  // session (servers that find the session refuse such a hello outright).
  if (offeredSessionSuite != 0 && !offeredSuites.Has(offeredSessionSuite)) {
    pending.sessionId.Clear();
    pending.masterSecret.Clear();
    offeredSessionVersion = offeredSessionSuite = 0;
  }
  out.U8(pending.sessionId.Length());
  out.Bytes(pending.sessionId);
  // The first hello signals secure renegotiation by the SCSV; a renegotiation
  // hello carries the extension instead. A retry repeats the suites as they were.
  const bool renegotiating = current.HasHelloRandom() != 0;
  const bool scsv = !renegotiating && clientVersion <= 0x0303;
  out.U16(2 * (offeredSuites.Count() + (scsv ? 1 : 0)));
  out.Codes(offeredSuites);
  if (scsv) out.U16(kRenegotiationScsv);
  TORNELL_TRY(ReportOfferedSuites(offeredSuites));
  out.U8(1);
  out.U8(0);
  // Without extensions the message ends after the compression methods.
  const int block = out.Open(2);
  TORNELL_TRY(WriteClientHelloExtensions(out));
  if (out.Offset() == block + 2) {
    out.Drop(2);
  } else {
    out.Close(block, 2);
  }
  TORNELL_TRY(out.Finish());
  TORNELL_TRY(NoteOfferedExtensions(message, block));
  TORNELL_TRY(SecretDump("ClientHello", message.Data(), message.Length()));
  // A renegotiation's hello goes in a record of the connection's version:
  // servers that check record versions once one is negotiated refuse another.
  const int status = SendHandshakeMessage(message, renegotiating ? current.version : 0);
  if (status != kStatusOk && status != kWouldBlock) return status;
  TORNELL_TRY(Status("ClientHello message sent"));
  return kStatusOk;
}

namespace {

// ec_point_formats: the uncompressed form only.
void PutPointFormats(tls::MessageWriter& out) {
  out.U16(kExtPointFormats);
  out.U16(2);
  out.U8(1);
  out.U8(0);
}

}  // namespace

int TlsEngine::WriteClientHelloExtensions(tls::MessageWriter& out) {
  if (IsTls13Enabled() != 0) {
    offeredVersions.Clear();
    const int candidates[] = {0x0304, 0x0303, 0x0302, 0x0301, 0x0300};
    const int enabled[] = {1, IsTls12Enabled(), IsTls11Enabled(), IsTls10Enabled(), IsSsl30Enabled()};
    for (int i = 0; i < 5; ++i) {
      if (enabled[i] != 0) TORNELL_TRY(offeredVersions.Add(candidates[i]));
    }
    out.CodeExtension(kExtSupportedVersions, 1, offeredVersions);

    // A retry that names no group (a cookie alone) keeps the shares as they
    // were: the second hello repeats the first but for what the retry asks.
    const bool keepShares = pending.helloRetry != 0 && pending.selectedGroup == 0;
    if (!keepShares) keyShares.Clear();
    keyShareGroups.Clear();
    // The groups sent with a share: a retry sends the one the server chose.
    CodeList shared;
    const std::string_view shareText(tls13KeyShareGroups.CStr());
    TORNELL_TRY(tls::ForEachListedId(tls13SupportedGroups.CStr(), tls::ListKind::kGroups, true,
                                     [&](int id, const char* name, int length) {
                                       TORNELL_TRY(keyShareGroups.Add(id));
                                       const bool share =
                                           pending.helloRetry != 0 && !keepShares
                                               ? id == pending.selectedGroup
                                               : shareText.find(std::string_view(name, size_t(length))) !=
                                                     std::string_view::npos;
                                       return share ? shared.Add(id) : kStatusOk;
                                     }));
    out.CodeExtension(kExtSupportedGroups, 2, keyShareGroups);
    // A TLS 1.2 server picks ECDHE only when the hello names the point formats.
    if (CipherSuite::ListHasEcc(offeredSuites) != 0) PutPointFormats(out);
    const int extension = out.OpenExtension(kExtKeyShare);
    const int list = out.Open(2);
    if (keepShares) {
      for (int i = 0; i < keyShares.Count(); ++i) TORNELL_TRY(PutKeyShareEntry(out, *keyShares.Get(i)));
    } else {
      for (int i = 0; i < shared.Count(); ++i) TORNELL_TRY(PutKeyShare(out, shared.Get(i)));
    }
    out.Close(list, 2);
    out.CloseExtension(extension);
    if (pending.helloRetry != 0 && !pending.retryCookie.IsEmpty()) {
      const int cookie = out.OpenExtension(kExtCookie);
      out.U16(pending.retryCookie.Length());
      out.Bytes(pending.retryCookie);
      out.CloseExtension(cookie);
    }
    out.U16(kExtPskModes);
    out.U16(2);
    out.U8(1);
    out.U8(1);
  }

  if (HostTakesServerName(remoteHost.CStr()) != 0) {
    // The name goes without a trailing dot (RFC 6066 3).
    const int n = remoteHost.Length() - (remoteHost.Length() > 1 && remoteHost.CStr()[remoteHost.Length() - 1] == '.');
    out.U16(kExtServerName);
    out.U16(n + 5);
    out.U16(n + 3);
    out.U8(0);
    out.U16(n);
    out.Bytes(remoteHost.Data(), n);
  }

  offeredSignatureSchemes.Clear();
  if (IsTls13Enabled() != 0) {
    TORNELL_TRY(ListedIds(tls13SignatureAlgorithms.CStr(), tls::ListKind::kSchemes, offeredSignatureSchemes));
    // A TLS 1.2 server answers from the same list: the TLS 1.2 pairs join it.
    if (IsTls12Enabled() != 0) TORNELL_TRY(AddTls12Pairs(offeredSignatureSchemes));
    out.CodeExtension(kExtSignatureAlgorithms, 2, offeredSignatureSchemes);
  } else {
    if (CipherSuite::ListHasEcc(offeredSuites) != 0) {
      CodeList groups;
      TORNELL_TRY(ListedIds(tls12SupportedGroups.CStr(), tls::ListKind::kGroups, groups));
      out.CodeExtension(kExtSupportedGroups, 2, groups);
      PutPointFormats(out);
    }
    if (IsTls12Enabled() != 0 && !tls12SignatureAlgorithms.IsEmpty()) {
      TORNELL_TRY(AddTls12Pairs(offeredSignatureSchemes));
      if (offeredSignatureSchemes.Count() > 0) out.CodeExtension(kExtSignatureAlgorithms, 2, offeredSignatureSchemes);
    }
  }

  if (!alpnProtocols.IsEmpty()) {
    // Taken back when no name fits a length byte.
    out.Reserve(6);
    const int extension = out.OpenExtension(kExtAlpn);
    const int list = out.Open(2);
    TORNELL_TRY(ForEachListItem(alpnProtocols.CStr(), ',', [&out](const char* name, int n) {
      if (n <= 255) {
        out.U8(n);
        out.Bytes(name, n);
      }
      return kStatusOk;
    }));
    if (out.Offset() == list + 2) {
      out.Drop(6);
    } else {
      out.Close(list, 2);
      out.CloseExtension(extension);
    }
  }

  // A renegotiation binds itself to the handshake before it.
  if (current.HasHelloRandom() != 0 && MaxClientVersion() <= 0x0303) {
    const int extension = out.OpenExtension(kExtRenegotiationInfo);
    const int binding = out.Open(1);
    out.Bytes(ownVerifyData);
    out.Close(binding, 1);
    out.CloseExtension(extension);
  }
  return kStatusOk;
}

int TlsEngine::AddTls12Pairs(CodeList& schemes) {
  ByteString pairs;
  TORNELL_TRY(EncodeTls12SignatureAlgorithms(tls12SignatureAlgorithms.CStr(), pairs));
  for (int i = 0; i + 1 < pairs.Length(); i += 2) {
    const int pair = pairs.ByteAt(i) << 8 | pairs.ByteAt(i + 1);
    if (!schemes.Has(pair)) TORNELL_TRY(schemes.Add(pair));
  }
  return kStatusOk;
}

int TlsEngine::NoteOfferedExtensions(const WireBuffer& message, int block) {
  offeredExtensions.Clear();
  const auto* bytes = reinterpret_cast<const uint8_t*>(message.Data());
  for (int at = block + 2; at + 4 <= message.Length(); at += 4 + (bytes[at + 2] << 8 | bytes[at + 3])) {
    TORNELL_TRY(offeredExtensions.Add(bytes[at] << 8 | bytes[at + 1]));
  }
  return kStatusOk;
}

int TlsEngine::UnofferedExtensionAlert(const CodeList& types) const {
  // A block with a type twice is malformed, whatever its types.
  if (types.HasRepeatedCode()) return tlsalert::kDecodeError;
  for (int i = 0; i < types.Count(); ++i) {
    const int type = types.Get(i);
    // The signalling suite offers renegotiation_info as well as the extension does.
    if (type != kExtRenegotiationInfo && !offeredExtensions.Has(type)) return tlsalert::kUnsupportedExtension;
  }
  return 0;
}

int TlsEngine::PutKeyShare(tls::MessageWriter& out, int group) {
  // Made in its place in the list (a client's pair, as every hello is a
  // client's): a copy would clone the key pair.
  const int n = keyShares.Count();
  TORNELL_TRY(keyShares.Resize(n + 1));
  DhParameters* pair = keyShares.Get(n);
  if (pair == nullptr) {
    (void)keyShares.Resize(n);
    return kStatusNoMemory;
  }
  int status = kStatusOk;
  if (IsNistCurveGroup(group) != 0) {
    (void)pair->UseEllipticCurve(1);
    (void)pair->SetGroup(group, 1);
    status = pair->GenerateEcKey();
  } else {
    status = pair->SetupGroup(0, group, 1);
  }
  if (status == kStatusOk) status = PutKeyShareEntry(out, *pair);
  if (status != kStatusOk) (void)keyShares.Resize(n);
  return status;
}

int TlsEngine::PutKeyShareEntry(tls::MessageWriter& out, DhParameters& pair) {
  ByteString point;
  TORNELL_TRY(pair.GetOwnPublicPadded(point));
  out.U16(pair.GetGroupId());
  out.U16(point.Length());
  out.Bytes(point);
  return SecretDump("send keyshare pbk", point);
}

int TlsEngine::SendSsl2ClientHello() {
  handshakeState = tlsstate::kStart;
  handshakeFragment.Clear();
  TORNELL_TRY(handshakeMessages.Clear());
  TORNELL_TRY(InitPendingContext(pending));
  const int clientVersion = MaxClientVersion();
  if (clientVersion == 0) return RaiseFatal(kStatusNegotiationFailed, "No supported protocol versions enabled");
  pending.offeredVersion = clientVersion;
  pending.version = clientVersion;
  WireBuffer message;
  TORNELL_TRY(message.PutU16(0));
  TORNELL_TRY(message.PutU8(kClientHello));
  TORNELL_TRY(message.PutU16(clientVersion));
  TORNELL_TRY(Status(EnabledVersionsText()));
  offeredSuites.Clear();
  TORNELL_TRY(CipherSuite::BuildEnabledList(cipherSuites.IsEmpty() ? "*" : cipherSuites.CStr(), clientVersion,
                                            relaxedChecks, protocolMask, offeredSuites));
  if (offeredSuites.Count() == 0) return RefuseEmptySuiteList();
  const int specs = offeredSuites.Count() + 1;  // with the renegotiation SCSV
  TORNELL_TRY(message.PutU16(3 * specs));
  TORNELL_TRY(message.PutU16(pending.sessionId.Length()));
  TORNELL_TRY(message.PutU16(kSsl2ChallengeLength));
  for (int i = 0; i < offeredSuites.Count(); ++i) {
    TORNELL_TRY(message.PutU8(0));
    TORNELL_TRY(message.PutU16(offeredSuites.Get(i)));
  }
  TORNELL_TRY(message.PutU8(0));
  TORNELL_TRY(message.PutU16(kRenegotiationScsv));
  TORNELL_TRY(ReportOfferedSuites(offeredSuites));
  TORNELL_TRY(message.PutBytes(pending.sessionId));
  // The client random is the challenge behind 16 zero bytes.
  std::memset(pending.clientRandom.Bytes(), 0, 32 - kSsl2ChallengeLength);
  TORNELL_TRY(message.PutBytes(pending.clientRandom.Data() + 32 - kSsl2ChallengeLength, kSsl2ChallengeLength));
  TORNELL_TRY(message.PatchU16(0, 0x8000 | (message.Length() - 2)));
  TORNELL_TRY(handshakeMessages.PutBytes(message.Data(), 2, message.Length() - 2));
  const int status = SendRecordBytes(message.Data(), message.Length());
  if (status != kStatusOk && status != kWouldBlock) return status;
  return Status("ClientHello (SSL2) message sent");
}

}  // namespace tornell
