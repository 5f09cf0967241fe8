// A program built against the installed library: a SHA-256 digest and an
// AES-GCM round trip through the public headers only.
#include <cstdio>
#include <cstring>

#include <tornell/crypto/cipher/engine/SymmetricCipher.h>
#include <tornell/crypto/digest/hash/HashContext.h>

namespace {

// Returns 0 on success, 1 when setup or hashing fails, or 2 when the digest is not 32 bytes or
// does not begin with the eight bytes in kAbc.
int Sha256() {
  tornell::HashContext hash;
  tornell::ByteString digest;
  if (hash.SetAlgorithm("SHA256") != 0 || hash.Digest("abc", 3, digest) != 0) return 1;
  static const unsigned char kAbc[] = {0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea};
  return digest.Length() == 32 && std::memcmp(digest.Data(), kAbc, sizeof kAbc) == 0 ? 0 : 2;
}

int AesGcmRoundTrip() {
  // Only the first three bytes are given, so the rest of key and iv are zero.
  const char key[16] = {1, 2, 3}, iv[12] = {4, 5, 6};
  // sizeof text counts the terminating NUL, so the NUL is sealed and compared too.
  const char text[] = "installed library round trip";
  tornell::SymmetricCipher seal;
  tornell::ByteString sealed;
  if (seal.SetAlgorithmByName("AES-GCM") != 0 || seal.InitEncrypt(key, 16, iv, 12) != 0 ||
      seal.Final(text, 0, int(sizeof text), sealed) != 0)
    return 3;
  char* tag = nullptr;
  int tagLength = 0;
  if (seal.GetTag(&tag, &tagLength) != 0 || tagLength == 0) return 4;
  tornell::SymmetricCipher open;
  tornell::ByteString opened;
  // The opener gets the sealing side's tag before its key and iv, and any failure in this chain
  // yields 5.
  if (open.SetAlgorithmByName("AES-GCM") != 0 || open.SetTag(tag, tagLength) != 0 ||
      open.InitDecrypt(key, 16, iv, 12) != 0 || open.Final(sealed.Data(), 0, sealed.Length(), opened) != 0)
    return 5;
  return opened.Length() == int(sizeof text) && std::memcmp(opened.Data(), text, sizeof text) == 0 ? 0 : 6;
}

}  // namespace

// Exits with the code of the first failing check, from 1 to 6.
int main() {
  if (int status = Sha256()) return status;
  if (int status = AesGcmRoundTrip()) return status;
  std::puts("sha256 and aes-gcm ok");
  return 0;
}
