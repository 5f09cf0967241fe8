#include <tornell/crypto/random/RandomSource.h>

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <unistd.h>

#include <cstring>

#include <tornell/core/secure/SecureWipe.h>

namespace tornell {

namespace {

bool ReadUrandom(uint8_t* p, size_t n) {
  int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  while (n > 0) {
    ssize_t got = read(fd, p, n);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      close(fd);
      return false;
    }
    p += got;
    n -= size_t(got);
  }
  close(fd);
  return true;
}

void KernelRandom(uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t got = getrandom(p, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      break;
    }
    p += got;
    n -= size_t(got);
  }
  if (n == 0 || ReadUrandom(p, n)) return;
  // Keys, nonces and secrets come from here: carrying on with guessable bytes
  // would be worse than stopping.
  abort();
}

// Small draws (hello randoms, nonces, private scalars) are served from a
// block of kernel bytes kept per thread: on a virtual machine each getrandom
// call costs about a microsecond, several of them a handshake. Served bytes
// are wiped at once, so the block holds only what is still to come.
constexpr size_t kPoolBytes = 1024;
constexpr size_t kPooledDraw = 256;  // larger draws go straight to the kernel
constexpr size_t kPageBytes = 4096;

struct PoolPage {
  size_t left;  // bytes not yet served, at the start of `bytes`
  uint8_t bytes[kPoolBytes];
};
static_assert(sizeof(PoolPage) <= kPageBytes);

// The block lives in a page of its own that the kernel hands a forked child
// zeroed (MADV_WIPEONFORK): the child finds nothing left and draws anew
// instead of repeating its parent's bytes. Where the kernel cannot promise
// that, the thread draws from the kernel every time.
class ThreadPool {
 public:
  ~ThreadPool() {
    if (page_ != nullptr) {
      SecureWipe(page_, kPageBytes);
      munmap(page_, kPageBytes);
    }
    // A draw from a later destructor of this thread goes to the kernel.
    page_ = nullptr;
    tried_ = true;
  }

  PoolPage* Page() {
    if (!tried_) Map();
    return page_;
  }

 private:
  void Map() {
    tried_ = true;
    void* room = mmap(nullptr, kPageBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (room == MAP_FAILED) return;
    if (madvise(room, kPageBytes, MADV_WIPEONFORK) != 0) {
      munmap(room, kPageBytes);
      return;
    }
    page_ = static_cast<PoolPage*>(room);
  }

  PoolPage* page_ = nullptr;
  bool tried_ = false;
};

thread_local ThreadPool threadPool;

void Draw(uint8_t* p, size_t n) {
  PoolPage* page = n <= kPooledDraw ? threadPool.Page() : nullptr;
  if (page == nullptr) {
    KernelRandom(p, n);
    return;
  }
  if (page->left < n) {
    KernelRandom(page->bytes, kPoolBytes);
    page->left = kPoolBytes;
  }
  uint8_t* from = page->bytes + page->left - n;
  std::memcpy(p, from, n);
  SecureWipe(from, n);
  page->left -= n;
}

}  // namespace

void RandomSource::Fill(uint8_t* buf, int offset, int len) {
  if (buf == nullptr || len <= 0) return;
  Draw(buf + offset, size_t(len));
}

void RandomSource::FillNonZero(uint8_t* buf, int offset, int len) {
  if (buf == nullptr || len <= 0) return;
  uint8_t* p = buf + offset;
  Draw(p, size_t(len));
  // Redraw zero bytes so the non-zero bytes stay uniform over 1..255.
  uint8_t spare[64];
  size_t used = sizeof spare;
  for (int i = 0; i < len; ++i) {
    while (p[i] == 0) {
      if (used == sizeof spare) {
        Draw(spare, sizeof spare);
        used = 0;
      }
      p[i] = spare[used++];
    }
  }
}

}  // namespace tornell
