/*
 * Checks the details that the core reports for transactions and blocks, and how its queries treat
 * an alternative branch. The fixtures push ready-made blocks into a test core, start it, and keep
 * the transactions or hashes that the tests then ask for. Expected values come from the pushed
 * plans, from the raw block read back, or from the coin parameters' own reward calculation. Blocks
 * are pushed before the start; pool transactions and mined templates come after it, because they
 * go through the running core.
 */
#include <ctime>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/AddBlockErrorCategory.h"
#include "core/Median.h"
#include "core/QueryTestCore.h"

namespace Quorvane {
namespace {

using namespace Testing;

// Adds up in 64 bits and gives 0 for a transaction without outputs.
uint64_t outputsTotal(const Transaction& transaction) {
  uint64_t total = 0;
  for (const TransactionOutput& output : transaction.outputs) {
    total += output.amount;
  }
  return total;
}

Crypto::Hash hashOf(const Transaction& transaction) {
  // Wraps a temporary copy, so the caller's transaction stays usable after hashing.
  return CachedTransaction(Transaction(transaction)).getTransactionHash();
}

// A transaction spending ring members of amount 1000 at the given relative offsets.
Transaction ringSpend(uint32_t keyImage, const std::vector<uint32_t>& offsets, uint64_t fee,
                      std::optional<Crypto::Hash> paymentId = std::nullopt) {
  // Builds an ordinary one-input spend first, then replaces its ring. Offsets are relative: each
  // one after the first is added to the sum so far, so {0, 1} names global indexes 0 and 1.
  Transaction transaction = spendingTransaction({keyImage}, fee, 0, paymentId);
  std::get<KeyInput>(transaction.inputs[0]).keyOffsets = offsets;
  // A key input carries one signature per ring member, so the signature count has to follow the
  // new ring size.
  transaction.signatures[0].resize(offsets.size());
  return transaction;
}

// Block 1 creates outputs 0 and 1 of amount 1000; block 2 spends them in rings.
class Details : public testing::Test {
protected:
  Details() {
    TestBlockPlan first;
    first.timestamp = 5000;
    first.transactions = {spendingTransaction({1}, 0), spendingTransaction({2}, 0)};
    test.push(first);

    // The three spends differ in key image, ring and fee. With fees of 30, 40 and 50, their
    // outputs of 970, 960 and 950 are all different amounts, and the fees can be told apart in the
    // block's total of 120. The last ring names global index 7, although block 1 creates just
    // indexes 0 and 1.
    spend = ringSpend(10, {1}, 30, testPaymentId(4));
    wideSpend = ringSpend(11, {0, 1}, 40);
    lostSpend = ringSpend(12, {7}, 50);
    TestBlockPlan second;
    second.timestamp = 6000;
    second.difficulty = 7;
    second.blockSize = 1234;
    second.minerOutputs = {60, 40};
    second.transactions = {spend, wideSpend, lostSpend};
    // Push order sets the chain index: this block must come second to be block 2 and to find the
    // outputs it spends in block 1.
    test.push(second);
    test.start();
  }

  // Takes a chain index, while the pushed list starts at block 1, so block 2 is element 1. Index
  // 0, the genesis block, is not in the list: the subtraction wraps and at() throws.
  const PushedTestBlock& block(uint32_t index) const { return test.pushed.at(index - 1); }

  QueryTestCore test;
  Transaction spend;
  Transaction wideSpend;
  Transaction lostSpend;
};

TEST_F(Details, keyInputTransactionInABlock) {
  const TransactionDetails details = test.core->getTransactionDetails(hashOf(spend));
  EXPECT_EQ(hashOf(spend), details.hash);
  EXPECT_TRUE(details.inBlockchain);
  EXPECT_EQ(2u, details.blockIndex);
  EXPECT_EQ(block(2).blockHash, details.blockHash);
  EXPECT_EQ(6000u, details.timestamp);
  EXPECT_EQ(makeBinaryArray(spend).size(), details.size);
  EXPECT_EQ(30u, details.fee);
  EXPECT_EQ(1000u, details.totalInputsAmount);
  // The input of 1000 less the fee of 30.
  EXPECT_EQ(970u, details.totalOutputsAmount);
  // Mixin here is the full ring size with the real output counted in, so a ring of one gives 1,
  // not 0.
  EXPECT_EQ(1u, details.mixin);
  EXPECT_TRUE(details.hasPaymentId);
  EXPECT_EQ(testPaymentId(4), details.paymentId);
  EXPECT_EQ(getTransactionPublicKeyFromExtra(spend.extra), details.extra.publicKey);
  // The nonce holds the 32 bytes of the payment ID and one byte more.
  EXPECT_EQ(33u, details.extra.nonce.size());
  EXPECT_TRUE(details.extra.raw.empty());
  EXPECT_EQ(spend.signatures, details.signatures);

  ASSERT_EQ(1u, details.inputs.size());
  const KeyInputDetails& input = std::get<KeyInputDetails>(details.inputs[0]);
  EXPECT_EQ(1u, input.mixin);
  EXPECT_EQ(std::get<KeyInput>(spend.inputs[0]).keyImage, input.input.keyImage);
  // Global index 1 of amount 1000 is the output of block 1's second transaction.
  EXPECT_EQ(block(1).transactionHashes[1], input.output.transactionHash);
  // This number is the output's position inside its transaction, unlike the global index, which
  // counts outputs of the same amount across the chain.
  EXPECT_EQ(0u, input.output.number);

  ASSERT_EQ(1u, details.outputs.size());
  EXPECT_EQ(970u, details.outputs[0].output.amount);
  // No earlier output has the amount 970, so its count starts at 0 even though block 2 is not the
  // first block.
  EXPECT_EQ(0u, details.outputs[0].globalIndex);
}

TEST_F(Details, ringOutputIsItsLastMember) {
  const TransactionDetails details = test.core->getTransactionDetails(hashOf(wideSpend));
  EXPECT_EQ(2u, details.mixin);
  const KeyInputDetails& input = std::get<KeyInputDetails>(details.inputs[0]);
  EXPECT_EQ(2u, input.mixin);
  // Offsets {0, 1} resolve to global indexes 0 and 1. The last one belongs to block 1's second
  // transaction; taking the first member would give transactionHashes[0] instead.
  EXPECT_EQ(block(1).transactionHashes[1], input.output.transactionHash);
  EXPECT_FALSE(details.hasPaymentId);
  EXPECT_EQ(Crypto::NULL_HASH, details.paymentId);
}

TEST_F(Details, unresolvableRingGivesNoReference) {
  // The offsets add up past 32 bits: 0xFFFFFFFF + 2 would wrap to 1, which is an existing output.
  // The expected null hash shows that the overflow is not resolved to that output.
  const Crypto::Hash inPool = test.poolPush(ringSpend(20, {0xFFFFFFFF, 2}, 10));
  // One hash is in a block and the other in the pool, so both lookups must cope with a ring that
  // leads nowhere: the details still come back, with an empty reference.
  for (const Crypto::Hash& hash : {hashOf(lostSpend), inPool}) {
    const TransactionDetails details = test.core->getTransactionDetails(hash);
    const KeyInputDetails& input = std::get<KeyInputDetails>(details.inputs.at(0));
    EXPECT_EQ(Crypto::NULL_HASH, input.output.transactionHash);
    EXPECT_EQ(0u, input.output.number);
  }
}

TEST_F(Details, minerTransaction) {
  const BlockTemplate minerBlock = test.core->getBlockByIndex(2);
  const TransactionDetails details = test.core->getTransactionDetails(block(2).minerTransactionHash);
  EXPECT_EQ(0u, details.fee);
  EXPECT_EQ(100u, details.totalOutputsAmount);
  // The input total stays 0 for a miner transaction, while the base input itself reports the 100
  // coins created, 60 + 40.
  EXPECT_EQ(0u, details.totalInputsAmount);
  EXPECT_EQ(0u, details.mixin);
  EXPECT_TRUE(details.signatures.empty());
  ASSERT_EQ(1u, details.inputs.size());
  const BaseInputDetails& input = std::get<BaseInputDetails>(details.inputs[0]);
  EXPECT_EQ(2u, input.input.blockIndex);
  EXPECT_EQ(100u, input.amount);
  ASSERT_EQ(2u, details.outputs.size());
  // Amounts 60 and 40 appear for the first time in block 2.
  EXPECT_EQ(0u, details.outputs[0].globalIndex);
  EXPECT_EQ(0u, details.outputs[1].globalIndex);
  EXPECT_EQ(minerBlock.baseTransaction.outputs[1].amount, details.outputs[1].output.amount);
}

TEST_F(Details, poolTransaction) {
  // Read before the push, so that the pool's receive time must lie between this reading and the
  // one taken after the query.
  const uint64_t before = static_cast<uint64_t>(std::time(nullptr));
  const Transaction pooled = ringSpend(30, {0}, 25);
  const Crypto::Hash hash = test.poolPush(pooled);
  const TransactionDetails details = test.core->getTransactionDetails(hash);
  EXPECT_FALSE(details.inBlockchain);
  EXPECT_GE(details.timestamp, before);
  EXPECT_LE(details.timestamp, static_cast<uint64_t>(std::time(nullptr)));
  EXPECT_EQ(Crypto::NULL_HASH, details.blockHash);
  // Index 0 is also the genesis block's, so inBlockchain has to be read to tell a pool transaction
  // from a genesis one.
  EXPECT_EQ(0u, details.blockIndex);
  EXPECT_EQ(25u, details.fee);
  EXPECT_EQ(block(1).transactionHashes[0], std::get<KeyInputDetails>(details.inputs[0]).output.transactionHash);
  for (const TransactionOutputDetails& output : details.outputs) {
    EXPECT_EQ(0u, output.globalIndex);
  }
}

TEST_F(Details, blockOfTheMainChain) {
  const BlockDetails details = test.core->getBlockDetails(block(2).blockHash);
  const BlockTemplate raw = test.core->getBlockByIndex(2);
  EXPECT_EQ(raw.majorVersion, details.majorVersion);
  EXPECT_EQ(raw.minorVersion, details.minorVersion);
  EXPECT_EQ(6000u, details.timestamp);
  EXPECT_EQ(block(1).blockHash, details.prevBlockHash);
  EXPECT_EQ(raw.nonce, details.nonce);
  EXPECT_FALSE(details.isAlternative);
  EXPECT_EQ(2u, details.index);
  EXPECT_EQ(block(2).blockHash, details.hash);
  EXPECT_EQ(7u, details.difficulty);
  EXPECT_EQ(100u, details.reward);
  EXPECT_EQ(1234u, details.transactionsCumulativeSize);
  // The cumulative size of 1234 already counts the miner transaction, and so does the serialized
  // block. It is subtracted once to keep it from being counted twice.
  EXPECT_EQ(getObjectBinarySize(raw) + 1234 - getObjectBinarySize(raw.baseTransaction), details.blockSize);

  const uint64_t genesisCoins = outputsTotal(test.parameters.genesisBlock().baseTransaction);
  // Blocks 1 and 2 add 100 coins each. The 120 in fees adds nothing here.
  EXPECT_EQ(genesisCoins + 200, details.alreadyGeneratedCoins);
  // Miner transactions count too: 1 in the genesis block, 1 + 2 in block 1 and 1 + 3 in block 2.
  EXPECT_EQ(1u + 3 + 4, details.alreadyGeneratedTransactions);
  const uint64_t genesisSize = getObjectBinarySize(test.parameters.genesisBlock().baseTransaction);
  // The median covers the blocks before this one, the genesis block and block 1; block 2's own
  // 1234 is left out.
  EXPECT_EQ(median({genesisSize, 1000}), details.sizeMedian);

  uint64_t baseReward = 0;
  int64_t emissionChange = 0;
  // The base reward is computed for size 0, which rules out a size penalty, and from the coins
  // that existed before block 2: genesis plus block 1's 100.
  test.parameters.getBlockReward(details.majorVersion, details.sizeMedian, 0, genesisCoins + 100, 0, baseReward,
                                 emissionChange);
  EXPECT_EQ(baseReward, details.baseReward);
  EXPECT_EQ(0.0, details.penalty);
  EXPECT_EQ(30u + 40 + 50, details.totalFeeAmount);

  ASSERT_EQ(4u, details.transactions.size());
  EXPECT_EQ(block(2).minerTransactionHash, details.transactions[0].hash);
  // The miner transaction takes place 0, so the block's own transactions are shifted by one and
  // keep their order.
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(block(2).transactionHashes[i], details.transactions[i + 1].hash);
  }

  EXPECT_EQ(block(2).blockHash, test.core->getBlockDetails(2u).hash);
}

TEST_F(Details, genesisBlock) {
  const BlockDetails details = test.core->getBlockDetails(0u);
  EXPECT_EQ(test.parameters.genesisBlockHash(), details.hash);
  // No block precedes the genesis block, so there are no sizes to take a median of.
  EXPECT_EQ(0u, details.sizeMedian);
  EXPECT_EQ(1u, details.difficulty);
  ASSERT_EQ(1u, details.transactions.size());
  EXPECT_TRUE(details.transactions[0].inBlockchain);
  EXPECT_EQ(0u, details.transactions[0].blockIndex);
  EXPECT_EQ(outputsTotal(test.parameters.genesisBlock().baseTransaction), details.reward);
}

TEST_F(Details, unknownHashesAndIndexesThrowTheirTexts) {
  // Index 3 is the first one above the top block, 2, which tests the boundary rather than a
  // distant index.
  struct {
    std::function<void()> query;
    const char* text;
  } cases[] = {
      {[&] { test.core->getTransactionDetails(testPaymentId(1)); }, "Requested transaction wasn't found."},
      {[&] { test.core->getBlockDetails(testPaymentId(1)); }, "Requested hash wasn't found in blockchain."},
      {[&] { test.core->getBlockDetails(3u); }, "Requested block height wasn't found in blockchain."},
  };
  for (const auto& refused : cases) {
    try {
      refused.query();
      // Reached when the query returns without throwing, which would otherwise let the case pass
      // unnoticed.
      ADD_FAILURE() << refused.text;
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(refused.text, error.what());
    }
  }
}

TEST(BlockDetails, sizeAboveTheFullRewardZoneIsPenalized) {
  QueryTestCore test;
  TestBlockPlan plan;
  plan.blockSize = 15000;
  const PushedTestBlock big = test.push(plan);
  test.start();
  const BlockDetails details = test.core->getBlockDetails(big.blockHash);
  uint64_t penalized = 0;
  int64_t emissionChange = 0;
  // The reported coins include this block's own 100, which are taken off to get the supply that
  // its reward was based on.
  ASSERT_TRUE(test.parameters.getBlockReward(1, details.sizeMedian, 15000, details.alreadyGeneratedCoins - 100, 0,
                                             penalized, emissionChange));
  EXPECT_GT(details.penalty, 0.0);
  EXPECT_LT(details.penalty, 1.0);
  // The penalty is the share of the base reward that was lost: 75 paid out of 100 would give 0.25.
  // Both values are converted first, since integer division would turn 75 / 100 into 0 and the
  // penalty into 1.
  EXPECT_DOUBLE_EQ(1.0 - static_cast<double>(penalized) / static_cast<double>(details.baseReward), details.penalty);
}

// Two templates on the same parent: the first becomes the main chain's, the second an
// alternative block.
class AlternativeBranch : public testing::Test {
protected:
  AlternativeBranch() {
    test.pushMany(5, static_cast<uint64_t>(std::time(nullptr)) - 10 * 24 * 3600, 240);
    test.start();
    // Both templates are taken before either is submitted, so both build on block 5 and compete
    // for index 6. A template taken after the first submission would extend that block instead.
    BlockTemplate main = test.minedTemplate();
    BlockTemplate alternative = test.minedTemplate();
    // These are EXPECT checks because the ASSERT macros return from the function, which a
    // constructor does not allow.
    EXPECT_EQ(error::AddBlockErrorCode::ADDED_TO_MAIN_CHAIN, test.core->submitBlock(makeBinaryArray(main)));
    EXPECT_EQ(error::AddBlockErrorCode::ADDED_TO_ALTERNATIVE_CHAIN,
              test.core->submitBlock(makeBinaryArray(alternative)));
    mainHash = CachedBlock(main).getBlockHash();
    alternativeHash = CachedBlock(alternative).getBlockHash();
    alternativeMiner = hashOf(alternative.baseTransaction);
    // Lifts the main chain to index 7, leaving the alternative block one behind the top.
    BlockTemplate next = test.minedTemplate();
    EXPECT_EQ(error::AddBlockErrorCode::ADDED_TO_MAIN_CHAIN, test.core->submitBlock(makeBinaryArray(next)));
  }

  QueryTestCore test;
  Crypto::Hash mainHash;
  Crypto::Hash alternativeHash;
  Crypto::Hash alternativeMiner;
};

TEST_F(AlternativeBranch, detailsOfItsBlockAndTransaction) {
  const BlockDetails details = test.core->getBlockDetails(alternativeHash);
  EXPECT_TRUE(details.isAlternative);
  EXPECT_EQ(6u, details.index);
  EXPECT_EQ(1u, details.difficulty);
  ASSERT_EQ(1u, details.transactions.size());
  EXPECT_EQ(alternativeHash, details.transactions[0].blockHash);
  EXPECT_EQ(6u, details.transactions[0].blockIndex);

  const TransactionDetails transaction = test.core->getTransactionDetails(alternativeMiner);
  // True for a transaction that exists just in the alternative branch: the flag tells a block from
  // the pool, not the main chain from a branch.
  EXPECT_TRUE(transaction.inBlockchain);
  EXPECT_EQ(alternativeHash, transaction.blockHash);

  EXPECT_FALSE(test.core->getBlockDetails(mainHash).isAlternative);
  // Two blocks share index 6; asking by index gives the main chain's.
  EXPECT_EQ(mainHash, test.core->getBlockDetails(6u).hash);
}

TEST_F(AlternativeBranch, blocksByHashesComeFromEverySegmentInTheOrderAsked) {
  Core& core = *test.core;
  // Stops the test here if the height is wrong, since the cases below ask for main chain hashes up
  // to index 7.
  ASSERT_EQ(7u, core.getTopBlockIndex());
  auto mainAt = [&core](uint32_t index) { return core.getBlockHashByIndex(index); };
  const Crypto::Hash unknown = testPaymentId(41);
  const Crypto::Hash otherUnknown = testPaymentId(42);

  // Both result lists keep the order of asking and repeat duplicates: a hash asked for twice is
  // returned, or missed, twice.
  struct Case {
    const char* name;
    std::vector<Crypto::Hash> asked;
    std::vector<Crypto::Hash> blocks;
    std::vector<Crypto::Hash> missed;
  };
  const std::vector<Case> cases = {
      {"none", {}, {}, {}},
      {"unknown only", {unknown, otherUnknown, unknown}, {}, {unknown, otherUnknown, unknown}},
      {"top and genesis", {mainAt(7), mainAt(0)}, {mainAt(7), mainAt(0)}, {}},
      {"main, alternative and unknown mixed",
       {mainAt(6), alternativeHash, unknown, mainAt(0), alternativeHash, otherUnknown, mainAt(5), mainAt(6)},
       {mainAt(6), alternativeHash, mainAt(0), alternativeHash, mainAt(5), mainAt(6)},
       {unknown, otherUnknown}},
      {"the whole main chain",
       {mainAt(0), mainAt(1), mainAt(2), mainAt(3), mainAt(4), mainAt(5), mainAt(6), mainAt(7)},
       {mainAt(0), mainAt(1), mainAt(2), mainAt(3), mainAt(4), mainAt(5), mainAt(6), mainAt(7)},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<RawBlock> blocks;
    std::vector<Crypto::Hash> missed;
    core.getBlocks(c.asked, blocks, missed);
    std::vector<Crypto::Hash> blockHashes;
    for (const RawBlock& block : blocks) {
      blockHashes.push_back(CachedBlock(parseBinaryArray<BlockTemplate>(block.block)).getBlockHash());
      // The raw block must bring along one transaction blob for each hash its template lists; the
      // miner transaction is inside the template and not among them.
      EXPECT_EQ(parseBinaryArray<BlockTemplate>(block.block).transactionHashes.size(), block.transactions.size());
    }
    EXPECT_EQ(c.blocks, blockHashes);
    EXPECT_EQ(c.missed, missed);
  }
}

TEST_F(AlternativeBranch, chainQueriesSeeItWhereTheyShould) {
  Core& core = *test.core;
  // The branch holds one block, at index 6, so its neighbours 5 and 7 must give empty lists, not
  // errors.
  EXPECT_EQ(std::vector<Crypto::Hash>{alternativeHash}, core.getAlternativeBlockHashesAtIndex(6));
  EXPECT_TRUE(core.getAlternativeBlockHashesAtIndex(5).empty());
  EXPECT_TRUE(core.getAlternativeBlockHashesAtIndex(7).empty());

  const auto chains = core.getAlternativeChains();
  ASSERT_EQ(1u, chains.size());
  EXPECT_EQ(1u, chains[0].second);
  EXPECT_EQ(alternativeHash, chains[0].first->getTopBlockHash());
  const std::vector<BlockTemplate> blocks = core.getAlternativeBlocks();
  ASSERT_EQ(1u, blocks.size());
  EXPECT_EQ(alternativeHash, CachedBlock(blocks[0]).getBlockHash());

  std::vector<RawBlock> found;
  std::vector<Crypto::Hash> missed;
  core.getBlocks({alternativeHash}, found, missed);
  EXPECT_EQ(1u, found.size());
  EXPECT_TRUE(missed.empty());
  EXPECT_TRUE(core.hasBlock(alternativeHash));
  // Unlike getBlocks and hasBlock, this lookup does not accept an alternative block's hash and
  // throws.
  EXPECT_THROW(core.getBlockByHash(alternativeHash), std::runtime_error);

  uint32_t total = 0;
  uint32_t start = 0;
  // A list that names just the alternative block gives no starting point for a supplement, and the
  // call throws instead of returning an empty result.
  EXPECT_THROW(core.findBlockchainSupplement({alternativeHash}, 10, total, start), std::runtime_error);

  BinaryArray blob;
  // Transaction queries reach into the branch as well: the alternative miner transaction is found
  // singly, in a batch, by its global indexes and by the existence check.
  EXPECT_TRUE(core.getTransaction(alternativeMiner, blob));
  std::vector<BinaryArray> blobs;
  core.getTransactions({alternativeMiner}, blobs, missed);
  EXPECT_EQ(1u, blobs.size());
  EXPECT_TRUE(missed.empty());
  std::vector<uint32_t> globalIndexes;
  EXPECT_TRUE(core.getTransactionGlobalIndexes(alternativeMiner, globalIndexes));
  EXPECT_TRUE(core.hasTransaction(alternativeMiner));
}

} // namespace
} // namespace Quorvane
