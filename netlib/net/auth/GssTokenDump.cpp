// The GSS-API, SPNEGO and Kerberos part of the token descriptions. Every
// element is measured against what is left of its parent before it is read.
#include <cstring>

#include <tornell/core/base/Status.h>
#include <tornell/net/auth/NtlmProvider.h>
#include <tornell/pki/der/DerCodec.h>
#include <tornell/pki/der/DerWriter.h>

namespace tornell {

namespace {

using pki::DerWriter;

// Compared with the dotted text ReadOid yields: the first marks a SPNEGO token, the second a
// Kerberos mech token.
const char kSpnegoOid[] = "1.3.6.1.5.5.2";
const char kKerberosOid[] = "1.2.840.113554.1.2.2";
// Context tags [0] and [1] at the negotiation-token level. The equal values below serve the
// NegTokenInit field level.
constexpr int kTagNegTokenInit = 0xA0;
constexpr int kTagNegTokenResp = 0xA1;
constexpr int kTagMechTypes = 0xA0;
constexpr int kTagMechToken = 0xA2;
constexpr int kTokenApReq = 1;
constexpr int kTokenApRep = 2;
constexpr int kTokenError = 3;
// Kerberos msg-type values, read from field [1] of a message.
constexpr int kMsgApReq = 14;
constexpr int kMsgError = 30;
constexpr int kApOptionsFlagsBack = 4;

// Content of the n-th element of bytes.
int Element(const ByteString& bytes, int n, ByteString& out, int* tag = nullptr) {
  // A local reader each time, so every lookup counts n from the first element of bytes.
  DerWriter reader;
  TORNELL_TRY(reader.output.Assign(bytes));
  return reader.ReadElement(n, out, tag);
}

// Content of the element with the given context tag inside a SEQUENCE's content.
int Tagged(const ByteString& sequence, int tag, ByteString& out) {
  // Walks the elements in order until the tag matches. If none does, Element's failure status ends
  // the loop and is returned.
  for (int i = 0;; ++i) {
    int found = 0;
    TORNELL_TRY(Element(sequence, i, out, &found));
    if (found == tag) return kStatusOk;
  }
}

// [n] INTEGER inside a SEQUENCE's content.
int TaggedInt(const ByteString& sequence, int tag, int& value) {
  // An explicit [n] tag wraps the INTEGER, so its content is read again and element 0 is parsed as
  // the value.
  ByteString inner;
  TORNELL_TRY(Tagged(sequence, tag, inner));
  DerWriter reader;
  TORNELL_TRY(reader.output.Assign(inner));
  return reader.ReadInt(0, value);
}

// Peer text, never with a zero byte in the log.
int AppendText(ByteString& log, const ByteString& text) {
  for (int i = 0; i < text.Length(); ++i) {
    const int c = text.ByteAt(i);
    // A zero byte becomes '?' so the log stays a printable C string; other bytes are copied
    // unchanged.
    TORNELL_TRY(log.AppendByte(c == 0 ? '?' : c));
  }
  return kStatusOk;
}

int DumpMechTypes(const ByteString& content, ByteString& log) {
  TORNELL_TRY(log.Append("\t\tFound mech types: \r\n"));
  ByteString list;
  // The field holds one SEQUENCE OF OID. It is listed until ReadOid reports kDerMissing, the
  // normal end, while any other failure is passed up.
  TORNELL_TRY(Element(content, 0, list));
  DerWriter reader;
  TORNELL_TRY(reader.output.Assign(list));
  for (int i = 0;; ++i) {
    ByteString oid;
    const int status = reader.ReadOid(i, oid);
    if (status == pki::kDerMissing) return kStatusOk;
    TORNELL_TRY(status);
    TORNELL_TRY(log.AppendFormat("\t\t\t%s\r\n", oid.CStr()));
  }
}

int DumpMechToken(const ByteString& token, ByteString& log) {
  // 0x60 holds the APPLICATION-class and constructed bits a GSS-API initial context token carries.
  // An empty token or any other first byte only ends the line the caller began.
  if (token.IsEmpty() || (token.ByteAt(0) & 0x60) != 0x60) return log.Append("\r\n");
  DerWriter reader;
  TORNELL_TRY(reader.output.Assign(token));
  // After the outer wrapper comes off, element 0 is the mechanism OID and element 1 the token
  // identifier.
  TORNELL_TRY(reader.Unwrap(nullptr));
  ByteString oid;
  TORNELL_TRY(reader.ReadOid(0, oid));
  if (!oid.Equals(kKerberosOid)) return log.AppendFormat("\t\tUnknown mech token, OID is %s\r\n", oid.CStr());
  ByteString ignored;
  int type = 0;
  TORNELL_TRY(reader.ReadElement(1, ignored, &type));
  const char* name = type == kTokenApReq   ? "Kerberos KRB_AP_REQ token:\r\n"
                     : type == kTokenApRep ? "Kerberos KRB_AP_REP token:\r\n"
                     : type == kTokenError ? "Kerberos KRB_ERROR token:\r\n"
                                           : nullptr;
  // Any other tag is logged with its number, and the description stops there.
  if (name == nullptr) return log.AppendFormat("Unknown type(%d)\r\n", type);
  TORNELL_TRY(log.Append(name));
  // The message follows the OID and the two-byte token identifier, whole.
  const uint8_t* at = reader.output.Bytes();
  size_t left = static_cast<size_t>(reader.output.Length());
  // Skips the two leading elements by their whole encoded lengths. A length of 0 means an element
  // could not be measured, so the dump stops as malformed.
  for (int i = 0; i < 2; ++i) {
    const size_t length = pki::DerElementLength(at, left);
    if (length == 0) return pki::kDerMalformed;
    at += length;
    left -= length;
  }
  ByteString message;
  // Everything after those two elements is handed on as one Kerberos message with a deeper indent.
  TORNELL_TRY(message.Set(at, static_cast<int>(left)));
  return NtlmProvider::DumpKerberosMessage(message, log, "\t\t\t");
}

int DumpTicket(const ByteString& element, ByteString& log, const char* indent) {
  DerWriter ticket;
  TORNELL_TRY(ticket.output.Assign(element));
  TORNELL_TRY(ticket.Unwrap(nullptr));  // [APPLICATION 1]
  ByteString fields;
  // Element 0 inside the application wrapper is the Ticket SEQUENCE. Its content is searched for
  // [0] tkt-vno, [1] realm and [2] sname.
  TORNELL_TRY(ticket.ReadElement(0, fields));
  int version = 0;
  TORNELL_TRY(TaggedInt(fields, 0xA0, version));
  TORNELL_TRY(log.AppendFormat("%sTicket: \r\n%s\tTkt-vno: %d\r\n", indent, indent, version));
  ByteString wrapped;
  ByteString realm;
  TORNELL_TRY(Tagged(fields, 0xA1, wrapped));
  // [1] wraps a string element. Element 0 yields its content, which AppendText copies without zero
  // bytes.
  TORNELL_TRY(Element(wrapped, 0, realm));
  TORNELL_TRY(log.AppendFormat("%s\tRealm: ", indent));
  TORNELL_TRY(AppendText(log, realm));
  TORNELL_TRY(log.Append("\r\n"));
  ByteString principal;
  TORNELL_TRY(Tagged(fields, 0xA2, wrapped));
  TORNELL_TRY(Element(wrapped, 0, principal));
  int type = 0;
  TORNELL_TRY(TaggedInt(principal, 0xA0, type));
  TORNELL_TRY(log.AppendFormat("%s\tPrincipal Name: type(%d)\r\n", indent, type));
  ByteString names;
  TORNELL_TRY(Tagged(principal, 0xA1, wrapped));
  TORNELL_TRY(Element(wrapped, 0, names));
  // The name-string SEQUENCE OF is listed part by part; running out of elements ends the dump with
  // success.
  for (int i = 0;; ++i) {
    ByteString name;
    const int status = Element(names, i, name);
    if (status == pki::kDerMissing) return kStatusOk;
    TORNELL_TRY(status);
    TORNELL_TRY(log.AppendFormat("%s\t\tName: ", indent));
    TORNELL_TRY(AppendText(log, name));
    TORNELL_TRY(log.Append("\r\n"));
  }
}

int DumpApRequest(const ByteString& fields, ByteString& log, const char* indent) {
  TORNELL_TRY(log.AppendFormat("%sNSG Type : AP-REQ (14)\r\n", indent));
  ByteString wrapped;
  ByteString options;
  TORNELL_TRY(Tagged(fields, 0xA2, wrapped));
  TORNELL_TRY(Element(wrapped, 0, options));  // unused-bits byte first
  // Shorter content cannot hold the flag byte read below, so the options log as Unknown.
  if (options.Length() < kApOptionsFlagsBack) {
    TORNELL_TRY(log.AppendFormat("%sAPOptions: Unknown\r\n", indent));
  } else {
    // Example: options content 00 60 00 00 00 has length 5, so the byte at index 1 (0x60) is read,
    // and both use-session-key (0x40) and mutual-required (0x20) log as 1.
    const int flags = options.ByteAt(options.Length() - kApOptionsFlagsBack);
    TORNELL_TRY(log.AppendFormat("%sAPOptions: use-session-key(%d) mutual-required(%d) ", indent,
                                 (flags & 0x40) != 0 ? 1 : 0, (flags & 0x20) != 0 ? 1 : 0));
    TORNELL_TRY(log.AppendHex(options.Data(), options.Length()));
    TORNELL_TRY(log.Append("\r\n"));
  }
  ByteString ticket;
  // [3] holds the Ticket still inside its application wrapper, which DumpTicket strips.
  TORNELL_TRY(Tagged(fields, 0xA3, ticket));
  TORNELL_TRY(DumpTicket(ticket, log, indent));
  ByteString encrypted;
  TORNELL_TRY(Tagged(fields, 0xA4, wrapped));
  // [4] wraps the authenticator's EncryptedData; only its [0] etype is logged.
  TORNELL_TRY(Element(wrapped, 0, encrypted));
  int etype = 0;
  TORNELL_TRY(TaggedInt(encrypted, 0xA0, etype));
  return log.AppendFormat("%sAuthenticator Encryption Type: %d\r\n", indent, etype);
}

}  // namespace

int NtlmProvider::DumpGssToken(const ByteString& token, ByteString& log) {
  TORNELL_TRY(log.Append("Found GSS-API token:\r\n"));
  DerWriter reader;
  TORNELL_TRY(reader.output.Assign(token));
  // After the outer wrapper comes off, element 0 is the mechanism OID and element 1 the
  // negotiation token.
  TORNELL_TRY(reader.Unwrap(nullptr));
  ByteString oid;
  TORNELL_TRY(reader.ReadOid(0, oid));
  TORNELL_TRY(log.AppendFormat("\tOID: %s\r\n", oid.CStr()));
  if (!oid.Equals(kSpnegoOid)) return log.Append("Unknown token OID.");
  TORNELL_TRY(log.Append("\tFound SPNEGO token. "));
  ByteString body;
  int tag = 0;
  // The tag of element 1 gives the token kind. Only NegTokenInit is described further;
  // NegTokenResp is only named.
  TORNELL_TRY(reader.ReadElement(1, body, &tag));
  if (tag == kTagNegTokenResp) return log.Append("Response token (NegTokenTarg).\r\n");
  if (tag != kTagNegTokenInit) return log.AppendFormat("Unknown token type (%d).\r\n", tag);
  TORNELL_TRY(log.Append("Init token (NegTokenInit):\r\n"));
  ByteString fields;
  // The wrapper holds one SEQUENCE whose content is the list of NegTokenInit fields walked below.
  TORNELL_TRY(Element(body, 0, fields));
  for (int i = 0;; ++i) {
    ByteString content;
    int field = 0;
    const int status = Element(fields, i, content, &field);
    if (status == pki::kDerMissing) return kStatusOk;
    TORNELL_TRY(status);
    // Fields other than mechTypes and mechToken are passed over. kDerMissing after the last field
    // ends the walk with success.
    if (field == kTagMechTypes) TORNELL_TRY(DumpMechTypes(content, log));
    if (field == kTagMechToken) {
      ByteString token;
      // The mechToken field wraps an OCTET STRING. Element 0 yields the inner token bytes, whose
      // length is logged before they are described.
      TORNELL_TRY(Element(content, 0, token));
      TORNELL_TRY(log.AppendFormat("\t\tFound mech token, length is %d. ", token.Length()));
      TORNELL_TRY(DumpMechToken(token, log));
    }
  }
}

int NtlmProvider::DumpKerberosMessage(const ByteString& message, ByteString& log, const char* indent) {
  // An empty message logs nothing and succeeds.
  if (message.IsEmpty()) return kStatusOk;
  // A null indent prints as no indent instead of reaching AppendFormat as a null %s.
  if (indent == nullptr) indent = "";
  DerWriter reader;
  TORNELL_TRY(reader.output.Assign(message));
  TORNELL_TRY(reader.Unwrap(nullptr));  // [APPLICATION n]
  ByteString fields;
  // Element 0 is the message's SEQUENCE, holding [0] pvno and [1] msg-type.
  TORNELL_TRY(reader.ReadElement(0, fields));
  int version = 0;
  TORNELL_TRY(TaggedInt(fields, 0xA0, version));
  TORNELL_TRY(log.AppendFormat("%sPvno : %d\r\n", indent, version));
  int type = 0;
  TORNELL_TRY(TaggedInt(fields, 0xA1, type));
  // Only AP-REQ is described in depth; KRB-ERROR and other types log just their type.
  if (type == kMsgApReq) return DumpApRequest(fields, log, indent);
  if (type == kMsgError) return log.Append("NSG Type : KRB-ERROR (30)\r\n");
  return log.AppendFormat("\t\tNSG Type : Unknown (%d)\r\n", type);
}

}  // namespace tornell
