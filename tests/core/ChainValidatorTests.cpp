// The block and transaction rules on their own, against a segment the test lays out and a
// clock reading it chooses: a block's version and its timestamp bounds to the second, and the
// checks of a transaction's inputs against the chain, run or queued. The other rules of a
// block's miner transaction are tested through the core.

#include "core/ChainValidator.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "chain/CachedBlock.h"
#include "chain/CachedTransaction.h"
#include "chain/UpgradeManager.h"
#include "core/BlockValidationErrorCategory.h"
#include "core/InputCheckBatch.h"
#include "core/TestBlockchainCacheFactory.h"
#include "core/TestBlocks.h"
#include "core/TestCoinParameters.h"
#include "core/TransactionValidationErrorCategory.h"
#include "core/TransactionValidatorState.h"
#include "crypto/Keys.h"
#include "support/RecordingLogger.h"

namespace Quorvane {
namespace Testing {
namespace {

using error::BlockValidationError;
using error::TransactionValidationError;

constexpr uint64_t NOW = 2000000000;
constexpr uint32_t LAID_OUT_BLOCKS = 70;
// The miners of the laid-out blocks are paid this much in one output each, numbered 0 on.
constexpr uint64_t MINER_AMOUNT = 100;
// Key image id that a laid-out block spends.
constexpr uint32_t SPENT_ON_THE_CHAIN = 7;

Crypto::PublicKey validKey() {
  Crypto::PublicKey key;
  Crypto::SecretKey secret;
  Crypto::generateKeys(key, secret);
  return key;
}

class ChainValidatorTest : public testing::Test {
protected:
  ChainValidatorTest()
      : parameters(makeTestCoinParameters(logger)), root(parameters, logger), validator(parameters, upgrades, logger) {
    for (uint8_t version = 2; version <= 5; ++version) {
      upgrades.addMajorBlockVersion(version, parameters.upgradeHeight(version));
    }
    // Every block stamped an hour before the clock: that is their median.
    for (uint32_t index = 1; index <= LAID_OUT_BLOCKS; ++index) {
      TestBlockPlan plan;
      plan.timestamp = NOW - 3600;
      plan.minerOutputs = {MINER_AMOUNT};
      if (index == 1) {
        plan.transactions = {testTransaction({SPENT_ON_THE_CHAIN}, {1})};
      }
      pushTestBlock(root, plan);
    }
  }

  // A block that meets every rule on the laid-out top.
  BlockTemplate validBlock() const {
    const uint32_t index = root.getTopBlockIndex() + 1;
    BlockTemplate block;
    block.majorVersion = 1;
    block.previousBlockHash = root.getTopBlockHash();
    block.timestamp = NOW;
    block.baseTransaction.version = 1;
    block.baseTransaction.unlockTime = index + parameters.minedMoneyUnlockWindow();
    block.baseTransaction.inputs.push_back(BaseInput{index});
    block.baseTransaction.outputs.push_back(TransactionOutput{60, KeyOutput{validKey()}});
    block.baseTransaction.outputs.push_back(TransactionOutput{40, KeyOutput{validKey()}});
    return block;
  }

  Tests::RecordingLogger logger;
  CoinParameters parameters;
  UpgradeManager upgrades;
  TestRootBlockchainCache root;
  ChainValidator validator;
};

struct BlockCase {
  const char* name;
  std::function<void(BlockTemplate&)> change;
  std::error_code expected;
};

class ChainValidatorBlockTest : public ChainValidatorTest, public testing::WithParamInterface<BlockCase> {};

TEST_P(ChainValidatorBlockTest, appliesEachRuleOfTheBlock) {
  BlockTemplate block = validBlock();
  GetParam().change(block);
  uint64_t minerReward = 1;
  const std::error_code result = validator.validateBlock(CachedBlock(block), root, NOW, minerReward);
  EXPECT_EQ(GetParam().expected, result) << result.message();
  if (!result) {
    EXPECT_EQ(100u, minerReward);
  }
}

const BlockCase BLOCK_CASES[] = {
    {"valid", [](BlockTemplate&) {}, BlockValidationError::VALIDATION_SUCCESS},
    {"wrongVersion", [](BlockTemplate& block) { block.majorVersion = 2; }, BlockValidationError::WRONG_VERSION},
    // 7200 s is the coin's future limit below index 90000.
    {"atTheFutureLimit", [](BlockTemplate& block) { block.timestamp = NOW + 7200; },
     BlockValidationError::VALIDATION_SUCCESS},
    {"beyondTheFutureLimit", [](BlockTemplate& block) { block.timestamp = NOW + 7201; },
     BlockValidationError::TIMESTAMP_TOO_FAR_IN_FUTURE},
    {"atTheMedian", [](BlockTemplate& block) { block.timestamp = NOW - 3600; },
     BlockValidationError::VALIDATION_SUCCESS},
    {"belowTheMedian", [](BlockTemplate& block) { block.timestamp = NOW - 3601; },
     BlockValidationError::TIMESTAMP_TOO_FAR_IN_PAST},
};

INSTANTIATE_TEST_SUITE_P(Cases, ChainValidatorBlockTest, testing::ValuesIn(BLOCK_CASES),
                         [](const testing::TestParamInfo<BlockCase>& info) { return std::string(info.param.name); });

TEST_F(ChainValidatorTest, aWrongVersionIsLoggedWithBoth) {
  BlockTemplate block = validBlock();
  block.majorVersion = 3;
  uint64_t minerReward = 0;
  validator.validateBlock(CachedBlock(block), root, NOW, minerReward);
  EXPECT_TRUE(logger.has(Logging::ERROR, "Expected block major version 1, got 3"));
}

TEST_F(ChainValidatorTest, theMinerInputMustNameTheBlocksIndex) {
  // The block's index is read from its miner input, so a miner input naming another index
  // claims a place the parent does not give it.
  BlockTemplate block = validBlock();
  std::get<BaseInput>(block.baseTransaction.inputs[0]).blockIndex += 1;
  ++block.baseTransaction.unlockTime;
  uint64_t minerReward = 0;
  EXPECT_EQ(make_error_code(TransactionValidationError::BASE_INPUT_WRONG_BLOCK_INDEX),
            validator.validateBlock(CachedBlock(block), root, NOW, minerReward));
}

// A spend of one input of MINER_AMOUNT paying the rest less the fee to one output, checked on
// the laid-out top with its subgroup and signature checks queued.
struct InputCase {
  const char* name;
  uint32_t keyImageId;
  std::vector<uint32_t> keyOffsets;
  uint64_t outputAmount;
  size_t signatureCount;
  bool vouchedByCheckpoint;
  // The key image is in the state already, taken by another transaction of the block.
  bool takenInTheBlock;
  std::error_code expected;
  // Checks queued on success.
  size_t queued;
};

class ChainValidatorInputTest : public ChainValidatorTest, public testing::WithParamInterface<InputCase> {};

TEST_P(ChainValidatorInputTest, checksTheInputsAgainstTheChain) {
  const InputCase& inputCase = GetParam();
  Transaction transaction;
  transaction.version = 1;
  transaction.inputs.push_back(KeyInput{MINER_AMOUNT, inputCase.keyOffsets, testKeyImage(inputCase.keyImageId)});
  transaction.signatures.emplace_back(inputCase.signatureCount, Crypto::Signature{});
  transaction.outputs.push_back(TransactionOutput{inputCase.outputAmount, KeyOutput{validKey()}});
  const CachedTransaction cached{std::move(transaction)};

  TransactionValidatorState state;
  if (inputCase.takenInTheBlock) {
    state.spentKeyImages.insert(testKeyImage(inputCase.keyImageId));
  }
  InputCheckBatch batch;
  uint64_t fee = 0;
  const std::error_code result = validator.checkTransactionInputs(cached, state, root, fee, root.getTopBlockIndex(),
                                                                  inputCase.vouchedByCheckpoint, &batch, 0);
  EXPECT_EQ(inputCase.expected, result) << result.message();
  if (!result) {
    EXPECT_EQ(MINER_AMOUNT - inputCase.outputAmount, fee);
    EXPECT_EQ(inputCase.queued, batch.size());
    EXPECT_EQ(1u, state.spentKeyImages.count(testKeyImage(inputCase.keyImageId)));
  }
}

const InputCase INPUT_CASES[] = {
    // The subgroup test and the ring signature, queued.
    {"ringOfOne", 1, {0}, 90, 1, false, false, TransactionValidationError::VALIDATION_SUCCESS, 2},
    {"ringOfThree", 1, {0, 5, 9}, 90, 3, false, false, TransactionValidationError::VALIDATION_SUCCESS, 2},
    {"spentOnTheChain",
     SPENT_ON_THE_CHAIN,
     {0},
     90,
     1,
     false,
     false,
     TransactionValidationError::ALREADY_PRESENT_IN_QUEUE,
     0},
    {"takenInTheBlock", 1, {0}, 90, 1, false, true, TransactionValidationError::ALREADY_PRESENT_IN_QUEUE, 0},
    // Inside the checkpoint zone the chain is not asked, only the subgroup is tested.
    {"vouchedSpentOnTheChain",
     SPENT_ON_THE_CHAIN,
     {0},
     90,
     1,
     true,
     false,
     TransactionValidationError::VALIDATION_SUCCESS,
     1},
    {"memberBeyondTheLastOutput",
     1,
     {LAID_OUT_BLOCKS},
     90,
     1,
     false,
     false,
     TransactionValidationError::INPUT_INVALID_GLOBAL_INDEX,
     0},
    {"offsetsPastTheLastIndex",
     1,
     {0xFFFFFFFF, 1},
     90,
     2,
     false,
     false,
     TransactionValidationError::INPUT_INVALID_GLOBAL_INDEX,
     0},
    {"signaturesShort", 1, {0, 1}, 90, 1, false, false, TransactionValidationError::INPUT_WRONG_SIGNATURES_COUNT, 0},
    {"outputsAboveInputs", 1, {0}, 101, 1, false, false, TransactionValidationError::WRONG_AMOUNT, 0},
    {"repeatedRingMember", 1, {0, 0}, 90, 2, false, false, TransactionValidationError::IDENTICAL_OUTPUT_INDEXES, 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, ChainValidatorInputTest, testing::ValuesIn(INPUT_CASES),
                         [](const testing::TestParamInfo<InputCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace Testing
} // namespace Quorvane
