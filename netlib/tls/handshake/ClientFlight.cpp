// What the client sends after the server's hello flight, with the secrets
// behind it: the key exchange, master secret and key block, ChangeCipherSpec
// and Finished, and the end of every handshake.
#include <cstdio>
#include <cstring>

#include <tornell/core/base/Status.h>
#include <tornell/core/text/SecretBytes.h>
#include <tornell/crypto/digest/hash/HashContext.h>
#include <tornell/crypto/random/RandomSource.h>
#include <tornell/tls/engine/NumberText.h>
#include <tornell/tls/engine/TlsEngine.h>
#include <tornell/tls/engine/TlsSettingLists.h>
#include <tornell/tls/suites/CipherSuite.h>
#include <tornell/tls/handshake/HandshakeNumbers.h>

namespace tornell {

using namespace hs;
namespace {

// Record content type 20 is ChangeCipherSpec; the record carries a single byte of value 1.
constexpr int kChangeCipherSpec = 20;
// An RSA premaster is 48 bytes: the two version bytes followed by 46 random bytes.
constexpr int kPremasterLength = 48;
constexpr int kMasterLength = 48;

// Copies `n` bytes at `at` into `out` and moves `at` past them. A negative `n`, or a slice past
// the end, fails with kStatusHandshakeFailed and leaves `at` unchanged. For example, a 40-byte
// block with at 32 and n 16 fails because 48 > 40.
int Take(const ByteString& block, int& at, int n, ByteString& out) {
  if (n < 0 || at + n > block.Length()) return TlsEngine::kStatusHandshakeFailed;
  TORNELL_TRY(out.Set(block.Data() + at, n));
  at += n;
  return kStatusOk;
}

// The version names used in the handshake summary. An unlisted version gives an empty name, so the
// summary shows nothing after "Protocol: ".
const char* ProtocolName(int version) {
  switch (version) {
    case 0x0300: return "SSL3";
    case 0x0301: return "TLS1";
    case 0x0302: return "TLS1.1";
    case 0x0303: return "TLS1.2";
    case 0x0304: return "TLS1.3";
    default: return "";
  }
}

}  // namespace

// Dispatches on the suite's key exchange: RSA and RSA export encrypt a premaster, every kind from
// kEcdheEcdsa to kEcdhAnon sends a point, and all others send a finite-field DH value. The key
// block is derived afterwards, also after kWouldBlock, and it uses the master secret the chosen
// sender computed.
int TlsEngine::SendClientKeyExchange() {
  const int kind = pending.readState.Suite().GetKeyExchange();
  int status = kStatusOk;
  if (kind == keyexchange::kRsa || kind == keyexchange::kRsaExport) {
    status = SendRsaKeyExchange();
  } else if (kind >= keyexchange::kEcdheEcdsa && kind <= keyexchange::kEcdhAnon) {
    status = SendEcdhKeyExchange();
  } else {
    status = SendDhKeyExchange();
  }
  if (status != kStatusOk && status != kWouldBlock) return status;
  return DeriveKeyBlock(pending);
}

// A negative peerKeyUsage passes this check. Otherwise the keyEncipherment bit must be set.
int TlsEngine::SendRsaKeyExchange() {
  // A key whose keyUsage leaves out keyEncipherment may not carry the premaster.
  if (peerKeyUsage >= 0 && (peerKeyUsage & kKeyUsageKeyEncipherment) == 0) {
    return FailWithAlert(kAlertUnsupportedCertificate, kStatusCertificateRefused,
                         "The server certificate's key usage does not allow key encipherment");
  }
  SecretBytes premaster;
  TORNELL_TRY(premaster.Resize(kPremasterLength));
  // The first two bytes hold the version offered in the hello, not the negotiated one, so the
  // server can compare the two.
  premaster.Bytes()[0] = uint8_t(pending.offeredVersion >> 8);
  premaster.Bytes()[1] = uint8_t(pending.offeredVersion);
  RandomSource random;
  // Fills bytes 2 to 47, the 46 bytes after the version.
  random.Fill(premaster.Data(), 2, kPremasterLength - 2);
  // The master secret comes from the clear premaster before EncryptPremaster writes its encrypted
  // form into the message.
  TORNELL_TRY(ComputeMasterSecret(premaster));
  WireBuffer message;
  TORNELL_TRY(BeginHandshakeMessage(kClientKeyExchange, message));
  ByteString errorText;
  const int encrypted = pending.EncryptPremaster(premaster, message, errorText);
  // A failed encryption is raised as fatal, carrying the text EncryptPremaster gave.
  if (encrypted != kStatusOk) return RaiseFatal(encrypted, errorText.CStr());
  const int status = SendHandshakeMessage(message);
  if (status != kStatusOk && status != kWouldBlock) return status;
  return Status("ClientKeyExchange message with encrypted pre-master-secret sent");
}

int TlsEngine::SendEcdhKeyExchange() {
  DhParameters& exchange = pending.keyExchange;
  // An empty keyExchange means no server parameters arrived, so the ServerHelloDone just read was
  // out of order.
  if (exchange.IsEmpty() != 0) return RejectUnexpectedMessage("ServerHelloDone");
  TORNELL_TRY(exchange.GenerateKeyPair());
  ByteString point;
  TORNELL_TRY(exchange.GetOwnPublic(point));
  WireBuffer message;
  TORNELL_TRY(BeginHandshakeMessage(kClientKeyExchange, message));
  // The EC point takes one length byte, so it must fit in 255 bytes.
  TORNELL_TRY(message.PutU8(point.Length()));
  TORNELL_TRY(message.PutBytes(point));
  const int status = SendHandshakeMessage(message);
  if (status != kStatusOk && status != kWouldBlock) return status;
  TORNELL_TRY(Status("ClientKeyExchange message with Elliptic Curve Diffie-Hellman public key sent"));
  // The shared secret is computed only after the message has been handed to SendHandshakeMessage.
  SecretBytes premaster;
  TORNELL_TRY(exchange.GetSharedSecret(premaster));
  return ComputeMasterSecret(premaster);
}

int TlsEngine::SendDhKeyExchange() {
  DhParameters& exchange = pending.keyExchange;
  if (exchange.IsEmpty() != 0) return RejectUnexpectedMessage("ServerHelloDone");
  TORNELL_TRY(exchange.GenerateKeyPair());
  // Always the prime's length: a value with a leading zero byte stays whole.
  ByteString value;
  TORNELL_TRY(exchange.GetOwnPublicPadded(value));
  WireBuffer message;
  TORNELL_TRY(BeginHandshakeMessage(kClientKeyExchange, message));
  // A finite-field value takes a two-byte length.
  TORNELL_TRY(message.PutU16(value.Length()));
  TORNELL_TRY(message.PutBytes(value));
  const int status = SendHandshakeMessage(message);
  if (status != kStatusOk && status != kWouldBlock) return status;
  TORNELL_TRY(Status("ClientKeyExchange message with Diffie-Hellman public key sent"));
  // Z without its leading zero bytes, whatever form the big integer gives.
  SecretBytes premaster;
  TORNELL_TRY(exchange.GetSharedSecretPadded(premaster));
  // Leading zero bytes are stripped but at least one byte is kept. For example, 00 00 5A becomes
  // 5A, and three zero bytes become one. An empty secret skips the loop.
  int zeros = 0;
  while (zeros < premaster.Length() - 1 && premaster.ByteAt(zeros) == 0) ++zeros;
  TORNELL_TRY(premaster.EraseFront(zeros));
  return ComputeMasterSecret(premaster);
}

int TlsEngine::ComputeMasterSecret(const ByteString& premaster) {
  TORNELL_TRY(SecretDump("pre-master-secret", premaster));
  TORNELL_TRY(SecretDump("client-random", pending.clientRandom));
  TORNELL_TRY(SecretDump("server-random", pending.serverRandom));
  ByteString seed;
  // The master secret's seed is client random then server random; DeriveKeyBlock uses the reverse
  // order.
  TORNELL_TRY(tls::Concat2(pending.clientRandom, pending.serverRandom, seed));
  SecretBytes master;
  // SSL 3.0 passes an empty label; later versions pass "master secret". Both produce 48 bytes.
  TORNELL_TRY(pending.Prf(premaster, pending.IsSsl30() != 0 ? "" : "master secret", seed, kMasterLength, master));
  TORNELL_TRY(pending.masterSecret.Assign(master));
  TORNELL_TRY(SecretDump("master-secret", master));
  return Status("Master Secret Key generated");
}

int TlsEngine::DeriveKeyBlock(TlsSecurityContext& context) {
  ByteString seed;
  TORNELL_TRY(tls::Concat2(context.serverRandom, context.clientRandom, seed));
  CipherSuite& suite = context.readState.Suite();
  const char* label = context.IsSsl30() != 0 ? "" : "key expansion";
  SecretBytes block;
  SecretBytes clientKey, serverKey, clientIv, serverIv, clientMac, serverMac;
  int at = 0;
  // An AEAD block is 2 × (key + 4) bytes with no MAC keys. With a 16-byte key that is 40 bytes:
  // client key 0–15, server key 16–31, client IV 32–35, server IV 36–39.
  if (suite.IsAead() != 0) {
    const int fixedIv = 4;
    TORNELL_TRY(context.Prf(context.masterSecret, label, seed, 2 * (suite.GetKeyLength() + fixedIv), block));
    TORNELL_TRY(SecretDump("Key Block", block));
    TORNELL_TRY(Take(block, at, suite.GetKeyLength(), clientKey));
    TORNELL_TRY(Take(block, at, suite.GetKeyLength(), serverKey));
    TORNELL_TRY(Take(block, at, fixedIv, clientIv));
    TORNELL_TRY(Take(block, at, fixedIv, serverIv));
    ByteString none;
    // The traffic keys take an empty IV here; the fixed IVs go in separately through SetIvs.
    TORNELL_TRY(context.SetClientTrafficKeys(clientKey, none));
    TORNELL_TRY(context.SetServerTrafficKeys(serverKey, none));
    return context.SetIvs(clientIv, serverIv);
  }
  // Other suites draw a fixed 256 bytes and slice them as MAC, MAC, key, key, IV, IV. With a
  // 20-byte MAC, a 16-byte key and a 16-byte IV, 104 bytes are used. Take fails if the slices need
  // more than 256.
  TORNELL_TRY(context.Prf(context.masterSecret, label, seed, 256, block));
  TORNELL_TRY(SecretDump("Key Block", block));
  TORNELL_TRY(Take(block, at, suite.GetMacLength(), clientMac));
  TORNELL_TRY(Take(block, at, suite.GetMacLength(), serverMac));
  TORNELL_TRY(SecretDump("Client MAC Key", clientMac));
  TORNELL_TRY(SecretDump("Server MAC Key", serverMac));
  TORNELL_TRY(Take(block, at, suite.GetKeyLength(), clientKey));
  TORNELL_TRY(Take(block, at, suite.GetKeyLength(), serverKey));
  // Export suites stretch the short write keys to GetFinalKeyLength with the PRF, seeded client
  // random then server random. Their IVs come from a PRF over an empty secret, so the block holds
  // no IV bytes to take.
  if (suite.IsExport() != 0) {
    ByteString forward;
    TORNELL_TRY(tls::Concat2(context.clientRandom, context.serverRandom, forward));
    SecretBytes finalClient, finalServer, ivBlock;
    TORNELL_TRY(context.Prf(clientKey, "client write key", forward, suite.GetFinalKeyLength(), finalClient));
    TORNELL_TRY(context.Prf(serverKey, "server write key", forward, suite.GetFinalKeyLength(), finalServer));
    SecretBytes empty;
    TORNELL_TRY(context.Prf(empty, "IV block", forward, 2 * suite.GetIvLength(), ivBlock));
    TORNELL_TRY(clientKey.Assign(finalClient));
    TORNELL_TRY(serverKey.Assign(finalServer));
    int ivAt = 0;
    TORNELL_TRY(Take(ivBlock, ivAt, suite.GetIvLength(), clientIv));
    TORNELL_TRY(Take(ivBlock, ivAt, suite.GetIvLength(), serverIv));
  } else {
    TORNELL_TRY(Take(block, at, suite.GetIvLength(), clientIv));
    TORNELL_TRY(Take(block, at, suite.GetIvLength(), serverIv));
  }
  TORNELL_TRY(SecretDump("Client Encryption Key", clientKey));
  TORNELL_TRY(SecretDump("Server Encryption Key", serverKey));
  TORNELL_TRY(SecretDump("Client IV", clientIv));
  TORNELL_TRY(SecretDump("server IV", serverIv));
  TORNELL_TRY(context.SetMacSecrets(clientMac, serverMac));
  TORNELL_TRY(context.SetClientTrafficKeys(clientKey, clientIv));
  return context.SetServerTrafficKeys(serverKey, serverIv);
}

int TlsEngine::SendChangeCipherSpec() {
  const char body = 1;
  const int status = SendRecord(kChangeCipherSpec, pending.version, &body, 1);
  if (status != kStatusOk && status != kWouldBlock) return status;
  // On a first handshake, current takes all of pending with flag 0. In a renegotiation it takes
  // pending only when role is 0, with flag 1.
  if (current.HasHelloRandom() == 0) {
    TORNELL_TRY(current.CopyFrom(pending, 0));
  } else if (role == 0) {
    TORNELL_TRY(current.CopyFrom(pending, 1));
  }
  // Only the write state switches here; the read state is not touched. The result of Activate is
  // ignored.
  TORNELL_TRY(current.writeState.CopyFrom(pending.writeState));
  (void)current.writeState.Activate();
  return Status("ChangeCipherSpec message sent. Switching write context");
}

int TlsEngine::SendFinished(TlsSecurityContext& context) {
  ByteString label, verify;
  // Direction 1 selects this side's label and computation.
  TORNELL_TRY(context.FinishedLabel(1, label));
  TORNELL_TRY(ComputeFinished(context, label, 1, verify));
  WireBuffer message;
  TORNELL_TRY(BeginHandshakeMessage(kFinished, message));
  TORNELL_TRY(message.PutBytes(verify));
  // Kept so the renegotiation_info extension of a later hello can carry it.
  TORNELL_TRY(ownVerifyData.Assign(verify));
  const int status = SendHandshakeMessage(message);
  if (status != kStatusOk && status != kWouldBlock) return status;
  return Status("Finished message sent");
}

int TlsEngine::ComputeFinished(TlsSecurityContext& context, const ByteString& label, int ownDirection,
                               ByteString& out) {
  // TLS 1.3 has its own Finished. SSL 3.0 uses the label as the sender in its double hash. The
  // other versions take 12 bytes from the PRF over the transcript hash.
  if (context.IsTls13() != 0) return ComputeTls13Finished(context, ownDirection, out);
  if (context.IsSsl30() != 0) return Ssl3HandshakeHash(&label, context.masterSecret, handshakeMessages, out);
  ByteString hash;
  TORNELL_TRY(context.TranscriptHash(handshakeMessages, hash));
  TORNELL_TRY(SecretDump("masterSecret", context.masterSecret));
  TORNELL_TRY(SecretDump("data for hsMessages", hash));
  return context.Prf(context.masterSecret, label, hash, 12, out);
}

// Hashes messages, then the sender when one is given, then the master secret. For each of MD5 (pad
// 48) and SHA-1 (pad 40), the inner hash covers data followed by 0x36 bytes, and the outer hash
// covers master, 0x5C bytes and the inner digest. The result is the 16-byte MD5 digest followed by
// the 20-byte SHA-1 digest, 36 bytes in all. CertificateVerify passes no sender.
int TlsEngine::Ssl3HandshakeHash(const ByteString* sender, const ByteString& master, const WireBuffer& messages,
                                 ByteString& out) {
  SecretBytes data;
  TORNELL_TRY(data.Set(messages.Data(), messages.Length()));
  if (sender != nullptr) TORNELL_TRY(data.Append(*sender));
  TORNELL_TRY(data.Append(master));
  // Cleared because both digests are appended to it.
  out.Clear();
  const char* const names[] = {"MD5", "SHA1"};
  const int pads[] = {48, 40};
  for (int i = 0; i < 2; ++i) {
    HashContext hash;
    TORNELL_TRY(hash.SetAlgorithm(names[i]));
    SecretBytes inner, outer, innerDigest, digest;
    TORNELL_TRY(inner.Assign(data));
    TORNELL_TRY(inner.AppendRepeated(pads[i], 0x36));
    TORNELL_TRY(hash.Digest(inner.Data(), inner.Length(), innerDigest));
    TORNELL_TRY(outer.Assign(master));
    TORNELL_TRY(outer.AppendRepeated(pads[i], 0x5C));
    TORNELL_TRY(outer.Append(innerDigest));
    TORNELL_TRY(hash.Digest(outer.Data(), outer.Length(), digest));
    TORNELL_TRY(out.Append(digest));
  }
  return kStatusOk;
}

namespace {

// A text that fails to grow stays shorter.
template <int N>
void AppendSummary(TlsEngine& engine, InlineString<N>& out) {
  const TlsSecurityContext& current = engine.current;
  CipherSuite& suite = engine.current.readState.Suite();
  char number[16];
  (void)out.Append("Negotiated SSL parameters: Protocol: ");
  (void)out.Append(ProtocolName(current.version));
  (void)out.Append(" Cipher: ");
  (void)out.Append(suite.GetCipherName());
  (void)out.Append(" Cipher strength: ");
  (void)out.Append(tls::DecimalText(suite.GetKeyLength() * 8, number));
  // AEAD suites have no MAC, so the hash parts are left out.
  if (suite.IsAead() == 0) {
    (void)out.Append(" Hash: ");
    (void)out.Append(suite.GetMacHashName());
    (void)out.Append(" Hash Strength: 0x");
    (void)out.Append(tls::HexText(uint32_t(suite.GetMacLength()), false, number));
  }
  (void)out.Append(" Key exchange: ");
  if (engine.tls13 != 0 && current.keyExchange.IsEmpty() == 0) {
    // A TLS 1.3 suite names no key exchange: it is always an ephemeral one,
    // of the group the hellos agreed on.
    ByteString group;
    (void)out.Append("DH Ephemeral (");
    // If the group has no name, the parentheses stay empty.
    if (tls::GroupName(current.keyExchange.GetGroupId(), group) == kStatusOk) (void)out.Append(group.CStr());
    (void)out.Append(")");
  } else {
    (void)out.Append(suite.GetKeyExchangeName());
  }
  (void)out.Append(" Key exchange strength: ");
  (void)out.Append(tls::DecimalText(current.KeyExchangeBits(), number));
  // Signature schemes are shown only under TLS 1.3; an unknown id shows as an empty name.
  if (engine.tls13 != 0) {
    (void)out.Append(" Local Signature scheme: ");
    (void)out.Append(tls::SignatureSchemeName(current.ownSignatureScheme));
    (void)out.Append(" Remote Signature scheme: ");
    (void)out.Append(tls::SignatureSchemeName(current.peerSignatureScheme));
  }
}

}  // namespace

int TlsEngine::CompleteHandshake() {
  if (owner != nullptr) {
    // Built on the stack: traceText would go to the heap for it.
    InlineString<1024> summary;
    AppendSummary(*this, summary);
    TORNELL_TRY(Status(summary.CStr()));
  }
  // The transcript is cleared so that a renegotiation hashes only its own messages.
  TORNELL_TRY(handshakeMessages.Clear());
  handshakeState = tlsstate::kComplete;
  current.helloRetry = 0;
  // Only a handshake that finished is worth resuming, and only below TLS 1.3:
  // there the id is the echo of the one the hello offered, a TLS 1.2
  // session's, which a TLS 1.2 hello may still resume.
  if (role != 0 && tls13 == 0 && !current.sessionId.IsEmpty() && !current.masterSecret.IsEmpty()) {
    // The session is stored under host and port. The flags are kept so InitPendingContext offers
    // it only under the same securityFlags. The version and suite are kept so a hello that lacks
    // that suite drops the session.
    TORNELL_TRY(cachedSession.Set(current.sessionId, current.masterSecret));
    TORNELL_TRY(cachedSession.host.Assign(remoteHost));
    cachedSession.port = remotePort;
    cachedSession.acceptedByOwner = peerAcceptedByOwner != 0 ? 1 : 0;
    cachedSessionVersion = current.version;
    cachedSessionSuite = current.GetSuite(0).GetCode();
    cachedSessionFlags = securityFlags;
  }
  established = 1;
  lastErrorText.Clear();
  // The owner is told last, after the state is marked established; without an owner the result is
  // kStatusOk.
  return owner != nullptr ? owner->OnTlsHandshakeDone(nullptr) : kStatusOk;
}

}  // namespace tornell
