// Fuzz targets for what a TLS peer or a setting hands this code: setting
// lists and suite names, a peer's key-exchange value, and protected records.
// TLS_FUZZ_TARGET picks the target: lists, peer or record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <tornell/core/text/SplitList.h>
#include <tornell/tls/engine/TlsSettingLists.h>
#include <tornell/tls/suites/CipherSuite.h>
#include <tornell/tls/suites/DhParameters.h>

using namespace tornell;

namespace {

// Aborts on any failed expectation, so the fuzzer records the input as a crash.
void Check(bool condition) {
  if (!condition) std::abort();
}

void Lists(const std::string& text) {
  StringList items;
  // Splitting must succeed on any text, and every item it yields must be non-empty and not start
  // with a blank.
  Check(SplitList(text.c_str(), ',', items) == 0);
  for (int i = 0; i < items.Count(); ++i) Check(items.EntryLength(i) > 0 && items.Get(i)[0] != ' ');
  // The results of the validators and lookups below are discarded; these calls only have to return
  // without crashing.
  ByteString stored, error;
  (void)tls::ValidateGroupList(text.c_str(), 0, stored);
  (void)tls::ValidateGroupList(text.c_str(), 1, stored);
  (void)tls::ValidateSignatureSchemeList(text.c_str(), stored);
  (void)tls::ValidateTls12SignatureAlgorithms(text.c_str(), stored, error);
  (void)tls::HexValue(text.c_str());
  int id = 0;
  (void)tls::GroupId(text.c_str(), id);
  (void)tls::SignatureSchemeId(text.c_str(), id);
  CodeList offer;
  // Building the enabled list from arbitrary text must succeed and stay within kMaxEnabledCodes.
  Check(CipherSuite::BuildEnabledList(text.c_str(), 0x0304, 1, 0xFFFF, offer) == 0);
  Check(offer.Count() <= CipherSuite::kMaxEnabledCodes);
  CodeList offered;
  // Each byte pair becomes one big-endian code, for example bytes 0x13 0x01 give 0x1301; an odd
  // last byte is dropped.
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    Check(offered.Add((static_cast<unsigned char>(text[i]) << 8) | static_cast<unsigned char>(text[i + 1])) == 0);
  }
  CipherSuite chosen;
  const int status = CipherSuite::ChooseServerSuiteFor(offered, "RSA", -1, &offered, text.c_str(), 0, 0, 1, chosen);
  // Finding no acceptable suite is allowed; any other failing status aborts.
  Check(status == 0 || status == CipherSuite::kNoAcceptableSuite);
}

DhParameters& Own(int which) {
  // The four groups are built on the first call and reused for every later input.
  static DhParameters groups[4];
  static bool ready = false;
  if (!ready) {
    Check(groups[0].SetupGroup(0, 256, 1) == 0);
    for (int i = 1; i < 4; ++i) {
      // Indexes 1 to 3 get group numbers 23 to 25, each with its own generated elliptic-curve key.
      Check(groups[i].SetGroup(22 + i, 1) == 0);
      Check(groups[i].UseEllipticCurve(1) == 0);
      Check(groups[i].GenerateEcKey() == 0);
    }
    ready = true;
  }
  return groups[which];
}

void Peer(const uint8_t* data, size_t size) {
  if (size < 1) return;
  DhParameters dh;
  // The first byte picks one of the four groups; for example, 6 picks index 2.
  Check(dh.CopyFrom(Own(data[0] % 4)) == 0);
  ByteString value, secret;
  Check(value.Set(data + 1, static_cast<int>(size - 1)) == 0);
  // A rejected peer value is not a failure, but an accepted one must give a non-empty secret.
  if (dh.SetPeerPublic(value) == 0) Check(dh.GetSharedSecret(secret) == 0 && secret.Length() > 0);
}

void Record(const uint8_t* data, size_t size) {
  static const int kCodes[] = {0x1301, 0x1303, 0x002F, 0x0005};
  // Bytes 13 to 28 are the tag and ciphertext starts at byte 29, so shorter inputs are skipped.
  if (size < 29) return;
  CipherSuite suite;
  Check(CipherSuite::CopyByCode(kCodes[data[0] % 4], suite) == 0);
  ByteString key, iv, tag, out;
  Check(key.AppendRepeated(suite.GetKeyLength(), 0x4B) == 0);
  // AEAD suites get an empty IV.
  Check(iv.AppendRepeated(suite.IsAead() ? 0 : suite.GetIvLength(), 0x49) == 0);
  Check(suite.SetKeyAndIv(key, iv) == 0);
  Check(tag.Set(data + 13, 16) == 0);
  const WireBuffer nonce(data, 1, 12);
  const WireBuffer aad(data, 0, 13);
  Check(suite.PrepareAead(nonce, aad, &tag) == 0);
  // For example, a 45-byte input decrypts 16 bytes.
  const int length = static_cast<int>(size - 29);
  const int status = suite.Decrypt(reinterpret_cast<const char*>(data) + 29, length, out);
  // A forged AEAD record yields nothing.
  if (suite.IsAead() != 0) Check((status == 0 && out.Length() == length) || (status != 0 && out.Length() == 0));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* target = std::getenv("TLS_FUZZ_TARGET");
  // An unset variable or any unknown name selects the lists target.
  const std::string which = target != nullptr ? target : "lists";
  if (which == "peer") {
    Peer(data, size);
  } else if (which == "record") {
    Record(data, size);
  } else {
    // Lists sees the input only up to its first zero byte, because the text is rebuilt from the C
    // string.
    Lists(std::string(reinterpret_cast<const char*>(data), size).c_str());
  }
  return 0;
}
