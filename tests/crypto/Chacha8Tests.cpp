/*
 * Compares chacha8 and the processor-specific functions behind it with a plain model of the cipher
 * written here. The model is first tied to libsodium at 20 rounds, and the same code at 8 rounds
 * then supplies the expected key streams. Most inputs are zero bytes, so the XOR output is the key
 * stream itself. The parameterised tests call each build directly with a prepared start state and
 * a block number, which reaches counters and alignments that the chacha8 tests here do not.
 */
#include "crypto/Chacha8.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>
#include <sodium.h>

#include "TestHex.h"
#include "crypto/Chacha8Detail.h"

using namespace Crypto;

namespace {

// An independent block function with the round count as a parameter: checked against
// libsodium's 20-round cipher, then used at 8 rounds as the model of chacha8.
void modelBlock(const uint8_t key[32], const uint8_t iv[8], uint64_t counter, int rounds, uint8_t out[64]) {
  // Little-endian load that does not depend on the host: bytes 01 02 03 04 give 0x04030201.
  auto load = [](const uint8_t* b) {
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  };
  // n must stay within 1 to 31, since a shift by 32 is undefined for a 32-bit value. The calls
  // below use 16, 12, 8 and 7.
  auto rotl = [](uint32_t v, int n) { return (v << n) | (v >> (32 - n)); };
  // Words 0-3 are fixed, 4-11 hold the key, 12-13 the block counter with its low word first, and
  // 14-15 the iv. The build tests further down lay out their input the same way.
  uint32_t s[16] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
  for (int i = 0; i < 8; ++i)
    s[4 + i] = load(key + 4 * i);
  s[12] = uint32_t(counter);
  s[13] = uint32_t(counter >> 32);
  s[14] = load(iv);
  s[15] = load(iv + 4);
  uint32_t x[16];
  // The rounds change x, while s stays as it was for the addition at the end.
  std::memcpy(x, s, sizeof(x));
  auto qr = [&](int a, int b, int c, int d) {
    x[a] += x[b];
    x[d] = rotl(x[d] ^ x[a], 16);
    x[c] += x[d];
    x[b] = rotl(x[b] ^ x[c], 12);
    x[a] += x[b];
    x[d] = rotl(x[d] ^ x[a], 8);
    x[c] += x[d];
    x[b] = rotl(x[b] ^ x[c], 7);
  };
  // One pass is two rounds, four quarter rounds on the columns and four on the diagonals, so 8
  // rounds take 4 passes. An odd count would be rounded up: 7 would also run 4 passes.
  for (int r = 0; r < rounds; r += 2) {
    qr(0, 4, 8, 12);
    qr(1, 5, 9, 13);
    qr(2, 6, 10, 14);
    qr(3, 7, 11, 15);
    qr(0, 5, 10, 15);
    qr(1, 6, 11, 12);
    qr(2, 7, 8, 13);
    qr(3, 4, 9, 14);
  }
  for (int i = 0; i < 16; ++i) {
    // Adding the start state keeps the block from being undone by running the rounds backwards.
    // Each sum is written low byte first, mirroring load.
    uint32_t w = x[i] + s[i];
    for (int b = 0; b < 4; ++b)
      out[4 * i + b] = uint8_t(w >> (8 * b));
  }
}

// Appends whole blocks until there is enough, then cuts: a length of 65 makes two blocks, 128
// bytes, and drops 63. A firstBlock other than zero starts the stream at that block.
std::vector<uint8_t> modelStream(const uint8_t key[32], const uint8_t iv[8], size_t length, int rounds,
                                 uint64_t firstBlock = 0) {
  std::vector<uint8_t> stream;
  for (uint64_t block = firstBlock; stream.size() < length; ++block) {
    uint8_t bytes[64];
    modelBlock(key, iv, block, rounds, bytes);
    stream.insert(stream.end(), bytes, bytes + 64);
  }
  stream.resize(length);
  return stream;
}

// Since 13 is odd, the 32 key bytes 5, 18, 31 and so on are all different, so key words loaded in
// the wrong order change the stream.
ChachaKey patternKey() {
  ChachaKey key;
  for (int i = 0; i < 32; ++i)
    key.data[i] = uint8_t(i * 13 + 5);
  return key;
}

ChachaIv patternIv() {
  return ChachaIv{{0xF0, 0x01, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}};
}

} // namespace

TEST(Chacha8Test, zeroKeyAndVectorGiveThePublishedKeyStream) {
  const ChachaKey key{};
  const ChachaIv iv{};
  uint8_t zeros[64] = {};
  uint8_t stream[64];
  chacha8(zeros, sizeof(zeros), key, iv, stream);
  EXPECT_EQ(TestHex::toHex(stream, 64), "3e00ef2f895f40d67f5bb8e81f09a5a12c840ec3ce9a7f3b181be188ef711a1e"
                                        "984ce172b9216f419f445367456d5619314a42a3da86b001387bfdb80e0cfe42");
}

TEST(Chacha8Test, modelAgreesWithLibsodiumAtTwentyRounds) {
  // sodium_init gives 0 on the first call, 1 when the library is already set up and -1 on failure,
  // hence the comparison with 0.
  ASSERT_GE(sodium_init(), 0);
  const ChachaKey key = patternKey();
  const ChachaIv iv = patternIv();
  // 300 bytes are four whole blocks and 44 bytes of a fifth, so both counter steps and a cut block
  // are compared.
  std::vector<uint8_t> expected(300);
  crypto_stream_chacha20(expected.data(), expected.size(), iv.data, key.data);
  EXPECT_EQ(modelStream(key.data, iv.data, expected.size(), 20), expected);
}

TEST(Chacha8Test, keyStreamMatchesTheEightRoundModelAcrossBlocks) {
  const ChachaKey key = patternKey();
  const ChachaIv iv = patternIv();
  // Lengths just below, at and above one and two blocks, then 1000, which is 15 blocks and 40
  // bytes.
  for (size_t length : {1, 63, 64, 65, 127, 128, 129, 1000}) {
    std::vector<uint8_t> zeros(length, 0);
    std::vector<uint8_t> stream(length);
    chacha8(zeros.data(), length, key, iv, stream.data());
    EXPECT_EQ(stream, modelStream(key.data, iv.data, length, 8)) << length;
  }
  // The 65th byte is the first byte of block 1.
  uint8_t block1[64];
  modelBlock(key.data, iv.data, 1, 8, block1);
  uint8_t zeros[65] = {};
  uint8_t stream[65];
  chacha8(zeros, 65, key, iv, stream);
  EXPECT_EQ(stream[64], block1[0]);
}

TEST(Chacha8Test, inPlaceRoundTripRestoresTheData) {
  const ChachaKey key = patternKey();
  const ChachaIv iv = patternIv();
  std::vector<uint8_t> data(777);
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = uint8_t(i * 31);
  std::vector<uint8_t> buffer = data;
  // The input and output pointers are equal here. The next call repeats the work with separate
  // buffers, and both must agree before the round trip is tried.
  chacha8(buffer.data(), buffer.size(), key, iv, buffer.data());
  std::vector<uint8_t> separate(data.size());
  chacha8(data.data(), data.size(), key, iv, separate.data());
  EXPECT_EQ(buffer, separate);
  EXPECT_NE(buffer, data);
  // XOR with the same key stream a second time cancels the first, so encryption and decryption are
  // the same call.
  chacha8(buffer.data(), buffer.size(), key, iv, buffer.data());
  EXPECT_EQ(buffer, data);
}

TEST(Chacha8Test, zeroLengthWritesNothing) {
  uint8_t out[4] = {1, 2, 3, 4};
  // With length 0 the null input must not be read, and out must keep its four bytes.
  chacha8(nullptr, 0, patternKey(), patternIv(), out);
  EXPECT_EQ(TestHex::toHex(out, 4), "01020304");
}

namespace {

// One implementation to test. The name becomes part of the test name, so it may hold only letters,
// digits and underscores. The function may be called only when supported is true, as its
// instructions could otherwise stop the process.
struct Build {
  const char* name;
  Chacha8Detail::XorFunction function;
  bool supported;
};

class Chacha8BuildTest : public ::testing::TestWithParam<Build> {};

} // namespace

// Every build chacha8 may pick, over the wide and narrow steps and the tails, and with a
// block counter that carries into its high word.
TEST_P(Chacha8BuildTest, matchesTheModel) {
  const Build& build = GetParam();
  if (!build.supported) {
    GTEST_SKIP() << build.name << " is not available on this processor";
  }
  const ChachaKey key = patternKey();
  const ChachaIv iv = patternIv();
  // Words 12 and 13 stay zero because the block number is passed as a separate argument. Copying
  // the key and iv bytes straight into the words matches the model's load on a little-endian
  // processor.
  uint32_t input[16] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
  std::memcpy(input + 4, key.data, 32);
  std::memcpy(input + 14, iv.data, 8);
  // The second start is 0xFFFFFFFA. Block index 6 is then 0x100000000, where the low word wraps to
  // 0 and the high word becomes 1. That block begins at byte 384, so the lengths from 1023 up
  // reach it.
  for (uint64_t firstBlock : {uint64_t(0), uint64_t(0xFFFFFFFF) - 5}) {
    for (size_t length : {1, 64, 255, 256, 257, 1023, 1024, 1025, 2048 + 300}) {
      std::vector<uint8_t> zeros(length, 0);
      std::vector<uint8_t> stream(length);
      build.function(input, firstBlock, zeros.data(), stream.data(), length);
      EXPECT_EQ(stream, modelStream(key.data, iv.data, length, 8, firstBlock)) << build.name << " " << length;
    }
  }
}

// Each build against the portable one at every length up to past two steps of eight blocks, from
// and to addresses of every alignment, out of place and in place, so that no whole or partial
// block of either step goes untried.
TEST_P(Chacha8BuildTest, equalsThePortableBuildAtEveryLengthAndAlignment) {
  const Build& build = GetParam();
  if (!build.supported) {
    GTEST_SKIP() << build.name << " is not available on this processor";
  }
  const ChachaKey key = patternKey();
  const ChachaIv iv = patternIv();
  uint32_t input[16] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
  std::memcpy(input + 4, key.data, 32);
  std::memcpy(input + 14, iv.data, 8);
  // 1089 bytes: two steps of eight blocks, one more block and a single byte.
  constexpr size_t MAX_LENGTH = 2 * 512 + 64 + 1;
  // The spare 8 bytes leave room for the offsets of up to 3 and for guard bytes behind the longest
  // output.
  std::vector<uint8_t> data(MAX_LENGTH + 8);
  for (size_t i = 0; i < data.size(); ++i) {
    data[i] = uint8_t(i * 7 + 3);
  }
  for (size_t length = 0; length <= MAX_LENGTH; ++length) {
    for (size_t offset = 0; offset < 4; ++offset) {
      // Both outputs start filled with 0xEE and are compared over their full size, so a write
      // before or after the requested range also fails the test.
      std::vector<uint8_t> expected(data.size(), 0xEE);
      std::vector<uint8_t> actual(data.size(), 0xEE);
      // Source and destination offsets run in opposite directions, 0 with 3, 1 with 2 and so on,
      // so the two sides are shifted by different amounts. For the baseline entry this compares
      // the function with itself, and the in-place check below is what tests it.
      Chacha8Detail::xorBaseline(input, 0, data.data() + offset, expected.data() + 3 - offset, length);
      build.function(input, 0, data.data() + offset, actual.data() + 3 - offset, length);
      ASSERT_EQ(expected, actual) << build.name << " length " << length << " offset " << offset;
      std::vector<uint8_t> inPlace(data);
      build.function(input, 0, inPlace.data() + offset, inPlace.data() + offset, length);
      ASSERT_TRUE(
          std::equal(inPlace.begin() + offset, inPlace.begin() + offset + length, expected.begin() + 3 - offset))
          << build.name << " in place, length " << length << " offset " << offset;
    }
  }
}

// Processor support is queried when the program runs. An unsupported build is still listed under
// its name, but its tests skip.
INSTANTIATE_TEST_SUITE_P(Builds, Chacha8BuildTest,
                         ::testing::Values(Build{"avx512", Chacha8Detail::xorAvx512,
                                                 __builtin_cpu_supports("avx512f") != 0},
                                           Build{"avx2", Chacha8Detail::xorAvx2, __builtin_cpu_supports("avx2") != 0},
                                           Build{"baseline", Chacha8Detail::xorBaseline, true}),
                         [](const ::testing::TestParamInfo<Build>& info) { return std::string(info.param.name); });
