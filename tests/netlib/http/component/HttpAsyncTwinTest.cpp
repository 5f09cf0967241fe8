// An asynchronous request is its blocking twin: each row runs on the tests'
// poll host twice with the same settings, once blocking (a positive Timeout:
// the method returns the result) and once asynchronous (a negative one: the
// events end it), and both give the same end, status line, body and events.
// Against the scripted server of the event-loop tests on 127.0.0.1.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "HttpOnLoop.h"
#include "PeerProcess.h"
#include "TestPki.h"
#include "TestSupport.h"

using testsupport::HttpOnLoop;
using testsupport::Int;
using testsupport::LoopComponent;
using testsupport::PeerProcess;
using testsupport::PollHost;
using testsupport::StartH2Peer;
using testsupport::StartLoopPeer;

namespace {

struct Settings {
  int method = TORNELL_HTTP_METHOD_GET;
  size_t postBytes = 0;
  int authScheme = -1;  // with user "user" and this password
  const char* password = nullptr;
  bool interruptOnRegister = false;
  const char* attachedFile = nullptr;
  const char* version = "1.1";
  const char* postData = nullptr;  // in place of postBytes
  bool refuseCertificate = false;
  // AttachedFile cut to this many bytes in the first upload progress event.
  long shortenFileTo = -1;
  int chunkSize = 0;  // chunked, in pieces of this size
};

// What a request came to, as a user sees it.
struct Outcome {
  int code = -1;
  std::string text;
  std::string status;
  std::string body;
  // Start and end of each transfer, upload progress, status lines and
  // redirects, in order.
  std::vector<std::string> trace;
};

std::string Trace(const testsupport::LoopEvent& e) {
  switch (e.id) {
    case TORNELL_HTTP_EVENT_START_TRANSFER: return "start " + std::to_string(e.code);
    case TORNELL_HTTP_EVENT_END_TRANSFER: return "end " + std::to_string(e.code);
    case TORNELL_HTTP_EVENT_REDIRECT: return "redirect";
    case TORNELL_HTTP_EVENT_STATUS: return "status";
    case TORNELL_HTTP_EVENT_TRANSFER: return e.code == 0 ? "sent" : "";
    default: return "";
  }
}

Outcome RunOnce(const std::string& url, const Settings& settings, bool asynchronous) {
  PollHost loop;
  HttpOnLoop http(loop, asynchronous ? -20 : 20);
  Tornell_HTTP_Set(http.handle, TORNELL_HTTP_PROP_FOLLOW_REDIRECTS, 0, Int(1), 0);
  const std::string post = settings.postData != nullptr ? settings.postData : std::string(settings.postBytes, 'p');
  Tornell_HTTP_Set(http.handle, TORNELL_HTTP_PROP_HTTP_VERSION, 0, settings.version, 0);
  if (!post.empty()) Tornell_HTTP_Set(http.handle, TORNELL_HTTP_PROP_POST_DATA, 0, post.data(), static_cast<int>(post.size()));
  if (settings.attachedFile != nullptr) {
    Tornell_HTTP_Set(http.handle, TORNELL_HTTP_PROP_ATTACHED_FILE, 0, settings.attachedFile, 0);
  }
  if (settings.authScheme >= 0) {
    Tornell_HTTP_Set(http.handle, TORNELL_HTTP_PROP_AUTH_SCHEME, 0, Int(settings.authScheme), 0);
    Tornell_HTTP_Set(http.handle, TORNELL_HTTP_PROP_USER, 0, "user", 0);
    Tornell_HTTP_Set(http.handle, TORNELL_HTTP_PROP_PASSWORD, 0, settings.password, 0);
  }
  if (settings.chunkSize > 0) {
    std::string answer(64, '\0');
    char* argv[2] = {const_cast<char*>("UseChunkedEncoding=true"), answer.data()};
    int lengths[2] = {0, 0};
    Tornell_HTTP_Do(http.handle, TORNELL_HTTP_METHOD_CONFIG, 2, reinterpret_cast<void**>(argv), lengths);
    const std::string size = "ChunkSize=" + std::to_string(settings.chunkSize);
    argv[0] = const_cast<char*>(size.c_str());
    Tornell_HTTP_Do(http.handle, TORNELL_HTTP_METHOD_CONFIG, 2, reinterpret_cast<void**>(argv), lengths);
  }
  bool interrupted = false;
  bool shortened = false;
  http.onEvent = [&](LoopComponent& c, int id, void** argv) {
    // The test PKI's certificate, which no trusted root signs.
    if (id == TORNELL_HTTP_EVENT_SSL_SERVER_AUTHENTICATION) argv[4] = Int(settings.refuseCertificate ? 0 : 1);
    if (id == TORNELL_HTTP_EVENT_TRANSFER && argv[0] == Int(0) && settings.shortenFileTo >= 0 && !shortened) {
      shortened = true;
      EXPECT_EQ(truncate(settings.attachedFile, settings.shortenFileTo), 0);
    }
    if (id == TORNELL_EVENT_EXTERNAL_REGISTER && settings.interruptOnRegister && !interrupted) {
      interrupted = true;
      c.Do(TORNELL_HTTP_METHOD_INTERRUPT);
    }
  };
  Outcome out;
  out.code = http.Do(settings.method, const_cast<char*>(url.c_str()));
  if (out.code != 0) out.text = Tornell_HTTP_GetLastError(http.handle);
  if (asynchronous && out.code == 0) {
    EXPECT_TRUE(loop.Run([&] { return http.Ends() > 0; }, 20000)) << url;
    const testsupport::LoopEvent& end = http.events.back();
    if (end.id == TORNELL_HTTP_EVENT_ERROR) {
      out.code = static_cast<int>(end.code);
      out.text = end.text;
    }
  }
  // Nothing more comes for it.
  const size_t raised = http.events.size();
  loop.Run([] { return false; }, 100);
  EXPECT_EQ(http.events.size(), raised) << url;
  // A blocking call's Error events (a certificate report its handler then
  // overrules) end nothing: it returns its result.
  EXPECT_LE(asynchronous ? http.Ends() : http.Ends() - http.Count(TORNELL_HTTP_EVENT_ERROR), 1) << url;
  // A blocking call raises no Error event for what it returns: only the
  // certificate report, which comes before its handler decides.
  for (const testsupport::LoopEvent& e : http.events) {
    if (!asynchronous && e.id == TORNELL_HTTP_EVENT_ERROR) {
      EXPECT_EQ(e.text.rfind("Error verifying Server certificate", 0), 0u) << url << ": " << e.code << " " << e.text;
    }
  }
  for (const testsupport::LoopEvent& e : http.events) {
    if (!Trace(e).empty()) out.trace.push_back(Trace(e));
  }
  const char* status = static_cast<const char*>(Tornell_HTTP_Get(http.handle, TORNELL_HTTP_PROP_STATUS_LINE, 0, nullptr));
  out.status = status != nullptr ? status : "";
  out.body = http.Kept();
  return out;
}

// `someSent`: how much of a body went before the server refused it is the
// network's timing, so its progress events count as one.
std::string Joined(const std::vector<std::string>& trace, bool someSent = false) {
  std::string text;
  for (size_t i = 0; i < trace.size(); ++i) {
    if (someSent && trace[i] == "sent" && i > 0 && trace[i - 1] == "sent") continue;
    text += trace[i] + "; ";
  }
  return text;
}

}  // namespace

// The NTLM checking server of the protocol tests, whose handshake is bound
// to its connection.
bool StartAuthPeer(PeerProcess& peer) {
  const std::string script = (testsupport::SourceDir() / "tests/netlib/http/protocol/auth_peer.py").string();
  return testsupport::HavePythonModule("Cryptodome") && peer.Start({testsupport::kPython, script, "{port}"});
}

TEST(HttpAsyncTwin, EachRequestEndsAsItsBlockingTwin) {
  PeerProcess peer, other, auth, tls, h2peer;
  testsupport::ScratchDir h2dir{"twin-h2"};
  REQUIRE_OR_SKIP(StartLoopPeer(peer) && StartLoopPeer(other), "python3 is missing");
  REQUIRE_OR_SKIP(StartAuthPeer(auth), "python3-pycryptodome is missing");
  REQUIRE_OR_SKIP(testsupport::StartOpensslServer(tls, {"-WWW", "-quiet"}), "openssl or the test PKI is missing");
  REQUIRE_OR_SKIP(StartH2Peer(h2peer, h2dir), "python3-hpack, openssl or the test PKI is missing");
  // A plain server that answers at once, whatever came, and a TLS one whose
  // certificate (the test PKI's client one) names another host.
  PeerProcess plain, misnamed;
  REQUIRE_OR_SKIP(plain.Start({"socat", "TCP4-LISTEN:{port},bind=127.0.0.1,reuseaddr,fork",
                               "SYSTEM:'echo HTTP/1.1 400 Bad Request; sleep 1'"}),
                  "socat is missing");
  const testsupport::TestPki& pki = testsupport::TestPki::Get();
  REQUIRE_OR_SKIP(pki.ok && misnamed.Start({"openssl", "s_server", "-accept", "127.0.0.1:{port}", "-cert",
                                            pki.Path("cli.crt"), "-key", pki.Path("cli.key"), "-WWW", "-quiet"}),
                  "openssl or the test PKI is missing");
  const std::string h2 = "https://127.0.0.1:" + std::to_string(h2peer.port());
  const std::string secure = "https://127.0.0.1:" + std::to_string(tls.port());
  testsupport::ScratchDir dir{"twin"};
  const std::string file = (dir.path() / "body").string();
  { std::ofstream(file, std::ios::binary) << std::string(1000000, 'f'); }
  Settings fromFile{TORNELL_HTTP_METHOD_PUT, 3};
  fromFile.attachedFile = file.c_str();
  const std::string cutFile = (dir.path() / "cut").string();
  Settings shortFile{TORNELL_HTTP_METHOD_PUT};
  shortFile.attachedFile = cutFile.c_str();
  shortFile.shortenFileTo = 100000;
  Settings h2Upload{TORNELL_HTTP_METHOD_POST, 1 << 20};
  h2Upload.version = "2.0";
  // A body waits for the server's SETTINGS.
  Settings h2Small{TORNELL_HTTP_METHOD_POST};
  h2Small.version = "2.0";
  h2Small.postData = "data";
  Settings h2Flooded{TORNELL_HTTP_METHOD_POST, 32 << 20};
  h2Flooded.version = "2.0";
  Settings refused;
  refused.refuseCertificate = true;
  const std::string otherName = "https://127.0.0.1:" + std::to_string(misnamed.port());
  const std::string plainPort = "https://127.0.0.1:" + std::to_string(plain.port());
  const std::string base = "http://127.0.0.1:" + std::to_string(peer.port());
  const std::string elsewhere = "http://127.0.0.1:" + std::to_string(other.port());
  const std::string ntlm = "http://127.0.0.1:" + std::to_string(auth.port());
  const Settings post{TORNELL_HTTP_METHOD_POST, 100000};
  struct Row {
    const char* name;
    std::string url;
    Settings settings;
    int code;             // the blocking call's result
    const char* status;   // a part of the final status line
    std::string body;     // TransferredData at the end ("*": the twins' own)
    bool refusedBody = false;
    // The blocking code stands for a reset of the connection: 104, or 107
    // "Connection closed." when the write found the connection closed by
    // it already, with its text.
    bool resetLike = false;
    const char* mode = nullptr;  // asked for first, blocking, before each run
    long sunkBelow = 0;          // the body bytes the server read after its answer, at most
  };
  const std::string ten = std::string("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09", 10);
  const std::vector<Row> rows = {
      {"301", base + "/to/301/bytes/10", {}, 0, "200", ten},
      {"302", base + "/to/302/bytes/10", {}, 0, "200", ten},
      {"303", base + "/to/303/bytes/10", {}, 0, "200", ten},
      {"307", base + "/to/307/bytes/10", {}, 0, "200", ten},
      {"308", base + "/to/308/bytes/10", {}, 0, "200", ten},
      {"two hops", base + "/to/302/to/307/bytes/10", {}, 0, "200", ten},
      {"to another origin", base + "/to/302/" + elsewhere + "/bytes/10", {}, 0, "200", ten},
      // openssl's -WWW answers 200 with its own text for a file it lacks.
      {"http to https", base + "/to/301/" + secure + "/missing", {}, 0, "200", "*"},
      {"POST through 303 becomes GET", base + "/to/303/echo", post, 0, "200", "GET 0"},
      {"POST through 307 keeps its body", base + "/to/307/echo", post, 0, "200", "POST 100000"},
      // PostData first, then the file, in pieces with their progress.
      {"PUT of PostData and AttachedFile", base + "/echo", fromFile, 0, "200", "PUT 1000003"},
      {"Digest GET", base + "/digest", {TORNELL_HTTP_METHOD_GET, 0, 1, "pw"}, 0, "200", "GET 0"},
      {"Digest POST", base + "/digest", {TORNELL_HTTP_METHOD_POST, 100000, 1, "pw"}, 0, "200", "POST 100000"},
      // The retry goes on the connection of the challenge.
      {"NTLM", ntlm + "/ntlm", {TORNELL_HTTP_METHOD_GET, 0, 4, "secret"}, 0, "200", "ntlm ok"},
      {"Negotiate (NTLM)", ntlm + "/negotiate", {TORNELL_HTTP_METHOD_GET, 0, 5, "secret"}, 0, "200", "ntlm ok"},
      {"NTLM, wrong password", ntlm + "/ntlm", {TORNELL_HTTP_METHOD_GET, 0, 4, "wrong"}, 151, "401", "denied"},
      {"Digest, wrong password", base + "/digest", {TORNELL_HTTP_METHOD_GET, 0, 1, "wrong"}, 151, "401", "log in"},
      {"404", base + "/nothing", {}, 151, "404", ""},
      // A body the server refuses before reading it never went whole.
      {"413 before the body", base + "/refuse", {TORNELL_HTTP_METHOD_POST, 8 << 20}, 151, "413", "", true},
      {"interrupted in event 2001", base + "/bytes/10", {TORNELL_HTTP_METHOD_GET, 0, -1, nullptr, true}, 301, "", ""},
      // What used to end otherwise in one mode than in the other.
      {"HTTP/2 upload cut by RST_STREAM", h2 + "/upload-rst", h2Upload, 162, "", ""},
      {"HTTP/2 upload left unprocessed by a GOAWAY", h2 + "/upload-goaway", h2Upload, 162, "", ""},
      {"HTTP/2 upload, GOAWAY then a close", h2 + "/upload-goaway-close", h2Upload, 162, "", ""},
      {"HTTP/2 413 before the body", h2 + "/early-answer", h2Upload, 151, "413", "too large", true},
      {"HTTP/1.1 413, the server reading on", base + "/refuse-late", {TORNELL_HTTP_METHOD_POST, 8 << 20}, 151, "413",
       "", true, false, nullptr, 4 << 20},
      {"a close after the head", base + "/cut", {}, 107, "200", "*"},
      {"TLS to a plain port", plainPort + "/", {}, 276, "", ""},
      {"a certificate for another name", otherName + "/", refused, 280, "", ""},
      {"INITIAL_WINDOW_SIZE 2^31", h2 + "/ok", h2Small, 3, "", "", false, false, "/window-once"},
      {"a reset in the middle of an upload", base + "/reset-upload", {TORNELL_HTTP_METHOD_POST, 8 << 20}, 104, "", "",
       true, true},
      {"a redirect to a name that does not resolve", base + "/to/302/http://no-such-host.invalid/", {}, -2, "", ""},
      {"an AttachedFile that got shorter", base + "/echo", shortFile, 151, "", ""},
      // A server that reads nothing of the upload and floods control frames.
      {"HTTP/2 PING flood", h2 + "/flood-upload/ping", h2Flooded, 11, "", ""},
      {"HTTP/2 SETTINGS flood", h2 + "/flood-upload/settings", h2Flooded, 11, "", ""},
      // No read takes 1,000 of them: only the answers kept behind the
      // stuck upload count.
      {"HTTP/2 PING flood, paced", h2 + "/flood-upload/ping-paced", h2Flooded, 11, "", ""},
  };
  const auto run = [&](const Row& row, bool asynchronous) {
    if (row.settings.shortenFileTo >= 0) {
      std::ofstream(cutFile, std::ios::binary | std::ios::trunc) << std::string(1000000, 'c');
    }
    if (row.mode != nullptr) {
      Settings first;
      first.version = row.settings.version;
      EXPECT_EQ(RunOnce(h2 + row.mode, first, false).code, 0);
    }
    Outcome out = RunOnce(row.url, row.settings, asynchronous);
    if (row.sunkBelow > 0) {
      Settings plain;
      const Outcome sunk = RunOnce(base + "/sunk", plain, false);
      EXPECT_GE(std::stol(sunk.body.empty() ? "-1" : sunk.body), 0) << sunk.body;
      EXPECT_LT(std::stol(sunk.body.empty() ? "-1" : sunk.body), row.sunkBelow) << (asynchronous ? "async" : "blocking");
    }
    return out;
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Outcome blocking = run(row, false);
    Outcome twin = run(row, true);
    if (row.resetLike) {
      for (Outcome* o : {&blocking, &twin}) {
        const bool reset = (o->code == 104 && o->text == "[104] Connection reset by peer.") ||
                           (o->code == 107 && o->text == "Connection closed.");
        EXPECT_TRUE(reset) << o->code << " " << o->text;
        if (reset) {
          o->code = 104;
          o->text = "reset";
        }
      }
    }
    EXPECT_EQ(blocking.code, row.code) << blocking.text;
    EXPECT_FALSE(blocking.code != 0 && blocking.text.empty());
    EXPECT_NE(blocking.status.find(row.status), std::string::npos) << blocking.status;
    if (row.body != "*") {
      EXPECT_EQ(blocking.body, row.body);
    }
    // A whole answer ends the asynchronous request with EndTransfer(1),
    // whatever its status, where the blocking call returns the status's error.
    const bool answered = !twin.trace.empty() && twin.trace.back() == "end 1" && twin.code == 0;
    if (answered && blocking.code != 0) {
      EXPECT_EQ(blocking.text.rfind("HTTP protocol error. " + blocking.status.substr(9, 3), 0), 0u) << blocking.text;
    } else {
      EXPECT_EQ(twin.code, blocking.code) << twin.text;
      EXPECT_EQ(twin.text, blocking.text);
    }
    EXPECT_EQ(twin.status, blocking.status);
    EXPECT_EQ(twin.body, blocking.body);
    EXPECT_EQ(Joined(twin.trace, row.refusedBody), Joined(blocking.trace, row.refusedBody));
  }
}

// The host's loop is never held by an upload: a server takes a 5 MB body
// over about 5 s, and a small GET beside it in the same loop ends long
// before the upload does. Over HTTP/1.1 the socket's buffer fills, over
// HTTP/2 the server's flow-control windows open slowly.
TEST(HttpAsyncTwin, AnUploadNeverHoldsTheHostsLoop) {
  PeerProcess plain, secure;
  testsupport::ScratchDir dir{"h2-upload"};
  REQUIRE_OR_SKIP(StartLoopPeer(plain), "python3 is missing");
  REQUIRE_OR_SKIP(StartH2Peer(secure, dir), "python3-hpack, openssl or the test PKI is missing");
  struct Row {
    const char* name;
    std::string upload;
    std::string small;
    const char* version;
    std::string answer;  // the server's word on the body it took
  };
  const std::string body(5 << 20, 'u');
  const std::string h2 = "https://127.0.0.1:" + std::to_string(secure.port());
  const std::string h1 = "http://127.0.0.1:" + std::to_string(plain.port());
  const std::vector<Row> rows = {
      // 64 KB every 60 ms.
      {"HTTP/1.1", h1 + "/slowread/60", h1 + "/bytes/1000", "1.1", "POST " + std::to_string(body.size())},
      {"HTTP/2", h2 + "/slow-upload", h2 + "/ok", "2.0", "got " + std::to_string(body.size())},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PollHost loop;
    HttpOnLoop upload(loop, -30), bystander(loop, -30);
    for (HttpOnLoop* http : {&upload, &bystander}) {
      Tornell_HTTP_Set(http->handle, TORNELL_HTTP_PROP_HTTP_VERSION, 0, row.version, 0);
      http->onEvent = [](LoopComponent&, int id, void** argv) {
        if (id == TORNELL_HTTP_EVENT_SSL_SERVER_AUTHENTICATION) argv[4] = Int(1);
      };
    }
    Tornell_HTTP_Set(upload.handle, TORNELL_HTTP_PROP_POST_DATA, 0, body.data(), static_cast<int>(body.size()));
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(upload.Do(TORNELL_HTTP_METHOD_POST, const_cast<char*>(row.upload.c_str())), 0)
        << Tornell_HTTP_GetLastError(upload.handle);
    // Once the upload is under way, the small request starts.
    ASSERT_FALSE(loop.Run([] { return false; }, 500));
    ASSERT_EQ(bystander.Get(row.small), 0);
    ASSERT_TRUE(loop.Run([&] { return bystander.Ends() > 0; }, 10000));
    const double bystanderDone = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(bystander.Count(TORNELL_HTTP_EVENT_ERROR), 0);
    ASSERT_TRUE(loop.Run([&] { return upload.Ends() > 0; }, 30000));
    const double uploadDone = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(upload.Count(TORNELL_HTTP_EVENT_ERROR), 0) << (upload.events.empty() ? "" : upload.events.back().text);
    EXPECT_EQ(upload.Kept(), row.answer);
    // The body sent whole, then the answer received.
    EXPECT_EQ(upload.Count(TORNELL_HTTP_EVENT_END_TRANSFER), 2);
    EXPECT_GT(uploadDone, 4.0);
    EXPECT_LT(bystanderDone, uploadDone - 2.0);
    EXPECT_LT(loop.longestPoll, 1.0);
  }
}

// Over HTTP/2, a request the server did not process goes once more on a new
// connection, asynchronous as blocking: a stream refused, one above the last
// stream of a GOAWAY, and a body request whose connection the server answered
// with GOAWAY in place of its SETTINGS; a second refusal ends it.
TEST(HttpAsyncTwin, AnUnprocessedHttp2RequestGoesOnceMore) {
  struct Row {
    const char* name;
    const char* mode;  // asked for first, by a request of its own
    const char* path;
    int method;
    int code;
    std::string body;
  };
  const std::vector<Row> rows = {
      {"refused stream", nullptr, "/refuse-once", TORNELL_HTTP_METHOD_GET, 0, "hello"},
      {"GOAWAY in place of SETTINGS", "/preface-goaway-once", "/settled-body", TORNELL_HTTP_METHOD_POST, 0, "got 4"},
      {"GOAWAY in place of SETTINGS, always", "/preface-goaway-always", "/settled-body", TORNELL_HTTP_METHOD_POST,
       162, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Outcome runs[2];
    for (const bool asynchronous : {false, true}) {
      // A server of its own for each run: what it does once is done anew.
      PeerProcess peer;
      testsupport::ScratchDir dir{"h2-twin"};
      REQUIRE_OR_SKIP(StartH2Peer(peer, dir), "python3-hpack, openssl or the test PKI is missing");
      const std::string base = "https://127.0.0.1:" + std::to_string(peer.port());
      Settings settings;
      settings.version = "2.0";
      if (row.mode != nullptr) {
        ASSERT_EQ(RunOnce(base + row.mode, settings, false).code, 0);
      }
      settings.method = row.method;
      if (row.method == TORNELL_HTTP_METHOD_POST) settings.postData = "data";
      runs[asynchronous ? 1 : 0] = RunOnce(base + row.path, settings, asynchronous);
    }
    EXPECT_EQ(runs[0].code, row.code) << runs[0].text;
    EXPECT_EQ(runs[0].body, row.body);
    EXPECT_EQ(runs[1].code, runs[0].code) << runs[1].text;
    EXPECT_EQ(runs[1].text, runs[0].text);
    EXPECT_EQ(runs[1].body, runs[0].body);
    EXPECT_EQ(runs[1].status, runs[0].status);
    EXPECT_EQ(Joined(runs[1].trace), Joined(runs[0].trace));
  }
}

// A chunked body of one-byte chunks goes out over many short calls: no call
// into the component sends the whole body, and both modes report the same
// progress for it. 128 KB is eight times the bound on one call's pieces and
// three times what a budget of bytes alone would let one call send of them
// (256 KB of six-byte frames), and it costs an eighth of a megabyte's
// million events.
TEST(HttpAsyncTwin, TinyChunksNeverHoldACall) {
  PeerProcess peer;
  REQUIRE_OR_SKIP(StartLoopPeer(peer), "python3 is missing");
  const std::string url = "http://127.0.0.1:" + std::to_string(peer.port()) + "/chunked-echo";
  constexpr size_t kPieces = size_t{1} << 17;
  const std::string body(kPieces, 't');
  Outcome runs[2];
  for (const bool asynchronous : {false, true}) {
    SCOPED_TRACE(asynchronous ? "asynchronous" : "blocking");
    PollHost loop;
    HttpOnLoop http(loop, asynchronous ? -30 : 30);
    Tornell_HTTP_Set(http.handle, TORNELL_HTTP_PROP_POST_DATA, 0, body.data(), static_cast<int>(body.size()));
    std::string answer(64, '\0');
    for (const char* key : {"UseChunkedEncoding=true", "ChunkSize=1"}) {
      char* argv[2] = {const_cast<char*>(key), answer.data()};
      int lengths[2] = {0, 0};
      ASSERT_EQ(Tornell_HTTP_Do(http.handle, TORNELL_HTTP_METHOD_CONFIG, 2, reinterpret_cast<void**>(argv), lengths), 0);
    }
    // Counted as they come: the events of every piece are too many to walk
    // at each turn of the loop.
    bool ended = false;
    http.onEvent = [&](LoopComponent&, int id, void** argv) {
      ended = ended || id == TORNELL_HTTP_EVENT_ERROR || (id == TORNELL_HTTP_EVENT_END_TRANSFER && argv[0] == Int(1));
    };
    // The host's own record grows in one step, not in a call of ours.
    http.events.reserve(kPieces + 1000);
    Outcome& out = runs[asynchronous ? 1 : 0];
    out.code = http.Do(TORNELL_HTTP_METHOD_POST, const_cast<char*>(url.c_str()));
    ASSERT_EQ(out.code, 0) << Tornell_HTTP_GetLastError(http.handle);
    if (asynchronous) {
      ASSERT_TRUE(loop.Run([&] { return ended; }, 120000));
      EXPECT_EQ(http.Count(TORNELL_HTTP_EVENT_ERROR), 0);
      // Each call sends a bounded share of the pieces (some dozen events):
      // counted, not timed, so a loaded machine passes too.
      EXPECT_LT(loop.mostEventsInPoll, size_t{1} << 14);
      EXPECT_GT(loop.pollCalls, 1000);
    }
    for (const testsupport::LoopEvent& e : http.events) {
      if (!Trace(e).empty()) out.trace.push_back(Trace(e));
    }
    out.body = http.Kept();
  }
  EXPECT_EQ(runs[0].body, "POST " + std::to_string(kPieces));
  EXPECT_EQ(runs[1].body, runs[0].body);
  EXPECT_EQ(std::count(runs[0].trace.begin(), runs[0].trace.end(), "sent"), static_cast<long>(kPieces));
  EXPECT_EQ(Joined(runs[1].trace), Joined(runs[0].trace));
}

// A POST after a Digest login, redirected on the same host and then to
// another origin: each hop is one request, its body sent once. Only the
// login's first request holds its body back.
TEST(HttpAsyncTwin, APostAfterALoginGoesOnceAHop) {
  PeerProcess origin, other;
  REQUIRE_OR_SKIP(StartLoopPeer(origin) && StartLoopPeer(other), "python3 is missing");
  const std::string base = "http://127.0.0.1:" + std::to_string(origin.port());
  const std::string elsewhere = "http://127.0.0.1:" + std::to_string(other.port());
  const std::string url = base + "/login/302/to/307/" + elsewhere + "/echo";
  const Settings post{TORNELL_HTTP_METHOD_POST, 100000, 1, "pw"};
  const auto posts = [](const std::string& server) { return RunOnce(server + "/posts", Settings{}, false).body; };
  for (const bool asynchronous : {false, true}) {
    SCOPED_TRACE(asynchronous ? "asynchronous" : "blocking");
    posts(base);
    posts(elsewhere);
    const Outcome out = RunOnce(url, post, asynchronous);
    EXPECT_EQ(out.code, 0) << out.text;
    EXPECT_EQ(out.body, "POST 100000");
    const std::string login = "/login/302/to/307/" + elsewhere + "/echo";
    EXPECT_EQ(posts(base), "POST " + login + " 0\nPOST " + login + " 100000\nPOST /to/307/" + elsewhere +
                               "/echo 100000");
    EXPECT_EQ(posts(elsewhere), "POST /echo 100000");
  }
}
