// The IPPort component as the client of real line servers, redis and
// memcached, plain and over TLS: replies of lines and counted bytes read the
// usual way, by switching DataIn between lines and fixed-length records
// inside the handler. Values hold CR LF and NUL, some are longer than
// MaxLineLength, and every reply must come once and in order.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "IPPortHandle.h"
#include "PeerProcess.h"
#include "TestPki.h"
#include "TestSupport.h"

using testsupport::PeerProcess;
using testsupport::TestPki;

namespace {

// Reads a reply stream of CR LF lines, each of which may announce a block
// of counted bytes that follows it and its own CR LF. `CountOf` answers
// the count a line announces, or -1.
struct CountedReader {
  void* port = nullptr;
  std::function<long(const std::string&)> CountOf;
  // EOL stays CR LF while a record is read: RecordLength alone frames it.
  bool keepEol = false;
  std::vector<std::string> replies;  // lines, and blocks without their CR LF
  bool inRecord = false;
  int badRecords = 0;
  int disconnected = 0;

  void SetEol(const char* eol) const {
    EXPECT_EQ(0, Tornell_IPPort_Set(port, 5, 0, eol, static_cast<int>(std::strlen(eol))));
  }
  void SetRecordLength(long n) const {
    EXPECT_EQ(0, Tornell_IPPort_Set(port, 17, 0, reinterpret_cast<void*>(static_cast<intptr_t>(n)), 0));
  }
  void OnData(const char* data, int length, int eol) {
    const std::string piece(data, static_cast<size_t>(length));
    if (inRecord) {
      inRecord = false;
      if (eol != 0 || piece.size() < 2 || piece.compare(piece.size() - 2, 2, "\r\n") != 0) ++badRecords;
      replies.push_back(piece.substr(0, piece.size() >= 2 ? piece.size() - 2 : 0));
      SetRecordLength(0);
      if (!keepEol) SetEol("\r\n");
      return;
    }
    replies.push_back(piece);
    const long n = eol != 0 ? CountOf(piece) : -1;
    if (n < 0) return;
    inRecord = true;
    if (!keepEol) SetEol("");
    SetRecordLength(n + 2);
  }
};

int ReaderCallback(void* context, int id, int, void** argv, int* lengths) {
  auto* reader = static_cast<CountedReader*>(context);
  if (id == 3) {
    reader->OnData(static_cast<const char*>(argv[0]), lengths[0],
                   static_cast<int>(reinterpret_cast<intptr_t>(argv[1])));
  }
  if (id == 4) ++reader->disconnected;
  if (id == 7) argv[4] = reinterpret_cast<void*>(static_cast<intptr_t>(1));  // the test PKI's server
  return 0;
}

// A value of n bytes that holds CR LF, LF alone, and NUL.
std::string Value(int seed, int n) {
  static const char kAlphabet[] = {'a', 'b', '\r', '\n', '\0', 'z', '\r', '$', '\n', ':'};
  std::string v;
  for (int i = 0; i < n; ++i) v.push_back(kAlphabet[(seed * 7 + i * 3 + i / 5) % sizeof kAlphabet]);
  return v;
}

// Lengths from 0 up, with some longer than MaxLineLength (2048).
int ValueLength(int i) { return i % 97 == 5 ? 3000 + i : i % 61; }

// Connects a client reading with `reader`, TLS from the start when asked.
std::unique_ptr<void, PortDeleter> Connect(CountedReader& reader, int port, bool tls) {
  std::unique_ptr<void, PortDeleter> p(Tornell_IPPort_Create(ReaderCallback, &reader));
  reader.port = p.get();
  reader.SetEol("\r\n");
  if (tls) {
    const char* answer = nullptr;
    EXPECT_EQ(0, HostSetInt(p.get(), 29, 0));
    EXPECT_EQ(0, HostConfig(p.get(), "SSLEnabledProtocols=0x3FC0", &answer));
  }
  EXPECT_EQ(0, HostConnect(p.get(), "127.0.0.1", port)) << Tornell_IPPort_GetLastError(p.get());
  return p;
}

// Sends the whole request, then runs wait steps until `count` replies came.
void Exchange(void* port, CountedReader& reader, const std::string& request, size_t count) {
  ASSERT_EQ(0, HostSend(port, request.data(), static_cast<int>(request.size())))
      << Tornell_IPPort_GetLastError(port);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (reader.replies.size() < count && reader.disconnected == 0 && std::chrono::steady_clock::now() < deadline) {
    HostDo(port, 5);
  }
}

std::string Bulk(const std::string& bytes) { return "$" + std::to_string(bytes.size()) + "\r\n" + bytes + "\r\n"; }

std::string RedisCommand(const std::vector<std::string>& words) {
  std::string out = "*" + std::to_string(words.size()) + "\r\n";
  for (const std::string& w : words) out += Bulk(w);
  return out;
}

bool StartRedis(PeerProcess& redis, bool tls, const std::string& dir) {
  std::vector<std::string> argv = {"redis-server", "--bind", "127.0.0.1", "--save", "", "--appendonly", "no",
                                   "--protected-mode", "no", "--dir", dir, "--daemonize", "no"};
  if (tls) {
    const TestPki& pki = TestPki::Get();
    if (!pki.ok) return false;
    for (const std::string& arg : {std::string("--port"), std::string("0"), std::string("--tls-port"),
                                   std::string("{port}"), std::string("--tls-cert-file"), pki.Path("srv.crt"),
                                   std::string("--tls-key-file"), pki.Path("srv.key"),
                                   std::string("--tls-ca-cert-file"), pki.Path("ca.crt"),
                                   std::string("--tls-auth-clients"), std::string("no")}) {
      argv.push_back(arg);
    }
  } else {
    argv.push_back("--port");
    argv.push_back("{port}");
  }
  return redis.Start(argv);
}

bool StartMemcached(PeerProcess& memcached, bool tls) {
  std::vector<std::string> argv = {"memcached", "-l", "127.0.0.1", "-p", "{port}", "-U", "0", "-m", "64"};
  if (::geteuid() == 0) {
    argv.push_back("-u");
    argv.push_back("root");
  }
  if (tls) {
    const TestPki& pki = TestPki::Get();
    if (!pki.ok) return false;
    argv.push_back("-Z");
    argv.push_back("-o");
    argv.push_back("ssl_chain_cert=" + pki.Path("chain.crt") + ",ssl_key=" + pki.Path("srv.key"));
  }
  return memcached.Start(argv);
}

class ServerDir {
 public:
  ServerDir() {
    char pattern[] = "/tmp/ipport-servers-XXXXXX";
    if (::mkdtemp(pattern) != nullptr) dir_ = pattern;
  }
  ~ServerDir() {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  const std::string& Path() const { return dir_; }

 private:
  std::string dir_;
};

}  // namespace

// SET and GET of values with CR LF and NUL, then a pipeline of 10,000
// commands written at once: every reply once and in order.
TEST(IPPortRealServers, RedisRepliesThroughModeSwitches) {
  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "TLS" : "plain");
    ServerDir dir;
    PeerProcess redis;
    REQUIRE_OR_SKIP(StartRedis(redis, tls, dir.Path()), "redis-server (with TLS) or the test PKI is missing");
    CountedReader reader;
    reader.CountOf = [](const std::string& line) -> long {
      return line.size() > 1 && line[0] == '$' ? std::strtol(line.c_str() + 1, nullptr, 10) : -1;
    };
    auto port = Connect(reader, redis.port(), tls);
    if (HasFailure()) return;

    const std::string first("ab\r\ncd\0efg", 10);
    Exchange(port.get(), reader,
             RedisCommand({"SET", "first", first}) + RedisCommand({"GET", "first"}) + RedisCommand({"PING"}), 4);
    EXPECT_EQ((std::vector<std::string>{"+OK", "$10", first, "+PONG"}), reader.replies);
    reader.replies.clear();

    std::string request;
    std::vector<std::string> expected;
    for (int i = 0; i < 5000; ++i) {
      const std::string key = "key:" + std::to_string(i);
      const std::string value = Value(i, ValueLength(i));
      request += RedisCommand({"SET", key, value});
      request += RedisCommand({"GET", key});
      expected.push_back("+OK");
      expected.push_back("$" + std::to_string(value.size()));
      expected.push_back(value);
    }
    Exchange(port.get(), reader, request, expected.size());
    ASSERT_EQ(expected.size(), reader.replies.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      ASSERT_EQ(expected[i], reader.replies[i]) << "reply " << i;
    }
    EXPECT_EQ(0, reader.badRecords);
    EXPECT_EQ(0, reader.disconnected);
    EXPECT_EQ(0, HostDo(port.get(), 4));
  }
}

// A hundred values stored, then one get of all hundred keys: each VALUE
// line, its block, and the END after them, in order; EOL stays CR LF while
// RecordLength frames each block.
TEST(IPPortRealServers, MemcachedGetOfAHundredKeys) {
  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "TLS" : "plain");
    PeerProcess memcached;
    REQUIRE_OR_SKIP(StartMemcached(memcached, tls), "memcached or the test PKI is missing");
    CountedReader reader;
    reader.keepEol = true;
    reader.CountOf = [](const std::string& line) -> long {
      if (line.rfind("VALUE ", 0) != 0) return -1;
      const size_t last = line.rfind(' ');
      return std::strtol(line.c_str() + last + 1, nullptr, 10);
    };
    auto port = Connect(reader, memcached.port(), tls);
    if (HasFailure()) return;

    std::string sets;
    std::string get = "get";
    std::vector<std::string> stored;
    std::vector<std::string> expected;
    for (int i = 0; i < 100; ++i) {
      const std::string key = "k" + std::to_string(i);
      const std::string value = Value(i + 11, ValueLength(i + 11));
      sets += "set " + key + " " + std::to_string(i) + " 0 " + std::to_string(value.size()) + "\r\n" + value + "\r\n";
      get += " " + key;
      stored.push_back("STORED");
      expected.push_back("VALUE " + key + " " + std::to_string(i) + " " + std::to_string(value.size()));
      expected.push_back(value);
    }
    expected.push_back("END");
    Exchange(port.get(), reader, sets, stored.size());
    EXPECT_EQ(stored, reader.replies);
    reader.replies.clear();
    Exchange(port.get(), reader, get + "\r\n", expected.size());
    ASSERT_EQ(expected.size(), reader.replies.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      ASSERT_EQ(expected[i], reader.replies[i]) << "reply " << i;
    }
    EXPECT_EQ(0, reader.badRecords);
    EXPECT_EQ(0, HostDo(port.get(), 4));
  }
}
