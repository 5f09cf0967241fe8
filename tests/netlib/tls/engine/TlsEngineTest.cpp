// The engine's settings and entry operations with in-memory owners and with
// owners that write to a loopback TCP connection.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>

#include <tornell/pki/store/SelectedCertificate.h>

#include "../record/EngineHarness.h"
#include "TestProcess.h"
#include "TestSupport.h"
#include "TestText.h"

using namespace enginetest;

namespace {

// Byte i is i*13+5 modulo 256, which repeats only every 256 bytes, so a dropped, doubled or
// shifted chunk shows up in the comparison.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = char(i * 13 + 5);
  return s;
}

TEST(TlsEngine, DefaultsAndSetters) {
  TlsEngine engine;
  EXPECT_EQ(engine.role, 1);
  EXPECT_EQ(engine.protocolMask, 0xFFFF);
  EXPECT_EQ(engine.sessionReuse, 1);
  EXPECT_STREQ(engine.tls12SupportedGroups.CStr(), "ecdhe_secp256r1,ecdhe_secp384r1,ecdhe_secp521r1");
  // A null or empty list both read as "*", and names are stored upper-cased.
  ASSERT_EQ(engine.SetCipherSuites(nullptr), 0);
  EXPECT_STREQ(engine.cipherSuites.CStr(), "*");
  ASSERT_EQ(engine.SetCipherSuites(""), 0);
  EXPECT_STREQ(engine.cipherSuites.CStr(), "*");
  ASSERT_EQ(engine.SetCipherSuites("tls_aes_128_gcm_sha256"), 0);
  EXPECT_STREQ(engine.cipherSuites.CStr(), "TLS_AES_128_GCM_SHA256");
  // Mask 0x0C00 turns on only TLS 1.2 of the five versions checked; 0x0800 on its own does not
  // turn it on.
  ASSERT_EQ(engine.SetEnabledProtocols(0x0C00), 0);
  EXPECT_EQ(engine.IsTls12Enabled(), 1);
  EXPECT_EQ(engine.IsTls13Enabled() + engine.IsTls11Enabled() + engine.IsTls10Enabled() + engine.IsSsl30Enabled(), 0);
  ASSERT_EQ(engine.SetEnabledProtocols(0x0800), 0);
  EXPECT_EQ(engine.IsTls12Enabled(), 0);
}

// The pairs are read in place: the halves are split at '-', trimmed and
// lower-cased, and an item that is no known pair is left out.
TEST(TlsEngine, Tls12SignatureAlgorithmPairs) {
  ByteString pairs;
  ASSERT_EQ(TlsEngine::EncodeTls12SignatureAlgorithms(
                "SHA256-RSA, sha1 - ecdsa,md5-dsa-x,foo-rsa,all-anonymous, \tsha512-ALL,-rsa,sha384-,,sha224-rsaX",
                pairs),
            0);
  // Eight bytes: four of the items are kept, two bytes each, in the order they were given.
  EXPECT_EQ(std::string(pairs.Data(), size_t(pairs.Length())),
            std::string("\x04\x01\x02\x03\xff\x00\x06\xff", 8));
  // A null list gives an empty result, not an error.
  ASSERT_EQ(TlsEngine::EncodeTls12SignatureAlgorithms(nullptr, pairs), 0);
  EXPECT_EQ(pairs.Length(), 0);
}

TEST(TlsEngine, StartHandshakeReports) {
  TlsEngine engine;
  MemoryOwner owner;
  (void)engine.SetDefaults(&owner, 0);
  ASSERT_EQ(engine.StartHandshake(), 0);
  ASSERT_EQ(owner.statuses.size(), 1u);
  // The status is reported exactly once.
  EXPECT_EQ(owner.statuses[0], "Socket connection established.");
  EXPECT_EQ(engine.handshakeState, 2);
  EXPECT_EQ(engine.current.isClient, 0);
}

TEST(TlsEngine, PartialSendKeepsTheRestAndFlushSendsIt) {
  Pair pair;
  ASSERT_EQ(pair.Setup(0xC02F, 0x0303, 16, 4), 0);
  const std::string data = Pattern(40000);
  // A full record: 5 header bytes, 8 bytes before the data and 16 after a 16384-byte fragment,
  // 16413 in all; 40000 bytes split into 16384 + 16384 + 7232, three records.
  const long firstRecord = 5 + 8 + 16384 + 16;
  pair.clientOwner.budget = firstRecord + 100;
  int sent = 0;
  // The three records go to the transport in one write: all are taken, what
  // the transport would not take waits in the engine.
  const int callsAtFirst = pair.clientOwner.sendCalls;
  EXPECT_EQ(pair.client.Send(data.data(), int(data.size()), sent), TlsEngine::kWouldBlock);
  EXPECT_EQ(sent, 40000);
  // One transport call for all three records, not one per record.
  EXPECT_EQ(pair.clientOwner.sendCalls, callsAtFirst + 1);
  // 3 × 29 bytes of framing plus 40000 of data is 40087; the transport takes 16413 + 100 = 16513,
  // leaving 23574 bytes in the engine.
  EXPECT_EQ(pair.client.pendingOutput.Length(), 3 * (5 + 8 + 16) + 40000 - (firstRecord + 100));
  pair.clientOwner.budget = -1;
  const int callsBefore = pair.clientOwner.sendCalls;
  // With the budget set to -1, a single send call empties the pending bytes.
  ASSERT_EQ(pair.client.FlushPending(), 0);
  EXPECT_EQ(pair.clientOwner.sendCalls, callsBefore + 1);
  EXPECT_EQ(pair.client.pendingOutput.Length(), 0);
  // `sent` is 40000 here, so this hands the engine zero bytes; it must return 0 and must not
  // disturb what was flushed.
  ASSERT_EQ(pair.client.Send(data.data() + sent, int(data.size()) - sent, sent), 0);
  const std::string wire = pair.clientOwner.Take();
  // The server decrypts all three records from the collected wire bytes and must get back the
  // 40000 bytes in order.
  ASSERT_EQ(pair.server.Receive(wire.data(), int(wire.size())), 0);
  EXPECT_EQ(pair.serverOwner.data, data);
  // Nothing to send: nothing goes out.
  ASSERT_EQ(pair.client.Send(nullptr, 0, sent), 0);
  EXPECT_TRUE(pair.clientOwner.wire.empty());
}

TEST(TlsEngine, WouldBlockDuringTheHandshakeKeepsTheBytes) {
  TlsEngine engine;
  MemoryOwner owner;
  (void)engine.SetDefaults(&owner, 1);
  ASSERT_EQ(engine.StartHandshake(), 0);
  owner.wire.clear();  // the ClientHello
  // An alert record is 5 header bytes plus 2, so a budget of 3 lets only part of the first record
  // out.
  owner.budget = 3;
  EXPECT_EQ(engine.SendAlert(1, 90), TlsEngine::kWouldBlock);
  // The second alert queues behind the unsent bytes and reports success instead of blocking again.
  EXPECT_EQ(engine.SendAlert(1, 90), 0);  // queued behind
  owner.budget = -1;
  ASSERT_EQ(engine.FlushPending(), 0);
  // The records carry the version the ClientHello offered.
  EXPECT_EQ(owner.wire, Record(21, 0x0303, "\x01\x5a") + Record(21, 0x0303, "\x01\x5a"));
}

TEST(TlsEngine, PeerClosed) {
  {
    TlsEngine engine;
    MemoryOwner owner;
    (void)engine.SetDefaults(&owner, 1);
    ASSERT_EQ(engine.StartHandshake(), 0);
    ASSERT_EQ(engine.OnPeerClosed(0, 1), 0);
    EXPECT_EQ(owner.fatalCode, 276);
    EXPECT_EQ(owner.fatalText, "Remote host disconnected during SSL negotiation.");
  }
  {
    TlsEngine engine;
    MemoryOwner owner;
    (void)engine.SetDefaults(&owner, 1);
    ASSERT_EQ(engine.StartHandshake(), 0);
    const std::string junk = "junk!";
    // The junk already raised fatal 276, so the close that follows must not raise a second fatal,
    // and the junk's error text stays.
    EXPECT_EQ(engine.Receive(junk.data(), 5), 276);
    ASSERT_EQ(engine.OnPeerClosed(0, 1), 0);
    EXPECT_EQ(owner.fatalCalls, 1);
    EXPECT_STREQ(engine.lastErrorText.CStr(), "Unrecognized SSL packet data received.");
  }
  {
    Pair pair;
    ASSERT_EQ(pair.Setup(0x1301, 0x0304, 16, 12), 0);
    // A peer close on a set-up pair is not fatal, but the engine no longer counts as established.
    ASSERT_EQ(pair.client.OnPeerClosed(0, 1), 0);
    EXPECT_EQ(pair.client.IsEstablished(), 0);
    EXPECT_EQ(pair.clientOwner.fatalCalls, 0);
  }
}

TEST(TlsEngine, FatalWithoutOwnerIsStillAFailure) {
  TlsEngine engine;
  // Without an owner to tell, RaiseFatal still returns the code, and every later Receive fails
  // with it.
  EXPECT_EQ(engine.RaiseFatal(286, "x"), 286);
  EXPECT_EQ(engine.Receive("\x17", 1), 286);
}

TEST(TlsEngine, CopyFrom) {
  Pair pair;
  ASSERT_EQ(pair.Setup(0x1301, 0x0304, 16, 12), 0);
  ASSERT_EQ(pair.client.SetRemoteHost("example.org"), 0);
  ASSERT_EQ(pair.client.keyShareGroups.Add(23), 0);
  ASSERT_EQ(pair.client.keyShareGroups.Add(256), 0);
  ASSERT_EQ(pair.client.keyShares.Resize(2), 0);
  DhParameters* ec = pair.client.keyShares.Get(0);
  ASSERT_NE(ec, nullptr);
  (void)ec->UseEllipticCurve(1);
  (void)ec->SetGroup(23, 1);
  ASSERT_EQ(ec->GenerateEcKey(), 0);
  ASSERT_NE(pair.client.keyShares.Get(1), nullptr);
  ASSERT_EQ(pair.client.keyShares.Get(1)->SetupGroup(0, 256, 1), 0);
  TlsEngine copy;
  ASSERT_EQ(copy.CopyFrom(pair.client), 0);
  EXPECT_EQ(copy.IsEstablished(), 0);
  EXPECT_STREQ(copy.remoteHost.CStr(), "example.org");
  EXPECT_EQ(copy.keyShareGroups.Count(), 2);
  // The key pairs come along, each with its group and its public value.
  ASSERT_EQ(copy.keyShares.Count(), 2);
  for (int i = 0; i < 2; ++i) {
    ByteString mine, theirs;
    ASSERT_EQ(copy.keyShares.Get(i)->GetOwnPublicPadded(mine), 0);
    ASSERT_EQ(pair.client.keyShares.Get(i)->GetOwnPublicPadded(theirs), 0);
    EXPECT_FALSE(mine.IsEmpty());
    // Equal public values show that the key pairs themselves were copied, not only their groups.
    EXPECT_TRUE(mine.Equals(theirs)) << i;
    EXPECT_EQ(copy.keyShares.Get(i)->GetGroupId(), pair.client.keyShares.Get(i)->GetGroupId());
  }
  EXPECT_EQ(copy.current.version, 0x0304);
  // The copy does not take the source's owner: it stays null until one is set.
  EXPECT_EQ(copy.owner, nullptr);
}

// Every value of the source's settings and handshake comes along, so that the
// copy goes on from where the source stood (a value left behind reads as a
// fresh handshake's). The target starts from other values.
TEST(TlsEngine, CopyFromTakesEveryValue) {
  // Pointers to each int member, so one loop sets and checks them all.
  int TlsEngine::*const numbers[] = {
      &TlsEngine::role,          &TlsEngine::authenticateClients,     &TlsEngine::relaxedChecks,
      &TlsEngine::sessionReuse,  &TlsEngine::acceptPeerChain,         &TlsEngine::renegotiationEnabled,
      &TlsEngine::resumed,       &TlsEngine::logSecrets,              &TlsEngine::tls13,
      &TlsEngine::protocolMask,  &TlsEngine::serverDhBits,            &TlsEngine::handshakeState,
      &TlsEngine::logPackets,    &TlsEngine::changeCipherSpecSeen,    &TlsEngine::closeNotifyReceived,
      &TlsEngine::secureRenegotiation, &TlsEngine::serverRenegotiationInfo, &TlsEngine::serverFlightStep,
      &TlsEngine::clientPointFormats,  &TlsEngine::clientSignatureAlgorithms, &TlsEngine::ffdheGroup,
      &TlsEngine::clientKeyExchangeSeen, &TlsEngine::handshakeWarnings,   &TlsEngine::earlyDataSkip,
      &TlsEngine::ownCertificateSent, &TlsEngine::remotePort,         &TlsEngine::peerAcceptedByOwner};
  using Field = ByteString& (*)(TlsEngine&);
  // Accessor functions rather than member pointers, because some of these strings sit in arrays or
  // inside current and pending, where a pointer to a TlsEngine member cannot reach.
  const Field texts[] = {
      [](TlsEngine& e) -> ByteString& { return e.receiveBuffer; },
      [](TlsEngine& e) -> ByteString& { return e.alpnProtocols; },
      [](TlsEngine& e) -> ByteString& { return e.negotiatedAlpn; },
      [](TlsEngine& e) -> ByteString& { return e.remoteHost; },
      [](TlsEngine& e) -> ByteString& { return e.cipherSuites; },
      [](TlsEngine& e) -> ByteString& { return e.handshakeFragment; },
      [](TlsEngine& e) -> ByteString& { return e.undeliveredData; },
      [](TlsEngine& e) -> ByteString& { return e.lastErrorText; },
      [](TlsEngine& e) -> ByteString& { return e.traceLabel; },
      [](TlsEngine& e) -> ByteString& { return e.pendingOutput; },
      [](TlsEngine& e) -> ByteString& { return e.firstHelloImage; },
      [](TlsEngine& e) -> ByteString& { return e.ownVerifyData; },
      [](TlsEngine& e) -> ByteString& { return e.peerVerifyData; },
      [](TlsEngine& e) -> ByteString& { return e.peerSignatureAlgorithms; },
      [](TlsEngine& e) -> ByteString& { return e.applicationTrafficSecrets[0]; },
      [](TlsEngine& e) -> ByteString& { return e.applicationTrafficSecrets[1]; },
      [](TlsEngine& e) -> ByteString& { return e.current.retryCookie; },
      [](TlsEngine& e) -> ByteString& { return e.pending.retryCookie; },
  };
  SettingText TlsEngine::*const settings[] = {&TlsEngine::tls12SignatureAlgorithms, &TlsEngine::tls12SupportedGroups,
                                              &TlsEngine::tls13SignatureAlgorithms, &TlsEngine::tls13SupportedGroups,
                                              &TlsEngine::tls13KeyShareGroups};
  TlsEngine source, copy;
  // Every field gets its own number, positive in the source and negative in the copy, so a field
  // left behind or taken from the wrong member fails by name.
  int value = 1000;
  for (int TlsEngine::*number : numbers) {
    source.*number = ++value;
    copy.*number = -value;
  }
  source.securityFlags = 0x1234;
  for (const Field text : texts) {
    const std::string mark = "value " + std::to_string(++value);
    ASSERT_EQ(text(source).Set(mark.c_str()), 0);
    // The copy starts from "stale", so a copy that skipped a text would keep it and fail the
    // comparison.
    ASSERT_EQ(text(copy).Set("stale"), 0);
  }
  for (SettingText TlsEngine::*setting : settings) {
    const std::string mark = "value " + std::to_string(++value);
    ASSERT_EQ((source.*setting).Set(mark.c_str()), 0);
  }
  ASSERT_EQ(source.offeredSignatureSchemes.Add(0x0804), 0);
  ASSERT_EQ(source.offeredVersions.Add(0x0304), 0);
  ASSERT_EQ(source.offeredSuites.Add(0x1301), 0);

  ASSERT_EQ(copy.CopyFrom(source), 0);
  for (size_t i = 0; i < std::size(numbers); ++i) EXPECT_EQ(copy.*numbers[i], source.*numbers[i]) << "number " << i;
  EXPECT_EQ(copy.securityFlags, 0x1234u);
  for (size_t i = 0; i < std::size(texts); ++i) {
    EXPECT_STREQ(texts[i](copy).CStr(), texts[i](source).CStr()) << "text " << i;
  }
  for (size_t i = 0; i < std::size(settings); ++i) {
    EXPECT_STREQ((copy.*settings[i]).CStr(), (source.*settings[i]).CStr()) << "setting " << i;
  }
  ASSERT_EQ(copy.offeredSignatureSchemes.Count(), 1);
  EXPECT_EQ(copy.offeredSignatureSchemes.Get(0), 0x0804);
  EXPECT_EQ(copy.offeredVersions.Count(), 1);
  EXPECT_EQ(copy.offeredSuites.Count(), 1);
  // Even with handshakeState copied, the copy does not count as established.
  EXPECT_EQ(copy.IsEstablished(), 0);
}

// The peer's certificates are the copy's own: each context points at the copy
// of what it pointed at, and they outlive the source.
TEST(TlsEngine, CopyFromTakesThePeerCertificates) {
  testsupport::ScratchDir dir("engine-copy");
  bool ok = false;
  const std::string path = dir.path().string();
  (void)testsupport::RunCommand("cd '" + path + "' && for n in old new; do openssl req -x509 -newkey ec " +
                                    "-pkeyopt ec_paramgen_curve:P-256 -nodes -keyout $n.key -subj /CN=$n " +
                                    "-days 30 -outform DER -out $n.der 2>&1 || exit 1; done",
                                ok);
  // Without openssl's certificates the test is skipped, not failed.
  REQUIRE_OR_SKIP(ok, "openssl could not make the test certificates");
  const std::string der[2] = {testsupport::ReadFileText(dir.path() / "old.der"),
                              testsupport::ReadFileText(dir.path() / "new.der")};
  ASSERT_FALSE(der[0].empty() || der[1].empty());

  auto source = std::make_unique<TlsEngine>();
  // Selecting twice leaves "new" as peerSelected and "old" as previousPeerSelected.
  for (const std::string& one : der) ASSERT_EQ(source->SelectPeerCertificate(one.data(), int(one.size())), 0);
  source->current.peerCertificate = source->previousPeerSelected;  // a renegotiation under way
  TlsEngine copy;
  ASSERT_EQ(copy.CopyFrom(*source), 0);
  // The source is destroyed before the checks, so the copy's pointers must lead to certificates
  // the copy holds itself.
  source.reset();
  ASSERT_NE(copy.peerSelected, nullptr);
  ASSERT_NE(copy.previousPeerSelected, nullptr);
  EXPECT_EQ(copy.pending.peerCertificate, copy.peerSelected);
  EXPECT_EQ(copy.current.peerCertificate, copy.previousPeerSelected);
  // current must hold the old certificate (der[0]) and pending the new one (der[1]).
  SelectedCertificate* const held[2] = {copy.current.peerCertificate, copy.pending.peerCertificate};
  for (int i = 0; i < 2; ++i) {
    const ByteString* encoded = nullptr;
    ASSERT_NE(held[i], nullptr);
    ASSERT_EQ(held[i]->EncodedView(encoded), 0);
    ASSERT_NE(encoded, nullptr);
    EXPECT_EQ(std::string(encoded->Data(), size_t(encoded->Length())), der[i]) << i;
  }
}

// ---- loopback TCP -------------------------------------------------------------

struct SocketOwner : MemoryOwner {
  int fd = -1;
  int SendRaw(const char* p, int n, int& sent) override {
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE.
    ssize_t w = ::send(fd, p, size_t(n), MSG_NOSIGNAL);
    if (w < 0) {
      sent = 0;
      // A full socket buffer maps to kWouldBlock; any other error maps to 1.
      return errno == EAGAIN || errno == EWOULDBLOCK ? TlsOwner::kWouldBlock : 1;
    }
    sent = int(w);
    // A short write reports the bytes taken and kWouldBlock, so the engine keeps the rest.
    return w == n ? 0 : TlsOwner::kWouldBlock;
  }
};

bool TcpPair(int& a, int& b) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  // Port 0 from the zeroed address lets the system pick a free port, which getsockname then reads
  // back for connect.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener, 1) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (listener >= 0) ::close(listener);
    return false;
  }
  a = ::socket(AF_INET, SOCK_STREAM, 0);
  // connect completes through the listen backlog before accept, so a blocking pair of calls on one
  // thread is enough.
  const bool ok = a >= 0 && ::connect(a, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                  (b = ::accept(listener, nullptr, nullptr)) >= 0;
  ::close(listener);
  if (!ok) return false;
  // Small buffers so 300000 bytes cannot fit in the kernel and sends really hit EAGAIN.
  const int small = 4096;
  ::setsockopt(a, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  ::setsockopt(b, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  ::fcntl(a, F_SETFL, ::fcntl(a, F_GETFL) | O_NONBLOCK);
  ::fcntl(b, F_SETFL, ::fcntl(b, F_GETFL) | O_NONBLOCK);
  return true;
}

TEST(TlsEngine, LoopbackTcpWithWouldBlock) {
  int a = -1, b = -1;
  ASSERT_TRUE(TcpPair(a, b));
  TlsEngine client, server;
  SocketOwner clientOwner;
  MemoryOwner serverOwner;
  clientOwner.fd = a;
  const Keys c = ClientKeys(32, 12), s = ServerKeys(32, 12);
  // Keys are installed directly on both engines, so no handshake is needed before the data flows.
  ASSERT_EQ(Install(client, clientOwner, 1, 0x1303, 0x0304, c, s), 0);
  ASSERT_EQ(Install(server, serverOwner, 0, 0x1303, 0x0304, c, s), 0);
  const std::string data = Pattern(300000);
  // Counts only the bytes the engine accepted; the next call starts from there.
  size_t offered = 0;
  char buffer[8192];
  // Bounded: each round moves bytes one way or the other.
  for (int round = 0; round < 100000 && serverOwner.data.size() < data.size(); ++round) {
    int sent = 0;
    if (offered < data.size()) {
      const int n = int(std::min<size_t>(20000, data.size() - offered));
      const int st = client.Send(data.data() + offered, n, sent);
      ASSERT_TRUE(st == 0 || st == TlsEngine::kWouldBlock) << st;
      // On would-block, `sent` still tells how far the engine got.
      offered += size_t(sent);
    } else {
      // Once every byte has been offered, only what the engine still holds is pushed out.
      const int st = client.FlushPending();
      ASSERT_TRUE(st == 0 || st == TlsEngine::kWouldBlock) << st;
    }
    pollfd p{b, POLLIN, 0};
    // After 100 ms without data the round goes on, so the sender gets another chance to flush.
    if (::poll(&p, 1, 100) <= 0) continue;
    const ssize_t r = ::recv(b, buffer, sizeof buffer, 0);
    if (r > 0) {
      ASSERT_EQ(server.Receive(buffer, int(r)), 0);
    }
  }
  ::close(a);
  ::close(b);
  EXPECT_EQ(serverOwner.data.size(), data.size());
  // Equal content as well as equal size: no byte lost, doubled or reordered across the would-block
  // cycles.
  EXPECT_TRUE(serverOwner.data == data);
}

}  // namespace
