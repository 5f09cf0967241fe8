/*
 * Implements the handshake state's bookkeeping and the values derived from it. Reset, CopyFrom and
 * TakeNegotiated move fields into or between contexts. The transcript hash, PRF, Finished label
 * and TLS 1.3 CertificateVerify digest are computed from version, prfHash, isClient and the
 * signature schemes. TranscriptHash keeps mutable running state, so repeated calls on a growing
 * message buffer hash only the new tail. The traffic setters route client and server material to
 * the write or read record state according to isClient.
 */
#include <tornell/tls/context/TlsSecurityContext.h>

#include <cstring>
#include <new>

#include <tornell/core/base/Status.h>
#include <tornell/crypto/digest/hash/HashAlgorithm.h>
#include <tornell/crypto/digest/hash/HashContext.h>
#include <tornell/crypto/digest/mac/ShaMidstate.h>
#include <tornell/crypto/digest/mac/TlsPrf.h>
#include <tornell/tls/engine/TlsSettingLists.h>

namespace tornell {
namespace {

// Sixty-four spaces open TLS 1.3's signed CertificateVerify content; both digest paths use this
// length.
constexpr int kCertificateVerifyPadLength = 64;
constexpr int kSsl30 = 0x0300;
// A handshake's transcript runs to a few kilobytes: room for it at once.
constexpr int kTranscriptRoom = 4096;

int ClearAll(ByteString* const* items, int count) {
  for (int i = 0; i < count; ++i) items[i]->Clear();
  return kStatusOk;
}

// Only an export key exchange has a temporary RSA key; dropping one wipes its private half.
int CopyRsaKey(std::unique_ptr<RsaKey>& to, const std::unique_ptr<RsaKey>& from) {
  if (from == nullptr) {
    to.reset();
    return kStatusOk;
  }
  if (to == nullptr) {
    to.reset(new (std::nothrow) RsaKey());
    if (to == nullptr) return kStatusNoMemory;
  }
  const int status = to->CopyFrom(*from);
  if (status != kStatusOk) to.reset();  // never half a key
  return status;
}

constexpr char kClientVerifyContext[] = "TLS 1.3, client CertificateVerify";
constexpr char kServerVerifyContext[] = "TLS 1.3, server CertificateVerify";
// The two context texts are the same length, so SignedContentDigest can absorb sizeof
// kClientVerifyContext bytes, terminator included, whichever text it is given.
static_assert(sizeof kClientVerifyContext == sizeof kServerVerifyContext);

// SHA-256's words after the signed content's first block, 64 spaces: the
// same for every signature, so that block is never compressed.
constexpr ShaMidstate::Words kSpacesSha256 = {{0x4268b9ff, 0x7558c82e, 0x963e7bc1, 0xea419fe6, 0x7219e763,
                                               0x7a246bdb, 0x160fbff0, 0x07ef412d}};

// The digest of the message in `state` into `out`.
int FinishInto(ShaMidstate& state, ByteString& out) {
  unsigned char value[ShaMidstate::kMaxBlockBytes / 2];
  // Only SHA-1 refuses a message, and only one of 2^61 bytes.
  if (!state.Finish(value)) return kStatusDigestFailed;
  const int length = state.DigestBytes();
  // Always within the buffer; said so for the compiler's bounds check.
  return out.Set(reinterpret_cast<const char*>(value), length <= int(sizeof value) ? length : 0);
}

// The digest of the spaces, the context text with its zero byte and the
// transcript hash, on the bare chaining words of any digest ShaMidstate serves.
int SignedContentDigest(int id, const char* context, const ByteString& transcript, ByteString& out) {
  ShaMidstate digest;
  digest.Select(id);
  // SHA-256 starts from the fixed words in place of the spaces; any other digest absorbs the 64
  // spaces itself.
  if (id == HashAlgorithm::kSha256) {
    digest.StartKeyed(kSpacesSha256);
  } else {
    unsigned char pad[kCertificateVerifyPadLength];
    std::memset(pad, 0x20, sizeof pad);
    digest.Absorb(pad, sizeof pad);
  }
  digest.Absorb(reinterpret_cast<const unsigned char*>(context), sizeof kClientVerifyContext);
  digest.Absorb(reinterpret_cast<const unsigned char*>(transcript.Data()), size_t(transcript.Length()));
  return FinishInto(digest, out);
}

}  // namespace

// The members' initializers are the state Reset leaves: nothing to clear yet.
TlsSecurityContext::TlsSecurityContext() = default;

// Restores the initial values. retryCookie, the remembered peer key and the transcript state stay:
// the key is read again once peerCertificateDer changes, and the transcript restarts once a buffer
// no longer extends the bytes it has seen.
int TlsSecurityContext::Reset() {
  isClient = 1;
  certificateRequested = 0;
  version = offeredVersion = prfHash = 0;
  ByteString* texts[] = {&sessionId, &masterSecret, &clientRandom, &serverRandom, &tls13SharedSecret,
                         &exporterMasterSecret, &clientApplicationKey, &clientApplicationIv,
                         &serverApplicationKey, &serverApplicationIv, &certificateRequestContext,
                         &peerCertificateDer, &peerKeyAlgorithm};
  TORNELL_TRY(ClearAll(texts, int(sizeof texts / sizeof texts[0])));
  peerCertificate = ownCertificate = nullptr;
  ephemeralRsaKey.reset();
  TORNELL_TRY(keyExchange.Reset());
  TORNELL_TRY(readState.Reset());
  TORNELL_TRY(writeState.Reset());
  peerSignatureScheme = ownSignatureScheme = selectedGroup = helloRetry = 0;
  return kStatusOk;
}

// Copies all public fields but retryCookie; with a nonzero keepCipherStates the record states stay
// as they are. The certificate pointers are shared, not duplicated. A failure returns at once,
// leaving the earlier fields copied and the later ones as they were.
int TlsSecurityContext::CopyFrom(const TlsSecurityContext& source, int keepCipherStates) {
  if (this == &source) return kStatusOk;
  isClient = source.isClient;
  certificateRequested = source.certificateRequested;
  version = source.version;
  offeredVersion = source.offeredVersion;
  prfHash = source.prfHash;
  TORNELL_TRY(sessionId.Assign(source.sessionId));
  TORNELL_TRY(masterSecret.Assign(source.masterSecret));
  TORNELL_TRY(clientRandom.Assign(source.clientRandom));
  TORNELL_TRY(serverRandom.Assign(source.serverRandom));
  TORNELL_TRY(tls13SharedSecret.Assign(source.tls13SharedSecret));
  peerCertificate = source.peerCertificate;
  ownCertificate = source.ownCertificate;
  TORNELL_TRY(peerCertificateDer.Assign(source.peerCertificateDer));
  TORNELL_TRY(peerKeyAlgorithm.Assign(source.peerKeyAlgorithm));
  // Deep copy of the ephemeral key; a null source drops this context's key.
  TORNELL_TRY(CopyRsaKey(ephemeralRsaKey, source.ephemeralRsaKey));
  if (keepCipherStates == 0) {
    TORNELL_TRY(readState.CopyFrom(source.readState));
    TORNELL_TRY(writeState.CopyFrom(source.writeState));
  }
  TORNELL_TRY(keyExchange.CopyFrom(source.keyExchange));
  TORNELL_TRY(exporterMasterSecret.Assign(source.exporterMasterSecret));
  TORNELL_TRY(clientApplicationKey.Assign(source.clientApplicationKey));
  TORNELL_TRY(clientApplicationIv.Assign(source.clientApplicationIv));
  TORNELL_TRY(serverApplicationKey.Assign(source.serverApplicationKey));
  TORNELL_TRY(serverApplicationIv.Assign(source.serverApplicationIv));
  TORNELL_TRY(certificateRequestContext.Assign(source.certificateRequestContext));
  peerSignatureScheme = source.peerSignatureScheme;
  ownSignatureScheme = source.ownSignatureScheme;
  selectedGroup = source.selectedGroup;
  helloRetry = source.helloRetry;
  return kStatusOk;
}

// Takes only what the handshake settled: randoms, master secret, session, version, certificates
// and ephemeral key. Record states, key-exchange values, TLS 1.3 secrets, signature schemes and
// helloRetry stay this context's own.
int TlsSecurityContext::TakeNegotiated(const TlsSecurityContext& source) {
  if (this == &source) return kStatusOk;
  TORNELL_TRY(clientRandom.Assign(source.clientRandom));
  TORNELL_TRY(serverRandom.Assign(source.serverRandom));
  TORNELL_TRY(masterSecret.Assign(source.masterSecret));
  TORNELL_TRY(sessionId.Assign(source.sessionId));
  offeredVersion = source.offeredVersion;
  certificateRequested = source.certificateRequested;
  version = source.version;
  prfHash = source.prfHash;
  selectedGroup = source.selectedGroup;
  ownCertificate = source.ownCertificate;
  peerCertificate = source.peerCertificate;
  TORNELL_TRY(peerCertificateDer.Assign(source.peerCertificateDer));
  TORNELL_TRY(peerKeyAlgorithm.Assign(source.peerKeyAlgorithm));
  TORNELL_TRY(CopyRsaKey(ephemeralRsaKey, source.ephemeralRsaKey));
  return kStatusOk;
}

int TlsSecurityContext::HasHelloRandom() const {
  // Checks this side's own random: clientRandom on a client, serverRandom on a server.
  return (isClient != 0 ? clientRandom : serverRandom).IsEmpty() ? 0 : 1;
}

// Reads the read state's suite, so it must run after that suite and version are set;
// TranscriptHash and Prf both select by prfHash.
void TlsSecurityContext::UpdatePrfHash() { prfHash = readState.Suite().GetPrfHash(version); }

int TlsSecurityContext::TranscriptHash(const WireBuffer& messages, ByteString& out) const {
  int id = 0;
  // Any prfHash outside the three selectors fails here, before any running state changes.
  switch (prfHash) {
    case kPrfMd5Sha1: id = HashAlgorithm::kMd5Sha1; break;
    case kPrfSha256: id = HashAlgorithm::kSha256; break;
    case kPrfSha384: id = HashAlgorithm::kSha384; break;
    default: return kStatusHandshakeFailed;
  }
  const int seen = transcriptSeen.Length();
  // Continues only when the digest is the same and the buffer begins with every byte absorbed so
  // far. After 300 bytes, a 520-byte buffer with those 300 as its prefix absorbs only the last
  // 220. A shorter buffer, a different prefix or a changed prfHash restarts from nothing.
  const bool grown = id == transcriptId && messages.Length() >= seen &&
                     (seen == 0 || std::memcmp(messages.Data(), transcriptSeen.Data(), size_t(seen)) == 0);
  const bool words = ShaMidstate::Serves(id);
  if (!grown) {
    // Marked as matching no digest first, so a restart that fails partway cannot be continued by a
    // later call.
    transcriptId = -1;
    if (words) {
      transcriptWords.Select(id);
    } else {
      TORNELL_TRY(transcriptDigest.SetAlgorithm(id));
    }
    TORNELL_TRY(transcriptSeen.Clear());
    (void)transcriptSeen.Reserve(kTranscriptRoom);  // without room it grows as it goes
  }
  const int from = transcriptSeen.Length();
  if (words) {
    transcriptWords.Absorb(reinterpret_cast<const unsigned char*>(messages.Data()) + from,
                           size_t(messages.Length() - from));
  } else {
    TORNELL_TRY(transcriptDigest.Update(messages.Data() + from, messages.Length() - from));
  }
  TORNELL_TRY(transcriptSeen.Append(messages.Data() + from, messages.Length() - from));
  // Recorded only after the tail is in both the digest and transcriptSeen, which keeps the two in
  // step.
  transcriptId = id;
  if (words) {
    // Finished on a copy: the running words go on with the next message.
    ShaMidstate last = transcriptWords;
    return FinishInto(last, out);
  }
  // The copy takes the algorithm too and reuses the scratch's digest object.
  TORNELL_TRY(transcriptScratch.CopyFrom(transcriptDigest));
  TORNELL_TRY(transcriptScratch.Final());
  return out.Set(transcriptScratch.GetDigest(), transcriptScratch.GetDigestLength());
}

int TlsSecurityContext::Tls13CertificateVerifyDigest(const WireBuffer& messages, int own, ByteString& out) const {
  ByteString transcript;
  TORNELL_TRY(TranscriptHash(messages, transcript));
  // own picks whose signature it is: on a server, own=0 means the client signs, and the client
  // context text is used.
  const bool clientSigns = own != 0 ? isClient != 0 : isClient == 0;
  const char* hashName = tls::SignatureSchemeHash(own != 0 ? ownSignatureScheme : peerSignatureScheme);
  // A scheme without a known hash stops here, before any digest work.
  if (hashName == nullptr) return kStatusUnknownDigest;
  // The signed content (RFC 8446 section 4.4.3) is fed to the digest field
  // by field, never gathered in one buffer.
  const char* context = clientSigns ? kClientVerifyContext : kServerVerifyContext;
  // The scheme table's names are upper case already.
  const int id = HashAlgorithmIdOf(hashName);
  // Digests ShaMidstate serves take the chaining-word path; the others go through HashContext over
  // the same bytes: the spaces, the context text with its zero byte, and the transcript hash.
  if (ShaMidstate::Serves(id)) return SignedContentDigest(id, context, transcript, out);
  char pad[kCertificateVerifyPadLength];
  std::memset(pad, 0x20, sizeof pad);
  HashContext hash;
  TORNELL_TRY(hash.SetAlgorithm(hashName));
  TORNELL_TRY(hash.Update(pad, int(sizeof pad)));
  TORNELL_TRY(hash.Update(context, int(std::strlen(context)) + 1));  // with its zero byte
  TORNELL_TRY(hash.Update(transcript.Data(), transcript.Length()));
  TORNELL_TRY(hash.Final());
  return out.Set(hash.GetDigest(), hash.GetDigestLength());
}

int TlsSecurityContext::FinishedLabel(int own, ByteString& out) const {
  const bool clientSends = own != 0 ? isClient != 0 : isClient == 0;
  // SSL 3.0 uses four-letter sender codes; later versions use the text labels. A client checking
  // the server's Finished passes own=0 and gets "server finished".
  if (version == kSsl30) return out.Set(clientSends ? "CLNT" : "SRVR");
  return out.Set(clientSends ? "client finished" : "server finished");
}

// Label and seed are joined in a SecretBytes. SSL 3.0 is chosen by version before prfHash is
// consulted; otherwise SHA-256 or SHA-384 by prfHash, and any other value uses the TLS 1.0 PRF.
// out changes only on success.
int TlsSecurityContext::Prf(const ByteString& secret, const ByteString& label, const ByteString& seed, int length,
                            ByteString& out) const {
  SecretBytes joined;
  TORNELL_TRY(joined.Assign(label));
  TORNELL_TRY(joined.Append(seed));
  SecretBytes result;
  int status = kStatusOk;
  if (version == kSsl30) {
    status = TlsPrf::Ssl3KeyBlock(secret, joined, length, result);
  } else if (prfHash == kPrfSha256) {
    status = TlsPrf::Tls12PrfSha256(secret, joined, length, result);
  } else if (prfHash == kPrfSha384) {
    status = TlsPrf::Tls12PrfSha384(secret, joined, length, result);
  } else {
    status = TlsPrf::Tls10Prf(secret, joined, length, result);
  }
  TORNELL_TRY(status);
  return out.Assign(result);
}

int TlsSecurityContext::Prf(const ByteString& secret, const char* label, const ByteString& seed, int length,
                            ByteString& out) const {
  ByteString text;
  // A null label is taken as empty.
  TORNELL_TRY(text.Set(label != nullptr ? label : ""));
  return Prf(secret, text, seed, length, out);
}

int TlsSecurityContext::SetClientTrafficKeys(const ByteString& key, const ByteString& iv) {
  // The client's key protects what the client writes: on a client that is the write state, on a
  // server the read state. SetServerTrafficKeys mirrors this.
  return (isClient != 0 ? writeState : readState).SetKeyAndIv(key, iv);
}

int TlsSecurityContext::SetServerTrafficKeys(const ByteString& key, const ByteString& iv) {
  return (isClient != 0 ? readState : writeState).SetKeyAndIv(key, iv);
}

int TlsSecurityContext::SetMacSecrets(const ByteString& client, const ByteString& server) {
  // The write state is set first; if that fails, the read state is left untouched.
  TORNELL_TRY(writeState.SetMacSecret(isClient != 0 ? client : server));
  return readState.SetMacSecret(isClient != 0 ? server : client);
}

int TlsSecurityContext::SetIvs(const ByteString& client, const ByteString& server) {
  TORNELL_TRY(writeState.SetFixedIv(isClient != 0 ? client : server));
  return readState.SetFixedIv(isClient != 0 ? server : client);
}

int TlsSecurityContext::UsesRsaPss(int scheme) const {
  // At TLS 1.1 even scheme 0x0804 gives 0; the version check comes first.
  return version >= 0x0303 && (scheme == 0x0804 || scheme == 0x0805 || scheme == 0x0806) ? 1 : 0;
}

}  // namespace tornell
