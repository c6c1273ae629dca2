// The inputs of a block checked on several threads give exactly the answer of checking them one
// by one: the same code and log line for the first failing input in block order, and the same
// state.

#include <filesystem>
#include <random>
#include <unordered_set>

#include <gtest/gtest.h>

#include "core/AddBlockErrorCategory.h"
#include "core/CoreHarness.h"
#include "core/TransactionValidationErrorCategory.h"

namespace {

using namespace Quorvane;
using namespace Quorvane::Testing;
using error::TransactionValidationError;

// Builds blocks on a test chain, offers them to a core under different settings of
// setInputCheckThreads, and compares what comes back. InputsFixture funds many equal outputs and
// spends them in turn, so its cursor and chain are the state that the steps of a test share. One
// test grows valid blocks of rising size, and a parameterized one damages signed transactions and
// offers the same block under each worker count. Another keeps a one-thread core and a second core
// in step over accepted and refused blocks, and the last counts the process's threads before and
// after a core's life.
constexpr uint64_t FEE = 10;
// Must cover the largest demand below: the valid blocks use 222 outputs on one fixture, and the
// double-spend fault reaches index 218.
constexpr size_t RING_OUTPUTS = 260;
const size_t WORKER_COUNTS[] = {1, 2, 8};

// The fill has to come first, as the first and last bytes are then set over it.
Crypto::KeyImage smallOrderPoint() {
  Crypto::KeyImage image;
  std::fill(std::begin(image.data), std::end(image.data), 0xff);
  image.data[0] = 0xec;
  image.data[31] = 0x7f;
  return image;
}

// Linux lists one entry here for each thread of the process, so the count includes the calling
// thread.
size_t threadsOfThisProcess() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    ++count;
  }
  return count;
}

// A chain above trusted blocks whose last block paid RING_OUTPUTS outputs of one amount, so
// that blocks of many transactions with rings of up to 11 can be made. Full-reward zones of
// the later versions hold blocks of a hundred such transactions.
class InputsFixture {
public:
  InputsFixture() : harness(defaultParameters, std::nullopt) {
    harness.startAboveTrustedBlocks(12);
    const ChainOutput funding = harness.chain.spendableOutputs().at(0);
    // Dividing by one more than RING_OUTPUTS leaves change of at least ringAmount. With funding of
    // 26200, (26200 - 10) / 261 gives 100, the ring outputs take 26000, and the change is 26200 -
    // 26000 - 10 = 190.
    ringAmount = (funding.amount - FEE) / (RING_OUTPUTS + 1);
    // A transaction with one input pays ringAmount - FEE, which would be zero or wrap around if
    // the amount did not exceed the fee.
    if (ringAmount <= FEE) {
      throw std::logic_error("the funding output is too small");
    }
    std::vector<uint64_t> amounts(RING_OUTPUTS, ringAmount);
    amounts.push_back(funding.amount - RING_OUTPUTS * ringAmount - FEE);
    harness.grow({harness.chain.spend({funding}, 1, amounts)});
    harness.takeMessages();
  }

  // Transactions spending the next unused ring outputs, inputsEach per transaction.
  std::vector<Transaction> spends(size_t transactionCount, size_t inputsEach, size_t ringSize) {
    std::vector<Transaction> transactions;
    for (size_t t = 0; t < transactionCount; ++t) {
      std::vector<ChainOutput> inputs;
      for (size_t i = 0; i < inputsEach; ++i) {
        // The cursor carries on across calls, so no two transactions made by one fixture's spends
        // share an output; at() throws once the outputs run out.
        inputs.push_back(harness.chain.outputsOf(ringAmount).at(nextOutput++));
      }
      transactions.push_back(harness.chain.spend(inputs, ringSize, {inputsEach * ringAmount - FEE}));
    }
    return transactions;
  }

  CoreHarness harness;
  uint64_t ringAmount = 0;
  size_t nextOutput = 0;
};

struct ValidCase {
  size_t transactions;
  size_t ringSize;
};

TEST(ParallelInputChecks, validBlocksAreTakenWithAnyWorkerCount) {
  const ValidCase cases[] = {{1, 1}, {10, 1}, {100, 1}, {1, 11}, {10, 11}, {100, 11}};
  for (size_t workers : WORKER_COUNTS) {
    SCOPED_TRACE(workers);
    // A fresh fixture for each worker count, because the cases consume 1 + 10 + 100 + 1 + 10 + 100
    // = 222 outputs and a second pass would run out.
    InputsFixture fixture;
    fixture.harness.core->setInputCheckThreads(workers);
    for (const ValidCase& c : cases) {
      SCOPED_TRACE(std::to_string(c.transactions) + " transactions, rings of " + std::to_string(c.ringSize));
      const TestBlock block = fixture.harness.grow(fixture.spends(c.transactions, 1, c.ringSize));
      EXPECT_EQ(block.hash, fixture.harness.core->getTopBlockHash());
    }
  }
}

enum class Fault { BAD_SIGNATURE, KEY_IMAGE_OUTSIDE_SUBGROUP, KEY_IMAGE_SPENT_TWICE };

struct FaultyInput {
  size_t input;
  Fault fault;
};

// One block to be refused: faults are applied in the order listed, and their input indexes count
// through the whole block, from 0 to 19.
struct FailureCase {
  const char* name;
  std::vector<FaultyInput> faults;
  // Of the first failure in block order.
  size_t failingTransaction;
  // Checked as addBlock's result, and its message also ends the expected log line.
  TransactionValidationError code;
};

// Ten transactions of two inputs each: input i is input i % 2 of transaction i / 2.
constexpr size_t TRANSACTIONS = 10;
constexpr size_t INPUTS_EACH = 2;

void applyFault(std::vector<Transaction>& transactions, const FaultyInput& faulty, const InputsFixture& fixture) {
  // Input 13, for example, is input 1 of transaction 6.
  Transaction& transaction = transactions[faulty.input / INPUTS_EACH];
  const size_t input = faulty.input % INPUTS_EACH;
  switch (faulty.fault) {
  case Fault::BAD_SIGNATURE:
    // Flipping a bit with xor changes the byte whatever its value was.
    transaction.signatures[input].back().data[40] ^= 1;
    break;
  case Fault::KEY_IMAGE_OUTSIDE_SUBGROUP:
    std::get<KeyInput>(transaction.inputs[input]).keyImage = smallOrderPoint();
    break;
  // Needs a fixture whose spends began at output 0, and a target other than transaction 0. The
  // repeated output always becomes input 0 of the new transaction, so the table names even inputs
  // for this fault.
  case Fault::KEY_IMAGE_SPENT_TWICE: {
    // This transaction spends again, validly signed, what the first transaction spends.
    const ChainOutput& spent = fixture.harness.chain.outputsOf(fixture.ringAmount).at(0);
    std::vector<ChainOutput> inputs{spent};
    for (size_t other = 1; other < INPUTS_EACH; ++other) {
      // Indexes from 200 up stay clear of the 20 outputs the block already spends; input 18 takes
      // output 218.
      inputs.push_back(fixture.harness.chain.outputsOf(fixture.ringAmount).at(200 + faulty.input));
    }
    // Replaces the whole transaction, so a fault applied to it earlier would be lost.
    transaction = fixture.harness.chain.spend(inputs, 11, {INPUTS_EACH * fixture.ringAmount - FEE});
    break;
  }
  }
}

// Inputs 12 and 13 both belong to transaction 6, and the code expected there is that of input 13:
// within one transaction, a key image outside the subgroup is reported ahead of an earlier input's
// bad signature.
const FailureCase failureCases[] = {
    {"badSignatureFirst", {{0, Fault::BAD_SIGNATURE}}, 0, TransactionValidationError::INPUT_INVALID_SIGNATURE},
    {"badSignatureMiddle", {{10, Fault::BAD_SIGNATURE}}, 5, TransactionValidationError::INPUT_INVALID_SIGNATURE},
    {"badSignatureLast", {{19, Fault::BAD_SIGNATURE}}, 9, TransactionValidationError::INPUT_INVALID_SIGNATURE},
    {"outsideSubgroupFirst",
     {{0, Fault::KEY_IMAGE_OUTSIDE_SUBGROUP}},
     0,
     TransactionValidationError::KEY_IMAGE_NOT_IN_VALID_DOMAIN},
    {"outsideSubgroupMiddle",
     {{11, Fault::KEY_IMAGE_OUTSIDE_SUBGROUP}},
     5,
     TransactionValidationError::KEY_IMAGE_NOT_IN_VALID_DOMAIN},
    {"outsideSubgroupLast",
     {{19, Fault::KEY_IMAGE_OUTSIDE_SUBGROUP}},
     9,
     TransactionValidationError::KEY_IMAGE_NOT_IN_VALID_DOMAIN},
    {"spentTwiceMiddle", {{10, Fault::KEY_IMAGE_SPENT_TWICE}}, 5, TransactionValidationError::ALREADY_PRESENT_IN_QUEUE},
    {"spentTwiceLast", {{18, Fault::KEY_IMAGE_SPENT_TWICE}}, 9, TransactionValidationError::ALREADY_PRESENT_IN_QUEUE},
    // Several faults: the first in block order is the answer, whatever kind each is.
    {"badSignatureBeforeSpentTwice",
     {{3, Fault::BAD_SIGNATURE}, {18, Fault::KEY_IMAGE_SPENT_TWICE}},
     1,
     TransactionValidationError::INPUT_INVALID_SIGNATURE},
    {"spentTwiceBeforeBadSignature",
     {{8, Fault::KEY_IMAGE_SPENT_TWICE}, {19, Fault::BAD_SIGNATURE}},
     4,
     TransactionValidationError::ALREADY_PRESENT_IN_QUEUE},
    {"outsideSubgroupAfterBadSignatureInTheSameTransaction",
     {{12, Fault::BAD_SIGNATURE}, {13, Fault::KEY_IMAGE_OUTSIDE_SUBGROUP}},
     6,
     TransactionValidationError::KEY_IMAGE_NOT_IN_VALID_DOMAIN},
    {"badSignaturesEverywhere",
     {{2, Fault::BAD_SIGNATURE}, {7, Fault::BAD_SIGNATURE}, {15, Fault::BAD_SIGNATURE}, {19, Fault::BAD_SIGNATURE}},
     1,
     TransactionValidationError::INPUT_INVALID_SIGNATURE},
};

class ParallelInputFailures : public testing::TestWithParam<FailureCase> {};

// One fixture serves all worker counts, since a refused block must leave the core as it was for
// the next attempt.
TEST_P(ParallelInputFailures, giveTheSequentialAnswerWithAnyWorkerCount) {
  const FailureCase& c = GetParam();
  InputsFixture fixture;
  std::vector<Transaction> transactions = fixture.spends(TRANSACTIONS, INPUTS_EACH, 11);
  for (const FaultyInput& faulty : c.faults) {
    applyFault(transactions, faulty, fixture);
  }
  const TestBlock block = fixture.harness.chain.nextBlock(transactions);
  // Taken after the faults are applied, so the hash is that of the damaged transaction the core
  // sees.
  const std::string line =
      "Failed to validate transaction " +
      hexOf(CachedTransaction(Transaction(transactions[c.failingTransaction])).getTransactionHash()) + ": " +
      make_error_code(c.code).message();
  const Crypto::Hash top = fixture.harness.core->getTopBlockHash();

  size_t times = 0;
  for (size_t workers : WORKER_COUNTS) {
    SCOPED_TRACE(workers);
    fixture.harness.core->setInputCheckThreads(workers);
    EXPECT_EQ(make_error_code(c.code), fixture.harness.core->addBlock(block.raw()));
    // The count is cumulative, so it must be exactly 1, 2 and 3 after the three attempts; a second
    // worker logging its own failure would break this.
    EXPECT_EQ(++times, fixture.harness.countLogged(line)) << line;
    EXPECT_EQ(top, fixture.harness.core->getTopBlockHash());
    EXPECT_EQ(0u, fixture.harness.core->getAlternativeBlockCount());
    EXPECT_EQ(0u, fixture.harness.core->getPoolTransactionCount());
  }
}

// GoogleTest needs these names to be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Core, ParallelInputFailures, testing::ValuesIn(failureCases),
                         [](const testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

// The same blocks and pool transactions, refused ones among them, offered to a core checking
// with one thread and to one checking with a worker count drawn anew for each: both end with
// the same chain and the same pool.
TEST(ParallelInputChecks, aRunOfBlocksWithRandomWorkerCountsEndsAsWithOne) {
  InputsFixture fixture;
  fixture.harness.core->setInputCheckThreads(1);
  std::vector<std::pair<uint32_t, Crypto::Hash>> checkpoints;
  for (uint32_t index = 1; index <= 12; ++index) {
    checkpoints.emplace_back(index, fixture.harness.chain.hashAt(index));
  }

  // The second core gets block 12 as its checkpoint, then the fixture's blocks from 1 to the top,
  // so both cores hold the same chain before the rounds begin.
  CoreHarness other(defaultParameters, std::nullopt);
  CoreOptions options;
  options.checkpoints = {checkpoints.back()};
  other.start(std::move(options));
  for (uint32_t index = 1; index <= fixture.harness.chain.topIndex(); ++index) {
    ASSERT_EQ(error::AddBlockErrorCode::ADDED_TO_MAIN_CHAIN,
              other.core->addBlock(RawBlock(fixture.harness.core->getBlocks(index, 1).at(0))));
  }

  // The fixed seed makes a failing run repeatable with the same build.
  std::mt19937 random(7);
  // Only the second core's worker count changes; the fixture's stays at one and supplies the
  // expected code, which is returned so that the caller can check it too.
  auto offer = [&](const RawBlock& block) {
    other.core->setInputCheckThreads(std::uniform_int_distribution<size_t>(1, 8)(random));
    const std::error_code expected = fixture.harness.core->addBlock(RawBlock(block));
    EXPECT_EQ(expected, other.core->addBlock(RawBlock(block)));
    return expected;
  };

  for (size_t round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    // Round 5, for example, uses rings of 3 and damages input 1 of transaction 1.
    std::vector<Transaction> transactions = fixture.spends(4, 2, round % 2 == 0 ? 11 : 3);
    // The damage goes into a copy, because the intact transactions must still form the accepted
    // block below.
    std::vector<Transaction> faulty = transactions;
    faulty[round % 4].signatures[round % 2][0].data[33] ^= 1;
    EXPECT_EQ(make_error_code(TransactionValidationError::INPUT_INVALID_SIGNATURE),
              offer(fixture.harness.chain.nextBlock(faulty).raw()));

    // Half the transactions go through the pool first.
    for (size_t t = 0; t < transactions.size(); t += 2) {
      other.core->setInputCheckThreads(std::uniform_int_distribution<size_t>(1, 8)(random));
      const BinaryArray bytes = makeBinaryArray(transactions[t]);
      // Only agreement between the cores is asserted, as the result may depend on what the pool
      // holds: in round 0 the forged transaction spends the same key images as the valid one
      // offered just before it.
      EXPECT_EQ(fixture.harness.core->addTransactionToPool(bytes), other.core->addTransactionToPool(bytes));
      const BinaryArray forged = makeBinaryArray(faulty[round % 4]);
      EXPECT_EQ(fixture.harness.core->addTransactionToPool(forged), other.core->addTransactionToPool(forged));
    }

    const TestBlock block = fixture.harness.chain.nextBlock(transactions);
    ASSERT_EQ(error::AddBlockErrorCode::ADDED_TO_MAIN_CHAIN, offer(block.raw()));
    // The block went straight to the cores, so the test chain must be extended here for the next
    // round to build on it.
    fixture.harness.chain.append(block);
  }

  EXPECT_EQ(fixture.harness.core->getTopBlockHash(), other.core->getTopBlockHash());
  EXPECT_EQ(fixture.harness.mainChainHashes(), other.mainChainHashes());
  std::vector<Crypto::Hash> pool = fixture.harness.core->getPoolTransactionHashes();
  std::vector<Crypto::Hash> otherPool = other.core->getPoolTransactionHashes();
  // Compared as sets, so the order in which each pool lists its transactions does not matter.
  EXPECT_EQ(std::unordered_set<Crypto::Hash>(pool.begin(), pool.end()),
            std::unordered_set<Crypto::Hash>(otherPool.begin(), otherPool.end()));
}

// The workers live and die with the core: none is left once it is gone.
TEST(ParallelInputChecks, destroyingTheCoreAfterALargeBlockLeavesNoThread) {
  const size_t before = threadsOfThisProcess();
  {
    InputsFixture fixture;
    fixture.harness.core->setInputCheckThreads(8);
    fixture.harness.grow(fixture.spends(100, 1, 11));
    // A lower bound, checked while the core is alive; without it, the final comparison would also
    // pass if no workers had ever started.
    EXPECT_GE(threadsOfThisProcess(), before + 7);
    fixture.harness.core.reset();
  }
  EXPECT_EQ(before, threadsOfThisProcess());
}

} // namespace
