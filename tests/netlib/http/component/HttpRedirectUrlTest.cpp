// Where a followed redirect leads, as the host reads it: URL is the absolute
// URL of the last leg, as curl's effective URL, and the Redirect event passes
// the Location as the server sent it. Against a Python server that answers
// chosen paths with chosen Locations, on 127.0.0.1 and 127.0.0.2, plain and
// over TLS.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "HttpOnLoop.h"
#include "PeerProcess.h"
#include "TestFiles.h"
#include "TestPki.h"
#include "TestSupport.h"
#include "TestText.h"

using testsupport::HttpOnLoop;
using testsupport::Int;
using testsupport::PeerProcess;
using testsupport::PollHost;

namespace redirecturl {

bool StartLocationPeer(PeerProcess& peer, const std::string& map, bool tls) {
  return testsupport::StartScriptPeer(peer, "location_peer.py", {map}, tls);
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Percent-escapes in upper case (curl writes them in lower case; RFC 3986
// 6.2.2.1 counts both the same).
std::string UpperEscapes(std::string url) {
  for (size_t i = 0; i + 2 < url.size(); ++i) {
    if (url[i] != '%' || !std::isxdigit(static_cast<unsigned char>(url[i + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(url[i + 2]))) {
      continue;
    }
    url[i + 1] = static_cast<char>(std::toupper(static_cast<unsigned char>(url[i + 1])));
    url[i + 2] = static_cast<char>(std::toupper(static_cast<unsigned char>(url[i + 2])));
  }
  return url;
}

// What the server names as where the last leg went: "host:port target".
std::string Reached(const std::string& url) {
  const size_t authority = url.find("://") + 3;
  const size_t path = url.find('/', authority);
  std::string host = url.substr(authority, path - authority);
  host = host.substr(host.find('@') + 1);
  return host + " " + url.substr(path, url.find('#') - path);
}

struct Outcome {
  int code = -1;
  std::string url;
  std::vector<std::string> locations;  // of the Redirect events
  std::string body;
};

Outcome Follow(const std::string& url, bool asynchronous) {
  PollHost loop;
  HttpOnLoop http(loop, asynchronous ? -20 : 20);
  Tornell_HTTP_Set(http.handle, TORNELL_HTTP_PROP_FOLLOW_REDIRECTS, 0, Int(1), 0);
  Outcome out;
  http.onEvent = [&](testsupport::LoopComponent&, int id, void** argv) {
    if (id == TORNELL_HTTP_EVENT_SSL_SERVER_AUTHENTICATION) argv[4] = Int(1);  // the test PKI's own CA
    if (id == TORNELL_HTTP_EVENT_REDIRECT) out.locations.push_back(static_cast<const char*>(argv[0]));
  };
  out.code = http.Get(url);
  if (asynchronous && out.code == 0) {
    EXPECT_TRUE(loop.Run([&] { return http.Ends() > 0; }, 20000)) << url;
    const testsupport::LoopEvent* error = http.Find(TORNELL_HTTP_EVENT_ERROR);
    if (error != nullptr) out.code = static_cast<int>(error->code);
  }
  const char* now = static_cast<const char*>(Tornell_HTTP_Get(http.handle, TORNELL_HTTP_PROP_URL, 0, nullptr));
  out.url = now != nullptr ? now : "";
  out.body = http.Kept();
  return out;
}

// A table of Locations: relative with "..", "." and dot segments, a query
// alone, a fragment, a network-path reference to another host, absolute
// ones (http to https and back, an upper-case scheme, credentials), blanks
// and bytes curl sends as they are, and two equal Locations in a row that
// lead to two places. curl, where installed, is held to the same table.
TEST(HttpRedirectUrl, UrlReadsTheAbsoluteUrlOfTheLastLeg) {
  testsupport::ScratchDir dir("redirect-url");
  const std::string map = (dir.path() / "map").string();
  testsupport::WriteFile(map, "");
  PeerProcess plain, secure;
  REQUIRE_OR_SKIP(StartLocationPeer(plain, map, false), "/usr/bin/python3 is not available");
  REQUIRE_OR_SKIP(StartLocationPeer(secure, map, true), "openssl or the test PKI is missing");
  const std::string p = std::to_string(plain.port());
  const std::string s = std::to_string(secure.port());
  struct Row {
    const char* start;  // {p}: the plain port, {s}: the TLS one
    std::vector<std::pair<const char*, const char*>> hops;  // path, its Location
    const char* url;
  };
  const Row rows[] = {
      {"http://127.0.0.1:{p}/a/b/c", {{"/a/b/c", "../../p/1023"}}, "http://127.0.0.1:{p}/p/1023"},
      {"http://127.0.0.1:{p}/n/x", {{"/n/x", "//127.0.0.2:{p}/q/3"}}, "http://127.0.0.2:{p}/q/3"},
      {"http://127.0.0.1:{p}/d/e", {{"/d/e", "./x"}}, "http://127.0.0.1:{p}/d/x"},
      {"http://127.0.0.1:{p}/q/r?z=1", {{"/q/r?z=1", "?x"}}, "http://127.0.0.1:{p}/q/r?x"},
      {"http://127.0.0.1:{p}/f", {{"/f", "x#frag"}}, "http://127.0.0.1:{p}/x#frag"},
      {"http://127.0.0.1:{p}/sp", {{"/sp", "/with space/x y"}}, "http://127.0.0.1:{p}/with%20space/x%20y"},
      {"http://127.0.0.1:{p}/utf", {{"/utf", "/caf\xc3\xa9"}}, "http://127.0.0.1:{p}/caf%C3%A9"},
      {"http://127.0.0.1:{p}/odd", {{"/odd", "/a|b{c}\"d<e>^`f"}}, "http://127.0.0.1:{p}/a|b{c}\"d<e>^`f"},
      {"http://127.0.0.1:{p}/pct", {{"/pct", "/%41%zz%"}}, "http://127.0.0.1:{p}/%41%zz%"},
      {"http://127.0.0.1:{p}/dots", {{"/dots", "/a/./b/../c/."}}, "http://127.0.0.1:{p}/a/c/"},
      {"http://127.0.0.1:{p}/abs", {{"/abs", "http://127.0.0.2:{p}/x/../abs2"}}, "http://127.0.0.2:{p}/abs2"},
      {"http://127.0.0.1:{p}/to-tls", {{"/to-tls", "https://127.0.0.1:{s}/a/../sec"}}, "https://127.0.0.1:{s}/sec"},
      {"https://127.0.0.1:{s}/to-plain", {{"/to-plain", "http://127.0.0.1:{p}/./plain"}}, "http://127.0.0.1:{p}/plain"},
      {"http://127.0.0.1:{p}/up", {{"/up", "HTTP://127.0.0.1:{p}/Up"}}, "http://127.0.0.1:{p}/Up"},
      {"http://127.0.0.1:{p}/cred", {{"/cred", "http://user:pw@127.0.0.1:{p}/in/../in"}},
       "http://user:pw@127.0.0.1:{p}/in"},
      {"http://127.0.0.1:{p}/ch/a/b/c", {{"/ch/a/b/c", "../x"}, {"/ch/a/x", "../x"}}, "http://127.0.0.1:{p}/ch/x"},
  };
  auto ports = [&](const char* text) { return Replace(Replace(text, "{p}", p), "{s}", s); };
  std::string table;
  for (const Row& row : rows) {
    for (const auto& [path, location] : row.hops) table += std::string(path) + "\t" + ports(location) + "\n";
  }
  testsupport::WriteFile(map, table);
  const bool curl = !testsupport::FindProgram("curl").empty();
  for (const Row& row : rows) {
    const std::string start = ports(row.start);
    const std::string url = ports(row.url);
    std::vector<std::string> locations;
    for (const auto& hop : row.hops) locations.push_back(ports(hop.second));
    if (curl) {
      bool ok = false;
      const std::string effective = testsupport::RunCommand(
          "timeout 20 curl -s -k -L -o /dev/null -w '%{url_effective}' '" + Replace(start, "'", "'\\''") + "'", ok);
      EXPECT_EQ(UpperEscapes(effective), url) << "curl, from " << start;
    }
    for (const bool asynchronous : {false, true}) {
      SCOPED_TRACE(start + (asynchronous ? ", asynchronous" : ", blocking"));
      const Outcome out = Follow(start, asynchronous);
      EXPECT_EQ(out.code, 0);
      EXPECT_EQ(out.url, url);
      EXPECT_EQ(out.locations, locations);
      EXPECT_EQ(out.body, Reached(UpperEscapes(url)));
    }
  }
}

}  // namespace redirecturl
