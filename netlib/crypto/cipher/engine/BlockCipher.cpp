/*
 * Wraps every supported algorithm object behind the common BlockCipher interface, so the engine
 * can key, run and copy any of them through one pointer. NewBlockCipher maps a numeric id to a
 * Held-derived wrapper. Held stores the algorithm object and reports its id, and CopyFrom uses
 * that id to refuse copies between different algorithms. Each wrapper overrides only the
 * operations its algorithm offers: single blocks, bulk CBC, a keystream or AEAD. The base defaults
 * return the unknown-algorithm status for the rest. SetKey receives all settings in one
 * CipherKeying, and each wrapper takes the fields its algorithm needs.
 */
#include <tornell/crypto/cipher/engine/BlockCipher.h>

#include <new>
#include <type_traits>

#include <tornell/core/base/Status.h>
#include <tornell/core/secure/SecureWipe.h>

#include <tornell/crypto/cipher/aead/AesGcm.h>
#include <tornell/crypto/cipher/aead/ChaCha20Poly1305.h>
#include <tornell/crypto/cipher/aes/AesCipher.h>
#include <tornell/crypto/cipher/aes/RijndaelCipher.h>
#include <tornell/crypto/cipher/block/BlowfishCipher.h>
#include <tornell/crypto/cipher/block/Cast128Cipher.h>
#include <tornell/crypto/cipher/block/DesCipher.h>
#include <tornell/crypto/cipher/block/IdeaCipher.h>
#include <tornell/crypto/cipher/block/Rc2Cipher.h>
#include <tornell/crypto/cipher/block/TeaCipher.h>
#include <tornell/crypto/cipher/block/TripleDesCipher.h>
#include <tornell/crypto/cipher/block/TwofishCipher.h>
#include <tornell/crypto/cipher/block/XteaCipher.h>
#include <tornell/crypto/cipher/block/XxteaCipher.h>
#include <tornell/crypto/cipher/engine/CipherMode.h>
#include <tornell/crypto/cipher/engine/SymmetricCipher.h>
#include <tornell/crypto/cipher/stream/ChaCha20.h>
#include <tornell/crypto/cipher/stream/Rc4Cipher.h>

namespace tornell {

// These are the defaults for operations a wrapper does not override. For example, calling Stream
// on a DES wrapper does nothing and returns the unknown-algorithm status.
int BlockCipher::EncryptBlock(const uint8_t*, uint8_t*) { return SymmetricCipher::kUnknownAlgorithm; }
int BlockCipher::DecryptBlock(const uint8_t*, uint8_t*) { return SymmetricCipher::kUnknownAlgorithm; }
int BlockCipher::Stream(const uint8_t*, int, uint8_t*, int) { return SymmetricCipher::kUnknownAlgorithm; }
int BlockCipher::AeadUpdate(uint8_t*, int, uint8_t*, int) { return SymmetricCipher::kUnknownAlgorithm; }
int BlockCipher::AeadFinal(uint8_t*, int*, int) { return SymmetricCipher::kUnknownAlgorithm; }

int BlockCipher::DecryptBlocks(const uint8_t*, uint8_t*, int, int) { return SymmetricCipher::kUnknownAlgorithm; }
int BlockCipher::EncryptCbc(uint8_t*, const uint8_t*, uint8_t*, int, int) { return SymmetricCipher::kUnknownAlgorithm; }
int BlockCipher::DecryptCbc(uint8_t*, const uint8_t*, uint8_t*, int, int) { return SymmetricCipher::kUnknownAlgorithm; }

namespace {

// The values must match the row order of the algorithm table in SymmetricCipher.cpp, which repeats
// 12 and 15 as its own constants. Renumbering here alone would break that file.
enum AlgorithmId : int {
  kAes = 0,
  kDes = 1,
  kTripleDes = 2,
  kCast128 = 3,
  kBlowfish = 4,
  kTwofish = 5,
  kIdea = 6,
  kRc4 = 7,
  kRc2 = 8,
  kTea = 9,
  kXtea = 10,
  kXxtea = 11,
  kAesGcm = 12,
  kRijndael = 13,
  kChaCha20 = 14,
  kChaCha20Poly1305 = 15,
};

// Holds one algorithm object; copying needs the other side to hold the same.
template <class T, int kId>
class Held : public BlockCipher {
 public:
  // Objects with heap tables wipe them themselves; the plain schedules of
  // the others are wiped here, when the engine lets the algorithm go.
  ~Held() override {
    // The test is resolved at compile time. Types with their own destructor get no extra wipe
    // here.
    if constexpr (std::is_trivially_destructible_v<T>) SecureWipeObject(object_);
  }
  int Id() const override { return kId; }
  // The id check comes before the downcast below. The other side is treated as the same Held<T,
  // kId> only after it reports the same id.
  int CopyFrom(const BlockCipher& other) override {
    if (other.Id() != kId) return SymmetricCipher::kUnknownAlgorithm;
    return object_.CopyFrom(static_cast<const Held&>(other).object_);
  }

 protected:
  T object_;
};

// The block algorithms keyed with (key, length) or, by the direction rule,
// with (key, length, encrypt, mode).
template <class T, int kId>
class HeldBlock final : public Held<T, kId> {
 public:
  int SetKey(const CipherKeying& k) override {
    // The C++20 requires-expression picks the call at compile time: a T whose SetKey accepts four
    // arguments also receives direction and mode, and any other T gets only key and length.
    // XteaCipher's SetKey takes (key, length, int, int), so it gets the first form.
    if constexpr (requires(T t) { t.SetKey(k.key, k.keyLength, k.encrypt, k.mode); })
      return this->object_.SetKey(k.key, k.keyLength, k.encrypt, k.mode);
    else
      return this->object_.SetKey(k.key, k.keyLength);
  }
  int EncryptBlock(const uint8_t* in, uint8_t* out) override { return this->object_.EncryptBlock(in, out); }
  int DecryptBlock(const uint8_t* in, uint8_t* out) override { return this->object_.DecryptBlock(in, out); }
};

class HeldAes final : public Held<AesCipher, kAes> {
 public:
  int SetKey(const CipherKeying& k) override { return object_.SetKey(k.key, k.keyLength, k.encrypt, k.mode); }
  int EncryptBlock(const uint8_t* in, uint8_t* out) override { return object_.EncryptBlock(in, out); }
  int DecryptBlock(const uint8_t* in, uint8_t* out) override { return object_.DecryptBlock(in, out); }
  // Reporting bulk support makes the engine's CBC paths hand whole runs of blocks to AES instead
  // of looping block by block. The trailing block-length argument of the bulk calls is dropped.
  bool HasBulkBlocks() const override { return true; }
  int DecryptBlocks(const uint8_t* in, uint8_t* out, int blocks, int) override {
    return object_.DecryptBlocks(in, out, blocks);
  }
  int EncryptCbc(uint8_t* chain, const uint8_t* in, uint8_t* out, int blocks, int) override {
    return object_.EncryptCbc(chain, in, out, blocks);
  }
  int DecryptCbc(uint8_t* chain, const uint8_t* in, uint8_t* out, int blocks, int) override {
    return object_.DecryptCbc(chain, in, out, blocks);
  }
};

class HeldRijndael final : public Held<RijndaelCipher, kRijndael> {
 public:
  int SetKey(const CipherKeying& k) override {
    // Rijndael is keyed with the engine's block length as well, because its block size is a
    // parameter rather than fixed.
    return object_.SetKey(k.key, k.keyLength, k.blockLength, k.encrypt, k.mode);
  }
  int EncryptBlock(const uint8_t* in, uint8_t* out) override { return object_.EncryptBlock(in, out); }
  int DecryptBlock(const uint8_t* in, uint8_t* out) override { return object_.DecryptBlock(in, out); }
};

class HeldXxtea final : public Held<XxteaCipher, kXxtea> {
 public:
  int SetKey(const CipherKeying& k) override {
    // The length is kept here because XXTEA's block calls take a length on every call, while the
    // BlockCipher interface passes none. The default of 8 applies until SetKey runs.
    blockLength_ = k.blockLength;
    return object_.SetKey(k.key, k.keyLength, k.encrypt, k.mode);
  }
  int EncryptBlock(const uint8_t* in, uint8_t* out) override { return object_.EncryptBlock(in, blockLength_, out); }
  int DecryptBlock(const uint8_t* in, uint8_t* out) override { return object_.DecryptBlock(in, blockLength_, out); }
  int CopyFrom(const BlockCipher& other) override {
    TORNELL_TRY(Held::CopyFrom(other));
    // This line is reached only after the base CopyFrom has matched the ids, so the cast names the
    // other side's real type.
    blockLength_ = static_cast<const HeldXxtea&>(other).blockLength_;
    return kStatusOk;
  }

 private:
  int blockLength_ = 8;
};

class HeldRc4 final : public Held<Rc4Cipher, kRc4> {
 public:
  int SetKey(const CipherKeying& k) override { return object_.SetKey(k.key, k.keyLength); }
  int Stream(const uint8_t* in, int length, uint8_t* out, int encrypt) override {
    // A nonzero encrypt selects Encrypt, and zero selects Decrypt.
    return encrypt ? object_.Encrypt(in, length, out) : object_.Decrypt(in, length, out);
  }
};

class HeldChaCha20 final : public Held<ChaCha20, kChaCha20> {
 public:
  // The initial block counter stays 0: nothing in the engine sets another.
  int SetKey(const CipherKeying& k) override {
    // The counter argument is taken from the object itself rather than from the keying, so
    // rekeying passes back whatever counter the object already holds.
    return object_.SetKey(k.key, k.keyLength, k.iv, k.ivLength, object_.GetCounter());
  }
  int Stream(const uint8_t* in, int length, uint8_t* out, int) override {
    // The direction argument is ignored and Encrypt runs both ways, because XOR with the same
    // keystream undoes itself.
    return object_.Encrypt(in, size_t(length), out);
  }
};

class HeldAesGcm final : public Held<AesGcm, kAesGcm> {
 public:
  int SetKey(const CipherKeying& k) override {
    TORNELL_TRY(object_.SetKey(k.key, k.keyLength));
    // Outside GCM mode there is no data path to start a message for.
    if (k.mode != CipherMode::GCM) return kStatusOk;
    // In GCM mode every rekey also starts a message: the nonce and then the AAD from the keying
    // are supplied before any AeadUpdate.
    TORNELL_TRY(object_.SetIV(k.iv, uint64_t(k.ivLength)));
    return object_.AddAad(k.aad, uint64_t(k.aadLength));
  }
  int AeadUpdate(uint8_t* plainSide, int length, uint8_t* cipherSide, int encrypt) override {
    // plainSide and cipherSide keep fixed roles. When decrypting, the engine swaps its buffers, so
    // ciphertext arrives in cipherSide and plaintext is written into plainSide.
    return object_.Update(plainSide, uint64_t(length), cipherSide, encrypt != 0);
  }
  int AeadFinal(uint8_t* tag, int* length, int encrypt) override { return object_.Finish(tag, length, encrypt); }
};

class HeldChaChaPoly final : public Held<ChaCha20Poly1305, kChaCha20Poly1305> {
 public:
  int SetKey(const CipherKeying& k) override {
    // Keying supplies the nonce and then the AAD, so each SetKey begins a fresh message for the
    // stream and its tag.
    TORNELL_TRY(object_.Init(k.key, k.keyLength, k.iv, k.ivLength, 0, 1));
    return object_.SetAad(k.aad, k.aadLength);
  }
  int AeadUpdate(uint8_t* plainSide, int length, uint8_t* cipherSide, int encrypt) override {
    return object_.Process(plainSide, size_t(length), cipherSide, encrypt != 0);
  }
  int AeadFinal(uint8_t* tag, int* length, int encrypt) override { return object_.Final(tag, length, encrypt != 0); }
};

template <class T>
std::unique_ptr<BlockCipher> Make() {
  // On allocation failure the nothrow new returns null and the unique_ptr is empty. The engine
  // reports that as out of memory.
  return std::unique_ptr<BlockCipher>(new (std::nothrow) T());
}

}  // namespace

// Returns an unkeyed wrapper for a known id, or null for an unknown id or a failed allocation. For
// example, id 11 gives a HeldXxtea whose block length stays 8 until it is keyed.
std::unique_ptr<BlockCipher> NewBlockCipher(int id) {
  switch (id) {
    case kAes: return Make<HeldAes>();
    case kDes: return Make<HeldBlock<DesCipher, kDes>>();
    case kTripleDes: return Make<HeldBlock<TripleDesCipher, kTripleDes>>();
    case kCast128: return Make<HeldBlock<Cast128Cipher, kCast128>>();
    case kBlowfish: return Make<HeldBlock<BlowfishCipher, kBlowfish>>();
    case kTwofish: return Make<HeldBlock<TwofishCipher, kTwofish>>();
    case kIdea: return Make<HeldBlock<IdeaCipher, kIdea>>();
    case kRc4: return Make<HeldRc4>();
    case kRc2: return Make<HeldBlock<Rc2Cipher, kRc2>>();
    case kTea: return Make<HeldBlock<TeaCipher, kTea>>();
    case kXtea: return Make<HeldBlock<XteaCipher, kXtea>>();
    case kXxtea: return Make<HeldXxtea>();
    case kAesGcm: return Make<HeldAesGcm>();
    case kRijndael: return Make<HeldRijndael>();
    case kChaCha20: return Make<HeldChaCha20>();
    case kChaCha20Poly1305: return Make<HeldChaChaPoly>();
    default: return nullptr;
  }
}

}  // namespace tornell
