/*
 * Checks four 256-bit hash functions through one shared function-pointer signature, so the same
 * test bodies run over each of them. The parameterised test hashes a stored message and compares
 * the lower-case hex of the 32-byte result with a fixed digest. The second test has no fixed
 * digests: it hashes prefixes of one buffer and requires that no two lengths give the same digest
 * under the same function. The cases share no state, so they can run in any order.
 */
#include "crypto/FinalHash.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestHex.h"

using namespace Crypto;

namespace {

using FinalHashFunction = void (*)(const void*, size_t, uint8_t*);

// One row of the table below. The digest is compared as a string, so it must be 64 hex digits in
// the form TestHex::toHex prints, and the name serves only to identify a failing row.
struct KnownAnswer {
  const char* name;
  FinalHashFunction function;
  std::vector<uint8_t> message;
  const char* digest;
};

// Stops at the first zero byte because it uses strlen, so messages made of zero bytes are built as
// vectors with a count instead.
std::vector<uint8_t> text(const char* value) {
  return std::vector<uint8_t>(value, value + std::strlen(value));
}

const char* const FOX = "The quick brown fox jumps over the lazy dog";

class FinalHashKnownAnswerTest : public ::testing::TestWithParam<KnownAnswer> {};

} // namespace

TEST_P(FinalHashKnownAnswerTest, reproducesThePublishedDigest) {
  const KnownAnswer& answer = GetParam();
  uint8_t digest[32];
  answer.function(answer.message.data(), answer.message.size(), digest);
  EXPECT_EQ(TestHex::toHex(digest, 32), answer.digest) << answer.name;
}

INSTANTIATE_TEST_SUITE_P(
    Published, FinalHashKnownAnswerTest,
    ::testing::Values(
        KnownAnswer{
            "blake empty", finalHashBlake256, {}, "716f6e863f744b9ac22c97ec7b76ea5f5908bc5b2f67c61510bfc4751384ea7a"},
        KnownAnswer{"blake one zero byte", finalHashBlake256, std::vector<uint8_t>(1, 0),
                    "0ce8d4ef4dd7cd8d62dfded9d4edb0a774ae6a41929a74da23109e8f11139c87"},
        KnownAnswer{"blake 72 zero bytes", finalHashBlake256, std::vector<uint8_t>(72, 0),
                    "d419bad32d504fb7d44d460c42c5593fe544fa4c135dec31e21bd9abdcc22d41"},
        KnownAnswer{"blake fox", finalHashBlake256, text(FOX),
                    "7576698ee9cad30173080678e5965916adbb11cb5245d386bf1ffda1cb26c9d7"},
        KnownAnswer{"groestl empty",
                    finalHashGroestl256,
                    {},
                    "1a52d11d550039be16107f9c58db9ebcc417f16f736adb2502567119f0083467"},
        KnownAnswer{"groestl fox", finalHashGroestl256, text(FOX),
                    "8c7ad62eb26a21297bc39c2d7293b4bd4d3399fa8afab29e970471739e28b301"},
        KnownAnswer{"jh empty", finalHashJh256, {}, "46e64619c18bb0a92a5e87185a47eef83ca747b8fcc8e1412921357e326df434"},
        KnownAnswer{"jh fox", finalHashJh256, text(FOX),
                    "6a049fed5fc6874acfdc4a08b568a4f8cbac27de933496f031015b38961608a0"},
        KnownAnswer{
            "skein empty", finalHashSkein256, {}, "39ccc4554a8b31853b9de7a1fe638a24cce6b35a55f2431009e18780335d2621"},
        KnownAnswer{"skein fox", finalHashSkein256, text(FOX),
                    "b3250457e05d3060b1a4bbc1428bc75a3f525ca389aeab96cfa34638d96e492a"}));

// Around the padding limits a message must never collide with its neighbours, and the
// one-block and two-block padding paths must both be taken without touching bytes
// beyond the message.
TEST(FinalHashTest, lengthsAroundBlockBoundariesAllDiffer) {
  const FinalHashFunction functions[] = {finalHashBlake256, finalHashGroestl256, finalHashJh256, finalHashSkein256};
  std::vector<uint8_t> data(200);
  // The factor 7 is odd, so the values do not repeat within 256 steps and all 200 bytes differ: 1,
  // 8, 15 and so on.
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = uint8_t(i * 7 + 1);
  for (FinalHashFunction function : functions) {
    std::vector<std::string> seen;
    // With 64-byte blocks and a tail of one marker byte plus an 8-byte length, 55 bytes still fit
    // one block (55 + 9 = 64) and 56 need a second. The same edge returns one block later at 119
    // and 120.
    for (size_t length : {0, 1, 54, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129, 200}) {
      // An exact-size copy, so a read past the message leaves the allocation instead of landing
      // unnoticed in the rest of data.
      std::vector<uint8_t> message(data.begin(), data.begin() + length);
      uint8_t digest[32];
      function(message.data(), message.size(), digest);
      std::string hex = TestHex::toHex(digest, 32);
      for (const std::string& other : seen) {
        EXPECT_NE(hex, other) << length;
      }
      seen.push_back(hex);
    }
  }
}
