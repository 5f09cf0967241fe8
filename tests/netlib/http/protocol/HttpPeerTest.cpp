// Whole requests against real servers on 127.0.0.1: nginx (keep-alive, WebDAV
// PUT and DELETE, gzip, redirects), Python's HTTP/1.0 http.server, and
// openssl s_server for https. Uploads are compared with the file the server
// wrote, downloads with the file it served.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Http1Client.h"
#include "PeerProcess.h"
#include "TestFiles.h"
#include "TestSupport.h"
#include <tornell/http/base/HttpStatus.h>

using namespace tornell;
using http1test::Client;
namespace fs = std::filesystem;

namespace {

using testsupport::ReadFile;
using testsupport::WriteFile;
using testsupport::Pattern;

// Builds text by appending numbered lines until the length reaches at least `size`, so the result
// may run past `size` by up to one line. Each line is the 44-character phrase, the current length
// and a newline: the first line is "…dog 0\n" (46 characters), and the second starts at 46, giving
// 47 more and a total of 93. The output depends only on `size`, so tests compare a download with a
// second call.
std::string Words(size_t size) {
  std::string out;
  while (out.size() < size) out += "the quick brown fox jumps over the lazy dog " + std::to_string(out.size()) + "\n";
  return out;
}

// Test folder made through TempFolder with the name "http1-test".
class Folder : public testsupport::TempFolder {
 public:
  Folder() : TempFolder("http1-test") {}
};

// Fixture that writes the files nginx serves, optionally makes a certificate for an https server,
// and starts one nginx. A plain server listens on `nginx_.port()`, and an https server listens on
// `tlsPort_` when that is not 0. Tests read `access.log`, whose lines start with nginx's
// connection number, to tell which requests shared a connection.
class Nginx : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_OR_SKIP(!testsupport::FindProgram("nginx").empty(), "nginx is not installed");
    const fs::path d = dir_.path();
    // `gz` holds the text the gzip location compresses, and `up` is where the WebDAV location
    // stores PUT uploads.
    fs::create_directories(d / "www" / "gz");
    fs::create_directories(d / "www" / "up");
    WriteFile(d / "www" / "small.txt", Pattern(100, 1));
    // 3 << 20 is 3,145,728 bytes, large enough to need many reads.
    WriteFile(d / "www" / "big.bin", Pattern(3 << 20, 2));
    WriteFile(d / "www" / "gz" / "text.txt", Words(300000));
    // An https server too, when openssl can make its certificate.
    const std::string make = "cd '" + d.string() + "' && openssl req -x509 -newkey ec -pkeyopt " +
                             "ec_paramgen_curve:P-256 -nodes -subj /CN=localhost -days 2 -keyout srv.key " +
                             "-out srv.crt >/dev/null 2>&1";
    // https is set up only when openssl exists and the shell command exits with 0; otherwise
    // `tlsPort_` stays 0 and the https test does not run.
    const bool tls = !testsupport::FindProgram("openssl").empty() && std::system(make.c_str()) == 0;
    // A free port may be taken by another program before nginx binds it: a
    // few tries, each with a port of its own.
    bool started = false;
    // Stops at the first successful start; each retry picks new ports and rewrites the config.
    for (int i = 0; i < 3 && !started; ++i) started = StartNginx(d, tls);
    ASSERT_TRUE(started);
    // Start is told only the plain port, so the https port is polled here for up to 500 × 10 ms =
    // 5 s.
    for (int i = 0; i < 500 && tlsPort_ != 0 && !testsupport::IsListening(tlsPort_); ++i) usleep(10000);
  }
  // Writes `nginx.conf` for the ports picked here and starts nginx; it returns false when that
  // start fails.
  bool StartNginx(const fs::path& d, bool tls) {
    const int port = testsupport::FreePort();
    tlsPort_ = tls ? testsupport::FreePort() : 0;
    std::ofstream conf(d / "nginx.conf");
    // `daemon off` and `master_process off` keep a single nginx process in the foreground. The log
    // format writes `$connection` first, which the tests split off at the first space.
    conf << "daemon off; master_process off; worker_processes 1;\n"
         << "pid " << (d / "nginx.pid").string() << "; error_log " << (d / "error.log").string() << ";\n"
         << "events { worker_connections 64; }\nhttp {\n"
         << "  log_format c '$connection $request';\n"
         << "  access_log " << (d / "access.log").string() << " c;\n";
    // Every temp path points into the test folder, so nginx writes nothing outside it.
    for (const char* t : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
      conf << "  " << t << "_temp_path " << (d / t).string() << ";\n";
    }
    // `client_max_body_size 0` lifts nginx's default 1m limit on request bodies; the chunked test
    // sends "head-" plus 1,048,576 bytes, which is 1,048,581 bytes. `gzip_types *` with
    // `gzip_min_length 0` compresses any type at any size.
    conf << "  server {\n    listen 127.0.0.1:" << port << ";\n    root " << (d / "www").string() << ";\n"
         << "    location /up/ { dav_methods PUT DELETE; create_full_put_path on; client_max_body_size 0; }\n"
         << "    location /gz/ { gzip on; gzip_types *; gzip_min_length 0; }\n";
    // Exact locations /r301, /r302, /r303 and /r307 each answer with their code and point to
    // /small.txt.
    for (int code : {301, 302, 303, 307}) {
      conf << "    location = /r" << code << " { return " << code << " /small.txt; }\n";
    }
    conf << "  }\n";
    if (tlsPort_ != 0) {
      // Idle connections are closed after a second, as a busy server does.
      conf << "  server {\n    listen 127.0.0.1:" << tlsPort_ << " ssl;\n    keepalive_timeout 1s;\n"
           << "    ssl_certificate " << (d / "srv.crt").string() << "; ssl_certificate_key "
           << (d / "srv.key").string() << ";\n    root " << (d / "www").string() << ";\n  }\n";
    }
    conf << "}\n";
    conf.close();
    // Passes the plain port and the file for nginx's own output to PeerProcess.
    return nginx_.Start({"nginx", "-p", d.string(), "-c", (d / "nginx.conf").string()}, port,
                        (d / "nginx.out").string());
  }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(nginx_.port()) + path; }
  const fs::path& Dir() const { return dir_.path(); }

  Folder dir_;
  testsupport::PeerProcess nginx_;
  // Set again on each try in StartNginx, before the config is written.
  int tlsPort_ = 0;  // 0: no https server
};

// Six requests run with keep-alive on one client. The test then reads the access log after
// stopping nginx and requires every line to carry the same connection number.
TEST_F(Nginx, EveryMethodOnOneKeptConnection) {
  Client client;
  client.SetHttpKeepAlive(1);
  static_cast<void>(client.PostData().Set("abc"));
  WriteFile(Dir() / "attach.bin", Pattern(70000, 3));
  // The PUT body is the post data followed by the attached file, so the stored file must be "abc"
  // and then the 70000 bytes.
  ASSERT_EQ(client.settings_.attachedFile.Set((Dir() / "attach.bin").c_str()), 0);
  ASSERT_EQ(client.Run(kHttpPut, Url("/up/a.bin")), 0) << client.GetLastErrorText();
  EXPECT_EQ(client.GetStatusCode(), 201);
  EXPECT_EQ(ReadFile(Dir() / "www" / "up" / "a.bin"), "abc" + Pattern(70000, 3));
  EXPECT_GT(client.events.uploadCalls, 0);

  // Both sources are cleared, so the GET and HEAD that follow carry no body.
  client.PostData().Clear();
  client.settings_.attachedFile.Clear();
  ASSERT_EQ(client.Run(kHttpGet, Url("/small.txt")), 0) << client.GetLastErrorText();
  EXPECT_EQ(client.Body(), Pattern(100, 1));
  ASSERT_EQ(client.Run(kHttpHead, Url("/small.txt")), 0);
  EXPECT_EQ(client.Body(), "");
  EXPECT_EQ(client.GetContentLength(), 100);
  // nginx refuses POST on a static file with 405, and Run reports that as a protocol error with
  // the status text.
  static_cast<void>(client.PostData().Set("x=1"));
  EXPECT_EQ(client.Run(kHttpPost, Url("/small.txt")), kHttpStatusProtocolError);
  EXPECT_STREQ(client.GetLastErrorText(), "HTTP protocol error. 405 Not Allowed.");
  client.PostData().Clear();
  ASSERT_EQ(client.Run(kHttpDelete, Url("/up/a.bin")), 0) << client.GetLastErrorText();
  EXPECT_EQ(client.GetStatusCode(), 204);
  EXPECT_FALSE(fs::exists(Dir() / "www" / "up" / "a.bin"));
  // The file was just deleted, so this GET fails with a protocol error and still counts as the
  // sixth log line.
  EXPECT_EQ(client.Run(kHttpGet, Url("/up/a.bin")), kHttpStatusProtocolError);

  // nginx numbers its connections: one for all six requests.
  nginx_.Stop();
  // The log is read only after Stop, once nginx has written all of it.
  std::istringstream log(ReadFile(Dir() / "access.log"));
  std::string line, first;
  int lines = 0;
  while (std::getline(log, line)) {
    // The connection number is the text before the first space of each line.
    const std::string id = line.substr(0, line.find(' '));
    if (first.empty()) first = id;
    EXPECT_EQ(id, first) << line;
    ++lines;
  }
  // The six requests are PUT, GET, HEAD, POST, DELETE and GET.
  EXPECT_EQ(lines, 6);
}

TEST_F(Nginx, ChunkedUploadsMatchTheStoredFile) {
  WriteFile(Dir() / "attach.bin", Pattern(1 << 20, 4));
  // Each chunk size gets a new client, and both PUTs write to the same path, whose content is
  // checked after each one.
  for (int chunkSize : {0, 1000}) {
    Client client;
    client.settings_.useChunkedEncoding = 1;
    client.settings_.chunkSize = chunkSize;
    static_cast<void>(client.PostData().Set("head-"));
    ASSERT_EQ(client.settings_.attachedFile.Set((Dir() / "attach.bin").c_str()), 0);
    ASSERT_EQ(client.Run(kHttpPut, Url("/up/c.bin")), 0) << client.GetLastErrorText();
    // `==` inside EXPECT_TRUE reports a mismatch without printing both megabyte-long strings.
    EXPECT_TRUE(ReadFile(Dir() / "www" / "up" / "c.bin") == "head-" + Pattern(1 << 20, 4)) << chunkSize;
  }
}

TEST_F(Nginx, DownloadsIntoMemoryAndIntoAFile) {
  const std::string big = Pattern(3 << 20, 2);
  Client memory;
  ASSERT_EQ(memory.Run(kHttpGet, Url("/big.bin")), 0) << memory.GetLastErrorText();
  EXPECT_TRUE(memory.Body() == big);
  // The `received` count must equal the whole body, with exactly one start event and one end
  // event.
  EXPECT_EQ(memory.events.received, static_cast<int64_t>(big.size()));
  EXPECT_EQ(memory.events.starts, 1);
  EXPECT_EQ(memory.events.ends, 1);

  Client file;
  ASSERT_EQ(file.settings_.localFile.Set((Dir() / "copy.bin").c_str()), 0);
  ASSERT_EQ(file.Run(kHttpGet, Url("/big.bin")), 0) << file.GetLastErrorText();
  // With a local file set, the body goes to the file and nothing is kept in memory.
  EXPECT_TRUE(file.Body().empty());
  EXPECT_TRUE(ReadFile(Dir() / "copy.bin") == big);

  Client unwritable;
  // Setting the name succeeds; the missing directories make Run fail when it opens the file.
  ASSERT_EQ(unwritable.settings_.localFile.Set((Dir() / "no" / "such" / "dir.bin").c_str()), 0);
  EXPECT_EQ(unwritable.Run(kHttpGet, Url("/small.txt")), kStatusCannotOpenFile);
  EXPECT_STREQ(unwritable.GetLastErrorText(), "Can't open local file for writing.");
}

TEST_F(Nginx, GzipBodiesAreDecodedWhenAllowed) {
  Client client;
  client.settings_.allowHttpCompression = 1;
  ASSERT_EQ(client.Run(kHttpGet, Url("/gz/text.txt")), 0) << client.GetLastErrorText();
  EXPECT_STREQ(client.ResponseHeaders().Find("Content-Encoding"), "gzip");
  EXPECT_TRUE(client.Body() == Words(300000));
  // Words(300000) yields at least 300,000 bytes, so fewer than 75,000 bytes on the wire shows that
  // the gzip body was decoded on the client.
  EXPECT_LT(client.GetBytesTransferred(), 300000 / 4);
}

TEST_F(Nginx, Redirects) {
  // Both follow modes must reach /small.txt through each of the four codes in exactly one
  // redirect.
  for (int follow : {1, 2}) {
    for (const char* path : {"/r301", "/r302", "/r303", "/r307"}) {
      Client client;
      client.SetFollowRedirects(follow);
      ASSERT_EQ(client.Run(kHttpGet, Url(path)), 0) << path << ": " << client.GetLastErrorText();
      EXPECT_EQ(client.Body(), Pattern(100, 1)) << path;
      EXPECT_EQ(client.events.redirects.size(), 1u);
      EXPECT_EQ(client.events.ends, 1) << path;  // the redirect's own body raised none
    }
  }
  // A POST repeats as a GET after 303, and after 302 only when asked to.
  struct Case {
    const char* path;
    int getOn302;
    int result;
  };
  // 303 and 302 with getOn302Redirect set turn the POST into a GET of /small.txt, which succeeds.
  // Plain 302 and 307 repeat the POST, which /small.txt refuses with 405, so Run returns a
  // protocol error.
  for (const Case& c : {Case{"/r303", 0, 0}, Case{"/r302", 1, 0}, Case{"/r302", 0, kHttpStatusProtocolError},
                        Case{"/r307", 0, kHttpStatusProtocolError}}) {
    Client client;
    client.SetFollowRedirects(1);
    client.settings_.getOn302Redirect = c.getOn302;
    static_cast<void>(client.PostData().Set("x=1"));
    EXPECT_EQ(client.Run(kHttpPost, Url(c.path)), c.result) << c.path << " " << client.GetLastErrorText();
  }
}

TEST(HttpPeers, PythonHttp10Server) {
  REQUIRE_OR_SKIP(!testsupport::FindProgram("/usr/bin/python3").empty(), "python3 is not installed");
  Folder dir;
  WriteFile(dir.path() / "page.html", Words(20000));
  testsupport::PeerProcess server;
  ASSERT_TRUE(server.Start({"/usr/bin/python3", "-m", "http.server", "{port}", "--bind", "127.0.0.1", "--directory",
                            dir.path().string()}));
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  // http.server answers as HTTP/1.0 whether or not keep-alive is asked for, and both a GET and a
  // HEAD must work in each case.
  for (int keepAlive : {0, 1}) {
    Client client;
    client.SetHttpKeepAlive(keepAlive);
    ASSERT_EQ(client.Run(kHttpGet, base + "/page.html"), 0) << client.GetLastErrorText();
    EXPECT_EQ(std::string(client.GetResponseVersion()), "HTTP/1.0");
    EXPECT_TRUE(client.Body() == Words(20000));
    ASSERT_EQ(client.Run(kHttpHead, base + "/page.html"), 0) << client.GetLastErrorText();
    EXPECT_EQ(client.Body(), "");
  }
}

// Event sink that accepts any server certificate, as every https test here uses a certificate made
// with `openssl req -x509`.
class Accepting : public http1test::EventLog {
 public:
  int FireSSLServerAuthentication(const char*&, int&, const char*&, const char*&, const char*&, int& accept) override {
    accept = 1;
    return 0;
  }
};

// A kept https connection carries the next request until nginx closes it
// (keepalive_timeout, with its close_notify); then the next one, a POST
// that must not be sent on a dead connection, goes on a new connection.
TEST_F(Nginx, HttpsKeptConnectionIsReusedUntilTheServerClosesIt) {
  // The test needs the https server that SetUp creates only when openssl made its certificate.
  REQUIRE_OR_SKIP(tlsPort_ != 0, "openssl is not installed");
  Client client;
  Accepting accepting;
  client.SetEventSink(static_cast<ComponentHandle*>(&accepting));
  client.SetHttpKeepAlive(1);
  const std::string url = "https://127.0.0.1:" + std::to_string(tlsPort_) + "/small.txt";
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(client.Run(kHttpGet, url), 0) << client.GetLastErrorText();
    EXPECT_EQ(client.Body(), Pattern(100, 1));
  }
  // The waiting time of up to 1000 × 10 ms = 10 s covers nginx's 1 s keepalive_timeout on the
  // https server.
  for (int i = 0; i < 1000 && client.IdleConnectionUsable(); ++i) usleep(10000);
  ASSERT_FALSE(client.IdleConnectionUsable());
  static_cast<void>(client.PostData().Set("x=1"));
  // The POST must go on a new connection, where it reaches nginx and gets 405 instead of failing
  // on the closed one.
  EXPECT_EQ(client.Run(kHttpPost, url), kHttpStatusProtocolError);
  EXPECT_STREQ(client.GetLastErrorText(), "HTTP protocol error. 405 Not Allowed.");

  // nginx logs a request once it has sent the answer, so the client may
  // read the answer first.
  std::string text;
  // Polls for up to 500 reads until three log lines appear; the first read happens without a
  // pause.
  for (int i = 0; i < 500 && std::count(text.begin(), text.end(), '\n') < 3; ++i) {
    if (i != 0) usleep(10000);
    text = ReadFile(Dir() / "access.log");
  }
  nginx_.Stop();
  std::istringstream log(text);
  std::vector<std::string> ids;
  for (std::string line; std::getline(log, line);) ids.push_back(line.substr(0, line.find(' ')));
  ASSERT_EQ(ids.size(), 3u) << text;
  // The two GETs share a connection and the POST does not.
  EXPECT_EQ(ids[0], ids[1]);
  EXPECT_NE(ids[1], ids[2]);
}

TEST(HttpPeers, HttpsFromOpensslServer) {
  REQUIRE_OR_SKIP(!testsupport::FindProgram("openssl").empty(), "openssl is not installed");
  Folder dir;
  const std::string d = dir.path().string();
  const std::string make = "cd " + d + " && openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=localhost -days 2 " +
                           "-keyout key.pem -out cert.pem >/dev/null 2>&1";
  ASSERT_EQ(std::system(make.c_str()), 0);
  WriteFile(dir.path() / "page.txt", Pattern(200000, 5));
  const std::string cwd = fs::current_path().string();
  // `chdir` is restored before `started` is asserted, so a failed start does not leave the working
  // folder changed.
  ASSERT_EQ(chdir(d.c_str()), 0);  // -WWW serves the working folder
  testsupport::PeerProcess server;
  const bool started = server.Start({"openssl", "s_server", "-accept", "127.0.0.1:{port}", "-cert", d + "/cert.pem",
                                     "-key", d + "/key.pem", "-WWW", "-quiet"});
  ASSERT_EQ(chdir(cwd.c_str()), 0);
  ASSERT_TRUE(started);
  Client client;
  Accepting events;
  client.SetEventSink(static_cast<ComponentHandle*>(&events));
  // s_server takes one connection at a time and closes each after its answer.
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(client.Run(kHttpGet, "https://127.0.0.1:" + std::to_string(server.port()) + "/page.txt"), 0)
        << client.GetLastErrorText();
    EXPECT_TRUE(client.Body() == Pattern(200000, 5));
  }
}

}  // namespace

namespace {

// An https origin served by openssl s_server -WWW from `dir`.
bool StartHttpsOrigin(const Folder& dir, testsupport::PeerProcess& server) {
  // This returns false when the certificate cannot be made or the folder cannot be entered;
  // otherwise it restores the working folder and returns true only if that worked and the server
  // started.
  const std::string d = dir.path().string();
  const std::string make = "cd " + d + " && openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=localhost -days 2 " +
                           "-keyout key.pem -out cert.pem >/dev/null 2>&1";
  if (std::system(make.c_str()) != 0) return false;
  const std::string cwd = fs::current_path().string();
  if (chdir(d.c_str()) != 0) return false;
  const bool started = server.Start({"openssl", "s_server", "-accept", "127.0.0.1:{port}", "-cert", d + "/cert.pem",
                                     "-key", d + "/key.pem", "-WWW", "-quiet"});
  return chdir(cwd.c_str()) == 0 && started;
}

// A handshake that ends in a fatal alert, received or sent, leaves no socket
// behind: the next request connects afresh and succeeds, as curl's does.
TEST(HttpPeers, NextRequestAfterAFatalAlertConnectsAfresh) {
  // Keep-alive is on, so a socket left over from the failed handshake would be reused by the
  // second request; it must succeed instead.
  REQUIRE_OR_SKIP(!testsupport::FindProgram("openssl").empty(), "openssl is not installed");
  struct Case {
    const char* name;
    std::vector<std::string> refusing;  // s_server arguments of the first server
    bool acceptFirst;                   // whether we accept its certificate
  };
  const Case cases[] = {
      {"server refuses TLS 1.3", {"-tls1_2"}, true},
      {"we refuse the certificate", {}, false},
  };
  Folder dir;
  const std::string d = dir.path().string();
  const std::string make = "cd " + d + " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes " +
                           "-subj /CN=localhost -days 2 -keyout key.pem -out cert.pem >/dev/null 2>&1";
  ASSERT_EQ(std::system(make.c_str()), 0);
  WriteFile(dir.path() / "page.txt", Pattern(3000, 7));
  const std::string cwd = fs::current_path().string();
  // The folder stays the working one for both cases and is restored after the loop.
  ASSERT_EQ(chdir(d.c_str()), 0);  // -WWW serves the working folder
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> argv = {"openssl", "s_server", "-accept", "127.0.0.1:{port}", "-cert", d + "/cert.pem",
                                     "-key", d + "/key.pem", "-WWW", "-quiet"};
    testsupport::PeerProcess server;
    std::vector<std::string> first = argv;
    // The first server gets the base arguments plus the case's refusing ones.
    first.insert(first.end(), c.refusing.begin(), c.refusing.end());
    ASSERT_TRUE(server.Start(first));
    const int port = server.port();
    const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/page.txt";
    Client client;
    client.SetHttpKeepAlive(1);
    const char* answer = nullptr;
    // The client offers only TLS 1.3, so a server limited by `-tls1_2` ends the handshake with an
    // alert.
    ASSERT_EQ(client.ConfigText("SSLEnabledProtocols=12288", answer), 0);  // TLS 1.3 only
    Accepting accepting;
    // In the second case no sink is set yet, so nothing sets `accept` and the first request must
    // fail.
    if (c.acceptFirst) client.SetEventSink(static_cast<ComponentHandle*>(&accepting));
    EXPECT_NE(client.Run(kHttpGet, url), 0);
    // The second server takes what the first refused, on the same port.
    server.Stop();
    // The restart reuses the same port, so the URL stays the same and only the server's arguments
    // change.
    ASSERT_TRUE(server.Start(argv, port));
    // From here on the certificate is accepted in both cases, so only a leftover connection could
    // make this request fail.
    client.SetEventSink(static_cast<ComponentHandle*>(&accepting));
    EXPECT_EQ(client.Run(kHttpGet, url), 0) << client.GetLastErrorText();
    EXPECT_TRUE(client.Body() == Pattern(3000, 7));
  }
  ASSERT_EQ(chdir(cwd.c_str()), 0);
}

TEST(HttpPeers, ThroughTinyproxyAndSquid) {
  REQUIRE_OR_SKIP(!testsupport::FindProgram("tinyproxy").empty(), "tinyproxy is not installed");
  REQUIRE_OR_SKIP(!testsupport::FindProgram("squid").empty(), "squid is not installed");
  REQUIRE_OR_SKIP(!testsupport::FindProgram("setpriv").empty(), "setpriv is not installed");
  REQUIRE_OR_SKIP(!testsupport::FindProgram("htpasswd").empty(), "htpasswd is not installed");
  REQUIRE_OR_SKIP(!testsupport::FindProgram("openssl").empty(), "openssl is not installed");
  Folder dir;
  const std::string d = dir.path().string();
  WriteFile(dir.path() / "page.txt", Pattern(50000, 6));
  testsupport::PeerProcess plain;
  ASSERT_TRUE(plain.Start({"/usr/bin/python3", "-m", "http.server", "{port}", "--bind", "127.0.0.1", "--directory", d}));
  testsupport::PeerProcess secure;
  ASSERT_TRUE(StartHttpsOrigin(dir, secure));

  // tinyproxy forwards a request written in the absolute form, with Basic
  // proxy credentials.
  const int tinyPort = testsupport::FreePort();
  // The folder is opened to all users, so tinyproxy running as nobody can write its pid file and
  // log there.
  ASSERT_EQ(std::system(("chmod 777 " + d).c_str()), 0);
  {
    std::ofstream conf(dir.path() / "tp.conf");
    conf << "Port " << tinyPort << "\nListen 127.0.0.1\nTimeout 30\nPidFile \"" << d << "/tp.pid\"\nLogFile \"" << d
         << "/tp.log\"\nAllow 127.0.0.1\nBasicAuth user pass\n";
  }
  testsupport::PeerProcess tiny;
  ASSERT_TRUE(tiny.Start({"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "tinyproxy", "-d", "-c",
                          d + "/tp.conf"}, tinyPort));
  Client viaTiny;
  static_cast<void>(viaTiny.settings_.proxyServer.Set("127.0.0.1"));
  viaTiny.settings_.proxyPort = tinyPort;
  // Without credentials tinyproxy answers 407, and the error text gets the "Proxy error: " prefix.
  EXPECT_EQ(viaTiny.Run(kHttpGet, "http://127.0.0.1:" + std::to_string(plain.port()) + "/page.txt"), kHttpStatusProtocolError);
  EXPECT_STREQ(viaTiny.GetLastErrorText(), "Proxy error: HTTP protocol error. 407 Proxy Authentication Required.");
  ASSERT_EQ(viaTiny.SetProxyUser("user"), 0);
  ASSERT_EQ(viaTiny.SetProxyPassword("pass"), 0);
  // Credentials are set and BuildProxyAuthorization is called before the retry through tinyproxy.
  ASSERT_EQ(viaTiny.BuildProxyAuthorization(0), 0);
  ASSERT_EQ(viaTiny.Run(kHttpGet, "http://127.0.0.1:" + std::to_string(plain.port()) + "/page.txt"), 0)
      << viaTiny.GetLastErrorText();
  EXPECT_TRUE(viaTiny.Body() == Pattern(50000, 6));

  // squid opens a CONNECT tunnel to the https origin after Basic credentials.
  const fs::path s = dir.path() / "squid";
  fs::create_directories(s);
  const int squidPort = testsupport::FreePort();
  // `-bc` creates the password file with the single entry user/pass that basic_ncsa_auth checks.
  ASSERT_EQ(std::system(("htpasswd -bc " + s.string() + "/basic.passwd user pass >/dev/null 2>&1").c_str()), 0);
  {
    std::ofstream conf(s / "squid.conf");
    conf << "http_port 127.0.0.1:" << squidPort << "\npid_filename " << s.string() << "/squid.pid\ncache_log "
         << s.string() << "/cache.log\naccess_log stdio:" << s.string() << "/access.log\ncache_store_log none\n"
         << "cache deny all\ncache_mem 4 MB\ncoredump_dir " << s.string() << "\nnetdb_filename none\n"
         << "pinger_enable off\nshutdown_lifetime 0 seconds\ndns_nameservers 127.0.0.1\n"
         << "udp_outgoing_address 127.0.0.1\nauth_param basic program /usr/lib/squid/basic_ncsa_auth " << s.string()
         << "/basic.passwd\nauth_param basic children 1 startup=1\nauth_param basic realm squid-basic\n"
         << "acl authed proxy_auth REQUIRED\nhttp_access allow authed\nhttp_access deny all\n";
  }
  // The squid folder is given to the proxy account, so squid can write its pid file, logs and core
  // dump folder there.
  ASSERT_EQ(std::system(("chown -R proxy:proxy " + s.string()).c_str()), 0);
  testsupport::PeerProcess squid;
  // Stop ends squid with SIGKILL.
  squid.SetStopSignal(SIGKILL);
  ASSERT_TRUE(squid.Start({"squid", "-N", "-f", s.string() + "/squid.conf"}, squidPort));
  Client viaSquid;
  Accepting events;
  viaSquid.SetEventSink(static_cast<ComponentHandle*>(&events));
  static_cast<void>(viaSquid.settings_.proxyServer.Set("127.0.0.1"));
  viaSquid.settings_.proxyPort = squidPort;
  // Tunnel mode set outright: the request inside goes in origin form, the
  // only one s_server -WWW reads.
  viaSquid.settings_.proxySsl = 3;
  ASSERT_EQ(viaSquid.SetProxyUser("user"), 0);
  ASSERT_EQ(viaSquid.SetProxyPassword("pass"), 0);
  // The tunnel succeeds only after squid accepts the Basic credentials set just before.
  ASSERT_EQ(viaSquid.Run(kHttpGet, "https://127.0.0.1:" + std::to_string(secure.port()) + "/page.txt"), 0)
      << viaSquid.GetLastErrorText();
  EXPECT_TRUE(viaSquid.Body() == Pattern(50000, 6));
  // squid logs a tunnel when it ends: close ours, then give the line a moment.
  static_cast<void>(viaSquid.Close());
  const std::string line = "CONNECT 127.0.0.1:" + std::to_string(secure.port());
  bool logged = false;
  // Waits for the line for up to 100 × 50 ms = 5 s before stopping squid.
  for (int i = 0; i < 100 && !logged; ++i) {
    logged = ReadFile(s / "access.log").find(line) != std::string::npos;
    if (!logged) usleep(50 * 1000);
  }
  squid.Stop();
  EXPECT_TRUE(logged) << ReadFile(s / "access.log");
}

}  // namespace
