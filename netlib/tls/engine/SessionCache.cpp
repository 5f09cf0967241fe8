/*
 * Holds resumable TLS sessions: each entry carries an id, a master secret and what it was
 * negotiated with, and the cache keeps a list of entries bounded by a capacity. Add appends and
 * then calls Evict, Find looks entries up by id, and entries move between caches through CopyFrom.
 */
#include <tornell/tls/engine/SessionCache.h>

#include <cstring>
#include <new>

#include <tornell/core/base/Status.h>
#include <tornell/core/text/TextUtils.h>

namespace tornell {

SessionCacheEntry* SessionCacheEntry::Clone() const {
  auto* copy = new (std::nothrow) SessionCacheEntry();
  // A failed CopyFrom also yields null, not just a failed allocation; the half-filled copy is
  // deleted first.
  if (copy != nullptr && copy->CopyFrom(*this) != kStatusOk) {
    delete copy;
    copy = nullptr;
  }
  return copy;
}

int SessionCacheEntry::Set(const ByteString& id, const ByteString& masterSecret) {
  TORNELL_TRY(sessionId.Assign(id));
  TORNELL_TRY(secret.Assign(masterSecret));
  return Touch();
}

int SessionCacheEntry::Touch() {
  time = TickCountMs();
  return kStatusOk;
}

int SessionCacheEntry::CopyFrom(const SessionCacheEntry& other) {
  if (this == &other) return kStatusOk;
  // The scalar fields are set before the byte strings, so a failed Assign leaves this entry with
  // the other's scalars and partly old strings.
  time = other.time;
  version = other.version;
  suite = other.suite;
  port = other.port;
  acceptedByOwner = other.acceptedByOwner;
  TORNELL_TRY(sessionId.Assign(other.sessionId));
  TORNELL_TRY(secret.Assign(other.secret));
  return host.Assign(other.host);
}

bool SessionCacheEntry::HostMatches(const char* text) const { return text != nullptr && host.Equals(text); }

bool SessionCacheEntry::IdEquals(const void* bytes, int length) const {
  // A negative length is refused before any comparison.
  return length >= 0 && sessionId.Equals(bytes, length);
}

int SessionCache::Add(const SessionCacheEntry& entry) {
  TORNELL_TRY(entries.Append(entry));
  if (entries.Count() > capacity) Evict();
  return kStatusOk;
}

SessionCacheEntry* SessionCache::Find(const void* id, int length) {
  for (int i = 0; i < entries.Count(); ++i) {
    SessionCacheEntry* entry = entries.Get(i);
    // Only the first entry with a matching id counts: if it is invalid, it is removed and null is
    // returned, even if a later entry has the same id.
    if (entry == nullptr || !entry->IdEquals(id, length)) continue;
    if (entry->IsValid()) return entry;
    (void)entries.RemoveAt(i);  // removal by index cannot fail
    return nullptr;
  }
  return nullptr;
}

void SessionCache::Evict() {
  bool removedInvalid = false;
  int oldest = -1;
  // The loop walks backwards so that RemoveAt(i) shifts only indices already visited.
  for (int i = entries.Count() - 1; i >= 0; --i) {
    SessionCacheEntry* entry = entries.Get(i);
    if (entry == nullptr || !entry->IsValid()) {
      (void)entries.RemoveAt(i);
      removedInvalid = true;
      continue;
    }
    // Only strictly older replaces: of equal times the one nearer the end goes.
    if (!removedInvalid && (oldest < 0 || entry->IsOlderThan(*entries.Get(oldest)))) oldest = i;
  }
  if (!removedInvalid && oldest >= 0) (void)entries.RemoveAt(oldest);
}

int SessionCache::CopyFrom(SessionCache& source) {
  if (this == &source) return kStatusOk;
  // The existing entries stay and are not evicted, so Count can end up above the copied capacity.
  capacity = source.capacity;
  for (int i = 0; i < source.entries.Count(); ++i) {
    SessionCacheEntry* entry = source.entries.Get(i);
    if (entry != nullptr) TORNELL_TRY(entries.Append(*entry));
  }
  return kStatusOk;
}

}  // namespace tornell
