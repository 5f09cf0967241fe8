// The record layer of the engine: splitting the input into records,
// unprotecting and dispatching them, reassembling handshake messages, and
// framing, protecting and writing outgoing records.
#include <cstring>
#include <new>
#include <utility>

#include <tornell/core/base/Status.h>
#include <tornell/core/secure/ConstantTime.h>
#include <tornell/crypto/digest/hash/HashContext.h>
#include <tornell/tls/engine/TlsEngine.h>
#include <tornell/tls/engine/TlsSettingLists.h>
#include <tornell/tls/handshake/HandshakeNumbers.h>
#include <tornell/tls/record/CbcRecordCheck.h>

namespace tornell {
namespace {

constexpr int kChangeCipherSpec = 20;
constexpr int kAlert = 21;
constexpr int kHandshake = 22;
constexpr int kApplicationData = 23;
// Handshake message types after which the keys change.
constexpr int kClientHelloMessage = 1;
constexpr int kServerHelloMessage = 2;
constexpr int kFinishedMessage = 20;
constexpr int kKeyUpdate = 24;
constexpr int kTls10 = 0x0301;
constexpr int kTls12Wire = 0x0303;
constexpr int kExplicitNonce = 8;
// The AEAD's wide loads and stores each stay within one cache line when the
// sealed or opened bytes start on one.
constexpr int kLine = 64;
// A handshake's transcript and a flight of records run to a few kilobytes:
// room for that at once, instead of growing the bytes message by message.
constexpr int kHandshakeRoom = 4096;
constexpr int kExtServerName = 0;
constexpr int kExtSupportedGroups = 10;
constexpr int kExtAlpn = 16;

const char* const kBadPaddingText = "Invalid padding found in encrypted packet";
const char* const kBadMacText = "Invalid MAC found in encrypted packet";
const char* const kShortAeadText = "AEAD encrypted packet is too short.";
const char* const kUnexpectedRecordText = "SSL data packet with unknown Content Type";

int ReadU16(const char* p) { return (uint8_t(p[0]) << 8) | uint8_t(p[1]); }
int ReadU24(const char* p) { return (uint8_t(p[0]) << 16) | (uint8_t(p[1]) << 8) | uint8_t(p[2]); }

void PutU16(uint8_t* p, int v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}

void PutU64(uint8_t* p, uint64_t v) {
  for (int i = 7; i >= 0; --i, v >>= 8) p[i] = uint8_t(v);
}

// How far into a buffer a record goes for its bytes `behind` the start to
// begin on a cache line.
int LineOffset(const char* base, int behind) {
  return int((kLine - (reinterpret_cast<uintptr_t>(base) + uintptr_t(behind)) % kLine) % kLine);
}

// A name listed in a comma-separated setting.
bool ListContains(const ByteString& list, const char* name, int length) {
  const char* at = list.CStr();
  while (*at != '\0') {
    const char* end = std::strchr(at, ',');
    const int n = end != nullptr ? int(end - at) : int(std::strlen(at));
    if (n == length && std::memcmp(at, name, size_t(n)) == 0) return true;
    if (end == nullptr) break;
    at = end + 1;
  }
  return false;
}

// A big-endian value of 1 to 4 bytes; -1 when too few bytes remain.
int ReadValue(WireBuffer& in, int width) {
  int value = 0;
  for (int i = 0; i < width; ++i) {
    const int byte = in.GetU8();
    if (byte < 0) return -1;
    value = int((uint32_t(value) << 8) | uint32_t(byte));
  }
  return value;
}

}  // namespace

// ---- input ----------------------------------------------------------------

// The size of the record that starts at bytes, header included; 0 while
// fewer than a header's bytes are there.
int TlsEngine::RecordSize(const char* bytes, int left, int& size) {
  size = 0;
  if (left < kRecordHeader) return kStatusOk;
  const uint8_t first = uint8_t(bytes[0]);
  if (first >= kChangeCipherSpec && first <= kApplicationData) {
    const int fragment = ReadU16(bytes + 3);
    if (fragment > kMaxCiphertext) {
      return FailWithAlert(tlsalert::kRecordOverflow, kStatusIntegrityFailed, "Record exceeds the maximum length");
    }
    size = fragment + kRecordHeader;
    return kStatusOk;
  }
  // An SSL 2.0 hello has the length's top bit set and is a client-hello
  // (RFC 5246 E.2); other bytes, such as an HTTP request, are no TLS at all
  // and are refused at once rather than read as a length to wait for.
  const bool ssl2Hello = (first & 0x80) != 0 && uint8_t(bytes[2]) == kClientHelloMessage;
  if (role == 0 && handshakeState == tlsstate::kAwaitClientHello && recordSeen == 0 && ssl2Hello) {
    size = (ReadU16(bytes) & 0x7FFF) + 2;
    return kStatusOk;
  }
  return FailWithAlert(tlsalert::kUnexpectedMessage, kStatusHandshakeFailed, "Unrecognized SSL packet data received.");
}

int TlsEngine::ProcessInput(const char* data, int length) {
  const int wasEstablished = established;
  // A record begun in an earlier call takes only the bytes it lacks; the
  // rest is read where it is, not copied once more.
  if (!receiveBuffer.IsEmpty()) {
    if (failure != 0) return failure;
    if (ReadsNothingMore()) return kStatusOk;
    int size = 0;
    for (;;) {
      TORNELL_TRY(RecordSize(receiveBuffer.Data(), receiveBuffer.Length(), size));
      const int want = (size == 0 ? kRecordHeader : size) - receiveBuffer.Length();
      const int take = want < length ? want : length;
      TORNELL_TRY(receiveBuffer.Append(data, take));
      data += take;
      length -= take;
      if (size != 0 || take < want) break;
    }
    if (size == 0 || receiveBuffer.Length() < size) return kStatusOk;
    // Read from a string of its own, as input may come in while it is
    // processed; its block then serves the next record that comes in pieces.
    ByteString record(std::move(receiveBuffer));
    receiveBuffer.Clear();
    const int status = ProcessRecord(record.Data(), record.Length());
    if (receiveBuffer.IsEmpty() && receiveBuffer.Capacity() < record.Capacity()) {
      record.Truncate(0);
      receiveBuffer = std::move(record);
    }
    TORNELL_TRY(status);
  }
  int offset = 0;
  while (offset < length) {
    if (failure != 0) return failure;
    if (ReadsNothingMore()) return kStatusOk;
    // Nor is anything after the owner closed the connection while a record
    // was being delivered: the records behind it belong to a connection that is gone.
    if (wasEstablished != 0 && established == 0) return kStatusOk;
    const int left = length - offset;
    int size = 0;
    TORNELL_TRY(RecordSize(data + offset, left, size));
    if (size == 0 || size > left) return receiveBuffer.Set(data + offset, left);
    TORNELL_TRY(ProcessRecord(data + offset, size));
    offset += size;
  }
  return failure;
}

int TlsEngine::ProcessRecord(const char* record, int size) {
  int type = uint8_t(record[0]);
  if (type < kChangeCipherSpec || type > kApplicationData) {
    // The SSL 2.0 form only opens a connection; after other records it is none of ours.
    if (role == 0 && handshakeState == tlsstate::kAwaitClientHello && recordSeen == 0) {
      return ProcessSsl2Record(record, size);
    }
    return FailWithAlert(tlsalert::kUnexpectedMessage, kStatusNegotiationFailed, "SSL 2.0 not supported");
  }
  recordSeen = 1;
  const char* payload = record + kRecordHeader;
  int length = size - kRecordHeader;
  int wasProtected = 0;
  if (current.HasHelloRandom() != 0 && current.IsReadActive() != 0 && (tls13 == 0 || type == kApplicationData)) {
    const int unprotected = UnprotectRecord(record, size, type, payload, length);
    if (unprotected == kRecordSkipped) return kStatusOk;
    TORNELL_TRY(unprotected);
    wasProtected = 1;
    // The inner type of a TLS 1.3 record is alert, handshake or data; a
    // ChangeCipherSpec among them is no compatibility one (RFC 8446 section 5).
    if (tls13 != 0 && (type < kAlert || type > kApplicationData)) {
      return FailWithAlert(tlsalert::kUnexpectedMessage, kStatusNegotiationFailed, kUnexpectedRecordText);
    }
  }
  if (length > kMaxPlaintext) {
    return FailWithAlert(tlsalert::kRecordOverflow, kStatusIntegrityFailed, "Record exceeds the maximum length");
  }
  if (logPackets != 0) {
    ByteString plainRecord;
    const char header[kRecordHeader] = {char(type), record[1], record[2], char(length >> 8), char(length)};
    TORNELL_TRY(plainRecord.Append(header, kRecordHeader));
    TORNELL_TRY(plainRecord.Append(payload, length));
    TORNELL_TRY(TraceRecord(plainRecord.Data(), plainRecord.Length(), wasProtected != 0 ? record : nullptr, size, 0));
  }
  return ProcessRecordBody(type, payload, length, record, size, wasProtected);
}

int TlsEngine::ProcessRecordBody(int type, const char* payload, int length, const char* record, int size,
                                 int wasProtected) {
  if (tls13 != 0 && type == kChangeCipherSpec) {
    // The compatibility ChangeCipherSpec: one, before the peer's Finished; it changes nothing.
    if (length == 1 && uint8_t(payload[0]) == 1 && changeCipherSpecSeen == 0 &&
        handshakeState != tlsstate::kComplete) {
      changeCipherSpecSeen = 1;
      return kStatusOk;
    }
    return FailWithAlert(tlsalert::kUnexpectedMessage, kStatusNegotiationFailed, "Unexpected ChangeCipherSpec message");
  }
  // Early data sent before the client saw our HelloRetryRequest: dropped, within a bound.
  if (tls13 != 0 && role == 0 && type == kApplicationData && wasProtected == 0 && length <= earlyDataSkip &&
      handshakeState == tlsstate::kAwaitClientHello) {
    earlyDataSkip -= length;
    return kStatusOk;
  }
  // A client that could not take our ServerHello has no keys and can only
  // send its alert in the clear; until a protected record proves it has
  // them, such an alert is heard like any other.
  const bool keylessAlert = role == 0 && type == kAlert && established == 0 && current.readState.GetSequence() == 0;
  if (tls13 != 0 && current.IsReadActive() != 0 && wasProtected == 0 && !keylessAlert) {
    return FailWithAlert(tlsalert::kUnexpectedMessage, kStatusNegotiationFailed, "Unprotected record received");
  }
  // A protected handshake or alert record carries content (RFC 8446 section 5.4).
  if (tls13 != 0 && wasProtected != 0 && length == 0 && (type == kAlert || type == kHandshake)) {
    return FailWithAlert(tlsalert::kUnexpectedMessage, kStatusNegotiationFailed, "Empty protected record received");
  }
  if (!handshakeFragment.IsEmpty() && (type == kChangeCipherSpec || type == kApplicationData)) {
    return FailWithAlert(tlsalert::kUnexpectedMessage, kStatusNegotiationFailed,
                         "Record received inside a fragmented handshake message");
  }
  switch (type) {
    case kChangeCipherSpec: return ProcessChangeCipherSpec(payload, length);
    case kAlert: return ProcessAlert(record, size, payload, length);
    case kHandshake: return ProcessHandshakeRecord(payload, length);
    default: return ProcessApplicationData(payload, length);
  }
}

int TlsEngine::ProcessHandshakeRecord(const char* payload, int length) {
  ByteString joined;
  const char* bytes = payload;
  int total = length;
  if (!handshakeFragment.IsEmpty()) {
    TORNELL_TRY(handshakeFragment.Append(payload, length));
    joined = std::move(handshakeFragment);
    handshakeFragment.Clear();
    bytes = joined.Data();
    total = joined.Length();
  }
  int offset = 0;
  while (offset < total) {
    const int left = total - offset;
    // A tail shorter than a message header waits for the next record.
    if (left < kHandshakeHeader) return handshakeFragment.Set(bytes + offset, left);
    const int body = ReadU24(bytes + offset + 1);
    if (body > kMaxHandshakeMessage) {
      return FailWithAlert(tlsalert::kDecodeError, kStatusNegotiationFailed, "Handshake message too large");
    }
    const int messageSize = body + kHandshakeHeader;
    if (messageSize > left) return handshakeFragment.Set(bytes + offset, left);
    // The keys change after a KeyUpdate, a TLS 1.3 Finished and a ClientHello:
    // nothing may follow them under the old ones. Nor may a TLS 1.2 client
    // send anything before it has the server's answer to its hello.
    const int messageType = uint8_t(bytes[offset]);
    const bool keyChange = (tls13 != 0 && (messageType == kKeyUpdate || messageType == kFinishedMessage)) ||
                           (role == 0 && messageType == kClientHelloMessage);
    if (keyChange && messageSize != left) {
      return FailWithAlert(tlsalert::kUnexpectedMessage, kStatusNegotiationFailed,
                           "Handshake message not at the end of its record before a key change");
    }
    // Nor has a server anything to say after a HelloRetryRequest until it has
    // the new hello: refused before that hello goes out.
    const bool retryRequest = role != 0 && messageType == kServerHelloMessage &&
                              messageSize >= kHandshakeHeader + 2 + int(sizeof hs::kRetryRandom) &&
                              std::memcmp(bytes + offset + kHandshakeHeader + 2, hs::kRetryRandom,
                                          sizeof hs::kRetryRandom) == 0;
    if (retryRequest && messageSize != left) {
      return FailWithAlert(tlsalert::kUnexpectedMessage, kStatusNegotiationFailed,
                           "Handshake data received after a HelloRetryRequest");
    }
    TORNELL_TRY(DispatchHandshakeMessage(bytes + offset, messageSize));
    if (failure != 0) return failure;
    offset += messageSize;
    // Only the ServerHello itself tells a client that TLS 1.3 keys now take over.
    const bool keysChanged = role != 0 && tls13 != 0 && messageType == kServerHelloMessage &&
                             handshakeState == tlsstate::kTls13ServerHello;
    if (keysChanged && offset < total) {
      return FailWithAlert(tlsalert::kUnexpectedMessage, kStatusNegotiationFailed,
                           "Handshake data received across a key change");
    }
  }
  return kStatusOk;
}

int TlsEngine::ProcessApplicationData(const char* payload, int length) {
  // Data counts only when it was protected by the keys of a finished handshake.
  if (current.IsReadActive() == 0 || established == 0) {
    return FailWithAlert(tlsalert::kUnexpectedMessage, kStatusNegotiationFailed,
                         "Application data received before the handshake completed");
  }
  // Empty records carry nothing: a stream of them is bounded, as are other
  // records in a row that bring no data.
  if (length <= 0) {
    if (++emptyRecordsInRow > kMaxEmptyRecords) {
      return FailWithAlert(tlsalert::kUnexpectedMessage, kStatusNegotiationFailed, "Too many empty records received");
    }
  } else {
    emptyRecordsInRow = warningAlertsInRow = keyUpdatesInRow = 0;
  }
  if (owner == nullptr) return kStatusOk;
  if (!undeliveredData.IsEmpty()) {
    TORNELL_TRY(owner->OnTlsData(undeliveredData.Data(), undeliveredData.Length()));
    undeliveredData.Clear();
  }
  if (length <= 0) return kStatusOk;
  return owner->OnTlsData(payload, length);
}

int TlsEngine::ProcessChangeCipherSpec(const char* payload, int length) {
  if (length != 1 || uint8_t(payload[0]) != 1 || changeCipherSpecSeen != 0 ||
      handshakeState != tlsstate::kAwaitFinished || pending.readState.Suite().IsEmpty() != 0 ||
      // A server switches keys only once it has the client's key exchange.
      (role == 0 && tls13 == 0 && resumed == 0 && clientKeyExchangeSeen == 0)) {
    return FailWithAlert(tlsalert::kUnexpectedMessage, kStatusNegotiationFailed, "Unexpected ChangeCipherSpec message");
  }
  TORNELL_TRY(current.readState.CopyFrom(pending.readState));
  TORNELL_TRY(current.readState.Activate());
  changeCipherSpecSeen = 1;
  TORNELL_TRY(Status("ChangeCipherSpec message received. Switching read context"));
  TORNELL_TRY(current.TakeNegotiated(pending));
  current.UpdatePrfHash();
  return kStatusOk;
}

int TlsEngine::ProcessAlert(const char* record, int size, const char* payload, int length) {
  if (length != 2) return FailWithAlert(tlsalert::kDecodeError, kStatusNegotiationFailed, "Malformed alert received");
  const int level = uint8_t(payload[0]);
  const int description = uint8_t(payload[1]);
  const char* name = tls::AlertName(description, tls13);
  if (tls13 != 0 && description == 1) TORNELL_TRY(AddToHandshakeMessages(1, record, 0, size));
  if (description == tlsalert::kCloseNotify) {
    TORNELL_TRY(Status("Received ALERT_CLOSE_NOTIFY, closing SSL connection"));
    closeNotifyReceived = 1;
    // Before the handshake completed a close is a truncated handshake, not an
    // end; unless it answers our own close, read as the socket goes down.
    if (established == 0 && handshakeState != tlsstate::kClosed) {
      return RaiseFatal(kStatusHandshakeFailed, "Received ALERT_CLOSE_NOTIFY during SSL negotiation");
    }
    int status = kStatusOk;
    if (handshakeState != tlsstate::kClosed) status = SendAlert(tlsalert::kWarning, tlsalert::kCloseNotify);
    handshakeState = tlsstate::kClosed;
    return status == kWouldBlock ? kStatusOk : status;
  }
  ByteString text;
  const bool fatal = level == tlsalert::kFatal || (tls13 != 0 && description != tlsalert::kUserCanceled);
  TORNELL_TRY(text.Set(fatal ? "Received fatal alert: " : "Warning Alert: "));
  TORNELL_TRY(text.Append(name));
  if (fatal) return RaiseFatal(kStatusIntegrityFailed, text.CStr());
  TORNELL_TRY(Status(text.CStr()));
  // A handshake is not held open by a stream of warnings.
  if (established == 0 && ++handshakeWarnings > kMaxHandshakeWarnings) {
    return FailWithAlertOnly(tlsalert::kUnexpectedMessage);
  }
  if (established != 0 && ++warningAlertsInRow > kMaxWarningAlerts) {
    return FailWithAlertOnly(tlsalert::kUnexpectedMessage);
  }
  return kStatusOk;
}

// ---- unprotecting -----------------------------------------------------------

int TlsEngine::UnprotectRecord(const char* record, int size, int& type, const char*& payload, int& length) {
  RecordCipherState& state = current.readState;
  const uint64_t sequence = state.NextSequence();
  payload = recordScratch.Data();
  length = 0;
  if (state.Suite().IsAead() != 0) {
    return UnprotectAead(record, size - kRecordHeader, state, sequence, type, payload, length);
  }
  recordScratch.Truncate(0);  // the block stays for the next record
  const int status = UnprotectCbc(record, size - kRecordHeader, state, sequence, type, recordScratch);
  payload = recordScratch.Data();
  length = recordScratch.Length();
  return status;
}

int TlsEngine::UnprotectAead(const char* record, int length, RecordCipherState& state, uint64_t sequence, int& type,
                             const char*& payload, int& plainLength) {
  CipherSuite& suite = state.Suite();
  const int tag = CipherSuite::kAeadTagLength;
  const char* fragment = record + kRecordHeader;
  uint8_t nonce[32];
  uint8_t aad[13];
  int nonceLength = 0;
  int aadLength = 0;
  const char* sealed = fragment;
  int sealedLength = 0;
  const ByteString& iv = suite.FixedIv();
  if (tls13 != 0) {
    if (length <= tag) {
      // Too short to open: early data of a client whose 0-RTT was not taken still is dropped.
      if (role == 0 && length <= earlyDataSkip) return SkipEarlyData(length, state);
      return FailWithAlert(tlsalert::kDecodeError, kStatusIntegrityFailed, kShortAeadText);
    }
    // Too long to be a record of this version at all: refused before any decryption.
    if (length > kMaxTls13Ciphertext) {
      return FailWithAlert(tlsalert::kRecordOverflow, kStatusIntegrityFailed, "Record exceeds the maximum length");
    }
    if (iv.Length() > int(sizeof nonce)) return FailWithAlert(tlsalert::kBadRecordMac, kStatusIntegrityFailed, kBadMacText);
    XorSequenceIntoIv(iv, sequence, nonce);
    nonceLength = iv.Length();
    std::memcpy(aad, record, kRecordHeader);
    aadLength = kRecordHeader;
    sealedLength = length - tag;
  } else {
    if (length < tag + kExplicitNonce) return FailWithAlert(tlsalert::kDecodeError, kStatusIntegrityFailed, kShortAeadText);
    if (iv.Length() + kExplicitNonce > int(sizeof nonce)) {
      return FailWithAlert(tlsalert::kBadRecordMac, kStatusIntegrityFailed, kBadMacText);
    }
    std::memcpy(nonce, iv.Data(), size_t(iv.Length()));
    std::memcpy(nonce + iv.Length(), fragment, kExplicitNonce);
    nonceLength = iv.Length() + kExplicitNonce;
    sealed = fragment + kExplicitNonce;
    sealedLength = length - kExplicitNonce - tag;
    PutU64(aad, sequence);
    aad[8] = uint8_t(type);
    std::memcpy(aad + 9, record + 1, 2);
    PutU16(aad + 11, sealedLength);
    aadLength = 13;
  }
  TORNELL_TRY(suite.PrepareAead(nonce, nonceLength, aad, aadLength, sealed + sealedLength, tag));
  // Room only grows: records of the usual size find it there, unzeroed. A
  // record without room fails as one that does not open.
  const int room = sealedLength + kLine - 1;
  const bool roomy = recordScratch.Length() >= room ||
                     (recordScratch.Reserve(room) == kStatusOk && recordScratch.GrowUnfilled(room) == kStatusOk);
  char* plain = recordScratch.Data() + LineOffset(recordScratch.Data(), 0);
  payload = plain;
  if (!roomy || suite.OpenInto(sealed, sealedLength, reinterpret_cast<uint8_t*>(plain)) != kStatusOk) {
    // Early data of a client whose 0-RTT was not taken: dropped, within a bound.
    if (tls13 != 0 && role == 0 && length <= earlyDataSkip) return SkipEarlyData(length, state);
    return FailWithAlert(tlsalert::kBadRecordMac, kStatusIntegrityFailed, kBadMacText);
  }
  earlyDataSkip = 0;
  plainLength = sealedLength;
  if (tls13 != 0) {
    // The content, its type byte and the padding together (RFC 8446 section 5.4).
    if (sealedLength > kMaxPlaintext + 1) {
      return FailWithAlert(tlsalert::kRecordOverflow, kStatusIntegrityFailed, "Record exceeds the maximum length");
    }
    int end = sealedLength;
    while (end > 0 && plain[end - 1] == 0) --end;
    if (end == 0) {
      return FailWithAlert(tlsalert::kUnexpectedMessage, kStatusNegotiationFailed, "Record without a content type");
    }
    type = uint8_t(plain[end - 1]);
    plainLength = end - 1;
  }
  return kStatusOk;
}

int TlsEngine::SkipEarlyData(int length, RecordCipherState& state) {
  earlyDataSkip -= length;
  state.UnreadSequence();
  return kRecordSkipped;
}

// Every failure sends the same alert after the same work (CbcRecordCheck).
int TlsEngine::UnprotectCbc(const char* record, int length, RecordCipherState& state, uint64_t sequence, int type,
                            ByteString& plain) {
  CipherSuite& suite = state.Suite();
  const bool stream = suite.IsRc4() != 0;
  const int block = stream ? 0 : suite.GetBlockBits() / 8;
  const int macLength = suite.GetMacLength();
  const int ivLength = !stream && current.version > kTls10 ? block : 0;
  if (stream) {
    if (length < macLength) return FailWithAlert(tlsalert::kBadRecordMac, kStatusIntegrityFailed, kBadMacText);
  } else {
    const int least = ivLength + (block > macLength + 1 ? block : macLength + 1);
    if (block <= 0 || length % block != 0 || length < least) {
      return FailWithAlert(tlsalert::kBadRecordMac, kStatusIntegrityFailed, kBadPaddingText);
    }
  }
  SecretBytes opened;
  if (suite.Decrypt(record + kRecordHeader, length, opened) != kStatusOk || opened.Length() != length) {
    return FailWithAlert(tlsalert::kBadRecordMac, kStatusIntegrityFailed, kBadMacText);
  }
  const uint8_t* bytes = opened.Bytes();
  if (stream) {
    // RC4 has no padding: the MAC position is public.
    ByteString expected;
    TORNELL_TRY(RecordMac(state, opened.Data(), 0, length - macLength, sequence, type, expected));
    if (expected.Length() != macLength || !ct::BytesEqual(expected.Data(), bytes + length - macLength, size_t(macLength))) {
      return FailWithAlert(tlsalert::kBadRecordMac, kStatusIntegrityFailed, kBadMacText);
    }
    return plain.Append(opened.Data(), length - macLength);
  }
  SecretBytes macSecret;
  TORNELL_TRY(suite.GetMacSecret(macSecret));
  CbcRecordHeader header;
  header.sequence = sequence;
  header.type = type;
  header.version = current.version;
  CbcCheckResult check;
  if (CbcRecordCheck::Check(suite.GetMacHash(), macSecret, header, bytes + ivLength, length - ivLength, macLength,
                            check) != kStatusOk) {
    return FailWithAlert(tlsalert::kBadRecordMac, kStatusIntegrityFailed, kBadMacText);
  }
  // The outcome is public from here on: it decides the alert.
  if (check.good == 0) {
    return FailWithAlert(tlsalert::kBadRecordMac, kStatusIntegrityFailed,
                         check.paddingGood == 0 ? kBadPaddingText : kBadMacText);
  }
  return plain.Append(bytes + ivLength, int(check.dataLength));
}

// ---- sending ------------------------------------------------------------------

// Sealed from the caller's bytes straight into the record buffer behind the
// header; TLS 1.3's inner content type goes through the AEAD after the data.
int TlsEngine::ProtectAead(int type, int version, const char* data, int length, RecordCipherState& state,
                           uint64_t sequence, int& at, int& size) {
  CipherSuite& suite = state.Suite();
  const int tag = CipherSuite::kAeadTagLength;
  const ByteString& iv = suite.FixedIv();
  uint8_t nonce[32];
  uint8_t aad[13];
  uint8_t header[kRecordHeader] = {uint8_t(type), uint8_t(version >> 8), uint8_t(version), 0, 0};
  int nonceLength = 0;
  int aadLength = 0;
  int explicitNonce = 0;
  const char inner = char(type);
  const int trailer = tls13 != 0 ? 1 : 0;
  if (tls13 != 0) {
    if (iv.Length() > int(sizeof nonce)) return kStatusIntegrityFailed;
    XorSequenceIntoIv(iv, sequence, nonce);
    nonceLength = iv.Length();
    header[0] = kApplicationData;
    PutU16(header + 3, length + trailer + tag);
    std::memcpy(aad, header, kRecordHeader);
    aadLength = kRecordHeader;
  } else {
    if (iv.Length() + kExplicitNonce > int(sizeof nonce)) return kStatusIntegrityFailed;
    std::memcpy(nonce, iv.Data(), size_t(iv.Length()));
    PutU64(nonce + iv.Length(), sequence);
    nonceLength = iv.Length() + kExplicitNonce;
    explicitNonce = kExplicitNonce;
    PutU64(aad, sequence);
    aad[8] = uint8_t(type);
    std::memcpy(aad + 9, header + 1, 2);
    PutU16(aad + 11, length);
    aadLength = 13;
    PutU16(header + 3, length + tag + kExplicitNonce);
  }
  size = kRecordHeader + explicitNonce + length + trailer + tag;
  // Room only grows: records of the usual size find it there, unzeroed.
  if (protectScratch.Length() < size + kLine - 1) TORNELL_TRY(protectScratch.Resize(size + kLine - 1));
  at = LineOffset(protectScratch.Data(), kRecordHeader + explicitNonce);
  uint8_t* out = protectScratch.Bytes() + at;
  std::memcpy(out, header, kRecordHeader);
  std::memcpy(out + kRecordHeader, nonce + iv.Length(), size_t(explicitNonce));
  TORNELL_TRY(suite.PrepareAead(nonce, nonceLength, aad, aadLength, nullptr, 0));
  return suite.SealInto(data, length, &inner, trailer, out + kRecordHeader + explicitNonce);
}

int TlsEngine::ProtectRecord(int type, int version, const char* data, int length) {
  RecordCipherState& state = current.writeState;
  CipherSuite& suite = state.Suite();
  const uint64_t sequence = state.NextSequence();
  ByteString& out = protectScratch;
  int at = 0;
  int size = 0;
  if (suite.IsAead() != 0) {
    TORNELL_TRY(ProtectAead(type, version, data, length, state, sequence, at, size));
  } else {
    const uint8_t header[kRecordHeader] = {uint8_t(type), uint8_t(version >> 8), uint8_t(version), 0, 0};
    const bool stream = suite.IsRc4() != 0;
    const int block = stream ? 0 : suite.GetBlockBits() / 8;
    SecretBytes body;
    if (!stream && current.version > kTls10) TORNELL_TRY(tls::RandomBytes(block, body));
    TORNELL_TRY(body.Append(data, length));
    ByteString mac;
    TORNELL_TRY(RecordMac(state, data, 0, length, sequence, type, mac));
    TORNELL_TRY(body.Append(mac));
    if (!stream && block > 0) {
      int padding = block - ((body.Length() + 1) % block);
      if (padding == block) padding = 0;
      TORNELL_TRY(body.AppendRepeated(padding + 1, padding));
    }
    out.Truncate(0);
    TORNELL_TRY(out.Append(header, kRecordHeader));
    TORNELL_TRY(suite.Encrypt(body, out));
    size = out.Length();
    PutU16(out.Bytes() + 3, size - kRecordHeader);
  }
  if (logPackets != 0) {
    ByteString plainRecord;
    const char plainHeader[kRecordHeader] = {char(type), char(version >> 8), char(version), char(length >> 8),
                                             char(length)};
    TORNELL_TRY(plainRecord.Append(plainHeader, kRecordHeader));
    TORNELL_TRY(plainRecord.Append(data, length));
    TORNELL_TRY(TraceRecord(plainRecord.Data(), plainRecord.Length(), out.Data() + at, size, 1));
  }
  return SendRecordBytes(out.Data() + at, size);
}

int TlsEngine::SendRecord(int type, int version, const char* data, int length) {
  if (tls13 != 0) version = kTls12Wire;
  if (length < 0 || length > kMaxPlaintext) return kStatusIntegrityFailed;
  if (current.IsWriteActive() != 0) return ProtectRecord(type, version, data, length);
  ByteString out;
  const uint8_t header[kRecordHeader] = {uint8_t(type), uint8_t(version >> 8), uint8_t(version),
                                         uint8_t(length >> 8), uint8_t(length)};
  if (flightState == kFlightCollecting && logPackets == 0) {
    // Straight into the flight: nothing to trace, so no whole record is needed
    // aside. Room first, so a record is never left half in the flight.
    TORNELL_TRY(flight.Reserve(flight.Length() + kRecordHeader + length));
    TORNELL_TRY(flight.PutBytes(header, kRecordHeader));
    return flight.PutBytes(data, length);
  }
  TORNELL_TRY(out.Append(header, kRecordHeader));
  TORNELL_TRY(out.Append(data, length));
  TORNELL_TRY(TraceRecord(out.Data(), out.Length(), nullptr, 0, 1));
  return SendRecordBytes(out.Data(), out.Length());
}

int TlsEngine::SendRecordBuffer(int type, int version, const WireBuffer& data) {
  return SendRecord(type, version, data.Data(), data.Length());
}

int TlsEngine::SendRecordBytes(const char* data, int length) {
  if (flightState == kFlightCollecting) return flight.PutBytes(data, length);
  return RawSend(data, length);
}

void TlsEngine::BeginFlight() {
  if (flightState == kFlightSending) return;
  (void)flight.Reuse();
  (void)flight.Reserve(kHandshakeRoom);  // without room it grows as it goes
  flightState = kFlightCollecting;
}

int TlsEngine::FlushFlight(bool more) {
  if (flightState != kFlightCollecting) return kStatusOk;
  flightState = kFlightSending;
  const int status = flight.Length() > 0 ? RawSend(flight.Data(), flight.Length(), more) : kStatusOk;
  // The bytes stay as the owner was handed them until the next flight begins.
  flightState = kFlightIdle;
  return status;
}

int TlsEngine::BeginHandshakeMessage(int type, WireBuffer& message) {
  TORNELL_TRY(message.PutU8(type));
  return message.PutU24(0);
}

int TlsEngine::SendHandshakeMessage(WireBuffer& message, int recordVersion) {
  if (message.Length() < kHandshakeHeader) return kStatusNegotiationFailed;
  TORNELL_TRY(message.PatchU24(1, message.Length() - kHandshakeHeader));
  TORNELL_TRY(AddToHandshakeMessages(1, message.Data(), 0, message.Length()));
  return SendRecord(kHandshake, recordVersion != 0 ? recordVersion : pending.version, message.Data(),
                    message.Length());
}

int TlsEngine::AddToHandshakeMessages(int flag, const char* data, int offset, int length) {
  if ((flag & 0xFF) == 0) return kStatusOk;
  if (handshakeMessages.Length() < kHandshakeRoom / 2) (void)handshakeMessages.Reserve(kHandshakeRoom);
  return handshakeMessages.PutBytes(data, offset, length);
}

int TlsEngine::SendAlert(int level, int description) {
  int version = pending.HasHelloRandom() != 0 ? pending.version : current.version;
  if (version == 0) version = kTls10;
  const char body[2] = {char(level), char(description)};
  return SendRecord(kAlert, version, body, 2);
}

int TlsEngine::SendCloseNotify() {
  if (handshakeState == tlsstate::kClosed) return kStatusOk;
  const int status = SendAlert(tlsalert::kWarning, tlsalert::kCloseNotify);
  handshakeState = tlsstate::kClosed;
  return status;
}

// ---- vectors and TLS 1.3 messages ------------------------------------------------

int TlsEngine::ReadIntVector(WireBuffer& in, int lengthWidth, int itemWidth, CodeList& out) {
  if (lengthWidth < 1 || lengthWidth > 4 || itemWidth < 1 || itemWidth > 4) return -1;
  const int total = ReadValue(in, lengthWidth);
  if (total < 0 || total > in.Remaining() || total % itemWidth != 0) return -1;
  for (int read = 0; read < total; read += itemWidth) {
    if (out.Add(ReadValue(in, itemWidth)) != kStatusOk) return -1;
  }
  return total + lengthWidth;
}

int TlsEngine::ReadPairVector(WireBuffer& in, int lengthWidth, int keyWidth, int valueLengthWidth, CodeList& keys,
                              StringList& values) {
  if (lengthWidth < 1 || lengthWidth > 4 || keyWidth < 0 || keyWidth > 4 || valueLengthWidth < 1 ||
      valueLengthWidth > 4) {
    return -1;
  }
  const int total = ReadValue(in, lengthWidth);
  if (total < 0 || total > in.Remaining()) return -1;
  const int end = in.Position() + total;
  while (in.Position() < end) {
    if (end - in.Position() < keyWidth + valueLengthWidth) return -1;
    if (keyWidth > 0 && keys.Add(ReadValue(in, keyWidth)) != kStatusOk) return -1;
    const int valueLength = ReadValue(in, valueLengthWidth);
    if (valueLength < 0 || valueLength > end - in.Position()) return -1;
    if (values.Add(in.Data() + in.Position(), valueLength) != kStatusOk) return -1;
    in.Skip(valueLength);
  }
  return total + lengthWidth;
}

int TlsEngine::ParseEncryptedExtensions(WireBuffer& in, int& consumed) {
  CodeList types;
  StringList bodies;
  consumed = ReadPairVector(in, 2, 2, 2, types, bodies);
  if (consumed < 0) return FailWithAlert(tlsalert::kDecodeError, kStatusNegotiationFailed, "Malformed EncryptedExtensions");
  const int refusal = UnofferedExtensionAlert(types);
  if (refusal != 0) return FailWithAlert(refusal, kStatusNegotiationFailed, "Unexpected extension received");
  for (int i = 0; i < types.Count(); ++i) {
    const int type = types.Get(i);
    WireBuffer body(bodies.Get(i), 0, bodies.EntryLength(i));
    if (type == kExtServerName) {
      // The server's acknowledgement is empty.
      if (body.Length() != 0) return FailWithAlert(tlsalert::kDecodeError, kStatusNegotiationFailed, "Malformed server_name extension");
      continue;
    }
    if (type == kExtSupportedGroups) {
      CodeList groups;
      if (ReadIntVector(body, 2, 2, groups) != body.Length()) {
        return FailWithAlert(tlsalert::kDecodeError, kStatusNegotiationFailed, "Malformed supported_groups extension");
      }
      continue;
    }
    if (type == kExtAlpn) {
      // Exactly one protocol, and one that was offered.
      const int listLength = body.PeekU16(0);
      const int nameLength = body.PeekU8(2);
      if (listLength != body.Length() - 2 || nameLength < 1 || nameLength + 1 != listLength ||
          !ListContains(alpnProtocols, body.Data() + 3, nameLength)) {
        return FailWithAlert(tlsalert::kIllegalParameter, kStatusNegotiationFailed, "Unexpected ALPN protocol");
      }
      TORNELL_TRY(negotiatedAlpn.Set(body.Data() + 3, nameLength));
      continue;
    }
    return FailWithAlert(tlsalert::kIllegalParameter, kStatusNegotiationFailed, "Unexpected extension received");
  }
  handshakeState = tlsstate::kTls13Extensions;
  return kStatusOk;
}

int TlsEngine::ParseNewSessionTicket(WireBuffer& in, int& consumed) {
  const int start = in.Position();
  const int fixed = 8;
  int ok = in.Remaining() >= fixed + 1 ? 1 : 0;
  if (ok != 0) {
    in.Skip(fixed);
    const int nonceLength = ReadValue(in, 1);
    ok = nonceLength >= 0 && nonceLength <= in.Remaining() ? 1 : 0;
    if (ok != 0) in.Skip(nonceLength);
  }
  if (ok != 0) {
    const int ticketLength = ReadValue(in, 2);
    ok = ticketLength > 0 && ticketLength <= in.Remaining() ? 1 : 0;
    if (ok != 0) in.Skip(ticketLength);
  }
  CodeList types;
  if (ok != 0) {
    StringList bodies;
    ok = ReadPairVector(in, 2, 2, 2, types, bodies) >= 0 ? 1 : 0;
  }
  if (ok == 0) return FailWithAlert(tlsalert::kDecodeError, kStatusNegotiationFailed, "Malformed NewSessionTicket");
  // The ticket is dropped, but its extensions still come one of a type (RFC 8446 section 4.2).
  if (types.HasRepeatedCode()) {
    return FailWithAlert(tlsalert::kIllegalParameter, kStatusNegotiationFailed, "Duplicate extension in NewSessionTicket");
  }
  consumed = in.Position() - start;
  return kStatusOk;
}

void TlsEngine::XorSequenceIntoIv(const ByteString& iv, uint64_t sequence, uint8_t* out) {
  const int n = iv.Length();
  std::memcpy(out, iv.Data(), size_t(n));
  for (int i = 0; i < 8 && i < n; ++i) out[n - 1 - i] ^= uint8_t(sequence >> (8 * i));
}

}  // namespace tornell
