// The texts the engine reports through the owner's status call: the record
// trace, the version and suite summaries and the key-material dump.
#include <tornell/core/base/Status.h>
#include <tornell/tls/engine/TlsEngine.h>
#include <tornell/tls/engine/TlsSettingLists.h>
#include <tornell/tls/suites/CipherSuiteNames.h>

namespace tornell {
namespace {

// Bytes per line of the key-material dump; shorter final lines are padded to this width.
constexpr int kDumpLine = 16;

// Returns nullptr for unlisted types so the caller can print the number instead.
const char* HandshakeTitle(int type) {
  switch (type) {
    case 0: return "Handshake Protocol: Hello Request";
    case 1: return "Handshake Protocol: Client Hello";
    case 2: return "Handshake Protocol: Server Hello";
    case 4: return "Handshake Protocol: New Session Ticket";
    case 6: return "Handshake Protocol: Hello Retry Request";
    case 8: return "Handshake Protocol: Encrypted Extensions";
    case 11: return "Handshake Protocol: Certificate";
    case 12: return "Handshake Protocol: Server Key Exchange";
    case 13: return "Handshake Protocol: Certificate Request";
    case 14: return "Handshake Protocol: Server Hello Done";
    case 15: return "Handshake Protocol: Certificate Verify";
    case 16: return "Handshake Protocol: Client Key Exchange";
    case 20: return "Handshake Protocol: Finished";
    default: return nullptr;
  }
}

// Reads the content type from the record header's first byte and, for handshake records, the
// message type at offset 5, the first byte after the 5-byte header. Input that is too short yields
// -1, printed as Unknown.
int AppendTitle(const char* plain, int length, ByteString& out) {
  const int type = length > 0 ? uint8_t(plain[0]) : -1;
  switch (type) {
    case 20: return out.Append("ChangeCipherSpecProtocol: ChangeCipherSpec");
    case 21: return out.Append("Alert");
    case 23: return out.Append("Application Data Protocol: Application Data");
    case 22: {
      const int handshake = length > 5 ? uint8_t(plain[5]) : -1;
      const char* title = HandshakeTitle(handshake);
      return title != nullptr ? out.Append(title) : out.AppendFormat("Handshake Protocol: Unknown (%d)", handshake);
    }
    default: return out.AppendFormat("Unknown SSL Content Type (%d)", type);
  }
}

// A template so that both the member traceText and a stack InlineString can be filled.
template <int N>
int AppendOfferedSuites(const CodeList& codes, InlineString<N>& out) {
  TORNELL_TRY(out.Append("Cipher Suites:\r\n    "));
  ByteString unknown;
  for (int i = 0; i < codes.Count(); ++i) {
    // Entries are joined by a separator, so none follows the last one.
    if (i > 0) TORNELL_TRY(out.Append(";\r\n    "));
    int length = 0;
    const char* name = cipherSuiteKnownName(codes.Get(i), length);
    if (name == nullptr) {
      // Unnamed codes get a display name built into `unknown`, which is reused across iterations.
      // Its data is appended before the next code overwrites it.
      TORNELL_TRY(cipherSuiteDisplayName(codes.Get(i), unknown));
      name = unknown.Data();
      length = unknown.Length();
    }
    TORNELL_TRY(out.Append(name, length));
  }
  return kStatusOk;
}

}  // namespace

// Does nothing when packet logging is off or there is no owner. The byte count is the protected
// length when a protected record is given, otherwise the plain length.
int TlsEngine::TraceRecord(const char* plain, int plainLength, const char* protectedRecord, int protectedLength,
                           int outgoing) {
  if (logPackets == 0 || owner == nullptr) return kStatusOk;
  ByteString text;
  TORNELL_TRY(text.AppendFormat("[TLS] %s ", outgoing != 0 ? "Outgoing" : "Incoming"));
  TORNELL_TRY(AppendTitle(plain, plainLength, text));
  TORNELL_TRY(text.AppendFormat(" (%d bytes)\r\n", protectedRecord != nullptr ? protectedLength : plainLength));
  if (protectedRecord != nullptr) {
    TORNELL_TRY(text.AppendHexDump(protectedRecord, protectedLength));
    TORNELL_TRY(text.AppendFormat("\r\n-----Decrypted (%d bytes)-----\r\n", plainLength));
  }
  TORNELL_TRY(text.AppendHexDump(plain, plainLength));
  return Status(text.CStr());
}

// Returns a pointer into traceText, which OfferedSuitesText also clears and refills. The text
// stays valid only until the next call to either.
const char* TlsEngine::VersionText(int version) {
  traceText.Clear();
  (void)traceText.Append("Selected TLS Version: ");  // a text that fails to grow stays shorter
  switch (version) {
    case 0x0300: (void)traceText.Append("SSL3.0"); break;
    case 0x0301: (void)traceText.Append("TLS1.0"); break;
    case 0x0302: (void)traceText.Append("TLS1.1"); break;
    case 0x0303: (void)traceText.Append("TLS1.2"); break;
    case 0x0304: (void)traceText.Append("TLS1.3"); break;
    default: (void)traceText.AppendFormat("Unknown (%d)", version); break;
  }
  return traceText.CStr();
}

// Shares traceLabel with LabelText, so the returned text lasts only until the next call to either.
const char* TlsEngine::EnabledVersionsText() {
  traceLabel.Clear();
  (void)traceLabel.Append("Enabling TLS versions: ");
  if (IsTls13Enabled() != 0) (void)traceLabel.Append("TLS1.3 ");
  if (IsTls12Enabled() != 0) (void)traceLabel.Append("TLS1.2 ");
  if (IsTls11Enabled() != 0) (void)traceLabel.Append("TLS1.1 ");
  if (IsTls10Enabled() != 0) (void)traceLabel.Append("TLS1.0 ");
  if (IsSsl30Enabled() != 0) (void)traceLabel.Append("SSL3.0");
  return traceLabel.CStr();
}

const char* TlsEngine::OfferedSuitesText(const CodeList& codes) {
  traceText.Clear();
  // A failed append leaves an empty text rather than a partial list.
  if (AppendOfferedSuites(codes, traceText) != kStatusOk) traceText.Clear();
  return traceText.CStr();
}

int TlsEngine::ReportOfferedSuites(const CodeList& codes) {
  if (owner == nullptr) return kStatusOk;
  // Most offers fit the stack; traceText would go to the heap for each.
  InlineString<1024> text;
  if (AppendOfferedSuites(codes, text) != kStatusOk) text.Clear();
  return Status(text.CStr());
}

int TlsEngine::ReportSelectedGroup(int group) {
  if (owner == nullptr) return kStatusOk;
  ByteString name;
  TORNELL_TRY(tls::GroupName(group, name));
  InlineString<128> text;
  TORNELL_TRY(text.Set("Selected Group: "));
  TORNELL_TRY(text.Append(name));
  return Status(text.CStr());
}

// A null part counts as empty; if either append fails, the result is an empty string.
const char* TlsEngine::LabelText(const char* first, const char* second) {
  traceLabel.Clear();
  if (traceLabel.Append(first != nullptr ? first : "") != kStatusOk ||
      traceLabel.Append(second != nullptr ? second : "") != kStatusOk) {
    traceLabel.Clear();
  }
  return traceLabel.CStr();
}

// The text is built in SecretBytes because it holds key material.
int TlsEngine::WriteSecretDump(const char* label, const char* bytes, int length) {
  SecretBytes text;
  TORNELL_TRY(text.AppendFormat("==%s", label != nullptr ? label : ""));
  // Without bytes, only the label line is reported.
  if (bytes == nullptr) return Status(text.CStr());
  TORNELL_TRY(text.AppendFormat("==(%d bytes)\r\n", length));
  // For 20 bytes: the first line holds 16 hex pairs, its characters and a line break. The second
  // holds 4 pairs and 36 spaces, so its character column lines up, then 4 characters and no line
  // break.
  for (int line = 0; line < length; line += kDumpLine) {
    const int n = length - line < kDumpLine ? length - line : kDumpLine;
    for (int i = 0; i < n; ++i) TORNELL_TRY(text.AppendFormat("%02X ", uint8_t(bytes[line + i])));
    TORNELL_TRY(text.AppendRepeated(3 * (kDumpLine - n), ' '));
    TORNELL_TRY(text.Append("    "));
    for (int i = 0; i < n; ++i) {
      const uint8_t c = uint8_t(bytes[line + i]);
      // Bytes outside printable ASCII show as '.'.
      TORNELL_TRY(text.AppendByte(c >= 0x20 && c <= 0x7E ? c : '.'));
    }
    if (n == kDumpLine) TORNELL_TRY(text.Append("\r\n"));
  }
  return Status(text.CStr());
}

}  // namespace tornell
