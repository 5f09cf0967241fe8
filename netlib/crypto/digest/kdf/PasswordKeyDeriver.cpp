/*
 * Derives key bytes from a password, a salt and a hash name. DeriveKeyAndIv takes the stored name,
 * password and salt, asks DeriveBytes for the key and IV bytes together, and splits them into the
 * object's own key and IV copies. DeriveBytes hands names containing "hmac" to DerivePbkdf2 and
 * otherwise runs the iterated hashing. That hashing goes through HashOnce, which reuses the MD5,
 * SHA-1 and MD2 members and resets each one before use.
 */
#include <tornell/crypto/digest/kdf/PasswordKeyDeriver.h>

#include <tornell/core/base/Status.h>

#include <climits>
#include <cstring>

#include <tornell/crypto/digest/kdf/Pbkdf2.h>

namespace tornell {

namespace {

struct DigestWord {
  const char* word;
  int id;
};

// Tested in this order; the first found after the name's first byte wins.
const DigestWord kPbkdf2Words[] = {
    {"sha1", HashAlgorithm::kSha1},     {"sha224", HashAlgorithm::kSha224},
    {"sha256", HashAlgorithm::kSha256}, {"sha384", HashAlgorithm::kSha384},
    {"sha512", HashAlgorithm::kSha512}, {"md5", HashAlgorithm::kMd5},
    {"ripemd", HashAlgorithm::kRipemd160},
};

}  // namespace

PasswordKeyDeriver::PasswordKeyDeriver() : hashName_("MD5"), lastError_(0) {}

PasswordKeyDeriver::~PasswordKeyDeriver() = default;

int PasswordKeyDeriver::DeriveKeyAndIv(int iterations, char*& key, int keyLength, char*& iv,
                                       int ivLength, int passwordFirst) {
  if (keyLength < 0) keyLength = 0;
  if (ivLength < 0) ivLength = 0;
  ByteString derived;
  // A total above INT_MAX is refused; otherwise one run yields both. For example, keyLength 32 and
  // ivLength 16 ask for 48 bytes, with the key taking bytes 0–31 and the IV bytes 32–47.
  int status = keyLength > INT_MAX - ivLength
                   ? kStatusKdfBadRequest
                   : DeriveBytes(iterations, hashName_.CStr(), password_.CStr(), salt_.Data(),
                                 salt_.Length(), keyLength + ivLength, passwordFirst, derived);
  if (status == 0 && keyLength > 0) {
    status = key_.Set(derived.Data(), keyLength);
    if (status == 0) key = key_.Data();
  }
  if (status == 0 && ivLength > 0) {
    status = iv_.Set(derived.Data() + keyLength, ivLength);
    if (status == 0) iv = iv_.Data();
  }
  // Success is recorded too, as 0.
  lastError_ = status;
  return status;
}

int PasswordKeyDeriver::DeriveBytes(int iterations, const char* hashName, const char* password,
                                    const char* salt, int saltLength, int length,
                                    int passwordFirst, ByteString& out) {
  if (password == nullptr) password = "";
  if (hashName == nullptr) hashName = "";
  ByteString name;
  int status = name.Set(hashName);
  if (status != 0) return status;
  // The lowered name serves only the "hmac" test and the PBKDF2 lookup; HashOnce compares the
  // original name ignoring case.
  name.ToLower();
  if (name.Find("hmac") >= 0) {
    return DerivePbkdf2(name, iterations, password, salt, saltLength, length, out);
  }
  const int passwordLength = static_cast<int>(std::strlen(password));
  ByteString block;  // D of the previous round
  ByteString input;
  // Each round hashes the previous block, password and salt (password before block when
  // passwordFirst is set; the first block is empty), rehashes the digest iterations − 1 more times
  // and appends it. With MD5's 16 bytes and length 40, three rounds give 48 bytes, cut to 40
  // below.
  while (status == 0 && out.Length() < length) {
    status = input.Resize(0);
    if (status == 0 && passwordFirst == 0) status = input.Append(block);
    if (status == 0) status = input.Append(password, passwordLength);
    if (status == 0 && passwordFirst != 0) status = input.Append(block);
    if (status == 0) status = input.Append(salt, saltLength);
    if (status == 0) status = HashOnce(hashName, input.Data(), input.Length(), block);
    // An iterations of 1 or less hashes only once per round.
    for (int n = 1; status == 0 && n < iterations; ++n) {
      status = HashOnce(hashName, block.Data(), block.Length(), block);
    }
    if (status == 0) status = out.Append(block);
  }
  if (status == 0 && out.Length() > length) status = out.Resize(length);
  return status;
}

int PasswordKeyDeriver::DerivePbkdf2(const ByteString& lowerName, int iterations,
                                     const char* password, const char* salt, int saltLength,
                                     int length, ByteString& out) {
  int id = -1;
  for (const DigestWord& entry : kPbkdf2Words) {
    // Find must return at least 1, so the word has to follow the name's first byte; "hmac-sha512"
    // misses the first four words and takes sha512.
    if (lowerName.Find(entry.word) >= 1) {
      id = entry.id;
      break;
    }
  }
  if (id < 0) return kStatusUnknownKdfHash;
  if (length < 0) length = 0;
  // The length is capped at Pbkdf2's block limit times the digest length.
  if (length > Pbkdf2::kMaxBlocks * HashContext::DigestLengthOf(id)) return kStatusNoMemory;
  int status = out.Resize(length);
  if (status != 0) return status;
  Pbkdf2 kdf;
  return kdf.Derive(id, password, static_cast<int>(std::strlen(password)), salt, saltLength,
                    iterations, length * 8, out.Data());
}

int PasswordKeyDeriver::HashOnce(const char* hashName, const char* data, int length,
                                 ByteString& digest) {
  const unsigned char* result = nullptr;
  int digestLength = 0;
  // Names are matched ignoring case, so "md5" and "MD5" both pick MD5.
  if (CompareNoCase(hashName, "MD5") == 0) {
    md5_.Reset();
    md5_.Update(data, length);
    result = md5_.Final();
    digestLength = Md5Digest::kDigestBytes;
  } else if (CompareNoCase(hashName, "SHA1") == 0) {
    TORNELL_TRY(sha1_.Reset());
    // A failed absorption shows as a null result below.
    (void)sha1_.Update(data, length);
    result = sha1_.Final();
    digestLength = Sha1Digest::kDigestBytes;
  } else if (CompareNoCase(hashName, "MD2") == 0) {
    md2_.Reset();
    md2_.Update(data, length);
    result = md2_.Final();
    digestLength = Md2Digest::kDigestBytes;
  } else {
    return kStatusUnknownKdfHash;
  }
  if (result == nullptr) return kStatusDigestFailed;
  return digest.Set(result, digestLength);
}

}  // namespace tornell
