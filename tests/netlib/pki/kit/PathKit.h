#pragma once
// The certification-path kit: chains made by make_path_kit.sh with the
// openssl command, one per path-validation rule with its correct twin, listed
// in cases.txt.
#include <filesystem>
#include <string>
#include <vector>

#include "KitFolder.h"
#include "TestSupport.h"
#include "TestText.h"

namespace pathkit {

struct PathCase {
  std::string name;
  std::string trusted;    // PEM file
  std::string untrusted;  // PEM file of the other certificates sent; empty for none
  std::string leaf;       // PEM file
  std::string host;
};

inline std::filesystem::path Folder() {
  const char* dir = std::getenv("PATH_KIT_DIR");
  return dir != nullptr && *dir != '\0' ? std::filesystem::path(dir)
                                        : std::filesystem::temp_directory_path() / "tornell_path_kit";
}

// The kit folder, made when missing or older than its scripts; empty when
// openssl, faketime, flock or python's cryptography is missing or the script fails.
inline std::string Ensure() {
  static std::string made = [] {
    if (!testsupport::HaveOpenssl() || !testsupport::HaveTool("/usr/bin/faketime") ||
        !testsupport::HaveTool("/usr/bin/flock") || !testsupport::HavePythonModule("cryptography")) {
      return std::string();
    }
    const auto kit = testsupport::SourceDir() / "tests/netlib/pki/kit";
    return testsupport::MakeKitFolder(Folder().string(), (kit / "make_path_kit.sh").string(), "",
                                      (kit / "alter_certificate.py").string());
  }();
  return made;
}

inline std::string Path(const std::string& name) { return Ensure() + "/" + name; }

inline std::vector<PathCase> Cases() {
  std::vector<PathCase> cases;
  for (const auto& row : testsupport::Rows(testsupport::ReadFileText(Path("cases.txt")))) {
    if (row.size() == 5) cases.push_back({row[0], row[1], row[2], row[3], row[4]});
  }
  return cases;
}

// The PEM blocks of a file, each a certificate.
inline std::vector<std::string> PemBlocks(const std::string& file) {
  std::vector<std::string> blocks;
  if (file.empty()) return blocks;
  const std::string text = testsupport::ReadFileText(Path(file));
  const std::string end = "-----END CERTIFICATE-----";
  size_t at = 0;
  for (size_t stop = text.find(end); stop != std::string::npos; stop = text.find(end, at)) {
    const size_t begin = text.find("-----BEGIN CERTIFICATE-----", at);
    blocks.push_back(text.substr(begin, stop + end.size() - begin) + "\n");
    at = stop + end.size();
  }
  return blocks;
}

// Whether `openssl verify` takes the leaf for a TLS server of that host as
// curl does: default mode at security level 2 (Debian's), the host's
// trailing dot (the DNS root) left off, as curl leaves it off.
inline bool OpensslAccepts(const PathCase& c, const std::string& purpose = "sslserver") {
  bool ok = false;
  std::string host = c.host;
  if (host.size() > 1 && host.back() == '.') host.pop_back();
  testsupport::RunInFolder(Ensure(),
                           "openssl verify -auth_level 2 -purpose " + purpose + " -CAfile " + c.trusted +
                               (c.untrusted.empty() ? std::string() : " -untrusted " + c.untrusted) +
                               (host.empty() ? std::string() : " -verify_hostname " + host) + " " + c.leaf +
                               " >/dev/null 2>&1",
                           ok);
  return ok;
}

}  // namespace pathkit
