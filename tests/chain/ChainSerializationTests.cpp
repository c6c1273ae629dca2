/*
 * Fixes the binary layout of the chain records byte by byte and checks that malformed ones are
 * refused. Layout tests compare makeBinaryArray output with hand-written bytes and usually parse
 * those bytes back. Refusal tests either serialize an invalid record or patch one field of a valid
 * form before parsing it, and then compare the exception's message. The remaining tests cover
 * values at the limits and the state of the target after a failed parse.
 */
#include <functional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "ChainTestRecords.h"
#include "chain/BinaryConversions.h"
#include "chain/ChainSerialization.h"
#include "chain/TransactionExtra.h"

namespace Quorvane {
namespace {

using namespace Testing;

// Runs the action and turns a std::exception into its message, so a refusal can be compared as
// text. Exceptions of other types pass through.
std::string errorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "";
}

// Major 1, minor 0, timestamp 1000 as the varint 0xE8 0x07, the previous hash, then the nonce
// 0x04030201 as four little-endian bytes.
const BinaryArray HEADER_V1 = join({{0x01, 0x00, 0xE8, 0x07}, repeated(0x11, 32), {0x01, 0x02, 0x03, 0x04}});

// Coinbase of block 7: version, unlock time 17, one base input, one output of 5, a key field.
const BinaryArray COINBASE_7 =
    join({{0x01, 0x11, 0x01, 0xFF, 0x07, 0x01, 0x05, 0x02}, repeated(0x22, 32), {0x21, 0x01}, repeated(0x33, 32)});

TEST(ChainLayout, headerOfMajorVersion1CarriesTimestampHashAndNonce) {
  BlockTemplate block = blockVersion1();
  EXPECT_EQ(HEADER_V1, makeBinaryArray(static_cast<const BlockHeader&>(block)));
}

TEST(ChainLayout, headerOfLaterMajorVersionCarriesHashOnly) {
  BlockTemplate block = blockVersion1();
  block.majorVersion = 3;
  // 200 does not fit in seven bits, so the minor version takes two bytes, 0xC8 0x01. This shows
  // that versions are varints, not raw bytes.
  block.minorVersion = 200;
  EXPECT_EQ(join({{0x03, 0xC8, 0x01}, repeated(0x11, 32)}), makeBinaryArray(static_cast<const BlockHeader&>(block)));
}

// A base input has no ring, so nothing follows the prefix, not even a zero count.
TEST(ChainLayout, coinbaseTransactionHasNoSignatureBytes) {
  Transaction coinbase = coinbaseTransaction(7, 5);
  EXPECT_EQ(COINBASE_7, makeBinaryArray(coinbase));

  Transaction read = parseBinaryArray<Transaction>(COINBASE_7);
  EXPECT_TRUE(read.signatures.empty());
  ASSERT_EQ(1u, read.inputs.size());
  EXPECT_EQ(7u, std::get<BaseInput>(read.inputs[0]).blockIndex);
}

TEST(ChainLayout, keyInputIsTagAmountOffsetsAndImageFollowedBySignatures) {
  Transaction transaction = keyTransaction({2});
  // Version 1, unlock time 0 and one input: tag 0x02, amount 100, then two offsets, 1000 and 7.
  // After the key image comes one output of 90 with target tag 0x02 and its key, then 33 bytes of
  // extra.
  BinaryArray expected = join({{0x01, 0x00, 0x01, 0x02, 0x64, 0x02, 0xE8, 0x07, 0x07},
                               repeated(0x40, 32),
                               {0x01, 0x5A, 0x02},
                               repeated(0x50, 32),
                               {0x21, 0x01},
                               repeated(0x70, 32),
                               repeated(0x60, 128)});
  EXPECT_EQ(expected, makeBinaryArray(transaction));

  Transaction read = parseBinaryArray<Transaction>(expected);
  ASSERT_EQ(1u, read.signatures.size());
  EXPECT_EQ(2u, read.signatures[0].size());
  EXPECT_EQ((std::vector<uint32_t>{1000, 7}), std::get<KeyInput>(read.inputs[0]).keyOffsets);
}

// No lengths are written for the signatures, so a reader can split them only by the offset count
// of each input. A change to the offsets therefore changes how the remaining bytes are read.
TEST(ChainLayout, signaturesFollowTheRingSizesWithoutCount) {
  Transaction transaction = keyTransaction({3, 5});
  // Marks the last signature of the last ring, so its place at the very end of the bytes can be
  // checked.
  transaction.signatures[1][4] = filled<Crypto::Signature>(0xEE);
  BinaryArray bytes = makeBinaryArray(transaction);
  BinaryArray prefix = makeBinaryArray(static_cast<const TransactionPrefix&>(transaction));
  // Rings of 3 and 5 give 8 signatures of 64 bytes each.
  ASSERT_EQ(prefix.size() + 8 * 64, bytes.size());
  EXPECT_EQ(BinaryArray(prefix.begin(), prefix.end()), BinaryArray(bytes.begin(), bytes.begin() + prefix.size()));
  EXPECT_EQ(repeated(0xEE, 64), BinaryArray(bytes.end() - 64, bytes.end()));

  Transaction read = parseBinaryArray<Transaction>(bytes);
  ASSERT_EQ(2u, read.signatures.size());
  EXPECT_EQ(3u, read.signatures[0].size());
  EXPECT_EQ(5u, read.signatures[1].size());
  EXPECT_EQ(filled<Crypto::Signature>(0xEE), read.signatures[1][4]);
}

// The order is header, miner transaction, hash count, then the hashes.
TEST(ChainLayout, blockOfMajorVersion1) {
  BlockTemplate block = blockVersion1();
  block.transactionHashes.push_back(filled<Crypto::Hash>(0x99));
  EXPECT_EQ(join({HEADER_V1, COINBASE_7, {0x01}, repeated(0x99, 32)}), makeBinaryArray(block));
}

// From version 2 on the block's own header has no timestamp or nonce; they are written inside the
// parent. A parent count of 1 means an empty miner branch, and tag depth 0 means an empty
// blockchain branch, so neither adds bytes.
TEST(ChainLayout, mergeMinedBlockCarriesTimestampAndNonceInParent) {
  BlockTemplate block = mergeMinedBlock(3);
  // The extra field is 0x23 = 35 bytes: the tag byte 0x03, a length of 0x21 = 33, then depth 0 and
  // the 32-byte root.
  BinaryArray parentMinerTransaction = join({{0x01, 0x00, 0x01, 0xFF, 0x2A, 0x01, 0x03, 0x02},
                                             repeated(0x66, 32),
                                             // extra: the merge-mining tag of depth 0 as a string
                                             {0x23, 0x03, 0x21, 0x00},
                                             repeated(0x77, 32)});
  BinaryArray expected = join({{0x03, 0x00},
                               repeated(0x11, 32),
                               {0x01, 0x00, 0xE8, 0x07},
                               repeated(0x55, 32),
                               {0x01, 0x02, 0x03, 0x04, 0x01},
                               parentMinerTransaction,
                               COINBASE_7,
                               {0x00}});
  EXPECT_EQ(expected, makeBinaryArray(block));

  BlockTemplate read = parseBinaryArray<BlockTemplate>(expected);
  // The reader must put the parent's timestamp and nonce back into the block's own fields.
  EXPECT_EQ(1000u, read.timestamp);
  EXPECT_EQ(0x04030201u, read.nonce);
  EXPECT_EQ(1u, read.parentBlock.transactionCount);
  EXPECT_EQ(filled<Crypto::Hash>(0x55), read.parentBlock.previousBlockHash);
}

TEST(ChainLayout, rawBlockIsSizedBlobs) {
  RawBlock raw{{1, 2, 3}, {{4}, {5, 6}}};
  // Each blob is preceded by its size, and the list of transactions by its count, here 2.
  BinaryArray expected = {0x03, 1, 2, 3, 0x02, 0x01, 4, 0x02, 5, 6};
  EXPECT_EQ(expected, makeBinaryArray(raw));

  RawBlock read;
  ASSERT_TRUE(tryParseBinaryArray(expected, read));
  EXPECT_EQ(raw.block, read.block);
  EXPECT_EQ(raw.transactions, read.transactions);
}

TEST(ChainLayout, rawBlockLargerThanOneReadChunk) {
  // Both blobs also need three-byte size varints, since they are longer than 16383 bytes.
  RawBlock raw{repeated(0xAB, 200000), {repeated(0xCD, 70000)}};
  RawBlock read;
  ASSERT_TRUE(tryParseBinaryArray(makeBinaryArray(raw), read));
  EXPECT_EQ(raw.block, read.block);
  EXPECT_EQ(raw.transactions, read.transactions);
}

TEST(ChainLayout, rawBlockAnnouncingMoreThanItHoldsFails) {
  // A block size of 2^40 followed by three bytes.
  BinaryArray bytes = {0x80, 0x80, 0x80, 0x80, 0x80, 0x20, 1, 2, 3};
  RawBlock read;
  // The announced size cannot be trusted for allocation: 2^40 bytes would be a tebibyte. The read
  // must end in failure once the three bytes run out.
  EXPECT_FALSE(tryParseBinaryArray(bytes, read));
  // A transaction count of 2^40 with no transactions.
  EXPECT_FALSE(tryParseBinaryArray(BinaryArray{0x00, 0x80, 0x80, 0x80, 0x80, 0x80, 0x20}, read));
}

TEST(ChainLayout, accountAddressIsSpendKeyThenViewKey) {
  AccountAddress address{filled<Crypto::PublicKey>(0x01), filled<Crypto::PublicKey>(0x02)};
  BinaryArray bytes = makeBinaryArray(address);
  // The keys follow each other with no length or tag, 64 bytes in all.
  EXPECT_EQ(join({repeated(0x01, 32), repeated(0x02, 32)}), bytes);
  AccountAddress read = parseBinaryArray<AccountAddress>(bytes);
  EXPECT_EQ(address.viewPublicKey, read.viewPublicKey);
}

TEST(ChainLayout, mergeMiningTagIsStringOfDepthAndRoot) {
  TransactionExtraMergeMiningTag tag{300, filled<Crypto::Hash>(0x5A)};
  // Depth 300 is the varint 0xAC 0x02, so the string length is 2 + 32 = 34, or 0x22. This record
  // alone accepts such a depth; the limit is applied when a block uses the tag.
  EXPECT_EQ(join({{0x22, 0xAC, 0x02}, repeated(0x5A, 32)}), makeBinaryArray(tag));
}

TEST(ChainLayout, baseTransactionOfVersion2CarriesOneIgnoredZero) {
  BaseTransaction transaction = mergeMinedBlock(2).parentBlock.baseTransaction;
  BinaryArray version1 = makeBinaryArray(transaction);
  // Compared while the version is still 1, because the prefix serializer refuses version 2.
  EXPECT_EQ(makeBinaryArray(static_cast<const TransactionPrefix&>(transaction)), version1);

  transaction.version = 2;
  BinaryArray version2 = makeBinaryArray(transaction);
  // Version 2 adds exactly one zero byte at the end.
  ASSERT_EQ(version1.size() + 1, version2.size());
  EXPECT_EQ(0x02, version2.front());
  EXPECT_EQ(0x00, version2.back());
}

TEST(ChainLayout, everyFixtureReadsBackToItsOwnBytes) {
  BlockTemplate withHashes = blockVersion1();
  withHashes.transactionHashes.assign(3, filled<Crypto::Hash>(0x3C));
  // Depth 256 is the largest that is accepted. A parent count of 5 calls for a miner branch of two
  // hashes, which are set below.
  BlockTemplate deepTag = mergeMinedBlock(5, 256);
  deepTag.parentBlock.transactionCount = 5;
  deepTag.parentBlock.baseTransactionBranch.assign(2, filled<Crypto::Hash>(0x12));

  for (const BlockTemplate& block : {blockVersion1(), withHashes, mergeMinedBlock(2), mergeMinedBlock(4, 3), deepTag}) {
    BinaryArray bytes = makeBinaryArray(block);
    // Writing the parsed record again exposes a field that was lost or altered on reading, without
    // comparing records field by field.
    EXPECT_EQ(bytes, makeBinaryArray(parseBinaryArray<BlockTemplate>(bytes)));
  }

  // The large index and amount need varints of three and six bytes, and the rings have different
  // sizes so that a wrong split of signatures would show.
  for (const Transaction& transaction : {coinbaseTransaction(1 << 20, 1ull << 40), keyTransaction({1, 11, 4})}) {
    BinaryArray bytes = makeBinaryArray(transaction);
    EXPECT_EQ(bytes, makeBinaryArray(parseBinaryArray<Transaction>(bytes)));
  }
}

struct BranchCase {
  uint16_t transactionCount;
  size_t branchSize;
};

class ParentBlockBranch : public testing::TestWithParam<BranchCase> {};

// The required length is the base-2 logarithm of the count, rounded down: 7 transactions need 2
// hashes, 8 need 3. One hash too many is tried first and refused, then removing it makes the same
// block valid.
TEST_P(ParentBlockBranch, lengthIsTreeDepthOfCount) {
  BlockTemplate block = mergeMinedBlock(2);
  block.parentBlock.transactionCount = GetParam().transactionCount;
  block.parentBlock.baseTransactionBranch.assign(GetParam().branchSize + 1, filled<Crypto::Hash>(0x01));
  EXPECT_EQ("Wrong miner transaction branch size", errorOf([&] { makeBinaryArray(block); }));

  block.parentBlock.baseTransactionBranch.pop_back();
  BinaryArray bytes = makeBinaryArray(block);
  BlockTemplate read = parseBinaryArray<BlockTemplate>(bytes);
  EXPECT_EQ(GetParam().branchSize, read.parentBlock.baseTransactionBranch.size());
}

INSTANTIATE_TEST_SUITE_P(Counts, ParentBlockBranch,
                         testing::Values(BranchCase{1, 0}, BranchCase{2, 1}, BranchCase{3, 1}, BranchCase{4, 2},
                                         BranchCase{7, 2}, BranchCase{8, 3}, BranchCase{65535, 15}));

// Replaces the bytes at offset of the binary form of a record.
template <typename Record> BinaryArray patched(const Record& record, size_t offset, const BinaryArray& bytes) {
  BinaryArray form = makeBinaryArray(record);
  // Exactly one byte is removed however many are inserted, so the offset must point at a field
  // that is one byte long in the original form. A count of 1 can thus become a three-byte varint,
  // with the rest shifted along.
  form.erase(form.begin() + offset, form.begin() + offset + 1);
  form.insert(form.begin() + offset, bytes.begin(), bytes.end());
  return form;
}

// The action is stored as a callable, so the throwing code runs inside the test and not while the
// table is being built.
struct RefusalCase {
  const char* name;
  std::function<void()> action;
  const char* message;
};

void PrintTo(const RefusalCase& refusal, std::ostream* out) {
  *out << refusal.name;
}

class ChainRecordRefusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(ChainRecordRefusal, throwsItsMessage) {
  EXPECT_EQ(GetParam().message, errorOf(GetParam().action));
}

BlockTemplate blockWithMajor(uint8_t majorVersion) {
  BlockTemplate block = blockVersion1();
  block.majorVersion = majorVersion;
  return block;
}

// Changes only the version of a valid coinbase transaction, so nothing else can cause the refusal.
Transaction prefixVersion(uint8_t version) {
  Transaction transaction = coinbaseTransaction(1, 1);
  transaction.version = version;
  return transaction;
}

// Starts from a valid merge-mined block and lets the caller spoil one part of its parent, after
// which the block is returned by value.
BlockTemplate withParent(const std::function<void(MergeMiningParentBlock&)>& change) {
  BlockTemplate block = mergeMinedBlock(2);
  change(block.parentBlock);
  return block;
}

Transaction manyOutputs(size_t count) {
  Transaction transaction = coinbaseTransaction(1, 1);
  transaction.outputs.assign(count, keyOutput(1, 0x01));
  return transaction;
}

// Offsets into the v2 merge-mined block form: 2 + 32 header bytes, then the parent's major,
// minor, timestamp (2), previous hash (32) and nonce (4); its transaction count follows.
constexpr size_t PARENT_COUNT_OFFSET = 2 + 32 + 2 + 2 + 32 + 4;

// Names beginning with write serialize an invalid record, those beginning with read parse patched
// bytes, so both directions enforce the same limit. Offset 0 is the version byte. Offset 3 is the
// first input's tag, after the version, unlock time and input count.
const RefusalCase REFUSALS[] = {
    {"writeMajor6", [] { makeBinaryArray(blockWithMajor(6)); }, "Wrong major version"},
    {"readMajor6", [] { parseBinaryArray<BlockTemplate>(patched(blockVersion1(), 0, {0x06})); }, "Wrong major version"},
    {"writeMajor0", [] { makeBinaryArray(blockWithMajor(0)); }, "Wrong major version"},
    {"readMajor0", [] { parseBinaryArray<BlockTemplate>(patched(blockVersion1(), 0, {0x00})); }, "Wrong major version"},
    {"readTransactionVersion2", [] { parseBinaryArray<Transaction>(patched(coinbaseTransaction(1, 1), 0, {0x02})); },
     "Wrong transaction version"},
    {"writeTransactionVersion2", [] { makeBinaryArray(prefixVersion(2)); }, "Wrong transaction version"},
    {"writePrefixVersion2", [] { makeBinaryArray(static_cast<const TransactionPrefix&>(prefixVersion(2))); },
     "Wrong transaction version"},
    {"signaturesMissing",
     [] {
       Transaction transaction = keyTransaction({2});
       // The key input still asks for two signatures, so an empty list of lists is not taken for a
       // coinbase.
       transaction.signatures.clear();
       makeBinaryArray(transaction);
     },
     "Serialization error: signatures are not expected"},
    {"signatureListsMiscounted",
     [] {
       Transaction transaction = keyTransaction({2, 2});
       // Two inputs are left with one signature list.
       transaction.signatures.pop_back();
       makeBinaryArray(transaction);
     },
     "Serialization error: unexpected signatures size"},
    {"signatureListTooShort",
     [] {
       Transaction transaction = keyTransaction({2, 2});
       // The number of lists is right here, but the second holds one signature for a ring of two.
       transaction.signatures[1].pop_back();
       makeBinaryArray(transaction);
     },
     "Serialization error: unexpected signatures size"},
    {"inputTag01", [] { parseBinaryArray<Transaction>(patched(coinbaseTransaction(1, 1), 3, {0x01})); },
     "Unknown variant tag"},
    // Output target tag after version, unlock time, input count, base input (2), output count, amount.
    {"outputTag03", [] { parseBinaryArray<Transaction>(patched(coinbaseTransaction(1, 1), 7, {0x03})); },
     "Unknown variant tag"},
    {"writeParentCount0", [] { makeBinaryArray(withParent([](auto& parent) { parent.transactionCount = 0; })); },
     "Wrong transactions number"},
    {"readParentCount0",
     [] { parseBinaryArray<BlockTemplate>(patched(mergeMinedBlock(2), PARENT_COUNT_OFFSET, {0x00})); },
     "Wrong transactions number"},
    {"readParentCount65536",
     [] {
       // 0x80 0x80 0x04 is 65536, the first count that does not fit in 16 bits.
       parseBinaryArray<BlockTemplate>(patched(mergeMinedBlock(2), PARENT_COUNT_OFFSET, {0x80, 0x80, 0x04}));
     },
     "Wrong transactions number"},
    // Cutting 65537 to 16 bits would give a plausible count of 1: it is refused instead.
    {"readParentCount65537",
     [] {
       parseBinaryArray<BlockTemplate>(patched(mergeMinedBlock(2), PARENT_COUNT_OFFSET, {0x81, 0x80, 0x04}));
     },
     "Wrong transactions number"},
    {"parentWithoutMergeMiningTag",
     [] { makeBinaryArray(withParent([](auto& parent) { parent.baseTransaction.extra.clear(); })); },
     "Can't get extra merge mining tag"},
    {"mergeMiningTagDepth257", [] { makeBinaryArray(mergeMinedBlock(2, 257)); }, "Wrong merge mining tag depth"},
    {"blockchainBranchTooLong",
     [] { makeBinaryArray(withParent([](auto& parent) { parent.blockchainBranch.emplace_back(); })); },
     "Blockchain branch size must be equal to merge mining tag depth"},
    {"writeTooManyOutputs", [] { makeBinaryArray(manyOutputs(MAX_TRANSACTION_OUTPUTS + 1)); },
     "Too many transaction outputs"},
    // Version, unlock time, no inputs, then an output count of 65537 and bytes enough to hold it.
    {"readTooManyOutputs",
     [] {
       parseBinaryArray<Transaction>(join({{0x01, 0x00, 0x00, 0x81, 0x80, 0x04}, repeated(0x00, 70000)}));
     },
     "Too many transaction outputs"},
    {"trailingByte",
     [] {
       // The transaction itself is complete and valid; only the leftover byte makes the parse
       // fail.
       parseBinaryArray<Transaction>(join({COINBASE_7, {0x00}}));
     },
     "failed to unpack type"},
    {"truncated", [] { parseBinaryArray<Transaction>(BinaryArray(COINBASE_7.begin(), COINBASE_7.end() - 1)); },
     "Failed to read from IInputStream"},
};

INSTANTIATE_TEST_SUITE_P(Cases, ChainRecordRefusal, testing::ValuesIn(REFUSALS),
                         [](const testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

// The accepting side of the output limit: one more output than this is refused in the table above.
TEST(ChainRecords, mostOutputsAnIndexCanNameAreAccepted) {
  Transaction transaction = manyOutputs(MAX_TRANSACTION_OUTPUTS);
  Transaction read;
  ASSERT_TRUE(tryParseBinaryArray(makeBinaryArray(transaction), read));
  EXPECT_EQ(MAX_TRANSACTION_OUTPUTS, read.outputs.size());
}

// The parent belongs to another chain's format, so its miner transaction is not held to the
// version check that refuses version 2 in the block's own transactions.
TEST(ChainRecords, parentMinerTransactionOfAnyVersionTravels) {
  BlockTemplate block = withParent([](auto& parent) { parent.baseTransaction.version = 7; });
  BinaryArray bytes = makeBinaryArray(block);
  EXPECT_EQ(7, parseBinaryArray<BlockTemplate>(bytes).parentBlock.baseTransaction.version);
}

TEST(ChainRecords, failedParseLeavesTargetUntouched) {
  Transaction target = keyTransaction({1});
  BinaryArray before = makeBinaryArray(target);
  // The failure comes only after a full transaction has been read, so reading straight into the
  // target would already have overwritten it.
  EXPECT_FALSE(tryParseBinaryArray(join({COINBASE_7, {0x00}}), target));
  EXPECT_EQ(before, makeBinaryArray(target));
}

} // namespace
} // namespace Quorvane
