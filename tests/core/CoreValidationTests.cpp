// The rules of blocks and of their transactions, one refusal per case.

#include <algorithm>
#include <ctime>
#include <functional>
#include <iterator>
#include <limits>

#include <gtest/gtest.h>

#include "core/AddBlockErrorCategory.h"
#include "core/BlockValidationErrorCategory.h"
#include "core/CoreHarness.h"
#include "core/Median.h"
#include "core/TransactionValidationErrorCategory.h"

namespace {

using namespace Quorvane;
using namespace Quorvane::Testing;
using error::AddBlockErrorCode;
using error::BlockValidationError;
using error::TransactionValidationError;

// The fee a spend leaves by default: a ring output of 100 pays out 90, and the 10 left over is the
// fee.
constexpr uint64_t FEE = 10;
// The amount that the ten ring outputs of TransactionRuleTest share, so that their global indexes
// run from 0 to 9.
constexpr uint64_t RING_AMOUNT = 100;
// 2^63. Two of them add up to 2^64, which wraps to 0 in a uint64_t, so a pair is enough to
// overflow a sum.
constexpr uint64_t HALF_OF_ALL = uint64_t{1} << 63;

// Turns the enumerator into a std::error_code, the type that the case tables store and the harness
// returns, so the two compare directly.
std::error_code added() {
  return AddBlockErrorCode::ADDED_TO_MAIN_CHAIN;
}

// 32 bytes that are no curve point.
Crypto::PublicKey notAPoint() {
  // Fills the key with 0x00, then 0x01 and so on, and returns the first fill that checkKey
  // refuses. The loop has no bound of its own; it ends because some repeated byte does not decode.
  Crypto::PublicKey key;
  for (uint8_t byte = 0;; ++byte) {
    std::fill(std::begin(key.data), std::end(key.data), byte);
    if (!Crypto::checkKey(key)) {
      return key;
    }
  }
}

// The point (0, -1), of order 2: it decodes, but lies outside the prime-order subgroup.
Crypto::KeyImage smallOrderPoint() {
  // The bytes are the little-endian y coordinate p - 1, which is -1 modulo p = 2^255 - 19. As p
  // ends in the bytes ed ff ... ff 7f, only the lowest byte drops by one, to ec. The top bit,
  // which holds the sign of x, stays clear because x is 0.
  Crypto::KeyImage image;
  std::fill(std::begin(image.data), std::end(image.data), 0xff);
  image.data[0] = 0xec;
  image.data[31] = 0x7f;
  return image;
}

// Block rules

struct BlockRuleCase {
  const char* name;
  // Edits a valid template in place, before it is sealed.
  std::function<void(BlockTemplate&)> change;
  std::error_code expected;
  // Text that must be logged exactly once, or nullptr when the case checks no log line.
  const char* loggedLine;
};

class BlockRuleTest : public testing::TestWithParam<BlockRuleCase> {
protected:
  // Leaves the chain with top index 2, so the block under test has index 3. The numbers in the
  // cases and in their log lines rest on that.
  BlockRuleTest() : harness(upgradesOff, std::nullopt) { harness.startAboveTrustedBlocks(2); }

  CoreHarness harness;
};

// Takes the next valid template, applies the change of the case, seals the block and offers it to
// the core. Besides the code it checks that the block is stored exactly when it was accepted, so a
// refusal that still left the block behind would fail.
TEST_P(BlockRuleTest, decidesTheBlock) {
  BlockTemplate block = harness.chain.nextTemplate();
  GetParam().change(block);
  // Sealing has to follow the change: the hash looked up below must be that of the altered block.
  const TestBlock sealed = harness.chain.seal(block, {});
  const std::error_code result = harness.add(sealed);

  EXPECT_EQ(GetParam().expected, result) << result.message();
  EXPECT_EQ(result == added(), harness.core->hasBlock(sealed.hash));
  if (GetParam().loggedLine != nullptr) {
    EXPECT_EQ(1u, harness.countLogged(GetParam().loggedLine)) << GetParam().loggedLine;
  }
}

// Read when a case runs, not when the table is built. Time passing before the core checks the
// block only moves the limit forward, so now + 7200 stays accepted; the refused case adds 60 s so
// that a slow run cannot bring it under the limit.
uint64_t now() {
  return static_cast<uint64_t>(std::time(nullptr));
}

// Returns a reference, so edits made through it reach the block itself.
Transaction& miner(BlockTemplate& block) {
  return block.baseTransaction;
}

// Cases for block 3. The unlock time asked of its miner transaction is 3 + 10 = 13, so 12 and 14
// are both refused, and its base input must name 3, so 4 is refused. The reward must match
// exactly: one unit less fails just as one unit more does. The size cases pad the miner's extra
// field, which changes the size but no amount.
const BlockRuleCase blockRuleCases[] = {
    {"asBuilt", [](BlockTemplate&) {}, added(), nullptr},
    {"wrongMajorVersion",
     [](BlockTemplate& block) {
       // A well-formed merge-mined block, at a height of version 1.
       block.majorVersion = 2;
       // The parent block is filled in so that the major version is what gets refused: the
       // expected code is WRONG_VERSION, not one about the parent block.
       block.parentBlock.majorVersion = 1;
       block.parentBlock.transactionCount = 1;
       block.parentBlock.baseTransaction.version = 1;
       block.parentBlock.baseTransaction.inputs = {BaseInput{3}};
     },
     BlockValidationError::WRONG_VERSION, "Expected block major version 1, got 2"},
    {"atTheFutureLimit", [](BlockTemplate& block) { block.timestamp = now() + 7200; }, added(), nullptr},
    {"beyondTheFutureLimit", [](BlockTemplate& block) { block.timestamp = now() + 7200 + 60; },
     BlockValidationError::TIMESTAMP_TOO_FAR_IN_FUTURE, "Failed to validate block 3"},
    {"minerWithoutInput", [](BlockTemplate& block) { miner(block).inputs.clear(); },
     TransactionValidationError::WRONG_INPUT_COUNT, nullptr},
    {"minerWithTwoInputs", [](BlockTemplate& block) { miner(block).inputs.push_back(BaseInput{3}); },
     TransactionValidationError::WRONG_INPUT_COUNT, nullptr},
    {"minerWithKeyInput",
     [](BlockTemplate& block) {
       // A key input with one ring member takes the place of the base input. The input count stays
       // at one, so the count rule cannot decide first.
       miner(block).inputs = {KeyInput{1, {0}, {}}};
       // One signature for the one ring member keeps the signatures in step with the input.
       miner(block).signatures = {{Crypto::Signature{}}};
     },
     TransactionValidationError::WRONG_INPUT_TYPE, nullptr},
    {"minerNamingTheNextIndex", [](BlockTemplate& block) { miner(block).inputs = {BaseInput{4}}; },
     TransactionValidationError::BASE_INPUT_WRONG_BLOCK_INDEX, nullptr},
    {"unlockOneBlockEarly", [](BlockTemplate& block) { miner(block).unlockTime = 3 + 9; },
     TransactionValidationError::WRONG_UNLOCK_TIME, nullptr},
    {"unlockOneBlockLate", [](BlockTemplate& block) { miner(block).unlockTime = 3 + 11; },
     TransactionValidationError::WRONG_UNLOCK_TIME, nullptr},
    {"zeroOutput",
     [](BlockTemplate& block) {
       // The added output reuses a valid key and adds nothing to the sum, so the zero amount is
       // the only thing wrong.
       miner(block).outputs.push_back(TransactionOutput{0, miner(block).outputs[0].target});
     },
     TransactionValidationError::ZERO_OUTPUT_AMOUNT, nullptr},
    {"outputKeyNotAPoint", [](BlockTemplate& block) { miner(block).outputs[0].target = KeyOutput{notAPoint()}; },
     TransactionValidationError::OUTPUT_INVALID_KEY, nullptr},
    {"outputsOverflow",
     [](BlockTemplate& block) {
       // Both halves carry the valid key of the original output, which leaves the sum, 2^63 +
       // 2^63, as the reason for the refusal.
       TransactionOutput half{HALF_OF_ALL, miner(block).outputs[0].target};
       miner(block).outputs = {half, half};
     },
     TransactionValidationError::OUTPUTS_AMOUNT_OVERFLOW, nullptr},
    {"rewardOneUnitHigh", [](BlockTemplate& block) { miner(block).outputs[0].amount += 1; },
     BlockValidationError::BLOCK_REWARD_MISMATCH, "Block reward mismatch for block 3"},
    {"rewardOneUnitLow", [](BlockTemplate& block) { miner(block).outputs[0].amount -= 1; },
     BlockValidationError::BLOCK_REWARD_MISMATCH, "Block reward mismatch for block 3"},
    {"withinTheFullRewardZone", [](BlockTemplate& block) { miner(block).extra.resize(5000); }, added(), nullptr},
    {"beyondTwiceTheMedian", [](BlockTemplate& block) { miner(block).extra.resize(25000); },
     BlockValidationError::CUMULATIVE_BLOCK_SIZE_TOO_BIG, "has too big cumulative size"},
    {"beyondTheSizeLimit", [](BlockTemplate& block) { miner(block).extra.resize(100001); },
     BlockValidationError::CUMULATIVE_BLOCK_SIZE_TOO_BIG, "has too big cumulative size"},
};

// The case name becomes the last part of the test name. GoogleTest wants these unique within the
// suite and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Core, BlockRuleTest, testing::ValuesIn(blockRuleCases),
                         [](const testing::TestParamInfo<BlockRuleCase>& info) { return info.param.name; });

TEST(CoreBlockRules, theRewardMismatchNamesBothAmounts) {
  CoreHarness harness;
  BlockTemplate block = harness.chain.nextTemplate();
  // Read before the amount is raised: the log line must give this value as the expected reward and
  // this value plus one as the one received.
  const uint64_t reward = block.baseTransaction.outputs[0].amount;
  block.baseTransaction.outputs[0].amount += 1;
  const TestBlock sealed = harness.chain.seal(block, {});
  EXPECT_EQ(BlockValidationError::BLOCK_REWARD_MISMATCH, harness.add(sealed));
  EXPECT_TRUE(harness.logged(Logging::DEBUG, "Block reward mismatch for block 1 (" + hexOf(sealed.hash) +
                                                 "). Expected reward: " + std::to_string(reward) +
                                                 ", got reward: " + std::to_string(reward + 1)));
}

// The past limit: the median of the 60 timestamps before the block, once there are 60.
struct PastLimitCase {
  const char* name;
  // Index of the last block before the tested one. Genesis has index 0, so a top index of 58 means
  // 59 earlier timestamps and 59 means 60.
  uint32_t topIndex;
  // Relative to that median; below INT64_MIN / 2 means timestamp 0.
  int64_t offset;
  bool accepted;
};

class PastLimitTest : public testing::TestWithParam<PastLimitCase> {};

// Collects the timestamps that the rule looks at, then offers a block placed relative to their
// median. A timestamp equal to the median passes; one second less is too far in the past.
TEST_P(PastLimitTest, comparesWithTheMedianOfTheLastSixtyTimestamps) {
  CoreHarness harness(upgradesOff, std::nullopt);
  harness.startAboveTrustedBlocks(GetParam().topIndex);
  std::vector<uint64_t> window;
  // The window ends at the top block and holds at most 60 entries: a top of 70 gives indexes 11 to
  // 70, a top of 59 gives 0 to 59. The condition also keeps 58 - 59 from wrapping around in
  // unsigned arithmetic.
  for (uint32_t index = GetParam().topIndex >= 59 ? GetParam().topIndex - 59 : 0; index <= GetParam().topIndex;
       ++index) {
    window.push_back(harness.chain.timestampAt(index));
  }

  BlockTemplate block = harness.chain.nextTemplate();
  // INT64_MIN serves as a marker for timestamp 0 and is never added. An offset of -1 is converted
  // to unsigned for the sum, and the wraparound gives the median minus one.
  block.timestamp = GetParam().offset < INT64_MIN / 2 ? 0 : median(window) + GetParam().offset;
  const std::error_code result = harness.add(harness.chain.seal(block, {}));
  if (GetParam().accepted) {
    EXPECT_EQ(added(), result) << result.message();
  } else {
    EXPECT_EQ(BlockValidationError::TIMESTAMP_TOO_FAR_IN_PAST, result) << result.message();
  }
}

// With 59 earlier blocks even timestamp 0 is accepted, as the rule does not apply yet. With 60 the
// window reaches back to genesis; with a top of 70 it has moved past it.
const PastLimitCase pastLimitCases[] = {
    {"fewerThanSixtyEarlierBlocks", 58, INT64_MIN, true},
    {"sixtyWithGenesisBelowTheMedian", 59, -1, false},
    {"sixtyWithGenesisAtTheMedian", 59, 0, true},
    {"belowTheMedian", 70, -1, false},
    {"atTheMedian", 70, 0, true},
};

INSTANTIATE_TEST_SUITE_P(Core, PastLimitTest, testing::ValuesIn(pastLimitCases),
                         [](const testing::TestParamInfo<PastLimitCase>& info) { return info.param.name; });

TEST(CoreBlockRules, checkpointsFixTheHashesOfTheMainChain) {
  CoreHarness harness(upgradesOff, std::nullopt);
  // Both blocks are built before the core knows them, because the checkpoints need their hashes.
  // The core receives them only after it has been started again with those checkpoints.
  TestBlock first = harness.chain.grow();
  TestBlock second = harness.chain.grow();
  Crypto::Hash wrong = second.hash;
  // One flipped bit is enough to make the checkpoint differ from the real hash of block 2.
  wrong.data[0] ^= 1;
  CoreOptions options;
  options.checkpoints = {{1, first.hash}, {2, wrong}};
  harness.start(std::move(options));

  EXPECT_EQ(added(), harness.add(first));
  EXPECT_EQ(BlockValidationError::CHECKPOINT_BLOCK_HASH_MISMATCH, harness.add(second));
  EXPECT_TRUE(
      harness.logged(Logging::WARNING, "Checkpoint block hash mismatch for block 2 (" + hexOf(second.hash) + ")"));
  // The refused block must not have moved the top past block 1.
  EXPECT_EQ(1u, harness.core->getTopBlockIndex());
}

// Blocks 120 s apart make the next difficulty 2, which half of all hashes miss.
TEST(CoreBlockRules, aHashAboveTheTargetIsTooWeak) {
  CoreHarness harness;
  // This block goes to the core as well as to the chain model. Block 2 below is offered to the
  // core first and appended to the model only after it was accepted, which keeps the two in step.
  harness.grow();
  BlockTemplate second = harness.chain.nextTemplate();
  second.timestamp = harness.chain.timestampAt(1) + BLOCK_SPACING / 2;
  const TestBlock secondBlock = harness.chain.seal(second, {});
  ASSERT_EQ(added(), harness.add(secondBlock));
  harness.chain.append(secondBlock);
  // The search below needs this difficulty: at 1 no hash would be refused, and no block for the
  // first slot could be found.
  ASSERT_EQ(2u, harness.core->getDifficultyForNextBlock());

  Crypto::SlowHashContext context;
  BlockTemplate block = harness.chain.nextTemplate();
  // Indexed by the result of the proof-of-work check: slot 0 takes the first block that misses the
  // target, slot 1 the first that meets it.
  std::vector<TestBlock> weakAndStrong(2);
  bool found[2] = {false, false};
  // Only the nonce changes between tries. With about half of the hashes meeting the target, both
  // kinds turn up after a few rounds.
  for (uint32_t nonce = 0; !(found[0] && found[1]); ++nonce) {
    block.nonce = nonce;
    TestBlock sealed = harness.chain.seal(block, {});
    // Asks the same parameters as the core does for difficulty 2, so the test sorts the candidates
    // before the core sees one.
    const bool strong = harness.parameters.checkProofOfWork(context, CachedBlock(sealed.block), 2);
    if (!found[strong]) {
      weakAndStrong[strong] = sealed;
      found[strong] = true;
    }
  }

  // The refused block goes first. It leaves the top at block 2, so the second candidate, built on
  // the same parent, still extends the chain as block 3.
  EXPECT_EQ(BlockValidationError::PROOF_OF_WORK_TOO_WEAK, harness.add(weakAndStrong[0]));
  EXPECT_TRUE(harness.logged(Logging::WARNING, "Proof of work too weak for block 3 (" + hexOf(weakAndStrong[0].hash)));
  EXPECT_EQ(added(), harness.add(weakAndStrong[1]));
}

// Inside the checkpoint zone no proof of work is asked, so a difficulty can grow until it
// no longer fits.
TEST(CoreBlockRules, aDifficultyThatOverflowsRefusesTheBlock) {
  CoreHarness harness(upgradesOff, std::nullopt);
  CoreOptions options;
  // The loop adds at most 30 blocks, so block 1000 is not reached and the hash named here is not
  // compared with a block. The entry only stretches the checkpoint zone over the blocks of this
  // test.
  options.checkpoints = {{1000, Crypto::Hash{}}};
  harness.start(std::move(options));

  std::error_code result;
  // Adds blocks until one is refused; the bound of 30 keeps the test finite if none is. It also
  // keeps the chain below 60 timestamps, so the past limit cannot refuse these blocks first.
  for (int block = 0; block < 30; ++block) {
    BlockTemplate next = harness.chain.nextTemplate();
    // The same timestamp for each block makes them look as if they were found at once, which
    // drives the difficulty up.
    next.timestamp = defaultFirstTimestamp();
    TestBlock sealed = harness.chain.seal(next, {});
    result = harness.add(sealed);
    if (result != added()) {
      break;
    }
    // Reached only for an accepted block, so the chain model does not run ahead of the core.
    harness.chain.append(sealed);
  }

  // Holds the answer to the last block offered: the one that ended the loop, or an accepted one if
  // the difficulty never overflowed.
  EXPECT_EQ(BlockValidationError::DIFFICULTY_OVERHEAD, result);
  EXPECT_TRUE(harness.logged(Logging::DEBUG, "has difficulty overhead"));
}

// Transaction rules, each against a chain with ten outputs of one amount to build rings of.

class TransactionRuleTest;

struct TransactionRuleCase {
  const char* name;
  // Takes the fixture because the transactions spend outputs of its chain, which exists only once
  // the test runs. The class is declared above the struct for this parameter.
  std::function<std::vector<Transaction>(TransactionRuleTest&)> transactions;
  std::error_code expected;
};

// The helpers and the harness are public because the lambdas of the case table and withRing use
// them from outside the class.
class TransactionRuleTest : public testing::TestWithParam<TransactionRuleCase> {
public:
  // Builds the outputs that the cases spend. Miner outputs unlock ten blocks after their own, so
  // at top index 12 the earliest can be spent. One of them pays ten outputs of 100, and the block
  // carrying that spend becomes block 13; the block under test is therefore block 14.
  TransactionRuleTest() : harness(upgradesOff, std::nullopt) {
    harness.startAboveTrustedBlocks(12);
    funding = harness.chain.spendableOutputs().at(0);
    std::vector<uint64_t> amounts(10, RING_AMOUNT);
    // The change: what the funding output holds beyond the ten ring outputs and the fee, so inputs
    // and outputs differ by exactly FEE.
    amounts.push_back(funding.amount - 10 * RING_AMOUNT - FEE);
    harness.grow({harness.chain.spend({funding}, 1, amounts)});
  }

  // The position counts among the outputs of this amount only. The call to at() throws for an
  // index that does not exist, so a mistaken case fails instead of reading past the end.
  ChainOutput ringOutput(size_t globalIndex) const { return harness.chain.outputsOf(RING_AMOUNT).at(globalIndex); }

  Transaction validSpend(size_t globalIndex = 0, uint64_t fee = FEE) const {
    return harness.chain.spend({ringOutput(globalIndex)}, 1, {RING_AMOUNT - fee});
  }

  // A block whose miner claims no fees: the rules of its transactions decide before the
  // reward is compared.
  TestBlock blockWith(const std::vector<Transaction>& transactions) const {
    // For an accepted case the template is made with the transactions, so the miner claims their
    // fees, 20 for two spends; without that the exact reward rule would refuse the block. The
    // other cases get a template for no transactions, since an edited transaction may have no
    // sensible fee.
    BlockTemplate block =
        harness.chain.nextTemplate(GetParam().expected == added() ? transactions : std::vector<Transaction>{});
    // The hashes are listed again from the transactions themselves, in either case. Clearing first
    // prevents an accepted case from naming them twice.
    block.transactionHashes.clear();
    for (const Transaction& transaction : transactions) {
      // The cached form is made from a copy, so the transaction stays intact for the seal below.
      block.transactionHashes.push_back(CachedTransaction(Transaction(transaction)).getTransactionHash());
    }
    return harness.chain.seal(block, transactions);
  }

  CoreHarness harness;
  ChainOutput funding;
};

// The transactions are made inside the test, from the chain its constructor prepared, and the
// block must be stored only if it was accepted.
TEST_P(TransactionRuleTest, decidesTheBlockThatCarriesIt) {
  const std::vector<Transaction> transactions = GetParam().transactions(*this);
  const TestBlock block = blockWith(transactions);
  const std::error_code result = harness.add(block);
  EXPECT_EQ(GetParam().expected, result) << result.message();
  EXPECT_EQ(result == added(), harness.core->hasBlock(block.hash));
}

// Puts raw ring offsets into a valid spend. The first offset is a global index and each later one
// is the distance from the member before it. The signatures are resized to match but not made
// anew, so this suits only cases refused before signatures are checked.
Transaction withRing(TransactionRuleTest& test, std::vector<uint32_t> offsets) {
  Transaction transaction = test.validSpend();
  KeyInput& input = std::get<KeyInput>(transaction.inputs[0]);
  input.keyOffsets = std::move(offsets);
  transaction.signatures[0].resize(input.keyOffsets.size());
  return transaction;
}

// Most cases start from a valid spend and edit it after it was signed. That the expected code
// names the broken rule, not INPUT_INVALID_SIGNATURE, also fixes that the rule decides before the
// signatures. The ring offset 10 is the first index that does not exist, as the ten outputs end at
// 9.
const TransactionRuleCase transactionRuleCases[] = {
    {"ringOfOne", [](TransactionRuleTest& test) { return std::vector<Transaction>{test.validSpend()}; }, added()},
    {"ringOfThreeWithGaps",
     [](TransactionRuleTest& test) {
       // Offsets 0, 5, 3: global indexes 0, 5 and 8.
       const ChainOutput real = test.ringOutput(5);
       return std::vector<Transaction>{test.harness.chain.spendInRings(
           {real}, {{test.ringOutput(0), real, test.ringOutput(8)}}, {RING_AMOUNT - FEE})};
     },
     added()},
    {"twoTransactionsOfOneBlock",
     [](TransactionRuleTest& test) {
       // Two different outputs give two different key images, so neither spend stands in the way
       // of the other.
       return std::vector<Transaction>{test.validSpend(0), test.validSpend(1)};
     },
     added()},
    {"noInputs",
     [](TransactionRuleTest& test) {
       Transaction transaction = test.validSpend();
       transaction.inputs.clear();
       // Removed together with the inputs, so that no signature list is left without its input.
       transaction.signatures.clear();
       return std::vector<Transaction>{transaction};
     },
     TransactionValidationError::NO_INPUTS},
    {"zeroOutput",
     [](TransactionRuleTest& test) {
       Transaction transaction = test.validSpend();
       transaction.outputs[0].amount = 0;
       return std::vector<Transaction>{transaction};
     },
     TransactionValidationError::ZERO_OUTPUT_AMOUNT},
    {"outputKeyNotAPoint",
     [](TransactionRuleTest& test) {
       Transaction transaction = test.validSpend();
       transaction.outputs[0].target = KeyOutput{notAPoint()};
       return std::vector<Transaction>{transaction};
     },
     TransactionValidationError::OUTPUT_INVALID_KEY},
    {"outputsOverflow",
     [](TransactionRuleTest& test) {
       Transaction transaction = test.validSpend();
       transaction.outputs[0].amount = HALF_OF_ALL;
       // The two amounts wrap to a sum of 0, which a mere comparison with the input of 100 would
       // let through; the overflow has to be noticed while adding.
       transaction.outputs.push_back(transaction.outputs[0]);
       return std::vector<Transaction>{transaction};
     },
     TransactionValidationError::OUTPUTS_AMOUNT_OVERFLOW},
    {"coinbaseInput",
     [](TransactionRuleTest& test) {
       Transaction transaction = test.validSpend();
       // Names the index of the block under test, so the type of the input is what is wrong, not
       // its index. The empty signature list added next keeps one list per input.
       transaction.inputs.push_back(BaseInput{14});
       transaction.signatures.emplace_back();
       return std::vector<Transaction>{transaction};
     },
     TransactionValidationError::INPUT_UNKNOWN_TYPE},
    {"oneKeyImageTwice",
     [](TransactionRuleTest& test) {
       Transaction transaction = test.validSpend();
       // Copying the input with its signatures repeats the key image within a single transaction,
       // unlike the case below where two transactions share one.
       transaction.inputs.push_back(transaction.inputs[0]);
       transaction.signatures.push_back(transaction.signatures[0]);
       return std::vector<Transaction>{transaction};
     },
     TransactionValidationError::IDENTICAL_KEY_IMAGES},
    {"emptyRing", [](TransactionRuleTest& test) { return std::vector<Transaction>{withRing(test, {})}; },
     TransactionValidationError::INPUT_USES_EMPTY_OUTPUT},
    {"keyImageOutsideTheSubgroup",
     [](TransactionRuleTest& test) {
       Transaction transaction = test.validSpend();
       std::get<KeyInput>(transaction.inputs[0]).keyImage = smallOrderPoint();
       return std::vector<Transaction>{transaction};
     },
     TransactionValidationError::KEY_IMAGE_NOT_IN_VALID_DOMAIN},
    {"repeatedRingMember",
     [](TransactionRuleTest& test) {
       // Offsets 5, 0, 3 stand for global indexes 5, 5 and 8: a distance of 0 names the same
       // output again.
       return std::vector<Transaction>{withRing(test, {5, 0, 3})};
     },
     TransactionValidationError::IDENTICAL_OUTPUT_INDEXES},
    {"inputsOverflow",
     [](TransactionRuleTest& test) {
       Transaction transaction = test.harness.chain.spend({test.ringOutput(0), test.ringOutput(1)}, 1, {1});
       // Only the stated amounts change, after the spend was built; 2^63 + 2^63 wraps to 0.
       std::get<KeyInput>(transaction.inputs[0]).amount = HALF_OF_ALL;
       std::get<KeyInput>(transaction.inputs[1]).amount = HALF_OF_ALL;
       return std::vector<Transaction>{transaction};
     },
     TransactionValidationError::INPUTS_SUM_OVERFLOW},
    {"outputsAboveInputs",
     [](TransactionRuleTest& test) {
       Transaction transaction = test.validSpend();
       // Outputs of 101 against an input of 100, the smallest excess there is.
       transaction.outputs[0].amount = RING_AMOUNT + 1;
       return std::vector<Transaction>{transaction};
     },
     TransactionValidationError::WRONG_AMOUNT},
    {"spentByAnEarlierBlock",
     [](TransactionRuleTest& test) {
       // The constructor already spent this output in block 13, so its key image is known to the
       // chain.
       return std::vector<Transaction>{test.harness.chain.spend({test.funding}, 1, {1})};
     },
     TransactionValidationError::ALREADY_PRESENT_IN_QUEUE},
    {"spentTwiceInTheBlock",
     [](TransactionRuleTest& test) {
       // Different fees make two distinct transactions, while spending the same output gives both
       // the same key image.
       return std::vector<Transaction>{test.validSpend(0, FEE), test.validSpend(0, 2 * FEE)};
     },
     TransactionValidationError::ALREADY_PRESENT_IN_QUEUE},
    {"memberBeyondTheLastOutput",
     [](TransactionRuleTest& test) { return std::vector<Transaction>{withRing(test, {10})}; },
     TransactionValidationError::INPUT_INVALID_GLOBAL_INDEX},
    {"offsetsPastTheLastIndex",
     [](TransactionRuleTest& test) {
       // 5 + 0xFFFFFFFF is 2^32 + 4. Cut to 32 bits it would be 4, an output that exists, so the
       // case fails if the sum of offsets is allowed to wrap.
       return std::vector<Transaction>{withRing(test, {5, 0xFFFFFFFF})};
     },
     TransactionValidationError::INPUT_INVALID_GLOBAL_INDEX},
    {"lockedRingMember",
     [](TransactionRuleTest& test) {
       // A miner output that unlocks later, beside a spendable one of the same amount.
       for (const ChainOutput& real : test.harness.chain.spendableOutputs()) {
         for (const ChainOutput& member : test.harness.chain.outputsOf(real.amount)) {
           // The block under test is one above the top, so an output counts as locked here when
           // its unlock time lies beyond that block.
           if (member.unlockTime > test.harness.chain.topIndex() + 1) {
             return std::vector<Transaction>{
                 test.harness.chain.spendInRings({real}, {{real, member}}, {real.amount - FEE})};
           }
         }
       }
       // Makes the test fail with a reason if the chain offers no such pair, instead of testing
       // something else.
       throw std::logic_error("no locked output beside a spendable one");
     },
     TransactionValidationError::INPUT_USES_LOCKED_OUTPUT},
    {"forgedSignature",
     [](TransactionRuleTest& test) {
       Transaction transaction = test.validSpend();
       // A single flipped bit in the only signature; amounts, ring and key image stay valid, so
       // the refusal comes from the signature check alone.
       transaction.signatures[0][0].data[40] ^= 1;
       return std::vector<Transaction>{transaction};
     },
     TransactionValidationError::INPUT_INVALID_SIGNATURE},
};

INSTANTIATE_TEST_SUITE_P(Core, TransactionRuleTest, testing::ValuesIn(transactionRuleCases),
                         [](const testing::TestParamInfo<TransactionRuleCase>& info) { return info.param.name; });

// Uses the key image that the table above sees refused in block 14, this time in block 1. The
// expected code comes from a later check, which shows that the subgroup rule let the image pass.
TEST(CoreTransactionRules, theSubgroupTestStartsAboveTheGenesisBlock) {
  CoreHarness harness;
  // On top of the genesis block the odd key image passes; the locked genesis output then
  // refuses the spend.
  const ChainOutput genesisOutput = harness.chain.outputsOf(harness.parameters.genesisBlockReward()).at(0);
  Transaction transaction;
  transaction.version = 1;
  transaction.inputs.push_back(KeyInput{genesisOutput.amount, {0}, smallOrderPoint()});
  // A blank signature will do, because the locked output refuses the spend before signatures
  // matter.
  transaction.signatures.push_back({Crypto::Signature{}});
  transaction.outputs.push_back(TransactionOutput{1, KeyOutput{genesisOutput.key}});
  BlockTemplate block = harness.chain.nextTemplate();
  block.transactionHashes.push_back(CachedTransaction(Transaction(transaction)).getTransactionHash());
  EXPECT_EQ(TransactionValidationError::INPUT_USES_LOCKED_OUTPUT,
            harness.add(harness.chain.seal(block, {transaction})));
}

// A transaction with nothing but its version set fails for want of inputs. The log line must join
// its hash with the message text of the error category, so a change to that text breaks this test
// too.
TEST(CoreTransactionRules, failingTransactionsAreLoggedWithTheirReason) {
  CoreHarness harness;
  Transaction transaction;
  transaction.version = 1;
  BlockTemplate block = harness.chain.nextTemplate();
  block.transactionHashes.push_back(CachedTransaction(Transaction(transaction)).getTransactionHash());
  EXPECT_EQ(TransactionValidationError::NO_INPUTS, harness.add(harness.chain.seal(block, {transaction})));
  EXPECT_TRUE(
      harness.logged(Logging::DEBUG, "Failed to validate transaction " +
                                         hexOf(CachedTransaction(Transaction(transaction)).getTransactionHash()) +
                                         ": Transaction has no inputs"));
}

} // namespace
