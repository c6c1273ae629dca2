/*
 * Checks the block-wise Base58 coding in both directions: known pairs, round trips over lengths 0
 * to 20, and texts that must be refused. Data is coded in blocks of 8 bytes to 11 characters, with
 * a shorter last block.
 */
#include "common/Base58.h"

#include <string>

#include <gtest/gtest.h>

#include "common/StringTools.h"

namespace {

namespace Base58 = Common::Base58;

std::string bytesOf(const std::string& hex) {
  return Common::bytesToString(Common::fromHex(hex));
}

struct BlockCase {
  std::string hex;
  std::string text;
};

class Base58CodeTest : public ::testing::TestWithParam<BlockCase> {};

TEST_P(Base58CodeTest, encodesAndDecodes) {
  const BlockCase& c = GetParam();
  EXPECT_EQ(c.text, Base58::encode(bytesOf(c.hex)));
  // The old content must be replaced, not appended to, even when the decoded data is empty.
  std::string decoded = "stale";
  ASSERT_TRUE(Base58::decode(c.text, decoded));
  EXPECT_EQ(c.hex, Common::toHex(decoded.data(), decoded.size()));
}

// Zero bytes keep their width as leading 1s, so 00 becomes 11. For ff, 255 = 4 * 58 + 23 gives the
// digits 5 and Q.
INSTANTIATE_TEST_SUITE_P(
    Cases, Base58CodeTest,
    ::testing::Values(BlockCase{"", ""}, BlockCase{"00", "11"}, BlockCase{"ff", "5Q"}, BlockCase{"0001", "112"},
                      BlockCase{"0000000000000000", "11111111111"}, BlockCase{"ffffffffffffffff", "jpXCZedGfVQ"},
                      BlockCase{"0102030405060708090a0b", "1An6UebxCZd1436i"},
                      BlockCase{"00000000000000000000000000000000ff", "11111111111111111111115Q"}));

TEST(Base58CodeTest, everyLengthRoundTripsWithBlockLength) {
  // Text length for a last block of 0 to 7 bytes; 20 bytes make 2 * 11 + 6 = 28 characters.
  const size_t partialLengths[8] = {0, 2, 3, 5, 6, 7, 9, 10};
  for (size_t size = 0; size <= 20; ++size) {
    std::string data;
    for (size_t i = 0; i < size; ++i) {
      // Falls from 255 to 8 at i = 19, so the value never goes below zero.
      data += static_cast<char>(0xFF - i * 13);
    }
    std::string text = Base58::encode(data);
    EXPECT_EQ(11 * (size / 8) + partialLengths[size % 8], text.size()) << size;
    std::string decoded;
    ASSERT_TRUE(Base58::decode(text, decoded)) << size;
    EXPECT_EQ(data, decoded);
  }
}

class Base58RefusedTest : public ::testing::TestWithParam<std::string> {};

TEST_P(Base58RefusedTest, doesNotDecode) {
  std::string data;
  EXPECT_FALSE(Base58::decode(GetParam(), data)) << GetParam();
}

// The two-character texts have a valid length, so they fail on a character or on their value. The
// explicit size of 2 keeps the NUL, which would otherwise end the string after the 1.
INSTANTIATE_TEST_SUITE_P(Cases, Base58RefusedTest,
                         ::testing::Values("1", "1111", "11111111", "111111111111",
                                           "111111111111111", // lengths without a block size
                                           "10", "1O", "1I", "1l", "1+", "1 ", std::string("1\0", 2), "1\xFF", "1{",
                                           "zzzzzzzzzzz",   // above 2^64
                                           "zz",            // 3363, more than one byte
                                           "111111111115R", // last block 256, more than one byte
                                           "jpXCZedGfVR"    // 2^64 exactly
                                           ));

} // namespace
