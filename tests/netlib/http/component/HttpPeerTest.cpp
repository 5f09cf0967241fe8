// The component against real servers on 127.0.0.1, driven by the C host and
// by a class derived from HTTP: nginx for GET, WebDAV PUT and redirects, and
// a Python server that sends its body one byte at a time.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "HttpHandle.h"
#include "PeerProcess.h"
#include "TestFiles.h"
#include "TestSupport.h"
#include <tornell/http/HTTP.h>

namespace fs = std::filesystem;

namespace {

using testsupport::ReadFile;
using testsupport::Pattern;

class Folder : public testsupport::TempFolder {
 public:
  Folder() : TempFolder("httpcomp-test") {}
};

class NginxHost : public ::testing::Test {
 protected:
  // Writes a whole nginx site into the scratch folder and starts nginx on it, then creates the
  // component with the C host's callback. Every test in this fixture starts from a fresh server
  // and a fresh handle.
  void SetUp() override {
    // Skips instead of failing on machines without nginx.
    REQUIRE_OR_SKIP(!testsupport::FindProgram("nginx").empty(), "nginx is not installed");
    const fs::path d = dir_.path();
    fs::create_directories(d / "www" / "dav");
    // The tests read this file back from disk rather than calling Pattern again, so what they
    // compare is the file nginx actually serves.
    std::ofstream(d / "www" / "page.bin", std::ios::binary) << Pattern(300000, 7);
    // The port is chosen before the config is written because nginx needs a fixed listen address,
    // and the same port is handed to Start.
    const int port = testsupport::FreePort();
    std::ofstream conf(d / "nginx.conf");
    // Runs nginx in the foreground as a single process, so PeerProcess holds the server itself,
    // and its pid and error log stay inside the folder.
    conf << "daemon off; master_process off; worker_processes 1;\n"
         << "pid " << (d / "nginx.pid").string() << "; error_log " << (d / "error.log").string() << ";\n"
         << "events { worker_connections 64; }\nhttp {\n  access_log off;\n";
    // Each temp path points into the folder, so nginx writes nothing outside it.
    for (const char* t : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
      conf << "  " << t << "_temp_path " << (d / t).string() << ";\n";
    }
    // client_max_body_size 0 removes the size limit for the 70000-byte PUT, and
    // create_full_put_path lets a PUT create missing directories under /dav/.
    conf << "  server {\n    listen 127.0.0.1:" << port << ";\n    root " << (d / "www").string() << ";\n"
         << "    location /dav/ { dav_methods PUT DELETE; create_full_put_path on; client_max_body_size 0; }\n"
         << "    location = /moved { return 302 /page.bin; }\n  }\n}\n";
    conf.close();
    ASSERT_TRUE(nginx_.Start({"nginx", "-p", d.string(), "-c", (d / "nginx.conf").string()}, port,
                             (d / "nginx.out").string()));
    // The host is initialised before Create because its address is the callback's context. The
    // handle is stored back only afterwards, since it exists only once Create returns.
    HttpHostInit(host_.get());
    http_.reset(Tornell_HTTP_Create(HttpHostCallback, host_.get()));
    ASSERT_NE(http_, nullptr);
    host_->handle = http_.get();
  }

  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(nginx_.port()) + path; }

  // The event ids in order, without log and status lines, repeats folded.
  std::vector<int> Sequence() const {
    // Folds runs of the same id. For example, 1,13,6,6,6,12,14,14,4 becomes 1,13,6,12,14,4, while
    // the ids 2, 7 and 11 are skipped wherever they appear.
    std::vector<int> ids;
    for (int i = 0; i < host_->count; ++i) {
      const int id = host_->events[i].id;
      if (id == 2 || id == 7 || id == 11) continue;
      if (ids.empty() || ids.back() != id) ids.push_back(id);
    }
    return ids;
  }

  // Members are destroyed in reverse order: the handle goes first, then the host its callback
  // writes into, then nginx, and the folder last.
  Folder dir_;
  testsupport::PeerProcess nginx_;
  std::unique_ptr<HttpHost> host_ = std::make_unique<HttpHost>();
  Http http_;
};

TEST_F(NginxHost, GetRaisesTheEventsInOrderAndKeepsTheBody) {
  ASSERT_EQ(HttpHostUrlMethod(http_.get(), 6, Url("/page.bin").c_str()), 0) << Tornell_HTTP_GetLastError(http_.get());
  const std::string file = ReadFile(dir_.path() / "www" / "page.bin");
  // The body is checked twice: once as the component kept it, and once as the callback collected
  // it in host_->body.
  EXPECT_TRUE(Body(http_.get()) == file);
  EXPECT_TRUE(std::string(host_->body, static_cast<size_t>(host_->bodyLength)) == file);
  // The last progress count must equal the whole file, 300000 bytes.
  EXPECT_EQ(host_->lastBytesTransferred, static_cast<long long>(file.size()));
  // Connected, Status, Header..., StartTransfer, Transfer..., EndTransfer; the
  // client's own close after the response raises no Disconnected, a peer's would.
  std::vector<int> ids = Sequence();
  // Only a trailing 3 is removed, so a 3 anywhere else in the list still fails the comparison.
  if (!ids.empty() && ids.back() == 3) ids.pop_back();
  EXPECT_EQ(ids, (std::vector<int>{1, 13, 6, 12, 14, 4}));
  EXPECT_STREQ(HttpHostGetText(http_.get(), 52, 0), "HTTP/1.1 200 OK");
  EXPECT_GT(HttpHostGetInt(http_.get(), 30), 0);
  EXPECT_EQ(Tornell_HTTP_GetLastErrorCode(http_.get()), 0);
}

TEST_F(NginxHost, PutThroughWebDavReadsBack) {
  const std::string upload = Pattern(70000, 11);
  // The 70000-byte upload is set through property 34 before the request that sends it.
  ASSERT_EQ(HttpHostSetBytes(http_.get(), 34, upload.data(), static_cast<int>(upload.size())), 0);
  ASSERT_EQ(HttpHostUrlMethod(http_.get(), 10, Url("/dav/put.bin").c_str()), 0)
      << Tornell_HTTP_GetLastError(http_.get());
  // The upload is checked against nginx's own copy on disk, independent of the component.
  EXPECT_TRUE(ReadFile(dir_.path() / "www" / "dav" / "put.bin") == upload);
  // Clears property 34 so the read-back request, which reuses the same handle, carries no body.
  ASSERT_EQ(HttpHostSetBytes(http_.get(), 34, nullptr, 0), 0);
  ASSERT_EQ(HttpHostUrlMethod(http_.get(), 6, Url("/dav/put.bin").c_str()), 0);
  EXPECT_TRUE(Body(http_.get()) == upload);
}

TEST_F(NginxHost, ARedirectRefusedByTheCallbackEndsTheRequest) {
  ASSERT_EQ(HttpHostSetInt(http_.get(), 21, 1), 0);
  // With redirectAccept 0 the host refuses the redirect. The request then ends with 151, that code
  // remains the last error, and event 8 has been raised exactly once.
  host_->redirectAccept = 0;
  EXPECT_EQ(HttpHostUrlMethod(http_.get(), 6, Url("/moved").c_str()), 151);
  EXPECT_EQ(Tornell_HTTP_GetLastErrorCode(http_.get()), 151);
  EXPECT_EQ(HttpHostCount(host_.get(), 8), 1);
  // Accepted, it is followed to the file.
  host_->redirectAccept = -1;
  ASSERT_EQ(HttpHostUrlMethod(http_.get(), 6, Url("/moved").c_str()), 0) << Tornell_HTTP_GetLastError(http_.get());
  EXPECT_TRUE(Body(http_.get()) == ReadFile(dir_.path() / "www" / "page.bin"));
}

TEST_F(NginxHost, NoRedirectBudgetGives310) {
  const char* answer = nullptr;
  ASSERT_EQ(HttpHostSetInt(http_.get(), 21, 1), 0);
  // A budget of zero attempts turns the very first redirect into 310, without the callback being
  // asked.
  ASSERT_EQ(HttpHostConfig(http_.get(), "MaxRedirectAttempts=0", &answer), 0);
  EXPECT_EQ(HttpHostUrlMethod(http_.get(), 6, Url("/moved").c_str()), 310);
}

TEST_F(NginxHost, WithoutACallbackTheComponentStillFetches) {
  // With no callback and no context, the request must still complete and keep its body.
  Http quiet(Tornell_HTTP_Create(nullptr, nullptr));
  ASSERT_EQ(HttpHostUrlMethod(quiet.get(), 6, Url("/page.bin").c_str()), 0) << Tornell_HTTP_GetLastError(quiet.get());
  EXPECT_TRUE(Body(quiet.get()) == ReadFile(dir_.path() / "www" / "page.bin"));
}

TEST_F(NginxHost, DestroyAfterAnInterruptedAction) {
  // Makes the host interrupt from its transfer event. The action then returns 301, and property 25
  // reads 1 afterwards.
  host_->interruptOnTransfer = 1;
  EXPECT_EQ(HttpHostUrlMethod(http_.get(), 6, Url("/page.bin").c_str()), 301);
  EXPECT_EQ(HttpHostGetInt(http_.get(), 25), 1);
  // The leak check at exit covers what Destroy leaves behind.
  http_.reset();
}

// The host's answer to the certificate event decides, whatever the check found.
TEST(HttpPeer, TheHostAnswersForTheServerCertificate) {
  REQUIRE_OR_SKIP(!testsupport::FindProgram("openssl").empty(), "openssl is not installed");
  Folder dir;
  const std::string d = dir.path().string();
  const std::string make = "cd " + d + " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes " +
                           "-subj /CN=localhost -days 2 -keyout key.pem -out cert.pem >/dev/null 2>&1";
  // std::system returns 0 only when the shell command exits with status 0.
  ASSERT_EQ(std::system(make.c_str()), 0);
  std::ofstream(dir.path() / "page.txt", std::ios::binary) << Pattern(5000, 3);
  testsupport::PeerProcess server;
  // -WWW serves the folder it runs in.
  ASSERT_TRUE(server.Start({"/bin/sh", "-c", "cd " + d + " && exec openssl s_server -accept 127.0.0.1:{port} " +
                            "-cert cert.pem -key key.pem -WWW -quiet"}));
  const std::string url = "https://127.0.0.1:" + std::to_string(server.port()) + "/page.txt";
  // Each pass builds its own host and handle, so the refused pass leaves nothing behind for the
  // accepted one.
  for (int accept : {0, 1}) {
    SCOPED_TRACE(accept);
    auto host = std::make_unique<HttpHost>();
    HttpHostInit(host.get());
    host->serverAccept = accept;
    Http http(Tornell_HTTP_Create(HttpHostCallback, host.get()));
    const int code = HttpHostUrlMethod(http.get(), 6, url.c_str());
    // Event 10 is raised once per request, whichever answer the host gives.
    ASSERT_EQ(HttpHostCount(host.get(), 10), 1);
    EXPECT_GT(host->certificateLength, 0);
    if (accept == 1) {
      EXPECT_EQ(code, 0) << Tornell_HTTP_GetLastError(http.get());
      EXPECT_TRUE(Body(http.get()) == Pattern(5000, 3));
    } else {
      // A refused certificate must both fail the request and leave no body.
      EXPECT_NE(code, 0);
      EXPECT_EQ(Body(http.get()), "");
    }
  }
}

// Interrupt from inside a Transfer event of a body that trickles in.
class Interrupting : public tornell::HTTP {
 public:
  // Counts only Direction 1 transfers. On the third one it calls Do with method 8 on its own
  // handle, from inside the event, with a single empty argument.
  int FireTransfer(tornell::HTTPTransferEventParams* e) override {
    if (e->Direction == 1 && ++transfers == 3) {
      void* argv[1] = {nullptr};
      int lengths[1] = {0};
      Tornell_HTTP_Do(Handle(), 8, 0, argv, lengths);
    }
    return 0;
  }
  int transfers = 0;
};

TEST(HttpPeer, InterruptFromATransferEventEndsTheGet) {
  const fs::path script = testsupport::SourceDir() / "tests/netlib/http/component/slow_body.py";
  // Skips when python3 is missing, since the slow server is a Python script.
  REQUIRE_OR_SKIP(!testsupport::FindProgram("/usr/bin/python3").empty(), "python3 is not installed");
  testsupport::PeerProcess server;
  ASSERT_TRUE(server.Start({"/usr/bin/python3", script.string(), "{port}"}));
  Interrupting http;
  EXPECT_EQ(http.Get(("http://127.0.0.1:" + std::to_string(server.port()) + "/slow").c_str()), 301);
  // A count of exactly 3 shows that no further Direction 1 transfer events fired after the
  // interrupt.
  EXPECT_EQ(http.transfers, 3);
  EXPECT_STREQ(http.GetLastError(), "Interrupted.");
  char* data = nullptr;
  int length = 0;
  EXPECT_EQ(http.GetTransferredData(data, length), 0);
  // The body trickles in one byte at a time, so an early interrupt keeps only a short prefix,
  // under 200 bytes.
  EXPECT_LT(length, 200);
}

// Hostile answers through the component's entry points: a cookie flood is
// bounded, cookies with control bytes are not raised, a loose Content-Length
// fails the Get, and an absolute time-out holds against a server that never
// stops sending.
class CookieCounting : public tornell::HTTP {
 public:
  // Records each raised cookie name in the order the events arrive.
  int FireSetCookie(tornell::HTTPSetCookieEventParams* e) override {
    names.push_back(e->Name);
    return 0;
  }
  std::vector<std::string> names;
};

TEST(HttpPeer, HostileAnswersThroughTheEntryPoints) {
  const fs::path script = testsupport::SourceDir() / "tests/netlib/http/protocol/http1_peer.py";
  REQUIRE_OR_SKIP(!testsupport::FindProgram("/usr/bin/python3").empty(), "python3 is not installed");
  testsupport::PeerProcess server;
  ASSERT_TRUE(server.Start({"/usr/bin/python3", script.string(), "{port}"}));
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  {
    CookieCounting http;
    // Thread CPU time leaves out time spent waiting on the network, so the 5-second bound measures
    // only the work of handling 8000 cookies.
    const auto start = testsupport::ThreadCpuTime();
    EXPECT_EQ(http.Get((base + "/cookies/8000").c_str()), 0) << http.GetLastError();
    EXPECT_LT(testsupport::ThreadCpuTime() - start, std::chrono::seconds(5));
    // Of the 8000 cookies, exactly 1000 events are raised, the last named c999.
    ASSERT_EQ(http.names.size(), 1000u);
    EXPECT_EQ(http.names.back(), "c999");
  }
  {
    CookieCounting http;
    EXPECT_EQ(http.Get((base + "/ctlcookies").c_str()), 0) << http.GetLastError();
    // Of the cookies sent, only the one named good is raised.
    EXPECT_EQ(http.names, std::vector<std::string>{"good"});
  }
  {
    tornell::HTTP http;
    // The Get fails with 151 and the protocol-error message naming Content-Length.
    EXPECT_EQ(http.Get((base + "/length/wrap").c_str()), 151);
    EXPECT_STREQ(http.GetLastError(), "HTTP protocol error. Invalid Content-Length header.");
  }
  {
    tornell::HTTP http;
    // Config returns a non-null answer when it accepts a setting.
    ASSERT_NE(http.Config("AbsoluteTimeout=true"), nullptr);
    const long one = 1;
    ASSERT_EQ(HttpHostSetInt(http.Handle(), 53, one), 0);  // Timeout
    // Caps the kept data at 1000 bytes while the endless body keeps streaming.
    ASSERT_NE(http.Config("TransferredDataLimit=1000"), nullptr);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(http.Get((base + "/endlessbody").c_str()), 301);
    // The 3-second bound leaves room above the timeout of 1, which must end the Get with
    // "Timeout." even though data keeps arriving.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_STREQ(http.GetLastError(), "Timeout.");
  }
}

}  // namespace
