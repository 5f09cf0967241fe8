// The program BoringSSL's TLS test runner starts once per test:
//   bogo_shim -port P -shim-id N [-server] [flags of ssl/test/test_config.cc]
// It connects back to the runner, sends the shim id, then speaks TLS: the
// client role through the connection classes as the IPPort component uses
// them (blocking StartSSL on a connected socket), the server role on the
// engine as the conformance server drives it. After the handshake it echoes
// what it reads with every byte inverted, until the peer closes. Exit 0 is a
// pass, 1 a failure, 89 a flag the library cannot express.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ShimServer.h"
#include "SocketWrite.h"

#include <tornell/net/ipport/TcpClientCore.h>
#include <tornell/pki/store/SelectedCertificate.h>
#include <tornell/tls/engine/TlsEngine.h>

namespace {

using namespace tornell;
using pki::kStorePemKeyBlob;

constexpr int kExitFailure = 1;
constexpr int kExitUnimplemented = 89;
constexpr int kTimeoutSeconds = 15;
constexpr int kReadSlice = 16384;

// ---- flags ----------------------------------------------------------------------------

// Flags taken as they are or checked by this program; every other flag is
// one the library cannot express.
const std::set<std::string> kBoolFlags = {
    "-server", "-shim-writes-first", "-shim-shuts-down", "-check-close-notify", "-no-tls13", "-no-tls12",
    "-no-tls11", "-no-tls1", "-no-ticket", "-verify-fail", "-verify-peer", "-require-any-client-certificate",
    "-expect-session-miss", "-renegotiate-freely", "-renegotiate-once", "-renegotiate-ignore",
    "-expect-secure-renegotiation", "-expect-no-secure-renegotiation", "-expect-hrr", "-expect-no-hrr",
    "-key-update", "-ipv6"};
const std::set<std::string> kValueFlags = {
    "-port", "-shim-id", "-resume-count", "-min-version", "-max-version", "-expect-version", "-curves",
    "-verify-prefs", "-key-file", "-cert-file", "-advertise-alpn", "-expect-alpn", "-expect-curve-id",
    "-expect-peer-signature-algorithm", "-expect-cipher", "-expect-total-renegotiations", "-read-size",
    // The client accepts the runner's certificate through the host's answer.
    "-trust-cert"};
// Flags that need a value whatever this program does with them, so that an
// unknown one is reported, not misread.
const std::set<std::string> kOtherValueFlags = {
    "-write-settings", "-signing-prefs", "-expect-peer-verify-pref", "-expect-server-name",
    "-ech-server-config", "-ech-server-key", "-ech-is-retry-config", "-expect-ech-name-override",
    "-expect-ech-retry-configs", "-ech-config-list", "-expect-certificate-types", "-advertise-npn",
    "-expect-next-proto", "-select-next-proto", "-expect-channel-id", "-send-channel-id", "-host-name",
    "-expect-late-alpn", "-expect-advertised-alpn", "-select-alpn", "-application-settings",
    "-expect-peer-application-settings", "-quic-transport-params", "-expect-quic-transport-params",
    "-quic-use-legacy-codepoint", "-psk", "-psk-identity", "-srtp-profiles", "-expect-signed-cert-timestamps",
    "-mtu", "-cipher", "-export-keying-material", "-export-label", "-export-context", "-ocsp-response",
    "-expect-ocsp-response", "-signed-cert-timestamps", "-initial-timeout-duration-ms", "-use-client-ca-list",
    "-expect-client-ca-list", "-max-cert-list", "-ticket-key", "-expect-cipher-aes", "-expect-cipher-no-aes",
    "-expect-peer-cert-file", "-resumption-delay", "-max-send-fragment", "-expect-ticket-age-skew",
    "-expect-msg-callback", "-install-one-cert-compression-alg", "-handshaker-path", "-delegated-credential",
    "-expect-early-data-reason", "-quic-early-data-context", "-early-write-after-message"};

struct Flags {
  std::vector<std::pair<std::string, std::string>> items;
  bool Has(const std::string& name) const {
    for (const auto& item : items) {
      if (item.first == name) return true;
    }
    return false;
  }
  std::string Value(const std::string& name, const std::string& otherwise = "") const {
    std::string found = otherwise;
    for (const auto& item : items) {
      if (item.first == name) found = item.second;
    }
    return found;
  }
  int Int(const std::string& name, int otherwise = 0) const {
    const std::string text = Value(name);
    return text.empty() ? otherwise : std::atoi(text.c_str());
  }
  std::vector<std::string> All(const std::string& name) const {
    std::vector<std::string> found;
    for (const auto& item : items) {
      if (item.first == name) found.push_back(item.second);
    }
    return found;
  }
};

// The flags of connection `index` (0 the first, then the resumptions):
// "-on-initial-" and "-on-resume-" flags apply to theirs only. False, with
// the flag named, for one this program cannot honour.
bool ParseFlags(int argc, char** argv, int index, Flags& out, std::string& unknown) {
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    bool mine = true;
    for (const char* prefix : {"-on-initial-", "-on-resume-", "-on-retry-"}) {
      const size_t length = std::strlen(prefix);
      if (name.compare(0, length, prefix) != 0) continue;
      if (std::strcmp(prefix, "-on-retry-") == 0) {
        unknown = name;
        return false;
      }
      mine = (index == 0) == (std::strcmp(prefix, "-on-initial-") == 0);
      name = "-" + name.substr(length);
    }
    const bool takesValue = kValueFlags.count(name) != 0 || kOtherValueFlags.count(name) != 0;
    if (!takesValue && kBoolFlags.count(name) == 0) {
      unknown = name;
      return false;
    }
    if (takesValue && kValueFlags.count(name) == 0) {
      unknown = name;
      return false;
    }
    std::string value;
    if (takesValue) {
      if (i + 1 >= argc) {
        unknown = name;
        return false;
      }
      value = argv[++i];
    }
    if (mine) out.items.emplace_back(name, value);
  }
  return true;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// ---- settings from flags ------------------------------------------------------------

int VersionMaskBits(int version) {
  switch (version) {
    case 0x0301: return 0x00C0;
    case 0x0302: return 0x0300;
    case 0x0303: return 0x0C00;
    case 0x0304: return 0x3000;
    default: return 0;
  }
}

// The enabled versions as SSLEnabledProtocols bits; -1 for a range the
// library cannot express.
int ProtocolMask(const Flags& flags) {
  const int lowest = flags.Int("-min-version", 0x0301);
  const int highest = flags.Int("-max-version", 0x0304);
  if (lowest < 0x0301 || highest > 0x0304) return -1;
  int mask = 0;
  for (int version = lowest; version <= highest; ++version) mask |= VersionMaskBits(version);
  const std::pair<const char*, int> off[] = {
      {"-no-tls1", 0x0301}, {"-no-tls11", 0x0302}, {"-no-tls12", 0x0303}, {"-no-tls13", 0x0304}};
  for (const auto& [flag, version] : off) {
    if (flags.Has(flag)) mask &= ~VersionMaskBits(version);
  }
  return mask;
}

int GroupId(const char* name);

const char* GroupName(int id) {
  switch (id) {
    case 23: return "ecdhe_secp256r1";
    case 24: return "ecdhe_secp384r1";
    case 25: return "ecdhe_secp521r1";
    case 256: return "ffdhe_2048";
    case 257: return "ffdhe_3072";
    case 258: return "ffdhe_4096";
    case 259: return "ffdhe_6144";
    case 260: return "ffdhe_8192";
    default: return nullptr;
  }
}

int GroupId(const char* name) {
  for (const int id : {23, 24, 25, 256, 257, 258, 259, 260}) {
    if (std::strcmp(GroupName(id), name) == 0) return id;
  }
  return 0;
}

struct GroupTexts {
  std::string tls12, tls13, keyShares;
};

// -curves as the three group settings; false for a group the library lacks.
bool GroupSettings(const Flags& flags, GroupTexts& out) {
  for (const std::string& text : flags.All("-curves")) {
    const int id = std::atoi(text.c_str());
    const char* name = GroupName(id);
    if (name == nullptr) return false;
    auto add = [name](std::string& list) { list += (list.empty() ? "" : ",") + std::string(name); };
    if (id < 256) add(out.tls12);
    add(out.tls13);
    if (out.keyShares.empty()) add(out.keyShares);
  }
  return true;
}

const char* Tls13SchemeName(int id) {
  switch (id) {
    case 0x0401: return "rsa_pkcs1_sha256";
    case 0x0501: return "rsa_pkcs1_sha384";
    case 0x0601: return "rsa_pkcs1_sha512";
    case 0x0403: return "ecdsa_secp256r1_sha256";
    case 0x0503: return "ecdsa_secp384r1_sha384";
    case 0x0603: return "ecdsa_secp521r1_sha512";
    case 0x0804: return "rsa_pss_sha256";
    case 0x0805: return "rsa_pss_sha384";
    case 0x0806: return "rsa_pss_sha512";
    default: return nullptr;
  }
}

const char* Tls12PairName(int id) {
  switch (id) {
    case 0x0201: return "sha1-rsa";
    case 0x0203: return "sha1-ecdsa";
    case 0x0401: return "sha256-rsa";
    case 0x0403: return "sha256-ecdsa";
    case 0x0501: return "sha384-rsa";
    case 0x0503: return "sha384-ecdsa";
    case 0x0601: return "sha512-rsa";
    case 0x0603: return "sha512-ecdsa";
    default: return nullptr;
  }
}

struct SchemeTexts {
  std::string tls12, tls13;
};

// -verify-prefs as the two signature settings; false for a scheme the library lacks.
bool SchemeSettings(const Flags& flags, SchemeTexts& out) {
  for (const std::string& text : flags.All("-verify-prefs")) {
    const int id = std::atoi(text.c_str());
    const char* tls13 = Tls13SchemeName(id);
    const char* tls12 = Tls12PairName(id);
    if (tls13 == nullptr && tls12 == nullptr) return false;
    if (tls13 != nullptr) out.tls13 += (out.tls13.empty() ? "" : ",") + std::string(tls13);
    if (tls12 != nullptr) out.tls12 += (out.tls12.empty() ? "" : ",") + std::string(tls12);
  }
  return true;
}

// BoringSSL's ALPN flag is the wire list (length-prefixed names); the
// library's setting is a comma list.
bool AlpnList(const std::string& wire, std::string& out) {
  for (size_t at = 0; at < wire.size();) {
    const size_t n = uint8_t(wire[at]);
    if (n == 0 || at + 1 + n > wire.size()) return false;
    const std::string name = wire.substr(at + 1, n);
    if (name.find(',') != std::string::npos) return false;
    out += (out.empty() ? "" : ",") + name;
    at += 1 + n;
  }
  return true;
}

// The negotiated parameters the -expect flags name, from the engine.
// `retried`: whether a HelloRetryRequest came (the engine forgets it once
// done); `group`: the key exchange's group as the status texts told it.
bool CheckExpectations(const Flags& flags, TlsEngine& engine, int connection, bool retried, int group) {
  auto fail = [](const char* what, int got, int want) {
    std::fprintf(stderr, "%s: got %d, want %d\n", what, got, want);
    return false;
  };
  TlsSecurityContext& context = engine.current;
  if (flags.Has("-expect-version") && context.version != flags.Int("-expect-version")) {
    return fail("version", context.version, flags.Int("-expect-version"));
  }
  if (flags.Has("-expect-curve-id") && group != flags.Int("-expect-curve-id")) {
    return fail("group", group, flags.Int("-expect-curve-id"));
  }
  if (flags.Has("-expect-peer-signature-algorithm") &&
      context.peerSignatureScheme != flags.Int("-expect-peer-signature-algorithm")) {
    return fail("peer signature", context.peerSignatureScheme, flags.Int("-expect-peer-signature-algorithm"));
  }
  if (flags.Has("-expect-cipher") && context.GetSuite(0).GetCode() != flags.Int("-expect-cipher")) {
    return fail("cipher suite", context.GetSuite(0).GetCode(), flags.Int("-expect-cipher"));
  }
  if (flags.Has("-expect-hrr") && !retried) return fail("HelloRetryRequest", 0, 1);
  if (flags.Has("-expect-no-hrr") && retried) return fail("HelloRetryRequest", 1, 0);
  if (flags.Has("-expect-secure-renegotiation") && engine.secureRenegotiation == 0) {
    return fail("secure renegotiation", 0, 1);
  }
  if (flags.Has("-expect-no-secure-renegotiation") && engine.secureRenegotiation != 0) {
    return fail("secure renegotiation", 1, 0);
  }
  if (flags.Has("-expect-alpn") && flags.Value("-expect-alpn") != engine.GetNegotiatedAlpn()) {
    std::fprintf(stderr, "ALPN: got '%s'\n", engine.GetNegotiatedAlpn());
    return false;
  }
  // A resumption is expected to resume unless the test says otherwise.
  if (connection > 0) {
    const int want = flags.Has("-expect-session-miss") ? 0 : 1;
    if (engine.resumed != want) return fail("resumed", engine.resumed, want);
  }
  return true;
}

// ---- the runner's socket -------------------------------------------------------------

int ConnectToRunner(int port, bool ipv6) {
  const int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  int status = -1;
  if (ipv6) {
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_port = htons(uint16_t(port));
    addr.sin6_addr = in6addr_loopback;
    status = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  } else {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    status = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  }
  if (status != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The first bytes on the runner's socket: the shim id, 64-bit little-endian.
std::string ShimIdBytes(const Flags& flags) {
  const uint64_t id = std::strtoull(flags.Value("-shim-id", "0").c_str(), nullptr, 10);
  std::string bytes(8, '\0');
  for (int i = 0; i < 8; ++i) bytes[size_t(i)] = char(id >> (8 * i));
  return bytes;
}

std::string Inverted(const std::string& data) {
  std::string out = data;
  for (char& c : out) c = char(~uint8_t(c));
  return out;
}

// ---- client role ---------------------------------------------------------------------

class ShimClient : public TcpClientCore {
 public:
  std::string received;
  int accept = 1;
  int disconnectCode = -1;
  bool verbose = std::getenv("BOGO_SHIM_VERBOSE") != nullptr;

  int FireDataIn(const char* data, int length, int) override {
    if (data != nullptr && length > 0) received.append(data, size_t(length));
    return 0;
  }
  int FireDisconnected(int code, const char* description) override {
    disconnectCode = code;
    if (verbose) std::fprintf(stderr, "disconnected %d %s\n", code, description);
    return 0;
  }
  // Errors reach stderr only through the verbose switch or when the shim
  // fails: the runner takes output of a passing shim as a failure, and a
  // certificate error the host accepts is no failure.
  std::string errors;
  int FireError(int code, char* description) override {
    if (verbose) std::fprintf(stderr, "error %d: %s\n", code, description != nullptr ? description : "");
    errors += "error " + std::to_string(code) + ": " + (description != nullptr ? description : "") + "\n";
    return 0;
  }
  int FireSSLServerAuthentication(const char*, int, const char*, const char*, const char*, int& answer) override {
    answer = accept;
    return 0;
  }
  int FireSSLStatus(const char* message) override {
    if (verbose) std::fprintf(stderr, "status: %s\n", message);
    // The group of the key exchange is told only as a status text.
    static const char kGroup[] = "Selected Group: ";
    if (std::strncmp(message, kGroup, sizeof kGroup - 1) == 0) selectedGroup = GroupId(message + sizeof kGroup - 1);
    return 0;
  }
  int selectedGroup = 0;
  int FireConnectionStatus(const char*, int, const char*) override { return 0; }
  int FireConnected(int, const char*) override { return 0; }
  int FireReadyToSend() override { return 0; }
  // The runner, as BoringSSL, expects a TLS 1.3 client to send the optional
  // middlebox ChangeCipherSpec (RFC 8446 D.4) before its next record after
  // the first ClientHello; the library sends none, so the shim puts it on
  // the wire. An alert goes without it, as the runner allows.
  int SendRaw(const char* data, int length, int& sent) override {
    const bool handshakeRecord = length > 0 && (data[0] == 0x16 || data[0] == 0x17);
    if (length > 5 && data[0] == 0x16 && data[5] == 0x01) {
      ++clientHellos;
      // The connection classes keep no certificate store of their own: the
      // shim's certificate joins the engine as its hello goes out, before
      // any CertificateRequest can come.
      if (own.IsLoaded()) Tls().ownCertificate = Tls().pending.ownCertificate = &own;
    }
    if (handshakeRecord && !helloSent) {
      helloSent = true;
    } else if (handshakeRecord && !compatibilitySent && (Tls().tls13 != 0 || Tls().pending.helloRetry != 0)) {
      compatibilitySent = true;
      static const char kCompatibility[] = {0x14, 0x03, 0x03, 0x00, 0x01, 0x01};
      std::string both(kCompatibility, sizeof kCompatibility);
      both.append(data, size_t(length));
      int all = 0;
      const int status = TcpClientCore::SendRaw(both.data(), int(both.size()), all);
      sent = all > int(sizeof kCompatibility) ? all - int(sizeof kCompatibility) : 0;
      return status;
    }
    return TcpClientCore::SendRaw(data, length, sent);
  }
  bool helloSent = false;
  bool compatibilitySent = false;
  int clientHellos = 0;
  SelectedCertificate own;

  int OnTlsHandshakeDone(const char* error) override {
    if (error == nullptr) ++handshakes;
    return TcpClientCore::OnTlsHandshakeDone(error);
  }
  int handshakes = 0;
};

bool Configure(ShimClient& client, const std::string& setting) {
  const char* answer = nullptr;
  const int status = client.ConfigText(setting.c_str(), answer);
  if (status != 0) std::fprintf(stderr, "setting %s refused: %d\n", setting.c_str(), status);
  return status == 0;
}

// The settings of one client connection; 89 for what the library cannot express.
int ConfigureClient(ShimClient& client, const Flags& flags) {
  const int mask = ProtocolMask(flags);
  GroupTexts groups;
  SchemeTexts schemes;
  std::string alpn;
  if (mask <= 0 || !GroupSettings(flags, groups) || !SchemeSettings(flags, schemes) ||
      !AlpnList(flags.Value("-advertise-alpn"), alpn)) {
    return kExitUnimplemented;
  }
  // Verification is the host's answer (FireSSLServerAuthentication), as the
  // runner's certificates chain to no trusted root. Its single self-signed
  // certificates, which name no host, pass the checks under the flags that
  // take a self-signed root and skip the name, as BoringSSL's client that
  // verifies nothing takes them: a session the host alone let through is
  // not resumed.
  client.accept = flags.Has("-verify-fail") ? 0 : 1;
  // Renegotiation is on or off: "once" and "ignore" have no setting.
  const bool renegotiates = flags.Has("-renegotiate-freely");
  if (flags.Has("-renegotiate-ignore") || flags.Has("-renegotiate-once")) return kExitUnimplemented;
  bool ok = Configure(client, "SSLSecurityFlags=" + std::to_string(0x80000010u)) &&
            Configure(client, "SSLEnabledProtocols=" + std::to_string(mask)) &&
            Configure(client, std::string("SSLEnableRenegotiation=") + (renegotiates ? "true" : "false")) &&
            Configure(client, std::string("GracefullyShutDownSSL=") +
                                  (flags.Has("-check-close-notify") ? "true" : "false"));
  // BoringSSL shares a key for its first group only, and the runner's
  // retry tests count on it: the shim does the same.
  if (groups.tls13.empty()) ok = ok && Configure(client, "TLS13KeyShareGroups=ecdhe_secp256r1");
  if (!groups.tls13.empty()) {
    ok = ok && Configure(client, "TLS13SupportedGroups=" + groups.tls13) &&
         Configure(client, "TLS13KeyShareGroups=" + groups.keyShares);
    // A list of finite-field groups only leaves TLS 1.2 without curves.
    if (!groups.tls12.empty()) ok = ok && Configure(client, "TLS12SupportedGroups=" + groups.tls12);
    else return kExitUnimplemented;
  }
  if (!schemes.tls13.empty()) ok = ok && Configure(client, "TLS13SignatureAlgorithms=" + schemes.tls13);
  if (!schemes.tls12.empty()) ok = ok && Configure(client, "TLS12SignatureAlgorithms=" + schemes.tls12);
  ok = ok && client.SetAlpnList(alpn.c_str()) == 0;
  if ((flags.Has("-key-file") || flags.Has("-cert-file")) && !client.own.IsLoaded()) {
    const std::string store = ReadFile(flags.Value("-key-file")) + ReadFile(flags.Value("-cert-file"));
    if (client.own.Init(store.data(), int(store.size()), kStorePemKeyBlob, "", "*", nullptr, 0) != 0 ||
        !client.own.IsLoaded()) {
      std::fprintf(stderr, "own certificate could not be loaded\n");
      return kExitFailure;
    }
  }
  return ok ? 0 : kExitFailure;
}

// Waits for input, the peer's close or the time bound.
void PumpClient(ShimClient& client) {
  static_cast<void>(client.StartTimeout());
  static_cast<void>(client.DoEvents(100));
}

int RunClientConnection(ShimClient& client, const Flags& flags, int connection) {
  client.received.clear();
  client.disconnectCode = -1;
  client.handshakes = 0;
  client.helloSent = client.compatibilitySent = false;
  client.clientHellos = client.selectedGroup = 0;
  static_cast<void>(client.SetTimeout(kTimeoutSeconds, 1));
  static_cast<void>(client.SetTlsStartMode(3));
  const int configured = ConfigureClient(client, flags);
  if (configured != 0) return configured;
  const bool ipv6 = flags.Has("-ipv6");
  if (ipv6 && !Configure(client, "UseIPv6=true")) return kExitFailure;
  const int connectStatus = client.Connect(ipv6 ? "::1" : "127.0.0.1", flags.Int("-port"));
  if (connectStatus != 0) {
    std::fprintf(stderr, "connect failed: %d %s\n", connectStatus, client.GetLastErrorText());
    return kExitFailure;
  }
  const std::string id = ShimIdBytes(flags);
  if (client.SendBytes(id.data(), int(id.size())) != 0) return kExitFailure;
  const int started = client.StartSSL();
  if (started != 0) {
    // The connection's last text may be the peer's close; the errors before it tell why.
    std::fprintf(stderr, "%sStartSSL: %d %s\n", client.errors.c_str(), started, client.GetLastErrorText());
    return kExitFailure;
  }
  if (!CheckExpectations(flags, client.Tls(), connection, client.clientHellos > 1, client.selectedGroup)) {
    return kExitFailure;
  }
  const int renegotiations = flags.Int("-expect-total-renegotiations", -1);
  if (flags.Has("-shim-writes-first") && client.SendBytes("hello", 5) != 0) return kExitFailure;
  if (flags.Has("-key-update") && client.Tls().SendKeyUpdate(1) != 0) return kExitFailure;
  if (flags.Has("-shim-shuts-down")) {
    const int closed = client.Disconnect();
    if (flags.Has("-check-close-notify") && client.Tls().PeerSentCloseNotify() == 0) {
      std::fprintf(stderr, "no close_notify from the peer\n");
      return kExitFailure;
    }
    return closed == 0 ? 0 : kExitFailure;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kTimeoutSeconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (!client.received.empty()) {
      const std::string answer = Inverted(client.received);
      client.received.clear();
      if (client.SendBytes(answer.data(), int(answer.size())) != 0) return kExitFailure;
      continue;
    }
    if (client.Tls().PeerSentCloseNotify() != 0) break;
    if (!client.IsConnected() || client.Tls().GetFailure() != 0) {
      std::fprintf(stderr, "connection ended: %d %s\n", client.Tls().GetFailure(), client.GetLastErrorText());
      return client.Tls().GetFailure() != 0 || flags.Has("-check-close-notify") ? kExitFailure : 0;
    }
    PumpClient(client);
  }
  if (client.Tls().PeerSentCloseNotify() == 0) {
    std::fprintf(stderr, "timed out waiting for the peer\n");
    return kExitFailure;
  }
  if (renegotiations >= 0 && client.handshakes - 1 != renegotiations) {
    std::fprintf(stderr, "renegotiations: got %d, want %d\n", client.handshakes - 1, renegotiations);
    return kExitFailure;
  }
  static_cast<void>(client.Disconnect());
  return 0;
}

// ---- server role ---------------------------------------------------------------------

struct ServerOwner : TlsOwner {
  int fd = -1;
  std::string data;
  int accept = 1;
  // The engine forgets its HelloRetryRequest when the handshake completes;
  // its status line tells the -expect-hrr check.
  int helloRetrySent = 0;
  int SendRaw(const char* p, int n, int& sent) override { return testsupport::SendAllBytes(fd, p, n, sent); }
  int OnTlsData(const char* p, int n) override {
    data.append(p, size_t(n));
    return 0;
  }
  int OnTlsHandshakeDone(const char*) override { return 0; }
  int OnTlsStatus(const char* text) override {
    if (std::getenv("BOGO_SHIM_VERBOSE") != nullptr) std::fprintf(stderr, "status: %s\n", text);
    if (std::strcmp(text, "HelloRetryRequest message sent") == 0) helloRetrySent = 1;
    static const char kGroup[] = "Selected Group: ";
    if (std::strncmp(text, kGroup, sizeof kGroup - 1) == 0) selectedGroup = GroupId(text + sizeof kGroup - 1);
    return 0;
  }
  int selectedGroup = 0;
  int OnTlsError(int code, const char* text) override {
    if (std::getenv("BOGO_SHIM_VERBOSE") != nullptr) std::fprintf(stderr, "error %d: %s\n", code, text);
    return 0;
  }
  int OnTlsCertificate(ByteString&, SelectedCertificate&, int, const char*, int& answer) override {
    answer = accept;
    return 0;
  }
  int ReturnError(int code, const char* text) override {
    std::fprintf(stderr, "failure %d: %s\n", code, text);
    return code;
  }
};

int ConfigureServer(TlsEngine& engine, ServerOwner& owner, SelectedCertificate& own, const Flags& flags) {
  const int mask = ProtocolMask(flags);
  GroupTexts groups;
  SchemeTexts schemes;
  if (mask <= 0 || !GroupSettings(flags, groups) || !SchemeSettings(flags, schemes) || flags.Has("-advertise-alpn") ||
      flags.Has("-expect-alpn") || flags.Has("-renegotiate-freely") || flags.Has("-renegotiate-once") ||
      flags.Has("-renegotiate-ignore") || flags.Has("-key-update") || flags.Has("-check-close-notify")) {
    return kExitUnimplemented;
  }
  (void)engine.SetDefaults(&owner, 0);
  owner.accept = flags.Has("-verify-fail") ? 0 : 1;
  bool ok = engine.SetEnabledProtocols(mask) == 0;
  if (!groups.tls13.empty()) {
    ok = ok && engine.SetTls13SupportedGroups(groups.tls13.c_str()) == 0 &&
         engine.SetTls12SupportedGroups(groups.tls12.c_str()) == 0;
  }
  if (!schemes.tls13.empty()) ok = ok && engine.SetTls13SignatureAlgorithms(schemes.tls13.c_str()) == 0;
  if (!schemes.tls12.empty()) ok = ok && engine.SetTls12SignatureAlgorithms(schemes.tls12.c_str()) == 0;
  // The library's server requires the certificate it asks for: a request
  // that lets the client go without one is not expressible.
  if (flags.Has("-verify-peer") && !flags.Has("-require-any-client-certificate")) return kExitUnimplemented;
  if (flags.Has("-require-any-client-certificate")) engine.authenticateClients = 1;
  if (!own.IsLoaded()) {
    const std::string store = ReadFile(flags.Value("-key-file")) + ReadFile(flags.Value("-cert-file"));
    if (own.Init(store.data(), int(store.size()), kStorePemKeyBlob, "", "*", nullptr, 0) != 0 || !own.IsLoaded()) {
      std::fprintf(stderr, "own certificate could not be loaded\n");
      return kExitFailure;
    }
  }
  engine.ownCertificate = &own;
  return ok ? 0 : kExitFailure;
}

int RunServerConnection(TlsEngine& engine, SelectedCertificate& own, const Flags& flags, int connection) {
  ServerOwner owner;
  const int configured = ConfigureServer(engine, owner, own, flags);
  if (configured != 0) return configured;
  owner.fd = ConnectToRunner(flags.Int("-port"), flags.Has("-ipv6"));
  if (owner.fd < 0) return kExitFailure;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{owner.fd};
  const std::string id = ShimIdBytes(flags);
  int sent = 0;
  if (owner.SendRaw(id.data(), int(id.size()), sent) != 0 || engine.StartHandshake() != 0) return kExitFailure;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kTimeoutSeconds);
  bool checked = false;
  char buffer[kReadSlice];
  while (std::chrono::steady_clock::now() < deadline) {
    if (engine.IsEstablished() != 0 && !checked) {
      checked = true;
      const int group = owner.selectedGroup != 0 ? owner.selectedGroup : engine.current.selectedGroup;
      if (!CheckExpectations(flags, engine, connection, owner.helloRetrySent != 0, group)) {
        return kExitFailure;
      }
      if (flags.Has("-shim-writes-first") && engine.Send("hello", 5, sent) != 0) return kExitFailure;
      if (flags.Has("-shim-shuts-down")) return engine.SendCloseNotify() == 0 ? 0 : kExitFailure;
    }
    if (engine.IsEstablished() != 0 && !owner.data.empty()) {
      const std::string answer = Inverted(owner.data);
      owner.data.clear();
      if (engine.Send(answer.data(), int(answer.size()), sent) != 0) return kExitFailure;
    }
    if (engine.PeerSentCloseNotify() != 0) return checked ? 0 : kExitFailure;
    pollfd p{owner.fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = ::recv(owner.fd, buffer, sizeof buffer, 0);
    if (n <= 0) {
      (void)engine.OnPeerClosed(0, 1);
      return checked ? 0 : kExitFailure;
    }
    if (engine.Receive(buffer, int(n)) != 0) return kExitFailure;
  }
  std::fprintf(stderr, "timed out\n");
  return kExitFailure;
}

int RunShim(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-is-handshaker-supported") == 0) {
      std::printf("No\n");
      return 0;
    }
  }
  Flags all;
  std::string unknown;
  if (!ParseFlags(argc, argv, 0, all, unknown)) {
    std::fprintf(stderr, "unimplemented flag: %s\n", unknown.c_str());
    if (const char* log = std::getenv("BOGO_SHIM_UNIMPLEMENTED_LOG")) {
      if (FILE* out = std::fopen(log, "a")) {
        std::fprintf(out, "%s\n", unknown.c_str());
        std::fclose(out);
      }
    }
    // Nothing of the library has run: the leak check at exit, a tenth of a
    // second under the sanitizers, is spared the runner's many tests of
    // features the library does not have.
    std::fflush(nullptr);
    std::_Exit(kExitUnimplemented);
  }
  const int connections = 1 + all.Int("-resume-count");
  const bool server = all.Has("-server");
  ShimClient client;
  if (!server && client.Init() == 0) return kExitFailure;
  TlsEngine engine;
  SelectedCertificate own;
  for (int connection = 0; connection < connections; ++connection) {
    Flags flags;
    static_cast<void>(ParseFlags(argc, argv, connection, flags, unknown));
    const int result = server ? RunServerConnection(engine, own, flags, connection)
                              : RunClientConnection(client, flags, connection);
    if (result != 0) return result;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "-serve") == 0) return bogo::ServeShims(argv[2], argv[3], RunShim);
  return RunShim(argc, argv);
}
