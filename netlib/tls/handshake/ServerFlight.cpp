// The server's flight as the client reads it: Certificate, ServerKeyExchange,
// CertificateRequest and ServerHelloDone, each only in its place, and the
// server's Finished; also the peer's CertificateVerify.
#include <cstring>
#include <new>
#include <utility>

#include <tornell/core/base/Status.h>
#include <tornell/core/buffer/BigEndian.h>
#include <tornell/core/secure/ConstantTime.h>
#include <tornell/core/text/TextUtils.h>
#include <tornell/crypto/rsa/RsaKey.h>
#include <tornell/pki/x509/CertificateProfile.h>
#include <tornell/pki/x509/CertificateWalk.h>
#include <tornell/pki/x509/CertificateRecords.h>
#include <tornell/tls/engine/TlsEngine.h>
#include <tornell/tls/engine/TlsSettingLists.h>
#include <tornell/tls/handshake/MessageReader.h>
#include <tornell/tls/suites/CipherSuite.h>
#include <tornell/tls/handshake/HandshakeNumbers.h>

namespace tornell {

using namespace hs;
namespace {

// Values of serverFlightStep as a TLS 1.2 client reads the server's flight. Certificate sets 1,
// ServerKeyExchange sets 2 and CertificateRequest sets 3. Each handler admits its message only at
// the steps it names, so a message out of order or repeated is rejected. A fresh flight starts at
// 0, which ProcessCertificate requires.
constexpr int kStepCertificate = 1;
constexpr int kStepKeyExchange = 2;
constexpr int kStepCertificateRequest = 3;
// Smallest DHE prime a client takes from a ServerKeyExchange, counted in bits, unless
// relaxedChecks is set.
constexpr int kMinDhBits = 2048;
constexpr int kBadCertificate = 42;
constexpr int kDecryptError = 51;

// TLS 1.3 signs with RSA only under PSS (rsaEncryption keys) and with ECDSA
// only under the scheme's own digest; PKCS#1 v1.5 and SHA-1 are out.
bool Tls13SchemeFits(int scheme, int keyByte) {
  // Key byte 1 (RSA, per SignatureByteOf) fits only the three PSS codes, and key byte 3 (ECDSA)
  // only the three ECDSA codes. DSA (2) and an unknown key (-1) fit no TLS 1.3 scheme.
  if (keyByte == 1) return scheme == 0x0804 || scheme == 0x0805 || scheme == 0x0806;
  if (keyByte == 3) return scheme == 0x0403 || scheme == 0x0503 || scheme == 0x0603;
  return false;
}

// The TLS 1.2 signature byte a peer key algorithm signs with.
int SignatureByteOf(const char* keyAlgorithm) {
  // The comparison ignores case. A null algorithm is compared as an empty name, so it matches none
  // of the names and gives -1.
  const auto is = [keyAlgorithm](const char* name) {
    return CompareNoCase(keyAlgorithm != nullptr ? keyAlgorithm : "", name) == 0;
  };
  // The results equal the low byte of a TLS 1.2 signature pair, so callers compare them directly
  // with scheme & 0xFF.
  if (is("RSA") || is("RSA_RSA")) return 1;
  if (is("DSA")) return 2;
  if (is("IdEcPublicKey")) return 3;
  return -1;
}

// The key a TLS 1.2 suite's server certificate must hold, as a signature
// byte; 0 where the suite names no such key (anonymous, fixed DH).
int SuiteKeyByte(int kind) {
  // An ECDHE_RSA suite gives 1, so a certificate whose key algorithm is IdEcPublicKey (byte 3) is
  // refused in ProcessCertificate. ECDH_RSA gives 3, because its certificate holds the EC key the
  // exchange itself uses.
  switch (kind) {
    case keyexchange::kRsa:
    case keyexchange::kRsaExport:
    case keyexchange::kDheRsa:
    case keyexchange::kDheRsaExport:
    case keyexchange::kEcdheRsa: return 1;
    case keyexchange::kDheDss:
    case keyexchange::kDheDssExport: return 2;
    case keyexchange::kEcdheEcdsa:
    case keyexchange::kEcdhEcdsa:
    case keyexchange::kEcdhRsa: return 3;
    default: return 0;
  }
}

// These are the kinds whose server always sends a ServerKeyExchange. RSA_EXPORT may send one too,
// which ProcessServerKeyExchange admits on its own terms. ProcessCertificateRequest and
// ProcessServerHelloDone use this list to demand that the message came before them.
bool NeedsServerKeyExchange(int kind) {
  return kind == keyexchange::kDheDss || kind == keyexchange::kDheRsa || kind == keyexchange::kDheDssExport ||
         kind == keyexchange::kDheRsaExport || kind == keyexchange::kDhAnon || kind == keyexchange::kDhAnonExport ||
         kind == keyexchange::kEcdheEcdsa || kind == keyexchange::kEcdheRsa || kind == keyexchange::kEcdhAnon;
}

}  // namespace

// Reads the peer's Certificate in either role. A TLS 1.2 client reads it inside the server flight,
// a TLS 1.3 client after the extensions or a CertificateRequest, and a server after its own
// CertificateRequest. It decodes the chain, records the leaf and its key in pending, lets
// VerifyPeerCertificate judge the chain, then advances the step or the state.
int TlsEngine::ProcessCertificate(WireBuffer& in, int length) {
  TORNELL_TRY(Status("Certificate message received"));
  // A nonzero role is the client side. TLS 1.2 clients track the flight by serverFlightStep; TLS
  // 1.3 and the server side track it by handshakeState.
  const bool tls12Client = role != 0 && tls13 == 0;
  const CipherSuite& suite = pending.readState.Suite();
  if (tls12Client) {
    // A TLS 1.2 client takes Certificate only as the first message after ServerHello (step 0), and
    // never in an anonymous suite.
    if (handshakeState != tlsstate::kServerFlight || serverFlightStep != 0 || suite.IsAnonymous() != 0) {
      return RejectUnexpectedMessage("Certificate");
    }
  } else if (role != 0 ? handshakeState != tlsstate::kCertificateRequest &&
                             handshakeState != tlsstate::kTls13Extensions
                       : handshakeState != tlsstate::kCertificateRequest) {
    // Otherwise a TLS 1.3 client takes it after a CertificateRequest or right after the
    // extensions, and a server takes it only after sending its CertificateRequest.
    return RejectUnexpectedMessage("Certificate");
  }
  tls::MessageReader read(in, length);
  ByteString context;
  // In TLS 1.3 the request context, with a one-byte length, precedes the list. It is read here but
  // not compared.
  if (tls13 != 0 && !read.Vector(1, context)) return FailWithAlertOnly(tlsalert::kDecodeError);
  const int listLength = read.U24();
  // The 24-bit list length must equal the bytes left, so trailing bytes or a short message fail as
  // decode_error.
  if (read.Bad() || listLength != read.Left()) return FailWithAlertOnly(tlsalert::kDecodeError);
  StringList chain;
  // Each entry is a DER blob with a 3-byte length; in TLS 1.3 its own extension block follows it.
  while (read.Left() > 0) {
    ByteString der;
    if (!read.Vector(3, der)) return FailWithAlertOnly(tlsalert::kDecodeError);
    if (tls13 != 0) {
      ByteString extensions;
      if (!read.Vector(2, extensions)) return FailWithAlertOnly(tlsalert::kDecodeError);
      // Most certificates carry no extensions: nothing to check then.
      if (!extensions.IsEmpty()) {
        CodeList types;
        StringList bodies;
        WireBuffer whole;
        // ReadPairVector reads a block that carries its own 2-byte length, so the bytes are
        // wrapped with their length first. A result other than the whole buffer's length means the
        // block is not a clean run of type and body pairs.
        TORNELL_TRY(whole.PutU16(extensions.Length()));
        TORNELL_TRY(whole.PutBytes(extensions));
        if (ReadPairVector(whole, 2, 2, 2, types, bodies) != whole.Length()) {
          return FailWithAlertOnly(tlsalert::kDecodeError);
        }
      }
    }
    // An empty entry is skipped rather than added. A list of only empty entries therefore leaves
    // the chain empty and is handled as no certificate.
    if (der.IsEmpty()) continue;
    TORNELL_TRY(chain.Add(der.Data(), der.Length()));
    // With acceptPeerChain zero, only the first non-empty certificate is kept, and the rest of the
    // list is not parsed.
    if (acceptPeerChain == 0) break;
  }
  // Cleared first, so a refused or empty chain leaves no certificate or key algorithm behind for
  // the checks that follow.
  pending.peerCertificateDer.Clear();
  pending.peerKeyAlgorithm.Clear();
  // On the heap: the peer's selected certificate takes the decoded leaf over.
  std::unique_ptr<pki::X509Certificate> leaf;
  if (chain.Count() > 0) {
    // Entry 0, the leaf, is the one the renegotiation check compares and
    // RefuseUnreadableCertificate measures.
    TORNELL_TRY(pending.peerCertificateDer.Set(chain.Get(0), chain.EntryLength(0)));
    // Without an extended master secret a renegotiation that changes the
    // server's certificate is the triple handshake's precondition: the
    // server stays the one the first handshake authenticated.
    const bool renegotiating = role != 0 && current.HasHelloRandom() != 0;
    // Only a certificate whose bytes differ is refused. The same certificate, or none recorded
    // before, passes.
    if (renegotiating && !current.peerCertificateDer.IsEmpty() &&
        !current.peerCertificateDer.Equals(pending.peerCertificateDer)) {
      return FailWithAlert(tlsalert::kIllegalParameter, kStatusCertificateRefused,
                           "The server certificate changed in a renegotiation");
    }
    // The allocation uses nothrow, so running out of memory returns kStatusNoMemory instead of
    // throwing.
    leaf.reset(new (std::nothrow) pki::X509Certificate());
    if (leaf == nullptr) return kStatusNoMemory;
    // Any decoding failure goes to RefuseUnreadableCertificate, which picks the cause text from
    // the certificate's size.
    if (pending.DecodePeerCertificate(*leaf) != kStatusOk) return RefuseUnreadableCertificate();
    TORNELL_TRY(pending.peerKeyAlgorithm.Set(leaf->GetKeyAlgorithm()));
    // The suite chose the key: a certificate of another one cannot serve it.
    const int suiteKey = tls12Client ? SuiteKeyByte(suite.GetKeyExchange()) : 0;
    // A DHE_DSS suite needs byte 2; a certificate reporting RSA gives 1, so
    // unsupported_certificate is sent.
    if (suiteKey != 0 && SignatureByteOf(pending.peerKeyAlgorithm.CStr()) != suiteKey) {
      return FailWithAlertOnly(kAlertUnsupportedCertificate);
    }
    // The key goes into pending before the curve lookup below, which asks pending for it.
    TORNELL_TRY(pending.RememberPeerKey(*leaf));
    // A client proves its key with a signature: its certificate must allow one (RFC 5246 section 7.4.6).
    pki::CertificateProfile profile;
    // Only a server checks the client's certificate here. A certificate without a key-usage
    // extension, or one whose profile cannot be read, passes.
    if (role == 0 && pki::ReadCertificateProfile(*leaf, profile) == kStatusOk && profile.hasKeyUsage &&
        (profile.keyUsage & kKeyUsageDigitalSignature) == 0) {
      return FailWithAlertOnly(kAlertUnsupportedCertificate);
    }
    EcKey curveKey;
    // peerCurveGroup is 0 for a key that is not EC. ProcessTls13CertificateVerify compares it with
    // the curve an ECDSA scheme names.
    peerCurveGroup = pending.GetEcKey(curveKey) == kStatusOk ? DhParameters::CurveIndexToGroup(curveKey.curveIndex) : 0;
  } else if (role == 0 && authenticateClients != 0) {
    // The client learns why it is refused (RFC 5246 section 7.4.6).
    return FailWithAlert(tlsalert::kHandshakeFailure, kStatusHandshakeFailed,
                         "Client did not send any certificates and SSLAuthenticateClients is true");
  } else if (role != 0) {
    // A server always names itself.
    return FailWithAlertOnly(tlsalert::kDecodeError);
  }
  // VerifyPeerCertificate takes ownership of the leaf. It may record a failure itself, which is
  // returned ahead of the verdict, and a verdict other than 1 gives kStatusNameMismatch.
  const int verdict = VerifyPeerCertificate(chain, std::move(leaf));
  if (failure != 0) return failure;
  if (verdict != 1) return kStatusNameMismatch;
  const int kind = suite.GetKeyExchange();
  // Fixed ECDH suites use the certificate's EC point as the server's share. The pending exchange
  // is therefore rebuilt on that curve with that point, and a point it refuses counts as a bad
  // certificate.
  if (kind == keyexchange::kEcdhEcdsa || kind == keyexchange::kEcdhRsa) {
    EcKey key;
    if (pending.GetEcKey(key) != kStatusOk) return FailWithAlertOnly(kBadCertificate);
    TORNELL_TRY(pending.keyExchange.Reset());
    (void)pending.keyExchange.UseEllipticCurve(1);
    (void)pending.keyExchange.SetCurveIndex(key.curveIndex);
    if (pending.keyExchange.SetPeerPoint(key.X, key.Y) != kStatusOk) return FailWithAlertOnly(kBadCertificate);
  }
  // A TLS 1.2 client moves to step 1 and stays in the server flight. Every other case now expects
  // CertificateVerify.
  if (tls12Client) {
    serverFlightStep = kStepCertificate;
    return kStatusOk;
  }
  handshakeState = tlsstate::kPeerCertificate;
  return kStatusOk;
}

// Dispatches ServerKeyExchange by key-exchange kind to the ECDHE, RSA-export or DHE reader. Each
// reader parses its parameters, checks the signature unless the suite is anonymous, and stores the
// result in pending.
int TlsEngine::ProcessServerKeyExchange(WireBuffer& in, int length) {
  TORNELL_TRY(Status("ServerKeyExchange message received"));
  const CipherSuite& suite = pending.readState.Suite();
  const int kind = suite.GetKeyExchange();
  const bool anonymous = suite.IsAnonymous() != 0;
  // An anonymous suite has no Certificate, so the message comes straight after ServerHello at step
  // 0. Otherwise it must follow the Certificate at step 1.
  const int wanted = anonymous ? 0 : kStepCertificate;
  // Static RSA and fixed ECDH kinds never take this message; RSA_EXPORT may.
  const bool allowed = NeedsServerKeyExchange(kind) || kind == keyexchange::kRsaExport;
  if (role == 0 || handshakeState != tlsstate::kServerFlight || serverFlightStep != wanted || !allowed) {
    return RejectUnexpectedMessage("ServerKeyExchange");
  }
  int status = kStatusOk;
  if (kind == keyexchange::kEcdheEcdsa || kind == keyexchange::kEcdheRsa || kind == keyexchange::kEcdhAnon) {
    status = ProcessEcdheServerKeyExchange(in, length);
  } else if (kind == keyexchange::kRsaExport) {
    status = ProcessRsaServerKeyExchange(in, length);
  } else {
    status = ProcessDheServerKeyExchange(in, length);
  }
  TORNELL_TRY(status);
  // failure is checked as well as the returned status before the step advances to 2.
  if (failure != 0) return failure;
  serverFlightStep = kStepKeyExchange;
  return kStatusOk;
}

// The digest a signature over the key exchange uses. In TLS 1.2 the scheme
// the server names must be one the hello offered, and fit the key.
int TlsEngine::KeyExchangeDigest(tls::MessageReader& read, const char*& digest) {
  // Before TLS 1.2 the digest follows from the key alone: an RSA key signs MD5SHA1, any other key
  // SHA1, and no scheme is read from the message.
  const int keyByte = SignatureByteOf(pending.peerKeyAlgorithm.CStr());
  digest = keyByte == 1 ? "MD5SHA1" : "SHA1";
  pending.peerSignatureScheme = 0;
  if (pending.version != 0x0303) return kStatusOk;
  // In TLS 1.2 a two-byte scheme follows the parameters. PSS codes take their hash from the whole
  // scheme; other codes take it from the high byte, and their low byte names the signature
  // algorithm.
  const int scheme = read.U16();
  if (read.Bad()) return FailWithAlertOnly(tlsalert::kDecodeError);
  const bool rsaPss = scheme >= 0x0804 && scheme <= 0x0806;
  digest = rsaPss ? tls::SignatureSchemeHash(scheme) : tls::Tls12HashName(scheme >> 8);
  const int signature = rsaPss ? 1 : scheme & 0xFF;
  // 0x0403 gives signature byte 3, so it needs an EC key and must appear in
  // offeredSignatureSchemes. 0x0804 counts as signature 1 and needs an RSA key.
  if (!offeredSignatureSchemes.Has(scheme) || digest == nullptr || signature != keyByte) {
    return FailWithAlertOnly(tlsalert::kIllegalParameter);
  }
  // The verification reads the padding off the scheme.
  pending.peerSignatureScheme = scheme;
  return kStatusOk;
}

// Reads an ECDHE ServerKeyExchange: curve type, named group and the server's point. It checks the
// group against the client's offer and loads the point into a fresh DhParameters.
int TlsEngine::ProcessEcdheServerKeyExchange(WireBuffer& in, int length) {
  tls::MessageReader read(in, length);
  const int start = read.Position();
  const int curveType = read.U8();
  if (read.Bad()) return FailWithAlertOnly(tlsalert::kDecodeError);
  // A curve type other than 3 ends the handshake with kStatusNegotiationFailed, and no alert is
  // sent here.
  if (curveType != 3) return kStatusNegotiationFailed;
  const int group = read.U16();
  ByteString point;
  if (!read.Vector(1, point)) return FailWithAlertOnly(tlsalert::kDecodeError);
  // The group is reported before it is checked, so the status shows even a group that is then
  // refused.
  TORNELL_TRY(ReportSelectedGroup(group));
  // The group must be one the hello listed.
  bool offered = false;
  // The walk covers the client's configured TLS 1.2 group list. The lambda only records a match
  // and never stops the walk.
  TORNELL_TRY(tls::ForEachListedId(tls12SupportedGroups.CStr(), tls::ListKind::kGroups, false,
                                   [&offered, group](int id, const char*, int) {
                                     offered = offered || id == group;
                                     return kStatusOk;
                                   }));
  // Besides being offered, the group must pass IsNistCurveGroup. Any other group in an ECDHE
  // message is illegal_parameter.
  if (!offered || IsNistCurveGroup(group) == 0) return FailWithAlertOnly(tlsalert::kIllegalParameter);
  // The exchange is built apart from pending, so pending.keyExchange changes only after
  // AcceptKeyExchangeParameters has verified the signature.
  DhParameters built(role);
  (void)built.UseEllipticCurve(1);
  (void)built.SetGroup(group, 1);
  if (built.SetPeerPublic(point) != kStatusOk) return FailWithAlertOnly(tlsalert::kIllegalParameter);
  // start marks the curve-type byte, so the signed span runs from the curve type through the
  // point.
  return AcceptKeyExchangeParameters(in, read, start, built);
}

// The peer's first certificate cannot be read: too large to take, or no certificate.
int TlsEngine::RefuseUnreadableCertificate() {
  // The size picks the cause text. Both cases send the bad-certificate alert.
  const int size = pending.peerCertificateDer.Length();
  InlineString<160> cause;
  if (size > pki::walk::kMaxCertificateBytes) {
    TORNELL_TRY(cause.Set("a certificate of "));
    TORNELL_TRY(cause.AppendInt(size));
    TORNELL_TRY(cause.Append(" bytes, over the bound of "));
    TORNELL_TRY(cause.AppendInt(pki::walk::kMaxCertificateBytes));
  } else {
    TORNELL_TRY(cause.Set("the peer's certificate could not be decoded"));
  }
  return FailWithAlertOnly(kBadCertificate, cause.CStr());
}

// The parameters read since `start` are signed by the server unless the suite
// is anonymous, where nothing may follow them; then they become the pending
// key exchange.
int TlsEngine::AcceptKeyExchangeParameters(WireBuffer& in, tls::MessageReader& read, int start,
                                           const DhParameters& built) {
  // params copies the bytes from start to the reader's position: the exact span that is signed
  // after the two randoms.
  ByteString params;
  TORNELL_TRY(params.Set(read.At(start), read.Position() - start));
  if (pending.readState.Suite().IsAnonymous() == 0) {
    const char* digest = nullptr;
    // KeyExchangeDigest consumes the TLS 1.2 scheme from the same reader, so read.Left() then
    // counts only the signature bytes.
    TORNELL_TRY(KeyExchangeDigest(read, digest));
    if (failure != 0) return failure;
    TORNELL_TRY(VerifyKeyExchangeSignature(params, in, read.Left(), digest));
    if (failure != 0) return failure;
  } else if (!read.AtEnd()) {
    return FailWithAlertOnly(tlsalert::kDecodeError);
  }
  // Only after every check does the built exchange replace pending.keyExchange.
  return pending.keyExchange.CopyFrom(built);
}

// Reads the DHE parameters p, g and Ys, each behind a two-byte length, and applies the size floor
// before taking Ys.
int TlsEngine::ProcessDheServerKeyExchange(WireBuffer& in, int length) {
  tls::MessageReader read(in, length);
  const int start = read.Position();
  ByteString p, g, ys;
  if (!read.Vector(2, p) || !read.Vector(2, g) || !read.Vector(2, ys)) {
    return FailWithAlertOnly(tlsalert::kDecodeError);
  }
  DhParameters built(role);
  (void)built.SetP(p);
  (void)built.SetG(g);
  // The prime's real size, not its byte count: a 2047-bit modulus is no
  // 2048-bit group. Below 2048 bits a group is within reach of precomputation,
  // as OpenSSL's default security level (and so curl) holds it.
  const int primeBits = BigEndian::BitLength(p.Data(), p.Length());
  if (relaxedChecks == 0 && primeBits < kMinDhBits) {
    // The alert is sent before the fatal error is raised. A send that would block still lets the
    // error be raised; any other send error is returned as it is.
    const int sent = SendAlert(tlsalert::kFatal, tlsalert::kIllegalParameter);
    if (sent != kStatusOk && sent != kWouldBlock) return sent;
    InlineString<160> text;
    TORNELL_TRY(text.Set("Received a weak ephemeral Diffie-Hellman key ("));
    TORNELL_TRY(text.AppendInt(primeBits));
    TORNELL_TRY(text.Append(" bits, less than 2048) in Server Key Exchange handshake message."));
    return RaiseFatal(kStatusIntegrityFailed, text.CStr());
  }
  if (built.SetPeerPublic(ys) != kStatusOk) return FailWithAlertOnly(tlsalert::kIllegalParameter);
  return AcceptKeyExchangeParameters(in, read, start, built);
}

// Reads an RSA_EXPORT temporary key, modulus then exponent, verifies the server's signature over
// it and stores it with SetEphemeralRsaKey. There is no anonymous path here.
int TlsEngine::ProcessRsaServerKeyExchange(WireBuffer& in, int length) {
  tls::MessageReader read(in, length);
  const int start = read.Position();
  RsaKey key;
  if (!read.Vector(2, key.n) || !read.Vector(2, key.e)) return FailWithAlertOnly(tlsalert::kDecodeError);
  ByteString params;
  TORNELL_TRY(params.Set(read.At(start), read.Position() - start));
  const char* digest = nullptr;
  TORNELL_TRY(KeyExchangeDigest(read, digest));
  if (failure != 0) return failure;
  TORNELL_TRY(VerifyKeyExchangeSignature(params, in, read.Left(), digest));
  if (failure != 0) return failure;
  return pending.SetEphemeralRsaKey(key);
}

int TlsEngine::VerifyKeyExchangeSignature(const ByteString& params, WireBuffer& in, int end, const char* digest) {
  // A negative peerKeyUsage skips this check. Otherwise the digital-signature bit must be set
  // before any signature is looked at.
  if (peerKeyUsage >= 0 && (peerKeyUsage & kKeyUsageDigitalSignature) == 0) {
    return FailWithAlert(kAlertUnsupportedCertificate, kStatusCertificateRefused,
                         "The server certificate's key usage does not allow signatures");
  }
  // end is the count of bytes left after the parameters, and the signature must fill them exactly.
  tls::MessageReader read(in, end);
  ByteString signature;
  if (!read.Vector(2, signature) || !read.AtEnd()) return FailWithAlertOnly(tlsalert::kDecodeError);
  ByteString data, hash;
  // The signed data is the client random, the server random, then the parameters, hashed with the
  // digest KeyExchangeDigest chose.
  TORNELL_TRY(tls::Concat3(pending.clientRandom, pending.serverRandom, params, data));
  TORNELL_TRY(DigestByName(digest, data, hash));
  if (pending.VerifyWithPeer(hash, signature, digest) != kStatusOk) {
    return FailWithAlert(tlsalert::kDecryptError, kStatusHandshakeFailed, "Failed to verify key exchange signature");
  }
  return kStatusOk;
}

// TLS 1.3 requests go to their own reader. The rest of this method serves a TLS 1.2-or-below
// client inside the server flight.
int TlsEngine::ProcessCertificateRequest(WireBuffer& in, int length) {
  TORNELL_TRY(Status("CertificateRequest message received"));
  if (tls13 != 0) return ProcessTls13CertificateRequest(in, length);
  const CipherSuite& suite = pending.readState.Suite();
  // It is allowed after the Certificate (step 1) when the suite needs no ServerKeyExchange, or
  // after that message (step 2). It is never allowed twice or in an anonymous suite. With DHE_RSA
  // at step 1 it is rejected, because ServerKeyExchange has not come yet.
  if (role == 0 || handshakeState != tlsstate::kServerFlight || serverFlightStep < kStepCertificate ||
      serverFlightStep >= kStepCertificateRequest || suite.IsAnonymous() != 0 ||
      (serverFlightStep == kStepCertificate && NeedsServerKeyExchange(suite.GetKeyExchange()))) {
    return RejectUnexpectedMessage("CertificateRequest");
  }
  tls::MessageReader read(in, length);
  ByteString types, algorithms, authorities;
  if (!read.Vector(1, types)) return FailWithAlertOnly(tlsalert::kDecodeError);
  // Only TLS 1.2 carries signature pairs; earlier versions go straight to the authorities.
  if (pending.version == 0x0303) {
    // A list of pairs, never empty (RFC 5246 section 7.4.4).
    if (!read.Vector(2, algorithms) || algorithms.IsEmpty() || algorithms.Length() % 2 != 0) {
      return FailWithAlertOnly(tlsalert::kDecodeError);
    }
    TORNELL_TRY(peerSignatureAlgorithms.Assign(algorithms));
  }
  // The authority list is read only to check framing, and it must end the message.
  if (!read.Vector(2, authorities) || !read.AtEnd()) return FailWithAlertOnly(tlsalert::kDecodeError);
  // certificateRequested makes ProcessServerHelloDone add Certificate and CertificateVerify to the
  // client's flight.
  pending.certificateRequested = 1;
  serverFlightStep = kStepCertificateRequest;
  return kStatusOk;
}

// Context, then extensions, of which signature_algorithms is required.
int TlsEngine::ProcessTls13CertificateRequest(WireBuffer& in, int length) {
  // A TLS 1.3 client takes the request only right after the encrypted extensions.
  if (role == 0 || handshakeState != tlsstate::kTls13Extensions) return RejectUnexpectedMessage("CertificateRequest");
  tls::MessageReader read(in, length);
  ByteString context, extensions;
  if (!read.Vector(1, context) || !read.Vector(2, extensions) || !read.AtEnd()) {
    return FailWithAlertOnly(tlsalert::kDecodeError);
  }
  // Only a request after the handshake names a context (RFC 8446 4.3.2).
  if (!context.IsEmpty()) return FailWithAlertOnly(tlsalert::kIllegalParameter);
  // The extension block gets its own buffer and reader, so each body is read within the block's
  // bounds.
  WireBuffer block(extensions.Data(), 0, extensions.Length());
  tls::MessageReader fields(block, extensions.Length());
  bool schemes = false;
  // Unknown extension types are passed over. A body that cannot be read ends the loop.
  while (!fields.Bad() && fields.Left() > 0) {
    const int type = fields.U16();
    ByteString body;
    if (!fields.Vector(2, body)) break;
    if (type == kExtSignatureAlgorithms) {
      // The schemes behind their length, never none (RFC 8446 section 4.2.3).
      const int listLength = body.Length() >= 2 ? body.ByteAt(0) << 8 | body.ByteAt(1) : -1;
      if (listLength != body.Length() - 2 || listLength == 0 || listLength % 2 != 0) {
        return FailWithAlertOnly(tlsalert::kDecodeError);
      }
      TORNELL_TRY(peerSignatureAlgorithms.Set(body.Data() + 2, listLength));
      schemes = true;
    }
  }
  if (fields.Bad()) return FailWithAlertOnly(tlsalert::kDecodeError);
  if (!schemes) return FailWithAlertOnly(tlsalert::kMissingExtension);
  // Without a key of its own the client answers with an empty list.
  if (pending.HasOwnKey() != 0) {
    // This choice may record a failure, which is returned before any request state is stored.
    TORNELL_TRY(ChooseTls13OwnScheme(peerSignatureAlgorithms));
    if (failure != 0) return failure;
  }
  // Both pending and current get the context and the requested flag.
  TORNELL_TRY(pending.certificateRequestContext.Assign(context));
  TORNELL_TRY(current.certificateRequestContext.Assign(context));
  pending.certificateRequested = current.certificateRequested = 1;
  handshakeState = tlsstate::kCertificateRequest;
  return kStatusOk;
}

// Closes the server flight for a TLS 1.2-or-below client and sends the client's whole answer as
// one flight.
int TlsEngine::ProcessServerHelloDone(WireBuffer&, int length) {
  TORNELL_TRY(Status("ServerHelloDone message received"));
  const CipherSuite& suite = pending.readState.Suite();
  const bool anonymous = suite.IsAnonymous() != 0;
  // ECDHE_RSA at step 1 has had no ServerKeyExchange yet, so ServerHelloDone is rejected.
  const bool keyExchangeMissing = NeedsServerKeyExchange(suite.GetKeyExchange()) && serverFlightStep < kStepKeyExchange;
  if (role == 0 || handshakeState != tlsstate::kServerFlight || (!anonymous && serverFlightStep < kStepCertificate) ||
      keyExchangeMissing) {
    return RejectUnexpectedMessage("ServerHelloDone");
  }
  // ServerHelloDone has an empty body.
  if (length != 0) return FailWithAlertOnly(tlsalert::kDecodeError);
  if (anonymous) {
    // Nobody vouches for an anonymous server: the owner decides.
    StringList none;
    // An empty chain with no leaf asks the owner to accept a server that has no certificate. As in
    // ProcessCertificate, failure is checked before the verdict.
    const int verdict = VerifyPeerCertificate(none, nullptr);
    if (failure != 0) return failure;
    if (verdict != 1) return kStatusNameMismatch;
  }
  // The state moves before sending, so the server's ChangeCipherSpec and Finished are what is
  // expected next.
  handshakeState = tlsstate::kAwaitFinished;
  // BeginFlight and FlushFlight bracket the messages so they leave together. The flush runs even
  // after a send error, but its result counts only when all sends succeeded, and a flush that
  // would block counts as success.
  BeginFlight();
  int status = kStatusOk;
  // The order is Certificate, ClientKeyExchange, CertificateVerify, ChangeCipherSpec, Finished.
  // The first failure skips the messages after it.
  if (pending.certificateRequested != 0) status = SendCertificate();
  if (status == kStatusOk) status = SendClientKeyExchange();
  if (status == kStatusOk && pending.certificateRequested != 0) status = SendCertificateVerify();
  if (status == kStatusOk) status = SendChangeCipherSpec();
  if (status == kStatusOk) status = SendFinished(pending);
  const int flushed = FlushFlight();
  TORNELL_TRY(status);
  if (failure != 0) return failure;
  return flushed == kWouldBlock ? kStatusOk : flushed;
}

// Verifies the peer's CertificateVerify right after its Certificate, in either role. TLS 1.3 goes
// to its own reader.
int TlsEngine::ProcessCertificateVerify(WireBuffer& in, int length) {
  TORNELL_TRY(Status("CertificateVerify message received"));
  if (handshakeState != tlsstate::kPeerCertificate) return RejectUnexpectedMessage("CertificateVerify");
  if (tls13 != 0) return ProcessTls13CertificateVerify(in, length);
  tls::MessageReader read(in, length);
  // TLS 1.2 names the scheme first; earlier versions carry only the signature.
  if (pending.version == 0x0303) pending.peerSignatureScheme = read.U16();
  ByteString signature;
  if (!read.Vector(2, signature) || !read.AtEnd()) return FailWithAlertOnly(tlsalert::kDecodeError);
  const bool rsa = SignatureByteOf(pending.peerKeyAlgorithm.CStr()) == 1;
  ByteString value;
  const char* digest = rsa ? "MD5SHA1" : "SHA1";
  // SSL 3.0 hashes the transcript together with the master secret by its own method.
  if (pending.version == 0x0300) {
    TORNELL_TRY(Ssl3HandshakeHash(nullptr, pending.masterSecret, handshakeMessages, value));
    // DSA and ECDSA keys sign the SHA-1 hash alone (RFC 6101 section 5.6.8).
    if (!rsa) TORNELL_TRY(value.Substring(kSsl3Md5Length));
  } else if (pending.version == 0x0303) {
    digest = tls::Tls12HashName(pending.peerSignatureScheme >> 8);
    // A server takes only the pairs its CertificateRequest listed.
    const bool requested = pending.peerSignatureScheme == 0x0401 || pending.peerSignatureScheme == 0x0202 ||
                           pending.peerSignatureScheme == 0x0403;
    // A server accepts only the three pairs tested above; a client accepts any pair with a known
    // hash. In both roles the pair's low byte must match the key, so 0x0403 needs byte 3, an EC
    // key.
    if (digest == nullptr || (role == 0 && !requested) ||
        (pending.peerSignatureScheme & 0xFF) != SignatureByteOf(pending.peerKeyAlgorithm.CStr())) {
      return FailWithAlertOnly(tlsalert::kIllegalParameter);
    }
    ByteString messages;
    TORNELL_TRY(messages.Set(handshakeMessages.Data(), handshakeMessages.Length()));
    TORNELL_TRY(DigestByName(digest, messages, value));
  } else if (rsa) {
    TORNELL_TRY(pending.TranscriptHash(handshakeMessages, value));
  } else {
    ByteString messages;
    TORNELL_TRY(messages.Set(handshakeMessages.Data(), handshakeMessages.Length()));
    TORNELL_TRY(DigestByName("SHA1", messages, value));
  }
  // A failed signature raises the fatal error without sending an alert here, unlike the TLS 1.3
  // path.
  if (pending.VerifyWithPeer(value, signature, digest) != kStatusOk) {
    TORNELL_TRY(Status("Could not validate client certificate verify message"));
    return RaiseFatal(kStatusHandshakeFailed, "Could not verify certificate verify signature");
  }
  handshakeState = tlsstate::kAwaitFinished;
  return kStatusOk;
}

int TlsEngine::ProcessTls13CertificateVerify(WireBuffer& in, int length) {
  tls::MessageReader read(in, length);
  const int scheme = read.U16();
  ByteString signature;
  if (!read.Vector(2, signature) || !read.AtEnd()) return FailWithAlertOnly(tlsalert::kDecodeError);
  const char* hashName = tls::SignatureSchemeHash(scheme);
  if (hashName == nullptr || !Tls13SchemeFits(scheme, SignatureByteOf(pending.peerKeyAlgorithm.CStr()))) {
    return FailWithAlertOnly(tlsalert::kIllegalParameter);
  }
  if (role != 0) {
    // A server signs with a scheme the hello offered; an ECDSA scheme names
    // its curve, which must be the key's.
    const int curve = scheme == 0x0403 ? 23 : scheme == 0x0503 ? 24 : scheme == 0x0603 ? 25 : 0;
    // 0x0503 maps to 24 and needs a peerCurveGroup of 24 from the certificate. An RSA scheme maps
    // to 0 and skips the curve test.
    if (!offeredSignatureSchemes.Has(scheme) || (curve != 0 && curve != peerCurveGroup)) {
      return FailWithAlertOnly(tlsalert::kIllegalParameter);
    }
    // The same key-usage rule applies as for a TLS 1.2 ServerKeyExchange signature.
    if (peerKeyUsage >= 0 && (peerKeyUsage & kKeyUsageDigitalSignature) == 0) {
      return FailWithAlert(kAlertUnsupportedCertificate, kStatusCertificateRefused,
                           "The server certificate's key usage does not allow signatures");
    }
  }
  pending.peerSignatureScheme = scheme;
  ByteString digest;
  TORNELL_TRY(pending.Tls13CertificateVerifyDigest(handshakeMessages, 0, digest));
  if (pending.VerifyWithPeer(digest, signature, hashName) != kStatusOk) {
    // Here a decrypt_error alert goes out before the fatal error. A send that would block still
    // lets the error be raised.
    const int sent = SendAlert(tlsalert::kFatal, kDecryptError);
    if (sent != kStatusOk && sent != kWouldBlock) return sent;
    return RaiseFatal(kStatusHandshakeFailed, "Could not verify certificate verify signature");
  }
  // The record states already live in current; it takes the peer's identity.
  TORNELL_TRY(current.TakeNegotiated(pending));
  // The scheme is set on current after TakeNegotiated, so this value is the one kept, whatever
  // TakeNegotiated copies.
  current.peerSignatureScheme = scheme;
  handshakeState = tlsstate::kAwaitFinished;
  return kStatusOk;
}

// Checks the peer's Finished against one computed from current. On a match, its verify_data is
// kept.
int TlsEngine::ProcessFinished(WireBuffer& in, int length) {
  // In TLS 1.2 and below the peer's keys must be in force before its Finished.
  if (handshakeState != tlsstate::kAwaitFinished || (tls13 == 0 && changeCipherSpecSeen == 0)) {
    return RejectUnexpectedMessage("Finished");
  }
  ByteString theirs;
  tls::MessageReader read(in, length);
  // The whole body is the verify_data; its length is checked only against ours below.
  if (!read.Bytes(length, theirs)) return FailWithAlertOnly(tlsalert::kDecodeError);
  TORNELL_TRY(SecretDump("theirVerify", theirs));
  ByteString label, ours;
  TORNELL_TRY(current.FinishedLabel(0, label));
  TORNELL_TRY(SecretDump("label", label));
  TORNELL_TRY(ComputeFinished(current, label, 0, ours));
  TORNELL_TRY(SecretDump("ourVerify", ours));
  // A verify_data of the wrong size does not decode; one of the right size
  // that differs fails the check of the transcript (RFC 8446 section 4.4.4).
  if (theirs.Length() != ours.Length()) return FailWithAlertOnly(tlsalert::kDecodeError);
  if (!ct::BytesEqual(theirs.Data(), ours.Data(), size_t(ours.Length()))) {
    // A mismatch sends decrypt_error and raises an integrity failure. A send that would block
    // still lets the error be raised.
    const int sent = SendAlert(tlsalert::kFatal, tlsalert::kDecryptError);
    if (sent != kStatusOk && sent != kWouldBlock) return sent;
    return RaiseFatal(kStatusIntegrityFailed, "Could not verify the Finished message received");
  }
  // ProcessClientHello compares a renegotiating client's renegotiation_info with peerVerifyData,
  // so this value binds the next handshake to this one.
  TORNELL_TRY(peerVerifyData.Assign(theirs));
  return Status("Finished message received and verified successfully");
}

}  // namespace tornell
