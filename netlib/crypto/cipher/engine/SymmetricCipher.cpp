/*
 * Runs a symmetric algorithm chosen by id or name over a message fed in pieces. Update emits whole
 * blocks, and Final finishes with padding, ciphertext stealing or an AEAD tag. A static table
 * gives each algorithm its default key and block sizes, whether it runs as a stream, and the key
 * and IV sizes it accepts. The setters only store values. InitEncrypt or InitDecrypt then copies
 * the IV into the chaining register, drops held-back bytes and keys the object from
 * NewBlockCipher, so Init must follow the key, IV, mode and AAD and precede Update. Block modes go
 * through RunMode; stream and AEAD algorithms go through StreamPath.
 */
#include <tornell/crypto/cipher/engine/SymmetricCipher.h>

#include <climits>
#include <cstring>

#include <tornell/core/base/Status.h>
#include <tornell/core/secure/SecureWipe.h>
#include <tornell/crypto/cipher/aead/AesGcm.h>
#include <tornell/crypto/cipher/engine/Pkcs7Padding.h>
#include <tornell/crypto/random/RandomSource.h>

namespace tornell {

namespace {

constexpr int kAlgorithmCount = 16;
// These must equal the ids of the same rows in the table and in NewBlockCipher's enum.
constexpr int kAesGcm = 12;
constexpr int kChaCha20Poly1305 = 15;
// A range whose min is this value makes Fits accept any size. It is used for the nonce ranges of
// the stream and AEAD rows.
constexpr int kNotChecked = -1;

// Sizes are in bits, from min to max inclusive, in steps of step counted from min. For example,
// {128, 256, 64} accepts only 128, 192 and 256.
struct SizeRange {
  int min, max, step;  // min kNotChecked: any size passes
};

struct AlgorithmInfo {
  // These are lower-case names, the second optional, matched by FindAlgorithm after it lower-cases
  // its input.
  const char* names[2];
  int keyBits;
  int blockBits;
  bool setsMode;     // CBC
  bool setsPadding;  // None
  // A nonzero value routes Update and Final to StreamPath and skips the chaining register.
  int stream;
  SizeRange key;
  SizeRange iv;
};

// The row index is the algorithm id.
const AlgorithmInfo kAlgorithms[kAlgorithmCount] = {
    {{"aes", nullptr}, 256, 128, true, true, 0, {128, 256, 64}, {128, 128, 1}},
    {{"des", nullptr}, 64, 64, true, true, 0, {64, 64, 1}, {64, 64, 1}},
    {{"3des", "tripledes"}, 128, 64, true, true, 0, {128, 192, 64}, {64, 64, 1}},
    {{"cast5", "cast128"}, 128, 64, true, true, 0, {40, 128, 8}, {64, 64, 1}},
    {{"blowfish", nullptr}, 128, 64, true, true, 0, {1, 448, 1}, {64, 64, 1}},
    {{"twofish", nullptr}, 256, 128, true, true, 0, {128, 256, 8}, {128, 128, 1}},
    {{"idea", nullptr}, 128, 64, true, true, 0, {128, 128, 1}, {64, 64, 1}},
    {{"rc4", "arcfour"}, 128, 64, false, false, 1, {8, 2048, 8}, {kNotChecked, 0, 1}},
    {{"rc2", nullptr}, 64, 64, true, true, 0, {8, 128, 8}, {64, 64, 1}},
    {{"tea", nullptr}, 128, 64, true, true, 0, {128, 128, 1}, {64, 64, 1}},
    {{"xtea", "blocktea"}, 128, 64, true, true, 0, {128, 128, 1}, {64, 64, 1}},
    {{"xxtea", "correctedblocktea"}, 128, 64, true, true, 0, {128, 128, 1}, {64, INT_MAX, 32}},
    {{"aes-gcm", nullptr}, 256, 128, false, true, 1, {128, 256, 64}, {kNotChecked, 0, 1}},
    {{"rijndael", nullptr}, 256, 128, true, true, 0, {128, 256, 64}, {128, 256, 64}},
    {{"chacha20", nullptr}, 256, 512, false, false, 1, {256, 256, 1}, {kNotChecked, 0, 1}},
    {{"chacha20-poly1305", nullptr}, 256, 128, false, true, 1, {256, 256, 1}, {kNotChecked, 0, 1}},
};

const AlgorithmInfo* Info(int id) { return id >= 0 && id < kAlgorithmCount ? &kAlgorithms[id] : nullptr; }

// Worked cases: for cast5 {40, 128, 8}, 5 bytes (40 bits) pass and 6 bytes (48 bits) pass. For
// xxtea's IV {64, INT_MAX, 32}, 12 bytes (96 bits) pass because (96-64)%32 is 0, while 10 bytes
// (80 bits) fail.
bool Fits(const SizeRange& range, long long bits) {
  if (range.min == kNotChecked) return true;
  return bits >= range.min && bits <= range.max && (bits - range.min) % range.step == 0;
}

bool IsFeedbackMode(int mode) { return mode == CipherMode::OFB || mode == CipherMode::CFB; }

// Grows out by n bytes and returns where they start, or null when it cannot grow.
uint8_t* Grow(ByteString& out, int n) {
  int old = out.Length();
  // The overflow check comes before the addition, so a huge n cannot wrap the int length.
  if (n > INT_MAX - old) return nullptr;
  if (out.SetLength(old + n) != 0) return nullptr;
  return out.Bytes() + old;
}

}  // namespace

SymmetricCipher::SymmetricCipher() {
  // Algorithm 0 always exists: selecting it cannot fail.
  (void)SetAlgorithm(0);
  // A direction of 1 means encrypt and 0 means decrypt.
  direction_ = 1;
  stream_ = 0;
}

int SymmetricCipher::SetAlgorithm(int id) {
  // The id is stored even when it is unknown, so later calls fail with the unknown-algorithm
  // status. The stream flag is cleared before the lookup, so a failed selection does not keep the
  // previous algorithm's flag.
  algorithm_ = id;
  stream_ = 0;
  const AlgorithmInfo* info = Info(id);
  if (info == nullptr) return kUnknownAlgorithm;
  keyBits_ = info->keyBits;
  blockBits_ = info->blockBits;
  // Mode is reset only for rows with setsMode. Selecting rc4, for instance, keeps whatever mode
  // was set before, and AES-GCM is then forced to GCM.
  if (info->setsMode) mode_ = CipherMode::CBC;
  if (id == kAesGcm) mode_ = CipherMode::GCM;
  if (info->setsPadding) padding_ = CipherPadding::None;
  stream_ = info->stream;
  // AES-GCM starts with a 96-bit (12-byte) tag.
  if (id == kAesGcm) tagBits_ = 96;
  return kStatusOk;
}

int SymmetricCipher::FindAlgorithm(const char* name) {
  if (name == nullptr) return -1;
  // Only spaces are trimmed from both ends, and ASCII capitals are folded, so " AES " and "Aes"
  // both find id 0.
  size_t begin = 0, end = std::strlen(name);
  while (begin < end && name[begin] == ' ') ++begin;
  while (end > begin && name[end - 1] == ' ') --end;
  for (int id = 0; id < kAlgorithmCount; ++id) {
    for (const char* candidate : kAlgorithms[id].names) {
      if (candidate == nullptr || std::strlen(candidate) != end - begin) continue;
      bool same = true;
      for (size_t i = begin; i < end && same; ++i) {
        char c = name[i];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        same = c == candidate[i - begin];
      }
      if (same) return id;
    }
  }
  return -1;
}

int SymmetricCipher::BlockBitsOf(int id) {
  const AlgorithmInfo* info = Info(id);
  // An unknown id reports a block size of 0.
  return info != nullptr ? info->blockBits : 0;
}

int SymmetricCipher::CheckKeyLength(int id, int length) {
  const AlgorithmInfo* info = Info(id);
  if (info == nullptr) return kUnknownAlgorithm;
  // The byte length is scaled to bits in a long long, so 8 * length cannot overflow int. For 3des,
  // 24 bytes give 192 bits and pass, while 20 bytes give 160 bits and fail.
  return length >= 0 && Fits(info->key, 8LL * length) ? kStatusOk : kBadKeySize;
}

int SymmetricCipher::SetAlgorithmByName(const char* name) {
  const int id = FindAlgorithm(name);
  return id >= 0 ? SetAlgorithm(id) : kUnknownAlgorithm;
}

int SymmetricCipher::SetMode(int mode) {
  mode_ = mode;
  return kStatusOk;
}

int SymmetricCipher::SetPadding(int padding) {
  padding_ = padding;
  return kStatusOk;
}

int SymmetricCipher::SetKeyBits(int bits) {
  const AlgorithmInfo* info = Info(algorithm_);
  if (info == nullptr) return kUnknownAlgorithm;
  // Unlike CheckKeyLength, this range check takes bits directly.
  if (!Fits(info->key, bits)) return kBadKeySize;
  keyBits_ = bits;
  return kStatusOk;
}

int SymmetricCipher::SetKey(const char* key, int length) {
  TORNELL_TRY(CheckKeyLength(algorithm_, length));
  // The key is only stored here; the algorithm object sees it at the next Init.
  return key_.Set(key, length);
}

int SymmetricCipher::GetKey(const char** key, int* length) const {
  *key = key_.Data();
  *length = key_.Length();
  return kStatusOk;
}

int SymmetricCipher::SetIV(const char* iv, int length) {
  // In ECB no IV is stored, and a previously set IV stays in place.
  if (mode_ == CipherMode::ECB) return kStatusOk;
  const AlgorithmInfo* info = Info(algorithm_);
  if (info == nullptr) return kUnknownAlgorithm;
  if (length < 0) return kBadIvSize;
  // For GCM and ChaCha20-Poly1305, any non-negative nonce length is stored here. The algorithm
  // object judges it when it is keyed.
  if (mode_ == CipherMode::GCM || algorithm_ == kChaCha20Poly1305) return iv_.Set(iv, length);
  // AES-GCM outside GCM mode accepts only an empty IV; every other algorithm follows its table
  // row.
  bool fits = algorithm_ == kAesGcm ? length == 0 : Fits(info->iv, 8LL * length);
  if (!fits) return kBadIvSize;
  return iv_.Set(iv, length);
}

int SymmetricCipher::SetTagBits(int bits) {
  if (algorithm_ == kAesGcm) {
    // In GCM mode the accepted tag sizes are 96, 104, 112, 120 and 128 bits; outside GCM only 0 is
    // accepted. Other algorithms store any value.
    bool fits = mode_ == CipherMode::GCM ? bits >= 96 && bits <= 128 && bits % 8 == 0 : bits == 0;
    if (!fits) return kBadTagSize;
  }
  tagBits_ = bits;
  return kStatusOk;
}

// Before a decrypting AEAD Final this holds the expected tag. After an encrypting Final it holds
// the computed tag.
int SymmetricCipher::SetTag(const char* tag, int length) { return tag_.Set(tag, length); }

int SymmetricCipher::GetTag(char** tag, int* length) {
  *tag = tag_.Data();
  *length = tag_.Length();
  return kStatusOk;
}

int SymmetricCipher::SetAad(const char* aad, int length) { return aad_.Set(aad, length); }

int SymmetricCipher::InitEncrypt() { return Init(1); }
int SymmetricCipher::InitDecrypt() { return Init(0); }

// Each step stops at the first failure, so a bad IV leaves the new key stored but the cipher
// unkeyed.
int SymmetricCipher::InitEncrypt(const char* key, int keyLength, const char* iv, int ivLength) {
  TORNELL_TRY(SetKey(key, keyLength));
  TORNELL_TRY(SetIV(iv, ivLength));
  return InitEncrypt();
}

int SymmetricCipher::InitDecrypt(const char* key, int keyLength, const char* iv, int ivLength) {
  TORNELL_TRY(SetKey(key, keyLength));
  TORNELL_TRY(SetIV(iv, ivLength));
  return InitDecrypt();
}

int SymmetricCipher::Init(int direction) {
  direction_ = direction;
  // The register restarts from the IV on every Init, and the held-back CTS bytes and feedback
  // position are reset, so nothing of a previous message leaks into the next.
  TORNELL_TRY(chain_.Assign(iv_));
  TORNELL_TRY(EnsureRegister());
  TORNELL_TRY(pending_.Clear());
  feedbackPos_ = 0;
  return KeyObject();
}

// The object of the selected algorithm, made when the selection has changed
// since the last one; null for an unknown id or when it cannot be allocated.
BlockCipher* SymmetricCipher::Selected() {
  // The existing object is reused while the id matches, so its keyed and running state survives
  // between calls. Changing the algorithm destroys the old object, and Held's destructor wipes it.
  if (cipher_ == nullptr || cipher_->Id() != algorithm_) cipher_ = NewBlockCipher(algorithm_);
  return cipher_.get();
}

// The chained modes read one block of register: an IV shorter than that
// (none set at all, say) runs as if padded with zero bytes.
int SymmetricCipher::EnsureRegister() {
  // A longer IV is left as it is; the modes read only its first block.
  if (stream_ != 0 || chain_.Length() >= BlockLength()) return kStatusOk;
  return chain_.SetLength(BlockLength());
}

int SymmetricCipher::KeyObject() {
  if (Info(algorithm_) == nullptr) return kUnknownAlgorithm;
  BlockCipher* cipher = Selected();
  if (cipher == nullptr) return kStatusNoMemory;
  // Every setting goes into one struct, and each wrapper picks the fields its algorithm uses.
  CipherKeying keying;
  keying.key = key_.Bytes();
  keying.keyLength = key_.Length();
  keying.iv = iv_.Bytes();
  keying.ivLength = iv_.Length();
  keying.aad = aad_.Bytes();
  keying.aadLength = aad_.Length();
  keying.encrypt = direction_;
  keying.mode = mode_;
  keying.blockLength = BlockLength();
  return cipher->SetKey(keying);
}

int SymmetricCipher::Ecb(const uint8_t* data, int length, ByteString& out) {
  const int b = BlockLength();
  // A trailing partial block is ignored here; Update has already trimmed it away.
  const int blocks = length / b;
  if (blocks == 0) return kStatusOk;
  BlockCipher* cipher = Selected();
  uint8_t* dst = Grow(out, blocks * b);
  if (cipher == nullptr || dst == nullptr) return kStatusNoMemory;
  for (int i = 0; i < blocks * b; i += b) {
    std::memcpy(inBlock_, data + i, size_t(b));
    TORNELL_TRY(direction_ ? cipher->EncryptBlock(inBlock_, dst + i) : cipher->DecryptBlock(inBlock_, dst + i));
  }
  return kStatusOk;
}

int SymmetricCipher::CbcEncrypt(const uint8_t* data, int length, ByteString& out) {
  const int b = BlockLength();
  const int blocks = length / b;
  if (blocks == 0) return kStatusOk;
  BlockCipher* cipher = Selected();
  uint8_t* dst = Grow(out, blocks * b);
  if (cipher == nullptr || dst == nullptr) return kStatusNoMemory;
  uint8_t* r = chain_.Bytes();
  // With bulk support the whole run goes to the cipher together with the register, which it
  // receives to update in place.
  if (cipher->HasBulkBlocks()) return cipher->EncryptCbc(r, data, dst, blocks, b);
  for (int i = 0; i < blocks * b; i += b) {
    // Each plaintext block is XORed with the register, which is the IV or the previous ciphertext
    // block. The register then takes the new ciphertext, so the next call continues the chain.
    for (int k = 0; k < b; ++k) inBlock_[k] = uint8_t(data[i + k] ^ r[k]);
    TORNELL_TRY(cipher->EncryptBlock(inBlock_, dst + i));
    std::memcpy(r, dst + i, size_t(b));
  }
  return kStatusOk;
}

int SymmetricCipher::CbcDecrypt(const uint8_t* data, int length, ByteString& out) {
  const int b = BlockLength();
  const int blocks = length / b;
  if (blocks == 0) return kStatusOk;
  BlockCipher* cipher = Selected();
  uint8_t* dst = Grow(out, blocks * b);
  if (cipher == nullptr || dst == nullptr) return kStatusNoMemory;
  uint8_t* r = chain_.Bytes();
  // Blocks decrypt independently, so a bulk cipher runs several at a time.
  if (cipher->HasBulkBlocks()) return cipher->DecryptCbc(r, data, dst, blocks, b);
  for (int i = 0; i < blocks * b; i += b) {
    std::memcpy(inBlock_, data + i, size_t(b));
    TORNELL_TRY(cipher->DecryptBlock(inBlock_, outBlock_));
    // The first block is XORed with the register and each later block with the previous ciphertext
    // block read from the input.
    for (int k = 0; k < b; ++k) dst[i + k] = uint8_t(outBlock_[k] ^ (i == 0 ? r[k] : data[i - b + k]));
  }
  // The register keeps the last ciphertext block, so the next Update continues the chain.
  std::memcpy(r, data + (blocks - 1) * b, size_t(b));
  return kStatusOk;
}

int SymmetricCipher::Cbc(const uint8_t* data, int length, ByteString& out) {
  return direction_ ? CbcEncrypt(data, length, out) : CbcDecrypt(data, length, out);
}

// OFB and CFB with full-block feedback. The register holds the keystream
// block, in CFB with the ciphertext bytes already produced written over its
// front; the position of the next unused byte carries over between calls, so
// a message split at any byte gives the same result as one call.
int SymmetricCipher::Feedback(const uint8_t* data, int length, ByteString& out) {
  if (length <= 0) return kStatusOk;
  BlockCipher* cipher = Selected();
  uint8_t* dst = Grow(out, length);
  if (cipher == nullptr || dst == nullptr) return kStatusNoMemory;
  const int b = BlockLength();
  uint8_t* r = chain_.Bytes();
  for (int i = 0; i < length; ++i) {
    // A new keystream block is made only once all b bytes of the previous one are used. The
    // register is encrypted into itself.
    if (feedbackPos_ == 0) {
      std::memcpy(inBlock_, r, size_t(b));
      TORNELL_TRY(cipher->EncryptBlock(inBlock_, outBlock_));
      std::memcpy(r, outBlock_, size_t(b));
    }
    uint8_t in = data[i];
    dst[i] = uint8_t(in ^ r[feedbackPos_]);
    // CFB feeds ciphertext back into the register: the produced byte when encrypting, the incoming
    // byte when decrypting. OFB leaves the keystream as it is.
    if (mode_ == CipherMode::CFB) r[feedbackPos_] = direction_ ? dst[i] : in;
    // With b=16, after 20 bytes the position is 4, and the next call resumes at byte 4 of the same
    // register block.
    feedbackPos_ = (feedbackPos_ + 1) % b;
  }
  return kStatusOk;
}

int SymmetricCipher::CtsUpdate(const uint8_t* data, int length, ByteString& out) {
  const int b = BlockLength();
  TORNELL_TRY(pending_.Append(reinterpret_cast<const char*>(data), length));
  const int total = pending_.Length();
  if (total <= 2 * b) return kStatusOk;
  // The whole blocks cut here leave between b+1 and 2b bytes held back. With b=16: a total of 40
  // gives k=16 and keeps 24, and a total of 33 gives k=16 and keeps 17.
  const int k = (total - 2 * b + b - 1) / b * b;
  TORNELL_TRY(Cbc(pending_.Bytes(), k, out));
  ByteString rest;
  TORNELL_TRY(rest.Set(pending_.Data() + k, total - k));
  return pending_.Assign(rest);
}

int SymmetricCipher::CtsFinal(const uint8_t* data, int length, ByteString& out) {
  const int b = BlockLength();
  ByteString head;
  TORNELL_TRY(CtsUpdate(data, length, head));
  const int p = pending_.Length();
  // Fewer than one block leaves nothing to steal from.
  if (p < b) return kCtsTooShort;
  if (p == b) {
    // A message of exactly one block is that block in plain CBC (Kerberos key derivation).
    TORNELL_TRY(Cbc(pending_.Bytes(), b, head));
    return out.Append(head);
  }
  // r is the length of the final partial block, from 1 to b.
  const int r = p - b;
  // The buffer is zero-filled, so the last block is encrypted as the partial block followed by
  // zeros.
  uint8_t last[1024] = {};
  std::memcpy(last, pending_.Bytes() + b, size_t(r));
  ByteString x, y;
  if (direction_) {
    // x is the second-to-last block in CBC, and y is the zero-padded last block chained on x. The
    // output is head, then y whole, then the first r bytes of x. For b=16 and p=20, that is 16
    // bytes of y followed by 4 bytes of x.
    TORNELL_TRY(CbcEncrypt(pending_.Bytes(), b, x));
    TORNELL_TRY(CbcEncrypt(last, b, y));
    TORNELL_TRY(out.Append(head));
    TORNELL_TRY(out.Append(y));
    return out.Append(x.Data(), r);
  }
  ByteString saved;
  TORNELL_TRY(saved.Assign(chain_));
  // The first held block is decrypted with the register set to the zero-padded partial block. This
  // makes dt's first r bytes the final plaintext and its remaining bytes the missing tail of the
  // stolen block.
  std::memcpy(chain_.Bytes(), last, size_t(b));
  ByteString dt, w;
  TORNELL_TRY(CbcDecrypt(pending_.Bytes(), b, dt));
  // The true register is restored before the rebuilt block is decrypted, so that block is chained
  // on the real previous ciphertext.
  std::memcpy(chain_.Bytes(), saved.Bytes(), size_t(b));
  std::memcpy(last + r, dt.Bytes() + r, size_t(b - r));
  TORNELL_TRY(CbcDecrypt(last, b, w));
  TORNELL_TRY(out.Append(head));
  TORNELL_TRY(out.Append(w));
  return out.Append(dt.Data(), r);
}

int SymmetricCipher::RunMode(const uint8_t* data, int length, ByteString& out) {
  switch (mode_) {
    case CipherMode::ECB: return Ecb(data, length, out);
    case CipherMode::CBC: return Cbc(data, length, out);
    case CipherMode::OFB:
    case CipherMode::CFB: return Feedback(data, length, out);
    case CipherMode::CTS: return CtsUpdate(data, length, out);
    // GCM mode chosen for a non-stream algorithm ends here.
    default: return kUnknownMode;
  }
}

int SymmetricCipher::StreamCipher(const uint8_t* data, int length, ByteString& out) {
  BlockCipher* cipher = Selected();
  if (cipher == nullptr) return kStatusNoMemory;
  uint8_t* dst = Grow(out, length);
  if (dst == nullptr) return kStatusNoMemory;
  // AES-GCM outside GCM mode has no stream operation: the unknown-algorithm status.
  return cipher->Stream(data, length, dst, direction_);
}

int SymmetricCipher::StreamPath(const uint8_t* data, int length, ByteString& out, bool final) {
  // The mode is tested before the algorithm, so a stream algorithm left in GCM mode goes to
  // GcmPath, which accepts only AES-GCM.
  if (mode_ == CipherMode::GCM) return GcmPath(data, length, out, final);
  if (algorithm_ == kChaCha20Poly1305) return ChaChaPolyPath(data, length, out, final);
  return StreamCipher(data, length, out);
}

// On an authentication failure nothing of the message is handed out.
int SymmetricCipher::RefuseMessage(ByteString& out) {
  TORNELL_TRY(out.Clear());
  return kAuthFailed;
}

int SymmetricCipher::GcmPath(const uint8_t* data, int length, ByteString& out, bool final) {
  if (algorithm_ != kAesGcm) return kUnknownAlgorithm;  // only algorithm 12's Init keys the GCM object
  BlockCipher* cipher = Selected();
  if (cipher == nullptr) return kStatusNoMemory;
  // The tag length is in bytes; for example, 96 bits give 12.
  const int l = tagBits_ / 8;
  // When decrypting, a wrong-length expected tag is refused before anything is deciphered.
  if (final && !direction_ && tag_.Length() != l) return RefuseMessage(out);
  uint8_t* dst = Grow(out, length);
  if (dst == nullptr) return kStatusNoMemory;
  uint8_t* src = const_cast<uint8_t*>(data);
  // When decrypting, the input is passed as the ciphertext side and the plaintext is written into
  // dst as the plain side.
  const int st = direction_ ? cipher->AeadUpdate(src, length, dst, 1) : cipher->AeadUpdate(dst, length, src, 0);
  // An exhausted counter budget while encrypting is reported with the engine's own counter-spent
  // status.
  if (st != kStatusOk) return direction_ && st == AesGcm::kBudgetSpent ? kCounterSpent : st;
  if (!final) return kStatusOk;
  if (direction_) {
    // A zero tag size falls back to 12 bytes. AeadFinal may lower n, and the tag is cut to that
    // length.
    int n = l <= 0 ? 12 : l;
    TORNELL_TRY(tag_.SetLength(n));
    TORNELL_TRY(cipher->AeadFinal(tag_.Bytes(), &n, 1));
    return tag_.SetLength(n);
  }
  int n = l;
  // A failed check clears all of out, including bytes appended to the same out by earlier Update
  // calls.
  if (cipher->AeadFinal(tag_.Bytes(), &n, 0) != kStatusOk) return RefuseMessage(out);
  return kStatusOk;
}

int SymmetricCipher::ChaChaPolyPath(const uint8_t* data, int length, ByteString& out, bool final) {
  // Without an expected tag nothing is deciphered, so no unverified plaintext is handed out.
  if (final && !direction_ && tag_.Length() == 0) return kNoTag;
  BlockCipher* cipher = Selected();
  if (cipher == nullptr) return kStatusNoMemory;
  // The cipher writes every byte added, so they are not zeroed first; a
  // failure cuts them off again.
  const int old = out.Length();
  if (length > INT_MAX - old || out.GrowUnfilled(old + length) != kStatusOk) return kStatusNoMemory;
  uint8_t* dst = out.Bytes() + old;
  uint8_t* src = const_cast<uint8_t*>(data);
  const int st = direction_ ? cipher->AeadUpdate(src, length, dst, 1) : cipher->AeadUpdate(dst, length, src, 0);
  if (st != kStatusOk) {
    // Bytes already written are wiped before the cut, so the failed output does not linger in the
    // buffer.
    SecureWipe(dst, size_t(length));
    (void)out.Truncate(old);
    return st;
  }
  if (!final) return kStatusOk;
  if (direction_) {
    // When encrypting, an empty or over-long preset tag becomes 16 bytes. A shorter preset length,
    // such as 8, asks for a tag of that length.
    if (tag_.Length() == 0 || tag_.Length() > 16) TORNELL_TRY(tag_.SetLength(16));
    int n = tag_.Length();
    return cipher->AeadFinal(tag_.Bytes(), &n, 1);
  }
  int n = tag_.Length();
  if (cipher->AeadFinal(tag_.Bytes(), &n, 0) != kStatusOk) return RefuseMessage(out);
  return kStatusOk;
}

int SymmetricCipher::Update(const char* data, int offset, int& length, ByteString& out) {
  // length is in/out and reports how many bytes were consumed. In block modes, including CTS, it
  // is cut to whole blocks: with b=16, 40 bytes become 32, and the caller must resend the other 8.
  if (length < 0) length = 0;
  // The offset applies only when data is non-null and offset is positive.
  const uint8_t* in = reinterpret_cast<const uint8_t*>(data) + (data != nullptr && offset > 0 ? offset : 0);
  if (Info(algorithm_) == nullptr) return kUnknownAlgorithm;
  if (stream_) return StreamPath(in, length, out, false);
  if (!IsFeedbackMode(mode_)) length -= length % BlockLength();
  TORNELL_TRY(EnsureRegister());
  return RunMode(in, length, out);
}

int SymmetricCipher::AddPadding(ByteString& local, int length) {
  const int b = BlockLength();
  const int r = length % b;
  // With no padding, a partial block fails, and an exact multiple of b passes unchanged.
  if (padding_ == CipherPadding::None) return r > 0 ? kPartialBlock : kStatusOk;
  // An exact multiple still gets a full block of padding. With b=16, 32 bytes get 16 more; with
  // b=8, 13 bytes get 3.
  const int n = b - r;
  const int start = local.Length();
  TORNELL_TRY(local.SetLength(start + n));  // the added bytes are zero
  uint8_t* pad = local.Bytes() + start;
  // The bytes ahead of the count byte are filled with random bytes.
  if (padding_ == CipherPadding::RandomAndCount) RandomSource().Fill(pad, 0, n - 1);
  if (padding_ == CipherPadding::PKCS7)
    for (int i = 0; i < n; ++i) pad[i] = uint8_t(n);
  // The three counted schemes end with the count n, while Zeros leaves every added byte zero.
  if (padding_ == CipherPadding::PKCS7 || padding_ == CipherPadding::ZerosAndCount ||
      padding_ == CipherPadding::RandomAndCount)
    pad[n - 1] = uint8_t(n);
  return kStatusOk;
}

int SymmetricCipher::RemovePkcs7(ByteString& out) {
  int count = 0;
  // Only whether the padding is sound leaves the constant-time check.
  if (pkcs7::CheckPadding(out.Bytes(), out.Length(), BlockLength(), &count) == 0) return kBadPadding;
  // The count is used only after the check has passed.
  return out.SetLength(out.Length() - count);
}

int SymmetricCipher::RemovePadding(ByteString& out) {
  const int len = out.Length();
  // An empty result is always bad for PKCS7, while the other schemes have nothing to remove.
  if (len == 0) return padding_ == CipherPadding::PKCS7 ? kBadPadding : kStatusOk;
  const uint8_t* p = out.Bytes();
  int count = 0;
  switch (padding_) {
    case CipherPadding::PKCS7: return RemovePkcs7(out);
    case CipherPadding::ZerosAndCount:
    // The count byte is taken as it stands, without the constant-time check.
    case CipherPadding::RandomAndCount: count = p[len - 1]; break;
    case CipherPadding::Zeros:
      while (count < len && p[len - 1 - count] == 0) ++count;
      break;
    default: return kStatusOk;
  }
  // A count larger than the data fails; for example, a length of 8 with a last byte of 200.
  if (count > len) return kBadPadding;
  return count == 0 ? kStatusOk : out.SetLength(len - count);
}

int SymmetricCipher::Final(const char* data, int offset, int length, ByteString& out) {
  if (length < 0) length = 0;
  const uint8_t* in = reinterpret_cast<const uint8_t*>(data) + (data != nullptr && offset > 0 ? offset : 0);
  if (Info(algorithm_) == nullptr) return kUnknownAlgorithm;
  if (stream_) return StreamPath(in, length, out, true);
  TORNELL_TRY(EnsureRegister());
  if (mode_ == CipherMode::CTS) return CtsFinal(in, length, out);
  const int b = BlockLength();
  if (!direction_) {
    // Decryption in the non-feedback modes needs whole blocks.
    if (!IsFeedbackMode(mode_) && length % b != 0) return kPartialBlock;
    TORNELL_TRY(RunMode(in, length, out));
    // The feedback modes use no padding, so their output is returned as is.
    if (IsFeedbackMode(mode_)) return kStatusOk;
    return RemovePadding(out);
  }
  ByteString local;
  // The data is copied, so padding can be appended without touching the caller's buffer.
  TORNELL_TRY(local.Set(reinterpret_cast<const char*>(in), length));
  // The feedback modes encrypt any length without padding.
  if (!IsFeedbackMode(mode_)) TORNELL_TRY(AddPadding(local, length));
  return RunMode(local.Bytes(), local.Length(), out);
}

int SymmetricCipher::CopyFrom(const SymmetricCipher& other) {
  algorithm_ = other.algorithm_;
  keyBits_ = other.keyBits_;
  blockBits_ = other.blockBits_;
  mode_ = other.mode_;
  padding_ = other.padding_;
  direction_ = other.direction_;
  stream_ = other.stream_;
  feedbackPos_ = other.feedbackPos_;
  // Suites copy unkeyed ciphers often (from the registry into a fresh
  // context): with no key, IV or stream state on either side, the settings
  // above are the whole copy.
  if (HoldsNothing() && other.HoldsNothing()) return kStatusOk;
  TORNELL_TRY(iv_.Assign(other.iv_));
  TORNELL_TRY(key_.Assign(other.key_));
  TORNELL_TRY(chain_.Assign(other.chain_));
  // The keyed object, with the running state of a message in flight (the
  // ChaCha20-Poly1305 stream included), so a copy continues it exactly.
  if (other.cipher_ == nullptr) {
    cipher_.reset();
  } else {
    // The object is reused when it already has the other side's algorithm; otherwise a fresh
    // object of that algorithm is made to copy into.
    if (cipher_ == nullptr || cipher_->Id() != other.cipher_->Id()) cipher_ = NewBlockCipher(other.cipher_->Id());
    if (cipher_ == nullptr) return kStatusNoMemory;
    TORNELL_TRY(cipher_->CopyFrom(*other.cipher_));
  }
  // And the bytes ciphertext stealing holds back.
  return pending_.Assign(other.pending_);
}

}  // namespace tornell
