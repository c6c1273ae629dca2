#include "common/Base58.h"

#include <string>

#include <gtest/gtest.h>

#include "common/StreamTools.h"
#include "common/StringTools.h"
#include "crypto/Hash.h"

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
  std::string decoded = "stale";
  ASSERT_TRUE(Base58::decode(c.text, decoded));
  EXPECT_EQ(c.hex, Common::toHex(decoded.data(), decoded.size()));
}

INSTANTIATE_TEST_SUITE_P(Cases, Base58CodeTest, ::testing::Values(
    BlockCase{"", ""},
    BlockCase{"00", "11"},
    BlockCase{"ff", "5Q"},
    BlockCase{"0001", "112"},
    BlockCase{"0000000000000000", "11111111111"},
    BlockCase{"ffffffffffffffff", "jpXCZedGfVQ"},
    BlockCase{"0102030405060708090a0b", "1An6UebxCZd1436i"},
    BlockCase{"00000000000000000000000000000000ff", "11111111111111111111115Q"}));

TEST(Base58CodeTest, everyLengthRoundTripsWithBlockLength) {
  const size_t partialLengths[8] = {0, 2, 3, 5, 6, 7, 9, 10};
  for (size_t size = 0; size <= 20; ++size) {
    std::string data;
    for (size_t i = 0; i < size; ++i) {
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

INSTANTIATE_TEST_SUITE_P(Cases, Base58RefusedTest, ::testing::Values(
    "1", "1111", "11111111", "111111111111", "111111111111111",  // lengths without a block size
    "10", "1O", "1I", "1l", "1+", "1 ", std::string("1\0", 2), "1\xFF", "1{",
    "zzzzzzzzzzz",   // above 2^64
    "zz",            // 3363, more than one byte
    "111111111115R", // last block 256, more than one byte
    "jpXCZedGfVR"    // 2^64 exactly
    ));

// The address form with an arbitrary body, for building malformed tags.
std::string addressOfBody(const std::string& body) {
  Crypto::Hash hash = Crypto::fastHash(body.data(), body.size());
  return Base58::encode(body + std::string(reinterpret_cast<const char*>(hash.data), 4));
}

TEST(Base58AddressTest, roundTripsTagAndKeys) {
  std::string keys;
  for (int i = 0; i < 64; ++i) {
    keys += static_cast<char>(i * 37);
  }
  for (uint64_t tag : {uint64_t(0), uint64_t(127), uint64_t(128), uint64_t(0x1C6A3F), UINT64_MAX}) {
    std::string text = Base58::encodeAddress(tag, keys);
    EXPECT_EQ(addressOfBody(Common::encodeVarintToString(tag) + keys), text);
    uint64_t decodedTag = 0;
    std::string decodedKeys;
    ASSERT_TRUE(Base58::decodeAddress(text, decodedTag, decodedKeys));
    EXPECT_EQ(tag, decodedTag);
    EXPECT_EQ(keys, decodedKeys);
  }
}

TEST(Base58AddressTest, emptyDataWithTagZero) {
  std::string text = Base58::encodeAddress(0, "");
  EXPECT_EQ(7u, text.size());
  EXPECT_EQ(addressOfBody(std::string(1, '\0')), text);
  uint64_t tag = 1;
  std::string data = "stale";
  ASSERT_TRUE(Base58::decodeAddress(text, tag, data));
  EXPECT_EQ(0u, tag);
  EXPECT_EQ("", data);
}

TEST(Base58AddressTest, anyChangedCharacterIsRefused) {
  std::string text = Base58::encodeAddress(0x1C6A3F, std::string(64, '\x5A'));
  for (size_t i = 0; i < text.size(); ++i) {
    for (char replacement : {'1', 'z', 'A'}) {
      if (text[i] == replacement) {
        continue;
      }
      std::string changed = text;
      changed[i] = replacement;
      uint64_t tag;
      std::string data;
      EXPECT_FALSE(Base58::decodeAddress(changed, tag, data)) << i << " " << replacement;
    }
  }
}

struct AddressBodyCase {
  std::string bodyHex;
  bool valid;
  uint64_t tag;
  std::string dataHex;
};

class Base58AddressBodyTest : public ::testing::TestWithParam<AddressBodyCase> {};

TEST_P(Base58AddressBodyTest, tagIsReadCanonically) {
  const AddressBodyCase& c = GetParam();
  uint64_t tag = 0;
  std::string data;
  EXPECT_EQ(c.valid, Base58::decodeAddress(addressOfBody(bytesOf(c.bodyHex)), tag, data)) << c.bodyHex;
  if (c.valid) {
    EXPECT_EQ(c.tag, tag);
    EXPECT_EQ(c.dataHex, Common::toHex(data.data(), data.size()));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Base58AddressBodyTest, ::testing::Values(
    AddressBodyCase{"01aabb", true, 1, "aabb"},
    AddressBodyCase{"ac02ff", true, 300, "ff"},
    AddressBodyCase{"ffffffffffffffffff01", true, UINT64_MAX, ""},
    AddressBodyCase{"ffffffffffffffffff02", false, 0, ""},  // beyond 64 bits
    AddressBodyCase{"8000aa", false, 0, ""},                // redundant zero byte
    AddressBodyCase{"81", true, 1, ""}));                   // tag cut off by the end

TEST(Base58AddressTest, shortOrBadChecksumIsRefused) {
  uint64_t tag;
  std::string data;
  EXPECT_FALSE(Base58::decodeAddress("", tag, data));
  EXPECT_FALSE(Base58::decodeAddress(Base58::encode(bytesOf("00112233")), tag, data));
  std::string body = bytesOf("01aabb");
  EXPECT_FALSE(Base58::decodeAddress(Base58::encode(body + bytesOf("00000000")), tag, data));
  EXPECT_FALSE(Base58::decodeAddress("0" + Base58::encodeAddress(1, "ab"), tag, data));
}

} // namespace
