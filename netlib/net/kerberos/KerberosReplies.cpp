// The KDC's replies: AS-REP and TGS-REP with their encrypted part, KRB-ERROR,
// and the PA-DATA that choose the encryption type and salt.
#include <cstdint>
#include <cstdio>

#include <tornell/core/base/Status.h>
#include <tornell/net/kerberos/KerberosClient.h>
#include <tornell/net/kerberos/KerberosMessages.h>
#include <tornell/net/kerberos/KerberosTables.h>
#include <tornell/pki/der/DerStatus.h>

namespace tornell {

using namespace net;

namespace {

// These are constructed application tags 0x60 | 11, 0x60 | 13 and 0x60 | 30, the first byte of
// each kind of reply.
constexpr uint8_t kAsRep = 0x6B;
constexpr uint8_t kTgsRep = 0x6D;
constexpr uint8_t kKrbError = 0x7E;
// This is the KDC error code for pre-authentication required, shown as 0x19 in CheckPreauthOffer's
// text.
constexpr int kPreauthRequired = 25;
constexpr int kPaEncTimestamp = 2;
constexpr int kPaPwSalt = 3;
constexpr int kPaEtypeInfo = 11;
constexpr int kPaSamResponse = 12;
constexpr int kPaEtypeInfo2 = 19;
// Key usage for an AS-REP's enc-part under the client key, and for a TGS-REP's under the session
// key, as passed to DecryptData.
constexpr int kUsageAsRep = 3;
constexpr int kUsageTgsRep = 8;
// Chosen in ProcessKrbError when nothing in the demand picked a type.
constexpr int kRc4Fallback = kKerberosEtypeRc4Hmac;

// The types ProcessKdcReply takes from a reply's enc-part; any other number keeps etype_. They
// also bound HasKeyOfType when no key table is set.
bool KnownEtype(int etype) {
  return etype == kKerberosEtypeDesCbcMd5 || etype == kKerberosEtypeAes128 || etype == kKerberosEtypeAes256 ||
         etype == kKerberosEtypeRc4Hmac;
}

// Tag of the n-th element, 0 when there is none.
int TagAt(const ByteString& fields, int n) {
  ByteString unused;
  int tag = 0;
  // A read failure gives 0, so callers comparing with a context tag treat a missing or unreadable
  // element as absent.
  return KerberosReadElement(fields, unused, n, &tag) == kStatusOk ? tag : 0;
}

// The type and the value's octets from the fields of PA-DATA number n (from 1).
int ReadPaData(const ByteString& fields, int n, int& type, ByteString& value, KerberosReadFault& fault) {
  ByteString field;
  // Element 0 holds padata-type and element 1 holds padata-value; n only numbers the note.
  TORNELL_TRY(fault.NoteFormat(KerberosReadElement(fields, field, 0, nullptr), "PA-DATA %d padata-type [1]", n));
  TORNELL_TRY(fault.NoteFormat(KerberosReadInt(field, type), "PA-DATA %d padata-type [1]", n));
  TORNELL_TRY(fault.NoteFormat(KerberosReadElement(fields, field, 1, nullptr), "PA-DATA %d padata-value [2]", n));
  return fault.NoteFormat(KerberosReadString(field, value), "PA-DATA %d padata-value [2]", n);
}

// The value of the first PA-DATA of the type in the list's content; found
// stays false when there is none. A PA-DATA that cannot be read is passed by.
int FindPaData(const ByteString& paList, int wanted, ByteString& value, bool& found, KerberosReadFault& fault) {
  found = false;
  KerberosElementCursor cursor(paList);
  ByteString paData;
  for (int n = 1;; ++n) {
    // kDerMissing means the list has ended. Any other cursor failure is noted and ends the search
    // with that status.
    const int status = cursor.Next(paData);
    if (status == pki::kDerMissing) return kStatusOk;
    TORNELL_TRY(fault.NoteFormat(status, "PA-DATA %d", n));
    int type = 0;
    // This is a scratch fault, so an unreadable PA-DATA leaves the caller's text as it was.
    KerberosReadFault passedBy;
    // value is overwritten by every PA-DATA read, matching or not, so it only means something when
    // found is true.
    if (ReadPaData(paData, n, type, value, passedBy) != kStatusOk || type != wanted) continue;
    found = true;
    return kStatusOk;
  }
}

// What a demand for pre-authentication offers: the types named where
// ProcessPaData looks for them, in the KDC's order, and whether it takes an
// encrypted timestamp.
struct PreauthOffer {
  // Add silently drops types past the sixteenth.
  static constexpr int kMaxTypes = 16;
  int etypes[kMaxTypes] = {};
  int count = 0;
  bool encTimestamp = false;

  void Add(int etype) {
    if (count < kMaxTypes) etypes[count++] = etype;
  }
};

// The types of an ETYPE-INFO: SEQUENCE OF { [0] etype, [1] salt }.
int ReadEtypeInfoTypes(const ByteString& value, PreauthOffer& offer, KerberosReadFault& fault) {
  ByteString entries, entry, field;
  // Element 0 of the padata-value is the SEQUENCE OF, whose content the cursor walks.
  TORNELL_TRY(fault.Note(KerberosReadElement(value, entries, 0, nullptr), "PA-ETYPE-INFO"));
  KerberosElementCursor cursor(entries);
  for (int n = 1;; ++n) {
    const int status = cursor.Next(entry);
    if (status == pki::kDerMissing) return kStatusOk;
    TORNELL_TRY(fault.NoteFormat(status, "PA-ETYPE-INFO entry %d", n));
    // The entry count is checked only after the cursor has returned one more entry. Refuse gives
    // the text its own wording instead of "malformed".
    if (n > kKerberosMaxEtypeInfoEntries) {
      return fault.Refuse(pki::kDerMalformed, "its PA-ETYPE-INFO is refused: it holds more than %d entries",
                          kKerberosMaxEtypeInfoEntries);
    }
    TORNELL_TRY(fault.NoteFormat(KerberosReadElement(entry, field, 0, nullptr), "PA-ETYPE-INFO entry %d etype [0]", n));
    int etype = 0;
    TORNELL_TRY(fault.NoteFormat(KerberosReadInt(field, etype), "PA-ETYPE-INFO entry %d etype [0]", n));
    // Only the etype is kept; a salt in the entry is not read here.
    offer.Add(etype);
  }
}

int ReadPreauthOffer(const ByteString& methodData, PreauthOffer& offer, KerberosReadFault& fault) {
  ByteString paList, paData, value;
  TORNELL_TRY(fault.Note(KerberosReadElement(methodData, paList, 0, nullptr), "e-data METHOD-DATA"));
  // A PA-ENC-TIMESTAMP anywhere in the list sets encTimestamp directly.
  TORNELL_TRY(FindPaData(paList, kPaEncTimestamp, value, offer.encTimestamp, fault));
  bool found = false;
  TORNELL_TRY(FindPaData(paList, kPaEtypeInfo2, value, found, fault));
  // ETYPE-INFO2 is taken before ETYPE-INFO, as in ProcessPaData.
  if (found) {
    EtypeInfoList entries;
    TORNELL_TRY(ParseEtypeInfo2(value, entries, fault));
    for (int k = 0; k < entries.Count(); ++k) offer.Add(entries.Get(k)->etype);
    return kStatusOk;
  }
  TORNELL_TRY(FindPaData(paList, kPaEtypeInfo, value, found, fault));
  if (found) return ReadEtypeInfoTypes(value, offer, fault);
  // As ProcessPaData: a first PA-DATA of these types is read as ETYPE-INFO.
  int type = 0;
  // The fallback reads into a scratch fault and ignores its status, so a failure here never stops
  // the offer. Types added before the failure stay.
  KerberosReadFault passedBy;
  if (KerberosReadElement(paList, paData, 0, nullptr) != kStatusOk ||
      ReadPaData(paData, 1, type, value, passedBy) != kStatusOk) {
    return kStatusOk;
  }
  if (type == kPaEncTimestamp || type == kPaSamResponse) static_cast<void>(ReadEtypeInfoTypes(value, offer, passedBy));
  return kStatusOk;
}

bool HasType(const int* etypes, int count, int etype) {
  for (int i = 0; i < count; ++i) {
    if (etypes[i] == etype) return true;
  }
  return false;
}

int AppendEtypeNumbers(ByteString& text, const int* etypes, int count) {
  if (count == 0) return text.Append("none");
  // This produces "17, 18, 23", or "none" for an empty list.
  for (int i = 0; i < count; ++i) TORNELL_TRY(text.AppendFormat(i == 0 ? "%d" : ", %d", etypes[i]));
  return kStatusOk;
}

// True when bytes stand where the n-th element (from 0) would start, whole
// or not.
bool HasBytesAt(const ByteString& fields, int n) {
  KerberosElementCursor cursor(fields);
  ByteString unused;
  for (int i = 0; i < n; ++i) {
    // A step that fails means bytes stand there that do not parse, which still counts as bytes.
    if (cursor.Next(unused) != kStatusOk) return true;
  }
  return !cursor.AtEnd();
}

const char* ReplyName(int first) {
  switch (first) {
    case kAsRep: return "AS-REP";
    case kTgsRep: return "TGS-REP";
    // ProcessReply only calls this after filtering, so any other byte is the KRB-ERROR tag.
    default: return "KRB-ERROR";
  }
}

// The whole length that the reply's first element announces; -1 when the
// bytes end inside its header, 0 for a length form the element readers
// judge themselves.
int64_t AnnouncedLength(const ByteString& message) {
  const uint8_t* at = message.Bytes();
  const int have = message.Length();
  // Fewer than two bytes cannot hold a tag and a length byte.
  if (have < 2) return -1;
  // Short form: 30 05 ... announces 2 + 5 = 7 bytes.
  if (at[1] < 0x80) return 2 + at[1];
  const int count = at[1] & 0x7F;
  // A length byte of 0x80 (indefinite) or more than four length octets is left for the element
  // readers to judge.
  if (count == 0 || count > 4) return 0;
  if (have < 2 + count) return -1;
  int64_t length = 0;
  // 82 01 F4 gives count 2 and length 500, so 504 bytes in all. int64_t keeps a four-octet length
  // plus header from overflowing.
  for (int i = 0; i < count; ++i) length = length << 8 | at[2 + i];
  return 2 + count + length;
}

}  // namespace

int KerberosClient::ErrorResponse(const ByteString& message) {
  TORNELL_TRY(LogPacket(1, "Error response", message));
  char text[200];
  const int first = message.ByteAt(0);
  if (message.IsEmpty()) {
    std::snprintf(text, sizeof text, "Error response: the KDC's reply is empty.");
  } else if (first == kAsRep || first == kTgsRep) {
    std::snprintf(text, sizeof text,
                  "Error response: the KDC's reply does not answer this request (%s came while %s was awaited).",
                  first == kAsRep ? "an AS-REP" : "a TGS-REP", state_ == kKerberosTgsSent ? "a TGS-REP" : "an AS-REP");
  } else {
    std::snprintf(text, sizeof text, "Error response: the KDC's reply is no Kerberos reply (its first byte is 0x%02x).",
                  first);
  }
  return ReturnError(kStatusKerberosErrorResponse, text);
}

int KerberosClient::ReadError(int code) {
  ByteString text;
  TORNELL_TRY(text.AppendFormat("The KDC's %s could not be read", replyName_));
  // This yields, for example, "The KDC's AS-REP could not be read: its ticket [5] is malformed.";
  // with no fault text it ends after "could not be read".
  if (!readFault_.IsEmpty()) TORNELL_TRY(text.AppendFormat(": %s", readFault_.Text()));
  TORNELL_TRY(text.Append("."));
  return ReturnError(code, text.CStr());
}

// A datagram cut short, by its sender or by the size of the receive buffer.
int KerberosClient::CheckWholeReply(const ByteString& message) {
  const int64_t announced = AnnouncedLength(message);
  // A length the readers judge themselves, or one the datagram covers, goes on. Bytes past the
  // announced length are not refused here.
  if (announced == 0 || (announced > 0 && announced <= message.Length())) return kStatusOk;
  char text[240];
  if (announced < 0) {
    std::snprintf(text, sizeof text, "The KDC's %s is cut short: the datagram of %d bytes ends inside its header.",
                  replyName_, message.Length());
  } else {
    std::snprintf(text, sizeof text, "The KDC's %s is cut short: it announces %lld bytes, the datagram holds %d%s.",
                  replyName_, static_cast<long long>(announced), message.Length(),
                  message.Length() >= GetMaxPacketSize() ? ", as many as the receive buffer takes" : "");
  }
  // This returns a DER code, but ProcessReply's TORNELL_TRY hands it back before ReadError could
  // reword it.
  return ReturnError(pki::kDerMissing, text);
}

int KerberosClient::ProcessReply(const ByteString& message) {
  // Cleared per reply so that no text from an earlier reply can leak into this one's error.
  readFault_.Clear();
  const int first = message.ByteAt(0);
  // A reply only answers when its kind matches the request in flight. A KRB-ERROR is taken in any
  // state.
  const bool answer =
      (first == kAsRep && state_ == kKerberosAsSent) || (first == kTgsRep && state_ == kKerberosTgsSent);
  if (message.IsEmpty() || (!answer && first != kKrbError)) return ErrorResponse(message);
  replyName_ = ReplyName(first);
  TORNELL_TRY(LogPacket(1, first == kAsRep ? "KRB_AS_REP" : first == kTgsRep ? "KRB_TGS_REP" : "KRB_ERROR", message));
  TORNELL_TRY(CheckWholeReply(message));
  const int status = first == kKrbError ? ProcessKrbError(message) : ProcessKdcReply(message, first == kAsRep);
  // Only the DER read codes are reworded with readFault_'s text; every other status passes through
  // as it is.
  return IsKerberosReadStatus(status) ? ReadError(status) : status;
}

int KerberosClient::ProcessKdcReply(const ByteString& message, bool asReply) {
  ByteString fields;
  TORNELL_TRY(fields.Assign(message));
  // The first unwrap drops the application tag and the second the SEQUENCE, leaving the fields'
  // content.
  TORNELL_TRY(readFault_.Note(KerberosUnwrap(fields), asReply ? "[APPLICATION 11]" : "[APPLICATION 13]"));
  TORNELL_TRY(readFault_.Note(KerberosUnwrap(fields), "SEQUENCE"));
  ByteString field;
  TORNELL_TRY(readFault_.Note(KerberosReadElement(fields, field, 0, nullptr), "pvno [0]"));
  TORNELL_TRY(readFault_.Note(KerberosReadElement(fields, field, 1, nullptr), "msg-type [1]"));
  int tag = 0;
  // padata [2] is optional: when present, crealm is element 3, and when absent it is element 2,
  // which at records.
  TORNELL_TRY(readFault_.Note(KerberosReadElement(fields, field, 2, &tag), "padata [2] or crealm [3]"));
  int at = 3;
  if (tag == kKerberosContext + 2) {
    // Any etype, salt or s2kparams this sets is in place before ClientKey derives the key below.
    TORNELL_TRY(ProcessPaData(field, s2kparams_));
  } else {
    at = 2;
  }
  TORNELL_TRY(readFault_.Note(KerberosReadElement(fields, field, at, nullptr), "crealm [3]"));
  TORNELL_TRY(readFault_.Note(KerberosReadElement(fields, field, at + 1, nullptr), "cname [4]"));
  // ticket_ keeps the ticket element as read, for later requests.
  TORNELL_TRY(readFault_.Note(KerberosReadElement(fields, ticket_, at + 2, nullptr), "ticket [5]"));
  ByteString encPart;
  TORNELL_TRY(readFault_.Note(KerberosReadElement(fields, encPart, at + 3, nullptr), "enc-part [6]"));

  int partEtype = 0;
  ByteString cipher;
  TORNELL_TRY(readFault_.Note(DecryptReplyPart(encPart, partEtype, cipher), "enc-part [6] EncryptedData"));
  // Without ETYPE-INFO2 nothing has chosen the type yet; the reply names it.
  const int etype = KnownEtype(partEtype) ? partEtype : etype_;
  SecretBytes key;
  if (asReply) {
    if (salt_.IsEmpty()) {
      // With no salt from PA-DATA, the salt is realm then user joined: "EXAMPLE.COM" and "alice"
      // give "EXAMPLE.COMalice".
      TORNELL_TRY(salt_.Assign(realm_));
      TORNELL_TRY(salt_.Append(user_));
    }
    TORNELL_TRY(ClientKey(etype, s2kparams_, key));
  } else {
    // A TGS-REP's enc-part is under the session key held from the earlier reply.
    TORNELL_TRY(key.Assign(sessionKey_));
  }
  SecretBytes plain;
  const int opened = DecryptData(etype, cipher, key, asReply ? kUsageAsRep : kUsageTgsRep, plain);
  if (opened == kStatusKerberosIntegrity && asReply && keytab_.GetFileName()[0] == '\0') {
    return ReturnError(opened,
                       "Integrity check error: the KDC's answer could not be decrypted with the password's key (the "
                       "password is wrong).");
  }
  TORNELL_TRY(opened);
  int keyType = 0;
  int nonce = 0;
  SecretBytes sessionKey;
  TORNELL_TRY(ParseEncKdcRepPart(plain, keyType, sessionKey, nonce));
  // A different nonce means the reply belongs to another request.
  if (nonce != nonce_) {
    char text[200];
    std::snprintf(text, sizeof text,
                  "Error response: the KDC's %s does not answer this request (its nonce is 0x%08x, the request's "
                  "0x%08x).",
                  replyName_, static_cast<unsigned>(nonce), static_cast<unsigned>(nonce_));
    return ReturnError(kStatusKerberosErrorResponse, text);
  }
  // The session key and its type replace the old ones only after every check has passed.
  TORNELL_TRY(sessionKey_.Assign(sessionKey));
  return SetEtype(keyType);
}

int KerberosClient::DecryptReplyPart(const ByteString& encryptedData, int& etype, ByteString& cipher) {
  ByteString fields, field;
  TORNELL_TRY(KerberosReadElement(encryptedData, fields, 0, nullptr));
  // EncryptedData holds etype [0], an optional kvno [1] and cipher [2].
  TORNELL_TRY(KerberosReadElement(fields, field, 0, nullptr));
  TORNELL_TRY(KerberosReadInt(field, etype));
  int tag = 0;
  TORNELL_TRY(KerberosReadElement(fields, field, 1, &tag));
  // When element 1 is the kvno, the cipher is element 2; otherwise element 1 already is the
  // cipher. Failures are noted by the caller.
  if (tag == kKerberosContext + 1) TORNELL_TRY(KerberosReadElement(fields, field, 2, nullptr));
  return KerberosReadString(field, cipher);
}

int KerberosClient::ParseEncKdcRepPart(const ByteString& part, int& keyType, SecretBytes& key, int& nonce) {
  SecretBytes fields, encryptionKey, field;
  TORNELL_TRY(fields.Assign(part));
  TORNELL_TRY(readFault_.Note(KerberosUnwrap(fields), "decrypted enc-part"));
  TORNELL_TRY(readFault_.Note(KerberosUnwrap(fields), "decrypted enc-part SEQUENCE"));
  TORNELL_TRY(readFault_.Note(KerberosReadElement(fields, encryptionKey, 0, nullptr), "decrypted enc-part key [0]"));
  // The key [0] field wraps a SEQUENCE of keytype [0] and keyvalue [1], which this unwrap reaches.
  TORNELL_TRY(readFault_.Note(KerberosUnwrap(encryptionKey), "decrypted enc-part key [0]"));
  TORNELL_TRY(readFault_.Note(KerberosReadElement(encryptionKey, field, 0, nullptr), "session key keytype [0]"));
  TORNELL_TRY(readFault_.Note(KerberosReadInt(field, keyType), "session key keytype [0]"));
  TORNELL_TRY(readFault_.Note(KerberosReadElement(encryptionKey, field, 1, nullptr), "session key keyvalue [1]"));
  TORNELL_TRY(readFault_.Note(KerberosReadString(field, key), "session key keyvalue [1]"));
  int tag = 0;
  TORNELL_TRY(readFault_.Note(KerberosReadElement(fields, field, 2, &tag), "decrypted enc-part nonce [2]"));
  // Element 2 must carry tag [2]; otherwise another field would be read as the nonce.
  if (tag != kKerberosContext + 2) {
    char text[160];
    std::snprintf(text, sizeof text, "Error response: the KDC's %s holds no nonce [2] in its decrypted enc-part.",
                  replyName_);
    return ReturnError(kStatusKerberosErrorResponse, text);
  }
  return readFault_.Note(KerberosReadInt(field, nonce), "decrypted enc-part nonce [2]");
}

int KerberosClient::KrbErrorText(int code) {
  char text[320];
  std::snprintf(text, sizeof text, "Received KRB-ERROR response. Error Code: 0x%x (%s). %s.", code, kdcErrorName(code),
                kdcErrorText(code));
  return ReturnError(kStatusKerberosKrbError, text);
}

int KerberosClient::ProcessKrbError(const ByteString& message) {
  ByteString fields, field;
  TORNELL_TRY(fields.Assign(message));
  TORNELL_TRY(readFault_.Note(KerberosUnwrap(fields), "[APPLICATION 30]"));
  TORNELL_TRY(readFault_.Note(KerberosUnwrap(fields), "SEQUENCE"));
  TORNELL_TRY(readFault_.Note(KerberosReadElement(fields, field, 0, nullptr), "pvno [0]"));
  TORNELL_TRY(readFault_.Note(KerberosReadElement(fields, field, 1, nullptr), "msg-type [1]"));
  int at = 2;
  // ctime [2] and cusec [3] are optional. With neither, stime is element 2 and error-code element
  // 4; with both, error-code is element 6.
  if (TagAt(fields, at) == kKerberosContext + 2) ++at;  // ctime
  if (TagAt(fields, at) == kKerberosContext + 3) ++at;  // cusec
  TORNELL_TRY(readFault_.Note(KerberosReadElement(fields, field, at++, nullptr), "stime [4]"));
  TORNELL_TRY(readFault_.Note(KerberosReadElement(fields, field, at++, nullptr), "susec [5]"));
  int code = 0;
  TORNELL_TRY(readFault_.Note(KerberosReadElement(fields, field, at, nullptr), "error-code [6]"));
  TORNELL_TRY(readFault_.Note(KerberosReadInt(field, code), "error-code [6]"));
  // A second demand answers the pre-authenticated request: asking again
  // would go round for ever.
  if (code != kPreauthRequired || state_ != kKerberosAsSent || preauthSent_) return KrbErrorText(code);
  // Steps past error-code, then past each optional field 7 to 11 that is present, in order.
  ++at;
  for (int n = 7; n <= 11; ++n) {
    if (TagAt(fields, at) == kKerberosContext + n) ++at;  // crealm, cname, realm, sname, e-text
  }
  int tag = 0;
  ByteString methodData;
  bool haveEData = false;
  // Earlier notes only recorded successes, so this leaves just the e-data's problems for
  // CheckPreauthOffer to word.
  readFault_.Clear();
  const int read = KerberosReadElement(fields, field, at, &tag);
  // haveEData is true only when the OCTET STRING itself is read.
  if (read == kStatusOk && tag == kKerberosContext + 12) {
    haveEData = readFault_.Note(KerberosReadString(field, methodData), "e-data [12]") == kStatusOk;
  } else if (read != kStatusOk && HasBytesAt(fields, at)) {
    static_cast<void>(readFault_.Note(pki::kDerMalformed, "e-data [12] or a field before it"));
  }
  TORNELL_TRY(CheckPreauthOffer(methodData, haveEData));
  if (haveEData) {
    // The choice of type and salt is best effort here: the result is ignored and ClearError
    // follows, so the reply still moves to the pre-authentication state.
    static_cast<void>(ProcessPaData(methodData, s2kparams_));
    ClearError();
  }
  // etype_ of -1 means no type has been chosen yet.
  if (etype_ == -1) TORNELL_TRY(SetEtype(kRc4Fallback));
  state_ = kKerberosPreauthRequired;
  return kStatusOk;
}

// MIT KDCs put PA-FX-FAST ahead of PA-ETYPE-INFO2, so the whole list is
// searched for the latter, then for PA-ETYPE-INFO; the first PA-DATA decides
// only when both are absent.
int KerberosClient::ProcessPaData(const ByteString& list, ByteString& s2kparams) {
  ByteString paList, paData, value;
  TORNELL_TRY(readFault_.Note(KerberosReadElement(list, paList, 0, nullptr), "METHOD-DATA"));
  bool found = false;
  TORNELL_TRY(FindPaData(paList, kPaEtypeInfo2, value, found, readFault_));
  if (found) return ProcessEtypeInfo2(value, s2kparams);
  TORNELL_TRY(FindPaData(paList, kPaEtypeInfo, value, found, readFault_));
  if (found) return ProcessEtypeInfo(value, s2kparams);
  // Unlike FindPaData's search, this first PA-DATA must be readable, or the reply fails.
  TORNELL_TRY(readFault_.Note(KerberosReadElement(paList, paData, 0, nullptr), "PA-DATA 1"));
  int type = 0;
  TORNELL_TRY(ReadPaData(paData, 1, type, value, readFault_));
  switch (type) {
    case kPaPwSalt:
      // The PA-PW-SALT value is the salt itself, checked before it replaces salt_.
      TORNELL_TRY(KerberosCheckSalt(value, "PA-PW-SALT", readFault_));
      return salt_.Assign(value);
    case kPaEncTimestamp:
    case kPaEtypeInfo:
    case kPaSamResponse: return ProcessEtypeInfo(value, s2kparams);
    case kPaEtypeInfo2: return ProcessEtypeInfo2(value, s2kparams);
    // Other types leave the type, salt and s2kparams as they were.
    default: return kStatusOk;
  }
}

bool KerberosClient::HasKeyOfType(int etype) {
  // With no key table file, the type must be one of the four known ones and appear in etypeList_,
  // whose bytes each hold one type number.
  if (keytab_.GetFileName()[0] == '\0') return KnownEtype(etype) && etypeList_.Find(static_cast<char>(etype)) >= 0;
  for (int i = 0; i < keytab_.Count(); ++i) {
    const KeytabEntry* entry = keytab_.Entry(i);
    // With a key table, any entry of the type counts except a hole.
    if (entry != nullptr && !entry->IsHole() && entry->keyType == etype) return true;
  }
  return false;
}

int KerberosClient::CheckPreauthOffer(const ByteString& eData, bool haveEData) {
  PreauthOffer offer;
  // A METHOD-DATA that cannot be read offers nothing: the text says why.
  if (haveEData && ReadPreauthOffer(eData, offer, readFault_) != kStatusOk) {
    offer = PreauthOffer{};
  } else if (haveEData) {
    readFault_.Clear();
  }
  // A KDC that takes a timestamp without naming a type: the rc4-hmac fallback.
  if (offer.count == 0 && offer.encTimestamp) return kStatusOk;
  // One offered type the client or key table has is enough.
  for (int i = 0; i < offer.count; ++i) {
    if (HasKeyOfType(offer.etypes[i])) return kStatusOk;
  }
  // Text left from a failed read explains an empty offer better than a list of types.
  if (!readFault_.IsEmpty()) {
    ByteString unread;
    TORNELL_TRY(unread.AppendFormat(
        "The KDC's KRB-ERROR (0x19, pre-authentication required) could not be read: %s.", readFault_.Text()));
    return ReturnError(kStatusKerberosKrbError, unread.CStr());
  }
  // The own list holds the key table's types once each, in entry order, or the client's configured
  // types, with at most 16 in either case.
  PreauthOffer own;
  const bool keytab = keytab_.GetFileName()[0] != '\0';
  if (keytab) {
    for (int i = 0; i < keytab_.Count(); ++i) {
      const KeytabEntry* entry = keytab_.Entry(i);
      if (entry != nullptr && !entry->IsHole() && !HasType(own.etypes, own.count, entry->keyType)) own.Add(entry->keyType);
    }
  } else {
    for (int i = 0; i < etypeList_.Length(); ++i) own.Add(etypeList_.Bytes()[i]);
  }
  ByteString text;
  // This yields text such as "no encryption type in common with the KDC: it offers 17, 18; the
  // client offers 23.". A demand with no e-data offers "none" and ends here too.
  TORNELL_TRY(text.Set("no encryption type in common with the KDC: it offers "));
  TORNELL_TRY(AppendEtypeNumbers(text, offer.etypes, offer.count));
  TORNELL_TRY(text.Append(keytab ? "; the key table holds " : "; the client offers "));
  TORNELL_TRY(AppendEtypeNumbers(text, own.etypes, own.count));
  TORNELL_TRY(text.Append("."));
  return ReturnError(kStatusKerberosKrbError, text.CStr());
}

int KerberosClient::ProcessEtypeInfo(const ByteString& value, ByteString& s2kparams) {
  ByteString entry, field;
  TORNELL_TRY(readFault_.Note(KerberosReadElement(value, entry, 0, nullptr), "PA-ETYPE-INFO"));
  // Only the first entry is used, and its SEQUENCE is unwrapped to reach the fields.
  TORNELL_TRY(readFault_.Note(KerberosUnwrap(entry), "PA-ETYPE-INFO entry 1"));
  TORNELL_TRY(readFault_.Note(KerberosReadElement(entry, field, 0, nullptr), "PA-ETYPE-INFO entry 1 etype [0]"));
  int etype = 0;
  TORNELL_TRY(readFault_.Note(KerberosReadInt(field, etype), "PA-ETYPE-INFO entry 1 etype [0]"));
  // The entry's parameters replace those of an earlier choice, none included.
  s2kparams.Clear();
  int tag = 0;
  // Only element 1 is examined: a salt [1], or s2kparams [2] when no salt stands there.
  if (KerberosReadElement(entry, field, 1, &tag) == kStatusOk) {
    if (tag == kKerberosContext + 1) {
      ByteString salt;
      TORNELL_TRY(readFault_.Note(KerberosReadString(field, salt), "PA-ETYPE-INFO entry 1 salt [1]"));
      TORNELL_TRY(KerberosCheckSalt(salt, "PA-ETYPE-INFO entry 1 salt [1]", readFault_));
      TORNELL_TRY(salt_.Assign(salt));
    }
    if (tag == kKerberosContext + 2) {
      TORNELL_TRY(readFault_.Note(KerberosReadString(field, s2kparams), "PA-ETYPE-INFO entry 1 s2kparams [2]"));
    }
  }
  // An etype of 0 leaves the current choice unchanged.
  return etype != 0 ? SetEtype(etype) : kStatusOk;
}

int KerberosClient::ApplyEtypeInfoEntry(const EtypeInfoEntry& entry, bool keytabMatch, ByteString& s2kparams) {
  TORNELL_TRY(SetEtype(entry.etype));
  TORNELL_TRY(LogFormat(1, keytabMatch ? "Encrypt type match, Current Encrypt Type is %d." : "Current Encrypt Type is %d.",
                        entry.etype));
  // The KDC's iteration count for the key: 4096 when it names none.
  TORNELL_TRY(s2kparams.Assign(entry.s2kparams));
  // An empty salt keeps salt_ as it was, whether defaulted later or set by earlier PA-DATA.
  if (entry.salt.IsEmpty()) return kStatusOk;
  TORNELL_TRY(salt_.Assign(entry.salt));
  return LogFormat(1, "Current Salt is \"%s\".", salt_.CStr());
}

int KerberosClient::ProcessEtypeInfo2(const ByteString& value, ByteString& s2kparams) {
  EtypeInfoList entries;
  TORNELL_TRY(ParseEtypeInfo2(value, entries, readFault_));
  if (keytab_.GetFileName()[0] == '\0') {
    if (entries.Count() == 0) return kStatusOk;
    // The first entry of a type the client has; the first when none is.
    const EtypeInfoEntry* chosen = entries.Get(0);
    for (int i = 0; i < entries.Count(); ++i) {
      const EtypeInfoEntry* entry = entries.Get(i);
      if (entry == nullptr || !HasKeyOfType(entry->etype)) continue;
      chosen = entry;
      break;
    }
    return chosen != nullptr ? ApplyEtypeInfoEntry(*chosen, false, s2kparams) : kStatusOk;
  }
  for (int i = 0; i < entries.Count(); ++i) {
    const EtypeInfoEntry* entry = entries.Get(i);
    // The first entry for which keytab_.SelectKey returns 1 decides the type and salt.
    if (entry != nullptr && keytab_.SelectKey(entry->etype) == 1) return ApplyEtypeInfoEntry(*entry, true, s2kparams);
  }
  // With no match but an earlier choice in place, that earlier choice stands.
  if (etype_ != -1) return kStatusOk;
  TORNELL_TRY(LogFormat(1, "%s", "Encrypt type not match"));
  return ReturnError(kStatusKerberosNoEtypeMatch, "Cannot found entrypt type match with server.");
}

}  // namespace tornell
