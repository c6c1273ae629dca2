// The core on the coin's default parameters: merge-mined blocks from index 2 on, the
// version-dependent proof of work, and the rules of the parent block and of version 5.

#include <gtest/gtest.h>

#include "core/AddBlockErrorCategory.h"
#include "core/BlockValidationErrorCategory.h"
#include "core/CoreHarness.h"

namespace {

using namespace Quorvane;
using namespace Quorvane::Testing;
using error::AddBlockErrorCode;
using error::BlockValidationError;

// Each spend below pays out the input amount less this, so what the outputs leave over is the fee.
constexpr uint64_t FEE = 10;

// Measures the parent through the node's own serialization, so the tests need no size arithmetic
// of their own.
size_t parentSize(const TestBlock& block) {
  return CachedBlock(block.block).getParentBlockBinaryArray(false).size();
}

// The block with its parent grown to exactly the size.
TestBlock withParentOfSize(const TestChain& chain, const BlockTemplate& block, size_t size) {
  const size_t bare = parentSize(chain.seal(block, {}));
  // The search starts up to four bytes short of the gap, because the bytes that describe the
  // padding can grow with it. With a bare parent of 300 bytes and a wanted size of 2048 it tries
  // paddings 1744 to 1748. The measured size decides, and the size asked for must not be below the
  // bare one.
  for (size_t padding = size > bare + 4 ? size - bare - 4 : 0; padding <= size - bare; ++padding) {
    TestBlock sealed = chain.seal(block, {}, padding);
    if (parentSize(sealed) == size) {
      return sealed;
    }
  }
  // Fails loudly, so that a boundary case never runs with a parent of a neighbouring size.
  throw std::logic_error("no padding gives that parent size");
}

TEST(CoreMergeMining, theChainGrowsSpendsAndSwitchesAcrossTheUpgrades) {
  CoreHarness harness(defaultParameters);
  harness.growBy(12);
  for (uint32_t index = 1; index <= 12; ++index) {
    // Versions 2, 3 and 4 begin at indexes 2, 3 and 4, so twelve blocks cross three upgrades and
    // then stay on version 4.
    EXPECT_EQ(index < 2 ? 1 : index < 3 ? 2 : index < 4 ? 3 : 4, harness.chain.versionAt(index)) << index;
  }

  const ChainOutput output = harness.chain.spendableOutputs().at(0);
  // Forked before the spend is mined, so the branch never contains that transaction.
  TestChain branch = harness.chain.forkAt(12);
  harness.grow({harness.chain.spend({output}, 1, {output.amount - FEE})});

  // The branch block at index 13 only equals the height of the main chain; the next one, at 14,
  // makes the branch longer and forces the switch.
  EXPECT_EQ(AddBlockErrorCode::ADDED_TO_ALTERNATIVE_CHAIN, harness.offer(branch).result);
  EXPECT_EQ(AddBlockErrorCode::CHAIN_SWITCHED, harness.offer(branch).result);
  EXPECT_EQ(branch.topHash(), harness.core->getTopBlockHash());
  EXPECT_EQ(harness.mainChainHashes(), harness.storedHashes());
  // The switch drops the block that held the spend, and the transaction returns to the pool.
  EXPECT_EQ(1u, harness.core->getPoolTransactionCount());
}

struct ParentBlockCase {
  const char* name;
  uint32_t blockIndex;
  uint8_t parentVersion;
  // Zero leaves the parent at its natural size; any other value is the exact serialized size
  // wanted.
  size_t parentSize;
  std::error_code expected;
};

class ParentBlockTest : public testing::TestWithParam<ParentBlockCase> {};

TEST_P(ParentBlockTest, limitsVersionAndSizeOfTheParentBlock) {
  CoreHarness harness(defaultParameters);
  // Stops one block short, so that the next template has the index under test: for index 2 only
  // block 1 is added.
  harness.growBy(GetParam().blockIndex - 1);
  BlockTemplate block = harness.chain.nextTemplate();
  block.parentBlock.majorVersion = GetParam().parentVersion;
  const TestBlock sealed = GetParam().parentSize == 0 ? harness.chain.seal(block, {})
                                                      : withParentOfSize(harness.chain, block, GetParam().parentSize);

  EXPECT_EQ(GetParam().expected, harness.add(sealed));
  // The expected text carries fixed numbers, which fit a version 2 parent at index 2. Another
  // wrong-version case with different numbers needs its own text.
  if (GetParam().expected == BlockValidationError::PARENT_BLOCK_WRONG_VERSION) {
    EXPECT_TRUE(harness.logged(Logging::ERROR, "Parent block of block " + hexOf(sealed.hash) +
                                                   " has wrong major version: 2, at index 2 expected version is 1"));
  }
}

// The pairs stand on both sides of each limit: 2048 bytes pass and 2049 do not, and a version 2
// parent is refused at index 2 but taken at index 3. The last case shows that the size limit still
// holds under block version 4.
const ParentBlockCase parentBlockCases[] = {
    {"versionTwoUnderVersionTwo", 2, 2, 0, BlockValidationError::PARENT_BLOCK_WRONG_VERSION},
    {"versionTwoUnderVersionThree", 3, 2, 0, AddBlockErrorCode::ADDED_TO_MAIN_CHAIN},
    {"largestParent", 2, 1, 2048, AddBlockErrorCode::ADDED_TO_MAIN_CHAIN},
    {"parentOneByteTooLarge", 2, 1, 2049, BlockValidationError::PARENT_BLOCK_SIZE_TOO_BIG},
    {"tooLargeUnderVersionFour", 5, 1, 2049, BlockValidationError::PARENT_BLOCK_SIZE_TOO_BIG},
};

INSTANTIATE_TEST_SUITE_P(Core, ParentBlockTest, testing::ValuesIn(parentBlockCases),
                         [](const testing::TestParamInfo<ParentBlockCase>& info) { return info.param.name; });

CoinParameters versionFiveFromIndex13(Logging::ILogger& logger) {
  // The height given is the last index of the old version, so 12 makes block 13 the first of
  // version 5.
  return CoinParametersBuilder(logger).upgradeHeight(5, 12).build();
}

class VersionFiveTest : public testing::Test {
protected:
  VersionFiveTest() : harness(versionFiveFromIndex13) { harness.growBy(12); }

  CoreHarness harness;
};

TEST_F(VersionFiveTest, aBlockWithoutTransactionsIsRefused) {
  ASSERT_EQ(5, harness.chain.versionAt(13));
  const TestBlock block = harness.chain.nextBlock();
  EXPECT_EQ(BlockValidationError::NO_TRANSACTIONS, harness.add(block));
  EXPECT_TRUE(harness.logged(Logging::WARNING, "New block must have at least one transaction"));
  // The first refusal left the chain unchanged, so the same block can be offered again by the
  // other route and must meet the same rule.
  EXPECT_EQ(BlockValidationError::NO_TRANSACTIONS, harness.core->submitBlock(makeBinaryArray(block.block)));
}

TEST_F(VersionFiveTest, aBlockWithATransactionIsTaken) {
  const ChainOutput output = harness.chain.spendableOutputs().at(0);
  const Transaction transaction = harness.chain.spend({output}, 1, {output.amount - FEE});
  // A submitted template names its transactions only by hash, so the core must already hold this
  // one in its pool to complete the block.
  ASSERT_TRUE(harness.core->addTransactionToPool(makeBinaryArray(transaction)));
  const TestBlock block = harness.chain.nextBlock({transaction});
  EXPECT_EQ(AddBlockErrorCode::ADDED_TO_MAIN_CHAIN, harness.core->submitBlock(makeBinaryArray(block.block)));
}

} // namespace
