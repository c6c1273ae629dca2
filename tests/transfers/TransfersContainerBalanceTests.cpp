// The container's balances are kept as running sums; these tests hold them to a full
// recomputation (the outputs that getOutputs lists for the same flags, summed) after every kind
// of change, and to exact values where heights and clocks move both ways.

#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "transfers/TransfersTestSupport.h"

namespace Quorvane {
namespace Testing {
namespace {

// A fixed start for the test clocks, so that results do not depend on the time of day at which the
// tests run.
constexpr uint64_t START_TIME = 1700000000;

// Every state subset with every kind of type selection, the spent bit included.
std::vector<uint32_t> allFlagSets() {
  // Sixteen state subsets times four type selections, plus one mask with all bits set: 65 masks.
  std::vector<uint32_t> flags;
  for (uint32_t states = 0; states < 16; ++states) {
    for (uint32_t types : {0x0u, 0x100u, 0x200u, 0xff00u}) {
      flags.push_back(states | types);
    }
  }
  flags.push_back(0xffffffff);
  return flags;
}

// The sum is unsigned and wraps modulo 2^64, as the running balance must too: amounts of 2^63 + 1
// and 2^63 + 2 add up to 3 on both sides.
uint64_t listedAmount(const TransfersContainer& container, uint32_t flags) {
  std::vector<OutputRecord> listed;
  container.getOutputs(listed, flags);
  uint64_t sum = 0;
  for (const OutputRecord& output : listed) {
    sum += output.amount;
  }
  return sum;
}

// A fatal check leaves just this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop
// as well.
void expectBalancesMatchListing(const TransfersContainer& container) {
  for (uint32_t flags : allFlagSets()) {
    ASSERT_EQ(container.balance(flags), listedAmount(container, flags)) << "flags 0x" << std::hex << flags;
  }
}

// Age and clock are handed over anew, while the records come from the saved form. The caller may
// assign the result over the original, which is destroyed after the copy is complete.
std::unique_ptr<TransfersContainer> reloaded(TransfersContainer& container, Logging::ILogger& logger, uint64_t age,
                                             const TransfersContainer::Clock& clock) {
  auto copy = std::make_unique<TransfersContainer>(testCoinParameters(), logger, age, clock);
  std::istringstream in(savedForm(container));
  copy->load(in);
  return copy;
}

// One walk: the seed fixes the draws, and the age decides how long confirmed outputs stay
// soft-locked.
struct WalkCase {
  uint32_t seed;
  uint64_t spendableAge;
};

// A seeded walk through adds (confirmed and pooled, with spends, repeated key images, other
// output kinds, every kind of unlock time and amounts that wrap the sums), confirmations that
// succeed and fail, pool deletions, detaches, height moves, a clock that goes both ways and
// reloads from the saved form.
class BalanceWalkTest : public ::testing::TestWithParam<WalkCase> {
protected:
  BalanceWalkTest() : random(GetParam().seed) {
    // Built in the body, when the logger, the clock value and the counters already have their
    // initial values.
    container = std::make_unique<TransfersContainer>(testCoinParameters(), logger, GetParam().spendableAge, clock());
  }

  TransfersContainer::Clock clock() {
    // Reads the member at each call, so a change of now reaches the current container, and one
    // loaded later, without any notice to it.
    return [this] { return now; };
  }

  // Both bounds are included. The draws depend on the standard library's distribution, so a seed
  // repeats its walk with the same library, not across different ones.
  uint64_t pick(uint64_t low, uint64_t high) { return std::uniform_int_distribution<uint64_t>(low, high)(random); }
  bool chance(int percent) { return pick(1, 100) <= static_cast<uint64_t>(percent); }

  // One in twenty amounts is at least 2^63, so two of them are enough to wrap a sum.
  uint64_t anyAmount() { return chance(5) ? (uint64_t(1) << 63) + pick(0, 1000) : pick(0, 1000); }

  uint64_t anyUnlockTime() {
    switch (pick(0, 6)) {
    case 0:
      return 0;
    case 1:
      // Subtracting at most the height itself keeps the value from wrapping: at height 3 the range
      // is 0 to 20, at height 100 it is 95 to 115, on both sides of the current height.
      return height + pick(0, 20) - std::min<uint64_t>(height, 5);
    case 2:
      return 499999999;
    case 3:
      return 500000000;
    case 4:
      // Up to 600 on either side of the clock, so later clock moves of up to 700 can carry it
      // across in both directions.
      return now + pick(0, 1200) - 600;
    case 5:
      return std::numeric_limits<uint64_t>::max();
    default:
      return pick(0, 3);
    }
  }

  // Adds a transaction at the position; a refused one must leave the container as it was.
  void addTransaction(const TransactionPosition& position) {
    TestTransaction transaction{nextNumber++, anyUnlockTime(), {}, {}};
    size_t inputs = pick(0, 2);
    // Without earlier outputs there is nothing to spend, and the upper bound size() - 1 would
    // wrap; the loop condition guards both.
    for (size_t i = 0; i < inputs && !received.empty(); ++i) {
      const auto& [keyImage, amount] = received[pick(0, received.size() - 1)];
      // One input in ten names an amount that is off by one for its key image, so mismatched
      // spends occur as well.
      transaction.keyInputs.emplace_back(chance(90) ? amount : amount + 1, keyImage);
    }
    std::vector<IncomingOutput> outputs;
    size_t count = pick(0, 3);
    for (uint32_t i = 0; i < count; ++i) {
      // About one output in five repeats a known key image, which brings the visibility rules into
      // play. The empty test comes first, so no draw is made from an empty list.
      uint32_t keyImage =
          received.empty() || chance(80) ? nextKeyImage++ : received[pick(0, received.size() - 1)].first;
      uint64_t amount = anyAmount();
      uint32_t global = position.height == UNCONFIRMED_TRANSACTION_HEIGHT ? UNCONFIRMED_TRANSACTION_GLOBAL_OUTPUT_INDEX
                                                                          : static_cast<uint32_t>(pick(0, 1000));
      outputs.push_back(incoming(amount, keyImage, i, global));
      if (chance(5)) {
        outputs.back().type = 2;
      }
      transaction.outputAmounts.push_back(amount);
      // Recorded before the container has accepted the transaction, so later steps may also spend
      // or repeat key images that it never took in.
      received.emplace_back(keyImage, amount);
    }
    // The saved form serves as a full snapshot, taken before the call and compared if the call
    // throws.
    std::string before = savedForm(*container);
    try {
      container->addTransaction(position, *transaction.reader(), outputs);
      if (position.height != UNCONFIRMED_TRANSACTION_HEIGHT) {
        // Reached when the add did not throw, so the walk's height follows accepted blocks and not
        // refused ones.
        height = position.height;
      }
    } catch (const std::exception&) {
      ASSERT_EQ(savedForm(*container), before) << "a refused transaction changes nothing";
    }
  }

  // Ten equally likely draws: three add to a block, one to the pool, one confirms, one detaches,
  // two raise the height, one moves the clock and one may reload. The caller compares all balances
  // after each step.
  void step() {
    switch (pick(0, 9)) {
    case 0:
    case 1:
    case 2:
      addTransaction(inBlock(static_cast<uint32_t>(height + pick(0, 3)), static_cast<uint32_t>(pick(0, 3))));
      break;
    case 3:
      addTransaction(unconfirmed());
      break;
    case 4: {
      std::vector<Crypto::Hash> pooled;
      container->getUnconfirmedTransactions(pooled);
      if (pooled.empty()) {
        break;
      }
      const Crypto::Hash& hash = pooled[pick(0, pooled.size() - 1)];
      // A pooled transaction here has at most three outputs, so four indices cover it, while zero
      // to two may be too few and make the confirmation fail part way.
      std::vector<uint32_t> globalIndices(chance(75) ? 4 : pick(0, 2), static_cast<uint32_t>(pick(0, 1000)));
      // Failure is an expected outcome; whether it left the sums consistent is found out by the
      // comparison after the step.
      try {
        container->markTransactionConfirmed(inBlock(static_cast<uint32_t>(height + pick(0, 2))), hash, globalIndices);
      } catch (const std::exception&) {
      }
      // The list was read before the confirmation, so the drawn hash may belong to a transaction
      // that has just left the pool.
      if (chance(50)) {
        container->deleteUnconfirmedTransaction(pooled[pick(0, pooled.size() - 1)]);
      }
      break;
    }
    case 5: {
      // Detaching removes from the given height upwards, so the new top is one below it: from
      // height 10 with a draw of 3 and an extra 1, at is 8 and the height becomes 7. The
      // subtraction is capped by the height, and 0 stays 0.
      uint32_t at = static_cast<uint32_t>(height - std::min<uint64_t>(height, pick(0, 6)) + pick(0, 1));
      container->detach(at);
      height = at == 0 ? 0 : at - 1;
      break;
    }
    case 6:
    case 7: {
      // A draw of 0 asks for the current height, so a move that changes nothing is covered too.
      uint32_t to = static_cast<uint32_t>(height + pick(0, 4));
      container->advanceHeight(to);
      height = std::max<uint64_t>(height, to);
      break;
    }
    case 8:
      now = now + pick(0, 1400) - 700;
      break;
    default:
      // Reloads in about 4 of 100 steps. All 65 balances are taken before and after, since sums
      // rebuilt from saved records must equal those kept up step by step.
      if (chance(40)) {
        std::vector<uint64_t> balances;
        for (uint32_t flags : allFlagSets()) {
          balances.push_back(container->balance(flags));
        }
        container = reloaded(*container, logger, GetParam().spendableAge, clock());
        std::vector<uint64_t> loaded;
        for (uint32_t flags : allFlagSets()) {
          loaded.push_back(container->balance(flags));
        }
        ASSERT_EQ(loaded, balances) << "the loaded container answers as the saved one";
      }
      break;
    }
  }

  Tests::RecordingLogger logger;
  std::mt19937_64 random;
  uint64_t now = START_TIME;
  // The walk's own account of the top height, from which positions, unlock heights and detach
  // points are drawn.
  uint64_t height = 0;
  // Used up by refused transactions as well, so no two transactions of a walk share a number.
  uint32_t nextNumber = 1;
  uint32_t nextKeyImage = 1;
  // (key image number, amount) of every output handed to the container, to spend or repeat.
  std::vector<std::pair<uint32_t, uint64_t>> received;
  std::unique_ptr<TransfersContainer> container;
};

TEST_P(BalanceWalkTest, RunningBalancesEqualRecomputation) {
  for (int i = 0; i < 400; ++i) {
    // Together with the seed in the test's name, the step number leads back to the change that
    // broke a sum.
    SCOPED_TRACE("step " + std::to_string(i));
    ASSERT_NO_FATAL_FAILURE(step());
    ASSERT_NO_FATAL_FAILURE(expectBalancesMatchListing(*container));
  }
  // Guards against a walk that compares nothing but empty containers at the end.
  EXPECT_GT(container->transfersCount(), 0u);
}

// Four walks use small ages or none or repeat the usual one with another seed; age 0 leaves out
// the waiting period, age 1 ends it almost at once.
const WalkCase walkCases[] = {{1, 10}, {2, 10}, {3, 1}, {4, 0}, {5, 10}, {6, 3}};

INSTANTIATE_TEST_SUITE_P(Seeds, BalanceWalkTest, ::testing::ValuesIn(walkCases),
                         [](const ::testing::TestParamInfo<WalkCase>& info) {
                           return "seed" + std::to_string(info.param.seed) + "age" +
                                  std::to_string(info.param.spendableAge);
                         });

// Heights and the clock moving down as well as up: outputs go back to soft-locked and locked.
TEST(TransfersContainerBalanceTest, UnlockRulesFollowHeightAndClockBothWays) {
  Tests::RecordingLogger logger;
  uint64_t now = START_TIME;
  auto clock = [&now] { return now; };
  auto container = std::make_unique<TransfersContainer>(testCoinParameters(), logger, 10, clock);

  // One number serves as transaction number, key image and, for a block, global index, so the four
  // outputs never compete for a key image.
  auto add = [&](const TransactionPosition& position, uint32_t number, uint64_t unlockTime, uint64_t amount) {
    uint32_t global =
        position.height == UNCONFIRMED_TRANSACTION_HEIGHT ? UNCONFIRMED_TRANSACTION_GLOBAL_OUTPUT_INDEX : number;
    TestTransaction transaction{number, unlockTime, {}, {amount}};
    ASSERT_TRUE(container->addTransaction(position, *transaction.reader(), {incoming(amount, number, 0, global)}));
  };
  // Block 10, spendable from 20: 1 with no unlock time, 10 until block index 30 (reached at
  // height 29 with the block delta of 1), 100 until a time (reached once now + 240 gets there);
  // 1000 in the pool.
  add(inBlock(10), 1, 0, 1);
  add(inBlock(10, 2), 2, 30, 10);
  add(inBlock(10, 3), 3, START_TIME + 1000, 100);
  add(unconfirmed(), 4, 0, 1000);

  // The steps build on each other: each action changes the container or clock left by the one
  // before, and the three sums are those after it.
  struct Step {
    const char* what;
    std::function<void()> action;
    uint64_t unlocked;
    uint64_t softLocked;
    uint64_t locked;
  };
  // Amounts are powers of ten, so a sum shows its members. After detach 25 the height is 24: 10 is
  // locked again because 24 + 1 is below 30, while 1 and 100 stay unlocked, giving 101. After
  // detach 15 the height is 14, inside the age that ends at 20, so the same 101 turns soft-locked.
  // The clock step works because 760 + 240 reaches 1000.
  const Step steps[] = {
      {"as received", [] {}, 0, 1, 1110},
      {"height 20 ends the age", [&] { container->advanceHeight(20); }, 1, 0, 1110},
      {"height 29 reaches block index 30", [&] { container->advanceHeight(29); }, 11, 0, 1100},
      {"the clock reaches the time", [&] { now = START_TIME + 760; }, 111, 0, 1000},
      {"the clock goes back one second", [&] { now = START_TIME + 759; }, 11, 0, 1100},
      {"and forward again", [&] { now = START_TIME + 760; }, 111, 0, 1000},
      {"detach 25 takes the height to 24", [&] { container->detach(25); }, 101, 0, 1010},
      {"detach 15 takes it into the age", [&] { container->detach(15); }, 0, 101, 1010},
      {"reloaded", [&] { container = reloaded(*container, logger, 10, clock); }, 0, 101, 1010},
      {"height 30 after the reload", [&] { container->advanceHeight(30); }, 111, 0, 1000},
      {"the pool drops its transaction", [&] { container->deleteUnconfirmedTransaction(hashOf(4)); }, 111, 0, 0},
      {"detach 0 empties it", [&] { container->detach(0); }, 0, 0, 0},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.action();
    EXPECT_EQ(container->balance(TransferFlags::TypeKey | TransferFlags::StateUnlocked), step.unlocked);
    EXPECT_EQ(container->balance(TransferFlags::TypeKey | TransferFlags::StateSoftLocked), step.softLocked);
    EXPECT_EQ(container->balance(TransferFlags::TypeKey | TransferFlags::StateLocked), step.locked);
    // Pending is soft-locked plus locked, so this ties the combined mask to the two single ones.
    EXPECT_EQ(container->balance(FLAGS_PENDING), step.softLocked + step.locked);
    ASSERT_NO_FATAL_FAILURE(expectBalancesMatchListing(*container));
  }
}

// A repeated key image moves visibility between records: the balance follows the one that counts.
TEST(TransfersContainerBalanceTest, VisibilityChangesMoveTheBalance) {
  Tests::RecordingLogger logger;
  // With age 0 and no unlock time, a confirmed output counts as actual at once, so the sums here
  // change through visibility alone.
  TransfersContainer container(testCoinParameters(), logger, 0, [] { return START_TIME; });
  // Number and key image are separate here, so that different transactions can claim the same key
  // image, 7.
  auto add = [&](const TransactionPosition& position, uint32_t number, uint64_t amount, uint32_t keyImage) {
    uint32_t global =
        position.height == UNCONFIRMED_TRANSACTION_HEIGHT ? UNCONFIRMED_TRANSACTION_GLOBAL_OUTPUT_INDEX : number;
    TestTransaction transaction{number, 0, {}, {amount}};
    return container.addTransaction(position, *transaction.reader(), {incoming(amount, keyImage, 0, global)});
  };
  ASSERT_TRUE(add(unconfirmed(), 1, 5, 7));
  EXPECT_EQ(container.balance(FLAGS_PENDING), 5u);
  ASSERT_TRUE(add(unconfirmed(), 2, 6, 7));
  EXPECT_EQ(container.balance(FLAGS_PENDING), 0u) << "two pooled records of one key image are doubtful";
  // A confirmed record outranks the pooled ones: 40 counts, and the two pooled amounts stay out of
  // the pending sum.
  ASSERT_TRUE(add(inBlock(20), 3, 40, 7));
  EXPECT_EQ(container.balance(FLAGS_ACTUAL), 40u);
  EXPECT_EQ(container.balance(FLAGS_PENDING), 0u);
  ASSERT_TRUE(add(inBlock(20, 0), 4, 30, 7));
  EXPECT_EQ(container.balance(FLAGS_ACTUAL), 30u) << "the earlier position in the block counts";
  // The temporary transaction lives to the end of the full expression, so its reader is valid
  // during the call. The input names amount 30, that of the record which counts at this point.
  ASSERT_TRUE(container.addTransaction(inBlock(21), *TestTransaction{5, 0, {{30, 7}}, {}}.reader(), {}));
  EXPECT_EQ(container.balance(0xffff), 0u) << "spent, only the spent record is visible";
  ASSERT_NO_FATAL_FAILURE(expectBalancesMatchListing(container));
  // Taking back the spend removes one transaction and makes the 30 count again, not the 40.
  EXPECT_EQ(container.detach(21).size(), 1u);
  EXPECT_EQ(container.balance(FLAGS_ACTUAL), 30u);
  // Removes both payments of block 20 and leaves the two pooled records, which still contradict
  // each other.
  EXPECT_EQ(container.detach(20).size(), 2u);
  EXPECT_EQ(container.balance(FLAGS_ACTUAL), 0u);
  EXPECT_EQ(container.balance(FLAGS_PENDING), 0u) << "the two pooled records are still doubtful";
  // With one claimant left the doubt ends, and the first record's 5 is visible again.
  EXPECT_TRUE(container.deleteUnconfirmedTransaction(hashOf(2)));
  EXPECT_EQ(container.balance(FLAGS_PENDING), 5u);
  ASSERT_NO_FATAL_FAILURE(expectBalancesMatchListing(container));
}

// A confirmation that fails part way has moved some outputs already; they go back to the pool.
// The outputs are handed over in both orders, so that whatever order the lookup walks them in,
// one of the two fails after a move.
TEST(TransfersContainerBalanceTest, FailedConfirmationKeepsThePoolBalance) {
  Tests::RecordingLogger logger;
  TransfersContainer container(testCoinParameters(), logger, 0, [] { return START_TIME; });
  const std::vector<std::vector<uint32_t>> orders = {{0, 1, 2}, {2, 1, 0}};
  for (uint32_t number = 1; number <= orders.size(); ++number) {
    TestTransaction transaction{number, 0, {}, {1, 2, 4}};
    std::vector<IncomingOutput> outputs;
    for (uint32_t position : orders[number - 1]) {
      // The amounts 1, 2 and 4 make each partial sum distinct, and 7 is a whole transaction. Key
      // images 10 to 12 and 20 to 22 do not overlap, so visibility plays no part.
      outputs.push_back(incoming(uint64_t(1) << position, 10 * number + position, position,
                                 UNCONFIRMED_TRANSACTION_GLOBAL_OUTPUT_INDEX));
    }
    ASSERT_TRUE(container.addTransaction(unconfirmed(), *transaction.reader(), outputs));
  }
  for (uint32_t number = 1; number <= orders.size(); ++number) {
    // Too few for three outputs: with two indices, positions 0 and 1 can be given theirs before
    // position 2 fails. After each failure the full 7 + 7 = 14 must be pending again.
    for (size_t indices : {1, 2}) {
      EXPECT_THROW(container.markTransactionConfirmed(inBlock(5), hashOf(number), std::vector<uint32_t>(indices, 9)),
                   std::invalid_argument);
      EXPECT_EQ(container.balance(FLAGS_PENDING), 14u);
      EXPECT_EQ(container.balance(FLAGS_ACTUAL), 0u);
      ASSERT_NO_FATAL_FAILURE(expectBalancesMatchListing(container));
    }
  }
  // Confirming with all three indices must still work after the failed attempts. It moves 7 to the
  // actual balance, while the second transaction keeps its 7 in the pool.
  ASSERT_TRUE(container.markTransactionConfirmed(inBlock(5), hashOf(1), {7, 8, 9}));
  ASSERT_TRUE(container.advanceHeight(5));
  EXPECT_EQ(container.balance(FLAGS_ACTUAL), 7u);
  EXPECT_EQ(container.balance(FLAGS_PENDING), 7u);
}

} // namespace
} // namespace Testing
} // namespace Quorvane
