/*
 * Runs a TransfersContainer through the life of incoming outputs: unconfirmed, confirmed, unlocked
 * by height or time, spent, and rolled back by a detach. A shared fixture owns the logger, a
 * settable clock and the container; its helpers turn amounts into incoming outputs and read
 * listings back. Two table-driven suites check the lock rules and the refusals, the latter by
 * comparing saved forms. The remaining tests walk through call sequences, whose results depend on
 * the heights fed in so far, and the last one reads from a second thread.
 */
#include <algorithm>
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "transfers/TransfersTestSupport.h"

namespace Quorvane {
namespace Testing {
namespace {

// Blocks an output must age before it can be spent: one in block 100 is soft-locked at height 109
// and unlocked at 110.
constexpr uint64_t SPENDABLE_AGE = 10;

class TransfersContainerTest : public ::testing::Test {
public:
  TransfersContainerTest() : container(testCoinParameters(), logger, SPENDABLE_AGE, [this] { return now; }) {}

  // Adds a transaction with one output per amount, all confirmed at the position or all
  // unconfirmed; key images are numbered from firstKeyImage on.
  bool add(const TransactionPosition& position, const TestTransaction& transaction, uint32_t firstKeyImage) {
    std::vector<IncomingOutput> outputs;
    for (uint32_t i = 0; i < transaction.outputAmounts.size(); ++i) {
      // Confirmed outputs get an index derived from the key image number: firstKeyImage 1 with two
      // amounts gives 501 and 502. Unconfirmed ones must carry the special index, because the
      // container refuses it at a confirmed position.
      uint32_t global = position.height == UNCONFIRMED_TRANSACTION_HEIGHT ? UNCONFIRMED_TRANSACTION_GLOBAL_OUTPUT_INDEX
                                                                          : 500 + firstKeyImage + i;
      outputs.push_back(incoming(transaction.outputAmounts[i], firstKeyImage + i, i, global));
    }
    return container.addTransaction(position, *transaction.reader(), outputs);
  }

  std::vector<OutputRecord> outputs(uint32_t flags) {
    std::vector<OutputRecord> result;
    container.getOutputs(result, flags);
    return result;
  }

  Tests::RecordingLogger logger;
  uint64_t now = 1700000000;
  TransfersContainer container;
};

// The state an output's single flag bit reports, read through the balances.
uint32_t stateOf(TransfersContainer& container, uint64_t amount) {
  // Works for a container with one visible output of a nonzero amount: each state balance must be
  // either that amount or 0, and the bit that matched is returned. The result stays 0 if no state
  // matched, which then fails the caller's comparison.
  uint32_t state = 0;
  for (uint32_t bit : {TransferFlags::StateUnlocked, TransferFlags::StateLocked, TransferFlags::StateSoftLocked}) {
    if (container.balance(TransferFlags::TypeKey | bit) == amount) {
      EXPECT_EQ(state, 0u) << "an output is in one state only";
      state = bit;
    } else {
      EXPECT_EQ(container.balance(TransferFlags::TypeKey | bit), 0u);
    }
  }
  return state;
}

// One output with its unlock time, the block it arrives in, and the height and time it is judged
// at. Unlock times below 500000000 are compared with height + 1, others with now + 240: 112 at
// height 110 stays locked since 111 is less, and 500000000 is reached when now is 499999760. After
// that the age decides: block 95 at height 100 is only 5 deep, hence soft-locked.
struct LockCase {
  const char* name;
  uint64_t unlockTime;
  uint32_t blockHeight;
  uint32_t currentHeight;
  // Most block-index rows leave this at 0. The row for 499999999 sets it to the same number, so
  // taking that value for a time would report unlocked, while as a height it is far above 101 and
  // stays locked.
  uint64_t now;
  uint32_t expectedState;
};

// Defaults: maxBlockNumber 500000000, block delta 1, time delta 240; spendable age 10.
const LockCase lockCases[] = {
    {"no unlock time, age not reached", 0, 100, 109, 0, TransferFlags::StateSoftLocked},
    {"no unlock time, age reached at block + age", 0, 100, 110, 0, TransferFlags::StateUnlocked},
    {"block unlock time at current + delta", 101, 100, 110, 0, TransferFlags::StateUnlocked},
    {"block unlock time one past current + delta", 112, 100, 110, 0, TransferFlags::StateLocked},
    {"block unlock time 101 comes at height 100", 101, 90, 100, 0, TransferFlags::StateUnlocked},
    {"largest block index is still a block index", 499999999, 90, 100, 499999999, TransferFlags::StateLocked},
    {"500000000 is a time: now + delta reaches it", 500000000, 90, 100, 500000000 - 240, TransferFlags::StateUnlocked},
    {"time one second past now + delta", 500000000, 90, 100, 500000000 - 241, TransferFlags::StateLocked},
    {"time unlock yet soft-locked by age", 1700000000, 95, 100, 1700000000, TransferFlags::StateSoftLocked},
    {"time far ahead", 1800000000, 90, 100, 1700000000, TransferFlags::StateLocked},
};

class LockRuleTest : public TransfersContainerTest, public ::testing::WithParamInterface<LockCase> {};

TEST_P(LockRuleTest, OutputHasTheExpectedState) {
  const LockCase& row = GetParam();
  now = row.now;
  TestTransaction transaction{1, row.unlockTime, {}, {700}};
  ASSERT_TRUE(add(inBlock(row.blockHeight), transaction, 1));
  ASSERT_TRUE(container.advanceHeight(row.currentHeight));
  EXPECT_EQ(stateOf(container, 700), row.expectedState);
}

INSTANTIATE_TEST_SUITE_P(Table, LockRuleTest, ::testing::ValuesIn(lockCases),
                         [](const ::testing::TestParamInfo<LockCase>& info) {
                           // GoogleTest accepts only letters, digits and underscores in parameter
                           // names, so the index is used instead of the descriptive text with its
                           // spaces.
                           return "row" + std::to_string(info.index);
                         });

// An unconfirmed output counts as locked and as pending. The masks without a type bit match
// nothing, even where they name the right state, so a caller must combine state and type.
TEST_F(TransfersContainerTest, UnconfirmedOutputIsLockedAndNeedsTheKeyType) {
  TestTransaction transaction{1, 0, {}, {300}};
  ASSERT_TRUE(add(unconfirmed(), transaction, 1));
  EXPECT_EQ(container.balance(FLAGS_LOCKED_KEY), 300u);
  EXPECT_EQ(container.balance(FLAGS_PENDING), 300u);
  EXPECT_EQ(container.balance(FLAGS_ACTUAL), 0u);
  EXPECT_EQ(container.balance(FLAGS_UNLOCKED_NO_TYPE), 0u);
  EXPECT_EQ(container.balance(FLAGS_ALL_STATES_NO_TYPE), 0u);
  EXPECT_EQ(container.balance(TransferFlags::StateLocked), 0u);
  ASSERT_EQ(outputs(FLAGS_PENDING).size(), 1u);
  EXPECT_EQ(outputs(FLAGS_PENDING)[0].globalOutputIndex, UNCONFIRMED_TRANSACTION_GLOBAL_OUTPUT_INDEX);
  EXPECT_TRUE(outputs(0xff).empty());
}

// Both incomes carry key image 7, so only one of the two can be spent. The container keeps both
// records but shows and counts the earlier one, here decided by the transaction index within block
// 10.
TEST_F(TransfersContainerTest, OneKeyImageInTwoBlocksCountsOnceTheEarlierWins) {
  TestTransaction later{2, 0, {}, {400}};
  TestTransaction earlier{1, 0, {}, {400}};
  // Same block: transaction index 1 is earlier than 3 although it arrives second.
  ASSERT_TRUE(add(inBlock(10, 3), later, 7));
  ASSERT_TRUE(add(inBlock(10, 1), earlier, 7));
  ASSERT_TRUE(container.advanceHeight(100));
  EXPECT_EQ(container.transfersCount(), 2u);
  EXPECT_EQ(container.balance(FLAGS_ACTUAL), 400u);
  auto visible = outputs(0xffff);
  ASSERT_EQ(visible.size(), 1u);
  EXPECT_EQ(visible[0].transactionHash, earlier.hash());

  // The spend takes the earliest output; only the spent record stays visible.
  TestTransaction spend{3, 0, {{400, 7}}, {}};
  ASSERT_TRUE(container.addTransaction(inBlock(101), *spend.reader(), {}));
  // A spent output leaves balance and getOutputs even under this wide mask; it is reached through
  // getSpentOutputs. The later duplicate stays hidden as well, otherwise 400 would still be
  // counted.
  EXPECT_EQ(container.balance(0xffff), 0u);
  EXPECT_TRUE(outputs(0xffff).empty());
  auto spent = container.getSpentOutputs();
  ASSERT_EQ(spent.size(), 1u);
  EXPECT_EQ(spent[0].transactionHash, earlier.hash());
  EXPECT_EQ(spent[0].spendingTransactionHash, spend.hash());
  EXPECT_EQ(spent[0].spendingBlockHeight, 101u);
  EXPECT_EQ(spent[0].inputInTransaction, 0u);

  // Undoing the spend brings the earlier output back as the visible one.
  container.detach(101);
  ASSERT_EQ(outputs(0xffff).size(), 1u);
  EXPECT_EQ(outputs(0xffff)[0].transactionHash, earlier.hash());
}

// The three outputs share key image 5 but differ in amount, so the balance alone tells which one
// counts: 50, then 0, then 70, and 60 at the end.
TEST_F(TransfersContainerTest, KeyImageSharedByUnconfirmedOutputs) {
  TestTransaction first{1, 0, {}, {50}};
  TestTransaction second{2, 0, {}, {60}};
  ASSERT_TRUE(add(unconfirmed(), first, 5));
  EXPECT_EQ(container.balance(FLAGS_PENDING), 50u);
  ASSERT_TRUE(add(unconfirmed(), second, 5));
  EXPECT_EQ(container.balance(FLAGS_PENDING), 0u) << "two unconfirmed outputs with one key image are doubtful";
  EXPECT_TRUE(outputs(0xffff).empty());

  // A confirmed output with the key image wins over both.
  TestTransaction confirmed{3, 0, {}, {70}};
  ASSERT_TRUE(add(inBlock(5), confirmed, 5));
  EXPECT_EQ(container.balance(0xffff), 70u);
  ASSERT_TRUE(container.deleteUnconfirmedTransaction(first.hash()));
  EXPECT_EQ(container.balance(0xffff), 70u);
  // Removes the confirmed 70; with the first transaction deleted before, the 60 no longer has a
  // rival for its key image.
  container.detach(5);
  EXPECT_EQ(container.balance(FLAGS_PENDING), 60u) << "the one unconfirmed output left counts again";
}

// Steps of a life: each row acts, then the five balances are checked.
struct Balances {
  // The first two use masks without a type and therefore stay 0 in every step. lockedKey leaves
  // out soft-locked outputs, while pending includes them together with the locked ones.
  uint64_t unlockedNoType, allNoType, lockedKey, actual, pending;
};

// All steps act on one container, so each expected row builds on the one before and the order
// matters. The payment's input of 1000 with key image 1 spends the first output of incomeA. While
// unconfirmed, it leaves 20 available and makes 900 + 300 = 1200 pending; confirming it in block
// 21 moves its 900 from locked to soft-locked, so lockedKey falls to 300 while pending stays 1200.
TEST_F(TransfersContainerTest, SequenceOfChangesKeepsBalances) {
  TestTransaction incomeA{1, 0, {}, {1000, 20}};
  TestTransaction incomeB{2, 0, {}, {300}};
  TestTransaction payment{3, 0, {{1000, 1}}, {900}};
  std::vector<uint32_t> paymentIndexes{77};

  struct Step {
    const char* what;
    // Run later by the loop, on variables captured by reference. A failed ASSERT inside it returns
    // from the lambda only, so the balance checks of that step still run.
    std::function<void()> action;
    Balances expected;
  };
  // Heights follow the age of 10: block 10 unlocks at 20 and block 21 at 31. Detaching from 21
  // leaves height 20, just enough for incomeA to stay unlocked, and frees its spent 1000, so
  // actual returns to 1020.
  std::vector<Step> steps = {
      {"income A in block 10", [&] { ASSERT_TRUE(add(inBlock(10), incomeA, 1)); }, {0, 0, 0, 0, 1020}},
      {"height 20 unlocks A", [&] { ASSERT_TRUE(container.advanceHeight(20)); }, {0, 0, 0, 1020, 0}},
      {"income B unconfirmed", [&] { ASSERT_TRUE(add(unconfirmed(), incomeB, 10)); }, {0, 0, 300, 1020, 300}},
      {"payment from A unconfirmed spends 1000 and pays itself 900",
       [&] {
         std::vector<IncomingOutput> change{incoming(900, 20, 0, UNCONFIRMED_TRANSACTION_GLOBAL_OUTPUT_INDEX)};
         ASSERT_TRUE(container.addTransaction(unconfirmed(), *payment.reader(), change));
       },
       {0, 0, 1200, 20, 1200}},
      {"payment confirmed in block 21",
       [&] { ASSERT_TRUE(container.markTransactionConfirmed(inBlock(21, 2), payment.hash(), paymentIndexes)); },
       {0, 0, 300, 20, 1200}},
      {"B deleted from the pool",
       [&] { ASSERT_TRUE(container.deleteUnconfirmedTransaction(incomeB.hash())); },
       {0, 0, 0, 20, 900}},
      {"height 31 unlocks the change", [&] { ASSERT_TRUE(container.advanceHeight(31)); }, {0, 0, 0, 920, 0}},
      {"detach 21 undoes the payment", [&] { EXPECT_EQ(container.detach(21).size(), 1u); }, {0, 0, 0, 1020, 0}},
      {"detach 0 empties the container", [&] { EXPECT_EQ(container.detach(0).size(), 1u); }, {0, 0, 0, 0, 0}},
  };

  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.action();
    EXPECT_EQ(container.balance(FLAGS_UNLOCKED_NO_TYPE), step.expected.unlockedNoType);
    EXPECT_EQ(container.balance(FLAGS_ALL_STATES_NO_TYPE), step.expected.allNoType);
    EXPECT_EQ(container.balance(FLAGS_LOCKED_KEY), step.expected.lockedKey);
    EXPECT_EQ(container.balance(FLAGS_ACTUAL), step.expected.actual);
    EXPECT_EQ(container.balance(FLAGS_PENDING), step.expected.pending);
    uint64_t listed = 0;
    for (const OutputRecord& output : outputs(0xffff)) {
      listed += output.amount;
    }
    EXPECT_EQ(listed, step.expected.actual + step.expected.pending) << "getOutputs selects what balance sums";
  }
  EXPECT_EQ(container.transactionsCount(), 0u);
  EXPECT_EQ(container.transfersCount(), 0u);
}

TEST_F(TransfersContainerTest, TransactionQueries) {
  TestTransaction income{1, 0, {}, {1000, 20}};
  TestTransaction payment{2, 0, {{1000, 1}}, {900, 5}};
  ASSERT_TRUE(add(inBlock(10), income, 1));
  container.advanceHeight(30);
  std::vector<IncomingOutput> change{incoming(5, 30, 1, UNCONFIRMED_TRANSACTION_GLOBAL_OUTPUT_INDEX)};
  ASSERT_TRUE(container.addTransaction(unconfirmed(), *payment.reader(), change));

  TransactionInfo info;
  // Start values that no expected answer matches, so an untouched result would show. Either
  // pointer may also be null when that sum is not wanted.
  uint64_t in = 99, out = 99;
  ASSERT_TRUE(container.getTransactionInformation(payment.hash(), info, &in, &out));
  EXPECT_EQ(info.blockHeight, UNCONFIRMED_TRANSACTION_HEIGHT);
  EXPECT_EQ(info.totalAmountIn, 1000u);
  EXPECT_EQ(info.totalAmountOut, 905u);
  EXPECT_EQ(in, 1000u);
  EXPECT_EQ(out, 5u);
  ASSERT_TRUE(container.getTransactionInformation(income.hash(), info, &in, nullptr));
  EXPECT_EQ(in, 0u);
  ASSERT_TRUE(container.getTransactionInformation(income.hash(), info, nullptr, &out));
  EXPECT_EQ(out, 1020u) << "available plus spent outputs of a confirmed transaction";
  EXPECT_EQ(info.blockHeight, 10u);
  EXPECT_FALSE(container.getTransactionInformation(hashOf(42), info));

  // The unconfirmed payment already marks the 1000 as spent, so 0x107 finds just the 20 and adding
  // 0x008 brings the 1000 back. 0xff has that bit too but no type, and finds nothing.
  EXPECT_EQ(container.getTransactionOutputs(income.hash(), 0x107).size(), 1u) << "spent one only with StateSpent";
  EXPECT_EQ(container.getTransactionOutputs(income.hash(), 0x10f).size(), 2u);
  EXPECT_EQ(container.getTransactionOutputs(income.hash(), 0xff).size(), 0u);
  EXPECT_EQ(container.getTransactionOutputs(payment.hash(), TransferFlags::TypeKey | TransferFlags::StateLocked).size(),
            1u);
  auto inputs = container.getTransactionInputs(payment.hash(), TransferFlags::TypeKey);
  ASSERT_EQ(inputs.size(), 1u);
  EXPECT_EQ(inputs[0].amount, 1000u);
  EXPECT_TRUE(container.getTransactionInputs(payment.hash(), 0xff).empty());

  // Holds an unrelated hash beforehand to check that the call replaces the contents instead of
  // appending.
  std::vector<Crypto::Hash> pending{hashOf(77)};
  container.getUnconfirmedTransactions(pending);
  EXPECT_EQ(pending, std::vector<Crypto::Hash>{payment.hash()});
}

// Detaching block 8 also removes the unconfirmed spendsRecent, since the output it spends goes
// away with that block. spendsOld depends on block 5 alone and stays in the pool.
TEST_F(TransfersContainerTest, DetachKeepsUnconfirmedSpendsOfOlderBlocks) {
  TestTransaction old{1, 0, {}, {100}};
  TestTransaction recent{2, 0, {}, {200}};
  TestTransaction spendsOld{3, 0, {{100, 1}}, {}};
  TestTransaction spendsRecent{4, 0, {{200, 2}}, {}};
  ASSERT_TRUE(add(inBlock(5), old, 1));
  ASSERT_TRUE(add(inBlock(8), recent, 2));
  ASSERT_TRUE(container.addTransaction(unconfirmed(), *spendsOld.reader(), {}));
  ASSERT_TRUE(container.addTransaction(unconfirmed(), *spendsRecent.reader(), {}));

  auto removed = container.detach(8);
  std::sort(removed.begin(), removed.end(),
            [](const Crypto::Hash& a, const Crypto::Hash& b) { return std::memcmp(a.data, b.data, 32) < 0; });
  EXPECT_EQ(removed, (std::vector<Crypto::Hash>{recent.hash(), spendsRecent.hash()}));
  std::vector<Crypto::Hash> pending;
  container.getUnconfirmedTransactions(pending);
  EXPECT_EQ(pending, std::vector<Crypto::Hash>{spendsOld.hash()});
  EXPECT_EQ(container.transactionsCount(), 2u);
  // Height 7 now: a block at 7 is accepted again, one at 6 is not.
  EXPECT_THROW(add(inBlock(6), TestTransaction{5, 0, {}, {1}}, 40), std::invalid_argument);
  EXPECT_TRUE(add(inBlock(7), TestTransaction{6, 0, {}, {1}}, 41));
}

// Each refusal throws its text and leaves the container as it was, compared by its saved form.
struct RefusalCase {
  const char* name;
  std::function<void(TransfersContainerTest&)> action;
  const char* message;
};

class RefusalTest : public TransfersContainerTest, public ::testing::WithParamInterface<RefusalCase> {
protected:
  // Prepares what the rows collide with: block 10 holds 1000 and 20 under key images 1 and 2,
  // block 12 spends the 20 and raises the height to 12, and unconfirmed transaction 3 holds 55 and
  // 66 under key images 3 and 4.
  void SetUp() override {
    ASSERT_TRUE(add(inBlock(10), TestTransaction{1, 0, {}, {1000, 20}}, 1));
    ASSERT_TRUE(container.addTransaction(inBlock(12), *TestTransaction{2, 0, {{20, 2}}, {}}.reader(), {}));
    ASSERT_TRUE(add(unconfirmed(), TestTransaction{3, 0, {}, {55, 66}}, 3));
  }
};

// The saved form is taken before and after the action, so partial work done by a refused call must
// be rolled back for the row to pass.
TEST_P(RefusalTest, LeavesTheContainerUnchanged) {
  std::string before = savedForm(container);
  try {
    GetParam().action(*this);
    FAIL() << "no exception";
  } catch (const std::exception& error) {
    EXPECT_EQ(std::string(error.what()), GetParam().message);
  }
  EXPECT_EQ(savedForm(container), before);
  ASSERT_FALSE(logger.messages.empty());
  EXPECT_EQ(logger.messages.front().category, "TransfersContainer");
  EXPECT_EQ(logger.messages.front().level, Logging::ERROR);
  EXPECT_NE(logger.messages.front().body.find(GetParam().message), std::string::npos);
}

const RefusalCase refusalCases[] = {
    {"already added",
     [](TransfersContainerTest& t) {
       t.add(inBlock(12), TestTransaction{1, 0, {}, {5}}, 50);
     },
     "Transaction is already added"},
    {"below current height",
     [](TransfersContainerTest& t) {
       t.add(inBlock(11), TestTransaction{9, 0, {}, {5}}, 50);
     },
     "Failed to add transaction: block index < m_currentHeight"},
    {"key image already spent, after an output was added",
     [](TransfersContainerTest& t) {
       // SetUp spent key image 2 in block 12; the output of 5 must vanish again with the failed
       // call.
       t.add(inBlock(12), TestTransaction{9, 0, {{20, 2}}, {5}}, 50);
     },
     "Failed add key input: key image already spent"},
    {"invalid amount",
     [](TransfersContainerTest& t) {
       t.add(inBlock(13), TestTransaction{9, 0, {{999, 1}}, {5}}, 50);
     },
     "Failed to add key input: invalid amount"},
    {"spend of an unconfirmed output",
     [](TransfersContainerTest& t) {
       t.add(inBlock(13), TestTransaction{9, 0, {{55, 3}}, {5}}, 50);
     },
     "Failed to add key input: spend output of unconfirmed transaction"},
    {"second spend after a first input was taken",
     [](TransfersContainerTest& t) {
       // The first input is valid and takes the 1000; the failure on the second must release it.
       t.add(inBlock(13), TestTransaction{9, 0, {{1000, 1}, {20, 2}}, {}}, 50);
     },
     "Failed add key input: key image already spent"},
    {"duplicate key output",
     [](TransfersContainerTest& t) {
       std::vector<IncomingOutput> twice{incoming(5, 60, 0, 600), incoming(5, 60, 0, 601)};
       t.container.addTransaction(inBlock(13), *TestTransaction{9, 0, {}, {5}}.reader(), twice);
     },
     "Failed to add transaction output: key output already exists"},
    {"confirmed position with an unconfirmed output",
     [](TransfersContainerTest& t) {
       // The first output is acceptable and the second is not, so the first must not stay behind.
       std::vector<IncomingOutput> outputs{incoming(5, 60, 0, 600),
                                           incoming(5, 61, 1, UNCONFIRMED_TRANSACTION_GLOBAL_OUTPUT_INDEX)};
       t.container.addTransaction(inBlock(13), *TestTransaction{9, 0, {}, {5, 5}}.reader(), outputs);
     },
     "Failed to add transaction output: globalOutputIndex is invalid"},
    {"too few global indexes",
     [](TransfersContainerTest& t) { t.container.markTransactionConfirmed(inBlock(13), hashOf(3), {1}); },
     "Failed to confirm transaction: not enough elements in globalIndices"},
    {"confirmation at the unconfirmed height",
     [](TransfersContainerTest& t) {
       t.container.markTransactionConfirmed(unconfirmed(), hashOf(3), {1, 2});
     },
     "Failed to confirm transaction: block height is unconfirmed"},
};

INSTANTIATE_TEST_SUITE_P(Table, RefusalTest, ::testing::ValuesIn(refusalCases),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) {
                           return "row" + std::to_string(info.index);
                         });

TEST_F(TransfersContainerTest, ConfirmationMovesOutputsAndSpends) {
  ASSERT_TRUE(add(inBlock(10), TestTransaction{1, 0, {}, {1000}}, 1));
  TestTransaction payment{2, 0, {{1000, 1}}, {600, 300}};
  // Only output 1 is received, but confirmation takes one global index for each output of the
  // transaction and picks by position: {70, 71} gives it 71.
  std::vector<IncomingOutput> own{incoming(300, 2, 1, UNCONFIRMED_TRANSACTION_GLOBAL_OUTPUT_INDEX)};
  ASSERT_TRUE(container.addTransaction(unconfirmed(), *payment.reader(), own));
  EXPECT_FALSE(container.markTransactionConfirmed(inBlock(11), hashOf(42), {1, 2}));

  ASSERT_TRUE(container.markTransactionConfirmed(inBlock(11, 4, 5555), payment.hash(), {70, 71}));
  EXPECT_FALSE(container.markTransactionConfirmed(inBlock(11), payment.hash(), {70, 71})) << "already confirmed";
  auto confirmed = container.getTransactionOutputs(payment.hash(), 0xffff);
  ASSERT_EQ(confirmed.size(), 1u);
  EXPECT_EQ(confirmed[0].globalOutputIndex, 71u);
  auto spent = container.getSpentOutputs();
  ASSERT_EQ(spent.size(), 1u);
  EXPECT_EQ(spent[0].spendingBlockHeight, 11u);
  EXPECT_EQ(spent[0].timestamp, 5555u);
  TransactionInfo info;
  ASSERT_TRUE(container.getTransactionInformation(payment.hash(), info));
  EXPECT_EQ(info.blockHeight, 11u);
  EXPECT_EQ(info.timestamp, 5555u);
  EXPECT_FALSE(container.deleteUnconfirmedTransaction(payment.hash())) << "confirmed transactions stay";
}

// Key image 99 is unknown to the container and no outputs are passed, so nothing is stored and the
// result is false. The block still raises the height to 40, which makes 39 invalid afterwards,
// while advancing to 40 again is accepted.
TEST_F(TransfersContainerTest, TransactionThatTouchesNothingIsNotStoredButMovesTheHeight) {
  EXPECT_FALSE(container.addTransaction(inBlock(40), *TestTransaction{1, 0, {{5, 99}}, {5}}.reader(), {}));
  EXPECT_EQ(container.transactionsCount(), 0u);
  EXPECT_THROW(add(inBlock(39), TestTransaction{2, 0, {}, {1}}, 1), std::invalid_argument);
  EXPECT_FALSE(container.advanceHeight(39));
  EXPECT_TRUE(container.advanceHeight(40));
}

// Balances read on one thread while another adds, confirms and detaches: the mutex keeps every
// answer one of the states the writer passes through.
TEST_F(TransfersContainerTest, ReaderThreadSeesConsistentBalances) {
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::thread reader([&] {
    while (!done) {
      uint64_t total = container.balance(0xffff);
      // Each round passes through 0, 100, 300, 100 and 0 again; a total of 200 would mean the pool
      // output was seen without the confirmed one.
      if (total != 0 && total != 100 && total != 300) {
        ++bad;
      }
      std::vector<OutputRecord> listed;
      container.getOutputs(listed, 0xffff);
      container.getSpentOutputs();
    }
  });
  for (uint32_t round = 0; round < 300; ++round) {
    uint32_t height = round * 3;
    add(inBlock(height), TestTransaction{round * 2 + 1, 0, {}, {100}}, round * 2 + 1);
    TestTransaction pending{round * 2 + 2, 0, {}, {200}};
    add(unconfirmed(), pending, round * 2 + 2);
    container.deleteUnconfirmedTransaction(pending.hash());
    container.detach(0);
  }
  done = true;
  reader.join();
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(container.transactionsCount(), 0u);
}

} // namespace
} // namespace Testing
} // namespace Quorvane
