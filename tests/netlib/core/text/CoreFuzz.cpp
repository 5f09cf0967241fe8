// libFuzzer target for the string decoders and the ByteString model. The
// target is picked by CORE_FUZZ_TARGET: base64, qp, url, utf16 or model.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ByteStringModel.h"
#include <tornell/core/text/ByteString.h>
#include "../../../support/FuzzRequire.h"

using tornell::ByteString;

namespace {

// Copies exactly Length() bytes, so NUL bytes inside the content take part in the comparisons
// below.
std::string Str(const ByteString& s) { return std::string(s.Data(), s.Length()); }

// Arbitrary bytes are decoded as they stand in both alphabets first. Then data[0] picks the wrap
// flag and line length for an encode that must decode back.
void FuzzBase64(const uint8_t* data, size_t size) {
  // Any text decodes without harm, never to more bytes than it had.
  for (int urlSafe = 0; urlSafe < 2; ++urlSafe) {
    ByteString text;
    // The cast to int cannot overflow, because the entry point skips inputs over 4096 bytes.
    text.Set(data, static_cast<int>(size));
    Require(text.Base64Decode(urlSafe) == 0, "decode status");
    Require(static_cast<size_t>(text.Length()) <= size, "decode grew");
  }
  // Every encoding decodes back to the input, wrapped or not.
  if (size == 0) return;
  // Line lengths run from 4 to 97, and an odd first byte makes them one past a multiple of four.
  // For data[0] = 5, 5 % 24 = 5 gives 4 * 6 = 24, plus 1 for the odd byte is 25.
  const int lineLength = 4 * (1 + data[0] % 24) + (data[0] & 1);
  for (int urlSafe = 0; urlSafe < 2; ++urlSafe) {
    ByteString encoded;
    // Bit 1 of data[0] switches wrapping on its own, apart from bit 0, which set the length's
    // parity.
    Require(encoded.AppendBase64(data, static_cast<int>(size), data[0] & 2, lineLength, urlSafe) == 0, "encode");
    Require(encoded.Base64Decode(urlSafe) == 0, "decode back");
    Require(Str(encoded) == std::string(reinterpret_cast<const char*>(data), size), "base64 round trip");
  }
}

// Any text must decode without growing. Then every byte, '=' and NUL included, is written as an
// escape, so the decoder must restore the exact input.
void FuzzQuotedPrintable(const uint8_t* data, size_t size) {
  ByteString text;
  text.Set(data, static_cast<int>(size));
  Require(text.QuotedPrintableDecode() == 0, "qp status");
  Require(static_cast<size_t>(text.Length()) <= size, "qp grew");
  // Escaping every byte and decoding gives the bytes back.
  ByteString escaped;
  for (size_t i = 0; i < size; ++i) {
    // Even positions use lowercase digits and odd ones uppercase, so byte 0xAB at index 0 becomes
    // "=ab" and at index 1 "=AB".
    Require(escaped.AppendFormat((i & 1) ? "=%02X" : "=%02x", data[i]) == 0, "qp escape");
  }
  Require(escaped.QuotedPrintableDecode() == 0, "qp escaped status");
  Require(Str(escaped) == std::string(reinterpret_cast<const char*>(data), size), "qp round trip");
}

// The first 12 bytes give 96 bits, one per character 32..127, marking which bytes may stay
// unescaped; the rest is the text to encode.
void FuzzUrl(const uint8_t* data, size_t size) {
  if (size < 12) return;
  unsigned char table[96];
  // Entry i takes bit i % 8 of byte i / 8, so entry 10 (character 42) comes from bit 2 of data[1].
  for (int i = 0; i < 96; ++i) table[i] = (data[i / 8] >> (i % 8)) & 1;
  table['%' - 32] = 0;  // a plain "%" would make the escapes ambiguous
  std::string text(reinterpret_cast<const char*>(data + 12), size - 12);
  // AppendUrlEncoded takes a C string, so the text is cut at its first NUL; when there is none,
  // npos keeps the whole text.
  text = text.substr(0, text.find('\0'));
  ByteString encoded;
  Require(encoded.AppendUrlEncoded(text.c_str(), table) == 0, "url status");
  // Undo the escapes: the text must come back, and plain bytes must be table bytes.
  std::string back;
  for (int i = 0; i < encoded.Length(); ++i) {
    const unsigned char c = static_cast<unsigned char>(encoded.Data()[i]);
    if (c == '%') {
      // Both digit positions, i + 1 and i + 2, must lie inside the content.
      Require(i + 2 < encoded.Length(), "cut escape");
      const int value = ByteString::HexPairValue(encoded.Data() + i + 1);
      Require(value >= 0, "escape without two hex digits");
      back.push_back(static_cast<char>(value));
      i += 2;
    } else {
      // Character 127 maps to table[95], the last entry; a byte below 32 or above 127 must have
      // been escaped.
      Require(c >= 32 && c <= 127 && (table[c - 32] & 1), "unescaped byte outside the table");
      back.push_back(static_cast<char>(c));
    }
  }
  Require(back == text, "url round trip");
}

// Independent UTF-8 reader: code points back to UTF-16LE units.
bool Utf8ToUtf16(const std::string& in, std::string& out) {
  for (size_t i = 0; i < in.size();) {
    const unsigned char lead = static_cast<unsigned char>(in[i]);
    int extra = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
    // A sequence that would run past the end makes the whole text invalid.
    if (i + extra >= in.size()) return false;
    // The mask keeps the lead byte's payload bits: one extra byte keeps 0x1F, two keep 0x0F, three
    // keep 0x07.
    uint32_t cp = extra == 0 ? lead : lead & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
      const unsigned char next = static_cast<unsigned char>(in[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (next & 0x3F);
    }
    i += 1 + extra;
    auto put = [&](uint32_t u) {
      out.push_back(static_cast<char>(u & 0xFF));
      out.push_back(static_cast<char>(u >> 8));
    };
    // Code points above the BMP become a surrogate pair. 0x10437 minus 0x10000 is 0x437, which
    // gives 0xD801 and 0xDC37.
    if (cp >= 0x10000) {
      put(0xD800 + ((cp - 0x10000) >> 10));
      put(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      put(cp);
    }
  }
  return true;
}

void FuzzUtf16(const uint8_t* data, size_t size) {
  int counted = -1;
  // A null output makes this a counting pass that fills counted; the return must be 1 exactly when
  // the in-place conversion succeeds.
  const int valid = ByteString::ConvertUtf16LeToUtf8(nullptr, &counted, data, static_cast<int>(size));
  ByteString text;
  text.Set(data, static_cast<int>(size));
  const int status = text.Utf16LeToUtf8();
  Require((status == 0) == (valid == 1), "count and convert disagree on validity");
  const std::string input(reinterpret_cast<const char*>(data), size);
  if (status != 0) {
    // A failed conversion must report 434 and leave the original bytes in place.
    Require(status == 434 && Str(text) == input, "failed conversion changed the content");
    return;
  }
  Require(text.Length() == counted, "count differs from the bytes written");
  std::string units;
  // Reading the UTF-8 back with the separate reader above must give the input units byte for byte.
  Require(Utf8ToUtf16(Str(text), units) && units == input, "utf-16 round trip");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char* target = std::getenv("CORE_FUZZ_TARGET");
  // Dropping larger inputs also keeps every size cast to int in range.
  if (size > 4096) return 0;
  // An unset variable, like any name not listed below, runs the model.
  const std::string which = target != nullptr ? target : "model";
  if (which == "base64") {
    FuzzBase64(data, size);
  } else if (which == "qp") {
    FuzzQuotedPrintable(data, size);
  } else if (which == "url") {
    FuzzUrl(data, size);
  } else if (which == "utf16") {
    FuzzUtf16(data, size);
  } else {
    // An empty result means the model found no mismatch; otherwise its text becomes the failure
    // message.
    const std::string failure = coretest::RunByteStringModel(data, size);
    Require(failure.empty(), failure.c_str());
  }
  return 0;
}
