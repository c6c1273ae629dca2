// Pool admission, block submission and the pool-cleaning context.

#include <chrono>
#include <ctime>
#include <functional>
#include <optional>
#include <stdexcept>

#include <gtest/gtest.h>

#include "core/AddBlockErrorCategory.h"
#include "core/BlockValidationErrorCategory.h"
#include "core/CoreHarness.h"
#include "core/TransactionPool.h"
#include "core/TransactionPoolCleanWrapper.h"
#include "system/InterruptedException.h"
#include "system/SleepTimer.h"
#include "system/SpawnGroup.h"

namespace {

using namespace Quorvane;
using namespace Quorvane::Testing;
using error::AddBlockErrorCode;
using error::BlockValidationError;
using Reason = Messages::DeleteTransaction::Reason;

constexpr uint64_t FEE = 10;
constexpr uint64_t RING_AMOUNT = 100;
// The fusion cases spend twelve of these at once, so the count must not fall below that.
constexpr size_t RING_OUTPUTS = 14;

// Hashes a copy, which leaves the caller's transaction free for further use.
Crypto::Hash hashOf(const Transaction& transaction) {
  return CachedTransaction(Transaction(transaction)).getTransactionHash();
}

// A chain with fourteen outputs of one amount to spend, above trusted blocks.
class PoolFixture {
public:
  explicit PoolFixture(CoreOptions options = {}) : harness(upgradesOff, std::nullopt) {
    harness.startAboveTrustedBlocks(12, std::move(options));
    const ChainOutput funding = harness.chain.spendableOutputs().at(0);
    std::vector<uint64_t> amounts(RING_OUTPUTS, RING_AMOUNT);
    // The change output takes what is left after 14 outputs of 100 and the fee of 10. The funding
    // output must therefore hold at least 1410, or the unsigned subtraction would wrap.
    amounts.push_back(funding.amount - RING_OUTPUTS * RING_AMOUNT - FEE);
    harness.grow({harness.chain.spend({funding}, 1, amounts)});
    // Drops the messages of the set-up, so that a test can compare the full list of messages with
    // what it caused itself.
    harness.takeMessages();
  }

  // The index counts the outputs of this one amount, so the set-up provides 0 to 13; at() throws
  // for an index beyond the last.
  ChainOutput ringOutput(size_t globalIndex) const { return harness.chain.outputsOf(RING_AMOUNT).at(globalIndex); }

  Transaction spend(size_t globalIndex, uint64_t fee = FEE) const {
    // One input of 100 pays one output, and the difference is the fee: the default 10 gives an
    // output of 90. A fee above 100 would wrap.
    return harness.chain.spend({ringOutput(globalIndex)}, 1, {RING_AMOUNT - fee});
  }

  // The first message that satisfies the test, or none within the time.
  std::optional<Seen> waitFor(const std::function<bool(const Seen&)>& wanted,
                              std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    // A block index no chain in these tests comes near, so the marker cannot be mistaken for a
    // real block message.
    const uint32_t timeoutMarker = 0xFFFFFFFE;
    // The deadline arrives as a message through the same queue, so the loop below has only one
    // thing to wait on. The group lives until the function returns, and its destructor then
    // interrupts a sleep still in progress, which is why the context catches InterruptedException.
    System::SpawnGroup watchdog(harness.dispatcher);
    watchdog.spawn([&] {
      try {
        System::SleepTimer(harness.dispatcher).sleep(timeout);
        harness.queue.push(BlockchainMessage(Messages::NewBlock{timeoutMarker, {}}));
      } catch (const System::InterruptedException&) {
      }
    });

    for (;;) {
      // The message is converted before the pop, which removes the element it is read from.
      // Messages that do not match are consumed as well, so a later takeMessages() will not show
      // them.
      Seen message = seen(harness.queue.front());
      harness.queue.pop();
      if (message.type == BlockchainMessage::Type::NewBlock && message.index == timeoutMarker) {
        return std::nullopt;
      }
      if (wanted(message)) {
        return message;
      }
    }
  }

  CoreHarness harness;
};

class CorePoolTest : public PoolFixture, public testing::Test {};

TEST_F(CorePoolTest, anAcceptedTransactionIsAnnouncedOnce) {
  const Transaction transaction = spend(0);
  EXPECT_TRUE(harness.core->addTransactionToPool(makeBinaryArray(transaction)));
  EXPECT_FALSE(harness.core->addTransactionToPool(makeBinaryArray(transaction)));

  // Comparing the whole list shows that the refused second attempt announced nothing.
  EXPECT_EQ(std::vector<Seen>{addTransaction(hashOf(transaction))}, harness.takeMessages());
  EXPECT_TRUE(harness.core->hasPoolTransaction(hashOf(transaction)));
  EXPECT_EQ(1u, harness.core->getPoolTransactionCount());
  EXPECT_TRUE(harness.logged(Logging::DEBUG, "Transaction " + hexOf(hashOf(transaction)) + " has been added to pool"));
  EXPECT_TRUE(harness.logged(Logging::DEBUG,
                             "Failed to push transaction " + hexOf(hashOf(transaction)) + " to pool, already exists"));
}

TEST_F(CorePoolTest, bytesThatAreNoTransactionAreRefused) {
  EXPECT_FALSE(harness.core->addTransactionToPool({0x01, 0x02, 0x03}));
  EXPECT_TRUE(harness.logged(Logging::WARNING, "Couldn't add transaction to pool due to deserialization error"));
  EXPECT_TRUE(harness.takeMessages().empty());
}

TEST_F(CorePoolTest, twoPooledTransactionsNeverSpendOneOutput) {
  EXPECT_TRUE(harness.core->addTransactionToPool(makeBinaryArray(spend(0, FEE))));
  // The other fee makes this a different transaction with its own hash, so it is the shared output
  // that gets it refused and not the check for duplicates. Paying more does not replace the pooled
  // one.
  EXPECT_FALSE(harness.core->addTransactionToPool(makeBinaryArray(spend(0, 2 * FEE))));
  EXPECT_EQ(1u, harness.core->getPoolTransactionCount());
}

struct AdmissionCase {
  const char* name;
  std::function<Transaction(PoolFixture&)> transaction;
  bool accepted;
  Logging::LogLevel level;
  // Null when no log message is expected; the level is then ignored.
  const char* reason;
};

class AdmissionTest : public PoolFixture, public testing::TestWithParam<AdmissionCase> {};

TEST_P(AdmissionTest, decidesByValidityThenSizeThenFee) {
  const Transaction transaction = GetParam().transaction(*this);
  EXPECT_EQ(GetParam().accepted, harness.core->addTransactionToPool(makeBinaryArray(transaction)));
  // The return value and the contents of the pool must agree, whichever way the decision went.
  EXPECT_EQ(GetParam().accepted, harness.core->hasPoolTransaction(hashOf(transaction)));
  if (GetParam().reason != nullptr) {
    EXPECT_TRUE(harness.logged(GetParam().level, "Transaction " + hexOf(hashOf(transaction)) +
                                                     " is not valid. Reason: " + GetParam().reason))
        << GetParam().reason;
  }
}

const AdmissionCase admissionCases[] = {
    {"theMinimumFee", [](PoolFixture& pool) { return pool.spend(0, 1); }, true, Logging::DEBUG, nullptr},
    {"noFee", [](PoolFixture& pool) { return pool.spend(0, 0); }, false, Logging::WARNING,
     "fee is too small and it's not a fusion transaction"},
    {"fusionWithoutFee",
     [](PoolFixture& pool) {
       // Twelve inputs of 100 merged into the round pieces of 1200.
       std::vector<ChainOutput> inputs;
       for (size_t index = 0; index < 12; ++index) {
         inputs.push_back(pool.ringOutput(index));
       }
       // Twelve times 100 equals 200 plus 1000, so no fee is left, and the transaction passes only
       // because it counts as a fusion. The outputs have to be in ascending order for that.
       return pool.harness.chain.spend(inputs, 1, {200, 1000});
     },
     true, Logging::DEBUG, nullptr},
    {"fusionPiecesOutOfOrder",
     [](PoolFixture& pool) {
       std::vector<ChainOutput> inputs;
       for (size_t index = 0; index < 12; ++index) {
         inputs.push_back(pool.ringOutput(index));
       }
       // The same inputs and sum as above with the outputs swapped. It no longer counts as a
       // fusion, so the ordinary fee rule applies and the zero fee is refused.
       return pool.harness.chain.spend(inputs, 1, {1000, 200});
     },
     false, Logging::WARNING, "fee is too small and it's not a fusion transaction"},
    {"twiceTheMedianLessTheMinerReserve",
     [](PoolFixture& pool) {
       Transaction transaction = pool.spend(0);
       // The limit is 20000 less 600, which is 19400 bytes. An extra field of 19200 leaves 200
       // bytes for the rest of the transaction, so the total stays within it.
       transaction.extra.resize(20000 - 600 - 200);
       // The signatures cover the prefix, and the extra field is part of the prefix. Without
       // signing again the transaction would be refused for its signature, and the case would no
       // longer test the size.
       TestChain::sign(transaction, {pool.ringOutput(0)}, {{pool.ringOutput(0)}});
       return transaction;
     },
     true, Logging::DEBUG, nullptr},
    {"beyondTwiceTheMedianLessTheMinerReserve",
     [](PoolFixture& pool) {
       Transaction transaction = pool.spend(0);
       // The extra field alone now takes the full 19400 bytes, so the inputs, outputs and
       // signatures push the transaction over the limit.
       transaction.extra.resize(20000 - 600);
       TestChain::sign(transaction, {pool.ringOutput(0)}, {{pool.ringOutput(0)}});
       return transaction;
     },
     false, Logging::WARNING, "transaction is too big ("},
    {"forgedSignature",
     [](PoolFixture& pool) {
       Transaction transaction = pool.spend(0);
       // Flipping one bit always changes the byte but keeps the length, so the transaction still
       // deserializes and fails only when its signature is checked.
       transaction.signatures[0][0].data[40] ^= 1;
       return transaction;
     },
     false, Logging::DEBUG, "Transaction has input with invalid signature"},
};

INSTANTIATE_TEST_SUITE_P(Core, AdmissionTest, testing::ValuesIn(admissionCases),
                         [](const testing::TestParamInfo<AdmissionCase>& info) { return info.param.name; });

TEST_F(CorePoolTest, theSizeLimitIsNamedInTheRefusal) {
  Transaction transaction = spend(0);
  transaction.extra.resize(30000);
  TestChain::sign(transaction, {ringOutput(0)}, {{ringOutput(0)}});
  // Measured after the final signing, since the refusal quotes the exact size of the bytes that
  // were submitted.
  const size_t size = makeBinaryArray(transaction).size();
  EXPECT_FALSE(harness.core->addTransactionToPool(makeBinaryArray(transaction)));
  EXPECT_TRUE(harness.logged(Logging::WARNING, "Transaction " + hexOf(hashOf(transaction)) +
                                                   " is not valid. Reason: transaction is too big (" +
                                                   std::to_string(size) + "). Maximum allowed size is 19400"));
}

// A node still syncing inside the checkpoint zone takes blocks on the checkpoints' word, but
// nothing vouches for a loose transaction: it is relayed and mined, so it is checked in full.
struct SyncingAdmissionCase {
  const char* name;
  std::function<Transaction(PoolFixture&)> transaction;
  const char* reason;
};

class SyncingAdmissionTest : public testing::TestWithParam<SyncingAdmissionCase> {
protected:
  static CoreOptions checkpointFarAhead() {
    CoreOptions options;
    // The chain of these tests stays far below index 1000, so every block it has lies within the
    // checkpoint zone and the checkpoint itself is never reached.
    options.checkpoints.emplace_back(1000, Crypto::Hash{});
    return options;
  }

  PoolFixture pool{checkpointFarAhead()};
};

TEST_P(SyncingAdmissionTest, refusesWhatOnlyACheckpointCouldExcuse) {
  const Transaction transaction = GetParam().transaction(pool);
  EXPECT_FALSE(pool.harness.core->addTransactionToPool(makeBinaryArray(transaction)));
  EXPECT_FALSE(pool.harness.core->hasPoolTransaction(hashOf(transaction)));
  EXPECT_TRUE(pool.harness.logged(Logging::DEBUG, "Transaction " + hexOf(hashOf(transaction)) +
                                                      " is not valid. Reason: " + GetParam().reason));
  // A refused transaction must not be announced either, as an announcement is what would get it
  // relayed.
  EXPECT_TRUE(pool.harness.takeMessages().empty());
}

const SyncingAdmissionCase syncingAdmissionCases[] = {
    {"forgedSignature",
     [](PoolFixture& pool) {
       Transaction transaction = pool.spend(0);
       transaction.signatures[0][0].data[40] ^= 1;
       return transaction;
     },
     "Transaction has input with invalid signature"},
    {"spentOutput",
     [](PoolFixture& pool) {
       const Transaction first = pool.spend(0);
       // Mines the first spend, so the output is spent in the chain and not merely claimed by
       // another pooled transaction.
       pool.harness.grow({first});
       // The new block has sent messages of its own, which would break the test's final check that
       // there are none.
       pool.harness.takeMessages();
       // The doubled fee gives a transaction with a different hash, so the refusal comes from the
       // spent output. The expected reason speaks of the queue although the first spend is in a
       // block.
       return pool.spend(0, 2 * FEE);
     },
     "Transaction is already present in the queue"},
};

INSTANTIATE_TEST_SUITE_P(Core, SyncingAdmissionTest, testing::ValuesIn(syncingAdmissionCases),
                         [](const testing::TestParamInfo<SyncingAdmissionCase>& info) { return info.param.name; });

// Submission of mined templates

TEST_F(CorePoolTest, aSubmittedTemplateIsCompletedFromThePool) {
  const Transaction first = spend(0);
  const Transaction second = spend(1, 2 * FEE);
  ASSERT_TRUE(harness.core->addTransactionToPool(makeBinaryArray(first)));
  ASSERT_TRUE(harness.core->addTransactionToPool(makeBinaryArray(second)));
  // Removes the two announcements of pooled transactions, leaving only what the submission sends.
  harness.takeMessages();

  const TestBlock block = harness.chain.nextBlock({first, second});
  EXPECT_EQ(AddBlockErrorCode::ADDED_TO_MAIN_CHAIN, harness.core->submitBlock(makeBinaryArray(block.block)));
  // The block went straight to the core, so the harness's own chain has to be brought level by
  // hand.
  harness.chain.append(block);

  EXPECT_EQ(block.hash, harness.core->getTopBlockHash());
  const RawBlock stored = harness.storage->getBlockByIndex(block.index);
  EXPECT_EQ(makeBinaryArray(block.block), stored.block);
  // The stored order is that of the template, first before second, although the pool would rank
  // the second higher for its fee.
  EXPECT_EQ((std::vector<BinaryArray>{makeBinaryArray(first), makeBinaryArray(second)}), stored.transactions);
  EXPECT_EQ(0u, harness.core->getPoolTransactionCount());
  // The order of messages is part of the expectation. Each pooled transaction leaves as no longer
  // valid, the one with the higher fee first, so the message for transactions in the block comes
  // with no hashes. The new block is announced last.
  EXPECT_EQ((std::vector<Seen>{deleteTransaction({hashOf(second)}, Reason::NO_LONGER_VALID),
                               deleteTransaction({hashOf(first)}, Reason::NO_LONGER_VALID),
                               deleteTransaction({}, Reason::IN_BLOCK), newBlock(block.index, block.hash)}),
            harness.takeMessages());
}

TEST_F(CorePoolTest, aTemplateWithoutTransactionsIsSubmittedAsItIs) {
  const TestBlock block = harness.chain.nextBlock();
  EXPECT_EQ(AddBlockErrorCode::ADDED_TO_MAIN_CHAIN, harness.core->submitBlock(makeBinaryArray(block.block)));
  EXPECT_TRUE(harness.storage->getBlockByIndex(block.index).transactions.empty());
}

TEST_F(CorePoolTest, aTemplateNamingATransactionOutsideThePoolIsRefused) {
  const Transaction pooled = spend(0);
  const Transaction missing = spend(1);
  ASSERT_TRUE(harness.core->addTransactionToPool(makeBinaryArray(pooled)));
  const TestBlock block = harness.chain.nextBlock({pooled, missing});

  EXPECT_EQ(BlockValidationError::TRANSACTION_ABSENT_IN_POOL, harness.core->submitBlock(makeBinaryArray(block.block)));
  EXPECT_TRUE(
      harness.logged(Logging::WARNING, "The transaction " + hexOf(hashOf(missing)) + " is absent in transaction pool"));
  EXPECT_FALSE(harness.core->hasBlock(block.hash));
  // A refused template takes nothing out of the pool, so the transaction that was found there can
  // still go into another block.
  EXPECT_TRUE(harness.core->hasPoolTransaction(hashOf(pooled)));
}

TEST_F(CorePoolTest, bytesThatAreNoTemplateAreRefused) {
  EXPECT_EQ(AddBlockErrorCode::DESERIALIZATION_ERROR, harness.core->submitBlock({0x07, 0x07}));
  EXPECT_TRUE(harness.logged(Logging::WARNING, "Couldn't deserialize block template"));
}

// Cleaning

class ManualClock : public ITimeProvider {
public:
  // Keeps a reference and not a copy: a test moves the time by assigning to its variable, which
  // must outlive the clock.
  explicit ManualClock(const uint64_t& seconds) : seconds(seconds) {}

  uint64_t now() override { return seconds; }

private:
  const uint64_t& seconds;
};

// Forwards to a real pool; its first cleaning pass fails.
class FailingFirstCleanPool : public ITransactionPoolCleanWrapper {
public:
  // Takes ownership of the real pool, to which everything but the first clean() is passed on.
  explicit FailingFirstCleanPool(std::unique_ptr<ITransactionPoolCleanWrapper> pool) : pool(std::move(pool)) {}

  bool pushTransaction(CachedTransaction&& transaction, TransactionValidatorState&& state) override {
    return pool->pushTransaction(std::move(transaction), std::move(state));
  }
  const CachedTransaction& getTransaction(const Crypto::Hash& hash) const override {
    return pool->getTransaction(hash);
  }
  bool removeTransaction(const Crypto::Hash& hash) override { return pool->removeTransaction(hash); }
  size_t getTransactionCount() const override { return pool->getTransactionCount(); }
  std::vector<Crypto::Hash> getTransactionHashes() const override { return pool->getTransactionHashes(); }
  bool checkIfTransactionPresent(const Crypto::Hash& hash) const override {
    return pool->checkIfTransactionPresent(hash);
  }
  const TransactionValidatorState& getTransactionValidationState() const override {
    return pool->getTransactionValidationState();
  }
  std::vector<CachedTransaction> getPoolTransactions() const override { return pool->getPoolTransactions(); }
  uint64_t getTransactionReceiveTime(const Crypto::Hash& hash) const override {
    return pool->getTransactionReceiveTime(hash);
  }
  std::vector<Crypto::Hash> getTransactionHashesByPaymentId(const Crypto::Hash& paymentId) const override {
    return pool->getTransactionHashesByPaymentId(paymentId);
  }
  std::vector<Crypto::Hash> clean() override {
    if (!failed) {
      // Set before the throw, so that only one pass fails and the next one reaches the real pool.
      failed = true;
      throw std::runtime_error("pool index damaged");
    }
    return pool->clean();
  }

private:
  std::unique_ptr<ITransactionPoolCleanWrapper> pool;
  bool failed = false;
};

// Transactions also leave the pool for other reasons, such as being mined, so the type alone does
// not identify a cleaning pass. The reason is held as an int, hence the cast.
bool isCleaningPass(const Seen& message) {
  return message.type == BlockchainMessage::Type::DeleteTransaction &&
         message.reason == static_cast<int>(Reason::POOL_CLEANING);
}

// The clock the pool's expiry reads, and a core that cleans every millisecond.
class CleaningTest : public testing::Test {
protected:
  // In seconds, like the clock: one day.
  static constexpr uint64_t LIFETIME = 86400;

  // The clock must be passed by reference all the way down to ManualClock. A copy on the way would
  // freeze the pool's time, and nothing would ever expire.
  static CoreOptions cleaningOptions(Logging::ILogger& logger, const uint64_t& clock, bool failFirstPass) {
    CoreOptions options;
    std::unique_ptr<ITransactionPoolCleanWrapper> pool = std::make_unique<TransactionPoolCleanWrapper>(
        std::make_unique<TransactionPool>(logger), std::make_unique<ManualClock>(clock), logger, LIFETIME);
    // The failing wrapper goes outside the real one, so its exception comes out of the very
    // clean() call that the core makes.
    options.pool = failFirstPass ? std::make_unique<FailingFirstCleanPool>(std::move(pool)) : std::move(pool);
    options.cleaningInterval = std::chrono::milliseconds(1);
    return options;
  }

  // Past the lifetime of everything pooled so far. The pool stamps arrivals with the real
  // time, which a slow set-up (a loaded machine, a sanitizer build) has moved well past the
  // clock's start: the lifetime counts from now.
  void expirePooledTransactions() { clock = static_cast<uint64_t>(std::time(nullptr)) + LIFETIME + 1; }

  // The logger and the clock belong to the test fixture, while each test holds its PoolFixture as
  // a local. The pool is thus destroyed before the two objects it refers to.
  Tests::RecordingLogger poolLogger;
  // Starts at the real time because arrivals are stamped with it; nothing is old enough to expire
  // until a test moves the clock.
  uint64_t clock = static_cast<uint64_t>(std::time(nullptr));
};

TEST_F(CleaningTest, everyPassIsReportedEvenWhenNothingExpires) {
  PoolFixture fixture(cleaningOptions(poolLogger, clock, false));
  // The pool is empty here, so any pass that arrives must carry an empty list, and its arrival
  // alone is the point.
  const std::optional<Seen> pass = fixture.waitFor(isCleaningPass);
  ASSERT_TRUE(pass);
  EXPECT_TRUE(pass->hashes.empty());
}

TEST_F(CleaningTest, expiredTransactionsLeaveThePoolWithTheirHashes) {
  PoolFixture fixture(cleaningOptions(poolLogger, clock, false));
  const Transaction transaction = fixture.spend(0);
  ASSERT_TRUE(fixture.harness.core->addTransactionToPool(makeBinaryArray(transaction)));

  expirePooledTransactions();
  // Passes that ran before the clock was moved report no hashes and are skipped.
  const std::optional<Seen> pass =
      fixture.waitFor([](const Seen& message) { return isCleaningPass(message) && !message.hashes.empty(); });
  ASSERT_TRUE(pass);
  EXPECT_EQ(std::vector<Crypto::Hash>{hashOf(transaction)}, pass->hashes);
  EXPECT_FALSE(fixture.harness.core->hasPoolTransaction(hashOf(transaction)));
  // A transaction the cleaning dropped stays out for a while.
  EXPECT_FALSE(fixture.harness.core->addTransactionToPool(makeBinaryArray(transaction)));
}

TEST_F(CleaningTest, aFailedPassDoesNotEndTheCleaning) {
  // The last argument makes the first pass throw; it shows up as an error in the log.
  PoolFixture fixture(cleaningOptions(poolLogger, clock, true));
  const Transaction transaction = fixture.spend(0);
  ASSERT_TRUE(fixture.harness.core->addTransactionToPool(makeBinaryArray(transaction)));
  expirePooledTransactions();

  // Passes run on their own timer, so an empty one may come before the clock moved: wait for
  // the pass that drops the transaction, which can only come after the failed first one.
  const std::optional<Seen> pass = fixture.waitFor([&](const Seen& message) {
    return isCleaningPass(message) && message.hashes == std::vector<Crypto::Hash>{hashOf(transaction)};
  });
  ASSERT_TRUE(pass) << "no cleaning pass after the failed one";
  // The text of the exception ends up in the log message, which proves that the failing pass
  // really ran before the successful one.
  EXPECT_TRUE(
      fixture.harness.logged(Logging::ERROR, "Error occurred while cleaning transactions pool: pool index damaged"));
  EXPECT_FALSE(fixture.harness.core->hasPoolTransaction(hashOf(transaction)));
}

} // namespace
