/*
 * Encodes and decodes the byte forms the text layer needs: Base64 in the standard and URL-safe
 * alphabets, lowercase hex, percent escapes, quoted-printable, UTF-16LE to UTF-8, and a hex dump.
 * All lookup tables are built at compile time from the alphabets below and never change, so the
 * functions share no mutable state. Each writer fills a caller buffer sized by its matching size
 * function (Base64EncodedSize, UrlEncodedSize, HexDumpSize, or twice the length for hex) and
 * appends no NUL. The decoders work in place and return the new length.
 */
#include <tornell/core/text/StringEncoding.h>

#include <array>
#include <cstring>

#include <tornell/core/base/StatusCodes.h>
#include <tornell/core/text/TextUtils.h>

namespace tornell::encoding {

namespace {

constexpr char kStdAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrlAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr char kLowerHex[] = "0123456789abcdef";
constexpr char kUpperHex[] = "0123456789ABCDEF";

// Two output characters for every 12-bit input value: one lookup per half group.
using PairTable = std::array<uint16_t, 4096>;

// Entry v holds the characters for the high six bits (v >> 6) and the low six bits (v & 63) of a
// 12-bit value, with the first character in the low byte; v = 65 gives "BB" in the standard
// alphabet.
constexpr PairTable MakePairTable(const char* alphabet) {
  PairTable table{};
  for (int v = 0; v < 4096; ++v) {
    const auto first = static_cast<unsigned char>(alphabet[v >> 6]);
    const auto second = static_cast<unsigned char>(alphabet[v & 63]);
    table[v] = static_cast<uint16_t>(first | (second << 8));  // byte order of x86 stores
  }
  return table;
}

constexpr PairTable kStdPairs = MakePairTable(kStdAlphabet);
constexpr PairTable kUrlPairs = MakePairTable(kUrlAlphabet);

// Decoding: for each of the four positions of a group, the character's six bits
// already shifted into place; a byte outside the alphabet carries kBad.
constexpr uint32_t kBad = 0x01000000;
constexpr uint8_t kSkip = 255;   // foreign byte: ignored
constexpr uint8_t kPad = 254;    // "=": decoding ends
constexpr uint8_t kEnd = 253;    // NUL: the text ends

// value maps a byte to its 6-bit value or to one of the three markers; shifted[pos] maps it to
// that value already moved into its place in the 24-bit group, so four lookups ORed together give
// a whole group.
struct DecodeTables {
  std::array<uint8_t, 256> value{};
  std::array<std::array<uint32_t, 256>, 4> shifted{};
};

// Every byte starts as kSkip, then the alphabet, "=" and NUL overwrite their own slots. A marker
// is never below 64, so in shifted it becomes kBad, which is bit 24 and lies above the 24 data
// bits; one test of the ORed group then tells whether all four characters were alphabet ones. For
// "TWFu", 19 << 18 | 22 << 12 | 5 << 6 | 46 = 0x4D616E, the bytes of "Man".
constexpr DecodeTables MakeDecodeTables(const char* alphabet) {
  DecodeTables t{};
  for (int c = 0; c < 256; ++c) t.value[c] = kSkip;
  for (int v = 0; v < 64; ++v) t.value[static_cast<unsigned char>(alphabet[v])] = static_cast<uint8_t>(v);
  t.value['='] = kPad;
  t.value[0] = kEnd;
  for (int c = 0; c < 256; ++c) {
    const uint32_t v = t.value[c];
    for (int pos = 0; pos < 4; ++pos) {
      t.shifted[pos][c] = v < 64 ? v << (18 - 6 * pos) : kBad;
    }
  }
  return t;
}

constexpr DecodeTables kStdDecode = MakeDecodeTables(kStdAlphabet);
constexpr DecodeTables kUrlDecode = MakeDecodeTables(kUrlAlphabet);

using HexTable = std::array<uint16_t, 256>;
// Entry b holds the digit of its high nibble in the low byte and the digit of its low nibble in
// the high byte, so PutPair writes them in reading order.
constexpr HexTable MakeHexTable(const char* digits) {
  HexTable table{};
  for (int b = 0; b < 256; ++b) {
    table[b] = static_cast<uint16_t>(static_cast<unsigned char>(digits[b >> 4]) |
                                     (static_cast<unsigned char>(digits[b & 15]) << 8));
  }
  return table;
}
constexpr HexTable kLowerHexPairs = MakeHexTable(kLowerHex);
constexpr HexTable kUpperHexPairs = MakeHexTable(kUpperHex);

// Low byte first, whatever the machine's byte order, which matches how the pair tables were
// filled.
inline void PutPair(char* out, uint16_t pair) {
  out[0] = static_cast<char>(pair & 0xFF);
  out[1] = static_cast<char>(pair >> 8);
}

// Input bytes per output line; 0 means no line breaks. A line length that is
// not a multiple of 4 gives the 64-character MIME line.
constexpr int kMimeLineGroup = 48;
// The result is a multiple of 3, so only the text's last group can be short: lineLength 76 gives
// 76 / 4 * 3 = 57 bytes, i.e. 76 characters, while 70 falls back to 48 bytes.
int Base64LineGroup(int wrap, int lineLength) {
  if (!wrap || lineLength <= 0) return 0;
  if (lineLength % 4 != 0) return kMimeLineGroup;
  const int64_t group = static_cast<int64_t>(lineLength) / 4 * 3;
  return group > INT32_MAX ? 0 : static_cast<int>(group);
}

// Encodes a run of input bytes; the last group is padded as RFC 4648 says,
// or left short when pad is off (the URL-safe form).
char* EncodeRun(char* out, const unsigned char* in, int length, const PairTable& pairs,
                const char* alphabet, bool pad) {
  // Returns the position just past the last character written, so Base64Encode can chain runs.
  int i = 0;
  // Six input bytes a round through one 8-byte load and one 8-byte store.
  for (; i + 8 <= length; i += 6) {
    // The round loads eight bytes but consumes six, so it runs only while two more bytes follow,
    // and the load never reads past the input.
    uint64_t word;
    std::memcpy(&word, in + i, 8);
    // After the swap the bytes sit in input order from bit 63 down; first takes bits 63..40,
    // second bits 39..16, and the two extra bytes in the low 16 bits are ignored.
    word = __builtin_bswap64(word);
    const uint32_t first = static_cast<uint32_t>(word >> 40);
    const uint32_t second = static_cast<uint32_t>(word >> 16) & 0xFFFFFF;
    // Each 24-bit value splits into two 12-bit halves worth two characters each; the eight
    // characters are laid out from the low end, so the 8-byte store writes them in order on a
    // little-endian machine.
    const uint64_t chars = uint64_t{pairs[first >> 12]} | (uint64_t{pairs[first & 0xFFF]} << 16) |
                           (uint64_t{pairs[second >> 12]} << 32) | (uint64_t{pairs[second & 0xFFF]} << 48);
    std::memcpy(out, &chars, 8);
    out += 8;
  }
  // Whole triples the wide loop could not take because fewer than eight bytes were left.
  for (; i + 3 <= length; i += 3) {
    const uint32_t v = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
    PutPair(out, pairs[v >> 12]);
    PutPair(out + 2, pairs[v & 0xFFF]);
    out += 4;
  }
  // One or two bytes remain: "M" gives v = 0x4D0000, characters 19 and 16, so "TQ==" or "TQ"
  // without padding; "Ma" adds character 4 for "TWE=" or "TWE".
  const int rest = length - i;
  if (rest > 0) {
    const uint32_t v = (uint32_t{in[i]} << 16) | (rest == 2 ? uint32_t{in[i + 1]} << 8 : 0);
    *out++ = alphabet[v >> 18];
    *out++ = alphabet[(v >> 12) & 63];
    if (rest == 2) {
      *out++ = alphabet[(v >> 6) & 63];
    } else if (pad) {
      *out++ = '=';
    }
    if (pad) *out++ = '=';
  }
  return out;
}

}  // namespace

// Four characters per started triple, less the padding the URL-safe form drops, plus one CR LF
// between lines but none after the last: length 5 gives 8, or 7 URL-safe; 96 bytes in 48-byte
// lines add one break, 97 add two.
int64_t Base64EncodedSize(int length, int wrap, int lineLength, int urlSafe) {
  if (length <= 0) return 0;
  int64_t size = (static_cast<int64_t>(length) + 2) / 3 * 4;
  if (urlSafe) size -= (3 - length % 3) % 3;
  const int group = Base64LineGroup(wrap, lineLength);
  if (group > 0) size += static_cast<int64_t>((length - 1) / group) * 2;
  return size;
}

// out must hold Base64EncodedSize bytes for the same arguments; nothing is NUL-terminated.
void Base64Encode(char* out, const unsigned char* in, int length, int wrap, int lineLength,
                  int urlSafe) {
  if (length <= 0) return;
  const PairTable& pairs = urlSafe ? kUrlPairs : kStdPairs;
  const char* alphabet = urlSafe ? kUrlAlphabet : kStdAlphabet;
  const int group = Base64LineGroup(wrap, lineLength);
  const bool pad = !urlSafe;
  if (group == 0) {
    EncodeRun(out, in, length, pairs, alphabet, pad);
  } else {
    // Every chunk but the last is a full line of group bytes; since group is a multiple of 3,
    // padding can appear only at the very end.
    for (int i = 0; i < length; i += group) {
      if (i > 0) {
        *out++ = '\r';
        *out++ = '\n';
      }
      const int chunk = length - i < group ? length - i : group;
      out = EncodeRun(out, in + i, chunk, pairs, alphabet, pad);
    }
  }
}

// The write index never passes the read index, because four characters give at most three bytes
// and skipped characters only widen the gap. Decoding ends at the length, at a NUL or at the first
// "="; bytes outside the alphabet, such as CR LF, are skipped. Returns the decoded length and
// writes no NUL.
int Base64DecodeInPlace(unsigned char* s, int length, int urlSafe) {
  const DecodeTables& t = urlSafe ? kUrlDecode : kStdDecode;
  const auto& d0 = t.shifted[0];
  const auto& d1 = t.shifted[1];
  const auto& d2 = t.shifted[2];
  const auto& d3 = t.shifted[3];
  int r = 0;
  int w = 0;
  uint32_t acc = 0;
  int pending = 0;
  bool padded = false;
  for (;;) {
    // The fast path runs only on a group boundary; once a group is broken by a skipped byte, the
    // rest of it goes through the slow path.
    if (pending == 0) {
      // Whole groups of four alphabet characters, the common case.
      // The 4-byte store's spare byte lands on input already read (w <= r).
      while (r + 4 <= length) {
        const uint32_t v = d0[s[r]] | d1[s[r + 1]] | d2[s[r + 2]] | d3[s[r + 3]];
        // A marker or foreign byte in any of the four positions sets kBad, and the group is redone
        // one character at a time below.
        if (v & kBad) break;
        // The 24 bits move to the top of the word and the swap stores them in reading order on a
        // little-endian machine, with a zero fourth byte.
        const uint32_t bytes = __builtin_bswap32(v << 8);
        std::memcpy(s + w, &bytes, 4);
        w += 3;
        r += 4;
      }
    }
    if (r >= length) break;
    const uint8_t v = t.value[s[r++]];
    if (v == kSkip) continue;
    if (v == kEnd) break;
    if (v == kPad) {
      padded = true;
      break;
    }
    // Slow path: six bits at a time into acc, and every four characters are flushed as three
    // bytes, as in the fast path.
    acc = (acc << 6) | v;
    if (++pending == 4) {
      s[w] = static_cast<unsigned char>(acc >> 16);
      s[w + 1] = static_cast<unsigned char>(acc >> 8);
      s[w + 2] = static_cast<unsigned char>(acc);
      w += 3;
      acc = 0;
      pending = 0;
    }
  }
  // Leftovers: three characters give 18 bits and two bytes, two give 12 bits and one byte, and a
  // single one gives a byte only when "=" followed it. "TWE=" ends with acc = 79236, giving 77 and
  // 97, "Ma".
  if (pending == 1 && padded) {
    s[w++] = static_cast<unsigned char>(acc << 2);
  } else if (pending == 2) {
    s[w++] = static_cast<unsigned char>(acc >> 4);
  } else if (pending == 3) {
    s[w++] = static_cast<unsigned char>(acc >> 10);
    s[w++] = static_cast<unsigned char>(acc >> 2);
  }
  return w;
}

// Writes 2 * length lowercase digits and no NUL.
void HexEncode(char* out, const unsigned char* in, int length) {
  for (int i = 0; i < length; ++i) PutPair(out + 2 * i, kLowerHexPairs[in[i]]);
}

// Returns 0..255 for two hex digits, or kNotFound; the second character is looked at only when the
// first is a digit.
int HexPairValue(const char* text) {
  const int high = HexDigitValue(static_cast<unsigned char>(text[0]));
  if (high < 0) return kNotFound;
  const int low = HexDigitValue(static_cast<unsigned char>(text[1]));
  if (low < 0) return kNotFound;
  return high * 16 + low;
}

// With out null only the size is counted, so a caller can measure first and convert second.
// Returns 1, or 0 for a lone low surrogate, a high surrogate without a low one after it, or an odd
// trailing byte; outLength then holds the bytes produced before the stop. No NUL is written.
int ConvertUtf16LeToUtf8(unsigned char* out, int* outLength, const unsigned char* in,
                         int length) {
  int produced = 0;
  int ok = 1;
  int i = 0;
  for (; i + 2 <= length; i += 2) {
    uint32_t value = in[i] | (uint32_t{in[i + 1]} << 8);
    if (value < 0x80) {
      if (out != nullptr) out[produced] = static_cast<unsigned char>(value);
      ++produced;
      continue;
    }
    if (value >= 0xDC00 && value <= 0xDFFF) {
      ok = 0;
      break;
    }
    if (value >= 0xD800 && value <= 0xDBFF) {
      if (i + 4 > length) {
        ok = 0;
        break;
      }
      const uint32_t low = in[i + 2] | (uint32_t{in[i + 3]} << 8);
      if (low < 0xDC00 || low > 0xDFFF) {
        ok = 0;
        break;
      }
      // D83D DE00 gives (0x3D << 10 | 0x200) + 0x10000 = 0x1F600.
      value = (((value - 0xD800) << 10) | (low - 0xDC00)) + 0x10000;
      i += 2;
    }
    // k counts continuation bytes, since 1 << (5k + 6) is the first value too big for k of them:
    // below 0x800 one, below 0x10000 two, otherwise three. 0x1F600 takes k = 3 and comes out as F0
    // 9F 98 80.
    int k = 1;
    while (k < 5 && value >= (uint32_t{1} << (5 * k + 6))) ++k;
    static const unsigned char kLead[6] = {0, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
    if (out != nullptr) {
      out[produced] = static_cast<unsigned char>(kLead[k] + (value >> (6 * k)));
      for (int j = k - 1; j >= 0; --j) {
        out[produced + k - j] = static_cast<unsigned char>(0x80 | ((value >> (6 * j)) & 0x3F));
      }
    }
    produced += k + 1;
  }
  // Whole code units only: a trailing odd byte makes the text invalid.
  if (ok && i < length) ok = 0;
  *outLength = produced;
  return ok;
}

// Turns 16-bit units from one byte order to the other in place; an odd length leaves the data
// untouched.
void SwapBytePairs(unsigned char* data, int length) {
  if (length % 2 != 0) return;
  for (int i = 0; i + 1 < length; i += 2) {
    const unsigned char first = data[i];
    data[i] = data[i + 1];
    data[i + 1] = first;
  }
}

// Decodes a NUL-terminated text over itself and returns the new length; the write index never
// passes the read index, and no NUL is written at the end.
int QuotedPrintableDecodeInPlace(unsigned char* text) {
  int r = 0;
  int w = 0;
  while (text[r] != 0) {
    if (text[r] != '=') {
      text[w++] = text[r++];
      continue;
    }
    if (text[r + 1] == 0) break;  // a last "=" is dropped
    const int value = HexPairValue(reinterpret_cast<const char*>(text + r + 1));
    if (value >= 0) {
      text[w++] = static_cast<unsigned char>(value);
      r += 3;
    } else {
      // Not an escape: "=" and the byte after it stay as they are.
      text[w++] = text[r];
      text[w++] = text[r + 1];
      r += 2;
    }
  }
  return w;
}

namespace {
// table holds one flag byte per character 32..127, and bit 0 lets that character through as it is;
// any byte outside that range is always escaped.
inline bool UrlPlain(unsigned char c, const unsigned char* table) {
  return c >= 32 && c <= 127 && (table[c - 32] & 1) != 0;
}
}  // namespace

// One byte for a plain character and three for a %XX escape; the NUL is not counted.
int64_t UrlEncodedSize(const char* text, const unsigned char* table) {
  int64_t size = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
    size += UrlPlain(*p, table) ? 1 : 3;
  }
  return size;
}

// out must hold UrlEncodedSize bytes; escapes use uppercase hex and no NUL is written.
void UrlEncode(char* out, const char* text, const unsigned char* table) {
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
    if (UrlPlain(*p, table)) {
      *out++ = static_cast<char>(*p);
    } else {
      out[0] = '%';
      PutPair(out + 1, kUpperHexPairs[*p]);
      out += 3;
    }
  }
}

namespace {
// The field is 16 hex pairs at 3 columns each (48 columns), three blanks, then 16 characters from
// column 51.
constexpr int kDumpLine = 10 + 67;  // "%08X  " and the 67-character field
}

// Every line has full width, a short last one too, with CR LF between lines: 17 bytes take 2
// lines, 2 * 77 + 2 = 156.
int64_t HexDumpSize(int length) {
  if (length <= 0) return 0;
  const int64_t lines = (static_cast<int64_t>(length) + 15) / 16;
  return lines * kDumpLine + (lines - 1) * 2;
}

// Each line is the offset as eight uppercase hex digits, two blanks and the field. The field is
// blanked first, so a short last line keeps its width; bytes outside 0x20..0x7E show as ".".
void HexDump(char* out, const unsigned char* in, int length) {
  for (int offset = 0; offset < length; offset += 16) {
    if (offset > 0) {
      *out++ = '\r';
      *out++ = '\n';
    }
    for (int shift = 28, k = 0; shift >= 0; shift -= 4, ++k) {
      out[k] = kUpperHex[(static_cast<unsigned>(offset) >> shift) & 15];
    }
    out[8] = ' ';
    out[9] = ' ';
    char* field = out + 10;
    std::memset(field, ' ', 67);
    for (int j = 0; j < 16 && offset + j < length; ++j) {
      const unsigned char b = in[offset + j];
      PutPair(field + 3 * j, kUpperHexPairs[b]);
      field[51 + j] = (b >= 0x20 && b <= 0x7E) ? static_cast<char>(b) : '.';
    }
    out += kDumpLine;
  }
}

}  // namespace tornell::encoding
