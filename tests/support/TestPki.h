#pragma once
// An RSA CA and a server certificate for localhost and 127.0.0.1, made by
// make_test_pki.sh with the openssl command, for the TLS peers of the tests.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "KitFolder.h"
#include "PeerProcess.h"
#include "TestProcess.h"
#include "TestSupport.h"

namespace testsupport {

class TestPki {
 public:
  static const TestPki& Get() {
    static TestPki pki;
    return pki;
  }
  bool ok = false;
  // ca.crt, srv.crt, srv.key, chain.crt (the server's then the CA's), and a
  // client certificate: cli.crt, cli.key (P-256) and cli.p12 (password "pw").
  std::string Path(const std::string& name) const { return (dir_.path() / name).string(); }

 private:
  // Its two RSA keys took most of the processor of a test program run for
  // one case: they are made once for all the programs, under a lock, and
  // copied to a folder of this program's own, where its peers write logs.
  TestPki() {
    const char* dir = std::getenv("TORNELL_TEST_PKI_DIR");
    const std::string shared = dir != nullptr && *dir != '\0'
                                   ? std::string(dir)
                                   : (std::filesystem::temp_directory_path() / "tornell_test_pki").string();
    const std::string made = MakeKitFolder(shared, (SourceDir() / "tests/support/make_test_pki.sh").string());
    std::error_code failed;
    if (!made.empty()) {
      std::filesystem::copy(made, dir_.path(), std::filesystem::copy_options::recursive, failed);
    }
    ok = !made.empty() && !failed && std::filesystem::exists(Path("cli.p12"));
  }
  ScratchDir dir_{"test-pki"};
};

// openssl s_server with the test PKI's server certificate and chain on a
// free port, with the given options added; false when it cannot start.
inline bool StartOpensslServer(PeerProcess& server, const std::vector<std::string>& extra,
                               const std::string& log = "") {
  const TestPki& pki = TestPki::Get();
  if (!pki.ok) return false;
  std::vector<std::string> argv = {"openssl", "s_server", "-accept", "127.0.0.1:{port}", "-cert",
                                   pki.Path("srv.crt"), "-key", pki.Path("srv.key"), "-cert_chain",
                                   pki.Path("ca.crt")};
  argv.insert(argv.end(), extra.begin(), extra.end());
  return server.Start(argv, 0, log);
}

}  // namespace testsupport
