// The prime-curve arithmetic against Python integers, the `cryptography`
// package and the published ECDH and ECDSA vectors, on every compiled path.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../edwards/VectorTools.h"
#include "ProcessorPath.h"
#include "TestSupport.h"
#include <tornell/crypto/ecc/nist/NistCurve.h>
#include <tornell/crypto/ecc/nist/NistCurveImpl.h>
#include <tornell/crypto/ecc/nist/NistCurveParams.h>

namespace {

using namespace tornell;
using Bytes = edtest::Bytes;
using Row = std::vector<std::string>;

using edtest::FromHex;
using edtest::HavePython;
using edtest::ToHex;

// Runs the reference script through popen and splits each complete output line on whitespace into
// a row. If popen fails the result is empty, and callers' row-count assertions catch that.
std::vector<Row> RunReferenceOnce(const std::string& args) {
  const std::string cmd = "/usr/bin/python3 " + std::string(NIST_TEST_DIR) + "/nist_reference.py " + args;
  std::vector<Row> rows;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return rows;
  std::string line;
  char buf[4096];
  while (std::fgets(buf, sizeof buf, p) != nullptr) {
    line += buf;
    // fgets stops after 4095 characters, so a long line arrives in pieces that gather until its
    // newline. A last line with no newline is never parsed.
    if (line.empty() || line.back() != '\n') continue;
    std::istringstream in(line);
    Row row;
    for (std::string field; in >> field;) row.push_back(field);
    rows.push_back(row);
    line.clear();
  }
  pclose(p);
  return rows;
}

// The reference's rows for the arguments, computed once a program: the
// processor paths check the same rows.
const std::vector<Row>& RunReference(const std::string& args) {
  // Keyed by the whole argument string. References into the map stay valid as entries are added,
  // so callers may keep the returned reference.
  static std::map<std::string, std::vector<Row>> cache;
  auto it = cache.find(args);
  if (it == cache.end()) it = cache.emplace(args, RunReferenceOnce(args)).first;
  return it->second;
}

// Random and edge cases per curve.
const std::vector<Row>& Cases(int curve) {
  // The arguments for a curve never change, so every path and every test reads one cached run; for
  // curve 1 the string is "cases 1 8 6".
  return RunReference("cases " + std::to_string(curve) + " " + std::to_string(curve + 7) + " 6");
}

// Each processor path of the dedicated arithmetic: the portable code, and
// the MULX/ADX code where the processor has it.
class NistCurvePath : public ::testing::TestWithParam<uint32_t> {};

// Any path value other than the portable one is named "mulx".
std::string PathName(uint32_t path) { return path == testsupport::kPortablePath ? "portable" : "mulx"; }

// A point as the reference prints it: "-" for infinity.
std::string PointHex(int status, const uint8_t* x, const uint8_t* y, size_t n) {
  // Infinity prints as "- -" to fill the reference's two fields; any other point prints as two
  // n-byte hex coordinates.
  return status == kNistInfinity ? "- -" : ToHex(x, n) + " " + ToHex(y, n);
}

TEST_P(NistCurvePath, PointOperationsMatchPythonIntegers) {
  // Skips when the processor lacks the path; otherwise the rest of the test runs restricted to it.
  USE_PROCESSOR_PATH_OR_SKIP(GetParam());
  REQUIRE_OR_SKIP(HavePython(), "python3 with cryptography missing");
  for (int curve = 0; curve < 3; ++curve) {
    const size_t n = (size_t)NistCurveBytes(curve);
    const std::vector<Row>& rows = Cases(curve);
    ASSERT_GT(rows.size(), 50u);
    int checked = 0;
    for (const Row& r : rows) {
      SCOPED_TRACE("curve " + std::to_string(curve) + " path " + PathName(GetParam()) + ": " + r[0] + " " + r[1]);
      uint8_t x[66], y[66];
      if (r[0] == "base") {
        // Row: "base", the scalar, the expected x and y. FromHex's temporary lives to the end of
        // the full expression, so its data() is still valid during the call.
        const int st = NistScalarMulBase(curve, FromHex(r[1]).data(), x, y);
        EXPECT_EQ(PointHex(st, x, y, n), r[2] + " " + r[3]);
      } else if (r[0] == "mul") {
        // Row: "mul", the scalar, the point's x and y, the expected x and y.
        const int st = NistScalarMul(curve, FromHex(r[1]).data(), FromHex(r[2]).data(), FromHex(r[3]).data(), x, y);
        EXPECT_EQ(PointHex(st, x, y, n), r[4] + " " + r[5]);
      } else if (r[0] == "dmul") {
        // Row: "dmul", two scalars, a point's x and y, and the expected result in fields 5 and 6.
        const int st = NistDoubleScalarMulVartime(curve, FromHex(r[1]).data(), FromHex(r[2]).data(),
                                                  FromHex(r[3]).data(), FromHex(r[4]).data(), x, y);
        EXPECT_EQ(PointHex(st, x, y, n), r[5] + " " + r[6]);
      } else if (r[0] == "inv") {
        // The constant-time and the variable-time inverse must both give the expected value in
        // field 2.
        EXPECT_EQ(NistScalarInverse(curve, FromHex(r[1]).data(), x), kNistOk);
        EXPECT_EQ(ToHex(x, n), r[2]);
        EXPECT_EQ(NistScalarInverseVartime(curve, FromHex(r[1]).data(), y), kNistOk);
        EXPECT_EQ(ToHex(y, n), r[2]);
      } else {
        // Other row kinds (field, ecdh, sign) belong to other tests and are not counted.
        continue;
      }
      ++checked;
    }
    // More than 40 per curve guards against a reference whose output lost most of its point rows.
    EXPECT_GT(checked, 40);
  }
}

// P-256's table reads: the 128-bit scan, the same with the MULX field, and
// the 256-bit scan.
class P256ScanPath : public ::testing::TestWithParam<uint32_t> {};

std::string ScanPathName(uint32_t path) {
  // Both bits of the AVX2 scan must be set: kMulxAdx | kTableScanAvx2 prints "mulx_avx2", kMulxAdx
  // alone prints "mulx".
  return (path & cpu::path::kTableScanAvx2) == cpu::path::kTableScanAvx2 ? "mulx_avx2" : PathName(path);
}

// P-256's k·P builds its table over one shared Z: every digit value with
// both signs, and the smallest and largest multiples, where the table's sums
// and the last addition meet P itself. k·G reads the fixed table.
TEST_P(P256ScanPath, DigitsMatchPythonIntegers) {
  USE_PROCESSOR_PATH_OR_SKIP(GetParam());
  REQUIRE_OR_SKIP(HavePython(), "python3 with cryptography missing");
  // Rows of six fields for P-256: a tag, the scalar, the point's x and y, and the expected x and
  // y.
  const std::vector<Row>& rows = RunReference("digits 0 11");
  ASSERT_GT(rows.size(), 90u);
  for (const Row& r : rows) {
    SCOPED_TRACE("path " + ScanPathName(GetParam()) + ": k " + r[1]);
    ASSERT_EQ(r.size(), 6u);
    uint8_t x[32], y[32];
    const int st = NistScalarMul(0, FromHex(r[1]).data(), FromHex(r[2]).data(), FromHex(r[3]).data(), x, y);
    EXPECT_EQ(PointHex(st, x, y, 32), r[4] + " " + r[5]);
  }
  int bases = 0;
  // The same cached case rows as the other tests, read here only for their base multiplications.
  for (const Row& r : Cases(0)) {
    if (r[0] != "base") continue;
    SCOPED_TRACE("path " + ScanPathName(GetParam()) + ": k·G, k " + r[1]);
    uint8_t x[32], y[32];
    const int st = NistScalarMulBase(0, FromHex(r[1]).data(), x, y);
    EXPECT_EQ(PointHex(st, x, y, 32), r[2] + " " + r[3]);
    ++bases;
  }
  EXPECT_GT(bases, 15);
}

// Three instances: portable, MULX, and MULX with the AVX2 table scan.
INSTANTIATE_TEST_SUITE_P(Paths, P256ScanPath,
                         ::testing::Values(testsupport::kPortablePath, tornell::cpu::path::kMulxAdx,
                                           tornell::cpu::path::kMulxAdx | tornell::cpu::path::kTableScanAvx2),
                         [](const ::testing::TestParamInfo<uint32_t>& info) { return ScanPathName(info.param); });

TEST_P(NistCurvePath, KeyAgreementAndSigningMatchReference) {
  USE_PROCESSOR_PATH_OR_SKIP(GetParam());
  REQUIRE_OR_SKIP(HavePython(), "python3 with cryptography missing");
  for (int curve = 0; curve < 3; ++curve) {
    const size_t n = (size_t)NistCurveBytes(curve);
    int checked = 0;
    for (const Row& r : Cases(curve)) {
      SCOPED_TRACE("curve " + std::to_string(curve) + " path " + PathName(GetParam()) + ": " + r[0]);
      uint8_t a[66], b[66];
      // Row: "ecdh", d, the peer's x and y, the shared x, and then d·G's x and y.
      if (r[0] == "ecdh") {
        const Bytes d = FromHex(r[1]);
        ASSERT_EQ(NistScalarMul(curve, d.data(), FromHex(r[2]).data(), FromHex(r[3]).data(), a, b), kNistOk);
        EXPECT_EQ(ToHex(a, n), r[4]);
        ASSERT_EQ(NistScalarMulBase(curve, d.data(), a, b), kNistOk);
        EXPECT_EQ(ToHex(a, n) + " " + ToHex(b, n), r[5] + " " + r[6]);
      } else if (r[0] == "sign") {
        // Row: "sign", d, the nonce k, the digest e, the expected r and s, and the public key's x
        // and y.
        const Bytes qx = FromHex(r[6]), qy = FromHex(r[7]), e = FromHex(r[3]);
        ASSERT_EQ(NistEcdsaSign(curve, FromHex(r[1]).data(), FromHex(r[2]).data(), e.data(), a, b), kNistOk);
        EXPECT_EQ(ToHex(a, n) + " " + ToHex(b, n), r[4] + " " + r[5]);
        int valid = 0;
        EXPECT_EQ(NistEcdsaVerify(curve, qx.data(), qy.data(), e.data(), a, b, &valid), kNistOk);
        EXPECT_EQ(valid, 1);
        // Flipping the lowest bit of s must turn the verdict to 0 while the status stays kNistOk.
        b[n - 1] ^= 1;
        EXPECT_EQ(NistEcdsaVerify(curve, qx.data(), qy.data(), e.data(), a, b, &valid), kNistOk);
        EXPECT_EQ(valid, 0);
      } else {
        continue;
      }
      ++checked;
    }
    // Exactly 12 ecdh and sign rows per curve; the count follows from the fixed arguments sent to
    // the reference.
    EXPECT_EQ(checked, 12);
  }
}

// Drives the field layer directly, without the curve code: inputs go into Montgomery form, and
// results come out of it before they are turned into bytes.
TEST(NistCurve, FieldArithmeticMatchesPythonIntegers) {
  REQUIRE_OR_SKIP(HavePython(), "python3 with cryptography missing");
  struct Tag {};
  auto check = [](auto impl, int curve) {
    using I = decltype(impl);
    using F = typename I::F;
    for (const Row& r : Cases(curve)) {
      if (r[0] != "field") continue;
      typename I::Fe a, b, prod, diff, inv;
      F::FromBytes(a, FromHex(r[1]).data(), I::kBytes);
      F::FromBytes(b, FromHex(r[2]).data(), I::kBytes);
      F::ToMont(a, a);
      F::ToMont(b, b);
      F::Mul(prod, a, b);
      F::Sub(diff, a, b);
      F::Invert(inv, a);
      // Halving: h + h gives a back, for odd and even a alike.
      if constexpr (requires(typename I::Fe& x, const typename I::Fe& y) { F::Half(x, y); }) {
        typename I::Fe half, twice;
        F::Half(half, a);
        F::Add(twice, half, half);
        // Equal answers with a mask, all ones when equal.
        EXPECT_EQ(F::Equal(twice, a), ~0ULL);
      }
      uint8_t out[3][66];
      // Converted in place, since ToBytes expects ordinary rather than Montgomery form.
      for (auto* v : {&prod, &diff, &inv}) F::FromMont(*v, *v);
      F::ToBytes(out[0], I::kBytes, prod);
      F::ToBytes(out[1], I::kBytes, diff);
      F::ToBytes(out[2], I::kBytes, inv);
      EXPECT_EQ(ToHex(out[0], I::kBytes) + " " + ToHex(out[1], I::kBytes) + " " + ToHex(out[2], I::kBytes),
                r[3] + " " + r[4] + " " + r[5]);
    }
  };
  check(nistcurve::Impl<nistcurve::P256Params, Tag>{}, 0);
  check(nistcurve::Impl<nistcurve::P384Params, Tag>{}, 1);
  check(nistcurve::Impl<nistcurve::P521Params, Tag>{}, 2);
}

// The P-256 product, square and halving written for MULX and ADX (the curve
// code's own tag picks them), on the same cases and the field's edge values.
struct AdxTag {
  static constexpr bool kAdx = true;
};

TEST(NistCurve, MulxFieldProductsMatchPythonIntegers) {
  USE_PROCESSOR_PATH_OR_SKIP(cpu::path::kMulxAdx);
  REQUIRE_OR_SKIP(HavePython(), "python3 with cryptography missing");
  using I = nistcurve::Impl<nistcurve::P256Params, AdxTag>;
  using F = I::F;
  // Fails the build if AdxTag did not select the ADX field, so this test cannot quietly check the
  // portable code.
  static_assert(F::kP256Adx);
  int checked = 0;
  for (const Row& r : Cases(0)) {
    if (r[0] != "field") continue;
    I::Fe a, b, prod, sq, sqInPlace;
    F::FromBytes(a, FromHex(r[1]).data(), I::kBytes);
    F::FromBytes(b, FromHex(r[2]).data(), I::kBytes);
    F::ToMont(a, a);
    F::ToMont(b, b);
    F::Mul(prod, a, b);
    F::Sqr(sq, a);
    I::Fe half, twice;
    F::Half(half, a);
    F::Add(twice, half, half);
    EXPECT_EQ(F::Equal(twice, a), ~0ULL);
    sqInPlace = a;
    // The output aliases the input, which the ADX squaring must handle.
    F::Sqr(sqInPlace, sqInPlace);
    I::Fe inv;
    F::Invert(inv, a);
    uint8_t out[4][32];
    for (auto* v : {&prod, &sq, &sqInPlace, &inv}) F::FromMont(*v, *v);
    F::ToBytes(out[0], I::kBytes, prod);
    F::ToBytes(out[1], I::kBytes, sq);
    F::ToBytes(out[2], I::kBytes, sqInPlace);
    F::ToBytes(out[3], I::kBytes, inv);
    EXPECT_EQ(ToHex(out[0], 32) + " " + ToHex(out[1], 32) + " " + ToHex(out[2], 32) + " " + ToHex(out[3], 32),
              r[3] + " " + r[6] + " " + r[6] + " " + r[5]);
    ++checked;
  }
  EXPECT_GT(checked, 30);
}

// P-521 products and squares on unsettled limbs up to the 61 bits that
// sums and differences leave before a product, and a - 8b on settled limbs
// at their widest, on both compiled variants.
template <class Tag>
void CheckLazyP521Products() {
  using I = nistcurve::Impl<nistcurve::P521Params, Tag>;
  using F = typename I::F;
  // Parses up to nine comma-separated hex limbs; limbs not given stay zero because e is
  // value-initialised.
  auto limbs = [](const std::string& text) {
    typename I::Fe e{};
    std::istringstream in(text);
    std::string part;
    for (int i = 0; i < 9 && std::getline(in, part, ','); ++i) e.v[i] = std::stoull(part, nullptr, 16);
    return e;
  };
  int checked = 0, differences = 0;
  // Rows of six fields: "lazy", the two limb lists, the product, the square and a - 8b.
  for (const Row& r : RunReference("lazy 11 40")) {
    if (r.size() != 6 || r[0] != "lazy") continue;
    const typename I::Fe a = limbs(r[1]), b = limbs(r[2]);
    typename I::Fe prod, sq, sqInPlace = a;
    F::Mul(prod, a, b);
    F::Sqr(sq, a);
    F::Sqr(sqInPlace, sqInPlace);
    uint8_t out[3][66];
    for (auto* v : {&prod, &sq, &sqInPlace}) F::FromMont(*v, *v);
    F::ToBytes(out[0], 66, prod);
    F::ToBytes(out[1], 66, sq);
    F::ToBytes(out[2], 66, sqInPlace);
    EXPECT_EQ(ToHex(out[0], 66) + " " + ToHex(out[1], 66) + " " + ToHex(out[2], 66), r[3] + " " + r[4] + " " + r[4])
        << r[1] << " " << r[2];
    ++checked;
    // Settled means the top limb is below 2^58 and the other eight below 2^59; for example a limb
    // of 0x0800000000000000, which is 2^59, is not settled. Only settled pairs are tried with
    // SubScaled<8>.
    bool settled = a.v[8] >> 58 == 0 && b.v[8] >> 58 == 0;
    for (int i = 0; i < 8; ++i) settled = settled && a.v[i] >> 59 == 0 && b.v[i] >> 59 == 0;
    if (!settled) continue;
    typename I::Fe diff;
    // The template keyword is needed because F depends on the template parameter.
    F::template SubScaled<8>(diff, a, b);
    F::FromMont(diff, diff);
    F::ToBytes(out[0], 66, diff);
    EXPECT_EQ(ToHex(out[0], 66), r[5]) << r[1] << " " << r[2];
    ++differences;
  }
  EXPECT_GT(checked, 100);
  // More than 20 settled pairs, so the scaled difference is not left untested.
  EXPECT_GT(differences, 20);
}

TEST(NistCurve, P521LazyLimbProductsMatchPythonIntegers) {
  REQUIRE_OR_SKIP(HavePython(), "python3 with cryptography missing");
  struct Tag {};
  // The local empty Tag selects the variant without ADX.
  CheckLazyP521Products<Tag>();
}

TEST(NistCurve, P521MulxLazyLimbProductsMatchPythonIntegers) {
  USE_PROCESSOR_PATH_OR_SKIP(cpu::path::kMulxAdx);
  REQUIRE_OR_SKIP(HavePython(), "python3 with cryptography missing");
  CheckLazyP521Products<AdxTag>();
}

const char* const kEcdhFiles[3] = {"ecdh_secp256r1_ecpoint_test.json", "ecdh_secp384r1_ecpoint_test.json",
                                   "ecdh_secp521r1_ecpoint_test.json"};

TEST_P(NistCurvePath, WycheproofEcdhPoints) {
  USE_PROCESSOR_PATH_OR_SKIP(GetParam());
  REQUIRE_OR_SKIP(HavePython(), "python3 with cryptography missing");
  for (int curve = 0; curve < 3; ++curve) {
    const auto file = testsupport::VectorsDir() / "wycheproof" / kEcdhFiles[curve];
    REQUIRE_OR_SKIP(std::filesystem::exists(file), "missing " + file.string());
    const std::vector<Row>& rows = RunReference("wycheproof " + file.string());
    ASSERT_GT(rows.size(), 100u);
    const size_t n = (size_t)NistCurveBytes(curve);
    int agreed = 0;
    for (const Row& r : rows) {
      SCOPED_TRACE(std::string(kEcdhFiles[curve]) + " tcId " + r[0] + " path " + PathName(GetParam()));
      // "-" means no public bytes, which decoding must refuse.
      const Bytes pub = r[2] == "-" ? Bytes{} : FromHex(r[2]);
      Bytes priv = FromHex(r[3]);
      while (priv.size() > n && priv[0] == 0) priv.erase(priv.begin());
      priv.insert(priv.begin(), n - priv.size(), 0);
      uint8_t px[66], py[66], x[66], y[66];
      int st = NistDecodePoint(curve, pub.data(), pub.size(), px, py);
      // A point that fails to decode is never multiplied, so an invalid case may fail at either
      // step.
      if (st == kNistOk) st = NistScalarMul(curve, priv.data(), px, py, x, y);
      if (r[1] == "valid") {
        ASSERT_EQ(st, kNistOk);
        EXPECT_EQ(ToHex(x, n), r[4]);
        ++agreed;
      } else if (r[1] == "invalid") {
        EXPECT_NE(st, kNistOk);
      } else if (st == kNistOk) {
        EXPECT_EQ(ToHex(x, n), r[4]);
      }
    }
    // More than 100 valid agreements per curve guards against a reference that dropped rows.
    EXPECT_GT(agreed, 100);
  }
}

const char* const kEcdsaFiles[3] = {"ecdsa_secp256r1_sha256_p1363_test.json", "ecdsa_secp384r1_sha384_p1363_test.json",
                                    "ecdsa_secp521r1_sha512_p1363_test.json"};

TEST_P(NistCurvePath, WycheproofEcdsaVerification) {
  USE_PROCESSOR_PATH_OR_SKIP(GetParam());
  REQUIRE_OR_SKIP(HavePython(), "python3 with cryptography missing");
  for (int curve = 0; curve < 3; ++curve) {
    const auto file = testsupport::VectorsDir() / "wycheproof" / kEcdsaFiles[curve];
    REQUIRE_OR_SKIP(std::filesystem::exists(file), "missing " + file.string());
    const std::vector<Row>& rows = RunReference("ecdsa " + file.string());
    ASSERT_GT(rows.size(), 100u);
    for (const Row& r : rows) {
      SCOPED_TRACE(std::string(kEcdsaFiles[curve]) + " tcId " + r[0] + " path " + PathName(GetParam()));
      int valid = 0;
      // "-" in field 5 means no r and s were parsed; valid then stays 0, which invalid cases
      // expect.
      if (r[5] != "-") {
        const Bytes qx = FromHex(r[2]), qy = FromHex(r[3]), e = FromHex(r[4]), rr = FromHex(r[5]),
                    ss = FromHex(r[6]);
        EXPECT_EQ(NistEcdsaVerify(curve, qx.data(), qy.data(), e.data(), rr.data(), ss.data(), &valid), kNistOk);
      }
      // Only "acceptable" cases are left unjudged.
      if (r[1] != "acceptable") {
        EXPECT_EQ(valid, r[1] == "valid" ? 1 : 0);
      }
    }
  }
}

TEST(NistCurve, RejectsForeignCurvesAndPointsOffTheCurve) {
  uint8_t k[66] = {}, x[66], y[66];
  k[31] = 1;
  // Curve indices run from 0 to 2, so 3 is refused as a foreign curve.
  EXPECT_EQ(NistScalarMulBase(3, k, x, y), kNistBadCurve);
  EXPECT_EQ(NistCurveBytes(-1), -1);
  ASSERT_EQ(NistScalarMulBase(0, k, x, y), kNistOk);
  EXPECT_EQ(NistIsOnCurve(0, x, y), 1);
  uint8_t bad[66];
  std::memcpy(bad, y, 32);
  // Flipping y's lowest bit puts the point off the curve, and the multiplication must refuse it.
  bad[31] ^= 1;
  EXPECT_EQ(NistScalarMul(0, k, x, bad, x + 32, y + 32), kNistBadPoint);
  // x = p: in range checks the coordinate, not its residue.
  const Bytes p = FromHex("ffffffff00000001000000000000000000000000ffffffffffffffffffffffff");
  EXPECT_EQ(NistIsOnCurve(0, p.data(), y), 0);
  uint8_t enc[33] = {2};
  std::memcpy(enc + 1, p.data(), 32);
  // The compressed encoding 02 || p must be refused, and so must an encoding of length 0.
  EXPECT_EQ(NistDecodePoint(0, enc, sizeof enc, x, y), kNistBadPoint);
  EXPECT_EQ(NistDecodePoint(0, enc, 0, x, y), kNistBadPoint);
}

INSTANTIATE_TEST_SUITE_P(Paths, NistCurvePath,
                         ::testing::Values(testsupport::kPortablePath, tornell::cpu::path::kMulxAdx),
                         [](const ::testing::TestParamInfo<uint32_t>& info) { return PathName(info.param); });

}  // namespace
