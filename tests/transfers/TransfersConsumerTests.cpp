/*
 * Feeds hand-built blocks and pool transactions to TransfersConsumer and checks what reaches the
 * subscriptions' containers, the observers and the node. Keys, one-time outputs and key images
 * come from the test helpers, so the consumer's findings are compared with values computed apart
 * from it. Most tests follow one path: build transactions, give the node their global indexes,
 * subscribe addresses, call onNewBlocks with a start height and a count, then read outputs, events
 * and request counts. The indexes must be set before the scan, because the consumer asks for them
 * while it works through a batch. Other tests compare whole runs that differ in worker count or in
 * how late the node answers.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <tuple>

#include <gtest/gtest.h>

#include "crypto/Keys.h"
#include "transfers/ScanTestSupport.h"
#include "transfers/SynchronizerTestSupport.h"
#include "transfers/TransfersConsumer.h"

namespace Quorvane {
namespace Testing {
namespace {

// Keeps the callbacks in call order, so a test can compare both content and sequence. The vectors
// carry no lock; the tests read them after the consumer call has returned.
class RecordingTransfersObserver : public ITransfersObserver {
public:
  // Stores the height beside the code, because BatchTable checks at which height a failed batch is
  // reported.
  void onError(ITransfersSubscription*, uint32_t height, std::error_code error) override {
    errors.emplace_back(height, error);
  }
  void onTransactionUpdated(ITransfersSubscription*, const Crypto::Hash& hash) override { updated.push_back(hash); }
  void onTransactionDeleted(ITransfersSubscription*, const Crypto::Hash& hash) override { deleted.push_back(hash); }
  std::vector<std::pair<uint32_t, std::error_code>> errors;
  std::vector<Crypto::Hash> updated;
  std::vector<Crypto::Hash> deleted;
};

// The consumers are locals of the tests, while the logger and node they refer to are members here,
// so both outlive each consumer built on them.
class TransfersConsumerTest : public ::testing::Test {
protected:
  TransfersConsumerTest() {
    // sodium_init returns 1 when the library is already running, which happens from the second
    // test in a process on; a negative result is the one that means failure.
    if (sodium_init() < 0) {
      throw std::runtime_error("libsodium did not start");
    }
    std::promise<void> ready;
    node.init([&](std::error_code) { ready.set_value(); });
    // The callback refers to the local promise, so the constructor must not go on before it has
    // fired. The wait also means that tests start with a node whose init has completed.
    ready.get_future().wait();
    viewSecret = randomScalar();
    // a1 and a2 share one view secret, so a single consumer can serve both. b has its own and
    // needs a second consumer; SubscriptionsAndSyncStart relies on that difference to provoke the
    // key mismatch.
    a1 = accountKeys(viewSecret);
    a2 = accountKeys(viewSecret);
    b = accountKeys(randomScalar());
  }

  // The sync timestamp defaults to 0, so that no block of a test counts as too old unless the test
  // asks for it. The sync height is left as the settings type initialises it.
  SubscriptionSettings settingsOf(const AccountKeys& keys, uint64_t syncTimestamp = 0) {
    SubscriptionSettings settings;
    settings.keys = keys;
    settings.syncStart.timestamp = syncTimestamp;
    settings.transactionSpendableAge = 1;
    return settings;
  }

  // The default mask does not list spent outputs: after a spend the tests expect an empty list
  // here and read the record through getSpentOutputs instead.
  std::vector<OutputRecord> outputsOf(ITransfersSubscription& subscription, uint32_t flags = 0xffff) {
    std::vector<OutputRecord> outputs;
    subscription.getContainer().getOutputs(outputs, flags);
    return outputs;
  }

  Tests::RecordingLogger logger;
  FakeNode node;
  Crypto::SecretKey viewSecret;
  AccountKeys a1, a2, b;
};

// One transaction pays A1 and A2 (one view key), B (another) and nobody; each address finds
// exactly its own output, from keys made by other curve code.
TEST_F(TransfersConsumerTest, ScanFindsEachAddressItsOwnOutput) {
  // The secret is kept because each one-time key is derived from it, the payee's two public keys
  // and the output's position. The position passed to oneTimeKey must equal the output's place in
  // the list, or the payee would not recognise the output.
  Crypto::SecretKey transactionSecret = randomScalar();
  Crypto::PublicKey transactionKey = publicOf(transactionSecret);
  auto payment =
      scanTransaction(1, transactionKey, {},
                      {{100, oneTimeKey(transactionSecret, a1.address.viewPublicKey, a1.address.spendPublicKey, 0)},
                       {200, oneTimeKey(transactionSecret, a2.address.viewPublicKey, a2.address.spendPublicKey, 1)},
                       {300, oneTimeKey(transactionSecret, b.address.viewPublicKey, b.address.spendPublicKey, 2)},
                       {400, publicOf(randomScalar())}});
  // One index per output, that of nobody included, since the consumer picks by position: A2's
  // output at position 1 must get 11, and B's at position 2 must get 12.
  node.setGlobalIndexes(payment->getTransactionHash(), {10, 11, 12, 13});

  TransfersConsumer consumer(testCoinParameters(), node, logger, viewSecret, 2);
  // Both consumers share the node, so its call counter adds up the requests of the two.
  TransfersConsumer other(testCoinParameters(), node, logger, b.viewSecretKey, 2);
  auto& subscriptionA1 = consumer.addSubscription(settingsOf(a1));
  auto& subscriptionA2 = consumer.addSubscription(settingsOf(a2));
  auto& subscriptionB = other.addSubscription(settingsOf(b));

  std::vector<ConsumerBlock> blocks{fullBlock(1, 1000, {payment})};
  // The arguments are the entries, the height of the first one and their number; the result is how
  // many entries were processed.
  EXPECT_EQ(consumer.onNewBlocks(blocks.data(), 1, 1), 1u);
  EXPECT_EQ(other.onNewBlocks(blocks.data(), 1, 1), 1u);
  // The first consumer serves two subscriptions paid by the same transaction and still asks once;
  // the second consumer makes the other request.
  EXPECT_EQ(node.callCount("getTransactionGlobalIndexes"), 2u) << "one request per consumer that owns outputs";

  struct Expected {
    ITransfersSubscription* subscription;
    uint64_t amount;
    uint32_t globalIndex;
    uint32_t position;
  };
  for (const Expected& row : {Expected{&subscriptionA1, 100, 10, 0}, Expected{&subscriptionA2, 200, 11, 1},
                              Expected{&subscriptionB, 300, 12, 2}}) {
    auto outputs = outputsOf(*row.subscription);
    // A fatal check, since the lines below index element 0.
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(outputs[0].amount, row.amount);
    EXPECT_EQ(outputs[0].globalOutputIndex, row.globalIndex);
    EXPECT_EQ(outputs[0].outputInTransaction, row.position);
    EXPECT_EQ(outputs[0].transactionPublicKey, transactionKey);
  }

  // A later block spends A1's output.
  auto spend = scanTransaction(2, publicOf(randomScalar()), {{100, keyImageOf(a1, transactionKey, 0)}}, {});
  std::vector<ConsumerBlock> next{fullBlock(2, 1010, {spend})};
  EXPECT_EQ(consumer.onNewBlocks(next.data(), 2, 1), 1u);
  EXPECT_TRUE(outputsOf(subscriptionA1).empty());
  // The spent record stays in the container under a separate list and names the transaction that
  // spent it. A2's output, from the same paying transaction, must be untouched.
  ASSERT_EQ(subscriptionA1.getContainer().getSpentOutputs().size(), 1u);
  EXPECT_EQ(subscriptionA1.getContainer().getSpentOutputs()[0].spendingTransactionHash, hashOf(2));
  EXPECT_EQ(outputsOf(subscriptionA2).size(), 1u);
  EXPECT_EQ(node.callCount("getTransactionGlobalIndexes"), 2u) << "a spend owns no outputs: no request";
}

// Writes both kinds of callback into one list of strings, so the order between a block event and
// the transaction events can be checked, which two separate lists would lose.
class RecordingConsumerObserver : public IBlockchainConsumerObserver {
public:
  void onBlocksAdded(IBlockchainConsumer*, const std::vector<Crypto::Hash>& hashes) override {
    events.push_back("blocks " + std::to_string(hashes.size()));
  }
  void onTransactionUpdated(IBlockchainConsumer*, const Crypto::Hash& hash,
                            const std::vector<ITransfersContainer*>& containers) override {
    // Byte 1 of a test hash carries the number given to hashOf, so the event for hashOf(3) that
    // touched one container reads "updated 3 in 1".
    events.push_back("updated " + std::to_string(hash.data[1]) + " in " + std::to_string(containers.size()));
  }
  std::vector<std::string> events;
};

// Transactions that pay A1 and A2 several times each, between outputs of nobody: every owned
// output gets its own key and the key image of a direct computation (the spend of all of them
// finds each one), and the events come in chain order.
TEST_F(TransfersConsumerTest, SeveralOwnedOutputsPerTransaction) {
  struct Payment {
    uint32_t number;
    std::vector<const AccountKeys*> payees; // null: nobody
  };
  // Outer entries are blocks, inner ones transactions. A1 owns positions 0, 2 and 4 of transaction
  // 1, position 2 of transaction 2 and positions 1 and 2 of transaction 3, six in all; A2 owns
  // positions 1 and 5 of the first and 0 and 1 of the second, four in all. Repeated payees show
  // whether a result is mixed up between outputs of one transaction.
  const std::vector<std::vector<Payment>> chain = {{{1, {&a1, &a2, &a1, nullptr, &a1, &a2}}, {2, {&a2, &a2, &a1}}},
                                                   {{3, {nullptr, &a1, &a1}}}};
  std::vector<ConsumerBlock> blocks;
  // Filled in chain order and, within a transaction, by position. The checks below sort the
  // container's records the same way and then compare index by index.
  std::map<const AccountKeys*, std::vector<std::pair<OutputRecord, Crypto::KeyImage>>> expected;
  uint32_t globalIndex = 500;
  for (const auto& blockPayments : chain) {
    std::vector<std::shared_ptr<ITransactionReader>> transactions;
    for (const Payment& payment : blockPayments) {
      const Crypto::SecretKey transactionSecret = randomScalar();
      const Crypto::PublicKey transactionKey = publicOf(transactionSecret);
      std::vector<std::pair<uint64_t, Crypto::PublicKey>> outputs;
      std::vector<uint32_t> globalIndexes;
      for (uint32_t position = 0; position < payment.payees.size(); ++position) {
        const AccountKeys* payee = payment.payees[position];
        // Makes each amount name its output: position 4 of transaction 1 is 1004, position 1 of
        // transaction 2 is 2001. A swapped record therefore shows in the amount as well.
        const uint64_t amount = 1000 * payment.number + position;
        // Starts as a random key that belongs to nobody and is replaced when there is a payee.
        Crypto::PublicKey key = publicOf(randomScalar());
        if (payee != nullptr) {
          key = oneTimeKey(transactionSecret, payee->address.viewPublicKey, payee->address.spendPublicKey, position);
          const Crypto::SecretKey secret = oneTimeSecret(transactionSecret, *payee, position);
          // Checks the helpers against each other first: if the secret did not match the one-time
          // key, the key image made from it would be wrong and the later spend would fail for a
          // reason outside the consumer.
          ASSERT_EQ(publicOf(secret), key);
          Crypto::KeyImage image;
          Crypto::generateKeyImage(key, secret, image);
          OutputRecord record;
          record.type = KEY_OUTPUT_TYPE;
          record.amount = amount;
          record.globalOutputIndex = globalIndex;
          record.outputInTransaction = position;
          record.transactionHash = hashOf(payment.number);
          record.transactionPublicKey = transactionKey;
          record.outputKey = key;
          expected[payee].emplace_back(record, image);
        }
        outputs.emplace_back(amount, key);
        // Advances for outputs of nobody too, as the node's list covers the whole transaction:
        // transaction 1 takes 500 to 505, transaction 2 takes 506 to 508 and transaction 3 takes
        // 509 to 511.
        globalIndexes.push_back(globalIndex++);
      }
      transactions.push_back(scanTransaction(payment.number, transactionKey, {}, outputs));
      node.setGlobalIndexes(hashOf(payment.number), globalIndexes);
    }
    // Evaluated before the push, so the heights are 1 and 2 and the timestamps 1000 and 1001.
    blocks.push_back(fullBlock(static_cast<uint32_t>(blocks.size() + 1), 1000 + blocks.size(), transactions));
  }

  TransfersConsumer consumer(testCoinParameters(), node, logger, viewSecret, 2);
  auto& subscriptionA1 = consumer.addSubscription(settingsOf(a1));
  auto& subscriptionA2 = consumer.addSubscription(settingsOf(a2));
  RecordingConsumerObserver consumerEvents;
  RecordingTransfersObserver eventsA1, eventsA2;
  consumer.addObserver(&consumerEvents);
  subscriptionA1.addObserver(&eventsA1);
  subscriptionA2.addObserver(&eventsA2);
  ASSERT_EQ(consumer.onNewBlocks(blocks.data(), 1, static_cast<uint32_t>(blocks.size())), blocks.size());
  // The block event covers the whole batch and comes before the transaction events. The number
  // after "in" counts the containers touched: transaction 3 pays A1 alone, hence 1.
  EXPECT_EQ(consumerEvents.events,
            (std::vector<std::string>{"blocks 2", "updated 1 in 2", "updated 2 in 2", "updated 3 in 1"}));
  EXPECT_EQ(eventsA1.updated, (std::vector<Crypto::Hash>{hashOf(1), hashOf(2), hashOf(3)}));
  EXPECT_EQ(eventsA2.updated, (std::vector<Crypto::Hash>{hashOf(1), hashOf(2)}));
  // Ten owned outputs lie in three transactions, so requests go by transaction and not by output
  // or by subscription.
  EXPECT_EQ(node.callCount("getTransactionGlobalIndexes"), 3u) << "one request per paying transaction";

  // The order in which a container lists its records is not part of the test, so both sides are
  // brought into the order of transaction number, then position.
  auto byPosition = [](const OutputRecord& left, const OutputRecord& right) {
    return std::tie(left.transactionHash.data[1], left.outputInTransaction) <
           std::tie(right.transactionHash.data[1], right.outputInTransaction);
  };
  // Compares just the fields the expected records were given. The key image is left out here and
  // checked on the spent records further down.
  auto same = [](const OutputRecord& left, const OutputRecord& right) {
    return std::tie(left.type, left.amount, left.globalOutputIndex, left.outputInTransaction, left.transactionHash,
                    left.transactionPublicKey, left.outputKey) ==
           std::tie(right.type, right.amount, right.globalOutputIndex, right.outputInTransaction, right.transactionHash,
                    right.transactionPublicKey, right.outputKey);
  };
  std::vector<std::pair<uint64_t, Crypto::KeyImage>> spends;
  // The size check must be fatal: the loop indexes the wanted list with the positions of the found
  // one. Along the way the key images computed by the test are gathered as inputs for the spend.
  for (auto [keys, subscription] : {std::pair{&a1, &subscriptionA1}, std::pair{&a2, &subscriptionA2}}) {
    const auto& wanted = expected[keys];
    auto outputs = outputsOf(*subscription);
    std::sort(outputs.begin(), outputs.end(), byPosition);
    ASSERT_EQ(outputs.size(), wanted.size());
    for (size_t i = 0; i < outputs.size(); ++i) {
      EXPECT_TRUE(same(outputs[i], wanted[i].first)) << "output " << i;
      spends.emplace_back(wanted[i].first.amount, wanted[i].second);
    }
  }

  // One transaction spends every owned output by the key images computed above.
  auto spend = scanTransaction(9, publicOf(randomScalar()), spends, {});
  // Height 3 follows directly on the two blocks already processed.
  std::vector<ConsumerBlock> next{fullBlock(3, 1010, {spend})};
  ASSERT_EQ(consumer.onNewBlocks(next.data(), 3, 1), 1u);
  for (auto [keys, subscription] : {std::pair{&a1, &subscriptionA1}, std::pair{&a2, &subscriptionA2}}) {
    EXPECT_TRUE(outputsOf(*subscription).empty());
    // Sorted as a local copy. All ten outputs were spent by one transaction, so each record must
    // carry its own key image while the spending hash is the same for all.
    auto spent = subscription->getContainer().getSpentOutputs();
    std::sort(spent.begin(), spent.end(), byPosition);
    const auto& wanted = expected[keys];
    ASSERT_EQ(spent.size(), wanted.size());
    for (size_t i = 0; i < spent.size(); ++i) {
      EXPECT_TRUE(same(spent[i], wanted[i].first)) << "spent output " << i;
      EXPECT_EQ(spent[i].keyImage, wanted[i].second) << "spent output " << i;
      EXPECT_EQ(spent[i].spendingTransactionHash, hashOf(9));
    }
  }
  // The recorders were declared after the consumer and so are destroyed before it; detaching them
  // keeps the consumer from holding pointers to dead objects.
  consumer.removeObserver(&consumerEvents);
  subscriptionA1.removeObserver(&eventsA1);
  subscriptionA2.removeObserver(&eventsA2);
}

// A node that holds its first global-index answer back: the scan tasks take further paying
// transactions meanwhile, and the batch ends with the same events, outputs and balance as with
// answers at once; when the held answer is a failure, nothing of the batch reaches the container.
TEST_F(TransfersConsumerTest, HeldBackAnswersChangeNothingButTheOrderOfWork) {
  // Must stay a multiple of 3, as the loop below cuts the list into blocks of three: 12 gives four
  // blocks. Each transaction pays A1 at positions 0 and 2 with a stranger's output between them.
  const uint32_t transactionCount = 12;
  std::vector<std::shared_ptr<ITransactionReader>> transactions;
  for (uint32_t number = 1; number <= transactionCount; ++number) {
    // The amounts differ per transaction and position: transaction 5 pays 5 and 105. Results filed
    // under the wrong transaction would therefore change the outcome.
    const Crypto::SecretKey transactionSecret = randomScalar();
    transactions.push_back(scanTransaction(
        number, publicOf(transactionSecret), {},
        {{number, oneTimeKey(transactionSecret, a1.address.viewPublicKey, a1.address.spendPublicKey, 0)},
         {7, publicOf(randomScalar())},
         {number + 100, oneTimeKey(transactionSecret, a1.address.viewPublicKey, a1.address.spendPublicKey, 2)}}));
  }
  std::vector<ConsumerBlock> blocks;
  for (uint32_t first = 0; first < transactionCount; first += 3) {
    blocks.push_back(fullBlock(static_cast<uint32_t>(blocks.size() + 1), 1000,
                               std::vector<std::shared_ptr<ITransactionReader>>(transactions.begin() + first,
                                                                                transactions.begin() + first + 3)));
  }

  // Plain copies of what one run left behind, so runs can be compared after their node and
  // consumer are gone.
  struct Outcome {
    uint32_t processed = 0;
    std::vector<std::string> consumerEvents;
    std::vector<Crypto::Hash> updated;
    size_t errors = 0;
    std::vector<std::tuple<uint8_t, uint32_t, uint32_t, uint64_t>> outputs; // transaction, position, index, amount
    uint64_t balance = 0;
    // Written by the hook in the held runs; stays 0 when answers come at once.
    size_t requestsWhileHeld = 0;
  };
  enum class Answers { AtOnce, FirstHeld, FirstHeldAndFailing };
  // Runs the same blocks through a fresh node and consumer, so the way the node answers is the one
  // thing that differs between outcomes.
  auto scan = [&](Answers answers) {
    FakeNode fake;
    std::promise<void> ready;
    fake.init([&](std::error_code) { ready.set_value(); });
    ready.get_future().wait();
    for (uint32_t number = 1; number <= transactionCount; ++number) {
      // Transaction 12 gets 120, 121 and 122; A1 owns the first and the last of each triple.
      fake.setGlobalIndexes(hashOf(number), {10 * number, 10 * number + 1, 10 * number + 2});
    }
    Outcome outcome;
    // True while the first answer has still to be held. It is atomic because the hook may run on a
    // thread other than the one that set it.
    std::atomic<bool> held{answers != Answers::AtOnce};
    if (answers != Answers::AtOnce) {
      // Held until the tasks have asked for more answers than they are (2), or 5 s at most.
      fake.setBeforeAnswer("getTransactionGlobalIndexes", [&] {
        // The exchange hands true to exactly one caller, so a single answer is held and later ones
        // pass at once, even if two arrive together.
        if (!held.exchange(false)) {
          return;
        }
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // The deadline bounds the wait: a consumer that never brings the count to 5 ends in a
        // failed expectation below instead of a hanging test.
        while (fake.callCount("getTransactionGlobalIndexes") < 5 && std::chrono::steady_clock::now() < deadline) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        outcome.requestsWhileHeld = fake.callCount("getTransactionGlobalIndexes");
      });
    }
    if (answers == Answers::FirstHeldAndFailing) {
      // Fails the next request, which is the same one the hook holds, so the failure arrives after
      // other requests have been made.
      fake.failNext("getTransactionGlobalIndexes", make_error_code(error::NodeErrorCode::NetworkError));
    }
    TransfersConsumer consumer(testCoinParameters(), fake, logger, viewSecret, 2);
    auto& subscription = consumer.addSubscription(settingsOf(a1));
    RecordingConsumerObserver consumerEvents;
    RecordingTransfersObserver subscriptionEvents;
    consumer.addObserver(&consumerEvents);
    subscription.addObserver(&subscriptionEvents);
    // Blocks until the batch is decided, so the recorders and the container can be read right
    // after it.
    outcome.processed = consumer.onNewBlocks(blocks.data(), 1, static_cast<uint32_t>(blocks.size()));
    outcome.consumerEvents = consumerEvents.events;
    outcome.updated = subscriptionEvents.updated;
    outcome.errors = subscriptionEvents.errors.size();
    for (const OutputRecord& output : outputsOf(subscription)) {
      outcome.outputs.emplace_back(output.transactionHash.data[1], output.outputInTransaction, output.globalOutputIndex,
                                   output.amount);
    }
    // Tuples compare by transaction first, then position, so the last element is position 2 of
    // transaction 12.
    std::sort(outcome.outputs.begin(), outcome.outputs.end());
    // The masks share their type bits and have no state bit in common, so an output in one state
    // enters one of the two sums.
    outcome.balance = subscription.getContainer().balance(0xFF01) + subscription.getContainer().balance(0xFF06);
    consumer.removeObserver(&consumerEvents);
    subscription.removeObserver(&subscriptionEvents);
    fake.shutdown();
    return outcome;
  };

  // The baseline for the other two runs, checked on its own so that equal but empty outcomes
  // cannot pass: 4 blocks, 24 outputs, and 13 events made of one block event and 12 updates.
  const Outcome atOnce = scan(Answers::AtOnce);
  ASSERT_EQ(atOnce.processed, blocks.size());
  ASSERT_EQ(atOnce.outputs.size(), 2 * transactionCount);
  ASSERT_EQ(atOnce.consumerEvents.size(), 1 + transactionCount);
  EXPECT_EQ(atOnce.consumerEvents.front(), "blocks 4");
  // The last tuple is position 2 of transaction 12, whose index is 10 * 12 + 2 = 122.
  EXPECT_EQ(std::get<2>(atOnce.outputs.back()), 10 * transactionCount + 2);

  const Outcome held = scan(Answers::FirstHeld);
  EXPECT_GE(held.requestsWhileHeld, 5u) << "two tasks went on while one answer was held";
  EXPECT_EQ(held.processed, atOnce.processed);
  EXPECT_EQ(held.consumerEvents, atOnce.consumerEvents);
  EXPECT_EQ(held.updated, atOnce.updated);
  EXPECT_EQ(held.outputs, atOnce.outputs);
  EXPECT_EQ(held.balance, atOnce.balance);
  EXPECT_EQ(held.errors, 0u);

  const Outcome failed = scan(Answers::FirstHeldAndFailing);
  // The failed request is the first one, yet results of other transactions may be ready by then.
  // None of them may show: no block event, no update and no output, and one error for the whole
  // batch.
  EXPECT_EQ(failed.processed, 0u);
  EXPECT_TRUE(failed.consumerEvents.empty());
  EXPECT_TRUE(failed.updated.empty());
  EXPECT_TRUE(failed.outputs.empty());
  EXPECT_EQ(failed.balance, 0u);
  EXPECT_EQ(failed.errors, 1u);
}

// A transaction seen in the pool and then in a block must stay one record whose index changes, not
// become two.
TEST_F(TransfersConsumerTest, PoolTransactionIsConfirmedInPlace) {
  Crypto::SecretKey transactionSecret = randomScalar();
  Crypto::PublicKey transactionKey = publicOf(transactionSecret);
  // Kept as a prefix so that two readers with the same content and hash can be made, one for the
  // pool and one for the block.
  TransactionPrefix prefix =
      scanPrefix(transactionKey, {},
                 {{100, oneTimeKey(transactionSecret, a1.address.viewPublicKey, a1.address.spendPublicKey, 0)}});
  node.setGlobalIndexes(hashOf(1), {42});
  TransfersConsumer consumer(testCoinParameters(), node, logger, viewSecret, 2);
  auto& subscription = consumer.addSubscription(settingsOf(a1));
  RecordingTransfersObserver observer;
  subscription.addObserver(&observer);

  std::vector<std::unique_ptr<ITransactionReader>> added;
  added.push_back(createTransactionPrefix(prefix, hashOf(1)));
  EXPECT_EQ(consumer.onPoolUpdated(added, {}), std::error_code());
  EXPECT_EQ(outputsOf(subscription, FLAGS_PENDING).size(), 1u);
  // A pooled output has no place in the chain yet, so it carries the marker value until a block
  // confirms it and the node's 42 takes its place.
  EXPECT_EQ(outputsOf(subscription)[0].globalOutputIndex, UNCONFIRMED_TRANSACTION_GLOBAL_OUTPUT_INDEX);
  // Transactions delivered by onPoolUpdated are remembered by id, unlike the one added through
  // addUnconfirmedTransaction below.
  EXPECT_EQ(consumer.getKnownPoolTxIds().count(hashOf(1)), 1u);

  std::shared_ptr<ITransactionReader> confirmed(createTransactionPrefix(prefix, hashOf(1)));
  std::vector<ConsumerBlock> blocks{fullBlock(1, 1000, {confirmed})};
  EXPECT_EQ(consumer.onNewBlocks(blocks.data(), 1, 1), 1u);
  auto outputs = outputsOf(subscription);
  ASSERT_EQ(outputs.size(), 1u);
  EXPECT_EQ(outputs[0].globalOutputIndex, 42u);
  // Still one transaction: the confirmation reused the pooled entry. The observer is told twice
  // about the same hash, once for each stage, and hears of no deletion.
  EXPECT_EQ(subscription.getContainer().transactionsCount(), 1u);
  EXPECT_EQ(observer.updated, (std::vector<Crypto::Hash>{hashOf(1), hashOf(1)}));
  EXPECT_TRUE(observer.deleted.empty());

  // The wallet's own transaction is not a known pool id; removing it reports the deletion.
  auto own =
      scanTransaction(2, transactionKey, {},
                      {{7, oneTimeKey(transactionSecret, a1.address.viewPublicKey, a1.address.spendPublicKey, 0)}});
  // Built from the same secret, payee and position as transaction 1, so its output has the same
  // one-time key; the hash and the amount of 7 are what differ.
  EXPECT_EQ(consumer.addUnconfirmedTransaction(*own), std::error_code());
  EXPECT_EQ(consumer.getKnownPoolTxIds().count(hashOf(2)), 0u);
  consumer.removeUnconfirmedTransaction(hashOf(2));
  EXPECT_EQ(observer.deleted, std::vector<Crypto::Hash>{hashOf(2)});
  // The pool dropping an id after its block has arrived clears it from the known ids but must not
  // take the confirmed record along.
  EXPECT_EQ(consumer.onPoolUpdated({}, {hashOf(1)}), std::error_code());
  EXPECT_EQ(consumer.getKnownPoolTxIds().count(hashOf(1)), 0u);
  EXPECT_EQ(subscription.getContainer().transactionsCount(), 1u) << "a confirmed transaction stays";
  subscription.removeObserver(&observer);
}

// The spend comes second in the list, so the payment is already in the container when the spend of
// its unconfirmed output is refused.
TEST_F(TransfersConsumerTest, PoolTransactionTheContainerRefusesIsAnErrorAndKeepsTheRest) {
  Crypto::SecretKey transactionSecret = randomScalar();
  Crypto::PublicKey transactionKey = publicOf(transactionSecret);
  TransfersConsumer consumer(testCoinParameters(), node, logger, viewSecret, 2);
  auto& subscription = consumer.addSubscription(settingsOf(a1));

  // A node's pool holding a payment and a spend of it, before the payment is in a block.
  std::vector<std::unique_ptr<ITransactionReader>> added;
  added.push_back(createTransactionPrefix(
      scanPrefix(transactionKey, {},
                 {{100, oneTimeKey(transactionSecret, a1.address.viewPublicKey, a1.address.spendPublicKey, 0)}}),
      hashOf(1)));
  added.push_back(createTransactionPrefix(
      scanPrefix(publicOf(randomScalar()), {{100, keyImageOf(a1, transactionKey, 0)}}, {}), hashOf(2)));
  // The refusal comes back as the returned error code, not as an exception, and does not undo the
  // payment handled before it.
  EXPECT_EQ(consumer.onPoolUpdated(added, {}), std::make_error_code(std::errc::invalid_argument));
  EXPECT_EQ(outputsOf(subscription, FLAGS_PENDING).size(), 1u) << "the payment stays";
  EXPECT_EQ(subscription.getContainer().transactionsCount(), 1u) << "the refused spend left nothing";
  EXPECT_EQ(consumer.getKnownPoolTxIds().count(hashOf(2)), 1u) << "the node is not asked for it again";
}

// Batches, each fed to a consumer of A1 that already holds one confirmed output at block 1.
struct BatchCase {
  const char* name;
  // Sync start of the subscription. The first block has timestamp 6000, so it is scanned in each
  // row, even the one with 5000.
  uint64_t syncTimestamp;
  // Runs after the first block is in the container. It gets the row's own node, to set indexes or
  // a failure, and the first transaction's key, from which a row can compute the key image of A1's
  // existing output.
  std::function<std::vector<ConsumerBlock>(TransfersConsumerTest&, FakeNode&, const AccountKeys&,
                                           const Crypto::PublicKey&)>
      blocks;
  // What onNewBlocks returns for the batch; the first block is not counted, having been fed by an
  // earlier call.
  uint32_t expectedProcessed;
  size_t expectedErrors;
  // Includes the first transaction: 1 means that the batch added nothing.
  size_t expectedTransactions;
  size_t expectedSpent;
};

TEST_F(TransfersConsumerTest, BatchTable) {
  // Hands the transaction key back through the last parameter, because the caller needs it to
  // spend the output later.
  auto payingA1 = [](uint32_t number, const AccountKeys& keys, Crypto::PublicKey& transactionKey) {
    Crypto::SecretKey secret = randomScalar();
    transactionKey = publicOf(secret);
    return scanTransaction(number, transactionKey, {},
                           {{100, oneTimeKey(secret, keys.address.viewPublicKey, keys.address.spendPublicKey, 0)}});
  };

  const BatchCase cases[] = {
      {"hash-only entries", 0,
       [](TransfersConsumerTest&, FakeNode&, const AccountKeys&, const Crypto::PublicKey&) {
         // Entries that carry just a hash still count as processed, 3 of 3, though there is
         // nothing in them to scan.
         return std::vector<ConsumerBlock>{hashOnly(2), hashOnly(3), hashOnly(4)};
       },
       3, 0, 1, 0},
      {"a block older than the sync start", 5000,
       [&](TransfersConsumerTest&, FakeNode& fake, const AccountKeys& keys, const Crypto::PublicKey&) {
         // The timestamp is one below the sync start, 4999 against 5000. The entry counts as
         // processed but its payment is not taken, so the transaction count stays at 1. The index
         // is supplied so that a missing answer cannot be the cause.
         Crypto::PublicKey key;
         auto paying = payingA1(20, keys, key);
         fake.setGlobalIndexes(paying->getTransactionHash(), {7});
         return std::vector<ConsumerBlock>{fullBlock(2, 4999, {paying})};
       },
       1, 0, 1, 0},
      {"a zero-key transaction last in its block spends", 0,
       [&](TransfersConsumerTest&, FakeNode&, const AccountKeys& keys, const Crypto::PublicKey& firstKey) {
         // The first transaction pays nobody and leaves no record. The second has no outputs and
         // matters through its input alone, which takes the count from 1 to 2 and gives one spent
         // output.
         auto miner = scanTransaction(21, publicOf(randomScalar()), {}, {{5, publicOf(randomScalar())}});
         auto zeroKey = scanTransaction(22, Crypto::PublicKey{}, {{100, keyImageOf(keys, firstKey, 0)}}, {});
         return std::vector<ConsumerBlock>{fullBlock(2, 1000, {miner, zeroKey})};
       },
       1, 0, 2, 1},
      {"a short global index list", 0,
       [&](TransfersConsumerTest&, FakeNode& fake, const AccountKeys& keys, const Crypto::PublicKey&) {
         Crypto::SecretKey secret = randomScalar();
         auto paying =
             scanTransaction(23, publicOf(secret), {},
                             {{1, publicOf(randomScalar())},
                              {100, oneTimeKey(secret, keys.address.viewPublicKey, keys.address.spendPublicKey, 1)}});
         // A1's output is at position 1 but the list holds an index for position 0 alone. The
         // batch must fail with an error and leave the container as it was.
         fake.setGlobalIndexes(paying->getTransactionHash(), {7});
         return std::vector<ConsumerBlock>{fullBlock(2, 1000, {paying})};
       },
       0, 1, 1, 0},
      {"a failing node request", 0,
       [&](TransfersConsumerTest&, FakeNode& fake, const AccountKeys& keys, const Crypto::PublicKey&) {
         Crypto::PublicKey key;
         auto paying = payingA1(24, keys, key);
         fake.failNext("getTransactionGlobalIndexes", make_error_code(error::NodeErrorCode::NetworkError));
         return std::vector<ConsumerBlock>{fullBlock(2, 1000, {paying})};
       },
       0, 1, 1, 0},
      {"a batch applied in part", 0,
       [&](TransfersConsumerTest&, FakeNode&, const AccountKeys& keys, const Crypto::PublicKey& firstKey) {
         // Blocks 2 and 4 spend the same output. The second spend is refused, so the result is 2:
         // the spend in block 2 and the hash-only block 3 stand. The short count is the signal
         // here, as no error is reported.
         auto spend = scanTransaction(25, publicOf(randomScalar()), {{100, keyImageOf(keys, firstKey, 0)}}, {});
         auto again = scanTransaction(26, publicOf(randomScalar()), {{100, keyImageOf(keys, firstKey, 0)}}, {});
         return std::vector<ConsumerBlock>{fullBlock(2, 1000, {spend}), hashOnly(3), fullBlock(4, 1000, {again})};
       },
       2, 0, 2, 1},
  };

  for (const BatchCase& row : cases) {
    SCOPED_TRACE(row.name);
    // A new node per row, so that indexes or a pending failure set by one row cannot reach the
    // next.
    FakeNode fake;
    std::promise<void> ready;
    fake.init([&](std::error_code) { ready.set_value(); });
    ready.get_future().wait();
    TransfersConsumer consumer(testCoinParameters(), fake, logger, viewSecret, 2);
    auto& subscription = consumer.addSubscription(settingsOf(a1, row.syncTimestamp));
    RecordingTransfersObserver observer;
    subscription.addObserver(&observer);

    Crypto::PublicKey firstKey;
    auto first = payingA1(10, a1, firstKey);
    fake.setGlobalIndexes(first->getTransactionHash(), {3});
    std::vector<ConsumerBlock> start{fullBlock(1, 6000, {first})};
    // Fatal, since each expected count below assumes that this output is present.
    ASSERT_EQ(consumer.onNewBlocks(start.data(), 1, 1), 1u);

    auto blocks = row.blocks(*this, fake, a1, firstKey);
    EXPECT_EQ(consumer.onNewBlocks(blocks.data(), 2, static_cast<uint32_t>(blocks.size())), row.expectedProcessed);
    EXPECT_EQ(observer.errors.size(), row.expectedErrors);
    if (row.expectedErrors != 0) {
      EXPECT_EQ(observer.errors[0].first, 2u) << "reported at the batch's start height";
    }
    EXPECT_EQ(subscription.getContainer().transactionsCount(), row.expectedTransactions);
    EXPECT_EQ(subscription.getContainer().getSpentOutputs().size(), row.expectedSpent);
    subscription.removeObserver(&observer);
  }
}

// The consumer's sync start is put together from its subscriptions, and each change to them must
// show in it.
TEST_F(TransfersConsumerTest, SubscriptionsAndSyncStart) {
  TransfersConsumer consumer(testCoinParameters(), node, logger, viewSecret, 1);
  // Without subscriptions both fields hold the largest value, which any subscription's start can
  // then lower.
  EXPECT_EQ(consumer.getSyncStart().timestamp, UINT64_MAX);
  EXPECT_EQ(consumer.getSyncStart().height, UINT64_MAX);
  auto first = settingsOf(a1, 500);
  first.syncStart.height = 9;
  auto second = settingsOf(a2, 700);
  second.syncStart.height = 3;
  auto& subscription = consumer.addSubscription(first);
  // Asks for timestamp 1; had it replaced the first settings, the minimum checked below would be 1
  // and not 500.
  EXPECT_EQ(&consumer.addSubscription(settingsOf(a1, 1)), &subscription) << "an existing address keeps its settings";
  consumer.addSubscription(second);
  // Timestamp and height are minimised separately: 500 comes from a1, height 3 from a2.
  EXPECT_EQ(consumer.getSyncStart().timestamp, 500u);
  EXPECT_EQ(consumer.getSyncStart().height, 3u);
  try {
    consumer.addSubscription(settingsOf(b));
    FAIL();
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "TransfersConsumer: view secret key mismatch");
  }
  // The result does not say whether the address was found: a2 is removed here and gives false
  // while a1 remains, and removing a1 as the last one gives true.
  EXPECT_FALSE(consumer.removeSubscription(a2.address));
  // Recomputed from what is left, so the height rises from 3 back to 9.
  EXPECT_EQ(consumer.getSyncStart().height, 9u);
  std::vector<AccountAddress> addresses;
  consumer.getSubscriptions(addresses);
  ASSERT_EQ(addresses.size(), 1u);
  EXPECT_EQ(addresses[0].spendPublicKey, a1.address.spendPublicKey);
  EXPECT_EQ(consumer.getSubscription(a2.address), nullptr);
  EXPECT_TRUE(consumer.removeSubscription(a1.address));
}

// The same chain scanned with 1, 2 and all hardware workers gives the same containers, also while
// another thread reads balances.
TEST_F(TransfersConsumerTest, WorkerCountsGiveIdenticalContainers) {
  std::vector<ConsumerBlock> blocks;
  uint32_t number = 1;
  for (uint32_t height = 1; height <= 12; ++height) {
    std::vector<std::shared_ptr<ITransactionReader>> transactions;
    for (int t = 0; t < 4; ++t) {
      Crypto::SecretKey secret = randomScalar();
      // Payees alternate over four transactions per block, which gives each address 2 * 12 = 24
      // transactions.
      const AccountKeys& payee = t % 2 == 0 ? a1 : a2;
      auto paying = scanTransaction(number++, publicOf(secret), {},
                                    {{uint64_t(10 * height + t),
                                      oneTimeKey(secret, payee.address.viewPublicKey, payee.address.spendPublicKey, 0)},
                                     {1, publicOf(randomScalar())}});
      // The counter has already moved on: transaction 1 is given 2 and 1002. The values just need
      // to be distinct and the same for all three runs.
      node.setGlobalIndexes(paying->getTransactionHash(), {number, number + 1000});
      transactions.push_back(paying);
    }
    blocks.push_back(fullBlock(height, 1000 + height, transactions));
  }

  std::vector<std::string> forms;
  for (size_t workers : {size_t(1), size_t(2), size_t(0)}) {
    TransfersConsumer consumer(testCoinParameters(), node, logger, viewSecret, workers);
    auto& first = consumer.addSubscription(settingsOf(a1));
    auto& second = consumer.addSubscription(settingsOf(a2));
    std::atomic<bool> done{false};
    // The sums are thrown away; the thread is there to read both containers while the scan writes
    // to them.
    std::thread reader([&] {
      while (!done) {
        first.getContainer().balance(0xffff);
        second.getContainer().balance(0xffff);
      }
    });
    // Deliberately not a fatal check: returning here would destroy a thread that is still
    // joinable, which ends the process.
    EXPECT_EQ(consumer.onNewBlocks(blocks.data(), 1, static_cast<uint32_t>(blocks.size())), blocks.size());
    done = true;
    // The reader must be gone before the containers are saved and, at the end of the loop body,
    // destroyed with their consumer.
    reader.join();
    // Joins the saved bytes of both containers, so one string comparison covers the records and
    // the order in which they are saved.
    forms.push_back(savedForm(static_cast<TransfersContainer&>(first.getContainer())) +
                    savedForm(static_cast<TransfersContainer&>(second.getContainer())));
    EXPECT_EQ(first.getContainer().transactionsCount(), 24u);
  }
  EXPECT_EQ(forms[0], forms[1]);
  EXPECT_EQ(forms[0], forms[2]);
}

} // namespace
} // namespace Testing
} // namespace Quorvane
