/*
 * Checks the byte forms and hashes that CachedBlock derives from a BlockTemplate by building the
 * expected value a second way, from the serializer and the hash functions, and comparing. Version
 * 1 blocks stand alone, while later versions carry a parent block whose own forms enter the block
 * hash and the long hash. Fixtures come from the shared test records, and a test changes its
 * template before wrapping it in a CachedBlock. Failures are asked for twice on one object, so an
 * error must not leave a half-built result behind.
 */
#include <gtest/gtest.h>

#include "ChainTestRecords.h"
#include "chain/BinaryConversions.h"
#include "chain/CachedBlock.h"
#include "chain/ChainSerialization.h"
#include "common/StreamTools.h"
#include "crypto/Hash.h"
#include "crypto/SlowHash.h"
#include "crypto/TreeHash.h"

namespace Quorvane {
namespace {

using namespace Testing;

Crypto::Hash objectHashOf(const BinaryArray& bytes) {
  Crypto::Hash hash;
  computeObjectHash(bytes, hash);
  return hash;
}

// Gives the first leaf of the transaction tree: the plain fastHash of the serialized miner
// transaction.
Crypto::Hash minerTransactionHash(const BlockTemplate& block) {
  BinaryArray form = makeBinaryArray(block.baseTransaction);
  return Crypto::fastHash(form.data(), form.size());
}

class CachedBlockTree : public testing::TestWithParam<size_t> {};

TEST_P(CachedBlockTree, coversMinerTransactionThenBlockTransactions) {
  BlockTemplate block = blockVersion1();
  // The miner transaction has to be leaf 0, because tree hashing depends on leaf order.
  std::vector<Crypto::Hash> leaves{minerTransactionHash(block)};
  for (size_t i = 0; i < GetParam(); ++i) {
    // Each filler hash gets its own byte, so a swapped or dropped leaf changes the root. The
    // largest parameter is 127, so i + 1 still fits in uint8_t.
    block.transactionHashes.push_back(filled<Crypto::Hash>(static_cast<uint8_t>(i + 1)));
    leaves.push_back(block.transactionHashes.back());
  }

  CachedBlock cached(block);
  Crypto::Hash tree = Crypto::treeHash(leaves.data(), leaves.size());
  EXPECT_EQ(tree, cached.getTransactionTreeHash());

  // The count includes the miner transaction, which is not in transactionHashes. With parameter
  // 127 the total is 128, written as 0x80 0x01.
  std::string count = Common::encodeVarintToString(GetParam() + 1);
  // The cast selects the header serializer; without it the whole block would be written, miner
  // transaction included.
  BinaryArray expected = makeBinaryArray(static_cast<const BlockHeader&>(block));
  expected.insert(expected.end(), tree.data, tree.data + 32);
  expected.insert(expected.end(), count.begin(), count.end());
  EXPECT_EQ(expected, cached.getBlockHashingBinaryArray());
}

// 127 and 128 transactions in all make the count varint one and two bytes long.
INSTANTIATE_TEST_SUITE_P(OtherTransactions, CachedBlockTree, testing::Values(0, 1, 2, 3, 126, 127));

// With one leaf there is nothing to combine, so the root is the leaf itself. The count is the last
// field of the hashing blob, which is why its last byte can be checked alone.
TEST(CachedBlock, singleTransactionTreeIsItsHashAndCountIsOne) {
  BlockTemplate block = blockVersion1();
  CachedBlock cached(block);
  EXPECT_EQ(minerTransactionHash(block), cached.getTransactionTreeHash());
  EXPECT_EQ(0x01, cached.getBlockHashingBinaryArray().back());
}

TEST(CachedBlock, version1BlockHashCoversHashingBlobOnly) {
  BlockTemplate block = blockVersion1();
  CachedBlock cached(block);
  EXPECT_EQ(objectHashOf(cached.getBlockHashingBinaryArray()), cached.getBlockHash());
  // A version 1 block has no parent part to add, so the two hashes coincide.
  EXPECT_EQ(cached.getBlockHash(), cached.getAuxBlockHash());
}

TEST(CachedBlock, mergeMinedBlockHashAlsoCoversParentHashingForm) {
  BlockTemplate block = mergeMinedBlock(3, 2);
  CachedBlock cached(block);
  // Taken as a copy, because the parent form is appended to it below while the cached array is
  // read again afterwards.
  BinaryArray blob = cached.getBlockHashingBinaryArray();
  const BinaryArray& parent = cached.getParentBlockHashingBinaryArray(false);
  blob.insert(blob.end(), parent.begin(), parent.end());
  EXPECT_EQ(objectHashOf(blob), cached.getBlockHash());
  // The auxiliary hash leaves the parent out, which is what sets it apart from the block hash
  // here.
  EXPECT_EQ(objectHashOf(cached.getBlockHashingBinaryArray()), cached.getAuxBlockHash());
  EXPECT_NE(cached.getBlockHash(), cached.getAuxBlockHash());
}

TEST(CachedBlock, parentForms) {
  // A parent count of 2 needs a branch of exactly one hash, otherwise the block could not be
  // serialized.
  BlockTemplate block = mergeMinedBlock(2, 1);
  block.parentBlock.transactionCount = 2;
  block.parentBlock.baseTransactionBranch = {filled<Crypto::Hash>(0x0B)};
  CachedBlock cached(block);

  // The plain form is the parent as it travels inside the block.
  BinaryArray blockForm = makeBinaryArray(block);
  const BinaryArray& plain = cached.getParentBlockBinaryArray(false);
  // The parent starts after the block's own 34 header bytes: major, minor and a 32-byte previous
  // hash. The assertion keeps the slice below from running past the end of blockForm.
  ASSERT_LT(34 + plain.size(), blockForm.size());
  EXPECT_EQ(plain, BinaryArray(blockForm.begin() + 34, blockForm.begin() + 34 + plain.size()));

  // Header: major, minor, timestamp (2 bytes), previous hash, nonce, then the count.
  const size_t header = 1 + 1 + 2 + 32 + 4;
  // The extra byte after the 40 header bytes is the transaction count, since 2 fits in a one-byte
  // varint.
  const BinaryArray& plainHeader = cached.getParentBlockBinaryArray(true);
  EXPECT_EQ(BinaryArray(plain.begin(), plain.begin() + header + 1), plainHeader);

  // The hashing form puts the miner transaction's tree root before the count.
  Crypto::Hash leaf;
  ASSERT_TRUE(getBaseTransactionHash(block.parentBlock.baseTransaction, leaf));
  Crypto::Hash root;
  // The branch has depth 1, so the root combines the miner transaction's hash with the single 0x0B
  // hash.
  Crypto::treeHashFromBranch(block.parentBlock.baseTransactionBranch.data(), 1, leaf, nullptr, root);
  BinaryArray expectedHeader(plain.begin(), plain.begin() + header);
  expectedHeader.insert(expectedHeader.end(), root.data, root.data + 32);
  expectedHeader.push_back(0x02);
  EXPECT_EQ(expectedHeader, cached.getParentBlockHashingBinaryArray(true));

  const BinaryArray& hashing = cached.getParentBlockHashingBinaryArray(false);
  EXPECT_EQ(expectedHeader, BinaryArray(hashing.begin(), hashing.begin() + expectedHeader.size()));
  // Past the count both forms must agree to the end. The tail begins at byte 41 of the plain form
  // and at byte 73 of the hashing form, which has 32 more bytes for the root.
  EXPECT_EQ(BinaryArray(plain.begin() + header + 1, plain.end()),
            BinaryArray(hashing.begin() + expectedHeader.size(), hashing.end()));
}

// A parent count of 0 is refused by the serializer, and CachedBlock reports it with a message that
// tells which of the four forms was asked for. Construction itself succeeds, as nothing is
// serialized until a form is requested.
TEST(CachedBlock, unwritableParentThrowsItsFormMessageAndKeepsNothing) {
  BlockTemplate block = mergeMinedBlock(2);
  block.parentBlock.transactionCount = 0;
  CachedBlock cached(block);
  const std::pair<bool, const char*> plainForms[] = {{false, "Can't serialize parent block."},
                                                     {true, "Can't serialize parent block header."}};
  const std::pair<bool, const char*> hashingForms[] = {{false, "Can't serialize parent block for hashing."},
                                                       {true, "Can't serialize parent block header for hashing."}};
  // The second round would return an array instead of throwing if the first failure had left one
  // cached.
  for (int attempt = 0; attempt < 2; ++attempt) {
    for (auto [headerOnly, message] : plainForms) {
      try {
        cached.getParentBlockBinaryArray(headerOnly);
        ADD_FAILURE() << message;
      } catch (const std::runtime_error& error) {
        EXPECT_STREQ(message, error.what());
      }
    }
    for (auto [headerOnly, message] : hashingForms) {
      try {
        cached.getParentBlockHashingBinaryArray(headerOnly);
        ADD_FAILURE() << message;
      } catch (const std::runtime_error& error) {
        EXPECT_STREQ(message, error.what());
      }
    }
  }
}

// Major version 6 is beyond the supported range. The error appears when the hash is requested, not
// at construction, and repeats on the next request.
TEST(CachedBlock, unwritableHeaderThrows) {
  BlockTemplate block = blockVersion1();
  block.majorVersion = 6;
  CachedBlock cached(block);
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      cached.getBlockHash();
      ADD_FAILURE();
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ("Can't serialize BlockHeader", error.what());
    }
  }
}

// Pairs a major version with the blob its long hash must cover and the two slowHash settings it
// must use. parentHeader selects the header-only hashing form of the parent instead of the block's
// own hashing blob.
struct LongHashCase {
  uint8_t majorVersion;
  bool parentHeader;
  int lite;
  int variant;
};

class CachedBlockLongHash : public testing::TestWithParam<LongHashCase> {
protected:
  // Built on first use and then shared by the test cases, for both the expected and the actual
  // hash, so a result must not depend on what was hashed before.
  static Crypto::SlowHashContext& context() {
    static Crypto::SlowHashContext shared;
    return shared;
  }
};

TEST_P(CachedBlockLongHash, hashesTheFormOfItsVersion) {
  // Version 1 needs the fixture without a parent; the other versions in the list are merge-mined.
  BlockTemplate block = GetParam().majorVersion == 1 ? blockVersion1() : mergeMinedBlock(GetParam().majorVersion);
  CachedBlock cached(block);
  const BinaryArray& blob =
      GetParam().parentHeader ? cached.getParentBlockHashingBinaryArray(true) : cached.getBlockHashingBinaryArray();
  Crypto::Hash expected;
  Crypto::slowHash(context(), blob.data(), blob.size(), expected, GetParam().lite, GetParam().variant);
  EXPECT_EQ(expected, cached.getBlockLongHash(context()));
}

INSTANTIATE_TEST_SUITE_P(Versions, CachedBlockLongHash,
                         testing::Values(LongHashCase{1, false, 0, 0}, LongHashCase{2, true, 0, 0},
                                         LongHashCase{3, true, 0, 0}, LongHashCase{4, true, 1, 1},
                                         LongHashCase{5, true, 1, 1}));

// Version 0 matches no long hash rule, so the call must throw rather than fall back to the
// settings of another version.
TEST(CachedBlock, longHashOfVersion0IsRefused) {
  BlockTemplate block = blockVersion1();
  block.majorVersion = 0;
  CachedBlock cached(block);
  Crypto::SlowHashContext context;
  try {
    cached.getBlockLongHash(context);
    FAIL();
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ("Unknown block major version.", error.what());
  }
}

struct IndexCase {
  const char* name;
  std::vector<TransactionInput> inputs;
  uint32_t index;
};

// GoogleTest finds this by argument lookup and prints the case name instead of dumping the
// object's bytes.
void PrintTo(const IndexCase& index, std::ostream* out) {
  *out << index.name;
}

class CachedBlockIndex : public testing::TestWithParam<IndexCase> {};

// The index is taken only when the miner transaction has exactly one input and that input is a
// BaseInput. The other shapes in the table give 0 without an error, so 0 alone does not prove a
// block is the first.
TEST_P(CachedBlockIndex, comesFromASingleCoinbaseInput) {
  BlockTemplate block = blockVersion1();
  block.baseTransaction.inputs = GetParam().inputs;
  EXPECT_EQ(GetParam().index, CachedBlock(block).getBlockIndex());
}

const IndexCase INDEXES[] = {
    {"coinbase", {BaseInput{123456}}, 123456},
    {"twoCoinbaseInputs", {BaseInput{5}, BaseInput{6}}, 0},
    {"keyInput", {keyInput(1, {1}, 1)}, 0},
    {"noInput", {}, 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, CachedBlockIndex, testing::ValuesIn(INDEXES),
                         [](const testing::TestParamInfo<IndexCase>& info) { return info.param.name; });

} // namespace
} // namespace Quorvane
