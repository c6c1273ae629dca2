/*
 * Checks when a hash satisfies a difficulty and which bytes go into an object hash. The
 * parameterised half feeds boundary products to checkHash, which treats the hash as a 256-bit
 * little-endian integer and accepts it while hash times difficulty stays below 2^256. The other
 * half rebuilds the expected hashes with fastHash, so a change in the serialized form or in the
 * order of the hashed parts shows up as a mismatch.
 */
#include <gtest/gtest.h>

#include "ChainTestRecords.h"
#include "chain/BinaryConversions.h"
#include "chain/ChainSerialization.h"
#include "chain/ObjectHashes.h"
#include "crypto/Hash.h"

namespace Quorvane {
namespace {

using namespace Testing;

// A hash from its four little-endian 64-bit words, word 0 least significant.
Crypto::Hash fromWords(uint64_t w0, uint64_t w1, uint64_t w2, uint64_t w3) {
  Crypto::Hash hash;
  uint64_t words[4] = {w0, w1, w2, w3};
  // data[i] takes byte i % 8 of word i / 8, so data[31] is the top byte of w3.
  for (int i = 0; i < 32; ++i) {
    hash.data[i] = static_cast<uint8_t>(words[i / 8] >> (8 * (i % 8)));
  }
  return hash;
}

constexpr uint64_t ONES = ~0ull;

struct WorkCase {
  const char* name;
  Crypto::Hash hash;
  uint64_t difficulty;
  bool passes;
};

void PrintTo(const WorkCase& work, std::ostream* out) {
  *out << work.name;
}

class ProofOfWorkTest : public testing::TestWithParam<WorkCase> {};

TEST_P(ProofOfWorkTest, productMustStayBelow2To256) {
  EXPECT_EQ(GetParam().passes, checkHash(GetParam().hash, GetParam().difficulty));
}

// 2^255 times 2 is exactly 2^256 and must fail, so the limit is strict. In the last row data[31]
// is 1: the hash is 2^248, and times 256 it reaches 2^256. Read in the opposite byte order it
// would be 1 and pass.
const WorkCase WORK[] = {
    {"largestHashDifficulty1", fromWords(ONES, ONES, ONES, ONES), 1, true},
    {"largestHashDifficulty2", fromWords(ONES, ONES, ONES, ONES), 2, false},
    {"halfDifficulty2", fromWords(0, 0, 0, 1ull << 63), 2, false},
    {"justBelowHalfDifficulty2", fromWords(ONES, ONES, ONES, (1ull << 63) - 1), 2, true},
    {"topWordZero", fromWords(ONES, ONES, ONES, 0), ONES, true},
    // 2^193 - 1 times 2^63 is 2^256 - 2^63; one more in the difficulty carries past the top.
    {"carryFits", fromWords(ONES, ONES, ONES, 1), 1ull << 63, true},
    {"carryOverflows", fromWords(ONES, ONES, ONES, 1), (1ull << 63) + 1, false},
    {"carryFromLowestWord", fromWords(ONES, 0, 0, 0), ONES, true},
    {"zeroHash", fromWords(0, 0, 0, 0), ONES, true},
    {"littleEndianBytes", fromWords(0, 0, 0, 1ull << 56), 256, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, ProofOfWorkTest, testing::ValuesIn(WORK),
                         [](const testing::TestParamInfo<WorkCase>& info) { return info.param.name; });

TEST(ObjectHashes, objectHashOfBytesCoversTheirLength) {
  BinaryArray abc = {'a', 'b', 'c'};
  // The leading 0x03 is the array's length, which the object hash covers and
  // computeBinaryArrayHash leaves out.
  BinaryArray prefixed = {0x03, 'a', 'b', 'c'};
  Crypto::Hash hash;
  ASSERT_TRUE(computeObjectHash(abc, hash));
  EXPECT_EQ(Crypto::fastHash(prefixed.data(), prefixed.size()), hash);
  EXPECT_EQ(Crypto::fastHash(abc.data(), abc.size()), computeBinaryArrayHash(abc));
}

TEST(ObjectHashes, baseTransactionHashBeforeVersion2IsItsObjectHash) {
  BaseTransaction transaction = mergeMinedBlock(2).parentBlock.baseTransaction;
  BinaryArray form = makeBinaryArray(transaction);
  Crypto::Hash hash;
  ASSERT_TRUE(getBaseTransactionHash(transaction, hash));
  EXPECT_EQ(Crypto::fastHash(form.data(), form.size()), hash);
}

TEST(ObjectHashes, baseTransactionHashFromVersion2CommitsToPrefixAndEmptySignatures) {
  BaseTransaction transaction = mergeMinedBlock(2).parentBlock.baseTransaction;
  transaction.version = 2;
  // The prefix form is the transaction's own form without the trailing ignored field.
  BinaryArray form = makeBinaryArray(transaction);
  // Removing one byte is right only while the ignored field encodes to a single byte.
  form.pop_back();
  const uint8_t zero = 0;
  // The outer hash runs over these three hashes back to back, so their order matters.
  Crypto::Hash parts[3] = {Crypto::fastHash(form.data(), form.size()), Crypto::fastHash(&zero, 1), Crypto::NULL_HASH};

  Crypto::Hash hash;
  ASSERT_TRUE(getBaseTransactionHash(transaction, hash));
  EXPECT_EQ(Crypto::fastHash(parts, sizeof(parts)), hash);
}

} // namespace
} // namespace Quorvane
