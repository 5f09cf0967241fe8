// The HPACK operations of Http2HeadersFrame: primitives, encoder, decoder.
#include <climits>
#include <cstdio>
#include <cstring>

#include <tornell/core/base/Status.h>
#include <tornell/core/text/SplitList.h>
#include <tornell/core/text/TextUtils.h>
#include <tornell/http/h2/HpackHuffman.h>
#include <tornell/http/h2/Http2HeadersFrame.h>

namespace tornell {

namespace {

// First-byte patterns of the representations (RFC 7541 section 6).
constexpr int kIndexed = 0x80;
// Literal with incremental indexing: the decoder recognises it as any first byte from 0x40 up to
// 0x7F.
constexpr int kIncremental = 0x40;
// Dynamic table size update, found by masking the first byte with 0xE0.
constexpr int kSizeUpdate = 0x20;
// Set on the first byte of a string's length when the bytes that follow are Huffman coded.
constexpr int kHuffmanBit = 0x80;
// What each field adds to a header list's size besides its bytes (RFC 7541 4.1).
constexpr int kFieldOverhead = 32;

// EncodeInteger's first byte never exceeds the prefix maximum, so the bits above the prefix are
// free for the pattern: pattern 0x80, value 2 and a 7-bit prefix give the byte 0x82.
int EncodeWithPattern(int pattern, int value, int prefixBits, ByteString& out) {
  const int start = out.Length();
  TORNELL_TRY(Http2HeadersFrame::EncodeInteger(value, prefixBits, out));
  out.Bytes()[start] = static_cast<unsigned char>(out.Bytes()[start] | pattern);
  return kStatusOk;
}

// The length prefix comes before the bytes, so the Huffman length is computed in a first pass and
// the text coded in a second.
int EncodeString(bool useHuffman, const ByteString& text, ByteString& out) {
  if (!useHuffman) {
    TORNELL_TRY(EncodeWithPattern(0, text.Length(), 7, out));
    return out.Append(text);
  }
  const int64_t coded = HpackHuffman::EncodedLength(text.Data(), text.Length());
  // A length that cannot fit the integer encoder is reported as a memory failure.
  if (coded > INT_MAX) return kStatusNoMemory;
  TORNELL_TRY(EncodeWithPattern(kHuffmanBit, static_cast<int>(coded), 7, out));
  return HpackHuffman::Encode(text.Data(), text.Length(), out);
}

// Case folding covers ASCII A to Z only; every other byte must match exactly.
bool EqualsNoCase(const char* item, int itemLength, const ByteString& name) {
  if (itemLength != name.Length()) return false;
  for (int i = 0; i < itemLength; ++i) {
    unsigned char a = static_cast<unsigned char>(item[i]);
    unsigned char b = name.Bytes()[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<unsigned char>(a + 32);
    if (b >= 'A' && b <= 'Z') b = static_cast<unsigned char>(b + 32);
    if (a != b) return false;
  }
  return true;
}

bool Listed(const StringList& items, const ByteString& name) {
  for (int i = 0; i < items.Count(); ++i) {
    if (EqualsNoCase(items.Get(i), items.EntryLength(i), name)) return true;
  }
  return false;
}

// Picks the shortest form: a full name and value match becomes a single indexed byte sequence;
// otherwise the name goes as a literal string or as an index (4-bit prefix when not indexed, 6-bit
// with incremental indexing), and the value always goes as a string.
int EncodeField(bool useHuffman, const HpackHeaderField& field, bool noIndex, HpackStaticTable& table,
                ByteString& out) {
  const ByteString& name = field.Name;
  const ByteString& value = field.Value;
  const int both = table.FindNameValue(name.Data(), name.Length(), value.Data(), value.Length());
  if (both > 0) return EncodeWithPattern(kIndexed, both, 7, out);
  const int named = table.FindName(name.Data(), name.Length());
  if (named < 0) {
    TORNELL_TRY(out.AppendByte(noIndex ? 0x00 : kIncremental));
    TORNELL_TRY(EncodeString(useHuffman, name, out));
  } else if (noIndex) {
    TORNELL_TRY(EncodeWithPattern(0x00, named, 4, out));
  } else {
    TORNELL_TRY(EncodeWithPattern(kIncremental, named, 6, out));
  }
  TORNELL_TRY(EncodeString(useHuffman, value, out));
  if (noIndex) return kStatusOk;
  // The peer's decoder adds the same entry on an incremental literal, so this insertion keeps both
  // tables in step and later indexes pointing at the same fields.
  return table.Insert(HpackStaticTable::kFirstDynamic, name.Data(), name.Length(), value.Data(), value.Length());
}

// A decoding fault: the text goes to the caller's buffer when there is one.
int DecodeFault(ByteString* errorText, const char* detail, int number) {
  if (errorText != nullptr) {
    char text[160];
    // snprintf truncates a long detail to the buffer.
    std::snprintf(text, sizeof text, "COMPRESSION_ERROR: Decode Header Block %s %d.", detail, number);
    (void)errorText->Set(text);  // only memory can fail; the code still tells
  }
  return kHttp2CompressionError;
}

// A header list beyond the bound: a field block of tiny indexed fields would
// otherwise cost the decoder and every receiver of the list far more than
// the bytes that carried it.
int ListTooLarge(ByteString* errorText, int64_t limit) {
  if (errorText != nullptr) {
    char text[96];
    std::snprintf(text, sizeof text, "HTTP protocol error. Header section above %lld bytes.",
                  static_cast<long long>(limit));
    (void)errorText->Set(text);
  }
  return kStatusHttp2Malformed;
}

}  // namespace

// A value below the prefix maximum fits the first byte; otherwise the first byte is all ones and
// the rest follows in 7-bit groups, lowest first, high bit set on all but the last. Value 1337
// with a 5-bit prefix: 31, then 1306 & 0x7F = 26 | 0x80 = 154, then 1306 >> 7 = 10. A negative
// value is encoded as 0.
int Http2HeadersFrame::EncodeInteger(int value, int prefixBits, ByteString& out) {
  const unsigned max = (1u << prefixBits) - 1;
  unsigned rest = static_cast<unsigned>(value < 0 ? 0 : value);
  if (rest < max) return out.AppendByte(static_cast<int>(rest));
  TORNELL_TRY(out.AppendByte(static_cast<int>(max)));
  rest -= max;
  while (rest >= 0x80) {
    TORNELL_TRY(out.AppendByte(static_cast<int>((rest & 0x7F) | 0x80)));
    rest >>= 7;
  }
  return out.AppendByte(static_cast<int>(rest));
}

// Reverses EncodeInteger: 31, 154, 10 with a 5-bit prefix give 31 + 26 + (10 << 7) = 1337.
// Continuations are bounded by kMaxIntegerContinuations and any sum above INT_MAX fails, so a run
// of 0x80 bytes cannot overflow.
int Http2HeadersFrame::DecodeInteger(FrameBuffer& in, int prefixBits, int& value) {
  value = 0;
  const int max = (1 << prefixBits) - 1;
  const int first = in.GetU8();
  if (first < 0) return kHttp2CompressionError;
  int64_t v = first & max;
  if (v < max) {
    value = static_cast<int>(v);
    return kStatusOk;
  }
  for (int count = 0, shift = 0; count < kMaxIntegerContinuations; ++count, shift += 7) {
    const int b = in.GetU8();
    if (b < 0) return kHttp2CompressionError;
    v += static_cast<int64_t>(b & 0x7F) << shift;
    if (v > INT_MAX) return kHttp2CompressionError;
    if (b < 0x80) {
      value = static_cast<int>(v);
      return kStatusOk;
    }
  }
  return kHttp2CompressionError;
}

int Http2HeadersFrame::ReadString(FrameBuffer& in, ByteString& out) {
  TORNELL_TRY(out.Clear());
  // The first byte is peeked before DecodeInteger consumes it, since its top bit says whether
  // Huffman decoding applies.
  const int first = in.PeekU8(in.Position());
  if (first < 0) return kHttp2CompressionError;
  int length = 0;
  TORNELL_TRY(DecodeInteger(in, 7, length));
  // Checking the length against what remains keeps the pointer taken next inside the block.
  if (length > in.Remaining()) return kHttp2CompressionError;
  const char* bytes = in.CurrentPointer();
  (void)in.Skip(length);  // inside the block: checked above
  if ((first & kHuffmanBit) != 0) return HpackHuffman::Decode(bytes, length, out);
  return out.Set(bytes, length);
}

// Fields are encoded into a local block and copied to out only when every one succeeded;
// withoutIndexing is a comma-separated list of names sent without indexing.
int Http2HeadersFrame::EncodeHeaderBlock(bool useHuffman, PtrList<HpackHeaderField>& fields,
                                         HpackStaticTable& table, const char* withoutIndexing,
                                         ByteString& out) {
  StringList unindexed;
  TORNELL_TRY(SplitList(withoutIndexing, ',', unindexed));
  ByteString block;
  // A negative pending value means no size change since the last block.
  const int pending = table.PendingSizeUpdate();
  if (pending >= 0) {
    // The smallest maximum since the last block first, so the peer evicts
    // what we evicted, then the maximum now in force.
    if (pending < table.MaxSize()) TORNELL_TRY(EncodeWithPattern(kSizeUpdate, pending, 5, block));
    TORNELL_TRY(EncodeWithPattern(kSizeUpdate, table.MaxSize(), 5, block));
  }
  for (int i = 0; i < fields.Count(); ++i) {
    const HpackHeaderField* field = fields.Get(i);
    if (field == nullptr) return kStatusNoMemory;
    TORNELL_TRY(EncodeField(useHuffman, *field, Listed(unindexed, field->Name), table, block));
  }
  // Cleared only after all fields succeed, so a failed block still sends the update next time.
  table.ClearPendingSizeUpdate();
  return out.Set(block.Data(), block.Length());
}

// Each field read adds its name and then its value to out, so even entries are names and odd ones
// values. listSize is added to, not reset, so a caller can carry one total across several blocks
// against listLimit.
int Http2HeadersFrame::DecodeHeaderBlock(const void* data, int offset, int length, HpackStaticTable& table,
                                         StringList& out, ByteString* errorText, int64_t* listSize,
                                         int64_t listLimit) {
  if (length < 0 || offset < 0) return DecodeFault(errorText, "with length", length);
  FrameBuffer in;
  // A zero length leaves the buffer empty; the loop is skipped and the result is an empty list.
  if (length > 0) TORNELL_TRY(in.Assign(data, offset, length));
  bool fieldSeen = false;
  ByteString name;
  ByteString value;
  while (in.Remaining() > 0) {
    const int b = in.PeekU8(in.Position());
    const int at = in.Position();
    // A size update byte (0x20 to 0x3F) lies below kIncremental, so it must be tested before the
    // field forms or it would be read as a literal with a 4-bit index.
    if ((b & 0xE0) == kSizeUpdate) {
      int size = 0;
      if (DecodeInteger(in, 5, size) != kStatusOk) return DecodeFault(errorText, "with a bad integer at", at);
      // Size updates are accepted only before the first field of the block.
      if (fieldSeen) return DecodeFault(errorText, "with a table size update after a field at", at);
      if (size > table.SizeLimit()) return DecodeFault(errorText, "with a table size update above the limit:", size);
      TORNELL_TRY(table.SetMaxSize(size));
      continue;
    }
    fieldSeen = true;
    // 0x80 and up is indexed (7-bit index), 0x40 to 0x7F incremental (6-bit), and the remaining
    // forms use a 4-bit prefix.
    int prefixBits = 4;
    if (b >= kIndexed) {
      prefixBits = 7;
    } else if (b >= kIncremental) {
      prefixBits = 6;
    }
    int index = 0;
    if (DecodeInteger(in, prefixBits, index) != kStatusOk) return DecodeFault(errorText, "with a bad integer at", at);
    // In a literal, index 0 means the name follows as a string instead of coming from the table.
    if (b >= kIndexed || index != 0) {
      // Index 0 names nothing; an indexed field must refer to an entry.
      HpackFieldBytes entry;
      if (!table.Lookup(index, entry)) return DecodeFault(errorText, "with an index beyond the table:", index);
      TORNELL_TRY(name.Set(entry.name, entry.nameLength));
      if (b >= kIndexed) TORNELL_TRY(value.Set(entry.value, entry.valueLength));
    } else if (ReadString(in, name) != kStatusOk) {
      return DecodeFault(errorText, "with a bad name string at", at);
    }
    if (b < kIndexed && ReadString(in, value) != kStatusOk) {
      return DecodeFault(errorText, "with a bad value string at", at);
    }
    // Only the incremental form adds to the dynamic table, mirroring EncodeField.
    if (b < kIndexed && b >= kIncremental) {
      TORNELL_TRY(table.Insert(HpackStaticTable::kFirstDynamic, name.Data(), name.Length(), value.Data(),
                               value.Length()));
    }
    if (listSize != nullptr) {
      *listSize += int64_t{name.Length()} + value.Length() + kFieldOverhead;
      if (*listSize > listLimit) return ListTooLarge(errorText, listLimit);
    }
    TORNELL_TRY(out.Add(name.Data(), name.Length()));
    TORNELL_TRY(out.Add(value.Data(), value.Length()));
  }
  return kStatusOk;
}

// Compares case-insensitively against six names; a null name is not connection-specific.
int Http2HeadersFrame::IsConnectionSpecific(const char* name) {
  static const char* const kNames[] = {"connection", "keep-alive", "proxy-connection",
                                       "te", "transfer-encoding", "upgrade"};
  if (name == nullptr) return 0;
  for (const char* listed : kNames) {
    if (CompareNoCase(name, listed) == 0) return 1;
  }
  return 0;
}

}  // namespace tornell
