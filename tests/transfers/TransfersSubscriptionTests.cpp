/*
 * Checks that a TransfersSubscription turns container changes into observer events and log lines.
 * A fixture fills a subscription with three confirmed transactions and one in the pool, then
 * clears the recorded events and messages so that a test sees the effects of its own calls. A
 * table runs one operation per fresh fixture and compares the exact event order; a second test
 * covers adding, including a refusal.
 */
#include <gtest/gtest.h>

#include "transfers/TransfersSubscription.h"
#include "transfers/TransfersTestSupport.h"

namespace Quorvane {
namespace Testing {
namespace {

// Records each callback as text in arrival order, so a test can compare sequence and content at
// once. Byte 1 of a test hash carries the transaction's number, which makes transaction 4 read
// "updated:4".
class EventLog : public ITransfersObserver {
public:
  void onError(ITransfersSubscription*, uint32_t height, std::error_code) override {
    events.push_back("error:" + std::to_string(height));
  }
  void onTransactionUpdated(ITransfersSubscription*, const Crypto::Hash& hash) override {
    events.push_back("updated:" + std::to_string(hash.data[1]));
  }
  void onTransactionDeleted(ITransfersSubscription*, const Crypto::Hash& hash) override {
    events.push_back("deleted:" + std::to_string(hash.data[1]));
  }
  std::vector<std::string> events;
};

// A subscription holding transactions 1, 2, 3 in blocks 10, 11, 12 and transaction 4 in the pool.
struct SubscriptionFixture {
  SubscriptionFixture() : subscription(testCoinParameters(), logger, settings()) {
    subscription.addObserver(&log);
    // The number serves as block offset, key image and global index at once: transaction 3 lands
    // in block 12 with key image 3.
    for (uint32_t number = 1; number <= 3; ++number) {
      subscription.addTransaction(inBlock(9 + number), *TestTransaction(number, 0, {}, {5}).reader(),
                                  {incoming(5, number, 0, number)});
    }
    subscription.addTransaction(unconfirmed(), *TestTransaction(4, 0, {}, {5}).reader(),
                                {incoming(5, 4, 0, UNCONFIRMED_TRANSACTION_GLOBAL_OUTPUT_INDEX)});
    log.events.clear();
    logger.messages.clear();
  }

  static SubscriptionSettings settings() {
    SubscriptionSettings settings;
    settings.keys.address.spendPublicKey = keyOf(1);
    settings.keys.address.viewPublicKey = keyOf(2);
    settings.transactionSpendableAge = 10;
    return settings;
  }

  // Counts messages that contain the text, each at most once.
  size_t logLines(const std::string& text) {
    size_t count = 0;
    for (const auto& message : logger.messages) {
      count += message.body.find(text) != std::string::npos ? 1 : 0;
    }
    return count;
  }

  Tests::RecordingLogger logger;
  TransfersSubscription subscription;
  // Declared after subscription and so destroyed before it, which is why the tests remove this
  // observer before the fixture goes away.
  EventLog log;
};

TEST(TransfersSubscriptionTest, EventsOfEachOperation) {
  struct Row {
    const char* name;
    std::function<void(TransfersSubscription&)> action;
    std::vector<std::string> events;
    size_t deletedLines;
  };
  // Deletions caused by a detach are expected from the highest block down, 12 before 11. An error
  // at height 12 first drops that block, so deleted:3 comes ahead of error:12, while UINT32_MAX
  // lies above the stored blocks and removes nothing. Calls that change nothing give no event.
  const Row rows[] = {
      {"a transaction the container does not take",
       [](TransfersSubscription& s) { s.addTransaction(inBlock(13), *TestTransaction(9, 0, {}, {5}).reader(), {}); },
       {},
       0},
      {"detach above everything", [](TransfersSubscription& s) { s.onBlockchainDetach(13); }, {}, 0},
      // The pool transaction spends nothing of the detached blocks and stays.
      {"detach removing two",
       [](TransfersSubscription& s) { s.onBlockchainDetach(11); },
       {"deleted:3", "deleted:2"},
       2},
      {"error in the pool",
       [](TransfersSubscription& s) { s.onError(std::make_error_code(std::errc::io_error), UINT32_MAX); },
       {"error:4294967295"},
       0},
      {"error at a block reports what it drops",
       [](TransfersSubscription& s) { s.onError(std::make_error_code(std::errc::io_error), 12); },
       {"deleted:3", "error:12"},
       1},
      {"delete of an unknown transaction",
       [](TransfersSubscription& s) { s.deleteUnconfirmedTransaction(hashOf(9)); },
       {},
       0},
      {"delete of a confirmed transaction",
       [](TransfersSubscription& s) { s.deleteUnconfirmedTransaction(hashOf(1)); },
       {},
       0},
      {"delete of the pool transaction",
       [](TransfersSubscription& s) { s.deleteUnconfirmedTransaction(hashOf(4)); },
       {"deleted:4"},
       1},
      {"confirmation",
       [](TransfersSubscription& s) { s.markTransactionConfirmed(inBlock(13), hashOf(4), {8}); },
       {"updated:4"},
       0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new fixture per row keeps one operation's removals from affecting the next.
    SubscriptionFixture fresh;
    row.action(fresh.subscription);
    EXPECT_EQ(fresh.log.events, row.events);
    EXPECT_EQ(fresh.logLines("Transaction deleted from wallet "), row.deletedLines);
    fresh.subscription.removeObserver(&fresh.log);
  }
}

TEST(TransfersSubscriptionTest, AddingLogsAndNotifies) {
  SubscriptionFixture fixture;
  TransfersSubscription& subscription = fixture.subscription;
  EventLog& log = fixture.log;
  EXPECT_TRUE(
      subscription.addTransaction(inBlock(13), *TestTransaction(5, 0, {}, {6}).reader(), {incoming(6, 5, 0, 9)}));
  EXPECT_EQ(log.events, std::vector<std::string>{"updated:5"});
  EXPECT_EQ(fixture.logLines("Transaction updates balance of wallet "), 1u);
  EXPECT_EQ(subscription.getAddress().spendPublicKey, keyOf(1));
  // Four from the fixture plus the one just added.
  EXPECT_EQ(subscription.getContainer().transactionsCount(), 5u);
  // A container refusal passes through with no event.
  EXPECT_THROW(subscription.addTransaction(inBlock(13), *TestTransaction(5, 0, {}, {6}).reader(), {}),
               std::invalid_argument);
  EXPECT_EQ(log.events.size(), 1u);
  subscription.removeObserver(&log);
}

} // namespace
} // namespace Testing
} // namespace Quorvane
