// Symmetric cipher primitives beside OpenSSL's EVP in the same run.
#include <tornell/crypto/cipher/aes/Aes.h>
#include <tornell/crypto/cipher/aes/AesCipher.h>
#include <tornell/crypto/cipher/block/BlowfishCipher.h>
#include <tornell/crypto/cipher/stream/Rc4Cipher.h>
#include <tornell/crypto/cipher/block/TripleDesCipher.h>

#include <benchmark/benchmark.h>
#include "BenchPath.h"
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstring>
#include <vector>

namespace {

// 16384 bytes is 1024 AES blocks, or 2048 blocks for the 8-byte ciphers.
constexpr int kSize = 16384;

// AES-128, Blowfish and RC4 read the first 16 bytes, triple DES reads the first 24, and AES-256
// reads all 32.
const unsigned char kKey[32] = {0x60, 0x3d, 0xeb, 0x10, 0x15, 0xca, 0x71, 0xbe, 0x2b, 0x73, 0xae,
                                0xf0, 0x85, 0x7d, 0x77, 0x81, 0x1f, 0x35, 0x2c, 0x07, 0x3b, 0x61,
                                0x08, 0xd7, 0x2d, 0x98, 0x10, 0xa3, 0x09, 0x14, 0xdf, 0xf4};
// The EVP peers take this IV once at init. The engine's CBC rows reload it before every pass.
const unsigned char kIv[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// Byte i is (i * 31 + 7) mod 256, so byte 0 is 7 and byte 1 is 38, giving both sides the same
// varied input.
std::vector<unsigned char> Data() {
  std::vector<unsigned char> d(kSize);
  for (int i = 0; i < kSize; ++i) d[i] = static_cast<unsigned char>(i * 31 + 7);
  return d;
}

// Called after the loop: 16384 bytes per iteration.
void Throughput(benchmark::State& state) {
  state.SetBytesProcessed(int64_t(state.iterations()) * kSize);
}

// Blowfish and RC4 live in OpenSSL 3's legacy provider.
bool LegacyLoaded() {
  // Held in a static, so the providers are loaded once per process. Default is loaded too, because
  // once a provider is loaded explicitly OpenSSL no longer loads the default one implicitly, and
  // the other peers need it.
  static const bool loaded = OSSL_PROVIDER_load(nullptr, "legacy") != nullptr &&
                             OSSL_PROVIDER_load(nullptr, "default") != nullptr;
  return loaded;
}

// A null cipher means the fetch failed, and the row is skipped rather than timed.
void Peer(benchmark::State& state, const EVP_CIPHER* cipher, int padding) {
  if (cipher == nullptr) {
    state.SkipWithError("cipher not available in OpenSSL");
    return;
  }
  auto in = Data();
  std::vector<unsigned char> out(kSize + 32);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // Keyed once. Each EncryptUpdate continues the same context, so CBC chains and RC4 keystream run
  // on from pass to pass.
  EVP_EncryptInit_ex(ctx, cipher, nullptr, kKey, kIv);
  EVP_CIPHER_CTX_set_padding(ctx, padding);
  for (auto _ : state) {
    int n = 0;
    EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), kSize);
    benchmark::DoNotOptimize(out.data());
  }
  EVP_CIPHER_CTX_free(ctx);
  Throughput(state);
}

template <int KeyBytes>
void AesEcbOurs(benchmark::State& state) {
  auto in = Data();
  std::vector<unsigned char> out(kSize);
  tornell::AesCipher aes;
  // KeyBytes of 16 or 32 selects AES-128 or AES-256 for the row.
  if (aes.SetKey(kKey, KeyBytes, 1, 2) != 0) return state.SkipWithError("keying failed");
  benchpath::Label(state, benchpath::kAes);
  for (auto _ : state) {
    // One call encrypts all kSize / 16 = 1024 blocks.
    if (aes.EncryptBlocks(in.data(), out.data(), kSize / 16) != 0) return state.SkipWithError("encryption failed");
    benchmark::DoNotOptimize(out.data());
  }
  Throughput(state);
}

void Aes128EcbPeer(benchmark::State& state) { Peer(state, EVP_aes_128_ecb(), 0); }
void Aes256EcbPeer(benchmark::State& state) { Peer(state, EVP_aes_256_ecb(), 0); }

// CBC encryption is serial: one block call per block, as the engine runs it.
template <typename Cipher, int Block>
void CbcOurs(benchmark::State& state, Cipher& cipher) {
  auto in = Data();
  std::vector<unsigned char> out(kSize);
  // chain holds the running CBC state. It is reset to kIv each pass, so every pass encrypts the
  // same 16 KB from the same start.
  unsigned char chain[Block];
  // Checked once: a status gathered inside the chain slowed the AES calls by
  // half again (the block call always succeeds once keyed).
  if (cipher.EncryptBlock(in.data(), out.data()) != 0) return state.SkipWithError("encryption failed");
  for (auto _ : state) {
    std::memcpy(chain, kIv, Block);
    for (int i = 0; i < kSize; i += Block) {
      // XOR the plaintext into the previous ciphertext block, encrypt in place, then store the
      // result both as output and as the next block's chain.
      for (int j = 0; j < Block; ++j) chain[j] ^= in[i + j];
      static_cast<void>(cipher.EncryptBlock(chain, chain));
      std::memcpy(&out[i], chain, Block);
    }
    benchmark::DoNotOptimize(out.data());
  }
  Throughput(state);
}

// AES has its own CBC entry (the one the engine takes), which keeps the
// chain and the round keys in registers, as OpenSSL's does.
void Aes128CbcOurs(benchmark::State& state) {
  tornell::AesCipher aes;
  if (aes.SetKey(kKey, 16, 1, 1) != 0) {
    state.SkipWithError("keying failed");
    return;
  }
  benchpath::Label(state, benchpath::kAes);
  auto in = Data();
  std::vector<unsigned char> out(kSize);
  unsigned char chain[16];
  for (auto _ : state) {
    std::memcpy(chain, kIv, 16);
    // chain is reset before each call, so every pass starts from kIv.
    if (aes.EncryptCbc(chain, in.data(), out.data(), kSize / 16) != 0) state.SkipWithError("encryption failed");
    benchmark::DoNotOptimize(out.data());
  }
  Throughput(state);
}

// The same chain through one block call per block, as a cipher without a
// CBC entry of its own runs in the engine.
void Aes128CbcBlockCallsOurs(benchmark::State& state) {
  tornell::AesCipher aes;
  if (aes.SetKey(kKey, 16, 1, 1) != 0) return state.SkipWithError("keying failed");
  benchpath::Label(state, benchpath::kAes);
  // The key and data are the same as in Aes128CbcOurs, so the two rows differ only in which CBC
  // path runs.
  CbcOurs<tornell::AesCipher, 16>(state, aes);
}
void Aes128CbcPeer(benchmark::State& state) { Peer(state, EVP_aes_128_cbc(), 0); }

void Des3CbcOurs(benchmark::State& state) {
  benchpath::LabelPortable(state);
  tornell::TripleDesCipher des;
  // Triple DES takes the first 24 bytes of kKey.
  if (des.SetKey(kKey, 24, 1, 1) != 0) return state.SkipWithError("keying failed");
  CbcOurs<tornell::TripleDesCipher, 8>(state, des);
}
void Des3CbcPeer(benchmark::State& state) { Peer(state, EVP_des_ede3_cbc(), 0); }

void BlowfishEcbOurs(benchmark::State& state) {
  benchpath::LabelPortable(state);
  auto in = Data();
  std::vector<unsigned char> out(kSize);
  tornell::BlowfishCipher bf;
  if (bf.SetKey(kKey, 16) != 0) return state.SkipWithError("keying failed");
  // As in CbcOurs, the status is checked once before the loop, and the loop's per-block statuses
  // are dropped.
  if (bf.EncryptBlock(in.data(), out.data()) != 0) return state.SkipWithError("encryption failed");
  for (auto _ : state) {
    // ECB blocks are independent, so a pass makes 2048 separate 8-byte calls.
    for (int i = 0; i < kSize; i += 8) static_cast<void>(bf.EncryptBlock(&in[i], &out[i]));
    benchmark::DoNotOptimize(out.data());
  }
  Throughput(state);
}
void BlowfishEcbPeer(benchmark::State& state) {
  // Fetched by name from the legacy provider. If loading failed, null is passed and Peer skips the
  // row.
  Peer(state, LegacyLoaded() ? EVP_CIPHER_fetch(nullptr, "BF-ECB", nullptr) : nullptr, 0);
}

// The portable AES path, for the record (no peer: OpenSSL always uses
// the instructions here).
void Aes128EcbPortable(benchmark::State& state) {
  // The restriction covers keying, labelling and the loop inside AesEcbOurs, so the label is
  // picked under it as well.
  tornell::cpu::ScopedRestrict portable(0);
  AesEcbOurs<16>(state);
}

void Rc4Ours(benchmark::State& state) {
  benchpath::LabelPortable(state);
  auto in = Data();
  std::vector<unsigned char> out(kSize);
  tornell::Rc4Cipher rc4;
  if (rc4.SetKey(kKey, 16) != 0) return state.SkipWithError("keying failed");
  for (auto _ : state) {
    // RC4 is keyed once, so each pass continues the keystream, as the peer's context does.
    if (rc4.Encrypt(in.data(), kSize, out.data()) != 0) return state.SkipWithError("encryption failed");
    benchmark::DoNotOptimize(out.data());
  }
  Throughput(state);
}
void Rc4Peer(benchmark::State& state) {
  Peer(state, LegacyLoaded() ? EVP_CIPHER_fetch(nullptr, "RC4", nullptr) : nullptr, 0);
}

}  // namespace

BENCHMARK(AesEcbOurs<16>)->Name("Aes128Ecb16K/ours");
BENCHMARK(Aes128EcbPeer)->Name("Aes128Ecb16K/peer");
BENCHMARK(AesEcbOurs<32>)->Name("Aes256Ecb16K/ours");
BENCHMARK(Aes256EcbPeer)->Name("Aes256Ecb16K/peer");
BENCHMARK(Aes128CbcOurs)->Name("Aes128Cbc16K/ours");
BENCHMARK(Aes128CbcPeer)->Name("Aes128Cbc16K/peer");
BENCHMARK(Aes128CbcBlockCallsOurs)->Name("Aes128CbcBlockCalls16K/ours");
// The same peer function is registered a second time under the block-calls name, so each CBC row
// of ours sits beside an OpenSSL figure.
BENCHMARK(Aes128CbcPeer)->Name("Aes128CbcBlockCalls16K/peer");
BENCHMARK(Des3CbcOurs)->Name("Des3Cbc16K/ours");
BENCHMARK(Des3CbcPeer)->Name("Des3Cbc16K/peer");
BENCHMARK(BlowfishEcbOurs)->Name("BlowfishEcb16K/ours");
BENCHMARK(BlowfishEcbPeer)->Name("BlowfishEcb16K/peer");
// There is no matching peer row.
BENCHMARK(Aes128EcbPortable)->Name("Aes128Ecb16KPortable/ours");
BENCHMARK(Rc4Ours)->Name("Rc4_16K/ours");
BENCHMARK(Rc4Peer)->Name("Rc4_16K/peer");
