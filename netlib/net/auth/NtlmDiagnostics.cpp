// Text descriptions of the tokens that pass through the provider, for its
// diagnostic log. Every read is bounded by the token: the offsets come from
// the peer. The log never receives a zero byte, so it reads whole as a C text.
#include <cstdio>

#include <tornell/core/base/Status.h>
#include <tornell/net/auth/NtlmProvider.h>

namespace tornell {

namespace {

// Turns a token into readable lines for the provider's log. DumpToken recognises an NTLM token by
// its "NTLMSSP" start, loads it into an NtlmMessageBuffer, reads the signature and type, and hands
// the buffer to the dump method for that type. That method reads the fixed header fields in order
// through the buffer's position. Payload fields are read by offset instead: DumpField and
// DumpTargetInfo clip each peer-given range with Clip before touching any byte. Text bytes pass
// through AppendTextByte, so a zero byte shows as '?', and every non-empty token ends with its raw
// data in Base64.
constexpr int kTypeNegotiate = 1;
constexpr int kTypeChallenge = 2;
constexpr int kTypeAuthenticate = 3;
constexpr int kFieldBytes = 8;
constexpr int kVersionBytes = 8;
constexpr int kRawLineLength = 64;
constexpr int kAvEol = 0;

// Length, maximum length and payload offset of one field header, as read from the message; nothing
// here checks them against the message size.
struct SecurityBuffer {
  int length = 0;
  int maxLength = 0;
  int offset = 0;
};

SecurityBuffer ReadField(NtlmMessageBuffer& buffer) {
  SecurityBuffer field;
  field.length = static_cast<int>(buffer.ReadLittleEndian(2));
  field.maxLength = static_cast<int>(buffer.ReadLittleEndian(2));
  // The top bit is masked so any peer offset reads as a non-negative int that Clip can compare
  // with the limit. Example: 0xFFFFFFF0 reads as 0x7FFFFFF0, past any message, so Clip gives 0.
  field.offset = static_cast<int>(buffer.ReadLittleEndian(4) & 0x7FFFFFFF);
  return field;
}

// Printable form of a text byte: a zero byte would cut the log.
int AppendTextByte(ByteString& log, unsigned c) { return log.AppendByte(c == 0 ? '?' : static_cast<int>(c)); }

// UTF-16LE names as their low bytes.
int AppendUtf16Text(ByteString& log, const unsigned char* bytes, int length) {
  // Takes every even byte and stops before a lone last byte: a length of 5 shows two characters,
  // from bytes 0 and 2.
  for (int i = 0; i + 1 < length; i += 2) TORNELL_TRY(AppendTextByte(log, bytes[i]));
  return kStatusOk;
}

int AppendOemText(ByteString& log, const unsigned char* bytes, int length) {
  for (int i = 0; i < length; ++i) TORNELL_TRY(AppendTextByte(log, bytes[i]));
  return kStatusOk;
}

// The part of [offset, offset + length) that lies inside the message.
int Clip(const NtlmMessageBuffer& buffer, int offset, int length) {
  // A negative offset, an offset at or past the end, or an empty range gives 0, so callers print
  // nothing.
  if (offset < 0 || offset >= buffer.GetLimit() || length <= 0) return 0;
  // Example: limit 100, offset 90, length 20 gives 10, the bytes 90 to 99.
  return length < buffer.GetLimit() - offset ? length : buffer.GetLimit() - offset;
}

// Pair ids the log spells out by name; any other id prints as a plain number.
const char* AvName(int id) {
  switch (id) {
    case 1: return "1 (Server name)";
    case 2: return "2 (Domain name)";
    case 3: return "3 (DNS server name)";
    case 4: return "4 (DNS domain name)";
    case 7: return "7 (Timestamp)";
    default: return nullptr;
  }
}

int DumpTargetInfo(const NtlmMessageBuffer& buffer, const SecurityBuffer& field, ByteString& log) {
  // The smaller of the two peer lengths, then clipped to the message, bounds every pair read
  // below.
  const int wanted = field.length < field.maxLength ? field.length : field.maxLength;
  const int size = Clip(buffer, field.offset, wanted);
  // With nothing to read the pointer stays at the message start, so no pointer past the end is
  // formed.
  const unsigned char* at = buffer.Bytes() + (size > 0 ? field.offset : 0);
  TORNELL_TRY(log.Append("\tTarget Information: "));
  int i = 0;
  // Each pair's header and value must lie inside the field.
  while (i + 4 <= size) {
    const int id = at[i] | (at[i + 1] << 8);
    const int length = at[i + 2] | (at[i + 3] << 8);
    // The end-of-list pair stops the walk even if bytes remain.
    if (id == kAvEol) break;
    // A value that runs past the field is cut to what remains. Example: size 10 and a pair at 0
    // claiming length 100 gives 6 value bytes, and the walk ends at 10.
    const int valueLength = length < size - i - 4 ? length : size - i - 4;
    const unsigned char* value = at + i + 4;
    TORNELL_TRY(log.Append("Type: "));
    const char* name = AvName(id);
    if (name != nullptr) {
      TORNELL_TRY(log.Append(name));
    } else {
      TORNELL_TRY(log.AppendFormat("%d", id));
    }
    TORNELL_TRY(log.Append(", Data: "));
    // Ids 1 to 5 are shown as UTF-16LE text; the rest, such as the timestamp, go out in hex.
    if (id >= 1 && id <= 5) {
      TORNELL_TRY(AppendUtf16Text(log, value, valueLength));
    } else {
      TORNELL_TRY(log.AppendHex(value, valueLength));
    }
    TORNELL_TRY(log.Append("\t"));
    // valueLength never exceeds what remains, so i grows by at least 4 and never passes size.
    i += 4 + valueLength;
  }
  return log.Append("\r\n");
}

}  // namespace

// Writes one payload field as a labelled line; an empty or negative length writes nothing, not
// even the label.
int NtlmProvider::DumpField(const char* label, const NtlmMessageBuffer& buffer, int offset,
                            int length, int maxLength, bool unicode, ByteString& log, bool hex) {
  if (length <= 0) return kStatusOk;
  const int wanted = length < maxLength ? length : maxLength;
  const int size = Clip(buffer, offset, wanted);
  const unsigned char* bytes = buffer.Bytes() + (size > 0 ? offset : 0);
  TORNELL_TRY(log.AppendByte('\t'));
  TORNELL_TRY(log.Append(label));
  TORNELL_TRY(log.Append(": "));
  // hex takes precedence over unicode, so binary responses never pass through the text paths.
  if (hex) {
    TORNELL_TRY(log.AppendHex(bytes, size));
  } else if (unicode) {
    TORNELL_TRY(AppendUtf16Text(log, bytes, size));
  } else {
    TORNELL_TRY(AppendOemText(log, bytes, size));
  }
  return log.Append("\r\n");
}

// Reads the 8-byte VERSION: major and minor bytes, a 2-byte build, three skipped reserved bytes
// and the revision byte, so the position advances by 8.
int NtlmProvider::DumpVersion(NtlmMessageBuffer& buffer, ByteString& log) {
  const int major = static_cast<int>(buffer.ReadLittleEndian(1));
  const int minor = static_cast<int>(buffer.ReadLittleEndian(1));
  const int build = static_cast<int>(buffer.ReadLittleEndian(2));
  buffer.Skip(3);
  const int revision = static_cast<int>(buffer.ReadLittleEndian(1));
  return log.AppendFormat("\tOS Version: Version %d.%d (Build %d); NTLM Current Revision %d\r\n",
                          major, minor, build, revision);
}

int NtlmProvider::DumpNegotiate(NtlmMessageBuffer& buffer, ByteString& log) {
  // The flags follow the signature and type, at byte 12.
  const uint32_t flags = buffer.ReadLittleEndian(4);
  TORNELL_TRY(log.AppendFormat("\tNTLM Message Type: Negotiate\r\n\tFlags: 0x%x\r\n", flags));
  // A NEGOTIATE of 16 bytes or fewer ends at the flags and has no fields to show.
  if (buffer.GetLimit() <= 16) return kStatusOk;
  const SecurityBuffer domain = ReadField(buffer);
  const SecurityBuffer workstation = ReadField(buffer);
  // The lowest field offset marks where the payload starts; header bytes before it may hold
  // VERSION.
  const int payload = domain.offset < workstation.offset ? domain.offset : workstation.offset;
  // After both fields the position is 32. VERSION is shown when the payload starts later, or when
  // an offset is 0 (as an empty field written by BuildNegotiate keeps) and bytes remain. Example:
  // a domain at 40 and an empty workstation give payload 0, so VERSION is shown if the message is
  // longer than 32 bytes.
  if (buffer.GetPosition() < payload || (payload < 1 && buffer.HasMore())) {
    TORNELL_TRY(DumpVersion(buffer, log));
  }
  // Names in a NEGOTIATE are always shown as OEM bytes.
  TORNELL_TRY(DumpField("Supplied Domain", buffer, domain.offset, domain.length, domain.maxLength,
                        false, log, false));
  return DumpField("Supplied Workstation", buffer, workstation.offset, workstation.length,
                   workstation.maxLength, false, log, false);
}

int NtlmProvider::DumpChallenge(NtlmMessageBuffer& buffer, ByteString& log) {
  TORNELL_TRY(log.Append("\tNTLM Message Type: Challenge\r\n\tFlags: "));
  // The target name field comes first, at 12, and the flags follow at 20; the name is shown only
  // once the flags say how it is encoded.
  const SecurityBuffer target = ReadField(buffer);
  const uint32_t flags = buffer.ReadLittleEndian(4);
  TORNELL_TRY(log.AppendFormat("0x%x\r\n", flags));
  // The name is UTF-16LE when the server set the Unicode flag, otherwise OEM bytes.
  TORNELL_TRY(DumpField("Target Name: ", buffer, target.offset, target.length, target.maxLength,
                        (flags & kNegotiateUnicode) != 0, log, false));
  ByteString bytes;
  // The 8-byte server challenge, at bytes 24 to 31, shown in hex.
  TORNELL_TRY(buffer.ReadBytes(bytes, kChallengeBytes));
  TORNELL_TRY(log.Append("\tChallenge: "));
  TORNELL_TRY(log.AppendHex(bytes.Data(), bytes.Length()));
  TORNELL_TRY(log.Append("\r\n"));
  // The reserved bytes are always there; the target information follows them.
  TORNELL_TRY(buffer.ReadBytes(bytes, kFieldBytes));
  // The reserved bytes are shown only with the domain target-type flag; otherwise they are just
  // passed over.
  if ((flags & kTargetTypeDomain) != 0) {
    TORNELL_TRY(log.Append("\tReserved: "));
    TORNELL_TRY(log.AppendHex(bytes.Data(), bytes.Length()));
    TORNELL_TRY(log.Append("\r\n"));
  }
  // The field is there whatever the flags say; the VERSION field follows it.
  const SecurityBuffer info = ReadField(buffer);
  // The pairs are shown only when the flag says they are present and the field claims a length.
  if ((flags & kNegotiateTargetInfo) != 0 && info.length > 0) TORNELL_TRY(DumpTargetInfo(buffer, info, log));
  // A message that ends before the VERSION field has none to show.
  if ((flags & kNegotiateVersion) != 0 && buffer.GetPosition() + kVersionBytes <= buffer.GetLimit()) {
    TORNELL_TRY(DumpVersion(buffer, log));
  }
  return kStatusOk;
}

int NtlmProvider::DumpAuthenticate(NtlmMessageBuffer& buffer, ByteString& log) {
  TORNELL_TRY(log.Append("\tNTLM Message Type: Authenticate\r\n"));
  // Five field headers fill bytes 12 to 51, leaving the position at 52.
  const SecurityBuffer lm = ReadField(buffer);
  const SecurityBuffer nt = ReadField(buffer);
  const SecurityBuffer domain = ReadField(buffer);
  const SecurityBuffer user = ReadField(buffer);
  const SecurityBuffer workstation = ReadField(buffer);
  // The lowest of the five offsets is where the payload starts.
  int payload = lm.offset;
  for (const SecurityBuffer* field : {&nt, &domain, &user, &workstation}) {
    if (field->offset < payload) payload = field->offset;
  }
  // The session key field, flags and VERSION can lie only in header space before the payload. As
  // in DumpNegotiate, an offset of 0, which an empty field keeps, leaves the choice to whether
  // bytes remain.
  auto more = [&]() { return buffer.GetPosition() < payload || (payload < 1 && buffer.HasMore()); };
  uint32_t flags = 0;
  SecurityBuffer key;
  if (more()) {
    key = ReadField(buffer);
    flags = buffer.ReadLittleEndian(4);
    TORNELL_TRY(log.AppendFormat("\tFlags: 0x%x\r\n", flags));
    // After the key field and flags the position is 64, and VERSION is read only if the payload
    // still starts later.
    if (more()) TORNELL_TRY(DumpVersion(buffer, log));
  }
  // With no flags read, names are shown as OEM bytes.
  const bool unicode = (flags & kNegotiateUnicode) != 0;
  TORNELL_TRY(DumpField("Domain Name", buffer, domain.offset, domain.length, domain.maxLength, unicode, log, false));
  TORNELL_TRY(DumpField("User", buffer, user.offset, user.length, user.maxLength, unicode, log, false));
  TORNELL_TRY(DumpField("Workstation", buffer, workstation.offset, workstation.length, workstation.maxLength,
                        unicode, log, false));
  TORNELL_TRY(DumpField("LM/LMv2 Response", buffer, lm.offset, lm.length, lm.maxLength, unicode, log, true));
  TORNELL_TRY(DumpField("NTLM/NTLMv2 Response", buffer, nt.offset, nt.length, nt.maxLength, unicode, log, true));
  // An unread key stays zeroed, so its length of 0 makes DumpField write nothing.
  return DumpField("Session Key", buffer, key.offset, key.length, key.maxLength, unicode, log, true);
}

int NtlmProvider::DumpToken(const ByteString& token, ByteString& log) {
  // An empty token gets only this line, with no raw data.
  if (token.IsEmpty()) return log.Append("Token is empty.\r\n");
  if (token.StartsWith("NTLMSSP")) {
    TORNELL_TRY(log.AppendFormat("Found NTLM token:\r\n\tLength: %d\r\n", token.Length()));
    NtlmMessageBuffer buffer;
    TORNELL_TRY(buffer.Load(token.Data(), token.Length()));
    ByteString signature;
    // The signature is read as a zero-ended string, and the 4-byte type follows it.
    TORNELL_TRY(buffer.ReadCString(signature));
    const uint32_t type = buffer.ReadLittleEndian(4);
    TORNELL_TRY(log.Append("\tNTLMSSP Signature: "));
    TORNELL_TRY(AppendOemText(log, signature.Bytes(), signature.Length()));
    TORNELL_TRY(log.Append("\r\n"));
    // Types other than 1 to 3 get only the header lines and the raw data.
    if (type == kTypeNegotiate) TORNELL_TRY(DumpNegotiate(buffer, log));
    if (type == kTypeChallenge) TORNELL_TRY(DumpChallenge(buffer, log));
    if (type == kTypeAuthenticate) TORNELL_TRY(DumpAuthenticate(buffer, log));
  } else if ((token.ByteAt(0) & 0x60) == 0x60) {
    TORNELL_TRY(DumpGssToken(token, log));
  } else {
    TORNELL_TRY(log.Append("Unknown token type.\r\n"));
  }
  TORNELL_TRY(log.Append("\tRaw Data: "));
  // The whole token in Base64 follows whichever branch ran.
  TORNELL_TRY(log.AppendBase64(token.Data(), token.Length(), 1, kRawLineLength, 0));
  return log.Append("\r\n");
}

}  // namespace tornell
