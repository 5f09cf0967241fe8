/*
 * Serves HPACK indexes for both tables: indexes 1 up to kFirstDynamic come from the fixed
 * kStaticEntries list, later ones from the entries_ list, whose byte size is kept in size_ against
 * maxSize_. Insert puts new fields at the front and EvictTo drops from the back, so the oldest go
 * first. SetEncoderMaxSize records a pending size update that the encoder reports at the start of
 * its next block and then clears.
 */
#include <tornell/http/h2/HpackStaticTable.h>

#include <cstring>
#include <string_view>

#include <tornell/core/base/Status.h>

namespace tornell {

namespace {

struct StaticEntry {
  std::string_view name;
  std::string_view value;
};

// RFC 7541 Appendix A.
constexpr StaticEntry kStaticEntries[HpackStaticTable::kStaticCount] = {
    {":authority", ""}, {":method", "GET"}, {":method", "POST"}, {":path", "/"},
    {":path", "/index.html"}, {":scheme", "http"}, {":scheme", "https"}, {":status", "200"},
    {":status", "204"}, {":status", "206"}, {":status", "304"}, {":status", "400"},
    {":status", "404"}, {":status", "500"}, {"accept-charset", ""}, {"accept-encoding", "gzip, deflate"},
    {"accept-language", ""}, {"accept-ranges", ""}, {"accept", ""}, {"access-control-allow-origin", ""},
    {"age", ""}, {"allow", ""}, {"authorization", ""}, {"cache-control", ""},
    {"content-disposition", ""}, {"content-encoding", ""}, {"content-language", ""}, {"content-length", ""},
    {"content-location", ""}, {"content-range", ""}, {"content-type", ""}, {"cookie", ""},
    {"date", ""}, {"etag", ""}, {"expect", ""}, {"expires", ""},
    {"from", ""}, {"host", ""}, {"if-match", ""}, {"if-modified-since", ""},
    {"if-none-match", ""}, {"if-range", ""}, {"if-unmodified-since", ""}, {"last-modified", ""},
    {"link", ""}, {"location", ""}, {"max-forwards", ""}, {"proxy-authenticate", ""},
    {"proxy-authorization", ""}, {"range", ""}, {"referer", ""}, {"refresh", ""},
    {"retry-after", ""}, {"server", ""}, {"set-cookie", ""}, {"strict-transport-security", ""},
    {"transfer-encoding", ""}, {"user-agent", ""}, {"vary", ""}, {"via", ""},
    {"www-authenticate", ""},
};

bool SameBytes(std::string_view held, const void* bytes, int length) {
  // Sizes are compared first, so memcmp never reads past either side; two empty strings match.
  return held.size() == static_cast<size_t>(length) &&
         (length == 0 || std::memcmp(held.data(), bytes, static_cast<size_t>(length)) == 0);
}

bool SameBytes(const ByteString& held, const void* bytes, int length) {
  return SameBytes(std::string_view(held.Data(), static_cast<size_t>(held.Length())), bytes, length);
}

}  // namespace

HpackStaticTable::HpackStaticTable() = default;

// A pending size of -1 means no update to send.
int HpackStaticTable::Reset() {
  TORNELL_TRY(entries_.Clear());
  size_ = 0;
  maxSize_ = kDefaultMaxSize;
  sizeLimit_ = kDefaultMaxSize;
  pendingSizeUpdate_ = -1;
  return kStatusOk;
}

bool HpackStaticTable::Lookup(int index, HpackFieldBytes& field) {
  if (index >= 1 && index < kFirstDynamic) {
    // Static index 1 is the first array element.
    const StaticEntry& entry = kStaticEntries[index - 1];
    field = {entry.name.data(), static_cast<int>(entry.name.size()), entry.value.data(),
             static_cast<int>(entry.value.size())};
    return true;
  }
  const HpackHeaderField* entry = Get(index);
  if (entry == nullptr) return false;
  field = {entry->Name.Data(), entry->Name.Length(), entry->Value.Data(), entry->Value.Length()};
  return true;
}

// Index kFirstDynamic is position 0 of entries_, the newest entry.
const HpackHeaderField* HpackStaticTable::Get(int index) {
  if (index < kFirstDynamic || index >= Count()) return nullptr;
  return entries_.Get(index - kFirstDynamic);
}

// Removes from the end, where the oldest entries sit, until size_ fits or the list is empty.
void HpackStaticTable::EvictTo(int maxSize) {
  while (size_ > maxSize && entries_.Count() > 0) {
    const int last = entries_.Count() - 1;
    size_ -= entries_.Get(last)->Size();
    (void)entries_.RemoveAt(last);  // cannot fail for an index inside the list
  }
}

int HpackStaticTable::Insert(int index, const void* name, int nameLength, const void* value, int valueLength) {
  const int64_t entrySize = int64_t{HpackHeaderField::kEntryOverhead} + nameLength + valueLength;
  // An entry larger than the whole table empties it and is not added: with maxSize_ 100, a 40-byte
  // name and 40-byte value make 112, so the table is cleared.
  if (entrySize > maxSize_) {
    EvictTo(0);
    return kStatusOk;
  }
  // Make room first: the new entry may not refer to one it pushes out, and
  // the copy is ready before anything changes.
  HpackHeaderField field;
  TORNELL_TRY(field.Set(name, nameLength, value, valueLength));
  // Leaves exactly room for the new entry: with maxSize_ 200, size_ 150 and an 80-byte entry,
  // entries go until size_ is at most 120.
  EvictTo(maxSize_ - static_cast<int>(entrySize));
  // Indexes inside the static range are moved to the front of the dynamic list.
  if (index < kFirstDynamic) index = kFirstDynamic;
  TORNELL_TRY(entries_.Add(index - kFirstDynamic, field));
  size_ += static_cast<int>(entrySize);
  return kStatusOk;
}

// The static table is searched first, so a static match is preferred; within the dynamic list the
// newest match wins. -1 means no match.
int HpackStaticTable::FindNameValue(const void* name, int nameLength, const void* value, int valueLength) {
  for (int i = 0; i < kStaticCount; ++i) {
    const StaticEntry& entry = kStaticEntries[i];
    if (SameBytes(entry.name, name, nameLength) && SameBytes(entry.value, value, valueLength)) return i + 1;
  }
  for (int i = 0; i < entries_.Count(); ++i) {
    const HpackHeaderField* entry = entries_.Get(i);
    if (entry != nullptr && SameBytes(entry->Name, name, nameLength) && SameBytes(entry->Value, value, valueLength)) {
      return kFirstDynamic + i;
    }
  }
  return -1;
}

// Same search order as FindNameValue, names only.
int HpackStaticTable::FindName(const void* name, int nameLength) {
  for (int i = 0; i < kStaticCount; ++i) {
    if (SameBytes(kStaticEntries[i].name, name, nameLength)) return i + 1;
  }
  for (int i = 0; i < entries_.Count(); ++i) {
    const HpackHeaderField* entry = entries_.Get(i);
    if (entry != nullptr && SameBytes(entry->Name, name, nameLength)) return kFirstDynamic + i;
  }
  return -1;
}

int HpackStaticTable::SetMaxSize(int maxSize) {
  // A negative size is treated as 0; shrinking evicts at once.
  if (maxSize < 0) maxSize = 0;
  maxSize_ = maxSize;
  EvictTo(maxSize_);
  return kStatusOk;
}

int HpackStaticTable::SetEncoderMaxSize(int peerSetting) {
  // The peer's setting is capped at kDefaultMaxSize, and a negative one means the default.
  const int wanted = (peerSetting < 0 || peerSetting > kDefaultMaxSize) ? kDefaultMaxSize : peerSetting;
  if (wanted == maxSize_) return kStatusOk;
  // The pending value keeps the smallest size since it was last cleared: moving to 0 and then to
  // 100 leaves pending 0 and maxSize_ 100, so the next block sends both updates.
  if (pendingSizeUpdate_ < 0 || wanted < pendingSizeUpdate_) pendingSizeUpdate_ = wanted;
  return SetMaxSize(wanted);
}

}  // namespace tornell
