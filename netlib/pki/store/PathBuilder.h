#pragma once
// Building and checking a certification path from a leaf over the
// certificates received with it up to a trusted certificate (or, without
// trusted ones, a self-issued top): every issuer whose name and signature
// fit is tried in turn, backtracking when a path fails its checks, within
// fixed bounds on the paths, their length and the signatures verified.
#include <tornell/pki/store/ChainCandidates.h>
#include <tornell/pki/store/ChainVerdict.h>

namespace tornell::pki {

constexpr int kMaxPathCertificates = 12;
constexpr int kMaxPathsTried = 16;
constexpr int kMaxSignatureChecks = 64;

struct PathRequest {
  ChainCandidate* leaf = nullptr;  // names described
  ChainCandidates* received = nullptr;  // live: the received certificates but the leaf
  ChainCandidates* anchors = nullptr;   // live: the trusted certificates; none when empty or null
  bool acceptSelfSigned = false;        // without anchors, a self-signed top is trusted
  ChainPurpose purpose = ChainPurpose::kServer;
};

// Fills the verdict: status 0 for a path that passes every check; else the
// first failure of the path reported, in the order 446, validity (-1 or 1),
// -1 incomplete, 274 untrusted root, 280 for the other checks. A status
// other than these (memory) is returned as the result as well.
[[nodiscard]] int BuildPath(const PathRequest& request, ChainVerdict& verdict);

// The path checks alone, for a path given leaf first; `anchored` when its
// top is trusted.
[[nodiscard]] int CheckPath(ChainCandidate* const* path, int count, bool anchored, ChainPurpose purpose,
                            ChainVerdict& verdict);

}  // namespace tornell::pki
