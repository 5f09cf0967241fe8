// JWK reading and writing: the Wycheproof keys given as JWKs equal the
// groups' keys and verify the files' signatures; EC JWKs made from python3
// `cryptography` numbers agree with python on ECDH; written JWKs parse in
// python3 `json` to the same numbers and members.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "SshKit.h"
#include "TestSupport.h"
#include "TestText.h"
#include <tornell/crypto/digest/hash/HashContext.h>
#include <tornell/crypto/ecc/engine/EccEngine.h>
#include <tornell/crypto/rsa/RsaEngine.h>
#include <tornell/pki/keys/KeyCodec.h>

using tornell::ByteString;
using tornell::EccEngine;
using tornell::HashContext;
using tornell::RsaEngine;
using tornell::SecretBytes;
using namespace tornell::pki;

namespace {

using pkikit::HexOf;
using pkikit::Magnitude;
using pkikit::Text;
using testsupport::Bytes;
// Python prints "-" when a case's msg or sig is absent or empty, so "-" becomes empty bytes here;
// any other text must be even-length hex for Unhex.
ByteString FromHex(const std::string& hex) { return Bytes(hex == "-" ? "" : testsupport::Unhex(hex)); }

// Only swaps the argument order of KeyCodec::ReadJwk and turns the JSON text into bytes; the
// reader's status comes back unchanged, 0 on success.
int ReadJwk(const std::string& json, KeyHolder& holder) { return KeyCodec::ReadJwk(holder, Bytes(json)); }

// One row per group ("G", the JWK as compact JSON, then the fields named) and
// per case ("T", message, signature, result) of a Wycheproof file.
std::vector<std::vector<std::string>> Rows(const std::string& file, const std::string& jwk, const std::string& key,
                                           const std::string& fields) {
  const std::string path = (testsupport::VectorsDir() / "wycheproof" / file).string();
  // When the vector file cannot be opened there are no rows, and each caller turns that into a
  // skip through REQUIRE_OR_SKIP rather than a failure.
  if (!std::ifstream(path).good()) return {};
  // `fields` is spliced into a Python list literal, so it must be quoted names separated by
  // commas, while `jwk` and `key` become dictionary keys of each group. The JWK is dumped with
  // compact separators, so it contains no spaces.
  const std::string program =
      "import json,sys\n"
      "d=json.load(open(sys.argv[1]))\n"
      "for g in d['testGroups']:\n"
      "  k=g['" + key + "']\n"
      "  print('G', json.dumps(g['" + jwk + "'],separators=(',',':')), ' '.join(k[f] for f in [" + fields + "]))\n"
      "  for t in g['tests']:\n"
      "    print('T', t.get('msg') or '-', t.get('sig') or '-', t['result'])\n";
  bool ok = false;
  return testsupport::Rows(testsupport::RunPython(program, ok, {path}));
}

// The group keys come from the files' JWKs, and their own modulus and exponent fields serve as the
// reference.
TEST(Jwk, WycheproofRsaKeysReadAndVerifyTheirCases) {
  const struct {
    const char* file;
    const char* digest;
  } kFiles[] = {{"rsa_signature_2048_sha256_test.json", "SHA256"},
                {"rsa_signature_3072_sha256_test.json", "SHA256"},
                {"rsa_signature_4096_sha512_test.json", "SHA512"}};
  // Each file fixes one digest, used both to hash every message and as the hash name passed to
  // VerifyHash.
  for (const auto& f : kFiles) {
    const auto rows = Rows(f.file, "keyJwk", "publicKey", "'modulus','publicExponent'");
    REQUIRE_OR_SKIP(!rows.empty(), std::string("Wycheproof ") + f.file + " or python3 missing");
    RsaEngine engine;
    int cases = 0;
    // Rows come in file order. A "G" row loads its group's key into the engine, and each "T" row
    // after it, until the next "G", verifies against that key.
    for (const auto& row : rows) {
      if (row[0] == "G") {
        KeyHolder holder;
        ASSERT_EQ(ReadJwk(row[1], holder), 0) << f.file;
        ASSERT_EQ(holder.type, kKeyTypeRsa);
        // Both sides pass through Magnitude, so the JWK's bytes and the group's hex are compared
        // in the same form.
        EXPECT_EQ(Magnitude(HexOf(holder.rsaKey.n)), Magnitude(row[2])) << f.file;
        EXPECT_EQ(Magnitude(HexOf(holder.rsaKey.e)), Magnitude(row[3])) << f.file;
        ASSERT_EQ(engine.SetKey(holder.rsaKey), 0);
        continue;
      }
      ByteString msg = FromHex(row[1]), sig = FromHex(row[2]), hash;
      HashContext h;
      ASSERT_EQ(h.SetAlgorithm(f.digest), 0);
      ASSERT_EQ(h.Digest(msg.Data(), msg.Length(), hash), 0);
      int valid = 0;
      const int status =
          engine.VerifyHash(hash.Data(), hash.Length(), f.digest, sig.Data(), sig.Length(), valid, 0, 0, 1);
      // Only "valid" cases must verify. "invalid" and "acceptable" cases must fail, either by a
      // nonzero status or by valid staying 0.
      EXPECT_EQ(row[3] == "valid", status == 0 && valid == 1) << f.file << " case " << cases;
      ++cases;
    }
    // Requiring more than 100 cases per file catches a parse that yields few or no test rows.
    EXPECT_GT(cases, 100) << f.file;
  }
}

TEST(Jwk, WycheproofPrivateJwksGiveEveryField) {
  for (const char* file : {"rsa_pkcs1_2048_test.json", "rsa_oaep_2048_sha1_mgf1sha1_test.json",
                           "rsa_oaep_2048_sha256_mgf1sha256_test.json"}) {
    const auto rows = Rows(file, "privateKeyJwk", "privateKey",
                           "'modulus','publicExponent','privateExponent','prime1','prime2','exponent1','exponent2',"
                           "'coefficient'");
    REQUIRE_OR_SKIP(!rows.empty(), std::string("Wycheproof ") + file + " or python3 missing");
    int groups = 0;
    for (const auto& row : rows) {
      if (row[0] != "G") continue;
      KeyHolder holder;
      ASSERT_EQ(ReadJwk(row[1], holder), 0) << file;
      const tornell::RsaKey& k = holder.rsaKey;
      // This order must match the eight field names passed to Rows, because field i is compared
      // with row[2 + i]: modulus with n, and so on through coefficient with qInv.
      const ByteString* fields[] = {&k.n, &k.e, &k.d, &k.p, &k.q, &k.dP, &k.dQ, &k.qInv};
      for (int i = 0; i < 8; ++i) EXPECT_EQ(Magnitude(HexOf(*fields[i])), Magnitude(row[2 + i])) << file << " " << i;
      ++groups;
    }
    EXPECT_GT(groups, 0) << file;
  }
  // Only the first group's JWK is read. The reader must answer this Ed25519 public JWK with
  // kKeyUnusable.
  const auto ed = Rows("ed25519_test.json", "publicKeyJwk", "publicKey", "'pk'");
  REQUIRE_OR_SKIP(!ed.empty(), "Wycheproof ed25519_test.json or python3 missing");
  KeyHolder holder;
  EXPECT_EQ(ReadJwk(ed[0][1], holder), kKeyUnusable);
}

// A key pair and a peer on each curve: JWKs from the numbers, the peer's
// public JWK, and the shared secret python computes.
constexpr const char* kEcMaker = R"PY(
import base64, json
from cryptography.hazmat.primitives.asymmetric import ec
def b64(v, n):
    return base64.urlsafe_b64encode(v.to_bytes(n, 'big')).rstrip(b'=').decode()
for name, curve, n in (('P-256', ec.SECP256R1(), 32), ('P-384', ec.SECP384R1(), 48), ('P-521', ec.SECP521R1(), 66)):
    mine, peer = ec.generate_private_key(curve), ec.generate_private_key(curve)
    m, p = mine.private_numbers(), peer.public_key().public_numbers()
    jwk = {'kty': 'EC', 'crv': name, 'x': b64(m.public_numbers.x, n), 'y': b64(m.public_numbers.y, n),
           'd': b64(m.private_value, n)}
    pub = {'crv': name, 'kty': 'EC', 'x': b64(p.x, n), 'y': b64(p.y, n)}
    secret = mine.exchange(ec.ECDH(), peer.public_key()).hex()
    print(json.dumps(jwk, separators=(',', ':')), json.dumps(pub, separators=(',', ':')), secret,
          '%x' % m.public_numbers.x, '%x' % m.public_numbers.y, '%x' % m.private_value)
)PY";

// The members of a JSON object as python3 reads them: name, type, value.
std::vector<std::vector<std::string>> PythonMembers(const std::string& json) {
  // Members that hold JWK numbers are base64url-decoded after their '=' padding is restored; a
  // 3-character value gets one '=', since -3 % 4 is 1 in Python. They are then printed as
  // lowercase hex without leading zeros, like the '%x' numbers of kEcMaker. Every value is
  // re-dumped compactly and its outer quotes stripped, so a string such as k\"1 keeps its escape.
  const std::string program =
      "import base64,json,sys\n"
      "def num(s):\n"
      "  return '%x' % int.from_bytes(base64.urlsafe_b64decode(s + '=' * (-len(s) % 4)), 'big')\n"
      "for k, v in json.loads(sys.argv[1]).items():\n"
      "  t = type(v).__name__\n"
      "  if t == 'str' and k in ('n','e','d','p','q','dp','dq','qi','x','y'): v = num(v)\n"
      "  print(k, t, json.dumps(v, separators=(',',':')).strip('\"'))\n";
  bool ok = false;
  auto rows = testsupport::Rows(testsupport::RunPython(program, ok, {json}));
  // A failed Python run is reported here but still returns whatever rows were read, so the
  // caller's comparisons fail as well.
  EXPECT_TRUE(ok) << json;
  return rows;
}

TEST(Jwk, EcKeysAgreeWithPythonOnEcdhAndWriteBack) {
  REQUIRE_OR_SKIP(testsupport::HavePythonModule("cryptography"), "python3 cryptography missing");
  bool ok = false;
  const auto rows = testsupport::Rows(testsupport::RunPython(kEcMaker, ok));
  ASSERT_TRUE(ok);
  // kEcMaker prints one line per curve in the order P-256, P-384, P-521, which is also the
  // curveIndex order checked below.
  ASSERT_EQ(rows.size(), 3u);
  for (int curve = 0; curve < 3; ++curve) {
    const auto& row = rows[static_cast<size_t>(curve)];
    KeyHolder mine, peer;
    ASSERT_EQ(ReadJwk(row[0], mine), 0) << row[0];
    ASSERT_EQ(ReadJwk(row[1], peer), 0) << row[1];
    ASSERT_EQ(mine.type, kKeyTypeEc);
    EXPECT_EQ(mine.ecKey.curveIndex, curve);
    EccEngine engine;
    ASSERT_EQ(engine.SetKey(mine.ecKey), 0);
    ByteString secret;
    // The secret uses only the private scalar D of mine and the peer's public key. Python's
    // exchange of the same pair gives the hex in row[2].
    ASSERT_EQ(EccEngine::ComputeSharedSecret(mine.ecKey.D, peer.ecKey, 0, secret), 0);
    EXPECT_EQ(HexOf(secret), row[2]) << curve;
    ByteString out;
    // The second argument 1 asks for the private member d as well. With 0 below, the written JWK
    // must not contain "d".
    ASSERT_EQ(KeyCodec::WriteJwk(mine, 1, out), 0);
    std::map<std::string, std::string> members;
    for (const auto& m : PythonMembers(Text(out))) members[m[0]] = m[2];
    EXPECT_EQ(members["kty"], "EC");
    EXPECT_EQ(members["crv"], curve == 0 ? "P-256" : curve == 1 ? "P-384" : "P-521");
    // row[3..5] are '%x' numbers, and PythonMembers prints x, y and d the same way, so leading
    // zeros cannot cause a mismatch.
    EXPECT_EQ(members["x"], row[3]);
    EXPECT_EQ(members["y"], row[4]);
    EXPECT_EQ(members["d"], row[5]);
    ByteString pub;
    ASSERT_EQ(KeyCodec::WriteJwk(mine, 0, pub), 0);
    EXPECT_EQ(Text(pub).find("\"d\""), std::string::npos) << Text(pub);
  }
}

TEST(Jwk, UnknownMembersSurviveAReadAndAWrite) {
  // n "AMA" carries a leading zero byte and reads as 00c0. The other members cover every JSON
  // value type, including a quote escaped inside kid, and all must pass through unchanged.
  const std::string jwk =
      R"({"kty":"RSA","kid":"k\"1","n":"AMA","e":"AQAB","d":"AQ","num":-12.5e3,"nul":null,"ok":true,)"
      R"("obj":{"a":[1,{"b":"c"}]},"arr":[1,"x",null]})";
  KeyHolder holder;
  ASSERT_EQ(ReadJwk(jwk, holder), 0);
  EXPECT_EQ(HexOf(holder.rsaKey.n), "00c0");
  ByteString out;
  // Written with flag 0, so d is left out. The expected map below has no "d" entry, and the map
  // comparison would fail if d were written.
  ASSERT_EQ(KeyCodec::WriteJwk(holder, 0, out), 0);
  // Leading zeros go from the holder's fields too.
  EXPECT_EQ(HexOf(holder.rsaKey.n), "c0");
  std::map<std::string, std::vector<std::string>> members;
  for (const auto& m : PythonMembers(Text(out))) members[m[0]] = {m[1], m.size() > 2 ? m[2] : ""};
  // Python reads -12.5e3 as the float -12500.0, which shows the number went back out as a JSON
  // number and not as a string.
  const std::map<std::string, std::vector<std::string>> expected = {
      {"kty", {"str", "RSA"}},
      {"n", {"str", "c0"}},
      {"e", {"str", "10001"}},
      {"kid", {"str", R"(k\"1)"}},
      {"num", {"float", "-12500.0"}},
      {"nul", {"NoneType", "null"}},
      {"ok", {"bool", "true"}},
      {"obj", {"dict", R"({"a":[1,{"b":"c"}]})"}},
      {"arr", {"list", R"([1,"x",null])"}}};
  EXPECT_EQ(members, expected) << Text(out);
  // e keeps its exact base64url text, with no leading zero byte added.
  EXPECT_NE(Text(out).find(R"("e":"AQAB")"), std::string::npos);
}

TEST(Jwk, UnusableJwksGive271) {
  // Refused in turn: an "oct" key type, no kty, an RSA key without e, an EC key without y, curve
  // P-224, a repeated n, a repeated x, and two texts cut off before the object closes.
  for (const char* jwk : {R"({"kty":"oct","k":"AQ"})", R"({"n":"AQ","e":"AQ"})", R"({"kty":"RSA","n":"AQAB"})",
                          R"({"kty":"EC","crv":"P-256","x":"AQ"})", R"({"kty":"EC","crv":"P-224","x":"AQ","y":"AQ"})",
                          R"({"kty":"RSA","n":"AQ","e":"AQ","n":"AQ"})", R"({"kty":"EC","crv":"P-256","x":"AQ","y":"AQ","x":"Ag"})",
                          R"({"kty":"RSA","n":"AQ","e":"AQ","kid":)", R"({"kty":"RSA","n":"AQ","e":"AQ")"}) {
    KeyHolder holder;
    EXPECT_EQ(ReadJwk(jwk, holder), kKeyUnusable) << jwk;
  }
  KeyHolder dsa;
  dsa.type = kKeyTypeDsa;
  ByteString out;
  // Writing fails with kKeyFormatNotFound for a DSA key and for EC curve index 3, outside the 0 to
  // 2 range of the curves tested above.
  EXPECT_EQ(KeyCodec::WriteJwk(dsa, 1, out), kKeyFormatNotFound);
  KeyHolder ec;
  ec.type = kKeyTypeEc;
  ec.ecKey.curveIndex = 3;
  EXPECT_EQ(KeyCodec::WriteJwk(ec, 1, out), kKeyFormatNotFound);
}

TEST(Jwk, KeyTextOfOpensslPemFeedsTheWriter) {
  REQUIRE_OR_SKIP(!sshkit::Ensure().empty(), sshkit::kMissing);
  bool ok = false;
  const std::string pkcs8 = sshkit::Run("openssl pkey -in ossh-ecdsa-384.pem", ok);
  ASSERT_TRUE(ok);
  const std::string spki = sshkit::Run("openssl pkey -pubout -in ossh-ecdsa-384.pem", ok);
  ASSERT_TRUE(ok);
  const std::string rsaSpki = sshkit::Run("openssl pkey -pubout -in ossh-rsa.pem", ok);
  ASSERT_TRUE(ok);
  KeyHolder fromSsh, privateText, publicText, rsaText;
  const std::string ssh = sshkit::Bytes("ossh-ecdsa-384");
  // The same P-384 key is read three ways: from its OpenSSH form, from openssl's PKCS#8 private
  // PEM and from its SPKI public PEM.
  ASSERT_EQ(KeyCodec::ReadOpenSshKey(ssh.data(), static_cast<int>(ssh.size()), SecretBytes(), fromSsh), 0);
  ASSERT_EQ(KeyCodec::ReadKeyText(privateText, Bytes(pkcs8)), 0);
  ASSERT_EQ(KeyCodec::ReadKeyText(publicText, Bytes(spki)), 0);
  ASSERT_EQ(KeyCodec::ReadKeyText(rsaText, Bytes(rsaSpki)), 0);
  EXPECT_EQ(rsaText.type, kKeyTypeRsa);
  ByteString a, b, c;
  ASSERT_EQ(KeyCodec::WriteJwk(fromSsh, 1, a), 0);
  ASSERT_EQ(KeyCodec::WriteJwk(privateText, 1, b), 0);
  ASSERT_EQ(KeyCodec::WriteJwk(publicText, 0, c), 0);
  // Both private readings must write identical JWKs, so the written form does not depend on the
  // source format.
  EXPECT_EQ(Text(a), Text(b));
  // With its last character dropped, the public JWK must be a prefix of the private one. The
  // private JWK therefore holds the public members in the same order, and its extra text comes
  // after them.
  EXPECT_EQ(Text(a).substr(0, Text(c).size() - 1), Text(c).substr(0, Text(c).size() - 1));
  // A PKCS#1 body under its own label is not PKCS#8.
  KeyHolder pkcs1;
  EXPECT_NE(KeyCodec::ReadKeyText(pkcs1, Bytes(sshkit::Bytes("ossh-rsa.pem"))), 0);
}

}  // namespace

// A member name or string value cut by a NUL byte inside an escape reads, but
// written back the escape would take the closing quote: the write refuses it.
TEST(Jwk, NameCutAfterABackslashIsNotWrittenBroken) {
  // A lone backslash, and half a \u escape whose four characters would take
  // the closing quote, each left by the NUL; then the same in a string value.
  using namespace std::string_literals;
  // The ""s literals keep the embedded NUL bytes, which a plain C string would end at. json.Set
  // then copies the full size.
  const std::string cuts[] = {
      "\"x\xff\\\0+\0\":1}"s,
      "\"x\\\\\\u\xff\xff\xff\0\xff\":1}"s,
      "\"x\":\"a\\u\xff\xff\0\xff\"}"s,
  };
  for (const std::string& cut : cuts) {
    const std::string text = "{\"kty\":\"RSA\",\"n\":\"AMA\",\"e\":\"AQAB\"," + cut;
    ByteString json;
    ASSERT_EQ(json.Set(text.data(), static_cast<int>(text.size())), 0);
    KeyHolder holder;
    // The read accepts each cut text; only the write must refuse it.
    ASSERT_EQ(KeyCodec::ReadJwk(holder, json), 0) << cut;
    ByteString written;
    EXPECT_EQ(KeyCodec::WriteJwk(holder, 1, written), kKeyUnusable) << cut;
  }
}

// An array or object member is kept as its source text and written back; one
// holding a NUL byte would be kept cut at it and written back as broken JSON,
// so the key is refused instead.
TEST(Jwk, ContainerMembersAreKeptWholeOrRefused) {
  const std::string head = "{\"kty\":\"RSA\",\"n\":\"AMA\",\"e\":\"AQAB\",\"x\":";
  const std::string whole = "[1,{\"n\":\"AA\"}]";
  KeyHolder holder;
  ASSERT_EQ(KeyCodec::ReadJwk(holder, Bytes(head + whole + ",\"z\":null}")), 0);
  ByteString written;
  ASSERT_EQ(KeyCodec::WriteJwk(holder, 0, written), 0);
  // The array member is written back as its exact source text, nested "n" included, and the
  // written output reads again.
  EXPECT_NE(Text(written).find("\"x\":" + whole), std::string::npos) << Text(written);
  KeyHolder again;
  EXPECT_EQ(KeyCodec::ReadJwk(again, written), 0);

  // The NUL inside the nested string makes the read itself refuse the key with kKeyUnusable.
  const std::string cut = std::string("[1,{\"n\":\"A") + '\0' + "A\"}]";
  KeyHolder refused;
  EXPECT_EQ(KeyCodec::ReadJwk(refused, Bytes(head + cut + "}")), kKeyUnusable);
}
