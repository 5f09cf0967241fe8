// AEAD and engine throughput beside OpenSSL's EVP, 16 KB records keyed per
// record the way TLS record protection drives the engine.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstring>
#include <vector>

#include "BenchPath.h"
#include <tornell/core/base/Status.h>
#include <tornell/crypto/cipher/engine/SymmetricCipher.h>

namespace {

using namespace tornell::cpu::path;

// Every record is 16384 bytes on both sides. SetBytesProcessed multiplies the iteration count by
// this, so the throughput column counts plaintext bytes only, without the tag.
constexpr int kRecord = 16384;
// Both implementations are keyed from these bytes. The GCM-128 rows read the first 16, and the
// ChaCha20 and GCM-256 rows read all 32.
const unsigned char kKey[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
// The nonce and AAD never change, so each iteration repeats the setup seal exactly. The open rows
// rely on this: the one tag captured before the loop matches every decrypt.
const unsigned char kNonce[12] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2};
// These 13 bytes go in as associated data before the payload on both sides, so the tag covers them
// as well.
const unsigned char kAad[13] = {0, 0, 0, 0, 0, 0, 0, 1, 23, 3, 3, 64, 0};

// The engine takes char pointers and OpenSSL takes unsigned char, so the same constant bytes are
// reinterpreted for the engine side.
const char* Chars(const unsigned char* p) { return reinterpret_cast<const char*>(p); }

// Seals one record with the engine into out (the tag stays in the engine).
int EngineSeal(tornell::SymmetricCipher& c, const std::vector<char>& in, tornell::ByteString& out) {
  // out is emptied before it is reused, so after Final it holds this record's output and nothing
  // from the previous iteration.
  TORNELL_TRY(out.Clear());
  // The per-record parameters are all set again before InitEncrypt on each call. The key from
  // SetKey in Ours is set only once, so each record repeats the setup sequence but not the key
  // schedule.
  TORNELL_TRY(c.SetIV(Chars(kNonce), 12));
  TORNELL_TRY(c.SetAad(Chars(kAad), 13));
  TORNELL_TRY(c.SetTagBits(128));
  TORNELL_TRY(c.InitEncrypt());
  int length = kRecord;
  // The whole record goes through a single Update. Final then gets zero further bytes and
  // completes the seal, leaving the tag in the engine for GetTag.
  TORNELL_TRY(c.Update(in.data(), 0, length, out));
  return c.Final(in.data(), 0, 0, out);
}

// This mirrors EngineSeal for decryption, but the expected tag is handed over with SetTag before
// InitDecrypt. A non-zero status from any step, or from Final, ends the row with "opening failed".
int EngineOpen(tornell::SymmetricCipher& c, const std::vector<char>& ct, const std::vector<char>& tag,
               tornell::ByteString& out) {
  TORNELL_TRY(out.Clear());
  TORNELL_TRY(c.SetIV(Chars(kNonce), 12));
  TORNELL_TRY(c.SetAad(Chars(kAad), 13));
  TORNELL_TRY(c.SetTagBits(128));
  // The tag length comes from the vector, which holds as many bytes as GetTag reported after the
  // setup seal.
  TORNELL_TRY(c.SetTag(tag.data(), int(tag.size())));
  TORNELL_TRY(c.InitDecrypt());
  int length = kRecord;
  TORNELL_TRY(c.Update(ct.data(), 0, length, out));
  return c.Final(ct.data(), 0, 0, out);
}

// name selects the engine algorithm, keyLength sets how many kKey bytes are used, and open chooses
// whether the timed loop seals or opens.
void Ours(benchmark::State& state, const char* name, int keyLength, bool open) {
  tornell::SymmetricCipher c;
  std::vector<char> data(kRecord, 'x');
  tornell::ByteString sealed, out;
  char* tagPtr = nullptr;
  int tagLength = 0;
  // A seal runs once outside the timing. It checks that the algorithm and key are accepted and
  // also yields the ciphertext and tag the open rows decrypt. Any failure skips the row before the
  // loop starts.
  if (c.SetAlgorithmByName(name) != 0 || c.SetKey(Chars(kKey), keyLength) != 0 || EngineSeal(c, data, sealed) != 0 ||
      c.GetTag(&tagPtr, &tagLength) != 0) {
    state.SkipWithError("sealing failed");
    return;
  }
  // Only the exact name "aes-gcm" gets the GCM label. Any other name, which here is only
  // chacha20-poly1305, gets the ChaCha20 and Poly1305 picks joined.
  if (std::strcmp(name, "aes-gcm") == 0) {
    benchpath::Label(state, benchpath::kAesGcm);
  } else {
    benchpath::Label(state, benchpath::kChaCha20, benchpath::kPoly1305);
  }
  // The ciphertext and tag are copied out before the loop drives the engine again. The open rows
  // therefore keep the output of the setup seal.
  std::vector<char> tag(tagPtr, tagPtr + tagLength), ct(sealed.Data(), sealed.Data() + sealed.Length());
  for (auto _ : state) {
    if ((open ? EngineOpen(c, ct, tag, out) : EngineSeal(c, data, out)) != 0) {
      state.SkipWithError(open ? "opening failed" : "sealing failed");
      break;
    }
    benchmark::DoNotOptimize(out.Data());
  }
  // The byte count is iterations times 16384, taken from however many iterations ran before any
  // break.
  state.SetBytesProcessed(int64_t(state.iterations()) * kRecord);
}

// This is the OpenSSL counterpart. A first seal with the full key and nonce produces the
// ciphertext in ct and the tag, which the open rows then check against.
void Peer(benchmark::State& state, const EVP_CIPHER* cipher, bool open) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // out has 16 bytes beyond the record, so a seal can write the tag right after the ciphertext at
  // offset 16384.
  std::vector<unsigned char> data(kRecord, 'x'), out(kRecord + 16), ct(kRecord);
  unsigned char tag[16];
  int n = 0;
  EVP_EncryptInit_ex(ctx, cipher, nullptr, kKey, kNonce);
  // A null output pointer makes EVP take these bytes as AAD rather than as payload.
  EVP_EncryptUpdate(ctx, nullptr, &n, kAad, 13);
  EVP_EncryptUpdate(ctx, ct.data(), &n, data.data(), kRecord);
  EVP_EncryptFinal_ex(ctx, out.data(), &n);
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, tag);
  for (auto _ : state) {
    if (!open) {
      // Seal rows re-initialise with only the nonce, so the cipher and key schedule from setup
      // stay in place, just as the engine keeps its key.
      EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, kNonce);
      EVP_EncryptUpdate(ctx, nullptr, &n, kAad, 13);
      EVP_EncryptUpdate(ctx, out.data(), &n, data.data(), kRecord);
      // Final writes after the n bytes Update produced. n is then overwritten with Final's own
      // count.
      EVP_EncryptFinal_ex(ctx, out.data() + n, &n);
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, out.data() + kRecord);
    } else {
      // The context was set up for encryption, so opening needs a Decrypt init. The cipher and key
      // are passed again on every record.
      EVP_DecryptInit_ex(ctx, cipher, nullptr, kKey, kNonce);
      EVP_DecryptUpdate(ctx, nullptr, &n, kAad, 13);
      EVP_DecryptUpdate(ctx, out.data(), &n, ct.data(), kRecord);
      // The expected tag must be set before DecryptFinal, which performs the check. A result of
      // zero or below means the tag did not match.
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, 16, tag);
      if (EVP_DecryptFinal_ex(ctx, out.data() + n, &n) <= 0) state.SkipWithError("tag check failed");
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kRecord);
  EVP_CIPHER_CTX_free(ctx);
}

// Each wrapper fixes the arguments for one registered row. The ChaCha20 engine rows always take a
// 32-byte key.
void ChaChaSealOurs(benchmark::State& s) { Ours(s, "chacha20-poly1305", 32, false); }
void ChaChaSealPeer(benchmark::State& s) { Peer(s, EVP_chacha20_poly1305(), false); }
void ChaChaOpenOurs(benchmark::State& s) { Ours(s, "chacha20-poly1305", 32, true); }
void ChaChaOpenPeer(benchmark::State& s) { Peer(s, EVP_chacha20_poly1305(), true); }
// The GCM engine rows share one algorithm name. A key length of 16 or 32 selects the strength,
// matching the EVP_aes_128_gcm or EVP_aes_256_gcm peer.
void Gcm128SealOurs(benchmark::State& s) { Ours(s, "aes-gcm", 16, false); }
void Gcm128SealPeer(benchmark::State& s) { Peer(s, EVP_aes_128_gcm(), false); }
void Gcm128OpenOurs(benchmark::State& s) { Ours(s, "aes-gcm", 16, true); }
void Gcm128OpenPeer(benchmark::State& s) { Peer(s, EVP_aes_128_gcm(), true); }
void Gcm256SealOurs(benchmark::State& s) { Ours(s, "aes-gcm", 32, false); }
void Gcm256SealPeer(benchmark::State& s) { Peer(s, EVP_aes_256_gcm(), false); }
void Gcm256OpenOurs(benchmark::State& s) { Ours(s, "aes-gcm", 32, true); }
void Gcm256OpenPeer(benchmark::State& s) { Peer(s, EVP_aes_256_gcm(), true); }

// CBC as TLS 1.2 uses it: keyed once, the register running on from record to record.
void Aes128CbcOurs(benchmark::State& state) {
  tornell::SymmetricCipher c;
  // The cipher is keyed once outside the loop, with kKey's first 16 bytes serving as both key and
  // IV.
  if (c.SetAlgorithm(0) != 0 || c.InitEncrypt(Chars(kKey), 16, Chars(kKey), 16) != 0) {
    state.SkipWithError("keying failed");
    return;
  }
  benchpath::Label(state, benchpath::kAes);
  std::vector<char> data(kRecord, 'x');
  tornell::ByteString out;
  // There is no re-initialisation between iterations, so each Update continues the chain from
  // where the previous record ended.
  for (auto _ : state) {
    int length = kRecord;
    // 16384 is an exact multiple of 16, giving 1024 whole blocks, so a record leaves no partial
    // block behind.
    if (out.Clear() != 0 || c.Update(data.data(), 0, length, out) != 0) {
      state.SkipWithError("encryption failed");
      break;
    }
    benchmark::DoNotOptimize(out.Data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kRecord);
}

void Aes128CbcPeer(benchmark::State& state) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // The same 16 bytes serve as key and IV, as in the engine row.
  EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, kKey, kKey);
  // With padding off and 1024 whole blocks, EncryptUpdate emits the full record each time and
  // Final is never needed. The context carries the chain from iteration to iteration.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  std::vector<unsigned char> data(kRecord, 'x'), out(kRecord);
  int n = 0;
  for (auto _ : state) {
    EVP_EncryptUpdate(ctx, out.data(), &n, data.data(), kRecord);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kRecord);
  EVP_CIPHER_CTX_free(ctx);
}

// CBC decryption through the engine: the blocks are independent, so they run
// several at a time.
void Aes128CbcDecryptOurs(benchmark::State& state) {
  tornell::SymmetricCipher c;
  // This is the decryption counterpart. The 'x' filler is decrypted as if it were ciphertext; only
  // the time matters, not the plaintext produced.
  if (c.SetAlgorithm(0) != 0 || c.InitDecrypt(Chars(kKey), 16, Chars(kKey), 16) != 0) {
    state.SkipWithError("keying failed");
    return;
  }
  // This family lists vaes-256 ahead of aes-ni, so the label names the widest path available.
  benchpath::Label(state, benchpath::kAesCbcDecrypt);
  std::vector<char> data(kRecord, 'x');
  tornell::ByteString out;
  for (auto _ : state) {
    int length = kRecord;
    if (out.Clear() != 0 || c.Update(data.data(), 0, length, out) != 0) {
      state.SkipWithError("decryption failed");
      break;
    }
    benchmark::DoNotOptimize(out.Data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kRecord);
}

void Aes128CbcDecryptPeer(benchmark::State& state) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, kKey, kKey);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  // out keeps 16 bytes of room beyond the record for DecryptUpdate's output.
  std::vector<unsigned char> data(kRecord, 'x'), out(kRecord + 16);
  int n = 0;
  for (auto _ : state) {
    EVP_DecryptUpdate(ctx, out.data(), &n, data.data(), kRecord);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kRecord);
  EVP_CIPHER_CTX_free(ctx);
}

}  // namespace

// Rows are named family/ours and family/peer, so each engine figure sits next to its OpenSSL
// counterpart.
BENCHMARK(ChaChaSealOurs)->Name("ChaCha20Poly1305Seal16K/ours");
BENCHMARK(ChaChaSealPeer)->Name("ChaCha20Poly1305Seal16K/peer");
BENCHMARK(ChaChaOpenOurs)->Name("ChaCha20Poly1305Open16K/ours");
BENCHMARK(ChaChaOpenPeer)->Name("ChaCha20Poly1305Open16K/peer");
BENCHMARK(Gcm128SealOurs)->Name("AesGcm128Seal16K/ours");
BENCHMARK(Gcm128SealPeer)->Name("AesGcm128Seal16K/peer");
BENCHMARK(Gcm128OpenOurs)->Name("AesGcm128Open16K/ours");
BENCHMARK(Gcm128OpenPeer)->Name("AesGcm128Open16K/peer");
BENCHMARK(Gcm256SealOurs)->Name("AesGcm256Seal16K/ours");
BENCHMARK(Gcm256SealPeer)->Name("AesGcm256Seal16K/peer");
BENCHMARK(Gcm256OpenOurs)->Name("AesGcm256Open16K/ours");
BENCHMARK(Gcm256OpenPeer)->Name("AesGcm256Open16K/peer");
BENCHMARK(Aes128CbcOurs)->Name("Aes128CbcEncrypt16K/ours");
BENCHMARK(Aes128CbcPeer)->Name("Aes128CbcEncrypt16K/peer");
BENCHMARK(Aes128CbcDecryptOurs)->Name("Aes128CbcDecrypt16K/ours");
BENCHMARK(Aes128CbcDecryptPeer)->Name("Aes128CbcDecrypt16K/peer");
