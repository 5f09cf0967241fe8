/*
 * Tests EcKey. FitToWidth sizes big-endian bytes to a field width, and SetPublicPoint and
 * GetPublicPoint move between SEC 1 encodings and the X and Y members. SetCurveByOid selects a
 * curve index, and the presence, copy and clear calls follow curveIndex and the cached curve
 * pointer.
 */
#include <gtest/gtest.h>

#include "EcTestUtil.h"
#include <tornell/crypto/ecc/curve/EcCurve.h>
#include <tornell/crypto/ecc/curve/EcKey.h>

using namespace tornell;

TEST(EcKey, FitToWidth) {
  struct Case {
    std::string in;
    int width;
    std::string out;
  };
  const std::string x31(62, 'a');
  // Short input is left-padded with zeros, and extra leading zero bytes are dropped down to the
  // width; 33 bytes starting 01 00 cannot shrink, so they come back unchanged.
  const Case cases[] = {
      {x31, 32, "00" + x31},
      {"0000" + std::string(62, 'b'), 32, "00" + std::string(62, 'b')},
      {"0100" + std::string(62, 'c'), 32, "0100" + std::string(62, 'c')},
      {"00" + std::string(62, 'd'), 32, "00" + std::string(62, 'd')},
  };
  for (const Case& c : cases) {
    const std::string bytes = ectest::Bytes(c.in);
    ByteString out;
    ASSERT_EQ(EcKey::FitToWidth(bytes.data(), static_cast<int>(bytes.size()), c.width, out), 0);
    EXPECT_EQ(ectest::HexOf(out), c.out);
  }
  ByteString untouched("keep");
  // A null input returns 0 and leaves the output as it was.
  EXPECT_EQ(EcKey::FitToWidth(nullptr, 3, 32, untouched), 0);
  EXPECT_TRUE(untouched.Equals("keep", -1));
}

TEST(EcKey, PublicPointAndCurve) {
  const EcCurve& p256 = PrebuiltCurves[0];
  ByteString point;
  point.AppendByte(0);
  point.AppendByte(4);
  point.Append(p256.Gx);
  point.Append(p256.Gy);
  EcKey key;
  EXPECT_EQ(key.keyType, 3);
  ASSERT_EQ(key.SetPublicPoint(point), 0);
  // 66 bytes went in and 65 remain: SetPublicPoint stripped the leading zero from the caller's
  // buffer itself.
  EXPECT_EQ(point.Length(), 65);
  EXPECT_TRUE(key.X.Equals(p256.Gx));
  EXPECT_TRUE(key.Y.Equals(p256.Gy));
  ByteString compressed = ectest::ByteStr("02" + ectest::HexOf(p256.Gx));
  // Compressed input is refused with 1409.
  EXPECT_EQ(key.SetPublicPoint(compressed), 1409);

  // coordinates wider than the key's field are refused before any use
  ASSERT_EQ(key.SetCurveByOid("1.2.840.10045.3.1.7"), 0);
  // 264 hex digits are 132 bytes, 66 per coordinate, far wider than P-256's 32.
  ByteString wide = ectest::ByteStr("04" + std::string(2 * 66 * 2, '1'));
  EXPECT_EQ(key.SetPublicPoint(wide), 1409);
  EcKey unknown;
  ByteString huge = ectest::ByteStr("04" + std::string(4000, '2'));
  // With no curve set, 2000 bytes behind the tag are still refused.
  EXPECT_EQ(unknown.SetPublicPoint(huge), 1409);

  EXPECT_EQ(key.SetCurveByOid("1.3.132.0.35"), 0);
  EXPECT_EQ(key.curveIndex, 2);
  for (const char* other : {"1.3.132.0.10", "1.3.36.3.3.2.8.1.1.7", "1.2.840.10045.3.1.1"}) {
    // Each of these OIDs gives 1410 and leaves the earlier index 2 in place.
    EXPECT_EQ(key.SetCurveByOid(other), 1410);
    EXPECT_EQ(key.curveIndex, 2);
  }

  EcKey p384;
  p384.curveIndex = 1;
  const EcCurve& c384 = PrebuiltCurves[1];
  // A 47-byte X is padded to 48 on output: 1 + 48 + 48 = 97 bytes with a zero after the tag, and 1
  // + 48 = 49 when compressed.
  p384.X.Set(c384.Gx.Data() + 1, 47);
  p384.Y.Assign(c384.Gy);
  ByteString out;
  ASSERT_EQ(p384.GetPublicPoint(0, out), 0);
  ASSERT_EQ(out.Length(), 97);
  EXPECT_EQ(out.Bytes()[1], 0);
  ASSERT_EQ(p384.GetPublicPoint(1, out), 0);
  EXPECT_EQ(out.Length(), 49);

  EcKey ed;
  ed.curveIndex = 3;
  // GetPublicPoint fails with 1401 for curveIndex 3 and for an unset key alike.
  EXPECT_EQ(ed.GetPublicPoint(0, out), 1401);
  EcKey unset;
  EXPECT_EQ(unset.GetPublicPoint(0, out), 1401);
  EXPECT_EQ(unset.GetCurve(), nullptr);
}

TEST(EcKey, PresenceCopyAndClear) {
  EcKey key;
  key.curveIndex = 0;
  key.X.Set("x");
  // HasPublicKey needs both X and Y to be set.
  EXPECT_FALSE(key.HasPublicKey());
  key.Y.Set("y");
  EXPECT_TRUE(key.HasPublicKey());
  EXPECT_FALSE(key.HasPrivateKey());
  EXPECT_EQ(key.GetCurve(), &PrebuiltCurves[0]);

  EcKey ed448;
  ed448.curveIndex = 4;
  ed448.D.Set("d");
  EXPECT_TRUE(ed448.IsEdwardsKey());
  EXPECT_FALSE(ed448.HasPublicKey());
  // For index 4, IsEdwardsKey holds, and HasPrivateKey depends on edPrivate, not D.
  EXPECT_FALSE(ed448.HasPrivateKey());
  ed448.edPrivate.Set("seed");
  EXPECT_TRUE(ed448.HasPrivateKey());

  EcKey copy;
  ASSERT_EQ(copy.CopyFrom(key), 0);
  EXPECT_EQ(copy.curveIndex, 0);
  // CopyFrom carries over the cached curve pointer along with the index; Clear resets the index to
  // -1, and GetCurve then returns nullptr.
  EXPECT_EQ(copy.curve, key.curve);
  EXPECT_TRUE(copy.X.Equals("x", -1));
  ASSERT_EQ(copy.Clear(), 0);
  EXPECT_EQ(copy.curveIndex, -1);
  EXPECT_EQ(copy.X.Length(), 0);
  EXPECT_EQ(copy.GetCurve(), nullptr);  // the cached curve follows the index
}
