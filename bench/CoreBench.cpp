// Core string rows: append, Base64 and hex over 16 KB, beside std::string and OpenSSL;
// a 100,000-entry StringList walked by index, beside a std::vector of strings.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <string>
#include <vector>

#include "BenchPath.h"
#include <tornell/core/text/ByteString.h>
#include <tornell/core/text/StringList.h>

namespace {

// With kChunk, the append rows make 16384 / 64 = 256 calls per round, and every 16K row reports
// 16384 bytes per iteration.
constexpr int kSize = 16384;
constexpr int kChunk = 64;

const std::vector<unsigned char>& Input() {
  // This is built once, on the first call, as a function-local static. Each byte is the low 8 bits
  // of a 32-bit state after three shift-xor steps, so every run and every row sees the same data.
  static const std::vector<unsigned char> data = [] {
    std::vector<unsigned char> d(kSize);
    uint32_t x = 2463534242u;
    for (auto& b : d) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      b = static_cast<unsigned char>(x);
    }
    return d;
  }();
  return data;
}

const std::string& EncodedInput() {
  // This is the Base64 text of Input(), made once with OpenSSL for both decode rows. The buffer
  // holds 4 * 16384 / 3 + 4 = 21849 bytes: 5462 groups of 4 characters make 21848, and
  // EVP_EncodeBlock also writes a terminating NUL. The resize keeps the 21848 characters the call
  // returns.
  static const std::string text = [] {
    std::string t(4 * kSize / 3 + 4, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(t.data()), Input().data(), kSize);
    t.resize(static_cast<size_t>(n));
    return t;
  }();
  return text;
}

void Append16K_ours(benchmark::State& state) {
  benchpath::LabelPortable(state);
  const char* chunk = reinterpret_cast<const char*>(Input().data());
  for (auto _ : state) {
    tornell::ByteString s;
    int status = 0;
    // The loop stops at the first nonzero status. Returning from inside the state loop ends the
    // row with the error reported.
    for (int i = 0; i < kSize / kChunk && status == 0; ++i) status = s.Append(chunk + i * kChunk, kChunk);
    if (status != 0) return state.SkipWithError("append failed");
    benchmark::DoNotOptimize(s.Data());
  }
  // Reporting bytes makes the runner print throughput as bytes per second.
  state.SetBytesProcessed(int64_t(state.iterations()) * kSize);
}

void Append16K_peer(benchmark::State& state) {
  const char* chunk = reinterpret_cast<const char*>(Input().data());
  for (auto _ : state) {
    // A new std::string is made each round, as a new ByteString is on the ours side, so growth
    // from empty is timed in both.
    std::string s;
    for (int i = 0; i < kSize / kChunk; ++i) s.append(chunk + i * kChunk, kChunk);
    benchmark::DoNotOptimize(s.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kSize);
}

void Base64Encode16K_ours(benchmark::State& state) {
  benchpath::LabelPortable(state);
  // The object is declared outside the loop and cleared each round, so one object serves every
  // encode.
  tornell::ByteString out;
  for (auto _ : state) {
    out.Clear();
    if (out.AppendBase64(Input().data(), kSize, 0, 64, 0) != 0) return state.SkipWithError("encode failed");
    benchmark::DoNotOptimize(out.Data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kSize);
}

void Base64Encode16K_peer(benchmark::State& state) {
  // The buffer holds 21853 bytes, above the 21849 that EVP_EncodeBlock writes with its NUL.
  std::vector<unsigned char> out(4 * kSize / 3 + 8);
  for (auto _ : state) {
    int n = EVP_EncodeBlock(out.data(), Input().data(), kSize);
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kSize);
}

// Our decoder works in place, so each round starts from a fresh copy of the text.
void Base64Decode16K_ours(benchmark::State& state) {
  benchpath::LabelPortable(state);
  const std::string& text = EncodedInput();
  tornell::ByteString s;
  for (auto _ : state) {
    // Set and the decode both sit inside the timed loop, so the ours figure includes restoring the
    // text. A nonzero status from either ends the row.
    if (s.Set(text.data(), static_cast<int>(text.size())) != 0 || s.Base64Decode(0) != 0) {
      return state.SkipWithError("decode failed");
    }
    benchmark::DoNotOptimize(s.Data());
  }
  // The bytes counted are the 16384 decoded bytes, not the 21848 text characters, matching the
  // encode rows.
  state.SetBytesProcessed(int64_t(state.iterations()) * kSize);
}

void Base64Decode16K_peer(benchmark::State& state) {
  const std::string& text = EncodedInput();
  // EVP_DecodeBlock writes three bytes per four characters, at most 21848 / 4 * 3 = 16386, so a
  // buffer as long as the text is ample.
  std::vector<unsigned char> out(text.size());
  for (auto _ : state) {
    int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size()));
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kSize);
}

void HexEncode16K_ours(benchmark::State& state) {
  benchpath::LabelPortable(state);
  tornell::ByteString out;
  for (auto _ : state) {
    out.Clear();
    // The row counts input bytes, as the peer does, whatever length the hex output has.
    if (out.AppendHex(Input().data(), kSize) != 0) return state.SkipWithError("hex failed");
    benchmark::DoNotOptimize(out.Data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kSize);
}

void HexEncode16K_peer(benchmark::State& state) {
  static const char digits[] = "0123456789abcdef";
  for (auto _ : state) {
    std::string out;
    // Reserving 2 * 16384 = 32768 characters up front means push_back never reallocates inside the
    // loop.
    out.reserve(2 * kSize);
    for (unsigned char b : Input()) {
      // The high nibble comes first: byte 0xA7 gives 'a' and then '7'.
      out.push_back(digits[b >> 4]);
      out.push_back(digits[b & 15]);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kSize);
}

constexpr int kListEntries = 100000;

// Short numbered entries, as header and cookie lists hold.
std::string ListEntry(int i) { return "entry-" + std::to_string(i); }

void StringListWalk100K_ours(benchmark::State& state) {
  benchpath::LabelPortable(state);
  tornell::StringList list;
  for (int i = 0; i < kListEntries; ++i) {
    // The temporary from ListEntry lives until the end of the full expression, so the c_str()
    // pointer stays valid for the whole Add call. Filling happens before the timed loop, so only
    // the walk is measured.
    if (list.Add(ListEntry(i).c_str()) != 0) return state.SkipWithError("add failed");
  }
  for (auto _ : state) {
    int64_t total = 0;
    // Entry lengths run from 7 for entry-0 to 11 for entry-99999. Adding each entry's first
    // character makes the walk read both the length and the text.
    for (int i = 0; i < list.Count(); ++i) total += list.EntryLength(i) + list.Get(i)[0];
    benchmark::DoNotOptimize(total);
  }
  // The rate is entries visited per second, 100,000 per iteration.
  state.SetItemsProcessed(int64_t(state.iterations()) * kListEntries);
}

void StringListWalk100K_peer(benchmark::State& state) {
  std::vector<std::string> list;
  for (int i = 0; i < kListEntries; ++i) list.push_back(ListEntry(i));
  for (auto _ : state) {
    int64_t total = 0;
    // This is the same sum as the ours row, taken from std::string's size() and its first
    // character.
    for (size_t i = 0; i < list.size(); ++i) total += static_cast<int64_t>(list[i].size()) + list[i].c_str()[0];
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kListEntries);
}

}  // namespace

BENCHMARK(Append16K_ours)->Name("Append16K/ours");
BENCHMARK(Append16K_peer)->Name("Append16K/peer");
BENCHMARK(Base64Encode16K_ours)->Name("Base64Encode16K/ours");
BENCHMARK(Base64Encode16K_peer)->Name("Base64Encode16K/peer");
BENCHMARK(Base64Decode16K_ours)->Name("Base64Decode16K/ours");
BENCHMARK(Base64Decode16K_peer)->Name("Base64Decode16K/peer");
BENCHMARK(HexEncode16K_ours)->Name("HexEncode16K/ours");
BENCHMARK(HexEncode16K_peer)->Name("HexEncode16K/peer");
// Only the two walk rows print their times in milliseconds; the other rows keep the default unit.
BENCHMARK(StringListWalk100K_ours)->Name("StringListWalk100K/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(StringListWalk100K_peer)->Name("StringListWalk100K/peer")->Unit(benchmark::kMillisecond);
