/*
 * Checks a pool wrapper that deletes transactions once they reach a timeout and then refuses the
 * same hashes for another timeout. The fixture gives the wrapper a real pool and a clock set by
 * hand, and keeps a raw pointer to the pool to look behind the wrapper. The pool stamps receive
 * times without that clock, so a test first pushes, reads the stamp, and only then sets the clock
 * relative to it. Calling clean at that point deletes the transaction and starts its refusal
 * period.
 */
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/StringTools.h"
#include "core/PoolTestTransactions.h"
#include "core/TransactionPool.h"
#include "core/TransactionPoolCleanWrapper.h"
#include "support/RecordingLogger.h"

namespace {

using namespace Quorvane;
using namespace Quorvane::Testing;

constexpr uint64_t TIMEOUT = 86400;

// Reads a clock that the test sets by hand.
class ManualTimeProvider : public ITimeProvider {
public:
  // Holds a reference, not a copy, so a later assignment to the test's variable is what the next
  // call of now returns. The variable must outlive this object.
  explicit ManualTimeProvider(const uint64_t& clock) : clock(clock) {}

  uint64_t now() override { return clock; }

private:
  const uint64_t& clock;
};

// A pool whose receive-time lookup fails from a given call on.
class FailingPool : public TransactionPool {
public:
  FailingPool(Logging::ILogger& logger, size_t failingCall) : TransactionPool(logger), failingCall(failingCall) {}

  uint64_t getTransactionReceiveTime(const Crypto::Hash& hash) const override {
    // Calls are counted from 1: with a failing call of 4, three lookups succeed and the fourth and
    // later ones throw.
    if (++calls >= failingCall) {
      throw std::runtime_error("receive time lost");
    }
    return TransactionPool::getTransactionReceiveTime(hash);
  }

private:
  const size_t failingCall;
  // Mutable because the overridden lookup is const but still has to count.
  mutable size_t calls = 0;
};

// The clock and logger are declared before the wrapper, so they are destroyed after it and its
// references to them stay valid.
class CleanWrapperTest : public testing::Test {
protected:
  // Zero selects the plain pool; another value selects the failing one, with that number as its
  // first failing call.
  explicit CleanWrapperTest(size_t failingCall = 0) {
    std::unique_ptr<TransactionPool> ownedPool = failingCall == 0 ? std::make_unique<TransactionPool>(logger)
                                                                  : std::make_unique<FailingPool>(logger, failingCall);
    // The pointer is taken before ownership moves into the wrapper, and is good for as long as the
    // wrapper lives.
    pool = ownedPool.get();
    wrapper = std::make_unique<TransactionPoolCleanWrapper>(
        std::move(ownedPool), std::make_unique<ManualTimeProvider>(clock), logger, TIMEOUT);
  }

  bool push(const CachedTransaction& transaction) {
    // The push consumes its arguments, so a copy is given away and the caller can still ask its
    // transaction for the hash. The state is computed from the copy before it is moved from.
    CachedTransaction copy(transaction);
    TransactionValidatorState state = stateOf(copy);
    return wrapper->pushTransaction(std::move(copy), std::move(state));
  }

  // Pushes and returns the receive time the pool gave it.
  uint64_t pushed(const CachedTransaction& transaction) {
    // An EXPECT, since gtest's ASSERT macros cannot be used in a function that returns a value.
    EXPECT_TRUE(push(transaction));
    // This lookup counts as a call in a FailingPool, which tests that choose a failing call must
    // allow for.
    return pool->getTransactionReceiveTime(transaction.getTransactionHash());
  }

  uint64_t clock = 0;
  Tests::RecordingLogger logger;
  TransactionPool* pool;
  std::unique_ptr<TransactionPoolCleanWrapper> wrapper;
  CachedTransaction first = cachedPoolTransaction({10, 0, {1}, paymentId(0xAA)});
  CachedTransaction second = cachedPoolTransaction({30, 0, {2}});
};

// A clock reading against a recorded time (a receive time or a deletion time): the record
// has expired exactly when the reading is `timeout` or more later.
struct AgeCase {
  const char* name;
  // Seconds from the recorded time to the reading, signed so that a case can put the clock before
  // the record.
  int64_t offset;
  bool expired;
};

// Lets gtest show the case by name in failure messages instead of dumping its bytes.
void PrintTo(const AgeCase& ageCase, std::ostream* out) {
  *out << ageCase.name;
}

// The timeout is 86400 seconds, so the border lies between 86399, still kept, and 86400, expired.
const AgeCase AGE_CASES[] = {
    {"AtOnce", 0, false},
    {"OneSecondShort", static_cast<int64_t>(TIMEOUT) - 1, false},
    {"ExactlyTimeout", static_cast<int64_t>(TIMEOUT), true},
    {"LongAfter", static_cast<int64_t>(TIMEOUT) * 5, true},
    // A clock stepped back reads as age 0, not as a huge unsigned age.
    {"ClockSteppedBackASecond", -1, false},
    {"ClockSteppedBackFar", -static_cast<int64_t>(TIMEOUT) * 3, false},
};

class AgeTest : public CleanWrapperTest, public testing::WithParamInterface<AgeCase> {};

TEST_P(AgeTest, CleanDeletesExactlyTheExpired) {
  uint64_t received = pushed(first);
  // A negative offset becomes a huge unsigned number, but the addition wraps modulo 2^64: an
  // offset of -1 gives exactly received - 1.
  clock = received + static_cast<uint64_t>(GetParam().offset);

  std::vector<Crypto::Hash> deleted = wrapper->clean();

  EXPECT_EQ(GetParam().expired, deleted == std::vector<Crypto::Hash>{first.getTransactionHash()});
  // Without this check, an unexpired case would also pass if clean returned some other non-empty
  // list.
  EXPECT_EQ(GetParam().expired, !deleted.empty());
  EXPECT_EQ(!GetParam().expired, pool->checkIfTransactionPresent(first.getTransactionHash()));
}

TEST_P(AgeTest, DeletedTransactionIsRefusedUntilItsRecordExpires) {
  // The earliest moment at which clean deletes the transaction, and so the time from which its
  // refusal is measured.
  uint64_t deletedAt = pushed(first) + TIMEOUT;
  clock = deletedAt;
  ASSERT_EQ(1u, wrapper->clean().size());
  size_t logged = logger.messages.size();

  clock = deletedAt + static_cast<uint64_t>(GetParam().offset);
  // No clean runs between the deletion and this push, so the push itself has to judge the record's
  // age: at 86399 seconds it is refused, at 86400 it is accepted.
  EXPECT_EQ(GetParam().expired, push(first));
  EXPECT_EQ(GetParam().expired, pool->checkIfTransactionPresent(first.getTransactionHash()));
  if (!GetParam().expired) {
    // Refused by the wrapper alone: the pool saw nothing and nothing was logged.
    EXPECT_EQ(logged, logger.messages.size());
    EXPECT_TRUE(wrapper->getTransactionValidationState().spentKeyImages.empty());
  }
}

// gtest builds test names from these strings, so each must be unique and hold only letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Cases, AgeTest, testing::ValuesIn(AGE_CASES),
                         [](const testing::TestParamInfo<AgeCase>& info) { return std::string(info.param.name); });

TEST_F(CleanWrapperTest, CleanLogsEachDeletionAndReturnsThemInPriorityOrder) {
  uint64_t received = pushed(first);
  pushed(second);
  // Taken before cleaning, as the pool is empty afterwards. The second transaction leads because
  // it pays 30 against 10.
  std::vector<Crypto::Hash> priority = pool->getTransactionHashes();
  ASSERT_EQ(second.getTransactionHash(), priority[0]);
  // The extra second allows for the second push being stamped one second after the first.
  clock = received + TIMEOUT + 1;

  EXPECT_EQ(priority, wrapper->clean());
  EXPECT_EQ(0u, wrapper->getTransactionCount());
  EXPECT_TRUE(wrapper->getTransactionValidationState().spentKeyImages.empty());

  std::vector<std::string> lines;
  for (const Tests::LoggedMessage& message : logger.messages) {
    // The pool logs its own pushes and removals to the same logger, so other categories are
    // skipped.
    if (message.category == "TransactionPoolCleanWrapper") {
      EXPECT_EQ(Logging::DEBUG, message.level);
      lines.push_back(message.body);
    }
  }
  std::vector<std::string> expected;
  for (const Crypto::Hash& hash : priority) {
    expected.push_back(std::string(Logging::DEFAULT) + "Deleting transaction " +
                       Common::toHex(hash.data, sizeof(hash.data)) + " from pool\n");
  }
  EXPECT_EQ(expected, lines);
}

// A refusal applies to the deleted hash alone, not to pushes in general.
TEST_F(CleanWrapperTest, OtherTransactionsArePushedDuringARefusal) {
  clock = pushed(first) + TIMEOUT;
  ASSERT_EQ(1u, wrapper->clean().size());
  EXPECT_FALSE(push(first));
  EXPECT_TRUE(push(second));
}

TEST_F(CleanWrapperTest, CleanPrunesOldRecordsEvenOnAnEmptyPool) {
  uint64_t deletedAt = pushed(first) + TIMEOUT;
  clock = deletedAt;
  ASSERT_EQ(1u, wrapper->clean().size());

  // Not yet old enough: the record survives.
  clock = deletedAt + TIMEOUT - 1;
  EXPECT_TRUE(wrapper->clean().empty());
  // The clock goes back to a time when a surviving record must refuse the push, which shows that
  // the previous clean kept it.
  clock = deletedAt + 1;
  EXPECT_FALSE(push(first));

  clock = deletedAt + TIMEOUT;
  // The result lists deleted transactions, not pruned records, so it is empty here although a
  // record goes.
  EXPECT_TRUE(wrapper->clean().empty());
  // With the record gone, a clock back at the deletion time no longer refuses the push.
  clock = deletedAt + 1;
  EXPECT_TRUE(push(first));
}

// Only deletion by clean starts a refusal; a transaction removed on request may return at once.
TEST_F(CleanWrapperTest, RemovalRecordsNothing) {
  pushed(first);
  ASSERT_TRUE(wrapper->removeTransaction(first.getTransactionHash()));
  EXPECT_FALSE(wrapper->removeTransaction(first.getTransactionHash()));
  EXPECT_TRUE(push(first));
}

TEST_F(CleanWrapperTest, QueriesGoToThePool) {
  uint64_t received = pushed(first);
  pushed(second);
  const Crypto::Hash& hash = first.getTransactionHash();

  EXPECT_EQ(2u, wrapper->getTransactionCount());
  EXPECT_EQ(pool->getTransactionHashes(), wrapper->getTransactionHashes());
  EXPECT_TRUE(wrapper->checkIfTransactionPresent(hash));
  // Addresses are compared, so the wrapper must hand out the pool's own object and not a copy.
  EXPECT_EQ(&pool->getTransaction(hash), &wrapper->getTransaction(hash));
  EXPECT_EQ(&pool->getTransactionValidationState(), &wrapper->getTransactionValidationState());
  EXPECT_EQ(received, wrapper->getTransactionReceiveTime(hash));
  EXPECT_EQ(std::vector<Crypto::Hash>{hash}, wrapper->getTransactionHashesByPaymentId(paymentId(0xAA)));
  ASSERT_EQ(2u, wrapper->getPoolTransactions().size());
  EXPECT_EQ(second.getTransactionHash(), wrapper->getPoolTransactions()[0].getTransactionHash());
  // A refusal of the pool itself comes through unchanged.
  EXPECT_FALSE(push(first));
  EXPECT_THROW(wrapper->getTransaction(cachedPoolTransaction({1, 0, {9}}).getTransactionHash()), std::runtime_error);
}

// Counting runs 1 and 2 for the pushes, 3 for the second transaction, which clean visits first,
// and 4 for the first transaction, where it throws.
class FailingCleanTest : public CleanWrapperTest {
protected:
  // The two lookups of the pushes come first; the second lookup of clean fails.
  FailingCleanTest() : CleanWrapperTest(4) {}
};

TEST_F(FailingCleanTest, FailureIsLoggedAndThrownKeepingWhatWasDeleted) {
  uint64_t received = pushed(first);
  pushed(second);
  clock = received + TIMEOUT;

  EXPECT_THROW(wrapper->clean(), std::runtime_error);
  const Tests::LoggedMessage& last = logger.messages.back();
  EXPECT_EQ("TransactionPoolCleanWrapper", last.category);
  EXPECT_EQ(Logging::WARNING, last.level);
  EXPECT_EQ(std::string(Logging::BRIGHT_YELLOW) +
                "Caught an exception: receive time lost, stopping cleaning procedure cycle\n",
            last.body);

  // The higher-priority transaction went first and stays deleted and recorded.
  EXPECT_FALSE(pool->checkIfTransactionPresent(second.getTransactionHash()));
  EXPECT_TRUE(pool->checkIfTransactionPresent(first.getTransactionHash()));
  // Its key image is free again and the clock still stands at the deletion time, so this refusal
  // comes from the record made before the failure.
  EXPECT_FALSE(push(second));
}

} // namespace
