#pragma once
// Proxies the tests start on 127.0.0.1: tinyproxy (CONNECT, with or without
// a Basic login), squid (CONNECT behind a Digest login), each as its own
// unprivileged user in a scratch folder it owns, and dante (SOCKS4 and
// SOCKS5 without a login).
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "PeerProcess.h"
#include "TestFiles.h"
#include "TestProcess.h"
#include "TestSupport.h"

namespace testsupport {

// tinyproxy as nobody, with a Basic login for "user" when `password` is not
// empty.
inline bool StartTinyproxy(PeerProcess& tiny, const ScratchDir& dir, const std::string& password) {
  const passwd* nobody = getpwnam("nobody");
  const group* nogroup = getgrnam("nogroup");
  if (FindProgram("tinyproxy").empty() || FindProgram("setpriv").empty() || nobody == nullptr || nogroup == nullptr ||
      chmod(dir.path().c_str(), 0755) != 0 || chown(dir.path().c_str(), nobody->pw_uid, nogroup->gr_gid) != 0) {
    return false;
  }
  const int port = FreePort();
  const std::string conf = (dir.path() / "tp.conf").string();
  WriteFile(conf, "Port " + std::to_string(port) + "\nListen 127.0.0.1\nTimeout 30\nPidFile \"" +
                      (dir.path() / "tp.pid").string() + "\"\nLogFile \"" + (dir.path() / "tp.log").string() +
                      "\"\nAllow 127.0.0.1\n" + (password.empty() ? "" : "BasicAuth user " + password + "\n"));
  return tiny.Start({"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "tinyproxy", "-d", "-c", conf},
                    port);
}

// squid asking for a Digest login for "user", as its user "proxy".
inline bool StartSquidDigest(PeerProcess& squid, const ScratchDir& dir, const std::string& password) {
  const passwd* proxyUser = getpwnam("proxy");
  if (FindProgram("squid").empty() || ::access("/usr/lib/squid/digest_file_auth", X_OK) != 0 ||
      proxyUser == nullptr) {
    return false;
  }
  const int port = FreePort();
  const std::string s = dir.path().string();
  WriteFile(dir.path() / "digest.passwd", "user:" + password + "\n");
  WriteFile(dir.path() / "squid.conf",
            "http_port 127.0.0.1:" + std::to_string(port) + "\npid_filename " + s + "/squid.pid\ncache_log " + s +
                "/cache.log\naccess_log none\ncache_store_log none\ncache deny all\ncache_mem 4 MB\ncoredump_dir " +
                s +
                "\nnetdb_filename none\npinger_enable off\nshutdown_lifetime 0 seconds\n"
                "dns_nameservers 127.0.0.1\nudp_outgoing_address 127.0.0.1\n"
                "auth_param digest program /usr/lib/squid/digest_file_auth " +
                s +
                "/digest.passwd\n"
                "auth_param digest children 1 startup=1\nauth_param digest realm squid-digest\n"
                "acl authed proxy_auth REQUIRED\nhttp_access allow authed\nhttp_access deny all\n");
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    if (chown(entry.path().c_str(), proxyUser->pw_uid, proxyUser->pw_gid) != 0) return false;
  }
  if (chown(s.c_str(), proxyUser->pw_uid, proxyUser->pw_gid) != 0 || chmod(s.c_str(), 0755) != 0) return false;
  squid.SetStopSignal(SIGKILL);
  return squid.Start({"squid", "-N", "-f", s + "/squid.conf"}, port, s + "/run.log");
}

// dante, answering SOCKS4 and SOCKS5 without a login.
// It logs each connect it makes, so a test can tell which way a connection went.
inline bool StartDante(PeerProcess& dante, const ScratchDir& dir) {
  if (FindProgram("danted").empty()) return false;
  const int port = FreePort();
  const std::string conf = (dir.path() / "danted.conf").string();
  WriteFile(conf, "logoutput: " + (dir.path() / "danted.log").string() + "\ninternal: 127.0.0.1 port = " +
                      std::to_string(port) +
                      "\nexternal: 127.0.0.1\nclientmethod: none\nsocksmethod: none\n"
                      "user.privileged: root\nuser.unprivileged: nobody\n"
                      "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
                      "socks pass {\n from: 127.0.0.0/8 to: 0.0.0.0/0\n command: connect\n log: connect\n}\n");
  return dante.Start({"danted", "-f", conf, "-p", (dir.path() / "danted.pid").string(), "-N", "1"}, port);
}

}  // namespace testsupport
