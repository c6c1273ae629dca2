/*
 * Checks what the core tells callers about its pool: how it differs from a list of hashes they
 * already hold, what it contains and in which order, and what a single transaction looks like. The
 * shared fixture builds a short chain, starts the core and only then fills the pool, recording
 * each pooled hash under a letter. Tests write their expectations in those letters, and a name
 * without a recorded hash becomes a made-up one, which stands for a transaction the pool lacks.
 * The last test leaves the fixture aside and queries a core that was constructed but not started,
 * where the calls have to throw.
 */
#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/QueryTestCore.h"

namespace Quorvane {
namespace {

using namespace Testing;
using testing::UnorderedElementsAreArray;

// A chain of two blocks, the first holding one transaction, and a pool of A, B and C with
// fees making the priority order C, B, A.
class PoolQueries : public testing::Test {
protected:
  PoolQueries() {
    TestBlockPlan plan;
    plan.transactions = {testTransaction({90}, {10})};
    mined = test.push(plan).transactionHashes[0];
    // Puts a block above index 1, so that the hash at index 1 can stand for a caller who is behind
    // the top.
    test.push();
    test.start();
    pooled["A"] = test.poolPush(spendingTransaction({1}, 10));
    pooled["B"] = test.poolPush(spendingTransaction({2}, 20));
    pooled["C"] = test.poolPush(spendingTransaction({3}, 30));
  }

  std::vector<Crypto::Hash> hashes(const std::vector<std::string>& names) {
    std::vector<Crypto::Hash> result;
    for (const std::string& name : names) {
      // An unknown name is turned into a hash by its first character alone: "X" gives
      // testPaymentId(88). Two unknown names with the same first letter would therefore be the
      // same hash. The count check also keeps operator[] from inserting an empty entry.
      result.push_back(pooled.count(name) != 0 ? pooled[name] : testPaymentId(static_cast<uint32_t>(name[0])));
    }
    return result;
  }

  QueryTestCore test;
  Crypto::Hash mined;
  std::map<std::string, Crypto::Hash> pooled;
};

struct ChangesCase {
  const char* name;
  std::vector<std::string> known; // names outside A, B, C stand for hashes the pool never held
  std::vector<std::string> added;
  std::vector<std::string> deleted;
};

// GoogleTest finds this by its name and uses it to print a failing parameter, instead of dumping
// the bytes of the struct.
void PrintTo(const ChangesCase& changes, std::ostream* out) {
  *out << changes.name;
}

// PoolQueries already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class PoolChanges : public PoolQueries, public testing::WithParamInterface<ChangesCase> {};

TEST_P(PoolChanges, differenceAgainstTheCallersView) {
  const ChangesCase& changes = GetParam();
  Core& core = *test.core;
  std::vector<BinaryArray> added;
  // Starts with a leftover hash to show that the call replaces the contents of the list and does
  // not append to them.
  std::vector<Crypto::Hash> deleted = hashes({"stale"});
  EXPECT_TRUE(core.getPoolChanges(core.getTopBlockHash(), hashes(changes.known), added, deleted));
  EXPECT_THAT(deleted, UnorderedElementsAreArray(hashes(changes.deleted)));
  std::vector<Crypto::Hash> addedHashes;
  for (const BinaryArray& blob : added) {
    addedHashes.push_back(CachedTransaction(BinaryArray(blob)).getTransactionHash());
    // The blob must be the whole transaction as pooled, signatures included, unlike the lite
    // variant below.
    EXPECT_EQ(test.pool->getTransaction(addedHashes.back()).getTransactionBinaryArray(), blob);
  }
  EXPECT_THAT(addedHashes, UnorderedElementsAreArray(hashes(changes.added)));

  std::vector<TransactionPrefixInfo> addedPrefixes;
  deleted.clear();
  EXPECT_TRUE(core.getPoolChangesLite(core.getTopBlockHash(), hashes(changes.known), addedPrefixes, deleted));
  EXPECT_THAT(deleted, UnorderedElementsAreArray(hashes(changes.deleted)));
  addedHashes.clear();
  for (const TransactionPrefixInfo& info : addedPrefixes) {
    addedHashes.push_back(info.txHash);
    const Transaction& pooledTransaction = test.pool->getTransaction(info.txHash).getTransaction();
    // The cast to the base type leaves the signatures out of the serialization, so both sides hold
    // the prefix alone and can be compared byte by byte.
    EXPECT_EQ(makeBinaryArray(static_cast<const TransactionPrefix&>(pooledTransaction)),
              makeBinaryArray(info.txPrefix));
  }
  EXPECT_THAT(addedHashes, UnorderedElementsAreArray(hashes(changes.added)));
}

// Known hashes missing from the pool come back as deleted, and pooled ones the caller did not name
// as added. In the last case X and A are each named twice, yet X is reported once and A not at
// all.
INSTANTIATE_TEST_SUITE_P(Core, PoolChanges,
                         testing::Values(ChangesCase{"nothingKnown", {}, {"A", "B", "C"}, {}},
                                         ChangesCase{"allKnown", {"C", "A", "B"}, {}, {}},
                                         ChangesCase{"someKnown", {"B"}, {"A", "C"}, {}},
                                         ChangesCase{"goneFromPool", {"A", "X", "Y"}, {"B", "C"}, {"X", "Y"}},
                                         ChangesCase{"repeatedOnce", {"X", "X", "A", "A"}, {"B", "C"}, {"X"}}),
                         [](const testing::TestParamInfo<ChangesCase>& info) { return info.param.name; });

TEST_F(PoolQueries, changesTellWhetherTheCallerIsOnTheTop) {
  Core& core = *test.core;
  const Crypto::Hash behind = core.getBlockHashByIndex(1);
  std::vector<BinaryArray> added;
  std::vector<Crypto::Hash> deleted;
  // The result only says whether the given hash is the top block. The difference is filled in even
  // when it is false: A is known, so B and C are added and X is deleted.
  EXPECT_FALSE(core.getPoolChanges(behind, hashes({"A", "X"}), added, deleted));
  EXPECT_EQ(2u, added.size());
  EXPECT_EQ(hashes({"X"}), deleted);

  std::vector<TransactionPrefixInfo> prefixes;
  // A hash that belongs to no block also counts as not being on the top. The list still holds X
  // from the call before, so its emptiness afterwards shows that it was reset.
  EXPECT_FALSE(core.getPoolChangesLite(testPaymentId(1), {}, prefixes, deleted));
  EXPECT_EQ(3u, prefixes.size());
  EXPECT_TRUE(deleted.empty());
}

TEST_F(PoolQueries, contentsInPriorityOrder) {
  Core& core = *test.core;
  EXPECT_EQ(hashes({"C", "B", "A"}), core.getPoolTransactionHashes());
  EXPECT_EQ(3u, core.getPoolTransactionCount());
  const std::vector<Transaction> transactions = core.getPoolTransactions();
  ASSERT_EQ(3u, transactions.size());
  const std::vector<Crypto::Hash> order = hashes({"C", "B", "A"});
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(order[i], CachedTransaction(Transaction(transactions[i])).getTransactionHash());
  }
}

TEST_F(PoolQueries, oneTransactionWithItsSignatures) {
  Core& core = *test.core;
  Transaction transaction;
  ASSERT_TRUE(core.getPoolTransaction(pooled["B"], transaction));
  EXPECT_EQ(test.pool->getTransaction(pooled["B"]).getTransactionBinaryArray(), makeBinaryArray(transaction));
  EXPECT_EQ(1u, transaction.signatures.size());
  EXPECT_TRUE(core.hasPoolTransaction(pooled["B"]));

  // In a block, not in the pool.
  EXPECT_FALSE(core.getPoolTransaction(mined, transaction));
  EXPECT_FALSE(core.hasPoolTransaction(mined));
  // This query looks in the blocks as well, while the two pool queries above must not find a mined
  // transaction.
  EXPECT_TRUE(core.hasTransaction(mined));
}

TEST(PoolQueriesBeforeLoad, throw) {
  QueryTestCore test;
  // Constructed without the start that the fixture performs, so the calls must fail before their
  // empty arguments matter.
  Core& core = test.construct();
  std::vector<BinaryArray> added;
  std::vector<Crypto::Hash> deleted;
  Transaction transaction;
  EXPECT_THROW(core.getPoolChanges({}, {}, added, deleted), std::system_error);
  EXPECT_THROW(core.getPoolTransaction({}, transaction), std::system_error);
  EXPECT_THROW(core.getPoolTransactions(), std::system_error);
}

} // namespace
} // namespace Quorvane
