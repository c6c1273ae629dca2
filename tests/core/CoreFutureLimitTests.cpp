// From block index 90000 on a block may run only 1680 s ahead of the clock instead of
// 7200. The chain below is imported from the raw storage, which checks no rule, so that
// reaching that height costs no proof of work.

#include <ctime>

#include <gtest/gtest.h>

#include "core/AddBlockErrorCategory.h"
#include "core/BlockValidationErrorCategory.h"
#include "core/CoreHarness.h"

namespace {

using namespace Quorvane;
using namespace Quorvane::Testing;
using error::AddBlockErrorCode;
using error::BlockValidationError;

constexpr uint32_t SWITCH_INDEX = 90000;

class FutureLimitTest : public testing::Test {
protected:
  FutureLimitTest() : harness(upgradesOff, std::nullopt), now(static_cast<uint64_t>(std::time(nullptr))) {
    Crypto::SecretKey secretKey;
    Crypto::generateKeys(outputKey, secretKey);
    generatedCoins = harness.parameters.genesisBlockReward();
    previousHash = harness.parameters.genesisBlockHash();

    CoreOptions options;
    options.storedBlocks.push_back(RawBlock{makeBinaryArray(harness.parameters.genesisBlock()), {}});
    // The stored chain ends 240 s before the clock.
    for (uint32_t index = 1; index < SWITCH_INDEX - 1; ++index) {
      const BlockTemplate block = minedBlock(index, now - BLOCK_SPACING * (SWITCH_INDEX - 1 - index));
      options.storedBlocks.push_back(RawBlock{makeBinaryArray(block), {}});
      record(block);
    }
    harness.start(std::move(options));
  }

  // A block paying the exact reward to one fixed key.
  BlockTemplate minedBlock(uint32_t index, uint64_t timestamp) const {
    BlockTemplate block;
    block.majorVersion = 1;
    block.timestamp = timestamp;
    block.previousBlockHash = previousHash;
    uint64_t reward = 0;
    int64_t emissionChange = 0;
    harness.parameters.getBlockReward(1, 0, 0, generatedCoins, 0, reward, emissionChange);
    block.baseTransaction.version = 1;
    block.baseTransaction.unlockTime = index + harness.parameters.minedMoneyUnlockWindow();
    block.baseTransaction.inputs.push_back(BaseInput{index});
    block.baseTransaction.outputs.push_back(TransactionOutput{reward, KeyOutput{outputKey}});
    return block;
  }

  void record(const BlockTemplate& block) {
    generatedCoins += block.baseTransaction.outputs[0].amount;
    previousHash = CachedBlock(block).getBlockHash();
  }

  // Offers the next block at a time ahead of the clock; records it when taken. The clock is
  // read here, not at set-up: building the stored chain can take minutes on a slow build.
  std::error_code offer(uint32_t index, uint64_t secondsAhead) {
    const BlockTemplate block = minedBlock(index, static_cast<uint64_t>(std::time(nullptr)) + secondsAhead);
    const std::error_code result = harness.core->addBlock(RawBlock{makeBinaryArray(block), {}});
    if (result == AddBlockErrorCode::ADDED_TO_MAIN_CHAIN) {
      record(block);
    }
    return result;
  }

  CoreHarness harness;
  const uint64_t now;
  Crypto::PublicKey outputKey;
  uint64_t generatedCoins = 0;
  Crypto::Hash previousHash;
};

TEST_F(FutureLimitTest, theLimitShrinksAtIndex90000) {
  ASSERT_EQ(SWITCH_INDEX - 2, harness.core->getTopBlockIndex());
  // A minute of slack covers the clock moving on between the test and the core.
  EXPECT_EQ(BlockValidationError::TIMESTAMP_TOO_FAR_IN_FUTURE, offer(SWITCH_INDEX - 1, 7200 + 60));
  EXPECT_EQ(AddBlockErrorCode::ADDED_TO_MAIN_CHAIN, offer(SWITCH_INDEX - 1, 7200));
  EXPECT_EQ(BlockValidationError::TIMESTAMP_TOO_FAR_IN_FUTURE, offer(SWITCH_INDEX, 1680 + 60));
  EXPECT_EQ(AddBlockErrorCode::ADDED_TO_MAIN_CHAIN, offer(SWITCH_INDEX, 1680));
  EXPECT_EQ(SWITCH_INDEX, harness.core->getTopBlockIndex());
}

} // namespace
