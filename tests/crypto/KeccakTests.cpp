/*
 * Pins down the Keccak permutation and the sponge built on it by comparing them with fixed
 * digests, with OpenSSL and with a second sponge written here. The argument runs in two steps: the
 * local sponge with the SHA3 domain byte must match OpenSSL, which vouches for the permutation,
 * and the same sponge with domain byte 0x01 must then match fastHash, which vouches for its
 * absorbing and padding. Further tests tie the full-state and variable-length entry points to
 * fastHash and check which output lengths and round counts are refused.
 */
#include "crypto/Keccak.h"

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "crypto/Hash.h"

namespace {

std::string hex(const uint8_t* data, size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < size; ++i) {
    text += digits[data[i] >> 4];
    text += digits[data[i] & 15];
  }
  return text;
}

// Neighbouring bytes differ, so a swapped or skipped byte changes the input. The sequence repeats
// only after 256 bytes, which is no multiple of the rate, so consecutive blocks differ too.
std::vector<uint8_t> pattern(size_t size) {
  std::vector<uint8_t> data(size);
  for (size_t i = 0; i < size; ++i) {
    data[i] = static_cast<uint8_t>(i * 7 + 3);
  }
  return data;
}

// An independent byte-wise sponge over the permutation under test, with a chosen
// domain byte, so the permutation can be checked against SHA3-256 (domain byte 0x06).
std::string spongeWithDomain(const std::vector<uint8_t>& input, uint8_t domain) {
  uint64_t state[Crypto::KECCAK_STATE_LANES] = {};
  // Input is XORed straight into the lanes' memory, which matches Keccak's byte order on a
  // little-endian machine only.
  auto* bytes = reinterpret_cast<uint8_t*>(state);
  size_t offset = 0;
  // Takes whole blocks only. For 136 bytes it runs once and leaves nothing, so the padding below
  // gets a block of its own; for 135 bytes it does not run at all.
  for (; input.size() - offset >= Crypto::KECCAK_RATE; offset += Crypto::KECCAK_RATE) {
    for (size_t i = 0; i < Crypto::KECCAK_RATE; ++i) {
      bytes[i] ^= input[offset + i];
    }
    Crypto::keccakf(state, 24);
  }
  for (size_t i = 0; offset + i < input.size(); ++i) {
    bytes[i] ^= input[offset + i];
  }
  // When 135 bytes remain, the domain byte and the final 0x80 fall on the same last byte of the
  // rate. XOR merges them, for example 0x06 and 0x80 into 0x86, where a plain assignment would
  // lose one.
  bytes[input.size() - offset] ^= domain;
  bytes[Crypto::KECCAK_RATE - 1] ^= 0x80;
  Crypto::keccakf(state, 24);
  return hex(bytes, 32);
}

std::string opensslSha3(const std::vector<uint8_t>& input) {
  uint8_t digest[32];
  unsigned int size = 0;
  EVP_Digest(input.data(), input.size(), digest, &size, EVP_sha3_256(), nullptr);
  return hex(digest, size);
}

std::string fastHashHex(const std::vector<uint8_t>& input) {
  Crypto::Hash hash = Crypto::fastHash(input.data(), input.size());
  return hex(hash.data, sizeof(hash.data));
}

TEST(KeccakTest, emptyInputGivesPublishedKeccak256) {
  EXPECT_EQ("c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470", fastHashHex({}));
  // SHA3-256 differs from this hash only in its domain byte, so a switch to the standard padding
  // would show up here.
  EXPECT_NE(opensslSha3({}), fastHashHex({})) << "fastHash must keep the Keccak padding";
}

TEST(KeccakTest, knownText) {
  std::string text = "The quick brown fox jumps over the lazy dog";
  EXPECT_EQ("4d741b6f1eb29cb2a9b9911c82f56fa8d73b04959d3d9d222895df6c0b28aa15",
            fastHashHex(std::vector<uint8_t>(text.begin(), text.end())));
}

class KeccakLengthTest : public ::testing::TestWithParam<size_t> {};

TEST_P(KeccakLengthTest, permutationMatchesSha3WithItsPadding) {
  std::vector<uint8_t> input = pattern(GetParam());
  EXPECT_EQ(opensslSha3(input), spongeWithDomain(input, 0x06));
}

TEST_P(KeccakLengthTest, spongeUsesKeccakPaddingAcrossBlockBoundaries) {
  std::vector<uint8_t> input = pattern(GetParam());
  EXPECT_EQ(spongeWithDomain(input, 0x01), fastHashHex(input));
}

TEST_P(KeccakLengthTest, fullStateStartsWithFastHash) {
  std::vector<uint8_t> input = pattern(GetParam());
  uint64_t state[Crypto::KECCAK_STATE_LANES];
  Crypto::keccakFullState(input.data(), input.size(), state);
  // 200 bytes is the whole state of 25 lanes, so the comparison also covers the capacity part that
  // a 32-byte digest never shows.
  uint8_t output[200];
  Crypto::keccak(input.data(), input.size(), output, sizeof(output));
  EXPECT_EQ(0, std::memcmp(state, output, sizeof(output)));
  EXPECT_EQ(fastHashHex(input), hex(output, 32));
}

// The rate is 136 bytes, so 135, 136 and 137 surround one full block and 271, 272 and 273 surround
// two. 200 is the size of the state.
INSTANTIATE_TEST_SUITE_P(BlockBoundaries, KeccakLengthTest,
                         ::testing::Values(0, 1, 32, 76, 135, 136, 137, 200, 271, 272, 273, 1000));

TEST(KeccakTest, refusesOtherOutputLengths) {
  uint8_t output[200];
  // Only 32 and 200 are used as valid lengths in this file; the values here include the neighbours
  // of both, and the rate itself.
  for (size_t length : {0, 1, 31, 33, 64, 136, 199, 201}) {
    EXPECT_THROW(Crypto::keccak("", 0, output, length), std::invalid_argument) << length;
  }
}

TEST(KeccakTest, permutationRefusesBadRoundCounts) {
  uint64_t state[Crypto::KECCAK_STATE_LANES] = {};
  // Zero and 25 lie just outside the range of 1 to 24 rounds.
  EXPECT_THROW(Crypto::keccakf(state, 0), std::invalid_argument);
  EXPECT_THROW(Crypto::keccakf(state, 25), std::invalid_argument);
}

TEST(KeccakTest, oneArgumentPermutationRunsAllRounds) {
  uint64_t full[Crypto::KECCAK_STATE_LANES] = {1, 2, 3};
  uint64_t explicitRounds[Crypto::KECCAK_STATE_LANES] = {1, 2, 3};
  uint64_t fewer[Crypto::KECCAK_STATE_LANES] = {1, 2, 3};
  Crypto::keccakf(full);
  Crypto::keccakf(explicitRounds, 24);
  // Without a run of fewer rounds, the equality above would also hold for a permutation that
  // ignored its round argument.
  Crypto::keccakf(fewer, 12);
  EXPECT_EQ(0, std::memcmp(full, explicitRounds, sizeof(full)));
  EXPECT_NE(0, std::memcmp(full, fewer, sizeof(full)));
}

} // namespace
