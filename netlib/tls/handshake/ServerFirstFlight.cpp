// The server's first flight: ServerHello (or a HelloRetryRequest), then in
// TLS 1.3 EncryptedExtensions, Certificate, CertificateVerify and Finished,
// in TLS 1.0 to 1.2 Certificate, ServerKeyExchange, CertificateRequest and
// ServerHelloDone, or ChangeCipherSpec and Finished for a resumed session.
#include <tornell/core/base/Status.h>
#include <tornell/pki/store/SelectedCertificate.h>
#include <tornell/tls/engine/TlsEngine.h>
#include <tornell/tls/engine/TlsSettingLists.h>
#include <tornell/tls/suites/CipherSuite.h>
#include <tornell/tls/handshake/HandshakeNumbers.h>
#include <tornell/tls/handshake/MessageWriter.h>

namespace tornell {

using namespace hs;
namespace {

// Written as the first byte of the ECDH ServerKeyExchange parameters, ahead of the two-byte group
// id; in the RFC 4492 ECCurveType list, 3 is named_curve.
constexpr int kNamedCurve = 3;
// The pairs a TLS 1.2 CertificateRequest lists; ProcessCertificateVerify takes these alone.
constexpr const char* kRequestedClientPairs = "sha256-rsa,sha1-dsa,sha256-ecdsa";


// A message that is queued but not yet written out counts as sent, so a flight keeps going. Every
// other status passes through unchanged.
int Sent(int status) { return status == TlsEngine::kWouldBlock ? kStatusOk : status; }

// Writes a two-byte big-endian length and then the bytes. For example, a 3-byte value becomes 00
// 03 followed by those three bytes.
int PutVector16(WireBuffer& out, const ByteString& bytes) {
  TORNELL_TRY(out.PutU16(bytes.Length()));
  return out.PutBytes(bytes);
}

// The digest and TLS 1.2 signature pair of a ServerKeyExchange.
struct KeyExchangeSignature {
  // SHA1 with pair 0 is the result for versions before TLS 1.2: a zero pair means
  // FinishKeyExchange writes no two-byte pair before the signature.
  const char* digest = "SHA1";
  int pair = 0;
};

// The high byte of a TLS 1.2 pair names the hash. For example, 0x0401 has high byte 4, giving
// SHA256. Any other high byte gives nullptr, which makes Signs reject the pair.
const char* HashOfPair(int pair) {
  switch (pair >> 8) {
    case 2: return "SHA1";
    case 3: return "SHA224";
    case 4: return "SHA256";
    case 5: return "SHA384";
    case 6: return "SHA512";
    default: return nullptr;
  }
}

// Whether the own key signs with this TLS 1.2 pair: PKCS#1 v1.5 or PSS (RSAE)
// for RSA, ECDSA with any hash, DSA with SHA-1 or SHA-256.
bool Signs(int signature, int pair) {
  // RSA (1) also accepts 0x0804 to 0x0806, whose low byte is not 1. Otherwise the low byte must
  // equal the signature and the hash must be known. For example, ECDSA (3) with 0x0503 passes with
  // SHA384, while DSA (2) passes only 0x0202 and 0x0402.
  if (signature == 1 && pair >= 0x0804 && pair <= 0x0806) return true;
  return (pair & 0xFF) == signature && HashOfPair(pair) != nullptr &&
         (signature != 2 || pair == 0x0202 || pair == 0x0402);
}

// The pairs 0x0804 to 0x0806 have high byte 8, which HashOfPair does not know, so they are mapped
// here. Every other pair falls through to the high-byte lookup.
const char* HashOfScheme(int pair) {
  switch (pair) {
    case 0x0804: return "SHA256";
    case 0x0805: return "SHA384";
    case 0x0806: return "SHA512";
    default: return HashOfPair(pair);
  }
}

// The TLS 1.2 pair comes from the client's signature_algorithms, in its
// order; a client without the extension takes SHA-1 (RFC 5246 7.4.1.4.1).
KeyExchangeSignature SignatureFor(const CipherSuite& suite, int version, int listed, const ByteString& offered) {
  KeyExchangeSignature s;
  const int kind = suite.GetKeyExchange();
  // The signature code chosen here is what Signs compares against the low byte of each pair: ECDSA
  // for ECDHE_ECDSA, RSA for an RSA certificate or RSA export, and DSA otherwise.
  const int signature = kind == keyexchange::kEcdheEcdsa                                   ? 3
                        : suite.UsesRsaCertificate() != 0 || kind == keyexchange::kRsaExport ? 1
                                                                                           : 2;
  // Before TLS 1.2 there is no pair to negotiate. RSA signs the combined MD5 and SHA-1 digest, and
  // DSA signs SHA-1.
  if (version != 0x0303) {
    s.digest = signature == 1 ? "MD5SHA1" : "SHA1";
    return s;
  }
  // With no signature_algorithms from the client, the pair is SHA-1 (0x02) with the suite's
  // signature. The digest stays SHA1, so an RSA suite gives 0x0201.
  if (listed == 0) {
    s.pair = 0x0200 | signature;
    return s;
  }
  // Reads the offered list two bytes at a time, in the client's order. A trailing odd byte is
  // never read, because the loop needs i + 1 inside the length.
  for (int i = 0; i + 1 < offered.Length(); i += 2) {
    const int pair = (offered.ByteAt(i) << 8) | offered.ByteAt(i + 1);
    if (Signs(signature, pair)) {
      s.pair = pair;
      s.digest = HashOfScheme(pair);
      return s;
    }
  }
  // No offered pair fits the own key. A null digest is how CanSignKeyExchange and
  // FinishKeyExchange both learn that no signature can be made.
  s.digest = nullptr;
  return s;
}

}  // namespace

int TlsEngine::CanSignKeyExchange(const CipherSuite& suite) const {
  const int kind = suite.GetKeyExchange();
  // Suites that sign their key exchange: ECDHE with either certificate, the DH kinds from kDheDss
  // up to but not including kDhAnon, and RSA export. Everything else answers 1 at once.
  const bool signs = kind == keyexchange::kEcdheEcdsa || kind == keyexchange::kEcdheRsa ||
                     (kind >= keyexchange::kDheDss && kind < keyexchange::kDhAnon) || kind == keyexchange::kRsaExport;
  if (!signs || suite.IsAnonymous() != 0) return 1;
  return SignatureFor(suite, pending.version, clientSignatureAlgorithms, peerSignatureAlgorithms).digest != nullptr
             ? 1
             : 0;
}

int TlsEngine::SendServerHello(TlsSecurityContext& context) {
  WireBuffer message;
  TORNELL_TRY(BeginHandshakeMessage(kServerHello, message));
  tls::MessageWriter out(message);
  // TLS 1.3 puts 0x0303 in the legacy version field. The real version goes in supported_versions
  // further down.
  out.U16(context.IsTls13() != 0 ? 0x0303 : context.version);
  out.Bytes(context.serverRandom);
  out.U8(context.sessionId.Length());
  out.Bytes(context.sessionId);
  const int code = context.readState.Suite().GetCode();
  out.U16(code);
  // Compression method: null.
  out.U8(0);
  // Written only when it holds an extension.
  const int block = out.Open(2);
  if (context.IsTls13() != 0) {
    ByteString key;
    TORNELL_TRY(context.keyExchange.GetOwnPublicPadded(key));
    const int share = out.OpenExtension(kExtKeyShare);
    out.U16(context.keyExchange.GetGroupId());
    out.U16(key.Length());
    out.Bytes(key);
    out.CloseExtension(share);
    // supported_versions is written by hand: type, a length of 2, then the version.
    out.U16(kExtSupportedVersions);
    out.U16(2);
    out.U16(context.version);
  } else {
    if (secureRenegotiation != 0) {
      // Empty at first; a renegotiation names both Finished of the last handshake.
      const int extension = out.OpenExtension(kExtRenegotiationInfo);
      // The one-byte length covers the client's Finished data followed by the server's. Both are
      // empty on a first handshake, so the vector is just a zero byte.
      const int binding = out.Open(1);
      out.Bytes(peerVerifyData);
      out.Bytes(ownVerifyData);
      out.Close(binding, 1);
      out.CloseExtension(extension);
    }
    // An extension the client did not send has no place in the answer (RFC 5246 7.4.1.4).
    if (CipherSuite::IsEccCode(code) != 0 && clientPointFormats != 0) {
      // ec_point_formats: extension length 2, list length 1, then format 0 (uncompressed).
      out.U16(kExtEcPointFormats);
      out.U16(2);
      out.U8(1);
      out.U8(0);
    }
  }
  // Only the placeholder length was written, so it is removed. A hello without extensions then
  // ends at the compression byte.
  if (out.Offset() == block + 2) {
    out.Drop(2);
  } else {
    out.Close(block, 2);
  }
  TORNELL_TRY(out.Finish());
  TORNELL_TRY(Sent(SendHandshakeMessage(message)));
  return Status("ServerHello message sent");
}

int TlsEngine::SendHelloRetryRequest(TlsSecurityContext& context, int suite, int group) {
  WireBuffer message;
  TORNELL_TRY(BeginHandshakeMessage(kServerHello, message));
  tls::MessageWriter out(message);
  out.U16(0x0303);
  // The fixed retry random is what marks this ServerHello as a HelloRetryRequest. Its key_share
  // carries only the group the client must send next.
  out.Bytes(kRetryRandom, 32);
  out.U8(context.sessionId.Length());
  out.Bytes(context.sessionId);
  out.U16(suite);
  out.U8(0);
  const int block = out.Open(2);
  out.U16(kExtKeyShare);
  out.U16(2);
  out.U16(group);
  out.U16(kExtSupportedVersions);
  out.U16(2);
  out.U16(context.version);
  out.Close(block, 2);
  TORNELL_TRY(out.Finish());
  TORNELL_TRY(Sent(SendHandshakeMessage(message)));
  // Recorded after the send. SendServerFlight reads helloRetry so that the compatibility
  // ChangeCipherSpec, already sent below, does not go out a second time.
  context.helloRetry = 1;
  context.selectedGroup = group;
  TORNELL_TRY(SendCompatibilityChangeCipherSpec(context));
  return Status("HelloRetryRequest message sent");
}

int TlsEngine::SendCompatibilityChangeCipherSpec(TlsSecurityContext& context) {
  // The dummy one-byte ChangeCipherSpec goes only to a client that sent a session id, which is
  // what middlebox-compatible mode means here.
  if (context.sessionId.IsEmpty()) return kStatusOk;
  static const char kOne = 1;
  return Sent(SendRecord(kContentChangeCipherSpec, 0x0303, &kOne, 1));
}

int TlsEngine::SendEncryptedExtensions(TlsSecurityContext&) {
  WireBuffer message;
  TORNELL_TRY(BeginHandshakeMessage(kEncryptedExtensions, message));
  tls::MessageWriter out(message);
  // An empty extensions list.
  out.U16(0);
  TORNELL_TRY(out.Finish());
  TORNELL_TRY(Sent(SendHandshakeMessage(message)));
  return Status("Encrypted Extensions message sent");
}

// The own chain, leaf first.
int TlsEngine::SendServerCertificate() {
  StringList chain;
  // A selection without a certificate sends an empty list; the client decides.
  if (ownCertificate != nullptr && OwnChain(*ownCertificate, chain) != kStatusOk) TORNELL_TRY(chain.Clear());
  WireBuffer message;
  TORNELL_TRY(BeginHandshakeMessage(kCertificate, message));
  tls::MessageWriter out(message);
  // TLS 1.3 adds an empty request context before the list and an empty extensions field after each
  // entry. That makes 5 bytes of overhead per entry instead of 3: certificates of 1000 and 800
  // bytes total 1806 bytes in TLS 1.2 and 1810 in TLS 1.3.
  if (tls13 != 0) out.U8(0);
  const int perEntry = tls13 != 0 ? 5 : 3;
  int total = 0;
  for (int i = 0; i < chain.Count(); ++i) total += chain.EntryLength(i) + perEntry;
  out.U24(total);
  for (int i = 0; i < chain.Count(); ++i) {
    out.U24(chain.EntryLength(i));
    out.Bytes(chain.Get(i), chain.EntryLength(i));
    if (tls13 != 0) out.U16(0);
  }
  TORNELL_TRY(out.Finish());
  TORNELL_TRY(Sent(SendHandshakeMessage(message)));
  return Status("Certificate sent to peer");
}

int TlsEngine::SendServerCertificateVerify() {
  const char* hashName = tls::SignatureSchemeHash(pending.ownSignatureScheme);
  // A scheme with no known hash cannot be signed, so the handshake ends with a handshake_failure
  // alert.
  if (hashName == nullptr) return FailWithAlertOnly(tlsalert::kHandshakeFailure);
  ByteString digest, signature;
  TORNELL_TRY(pending.Tls13CertificateVerifyDigest(handshakeMessages, 1, digest));
  const int signed_ = pending.SignWithOwnKey(digest, hashName, signature);
  if (signed_ != kStatusOk) return RaiseFatal(kStatusHandshakeFailed, "Could not sign the certificate verify message");
  WireBuffer message;
  TORNELL_TRY(BeginHandshakeMessage(kCertificateVerify, message));
  tls::MessageWriter out(message);
  out.U16(pending.ownSignatureScheme);
  out.U16(signature.Length());
  out.Bytes(signature);
  TORNELL_TRY(out.Finish());
  TORNELL_TRY(Sent(SendHandshakeMessage(message)));
  return Status("CertificateVerify message sent");
}

int TlsEngine::SignKeyExchangeParameters(const ByteString& params, const char* digest, ByteString& out) {
  ByteString data, hash;
  // The signed data is the client random, then the server random, then exactly the parameter bytes
  // written into the message. The same digest name goes to the signer.
  TORNELL_TRY(tls::Concat3(pending.clientRandom, pending.serverRandom, params, data));
  TORNELL_TRY(DigestByName(digest, data, hash));
  return pending.SignWithOwnKey(hash, digest, out);
}

int TlsEngine::SendServerFlight(const SessionCacheEntry* cached) {
  if (tls13 != 0) {
    BeginFlight();
    // Each step runs only if all earlier ones succeeded. FlushFlight still runs after a failure,
    // so anything already queued goes out before the status is returned.
    int status = SendServerHello(pending);
    // A client in middlebox-compatible mode (a session id) expects a dummy
    // ChangeCipherSpec after the server's first hello, once.
    if (status == kStatusOk && pending.helloRetry == 0) status = SendCompatibilityChangeCipherSpec(pending);
    if (status == kStatusOk) status = DeriveTls13HandshakeKeys();
    if (status == kStatusOk) status = SendEncryptedExtensions(pending);
    if (status == kStatusOk) status = SendServerCertificate();
    if (status == kStatusOk) status = SendServerCertificateVerify();
    if (status == kStatusOk) status = Sent(SendFinished(pending));
    if (status == kStatusOk) status = DeriveTls13ApplicationKeys(1);
    // Whatever the server sends after its Finished (an alert) goes under its
    // application keys, as the client reads it.
    if (status == kStatusOk) status = InstallTls13ServerWriteKeys();
    const int flushed = FlushFlight();
    TORNELL_TRY(status);
    // A failure recorded on the engine, for example by an alert, takes precedence over a clean
    // status.
    if (failure != 0) return failure;
    handshakeState = tlsstate::kAwaitFinished;
    return Sent(flushed);
  }
  // TLS 1.0 to 1.2: the state is set before anything is sent, so the next message expected is the
  // client's Finished or its first-flight reply.
  handshakeState = tlsstate::kAwaitFinished;
  if (current.HasHelloRandom() == 0) TORNELL_TRY(InitPendingContext(current));
  BeginFlight();
  int status = SendServerHello(pending);
  // On resumption the server's ChangeCipherSpec and Finished follow the hello straight away. They
  // use the cached master secret and a freshly derived key block, with no certificate or key
  // exchange.
  if (cached != nullptr) {
    if (status == kStatusOk) status = pending.masterSecret.Assign(cached->secret);
    resumed = 1;
    if (status == kStatusOk) status = DeriveKeyBlock(pending);
    if (status == kStatusOk) status = Sent(SendChangeCipherSpec());
    if (status == kStatusOk) status = Sent(SendFinished(pending));
    if (status == kStatusOk) status = Status("Resuming previous SSL session.");
  } else {
    const CipherSuite& suite = pending.readState.Suite();
    const bool anonymous = suite.IsAnonymous() != 0;
    // Anonymous suites skip both Certificate and CertificateRequest. ServerKeyExchange is always
    // attempted, but may write nothing.
    if (status == kStatusOk && ownCertificate != nullptr && !anonymous) status = SendServerCertificate();
    if (status == kStatusOk) status = SendServerKeyExchange();
    if (status == kStatusOk && authenticateClients != 0 && !anonymous) status = SendCertificateRequest();
    if (status == kStatusOk) status = SendServerHelloDone();
  }
  const int flushed = FlushFlight();
  TORNELL_TRY(status);
  if (failure != 0) return failure;
  return Sent(flushed);
}

int TlsEngine::SendServerKeyExchange() {
  const int kind = pending.readState.Suite().GetKeyExchange();
  switch (kind) {
    case keyexchange::kEcdheEcdsa:
    case keyexchange::kEcdheRsa:
    case keyexchange::kEcdhAnon: return SendEcdhServerKeyExchange();
    case keyexchange::kDheDss:
    case keyexchange::kDheDssExport:
    case keyexchange::kDheRsa:
    case keyexchange::kDheRsaExport:
    case keyexchange::kDhAnon:
    case keyexchange::kDhAnonExport: return SendDhServerKeyExchange();
    // RSA export sends a ServerKeyExchange only when the pending context needs an ephemeral RSA
    // key. Other kinds not listed send nothing.
    case keyexchange::kRsaExport: return pending.NeedsEphemeralRsa() != 0 ? SendRsaServerKeyExchange() : kStatusOk;
    default: return kStatusOk;
  }
}

// Parameters, then (unless anonymous) the TLS 1.2 pair and the signature.
static int FinishKeyExchange(TlsEngine& engine, WireBuffer& message, const ByteString& params) {
  const CipherSuite& suite = engine.pending.readState.Suite();
  TORNELL_TRY(message.PutBytes(params));
  // Anonymous parameters go unsigned, with no pair and no signature.
  if (suite.IsAnonymous() != 0) return kStatusOk;
  const KeyExchangeSignature how = SignatureFor(suite, engine.pending.version, engine.clientSignatureAlgorithms,
                                                engine.peerSignatureAlgorithms);
  // Checked with the hello already (CanSignKeyExchange).
  if (how.digest == nullptr) return engine.FailWithAlertOnly(tlsalert::kHandshakeFailure);
  // The signature's padding follows the pair (PSS for the rsa_pss_rsae ones).
  engine.pending.ownSignatureScheme = how.pair;
  ByteString signature;
  const int signed_ = engine.SignKeyExchangeParameters(params, how.digest, signature);
  if (signed_ != kStatusOk) {
    return engine.RaiseFatal(TlsEngine::kStatusHandshakeFailed, "Could not sign the key exchange parameters");
  }
  // The two-byte pair appears only in TLS 1.2. Older versions have just the length-prefixed
  // signature after the parameters.
  if (how.pair != 0) TORNELL_TRY(message.PutU16(how.pair));
  return PutVector16(message, signature);
}

int TlsEngine::SendRsaServerKeyExchange() {
  RsaKey key;
  TORNELL_TRY(pending.GetEphemeralRsaKey(key));
  ByteString modulus, exponent;
  TORNELL_TRY(modulus.Assign(key.n));
  TORNELL_TRY(exponent.Assign(key.e));
  TORNELL_TRY(tls::StripOneLeadingZero(modulus));
  TORNELL_TRY(tls::StripOneLeadingZero(exponent));
  WireBuffer values;
  TORNELL_TRY(PutVector16(values, modulus));
  TORNELL_TRY(PutVector16(values, exponent));
  ByteString params;
  // The parameters are kept as a separate byte string because the signature covers exactly these
  // bytes. FinishKeyExchange then appends them unchanged.
  TORNELL_TRY(params.Set(values.Data(), values.Length()));
  // The client's pre-master secret comes encrypted to this key.
  TORNELL_TRY(pending.SetEphemeralRsaKey(key));
  WireBuffer message;
  TORNELL_TRY(BeginHandshakeMessage(kServerKeyExchange, message));
  TORNELL_TRY(FinishKeyExchange(*this, message, params));
  TORNELL_TRY(Sent(SendHandshakeMessage(message)));
  return Status("ServerKeyExchange message with ephemeral RSA keys sent");
}

int TlsEngine::SendDhServerKeyExchange() {
  const CipherSuite& suite = pending.readState.Suite();
  DhParameters exchange(0);
  // A negotiated FFDHE group is used unless the suite is export. Otherwise the group is set up
  // from serverDhBits and the export flag.
  if (ffdheGroup != 0 && suite.IsExport() == 0) {
    TORNELL_TRY(exchange.SetupGroup(0, ffdheGroup, 1));
  } else {
    TORNELL_TRY(exchange.SetupGroup(suite.IsExport(), serverDhBits, 0));
  }
  ByteString p, g, y, params;
  TORNELL_TRY(exchange.GetP(p));
  TORNELL_TRY(exchange.GetG(g));
  TORNELL_TRY(exchange.GetOwnPublicPadded(y));
  WireBuffer values;
  for (ByteString* value : {&p, &g, &y}) {
    TORNELL_TRY(tls::StripOneLeadingZero(*value));
    TORNELL_TRY(PutVector16(values, *value));
  }
  TORNELL_TRY(params.Set(values.Data(), values.Length()));
  WireBuffer message;
  TORNELL_TRY(BeginHandshakeMessage(kServerKeyExchange, message));
  TORNELL_TRY(FinishKeyExchange(*this, message, params));
  // The exchange is copied into the pending context only after the message is complete. An earlier
  // failure leaves the pending key exchange as it was.
  TORNELL_TRY(pending.keyExchange.CopyFrom(exchange));
  TORNELL_TRY(Sent(SendHandshakeMessage(message)));
  return Status("ServerKeyExchange message with Diffie-Hellman keys sent");
}

int TlsEngine::SendEcdhServerKeyExchange() {
  // The key is generated directly on the pending context, so the client's key exchange is answered
  // with this same key. UseEllipticCurve's status is discarded.
  DhParameters& exchange = pending.keyExchange;
  (void)exchange.UseEllipticCurve(1);
  TORNELL_TRY(exchange.GenerateEcKey());
  ByteString point;
  TORNELL_TRY(exchange.GetOwnPublic(point));
  WireBuffer values;
  TORNELL_TRY(values.PutU8(kNamedCurve));
  TORNELL_TRY(values.PutU16(exchange.GetCurveGroup()));
  // The point's length is a single byte, so the point must fit in 255 bytes.
  TORNELL_TRY(values.PutU8(point.Length()));
  TORNELL_TRY(values.PutBytes(point));
  ByteString params;
  TORNELL_TRY(params.Set(values.Data(), values.Length()));
  WireBuffer message;
  TORNELL_TRY(BeginHandshakeMessage(kServerKeyExchange, message));
  TORNELL_TRY(FinishKeyExchange(*this, message, params));
  TORNELL_TRY(Sent(SendHandshakeMessage(message)));
  return Status("ServerKeyExchange message with Diffie-Hellman keys sent");
}

int TlsEngine::SendCertificateRequest() {
  WireBuffer message;
  TORNELL_TRY(BeginHandshakeMessage(kCertificateRequest, message));
  // rsa_sign, dss_sign and ecdsa_sign (RFC 4492 section 5.5).
  TORNELL_TRY(message.PutU8(3));
  for (int type : {1, 2, 64}) TORNELL_TRY(message.PutU8(type));
  // Only TLS 1.2 carries the signature pairs, taken from kRequestedClientPairs.
  if (pending.version == 0x0303) {
    ByteString pairs;
    TORNELL_TRY(EncodeTls12SignatureAlgorithms(kRequestedClientPairs, pairs));
    TORNELL_TRY(PutVector16(message, pairs));
  }
  // An empty certificate_authorities list.
  TORNELL_TRY(message.PutU16(0));
  TORNELL_TRY(Sent(SendHandshakeMessage(message)));
  // The state moves on, so the client's flight is read as answering a certificate request.
  handshakeState = tlsstate::kCertificateRequest;
  return Status("CertificateRequest message sent");
}

int TlsEngine::SendServerHelloDone() {
  WireBuffer message;
  // ServerHelloDone has an empty body.
  TORNELL_TRY(BeginHandshakeMessage(kServerHelloDone, message));
  TORNELL_TRY(Sent(SendHandshakeMessage(message)));
  return Status("ServerHelloDone message sent");
}

}  // namespace tornell

namespace tornell {

// The client's Finished is verified: the application keys, derived when the
// server's Finished went out, now protect both directions.
int TlsEngine::InstallTls13ServerWriteKeys() {
  RecordCipherState& state = current.writeState;
  // Every value here comes from current, not pending: the suite is re-set by its own code, then
  // the server application key and IV are loaded before the write state is activated.
  TORNELL_TRY(state.SetSuiteByCode(state.Suite().GetCode()));
  TORNELL_TRY(state.SetKeyAndIv(current.serverApplicationKey, current.serverApplicationIv));
  TORNELL_TRY(state.SetFixedIv(current.serverApplicationIv));
  state.Activate();
  return kStatusOk;
}

int TlsEngine::FinishServerTls13Handshake() {
  // The application keys are installed on pending first. Pending is then copied over current, and
  // only after that is the handshake completed.
  TORNELL_TRY(InstallTls13ApplicationKeys(pending));
  TORNELL_TRY(current.CopyFrom(pending, 0));
  return CompleteHandshake();
}

}  // namespace tornell
