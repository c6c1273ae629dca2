/*
 * Pins down the binary form of the records that the block chain cache keeps, by comparing
 * serialized bytes with hex written out by hand and then parsing those bytes back into fields.
 * Integers are expected as varints and hashes and keys as 32 raw bytes. One sample transaction
 * record and its hex serve several tests: alone, as the front part of the extended record, and cut
 * short or altered to show that parsing reports failure.
 */
#include "core/BlockchainCacheRecords.h"

#include <limits>

#include <gtest/gtest.h>

#include "chain/BinaryConversions.h"
#include "chain/ChainTestRecords.h"
#include "common/StringTools.h"

namespace Quorvane {
namespace {

using namespace Testing;

std::string hexOf(const BinaryArray& bytes) {
  return Common::toHex(bytes);
}

TEST(PackedOutIndexTest, ThreeViewsOfOneValue) {
  struct Case {
    uint32_t blockIndex;
    uint16_t transactionIndex;
    uint16_t outputIndex;
    uint64_t packedValue;
  };
  // The block index fills the low 32 bits, the transaction index bits 32 to 47 and the output
  // index bits 48 to 63. Each field is also tried alone at its maximum, which would expose a shift
  // or mask that lets one run into its neighbour.
  const Case cases[] = {
      {7, 2, 1, 7 + 2 * (uint64_t{1} << 32) + (uint64_t{1} << 48)},
      {0, 0, 0, 0},
      {0xFFFFFFFF, 0, 0, 0xFFFFFFFF},
      {0, 0xFFFF, 0, 0x0000FFFF00000000},
      {0, 0, 0xFFFF, 0xFFFF000000000000},
      {0x12345678, 0x9ABC, 0xDEF0, 0xDEF09ABC12345678},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.packedValue);
    PackedOutIndex index(c.blockIndex, c.transactionIndex, c.outputIndex);
    EXPECT_EQ(c.packedValue, index.packedValue);
    PackedOutIndex unpacked(c.packedValue);
    EXPECT_EQ(c.blockIndex, unpacked.blockIndex());
    EXPECT_EQ(c.transactionIndex, unpacked.transactionIndex());
    EXPECT_EQ(c.outputIndex, unpacked.outputIndex());
  }
}

TEST(BlockchainCacheRecordsTest, CachedBlockInfoPutsTheSizeAfterTheTimestamp) {
  CachedBlockInfo info;
  info.blockHash = filled<Crypto::Hash>(0xAA);
  info.timestamp = 300;
  info.cumulativeDifficulty = 5;
  info.alreadyGeneratedCoins = 6;
  // The small counters are all different, so two fields written in swapped order would change the
  // hex. 300 and 128 need two varint bytes, ac02 and 8001.
  info.alreadyGeneratedTransactions = 7;
  info.blockSize = 128;

  BinaryArray bytes = makeBinaryArray(info);
  EXPECT_EQ(repeatedHex("aa", 32) + "ac02"
                                    "8001"
                                    "05"
                                    "06"
                                    "07",
            hexOf(bytes));

  CachedBlockInfo read = parseBinaryArray<CachedBlockInfo>(bytes);
  EXPECT_EQ(info.blockHash, read.blockHash);
  EXPECT_EQ(300u, read.timestamp);
  EXPECT_EQ(128u, read.blockSize);
  EXPECT_EQ(5u, read.cumulativeDifficulty);
  EXPECT_EQ(6u, read.alreadyGeneratedCoins);
  EXPECT_EQ(7u, read.alreadyGeneratedTransactions);
}

CachedTransactionInfo sampleTransactionInfo() {
  CachedTransactionInfo info;
  info.blockIndex = 9;
  info.transactionIndex = 3;
  info.transactionHash = filled<Crypto::Hash>(0xBB);
  info.unlockTime = 200;
  info.outputs = {KeyOutput{filled<Crypto::PublicKey>(0xC1)}, KeyOutput{filled<Crypto::PublicKey>(0xC2)}};
  info.globalIndexes = {4, 300};
  return info;
}

// In order: block index 9, transaction index 3, the hash, unlock time 200 as c801, two outputs,
// each with kind byte 02 before its key, then two global indexes, 4 and 300.
const std::string SAMPLE_TRANSACTION_HEX = "09"
                                           "03" +
                                           repeatedHex("bb", 32) +
                                           "c801"
                                           "02"
                                           "02" +
                                           repeatedHex("c1", 32) + "02" + repeatedHex("c2", 32) +
                                           "02"
                                           "04"
                                           "ac02";

TEST(BlockchainCacheRecordsTest, CachedTransactionInfoForm) {
  BinaryArray bytes = makeBinaryArray(sampleTransactionInfo());
  EXPECT_EQ(SAMPLE_TRANSACTION_HEX, hexOf(bytes));

  CachedTransactionInfo read = parseBinaryArray<CachedTransactionInfo>(bytes);
  EXPECT_EQ(9u, read.blockIndex);
  EXPECT_EQ(3u, read.transactionIndex);
  EXPECT_EQ(200u, read.unlockTime);
  ASSERT_EQ(2u, read.outputs.size());
  EXPECT_EQ(filled<Crypto::PublicKey>(0xC2), std::get<KeyOutput>(read.outputs[1]).key);
  EXPECT_EQ((std::vector<uint32_t>{4, 300}), read.globalIndexes);
}

TEST(BlockchainCacheRecordsTest, KeyOutputInfoForm) {
  KeyOutputInfo info;
  info.publicKey = filled<Crypto::PublicKey>(0x01);
  info.transactionHash = filled<Crypto::Hash>(0x02);
  info.unlockTime = 1;
  // The largest 16-bit value takes three varint bytes, ffff03, because each byte carries seven
  // bits.
  info.outputIndex = 65535;

  BinaryArray bytes = makeBinaryArray(info);
  EXPECT_EQ(repeatedHex("01", 32) + repeatedHex("02", 32) +
                "01"
                "ffff03",
            hexOf(bytes));
  KeyOutputInfo read = parseBinaryArray<KeyOutputInfo>(bytes);
  EXPECT_EQ(info.publicKey, read.publicKey);
  EXPECT_EQ(info.transactionHash, read.transactionHash);
  EXPECT_EQ(65535, read.outputIndex);
}

TEST(BlockchainCacheRecordsTest, ExtendedTransactionInfoListsAmountsInAscendingOrder) {
  ExtendedTransactionInfo info;
  static_cast<CachedTransactionInfo&>(info) = sampleTransactionInfo();
  // 500 goes in before 3, yet the bytes must list 3 first. After the amount count 02 come 3 with
  // one index, then 500 (f403) with two.
  info.amountToKeyIndexes[500] = {7, 8};
  info.amountToKeyIndexes[3] = {1};

  BinaryArray bytes = makeBinaryArray(info);
  EXPECT_EQ(SAMPLE_TRANSACTION_HEX + "02"
                                     "03"
                                     "01"
                                     "01"
                                     "f403"
                                     "02"
                                     "07"
                                     "08",
            hexOf(bytes));

  ExtendedTransactionInfo read = parseBinaryArray<ExtendedTransactionInfo>(bytes);
  EXPECT_EQ(info.amountToKeyIndexes, read.amountToKeyIndexes);
  EXPECT_EQ(info.transactionHash, read.transactionHash);
  EXPECT_EQ(info.globalIndexes, read.globalIndexes);
}

TEST(BlockchainCacheRecordsTest, DamagedFormsAreRefused) {
  BinaryArray bytes = makeBinaryArray(sampleTransactionInfo());
  // The cuts leave nothing, the block index alone, a part of the hash, and a final varint whose
  // byte ac announces another that is gone.
  for (size_t cut : {size_t{0}, size_t{1}, size_t{20}, bytes.size() - 1}) {
    SCOPED_TRACE(cut);
    BinaryArray truncated(bytes.begin(), bytes.begin() + cut);
    CachedTransactionInfo read;
    EXPECT_FALSE(tryParseBinaryArray(truncated, read));
  }

  // An output of an unknown kind.
  std::string text = SAMPLE_TRANSACTION_HEX;
  // Two index bytes, 32 hash bytes, two for the unlock time and one output count come before the
  // first kind byte. That puts it at byte 37, so at hex digit 74.
  text.replace(2 * (2 + 32 + 2 + 1), 2, "03");
  CachedTransactionInfo read;
  EXPECT_FALSE(tryParseBinaryArray(Common::fromHex(text), read));
}

} // namespace
} // namespace Quorvane
