#pragma once
// The outcome of a chain check: the status the check returns and every
// check that failed on the path it chose (or, when none passed, on the first
// complete path it tried), so a caller can name each failure.
#include <cstddef>

namespace tornell::pki {

enum ChainFailure : unsigned {
  kChainUnreadable = 1u << 0,          // too large, too many names or parts, or an extension unreadable
  kChainOutsideValidity = 1u << 1,     // a certificate on the path outside its validity period
  kChainIncomplete = 1u << 2,          // no issuer found for the top of the path
  kChainUntrustedRoot = 1u << 3,       // the path ends in a root that is not trusted
  kChainNotCa = 1u << 4,               // an issuer without basicConstraints CA, or keyUsage without keyCertSign
  kChainPathLength = 1u << 5,          // more intermediates below an issuer than its pathLenConstraint
  kChainNameConstraints = 1u << 6,     // a name outside an issuer's name constraints
  kChainCriticalExtension = 1u << 7,   // an unknown extension, or one never to be critical, marked critical
  kChainDuplicateExtension = 1u << 8,  // the same extension twice in one certificate
  kChainPurpose = 1u << 9,             // extended key usage or key usage not for this use
  kChainProfile = 1u << 10,            // a shape no real issuer writes (keyCertSign outside a CA, empty names, ...)
  kChainWeakSignature = 1u << 11,      // a certificate below the anchor signed over MD5 or SHA-1
  kChainWeakKey = 1u << 12,            // an RSA or DSA key under 2,048 bits, an EC key under 224
  kChainRootRefused = 1u << 13,        // the trusted root itself failed a check (rootFailures says which)
};

// What the certificate is checked for: a TLS server's, or a client's that a server checks.
enum class ChainPurpose { kServer, kClient };

struct ChainVerdict {
  int status = 0;
  unsigned failures = 0;  // ChainFailure bits
  int validity = 0;       // -1 or 1 for the first certificate of the path outside its period
  unsigned rootFailures = 0;       // with kChainRootRefused: the checks the trusted root failed
  const char* weakHash = nullptr;  // with kChainWeakSignature: "SHA-1", "MD5", ... of the first such certificate
  const char* weakKeyKind = nullptr;  // with kChainWeakKey: "RSA", "DSA", "DSA subgroup" or "EC", of the first such key below the root
  int weakKeyBits = 0;
  const char* rootKeyKind = nullptr;  // with kChainWeakKey in rootFailures: the root's own
  int rootKeyBits = 0;
  // The work the walk did, within its fixed bounds.
  int pathsTried = 0;
  int signatureChecks = 0;
  int longestPath = 0;
};

// Why the chain was refused where the failure bits alone would read "not
// trusted": "trusted root refused: not a CA", "certificate signed with
// SHA-1", "RSA key of 1024 bits", joined by "; ". Empty when none applies.
// Cut short at `size` bytes, NUL included.
void ChainRefusalReason(const ChainVerdict& verdict, char* out, size_t size);

}  // namespace tornell::pki
