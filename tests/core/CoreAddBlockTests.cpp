// Where added blocks go in the tree of segments, chain switches, and what they do to the
// raw storage, the pool and the observers.

#include <stdexcept>

#include <gtest/gtest.h>

#include "core/AddBlockErrorCategory.h"
#include "core/BlockValidationErrorCategory.h"
#include "core/CoreHarness.h"
#include "core/TransactionValidationErrorCategory.h"

namespace {

using namespace Quorvane;
using namespace Quorvane::Testing;
using error::AddBlockErrorCode;
using error::BlockValidationError;
using error::TransactionValidationError;
using Reason = Messages::DeleteTransaction::Reason;

// The fixture starts with the main chain's top at this index, so the first block a test adds gets
// index 21. Blocks up to and including index 20 lie under the checkpoints, which
// CheckpointZoneTest relies on.
constexpr uint32_t TRUSTED_BLOCKS = 20;
constexpr uint64_t FEE = 10;

Crypto::Hash hashOf(const Transaction& transaction) {
  return CachedTransaction(Transaction(transaction)).getTransactionHash();
}

// Each test gets its own core, started in the constructor. harness.chain is the test's record of a
// chain, not the core's view: after a chain switch it still describes the old main chain, and the
// branch's TestChain describes the new one.
class BlockTreeTest : public testing::Test {
protected:
  BlockTreeTest() : harness(upgradesOff, std::nullopt) { harness.startAboveTrustedBlocks(TRUSTED_BLOCKS); }

  // Offers the branch's next block and records it in the branch when the core takes it.
  TestBlock extend(TestChain& branch, AddBlockErrorCode expected, const std::vector<Transaction>& transactions = {}) {
    CoreHarness::Offered offered = harness.offer(branch, transactions);
    EXPECT_EQ(make_error_code(expected), offered.result) << offered.result.message();
    return offered.block;
  }

  // Spends one of the main chain's outputs with the fixed fee.
  Transaction spendOutput(const TestChain& branch, size_t which, size_t ringSize = 1) {
    // at() throws when the branch has no output at that position. Different positions give spends
    // that do not conflict. The amount must be at least FEE, or the unsigned subtraction wraps.
    const ChainOutput output = branch.spendableOutputs().at(which);
    return branch.spend({output}, ringSize, {output.amount - FEE});
  }

  std::vector<Crypto::Hash> hashesOf(const TestChain& branch) {
    std::vector<Crypto::Hash> hashes;
    for (uint32_t index = 0; index <= branch.topIndex(); ++index) {
      hashes.push_back(branch.hashAt(index));
    }
    return hashes;
  }

  CoreHarness harness;
};

TEST_F(BlockTreeTest, aBlockOnTheMainChainsTopExtendsIt) {
  TestBlock block = extend(harness.chain, AddBlockErrorCode::ADDED_TO_MAIN_CHAIN);

  EXPECT_EQ(TRUSTED_BLOCKS + 1, harness.core->getTopBlockIndex());
  EXPECT_EQ(block.hash, harness.core->getTopBlockHash());
  EXPECT_EQ(hashesOf(harness.chain), harness.storedHashes());
  // The pool message goes out before the block message, and it goes out with an empty list even
  // though the block took nothing from the pool.
  EXPECT_EQ((std::vector<Seen>{deleteTransaction({}, Reason::IN_BLOCK), newBlock(TRUSTED_BLOCKS + 1, block.hash)}),
            harness.takeMessages());
  EXPECT_TRUE(harness.logged(Logging::DEBUG, "Block: " + std::to_string(TRUSTED_BLOCKS + 1) + " (" + hexOf(block.hash) +
                                                 ") successfully added"));
}

TEST_F(BlockTreeTest, aKnownBlockIsReportedAndSendsNothing) {
  TestBlock block = extend(harness.chain, AddBlockErrorCode::ADDED_TO_MAIN_CHAIN);
  TestChain branch = harness.chain.forkAt(TRUSTED_BLOCKS);
  TestBlock alternative = extend(branch, AddBlockErrorCode::ADDED_TO_ALTERNATIVE_CHAIN);
  harness.takeMessages();

  EXPECT_EQ(AddBlockErrorCode::ALREADY_EXISTS, harness.add(block));
  EXPECT_EQ(AddBlockErrorCode::ALREADY_EXISTS, harness.add(alternative));
  EXPECT_TRUE(harness.takeMessages().empty());
  EXPECT_EQ(hashesOf(harness.chain), harness.storedHashes());
}

TEST_F(BlockTreeTest, aBlockOfAnUnknownParentIsOrphanedBeforeItsTransactionsAreRead) {
  BlockTemplate orphan = harness.chain.nextTemplate();
  // XOR with a nonzero value is sure to change the byte, so the parent is not the top's hash. It
  // has to happen before seal(), which makes the block from the template as it stands then.
  orphan.previousBlockHash.data[0] ^= 0x5a;
  TestBlock block = harness.chain.seal(orphan, {});
  // Two bytes cannot hold a transaction, and the template names none. Had the core read the
  // transactions first, the answer would be DESERIALIZATION_ERROR, as in
  // CommittedTransactionsTest.
  block.transactions.push_back({0x01, 0x02});

  EXPECT_EQ(AddBlockErrorCode::REJECTED_AS_ORPHANED, harness.add(block));
  EXPECT_TRUE(harness.takeMessages().empty());
}

// Two competing blocks on one parent, a third, and the branch that wins.
TEST_F(BlockTreeTest, competingBlocksBranchOffAndTheHeavierBranchWins) {
  // Both forks share the blocks up to index 20, so each extends the same parent as the main
  // chain's next block, and three blocks compete at index 21.
  TestChain branch = harness.chain.forkAt(TRUSTED_BLOCKS);
  TestChain third = harness.chain.forkAt(TRUSTED_BLOCKS);
  TestBlock mainBlock = extend(harness.chain, AddBlockErrorCode::ADDED_TO_MAIN_CHAIN);
  harness.takeMessages();

  // Below the top of the main chain's only segment: it is split.
  TestBlock first = extend(branch, AddBlockErrorCode::ADDED_TO_ALTERNATIVE_CHAIN);
  EXPECT_EQ((std::vector<Seen>{newAlternativeBlock(TRUSTED_BLOCKS + 1, first.hash)}), harness.takeMessages());
  // On a tie the main chain stays.
  EXPECT_EQ(mainBlock.hash, harness.core->getTopBlockHash());

  // The parent now ends a segment with children.
  TestBlock competitor = extend(third, AddBlockErrorCode::ADDED_TO_ALTERNATIVE_CHAIN);
  EXPECT_EQ(2u, harness.core->getAlternativeBlockCount());
  EXPECT_EQ(hashesOf(harness.chain), harness.storedHashes());

  TestBlock second = extend(branch, AddBlockErrorCode::CHAIN_SWITCHED);
  EXPECT_EQ(second.hash, harness.core->getTopBlockHash());
  EXPECT_EQ(hashesOf(branch), harness.storedHashes());
  EXPECT_EQ(hashesOf(branch), harness.mainChainHashes());
  // The count is still two, but of other blocks: first and second joined the main chain, while
  // mainBlock left it and lies beside competitor.
  EXPECT_EQ(2u, harness.core->getAlternativeBlockCount());
  EXPECT_TRUE(harness.core->hasBlock(mainBlock.hash));
  EXPECT_TRUE(harness.core->hasBlock(competitor.hash));
  // The winning block gets no newAlternativeBlock message of its own. The switch message names the
  // last common block's index, 20, and lists that block's hash first, then the new chain's blocks
  // above it.
  EXPECT_EQ(
      (std::vector<Seen>{newAlternativeBlock(TRUSTED_BLOCKS + 1, competitor.hash),
                         chainSwitch(TRUSTED_BLOCKS, {harness.chain.hashAt(TRUSTED_BLOCKS), first.hash, second.hash})}),
      harness.takeMessages());
  EXPECT_TRUE(harness.logged(Logging::INFO,
                             "Switching to alt chain! New top block: " + std::to_string(TRUSTED_BLOCKS + 2) + " (" +
                                 hexOf(second.hash) + "), previous top block: " + std::to_string(TRUSTED_BLOCKS + 1) +
                                 " (" + hexOf(mainBlock.hash) + ")"));
}

TEST_F(BlockTreeTest, aBranchFromDeepInTheMainChainLeavesTheMainChainGrowing) {
  for (int i = 0; i < 3; ++i) {
    extend(harness.chain, AddBlockErrorCode::ADDED_TO_MAIN_CHAIN);
  }
  // The fork lies three blocks below the top, so blocks 21 to 23 sit above the cut. Block 24 must
  // still land on that upper part, while the branch grows to 22 without a switch.
  TestChain branch = harness.chain.forkAt(TRUSTED_BLOCKS);
  extend(branch, AddBlockErrorCode::ADDED_TO_ALTERNATIVE_CHAIN);
  EXPECT_EQ(harness.chain.topHash(), harness.core->getTopBlockHash());

  extend(harness.chain, AddBlockErrorCode::ADDED_TO_MAIN_CHAIN);
  extend(branch, AddBlockErrorCode::ADDED_TO_ALTERNATIVE_CHAIN);
  EXPECT_EQ(hashesOf(harness.chain), harness.storedHashes());
  EXPECT_EQ(2u, harness.core->getAlternativeBlockCount());
}

// A branch that leaves another branch rather than the main chain: the chains part below the
// new leaf's own segment, and the raw storage and the switch message must start there.
TEST_F(BlockTreeTest, switchingToABranchOfABranchRewritesStorageFromTheRealFork) {
  // Block 21 is common to all the chains. The main chain then goes on to 24, the first branch to
  // 23, and the sub-branch leaves that branch at 22 and reaches 25, one ahead of the main chain.
  extend(harness.chain, AddBlockErrorCode::ADDED_TO_MAIN_CHAIN);
  // The two spends take different outputs, so mainOnly stays valid on the chain that holds
  // sharedByBranches and can return to the pool after the switch.
  const Transaction mainOnly = spendOutput(harness.chain, 0);
  const Transaction sharedByBranches = spendOutput(harness.chain, 1);
  TestChain branch = harness.chain.forkAt(TRUSTED_BLOCKS + 1);
  extend(harness.chain, AddBlockErrorCode::ADDED_TO_MAIN_CHAIN, {mainOnly});
  extend(harness.chain, AddBlockErrorCode::ADDED_TO_MAIN_CHAIN);
  extend(harness.chain, AddBlockErrorCode::ADDED_TO_MAIN_CHAIN);

  TestBlock branchFirst = extend(branch, AddBlockErrorCode::ADDED_TO_ALTERNATIVE_CHAIN, {sharedByBranches});
  extend(branch, AddBlockErrorCode::ADDED_TO_ALTERNATIVE_CHAIN);
  TestChain subBranch = branch.forkAt(TRUSTED_BLOCKS + 2);
  TestBlock sub1 = extend(subBranch, AddBlockErrorCode::ADDED_TO_ALTERNATIVE_CHAIN);
  TestBlock sub2 = extend(subBranch, AddBlockErrorCode::ADDED_TO_ALTERNATIVE_CHAIN);
  harness.takeMessages();

  TestBlock sub3 = extend(subBranch, AddBlockErrorCode::CHAIN_SWITCHED);

  EXPECT_EQ(hashesOf(subBranch), harness.mainChainHashes());
  // Block 22 differs between the two chains although the sub-branch's own blocks start at 23. A
  // rewrite from 23 would leave the old main chain's block 22 in storage.
  EXPECT_EQ(hashesOf(subBranch), harness.storedHashes());
  // Only mainOnly comes back to the pool, and its message precedes the switch. The list runs from
  // the common block 21 through 25, so it includes branchFirst, which belongs to the first branch.
  EXPECT_EQ((std::vector<Seen>{addTransaction(hashOf(mainOnly)),
                               chainSwitch(TRUSTED_BLOCKS + 1, {harness.chain.hashAt(TRUSTED_BLOCKS + 1),
                                                                branchFirst.hash, sub1.hash, sub2.hash, sub3.hash})}),
            harness.takeMessages());
  EXPECT_EQ(std::vector<Crypto::Hash>{hashOf(mainOnly)}, harness.core->getPoolTransactionHashes());
  // The former main chain's three blocks and the first branch's second block.
  EXPECT_EQ(4u, harness.core->getAlternativeBlockCount());
}

TEST_F(BlockTreeTest, thePoolFollowsTheMainChainThroughEveryPlacement) {
  const Transaction inMainBlock = spendOutput(harness.chain, 0);
  const Transaction inBranchBlock = spendOutput(harness.chain, 1);
  ASSERT_TRUE(harness.core->addTransactionToPool(makeBinaryArray(inMainBlock)));
  ASSERT_TRUE(harness.core->addTransactionToPool(makeBinaryArray(inBranchBlock)));
  EXPECT_EQ((std::vector<Seen>{addTransaction(hashOf(inMainBlock)), addTransaction(hashOf(inBranchBlock))}),
            harness.takeMessages());

  TestChain branch = harness.chain.forkAt(TRUSTED_BLOCKS);
  // Each side mines a different one of the pooled transactions at index 21, so the later switch
  // has one to drop and one to take back.
  TestBlock mainBlock = extend(harness.chain, AddBlockErrorCode::ADDED_TO_MAIN_CHAIN, {inMainBlock});
  EXPECT_EQ((std::vector<Seen>{deleteTransaction({hashOf(inMainBlock)}, Reason::NO_LONGER_VALID),
                               deleteTransaction({}, Reason::IN_BLOCK), newBlock(TRUSTED_BLOCKS + 1, mainBlock.hash)}),
            harness.takeMessages());
  EXPECT_EQ(std::vector<Crypto::Hash>{hashOf(inBranchBlock)}, harness.core->getPoolTransactionHashes());

  // A branch block leaves the pool alone, even one that spends a pooled transaction's input.
  TestBlock first = extend(branch, AddBlockErrorCode::ADDED_TO_ALTERNATIVE_CHAIN, {inBranchBlock});
  EXPECT_EQ(std::vector<Crypto::Hash>{hashOf(inBranchBlock)}, harness.core->getPoolTransactionHashes());
  harness.takeMessages();

  // The switch drops what the new chain spent and takes back what the old one held.
  TestBlock second = extend(branch, AddBlockErrorCode::CHAIN_SWITCHED);
  EXPECT_EQ(
      (std::vector<Seen>{deleteTransaction({hashOf(inBranchBlock)}, Reason::NO_LONGER_VALID),
                         addTransaction(hashOf(inMainBlock)),
                         chainSwitch(TRUSTED_BLOCKS, {harness.chain.hashAt(TRUSTED_BLOCKS), first.hash, second.hash})}),
      harness.takeMessages());
  EXPECT_EQ(std::vector<Crypto::Hash>{hashOf(inMainBlock)}, harness.core->getPoolTransactionHashes());
}

TEST_F(BlockTreeTest, aDoubleSpendLivesOnlyOnItsOwnBranch) {
  const ChainOutput output = harness.chain.spendableOutputs().at(0);
  // Both spend the same output and so carry the same key image, while the fees of 10 and 20 give
  // them different hashes.
  const Transaction onMain = harness.chain.spend({output}, 1, {output.amount - FEE});
  const Transaction onBranch = harness.chain.spend({output}, 1, {output.amount - 2 * FEE});
  TestChain branch = harness.chain.forkAt(TRUSTED_BLOCKS);
  extend(harness.chain, AddBlockErrorCode::ADDED_TO_MAIN_CHAIN, {onMain});

  // The pool checks against the main chain, where onMain has already spent the output. The same
  // transaction is accepted below in a branch block, whose ancestors do not hold that spend.
  EXPECT_FALSE(harness.core->addTransactionToPool(makeBinaryArray(onBranch)));
  EXPECT_TRUE(harness.logged(Logging::DEBUG, "Transaction " + hexOf(hashOf(onBranch)) +
                                                 " is not valid. Reason: Transaction is already present in the queue"));

  extend(branch, AddBlockErrorCode::ADDED_TO_ALTERNATIVE_CHAIN, {onBranch});
  extend(branch, AddBlockErrorCode::CHAIN_SWITCHED);
  // The main chain's spend came back, found its output spent and was dropped.
  EXPECT_TRUE(harness.core->getPoolTransactionHashes().empty());
  for (const Seen& message : harness.takeMessages()) {
    EXPECT_NE(BlockchainMessage::Type::AddTransaction, message.type);
  }

  // After the switch the branch is the main chain and holds onBranch, so now onMain is the double
  // spend.
  TestBlock again = branch.nextBlock({onMain});
  EXPECT_EQ(TransactionValidationError::ALREADY_PRESENT_IN_QUEUE, harness.add(again));
}

struct CommittedTransactionsCase {
  const char* name;
  // Positions into the three transactions; the block's template names the first two.
  std::vector<size_t> carried;
};

class CommittedTransactionsTest : public BlockTreeTest,
                                  public testing::WithParamInterface<CommittedTransactionsCase> {};

TEST_P(CommittedTransactionsTest, aBlockMustCarryExactlyTheTransactionsItsHashCommitsTo) {
  // Equal fees, so that only the commitment tells the blocks apart.
  const std::vector<Transaction> transactions{spendOutput(harness.chain, 0), spendOutput(harness.chain, 1),
                                              spendOutput(harness.chain, 2)};
  // The template, and with it the block's hash, commits to transactions 0 and 1 in that order.
  // Only the carried blobs are replaced below, so the hash stays the same while the contents
  // disagree with it.
  TestBlock block = harness.chain.seal(harness.chain.nextTemplate({transactions[0], transactions[1]}),
                                       {transactions[0], transactions[1]});
  block.transactions.clear();
  for (size_t position : GetParam().carried) {
    block.transactions.push_back(makeBinaryArray(transactions[position]));
  }

  EXPECT_EQ(AddBlockErrorCode::DESERIALIZATION_ERROR, harness.add(block));
  EXPECT_FALSE(harness.core->hasBlock(block.hash));
  EXPECT_EQ(hashesOf(harness.chain), harness.storedHashes());
  EXPECT_TRUE(harness.takeMessages().empty());
}

// The order counts as well as the set: swapped holds the right two transactions. Replaced has the
// right count, so comparing sizes would not catch it, and extra has the right two in front.
const CommittedTransactionsCase committedTransactionsCases[] = {
    {"swapped", {1, 0}}, {"missing", {0}}, {"extra", {0, 1, 2}}, {"replaced", {0, 2}}, {"none", {}},
};

INSTANTIATE_TEST_SUITE_P(Core, CommittedTransactionsTest, testing::ValuesIn(committedTransactionsCases),
                         [](const testing::TestParamInfo<CommittedTransactionsCase>& info) { return info.param.name; });

// Checkpoints vouch for the main chain's blocks, which skip proof of work and signatures;
// nothing vouches for a branch there.
struct CheckpointZoneCase {
  const char* name;
  uint32_t forkIndex;
  bool accepted;
};

class CheckpointZoneTest : public BlockTreeTest, public testing::WithParamInterface<CheckpointZoneCase> {};

TEST_P(CheckpointZoneTest, branchesStartOnlyAboveTheLastCheckpoint) {
  // The main chain is taken to index 21 first, so an accepted block at 21 can only tie and stays
  // off the main chain.
  extend(harness.chain, AddBlockErrorCode::ADDED_TO_MAIN_CHAIN);
  TestChain branch = harness.chain.forkAt(GetParam().forkIndex);
  TestBlock block = branch.nextBlock();
  std::error_code result = harness.add(block);
  if (GetParam().accepted) {
    EXPECT_EQ(AddBlockErrorCode::ADDED_TO_ALTERNATIVE_CHAIN, result);
  } else {
    EXPECT_EQ(BlockValidationError::CHECKPOINT_BLOCK_HASH_MISMATCH, result);
    EXPECT_FALSE(harness.core->hasBlock(block.hash));
  }
  EXPECT_EQ(harness.chain.topHash(), harness.core->getTopBlockHash());
}

// The fork index is the last shared block, and the block offered has the next one. Forking at 19
// offers a block at 20, still under the checkpoints, and is refused; forking at 20 offers one at
// 21.
const CheckpointZoneCase checkpointZoneCases[] = {
    {"deepInTheZone", 5, false},
    {"onTheCheckpoint", TRUSTED_BLOCKS - 1, false},
    {"justAboveIt", TRUSTED_BLOCKS, true},
};

INSTANTIATE_TEST_SUITE_P(Core, CheckpointZoneTest, testing::ValuesIn(checkpointZoneCases),
                         [](const testing::TestParamInfo<CheckpointZoneCase>& info) { return info.param.name; });

// A root whose next push fails, as a full disk would make it.
class FailingRoot : public TestRootBlockchainCache {
public:
  using TestRootBlockchainCache::TestRootBlockchainCache;

  // The throw comes before the arguments are handed on, so the segment is left as it was. The flag
  // is cleared first, which makes the failure happen once and lets a retry pass.
  void pushBlock(const CachedBlock& cachedBlock, std::vector<CachedTransaction>&& cachedTransactions,
                 const TransactionValidatorState& validatorState, uint32_t blockSize, uint64_t generatedCoins,
                 uint64_t blockDifficulty, RawBlock&& rawBlock) override {
    if (failNextPush) {
      failNextPush = false;
      throw std::runtime_error("segment write failed");
    }
    TestRootBlockchainCache::pushBlock(cachedBlock, std::move(cachedTransactions), validatorState, blockSize,
                                       generatedCoins, blockDifficulty, std::move(rawBlock));
  }

  bool failNextPush = false;
};

TEST(CoreStorage, aBlockTheSegmentRefusesNeverReachesTheRawStorage) {
  CoreHarness harness(upgradesOff, std::nullopt);
  auto root = std::make_unique<FailingRoot>(harness.parameters, harness.logger);
  // Ownership of the root moves into the options and on into start(), so this plain pointer is
  // kept to reach the flag. It is valid only while the root is alive.
  FailingRoot* failingRoot = root.get();
  CoreOptions options;
  options.root = std::move(root);
  harness.start(std::move(options));
  harness.growBy(2);

  TestBlock block = harness.chain.nextBlock();
  failingRoot->failNextPush = true;
  EXPECT_THROW(harness.add(block), std::runtime_error);
  // The genesis block and the two grown ones: the refused block must not be counted, or the raw
  // storage would run ahead of the segment.
  EXPECT_EQ(3u, harness.storage->getBlockCount());
  EXPECT_EQ(harness.mainChainHashes(), harness.storedHashes());

  // The same block goes in on the second try. Had the failed push left a trace of it in the tree,
  // the answer would be ALREADY_EXISTS.
  EXPECT_EQ(AddBlockErrorCode::ADDED_TO_MAIN_CHAIN, harness.add(block));
  harness.chain.append(block);
  EXPECT_EQ(harness.mainChainHashes(), harness.storedHashes());
}

} // namespace
