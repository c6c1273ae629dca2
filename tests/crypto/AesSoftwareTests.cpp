/*
 * Checks the AES-256 key schedule, the substitution table and the single-round function against
 * fixed vectors, then a whole encryption put together from them against OpenSSL. The round keys
 * come from Aes::expandKey256. One helper prints them as hex for comparison, the other feeds them
 * to Aes::encryptRound in ascending order and finishes the last round through Aes::SBOX. A mistake
 * in one piece therefore shows up both in its own test and in the combined cipher.
 */
#include "crypto/AesSoftware.h"

#include <cstring>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "TestHex.h"

using namespace Crypto;

namespace {

// Replaces the contents of out with one lower-case hex string per round key, so the same vector
// can serve several keys in turn. The return value is the decoded key.
std::vector<uint8_t> roundKeysHex(const char* keyHex, std::vector<std::string>& out) {
  auto key = TestHex::fromHex(keyHex);
  uint8_t roundKeys[Aes::KEY256_ROUND_KEYS][Aes::BLOCK_SIZE];
  Aes::expandKey256(key.data(), roundKeys);
  out.clear();
  for (auto& roundKey : roundKeys) {
    out.push_back(TestHex::toHex(roundKey, 16));
  }
  return key;
}

// AES-256 encryption built from the pieces: the rounds under test for rounds 1-13, and
// the last round (no MixColumns) written out here.
void encryptWithPieces(const uint8_t key[32], const uint8_t in[16], uint8_t out[16]) {
  uint8_t roundKeys[Aes::KEY256_ROUND_KEYS][Aes::BLOCK_SIZE];
  Aes::expandKey256(key, roundKeys);
  uint8_t state[16];
  for (int i = 0; i < 16; ++i)
    state[i] = in[i] ^ roundKeys[0][i];
  // The state is both input and output here, so encryptRound has to give the right result when the
  // two pointers are equal.
  for (int round = 1; round < 14; ++round) {
    Aes::encryptRound(state, roundKeys[round], state);
  }
  for (int column = 0; column < 4; ++column) {
    for (int row = 0; row < 4; ++row) {
      // Bytes lie column by column, and row r takes its byte from r columns to the right, wrapping
      // at 4. For column 3, row 2 the source is 4 * ((3 + 2) % 4) + 2 = 6, so out[14] comes from
      // state[6]. Reading state while writing out keeps the source bytes intact.
      out[4 * column + row] = Aes::SBOX[state[4 * ((column + row) % 4) + row]] ^ roundKeys[14][4 * column + row];
    }
  }
}

} // namespace

TEST(AesSoftwareTest, sboxHasItsKnownEntries) {
  struct Entry {
    uint8_t in;
    uint8_t out;
  };
  for (const Entry& e :
       {Entry{0x00, 0x63}, Entry{0x01, 0x7c}, Entry{0x53, 0xed}, Entry{0xff, 0x16}, Entry{0x10, 0xca}}) {
    EXPECT_EQ(Aes::SBOX[e.in], e.out) << int(e.in);
  }
}

TEST(AesSoftwareTest, keyExpansionGivesTheStandardSchedule) {
  std::vector<std::string> keys;
  roundKeysHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", keys);
  // The first two round keys are the two halves of the key itself, and keys[2] is the first
  // derived one. Each later key builds on earlier ones, so keys[14] also covers the steps between.
  EXPECT_EQ(keys[0], "603deb1015ca71be2b73aef0857d7781");
  EXPECT_EQ(keys[1], "1f352c073b6108d72d9810a30914dff4");
  EXPECT_EQ(keys[2], "9ba354118e6925afa51a8b5f2067fcde");
  EXPECT_EQ(keys[14], "fe4890d1e6188d0b046df344706c631e");

  roundKeysHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", keys);
  EXPECT_EQ(keys[2], "a573c29fa176c498a97fce93a572c09c");
}

TEST(AesSoftwareTest, roundGivesTheStandardIntermediateState) {
  // Encryption of 00112233445566778899aabbccddeeff under the key 00 01 .. 1f: the state
  // entering round 1 becomes, after one full round with round key 1, the state entering round 2.
  const auto start = TestHex::fromHex("00102030405060708090a0b0c0d0e0f0");
  const auto key1 = TestHex::fromHex("101112131415161718191a1b1c1d1e1f");
  uint8_t out[16];
  Aes::encryptRound(start.data(), key1.data(), out);
  // This result and the next one differ by key1, byte for byte: 4f ^ 5f = 10, 63 ^ 72 = 11. The
  // round key thus enters as an XOR at the end of the round.
  EXPECT_EQ(TestHex::toHex(out, 16), "4f63760643e0aa85efa7213201a4e705");
  const auto zeroKey = std::vector<uint8_t>(16, 0);
  Aes::encryptRound(start.data(), zeroKey.data(), out);
  EXPECT_EQ(TestHex::toHex(out, 16), "5f72641557f5bc92f7be3b291db9f91a");

  const auto key = TestHex::fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  const auto plain = TestHex::fromHex("00112233445566778899aabbccddeeff");
  encryptWithPieces(key.data(), plain.data(), out);
  EXPECT_EQ(TestHex::toHex(out, 16), "8ea2b7ca516745bfeafc49904b496089");
}

TEST(AesSoftwareTest, piecesAgreeWithOpenSslOnManyKeys) {
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  ASSERT_NE(context, nullptr);
  for (int trial = 0; trial < 64; ++trial) {
    uint8_t key[32];
    uint8_t plain[16];
    for (int i = 0; i < 32; ++i)
      key[i] = uint8_t(trial * 37 + i * 11 + (i * i) % 7);
    for (int i = 0; i < 16; ++i)
      plain[i] = uint8_t(trial * 5 + i * 29);
    uint8_t expected[32];
    int written = 0;
    // ECB on a single block is the bare block cipher, which is what encryptWithPieces computes.
    // Initialising on every pass loads that trial's key into the shared context.
    ASSERT_EQ(EVP_EncryptInit_ex(context, EVP_aes_256_ecb(), nullptr, key, nullptr), 1);
    EVP_CIPHER_CTX_set_padding(context, 0);
    ASSERT_EQ(EVP_EncryptUpdate(context, expected, &written, plain, 16), 1);
    ASSERT_EQ(written, 16);
    uint8_t out[16];
    encryptWithPieces(key, plain, out);
    EXPECT_EQ(TestHex::toHex(out, 16), TestHex::toHex(expected, 16)) << trial;
  }
  EVP_CIPHER_CTX_free(context);
}
