/*
 * Checks the transaction pool directly: priority order, key image conflicts, lookups by hash and
 * payment id, and removal. Most tests push through a fixture helper that derives the state from
 * the transaction, then compare three views of the result: the return value, the last log line and
 * the key images the pool holds as spent. Refused operations must leave the count and the spent
 * images as they were. The order rules are driven by a table of fees and sizes, plus one direct
 * test of the comparison for receive times.
 */
#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/StringTools.h"
#include "core/PoolTestTransactions.h"
#include "core/TransactionPool.h"
#include "support/RecordingLogger.h"

namespace {

using namespace Quorvane;
using namespace Quorvane::Testing;

// The largest 64-bit value, 2^64 - 1, used to build fees whose products overflow 64 bits.
constexpr uint64_t MAX = ~uint64_t(0);

std::string hex(const Crypto::Hash& hash) {
  return Common::toHex(hash.data, sizeof(hash.data));
}

class TransactionPoolTest : public testing::Test {
protected:
  // Pushes with the transaction's own key images as its state.
  bool push(const CachedTransaction& transaction) {
    // The pool takes its argument by move, so a copy is given up and the test can go on using its
    // own transaction.
    CachedTransaction copy(transaction);
    TransactionValidatorState state = stateOf(copy);
    return pool.pushTransaction(std::move(copy), std::move(state));
  }

  // Matches category, level and the whole text, but of the newest message only, so it has to be
  // called right after the operation it checks. With no messages it answers false.
  bool loggedLast(const std::string& text) const {
    if (logger.messages.empty()) {
      return false;
    }

    const Tests::LoggedMessage& last = logger.messages.back();
    return last.category == "TransactionPool" && last.level == Logging::DEBUG &&
           last.body == std::string(Logging::DEFAULT) + text + "\n";
  }

  // Reduces each spent key image to its first byte, which is enough while a test's images differ
  // there. Sorting makes the comparison independent of the order in which the pool holds them.
  std::vector<uint8_t> spentBytes() const {
    std::vector<uint8_t> bytes;
    for (const Crypto::KeyImage& image : pool.getTransactionValidationState().spentKeyImages) {
      bytes.push_back(image.data[0]);
    }
    std::sort(bytes.begin(), bytes.end());
    return bytes;
  }

  Tests::RecordingLogger logger;
  TransactionPool pool{logger};
};

// One row of the priority table: what goes in, and the order in which it must come out.
struct OrderCase {
  const char* name;
  // Pushed in this order; each gets its own key image.
  std::vector<PoolTransactionFacts> pushed;
  // Positions in `pushed`, highest priority first.
  std::vector<size_t> expected;
};

// Gives gtest a readable name to print for a failing row.
void PrintTo(const OrderCase& orderCase, std::ostream* out) {
  *out << orderCase.name;
}

// The first two values are fee and size. Fees per byte compare as cross products: for {10, 100}
// and {21, 200}, 10 * 200 = 2000 is below 21 * 100 = 2100, so the larger transaction leads. In the
// first wide case the products are 150 * 2^64 - 300 and 151 * 2^64 - 453: the second is greater,
// though its low 64 bits are smaller. With equal high halves, both are 25 and the first product is
// greater by just 96.
const OrderCase ORDER_CASES[] = {
    {"EqualFeePerByteSmallerFirst", {{20, 200}, {10, 100}}, {1, 0}},
    {"HigherFeePerByteFirst", {{20, 100}, {30, 100}, {25, 100}}, {1, 2, 0}},
    {"FeePerByteBeatsSize", {{10, 100}, {21, 200}}, {1, 0}},
    {"ZeroFeeLast", {{0, 100}, {1, 200}}, {1, 0}},
    {"ZeroFeesBySize", {{0, 200}, {0, 100}, {5, 300}}, {2, 1, 0}},
    {"EqualInAllKeepPushOrder", {{7, 120, {}, {}, 1}, {7, 120, {}, {}, 2}, {7, 120, {}, {}, 3}}, {0, 1, 2}},
    // Products beyond 64 bits whose low halves alone would order them the other way.
    {"WideProductsCompareExactly", {{MAX - 1, 151}, {MAX - 2, 150}}, {1, 0}},
    {"WideProductsCompareExactlyReversed", {{MAX - 2, 150}, {MAX - 1, 151}}, {0, 1}},
    // Equal high halves: the low halves decide, against the smaller size.
    {"WideProductsWithEqualHighHalves", {{4657802878611661784u, 101}, {uint64_t(1) << 62, 100}}, {0, 1}},
    {"WideProductsEqual", {{MAX - 1, 150}, {(MAX - 1) / 2, 75}}, {1, 0}},
};

class PoolOrderTest : public TransactionPoolTest, public testing::WithParamInterface<OrderCase> {};

TEST_P(PoolOrderTest, HashesAndCopiesComeInPriorityOrder) {
  std::vector<Crypto::Hash> pushedHashes;
  uint8_t image = 1;
  // Copied by value because the key image is filled in here. Each transaction gets a different
  // one, or the pool would refuse the later pushes as conflicts.
  for (PoolTransactionFacts facts : GetParam().pushed) {
    facts.keyImages = {image++};
    CachedTransaction transaction = cachedPoolTransaction(facts);
    // Confirms that the helper produced exactly the size and fee of the row; otherwise the order
    // would be tested on other numbers.
    ASSERT_EQ(facts.size, transaction.getTransactionBinaryArray().size());
    ASSERT_EQ(facts.fee, transaction.getTransactionFee());
    pushedHashes.push_back(transaction.getTransactionHash());
    ASSERT_TRUE(push(transaction));
  }

  std::vector<Crypto::Hash> expected;
  // Turns positions into hashes: {1, 0} expects the hash pushed second, then the one pushed first.
  for (size_t position : GetParam().expected) {
    expected.push_back(pushedHashes[position]);
  }

  EXPECT_EQ(expected, pool.getTransactionHashes());
  std::vector<Crypto::Hash> copied;
  // The copies come from a separate call, which must follow the same order as the hashes.
  for (const CachedTransaction& transaction : pool.getPoolTransactions()) {
    copied.push_back(transaction.getTransactionHash());
  }
  EXPECT_EQ(expected, copied);
}

// The row names become part of the test names, so they must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(Cases, PoolOrderTest, testing::ValuesIn(ORDER_CASES),
                         [](const testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.name); });

// Compares entries directly, because the pool sets receive times itself and a test cannot choose
// them through a push. Both entries hold the same transaction, so only the times 1000 and 1001 can
// decide.
TEST(TransactionPriorityOrderTest, LaterReceiveTimeGoesAfterAnEqualTransaction) {
  CachedTransaction transaction = cachedPoolTransaction({9, 110, {1}});
  PoolTransactionEntry earlier{1000, transaction, std::nullopt};
  PoolTransactionEntry later{1001, transaction, std::nullopt};
  TransactionPriorityOrder order;
  EXPECT_TRUE(order(earlier, later));
  EXPECT_FALSE(order(later, earlier));
  // An entry must not come before itself; sorted containers and algorithms rely on such a strict
  // order.
  EXPECT_FALSE(order(earlier, earlier));
}

TEST_F(TransactionPoolTest, PushStoresTheTransactionAndItsKeyImages) {
  CachedTransaction transaction = cachedPoolTransaction({50, 0, {3, 4}});
  const Crypto::Hash hash = transaction.getTransactionHash();
  // Readings on both sides of the push bracket the stamp, so the test holds even if the second
  // changes in between.
  uint64_t before = static_cast<uint64_t>(std::time(nullptr));
  ASSERT_TRUE(push(transaction));
  uint64_t after = static_cast<uint64_t>(std::time(nullptr));

  EXPECT_TRUE(loggedLast("pushed transaction " + hex(hash) + " to pool"));
  EXPECT_EQ(1u, pool.getTransactionCount());
  EXPECT_TRUE(pool.checkIfTransactionPresent(hash));
  EXPECT_EQ(transaction.getTransactionBinaryArray(), pool.getTransaction(hash).getTransactionBinaryArray());
  EXPECT_GE(pool.getTransactionReceiveTime(hash), before);
  EXPECT_LE(pool.getTransactionReceiveTime(hash), after);
  EXPECT_EQ((std::vector<uint8_t>{3, 4}), spentBytes());
}

TEST_F(TransactionPoolTest, SharedKeyImageIsRefusedUntilTheSpenderLeaves) {
  CachedTransaction first = cachedPoolTransaction({10, 0, {1, 2}});
  // Shares image 2 with the first transaction and pays twice the fee, which does not let it
  // displace the one already in the pool.
  CachedTransaction rival = cachedPoolTransaction({20, 0, {2, 5}});
  ASSERT_TRUE(push(first));

  EXPECT_FALSE(push(rival));
  EXPECT_TRUE(loggedLast("pushTransaction: failed to merge states, some keys already used"));
  EXPECT_EQ(1u, pool.getTransactionCount());
  EXPECT_FALSE(pool.checkIfTransactionPresent(rival.getTransactionHash()));
  // Image 5 was free, yet it must not be left behind by the refused push: the images are either
  // all merged or not at all.
  EXPECT_EQ((std::vector<uint8_t>{1, 2}), spentBytes());

  ASSERT_TRUE(pool.removeTransaction(first.getTransactionHash()));
  EXPECT_TRUE(loggedLast("transaction " + hex(first.getTransactionHash()) + " removed from pool"));
  EXPECT_TRUE(spentBytes().empty());

  // Removal released image 2, so the same rival now gets in.
  EXPECT_TRUE(push(rival));
  EXPECT_EQ((std::vector<uint8_t>{2, 5}), spentBytes());
}

TEST_F(TransactionPoolTest, DuplicateHashIsReportedBeforeClashingKeyImages) {
  CachedTransaction transaction = cachedPoolTransaction({10, 0, {1}});
  ASSERT_TRUE(push(transaction));
  // This push repeats both the hash and the key image. The log line shows that the hash is checked
  // first.
  EXPECT_FALSE(push(transaction));
  EXPECT_TRUE(loggedLast("pushTransaction: transaction hash already present in index"));

  // The same hash with a state that clashes nowhere is refused too.
  CachedTransaction copy(transaction);
  // An empty state cannot conflict, so the hash alone must be enough for the refusal.
  EXPECT_FALSE(pool.pushTransaction(std::move(copy), TransactionValidatorState{}));
  EXPECT_TRUE(loggedLast("pushTransaction: transaction hash already present in index"));
  EXPECT_EQ(1u, pool.getTransactionCount());
  EXPECT_EQ(std::vector<uint8_t>{1}, spentBytes());
}

TEST_F(TransactionPoolTest, PoolStateIsTheUnionOfThePushedStates) {
  // The state handed in is what the pool keeps, whatever the transaction's inputs.
  CachedTransaction transaction = cachedPoolTransaction({10, 0, {1}});
  TransactionValidatorState state;
  // Differs on purpose from the transaction's own image 1, so the spent images reveal which of the
  // two the pool used.
  state.spentKeyImages = {keyImage(7), keyImage(8)};
  ASSERT_TRUE(pool.pushTransaction(CachedTransaction(transaction), std::move(state)));
  EXPECT_EQ((std::vector<uint8_t>{7, 8}), spentBytes());

  CachedTransaction other = cachedPoolTransaction({10, 0, {9}});
  TransactionValidatorState clashing;
  // Image 9 is new and 8 is already spent. The one clash refuses the push, and 9 must not remain.
  clashing.spentKeyImages = {keyImage(9), keyImage(8)};
  EXPECT_FALSE(pool.pushTransaction(CachedTransaction(other), std::move(clashing)));
  EXPECT_EQ((std::vector<uint8_t>{7, 8}), spentBytes());
}

TEST_F(TransactionPoolTest, RemovingAnAbsentHashChangesNothing) {
  CachedTransaction kept = cachedPoolTransaction({10, 0, {1}});
  CachedTransaction absent = cachedPoolTransaction({10, 0, {2}});
  ASSERT_TRUE(push(kept));

  // The hash belongs to a well-formed transaction that was never pushed; the one in the pool and
  // its key image must survive the attempt.
  EXPECT_FALSE(pool.removeTransaction(absent.getTransactionHash()));
  EXPECT_TRUE(loggedLast("removeTransaction: transaction not found"));
  EXPECT_EQ(1u, pool.getTransactionCount());
  EXPECT_EQ(std::vector<uint8_t>{1}, spentBytes());
}

TEST_F(TransactionPoolTest, RemovalTakesTheEntryOutOfEveryIndex) {
  CachedTransaction paying = cachedPoolTransaction({10, 0, {1}, paymentId(0xAA)});
  // Shares the payment id with the removed transaction, so the query by id must lose one entry and
  // keep the other.
  CachedTransaction other = cachedPoolTransaction({30, 0, {2}, paymentId(0xAA)});
  ASSERT_TRUE(push(paying));
  ASSERT_TRUE(push(other));
  ASSERT_TRUE(pool.removeTransaction(paying.getTransactionHash()));

  EXPECT_FALSE(pool.checkIfTransactionPresent(paying.getTransactionHash()));
  EXPECT_EQ(std::vector<Crypto::Hash>{other.getTransactionHash()}, pool.getTransactionHashes());
  EXPECT_EQ(std::vector<Crypto::Hash>{other.getTransactionHash()},
            pool.getTransactionHashesByPaymentId(paymentId(0xAA)));
  EXPECT_EQ(1u, pool.getPoolTransactions().size());
}

TEST_F(TransactionPoolTest, PaymentIdQueryFindsExactlyTheCarriers) {
  EXPECT_TRUE(pool.getTransactionHashesByPaymentId(paymentId(0xAA)).empty());

  CachedTransaction first = cachedPoolTransaction({10, 0, {1}, paymentId(0xAA)});
  CachedTransaction second = cachedPoolTransaction({20, 0, {2}, paymentId(0xAA)});
  CachedTransaction third = cachedPoolTransaction({30, 0, {3}, paymentId(0xBB)});
  CachedTransaction none = cachedPoolTransaction({40, 0, {4}});
  // Pointers are listed so that the transactions are not copied into the initializer list.
  for (const CachedTransaction* transaction : {&first, &second, &third, &none}) {
    ASSERT_TRUE(push(*transaction));
  }

  std::vector<Crypto::Hash> found = pool.getTransactionHashesByPaymentId(paymentId(0xAA));
  ASSERT_EQ(2u, found.size());
  // Either order is accepted: unlike the listing of the whole pool, this query is not held to
  // priority order.
  EXPECT_TRUE((found[0] == first.getTransactionHash() && found[1] == second.getTransactionHash()) ||
              (found[1] == first.getTransactionHash() && found[0] == second.getTransactionHash()));
  EXPECT_EQ(std::vector<Crypto::Hash>{third.getTransactionHash()},
            pool.getTransactionHashesByPaymentId(paymentId(0xBB)));
  EXPECT_TRUE(pool.getTransactionHashesByPaymentId(paymentId(0xCC)).empty());
  // Transactions without an id are not found under the all-zero id.
  EXPECT_TRUE(pool.getTransactionHashesByPaymentId(Crypto::NULL_HASH).empty());
}

TEST_F(TransactionPoolTest, AbsentHashLookupsThrow) {
  // The pool is not empty, so the lookups must fail on the hash itself.
  ASSERT_TRUE(push(cachedPoolTransaction({10, 0, {1}})));
  Crypto::Hash absent = cachedPoolTransaction({10, 0, {2}}).getTransactionHash();
  EXPECT_THROW(pool.getTransaction(absent), std::runtime_error);
  EXPECT_THROW(pool.getTransactionReceiveTime(absent), std::runtime_error);
}

// On a fresh pool the listings return empty results and do not throw, unlike lookups of a single
// absent hash.
TEST_F(TransactionPoolTest, EmptyPoolListsNothing) {
  EXPECT_EQ(0u, pool.getTransactionCount());
  EXPECT_TRUE(pool.getTransactionHashes().empty());
  EXPECT_TRUE(pool.getPoolTransactions().empty());
  EXPECT_TRUE(spentBytes().empty());
}

} // namespace
