#include <tornell/core/socket/HostEntry.h>

#include <netdb.h>

#include <cerrno>
#include <cstring>

#include <tornell/core/text/ByteString.h>

namespace tornell {

namespace {
// Room for the entry's names and addresses; a name with many aliases or
// addresses asks for more, up to the limit.
constexpr int kFirstRoom = 1024;
constexpr int kMostRoom = 1 << 20;
}  // namespace

int ResolveIpv4ByName(const char* name, in_addr* address) {
  address->s_addr = 0;
  char first[kFirstRoom];
  ByteString more;
  char* room = first;
  int size = kFirstRoom;
  hostent entry{};
  hostent* found = nullptr;
  int error = 0;
  for (;;) {
    const int result = gethostbyname_r(name, &entry, room, static_cast<size_t>(size), &found, &error);
    if (result != ERANGE || size >= kMostRoom) break;
    size *= 4;
    if (more.Resize(size) != 0) return NO_RECOVERY;
    room = more.Data();
  }
  if (found == nullptr || found->h_addrtype != AF_INET || found->h_length != 4 || found->h_addr_list == nullptr ||
      found->h_addr_list[0] == nullptr) {
    // A lookup that failed without a reason must still read as a failure.
    return error != 0 ? error : NO_RECOVERY;
  }
  std::memcpy(&address->s_addr, found->h_addr_list[0], 4);
  return 0;
}

}  // namespace tornell
