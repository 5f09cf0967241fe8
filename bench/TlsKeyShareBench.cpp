// TLS row: the four key pairs of the default TLS 1.3 hello (P-256, P-384,
// ffdhe2048, ffdhe3072), each with its encoded share, beside OpenSSL's EVP
// key generation of the same groups.
#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <tornell/core/text/ByteString.h>
#include <tornell/tls/suites/DhParameters.h>

namespace {

using tornell::ByteString;
using tornell::DhParameters;

// Groups as the hello names them: 23, 24 are curves, 256, 257 FFDHE.
constexpr int kHelloGroups[4] = {23, 24, 256, 257};

// Each iteration builds and encodes all four hello groups in order, so one timing covers four key
// generations plus their encodings. The curve ids (below 256) need SetGroup and UseEllipticCurve
// before SetupGroup, while the FFDHE ids go straight to SetupGroup.
void HelloSharesOurs(benchmark::State& state) {
  ByteString share;
  for (auto _ : state) {
    for (int group : kHelloGroups) {
      // A fresh DhParameters for each group, so no key or curve choice carries over from the group
      // before it.
      DhParameters dh;
      if (group < 256) {
        (void)dh.SetGroup(group, 1);
        (void)dh.UseEllipticCurve(1);
      }
      // The first group that fails ends the whole row with an error instead of timing a partial
      // set.
      if (dh.SetupGroup(0, group, 1) != 0 || dh.GetOwnPublicPadded(share) != 0) {
        state.SkipWithError("key share failed");
        return;
      }
      benchmark::DoNotOptimize(share.Data());
    }
  }
}

// Generates a DH key for a named FFDHE group through the group-name parameter. It returns nullptr
// if the context, init, params or generation step fails, and the caller frees the key.
EVP_PKEY* PeerDh(const char* group) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "DH", nullptr);
  EVP_PKEY* key = nullptr;
  // With a buffer size of 0, OpenSSL takes the string's length from its terminator; the const_cast
  // only fits the non-const parameter type.
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char*>(group), 0),
                         OSSL_PARAM_construct_end()};
  if (ctx != nullptr && EVP_PKEY_keygen_init(ctx) == 1 && EVP_PKEY_CTX_set_params(ctx, params) == 1) {
    (void)EVP_PKEY_generate(ctx, &key);
  }
  EVP_PKEY_CTX_free(ctx);
  return key;
}

// All four keys are generated up front and then each is encoded and freed, matching the other
// row's generate-then-encode work per group.
void HelloSharesPeer(benchmark::State& state) {
  for (auto _ : state) {
    EVP_PKEY* keys[4] = {EVP_EC_gen("P-256"), EVP_EC_gen("P-384"), PeerDh("ffdhe2048"), PeerDh("ffdhe3072")};
    bool failed = false;
    for (EVP_PKEY* key : keys) {
      unsigned char* encoded = nullptr;
      // A null key gives length 0 and leaves encoded null, so that key counts as a failure and the
      // frees below still run.
      const size_t length = key != nullptr ? EVP_PKEY_get1_encoded_public_key(key, &encoded) : 0;
      // The failure is only recorded here so the loop goes on and frees every key before the row
      // is skipped.
      failed = failed || length == 0;
      benchmark::DoNotOptimize(length);
      OPENSSL_free(encoded);
      EVP_PKEY_free(key);
    }
    if (failed) {
      state.SkipWithError("OpenSSL key generation failed");
      return;
    }
  }
}

// Milliseconds, since each iteration includes four key generations, two of them FFDHE.
BENCHMARK(HelloSharesOurs)->Name("TlsHelloKeyShares/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(HelloSharesPeer)->Name("TlsHelloKeyShares/peer")->Unit(benchmark::kMillisecond);

}  // namespace
