/*
 * Pins down how the fixed-size key and hash types compare and hash: equality covers the whole
 * array, while the hash code is taken from the leading bytes.
 */
#include "crypto/CryptoTypes.h"

#include <unordered_set>

#include <gtest/gtest.h>

namespace {

TEST(CryptoTypesTest, compareEveryByte) {
  Crypto::Hash a = {};
  Crypto::Hash b = {};
  EXPECT_TRUE(a == b);
  EXPECT_TRUE(a == Crypto::NULL_HASH);
  // Only the last byte differs, so a comparison that stops early would miss it.
  b.data[31] = 1;
  EXPECT_TRUE(a != b);
  EXPECT_FALSE(a == b);

  Crypto::Signature s = {};
  Crypto::Signature t = {};
  t.data[63] = 1;
  EXPECT_NE(s, t);
}

TEST(CryptoTypesTest, nullConstantsAreAllZero) {
  for (uint8_t byte : Crypto::NULL_PUBLIC_KEY.data) {
    EXPECT_EQ(0, byte);
  }
  for (uint8_t byte : Crypto::NULL_SECRET_KEY.data) {
    EXPECT_EQ(0, byte);
  }
}

TEST(CryptoTypesTest, hashCodeIsFirstWordLittleEndian) {
  Crypto::KeyImage image = {};
  for (int i = 0; i < 32; ++i) {
    image.data[i] = static_cast<uint8_t>(i + 1);
  }
  // Byte 0 is the lowest: bytes 01 to 08 read as 0x0807060504030201.
  EXPECT_EQ(size_t(0x0807060504030201ULL), std::hash<Crypto::KeyImage>()(image));

  Crypto::Hash hash = {};
  hash.data[8] = 0xFF; // beyond the first word: does not change the code
  EXPECT_EQ(0u, std::hash<Crypto::Hash>()(hash));

  std::unordered_set<Crypto::Hash> set = {Crypto::NULL_HASH, hash};
  EXPECT_EQ(2u, set.size()) << "equal codes must still be told apart by ==";
}

} // namespace
