/*
 * Builds and reads the DER pieces of Kerberos messages on top of pki::DerWriter, and parses
 * ETYPE-INFO2. The writers encode into a local DerWriter and then replace out. The readers copy
 * the input into a writer's output buffer and read an element from it by position.
 * KerberosElementCursor walks the elements of one buffer in order, measuring each once.
 * ParseEtypeInfo2 runs one cursor over the entries and ReadEtypeInfo2Entry runs another over each
 * entry's fields, recording every failure in a KerberosReadFault with the entry number.
 */
#include <tornell/net/kerberos/KerberosMessages.h>

#include <cstdio>
#include <ctime>
#include <new>

#include <tornell/core/base/Status.h>
#include <tornell/pki/der/DerCodec.h>
#include <tornell/pki/der/DerStatus.h>
#include <tornell/pki/der/DerWriter.h>

namespace tornell::net {

// The INTEGER is wrapped in the context tag kKerberosContext + n, so n = 2 gives an [2] element
// tagged 0xA2.
int KerberosAppendContextInt(int value, int n, ByteString& out) {
  pki::DerWriter writer;
  TORNELL_TRY(writer.AppendInteger(value));
  TORNELL_TRY(writer.WrapAllMinimal(kKerberosContext + n));
  return out.Set(writer.output.Data(), writer.output.Length());
}

int KerberosAppendExplicit(const ByteString& data, int innerTag, int outerTag, ByteString& out) {
  pki::DerWriter writer;
  // An inner tag of 0 means data is already encoded and is wrapped as it stands.
  if (innerTag != 0) {
    TORNELL_TRY(writer.AppendPrimitive(data.Data(), data.Length(), innerTag));
  } else {
    TORNELL_TRY(writer.output.Set(data.Data(), data.Length()));
  }
  TORNELL_TRY(writer.WrapAllMinimal(outerTag));
  return out.Set(writer.output.Data(), writer.output.Length());
}

int KerberosSequence(const ByteString* const* pieces, int count, ByteString& out) {
  pki::DerWriter writer;
  for (int i = 0; i < count; ++i) {
    // Null pieces are skipped, so optional fields can be left out; a count of 0 gives an empty
    // SEQUENCE.
    if (pieces[i] != nullptr) TORNELL_TRY(writer.output.Append(*pieces[i]));
  }
  TORNELL_TRY(writer.WrapAll(kKerberosTagSequence));
  return out.Set(writer.output.Data(), writer.output.Length());
}

int KerberosReadElement(const ByteString& source, ByteString& destination, int n, int* tag) {
  pki::DerWriter reader;
  // The reading methods work on the writer's output buffer, so the source is copied there first.
  TORNELL_TRY(reader.output.Set(source.Data(), source.Length()));
  return reader.ReadElement(n, destination, tag);
}

int KerberosReadInt(const ByteString& buffer, int& out) {
  pki::DerWriter reader;
  TORNELL_TRY(reader.output.Set(buffer.Data(), buffer.Length()));
  return reader.ReadInt(0, out);
}

int KerberosReadString(const ByteString& buffer, ByteString& out) {
  pki::DerWriter reader;
  TORNELL_TRY(reader.output.Set(buffer.Data(), buffer.Length()));
  return reader.ReadString(0, out);
}

int KerberosUnwrap(ByteString& buffer, int* tag) {
  ByteString content;
  // The content goes into a separate buffer first because buffer is also the source being read.
  TORNELL_TRY(KerberosReadElement(buffer, content, 0, tag));
  return buffer.Set(content.Data(), content.Length());
}

int KerberosUtcTime(ByteString& out) {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  gmtime_r(&now, &parts);
  char text[32];
  // The format gives 15 characters, e.g. 20240101120000Z. A count of 0 leaves out empty.
  const size_t n = std::strftime(text, sizeof text, "%Y%m%d%H%M%SZ", &parts);
  // strftime never counts past the buffer; bounding n says so to the
  // optimiser too, which otherwise sees a copy of up to the string's size.
  return out.Set(text, static_cast<int>(n < sizeof text ? n : 0));
}

// Returns null when allocation fails. A copy whose salt or s2kparams cannot be assigned is deleted
// rather than returned half-filled.
EtypeInfoEntry* EtypeInfoEntry::Clone() const {
  auto* copy = new (std::nothrow) EtypeInfoEntry();
  if (copy == nullptr) return nullptr;
  copy->etype = etype;
  if (copy->salt.Assign(salt) != 0 || copy->s2kparams.Assign(s2kparams) != 0) {
    delete copy;
    return nullptr;
  }
  return copy;
}

KerberosElementCursor::KerberosElementCursor(const ByteString& source)
    : at_(source.Bytes()), available_(static_cast<size_t>(source.Length())) {}

int KerberosElementCursor::Next(ByteString& content, int* tag) {
  if (available_ == 0) return pki::kDerMissing;
  // This is the length of the whole element, header included; 0 means the bytes at at_ hold no
  // complete element.
  size_t length = pki::DerElementLength(at_, available_);
  if (length == 0) return pki::kDerMalformed;
  const uint8_t* element = at_;
  // The cursor moves past the element before its header is parsed, so an element with a bad header
  // is still consumed.
  at_ += length;
  available_ -= length;
  int elementTag = 0;
  const uint8_t* start = pki::DerParseHeader(element, length, elementTag);
  if (start == nullptr) return pki::kDerMalformed;
  TORNELL_TRY(content.Set(start, static_cast<int>(length)));
  if (tag != nullptr) *tag = elementTag;
  return kStatusOk;
}

int KerberosCheckSalt(const ByteString& salt, const char* element, KerberosReadFault& fault) {
  // A salt of exactly kKerberosMaxSaltBytes is accepted; only longer ones are refused.
  if (salt.Length() <= kKerberosMaxSaltBytes) return kStatusOk;
  return fault.Refuse(pki::kDerMalformed, "its %s of %d bytes is refused: a salt takes at most %d", element,
                      salt.Length(), kKerberosMaxSaltBytes);
}

namespace {

// Fields of one entry (number n from 1), each taken by its tag; others are
// skipped.
int ReadEtypeInfo2Entry(const ByteString& fields, int n, EtypeInfoEntry& entry, KerberosReadFault& fault) {
  // Fields are matched by tag, not by position. A repeated tag overwrites the earlier value,
  // unknown tags are skipped, and a missing etype stays 0.
  KerberosElementCursor cursor(fields);
  ByteString field;
  char name[64];
  for (;;) {
    int tag = 0;
    const int status = cursor.Next(field, &tag);
    if (status == pki::kDerMissing) return kStatusOk;
    TORNELL_TRY(fault.NoteFormat(status, "PA-ETYPE-INFO2 entry %d", n));
    if (tag == kKerberosContext + 0) {
      TORNELL_TRY(fault.NoteFormat(KerberosReadInt(field, entry.etype), "PA-ETYPE-INFO2 entry %d etype [0]", n));
    } else if (tag == kKerberosContext + 1) {
      // The name is formatted once so that the same text labels both the read error and a salt
      // refusal.
      std::snprintf(name, sizeof name, "PA-ETYPE-INFO2 entry %d salt [1]", n);
      TORNELL_TRY(fault.Note(KerberosReadString(field, entry.salt), name));
      TORNELL_TRY(KerberosCheckSalt(entry.salt, name, fault));
    } else if (tag == kKerberosContext + 2) {
      TORNELL_TRY(
          fault.NoteFormat(KerberosReadString(field, entry.s2kparams), "PA-ETYPE-INFO2 entry %d s2kparams [2]", n));
    }
  }
}

}  // namespace

int ParseEtypeInfo2(const ByteString& value, EtypeInfoList& list) {
  // For callers that do not need to know where reading stopped; the fault is discarded.
  KerberosReadFault unused;
  return ParseEtypeInfo2(value, list, unused);
}

int ParseEtypeInfo2(const ByteString& value, EtypeInfoList& list, KerberosReadFault& fault) {
  ByteString entries;
  // Element 0 of the value is the outer SEQUENCE, and its content is the list of entries.
  TORNELL_TRY(fault.Note(KerberosReadElement(value, entries, 0, nullptr), "PA-ETYPE-INFO2"));
  KerberosElementCursor cursor(entries);
  ByteString fields;
  for (int n = 1;; ++n) {
    const int status = cursor.Next(fields);
    if (status == pki::kDerMissing) return kStatusOk;
    TORNELL_TRY(fault.NoteFormat(status, "PA-ETYPE-INFO2 entry %d", n));
    // The check runs after the entry has been read, so the refusal comes when entry 65 is found.
    // Entries appended before an error stay in list.
    if (n > kKerberosMaxEtypeInfoEntries) {
      return fault.Refuse(pki::kDerMalformed, "its PA-ETYPE-INFO2 is refused: it holds more than %d entries",
                          kKerberosMaxEtypeInfoEntries);
    }
    EtypeInfoEntry entry;
    TORNELL_TRY(ReadEtypeInfo2Entry(fields, n, entry, fault));
    TORNELL_TRY(list.Append(entry));
  }
}

}  // namespace tornell::net
