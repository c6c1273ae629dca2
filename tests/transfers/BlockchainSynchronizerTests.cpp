/*
 * Runs a BlockchainSynchronizer against a fake node and checks which queries it makes, what it
 * hands to its consumers and what it reports to its observer. A typical test gives the node a
 * chain, adds consumers and loads their states, starts the worker, waits for a number of
 * completions, stops it and compares the recordings. Consumers have to be added and their states
 * loaded before the start, since both are refused while the worker runs. The recording classes
 * lock a mutex because the worker writes to them while the test polls.
 */
#include <sstream>

#include <gtest/gtest.h>

#include "transfers/BlockchainSynchronizer.h"
#include "transfers/SynchronizerTestSupport.h"

namespace Quorvane {
namespace Testing {
namespace {

using namespace std::chrono_literals;

// A consumer that records what it is handed and answers as scripted.
class ScriptedConsumer : public IObservableImpl<IBlockchainConsumerObserver, IBlockchainConsumer> {
public:
  struct Batch {
    uint32_t startHeight;
    std::vector<Crypto::Hash> hashes;
  };

  SyncStart getSyncStart() override {
    std::lock_guard<std::mutex> lock(mutex);
    return syncStart;
  }
  // Hands out a reference without taking the lock, so a test must fill knownPoolIds before the
  // start and leave it alone while the worker runs.
  const std::unordered_set<Crypto::Hash>& getKnownPoolTxIds() const override { return knownPoolIds; }
  void onBlockchainDetach(uint32_t height) override {
    std::lock_guard<std::mutex> lock(mutex);
    detaches.push_back(height);
    events.push_back("detach:" + std::to_string(height));
  }
  uint32_t onNewBlocks(const ConsumerBlock* blocks, uint32_t startHeight, uint32_t count) override {
    std::lock_guard<std::mutex> lock(mutex);
    Batch batch{startHeight, {}};
    for (uint32_t i = 0; i < count; ++i) {
      batch.hashes.push_back(blocks[i].blockHash);
    }
    // Records the blocks as offered, before the script decides how many are taken.
    batches.push_back(batch);
    events.push_back("blocks:" + std::to_string(startHeight) + "+" + std::to_string(count));
    if (accept) {
      uint32_t taken = accept(startHeight, count);
      // The script serves one call only. Later batches are taken whole, which lets a test show a
      // partial acceptance followed by recovery.
      accept = nullptr;
      return taken;
    }
    return count;
  }
  std::error_code onPoolUpdated(const std::vector<std::unique_ptr<ITransactionReader>>& added,
                                const std::vector<Crypto::Hash>& deleted) override {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<Crypto::Hash> addedHashes;
    for (const auto& transaction : added) {
      addedHashes.push_back(transaction->getTransactionHash());
    }
    poolUpdates.push_back({addedHashes, deleted});
    events.push_back("pool");
    return poolError;
  }
  std::error_code addUnconfirmedTransaction(const ITransactionReader& transaction) override {
    std::lock_guard<std::mutex> lock(mutex);
    // One byte of the hash serves as a readable label: TestTransaction(7, ...) is logged as
    // "add:7". The entry is written before the answer, so a refused add shows up as well.
    events.push_back("add:" + std::to_string(transaction.getTransactionHash().data[1]));
    return addError;
  }
  void removeUnconfirmedTransaction(const Crypto::Hash& hash) override {
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back("remove:" + std::to_string(hash.data[1]));
  }

  // Returns a copy, so a test can examine it while the worker goes on appending. Tests that read
  // the fields directly do so after stop().
  std::vector<std::string> eventList() {
    std::lock_guard<std::mutex> lock(mutex);
    return events;
  }
  std::vector<Batch> batchList() {
    std::lock_guard<std::mutex> lock(mutex);
    return batches;
  }

  std::mutex mutex;
  SyncStart syncStart;
  std::unordered_set<Crypto::Hash> knownPoolIds;
  // Gets the start height and count of a batch and returns how many blocks are taken; when unset,
  // all are.
  std::function<uint32_t(uint32_t, uint32_t)> accept;
  std::error_code poolError;
  std::error_code addError;
  std::vector<uint32_t> detaches;
  std::vector<Batch> batches;
  // Per update, the hashes added and then the hashes deleted.
  std::vector<std::pair<std::vector<Crypto::Hash>, std::vector<Crypto::Hash>>> poolUpdates;
  std::vector<std::string> events;
};

// Keeps each progress pair and each completion code in the order of arrival. Tests poll the
// completion count to learn that a pass has ended, then read the codes after it.
class RecordingObserver : public IBlockchainSynchronizerObserver {
public:
  void synchronizationProgressUpdated(uint32_t processed, uint32_t total) override {
    std::lock_guard<std::mutex> lock(mutex);
    progress.emplace_back(processed, total);
  }
  void synchronizationCompleted(std::error_code result) override {
    std::lock_guard<std::mutex> lock(mutex);
    completions.push_back(result);
  }
  size_t completionCount() {
    std::lock_guard<std::mutex> lock(mutex);
    return completions.size();
  }
  std::vector<std::error_code> completionList() {
    std::lock_guard<std::mutex> lock(mutex);
    return completions;
  }
  std::vector<std::pair<uint32_t, uint32_t>> progressList() {
    std::lock_guard<std::mutex> lock(mutex);
    return progress;
  }

  std::mutex mutex;
  std::vector<std::pair<uint32_t, uint32_t>> progress;
  std::vector<std::error_code> completions;
};

class BlockchainSynchronizerTest : public ::testing::Test {
protected:
  BlockchainSynchronizerTest() {
    std::promise<void> ready;
    node.init([&](std::error_code) { ready.set_value(); });
    // The node has to finish its initialization before the chain is set; init reports that through
    // a callback, which the promise turns into a wait.
    ready.get_future().wait();
    node.setBlocks(testChain(10));
  }

  // The caller owns the synchronizer, but it refers to the fixture's node, logger and observer. As
  // a local of the test body it is gone before those members are destroyed.
  std::unique_ptr<BlockchainSynchronizer> makeSynchronizer(std::chrono::milliseconds retryDelay = 20ms) {
    auto made = std::make_unique<BlockchainSynchronizer>(node, logger, hashOf(0), retryDelay, 1ms);
    made->addObserver(&observer);
    return made;
  }

  // Gives a consumer's state the first `count` hashes of a chain.
  void setState(BlockchainSynchronizer& synchronizer, IBlockchainConsumer& consumer,
                const std::vector<Crypto::Hash>& hashes) {
    // The state is built on the side and carried over in its saved form, replacing what the
    // consumer's state held. It has to happen before start(), because getConsumerState throws
    // while the worker runs.
    SynchronizationState state(hashOf(0));
    state.addBlocks(hashes.data(), 0, static_cast<uint32_t>(hashes.size()));
    std::string saved = savedForm(state);
    std::istringstream in(saved);
    synchronizer.getConsumerState(&consumer)->load(in);
  }

  // The node queries of the passes, in order.
  std::vector<std::string> passCalls() {
    std::vector<std::string> calls;
    for (const std::string& call : node.calls()) {
      if (call == "queryBlocks" || call == "getPoolChanges") {
        calls.push_back(call);
      }
    }
    return calls;
  }

  // A failed ASSERT leaves only this helper, so after a timeout the test body carries on with the
  // failure recorded. The comparison is "at least" because further completions may arrive between
  // two polls.
  void waitForCompletions(size_t count) {
    ASSERT_TRUE(eventually([&] { return observer.completionCount() >= count; }))
        << "completions " << observer.completionCount();
  }

  Tests::RecordingLogger logger;
  FakeNode node;
  RecordingObserver observer;
};

TEST_F(BlockchainSynchronizerTest, StartAndStopSequences) {
  auto synchronizer = makeSynchronizer();
  synchronizer->stop();
  EXPECT_EQ(logger.count("Stopping..."), 1u);
  EXPECT_EQ(logger.count("Stopped"), 1u);
  // The one call on record comes from the fixture's own set-up.
  EXPECT_TRUE(node.calls().size() == 1) << "a synchronizer that never ran asks the node nothing";

  try {
    synchronizer->start();
    FAIL();
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Failed to start: no consumers");
  }

  ScriptedConsumer consumer;
  synchronizer->addConsumer(&consumer);
  synchronizer->start();
  try {
    synchronizer->start();
    FAIL();
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Failed to start: already started");
  }
  // While the worker runs, both the consumer table and the consumers' states are closed to the
  // outside.
  EXPECT_THROW(synchronizer->addConsumer(&consumer), std::runtime_error);
  EXPECT_THROW(synchronizer->getConsumerState(&consumer), std::runtime_error);
  waitForCompletions(1);
  synchronizer->stop();
  // The first start removes outdated pool transactions first, then follows the chain and the pool.
  EXPECT_EQ(passCalls(), (std::vector<std::string>{"getPoolChanges", "queryBlocks", "queryBlocks", "getPoolChanges"}));
  EXPECT_EQ(synchronizer->getConsumerKnownBlocks(consumer), hashesOf(testChain(10)));

  // A later start goes straight to the blockchain pass.
  node.addBlock(hashOnlyBlock(10));
  synchronizer->start();
  waitForCompletions(2);
  synchronizer->stop();
  auto calls = passCalls();
  // The first run made four calls, so index 4 is the first call of the second run. Had the removal
  // of outdated transactions been repeated, getPoolChanges would stand there.
  ASSERT_EQ(calls.size(), 7u);
  EXPECT_EQ(calls[4], "queryBlocks");
  EXPECT_EQ(synchronizer->getConsumerKnownBlocks(consumer).size(), 11u);
  // One registration and one removal for each of the two runs; the stop() before the first start
  // removed nothing.
  EXPECT_EQ(node.callCount("addObserver"), 2u);
  EXPECT_EQ(node.callCount("removeObserver"), 2u);
}

TEST_F(BlockchainSynchronizerTest, ConsumerTableAndStoredForm) {
  auto synchronizer = makeSynchronizer();
  ScriptedConsumer first, unknown;
  synchronizer->addConsumer(&first);
  setState(*synchronizer, first, hashesOf(testChain(4)));
  synchronizer->addConsumer(&first);
  EXPECT_EQ(synchronizer->getConsumerKnownBlocks(first).size(), 4u) << "adding twice keeps the first state";
  // An unknown consumer is answered in three ways: a null state, an exception for its known
  // blocks, and false with a log entry for its removal.
  EXPECT_EQ(synchronizer->getConsumerState(&unknown), nullptr);
  EXPECT_THROW(synchronizer->getConsumerKnownBlocks(unknown), std::invalid_argument);
  EXPECT_FALSE(synchronizer->removeConsumer(&unknown));
  EXPECT_EQ(logger.count("Failed to remove consumer: not found, consumer 0x"), 1u);

  // The saved form is just the 32 bytes of the genesis hash. The four blocks known to `first` are
  // not in it; consumer states are stored separately.
  std::string saved = savedForm(*synchronizer);
  EXPECT_EQ(saved, std::string(reinterpret_cast<const char*>(hashOf(0).data), 32));
  std::istringstream in(saved);
  synchronizer->load(in);
  BlockchainSynchronizer other(node, logger, hashOf(99));
  std::istringstream again(saved);
  try {
    other.load(again);
    FAIL();
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Failed to load: genesis block hash does not match stored state");
  }
  // With the table empty again, adding or removing a transaction throws from the call itself, not
  // through the returned future.
  EXPECT_TRUE(synchronizer->removeConsumer(&first));
  EXPECT_THROW(synchronizer->addUnconfirmedTransaction(*TestTransaction(1, 0, {}, {1}).reader()), std::runtime_error);
  EXPECT_THROW(synchronizer->removeUnconfirmedTransaction(hashOf(1)), std::runtime_error);
}

TEST_F(BlockchainSynchronizerTest, ForkDetachesOnlyTheConsumerOnIt) {
  auto synchronizer = makeSynchronizer();
  ScriptedConsumer onFork, behind;
  synchronizer->addConsumer(&onFork);
  synchronizer->addConsumer(&behind);
  // `onFork` knows heights 0 to 9 of the old chain and `behind` only 0 to 5. The new chain has 12
  // blocks and differs from height 6 on, so `onFork` must drop 6 to 9 first, while `behind` has
  // nothing to undo.
  setState(*synchronizer, onFork, hashesOf(testChain(10)));
  setState(*synchronizer, behind, hashesOf(testChain(6)));
  node.setBlocks(testChain(12, 6, 1000));
  synchronizer->start();
  waitForCompletions(1);
  synchronizer->stop();

  EXPECT_EQ(onFork.detaches, std::vector<uint32_t>{6});
  EXPECT_TRUE(behind.detaches.empty());
  const std::vector<Crypto::Hash> forked = hashesOf(testChain(12, 6, 1000));
  for (ScriptedConsumer* consumer : {&onFork, &behind}) {
    auto batches = consumer->batchList();
    ASSERT_FALSE(batches.empty());
    // Both consumers end up needing the same six blocks, heights 6 to 11, whether or not they had
    // to detach.
    EXPECT_EQ(batches[0].startHeight, 6u);
    EXPECT_EQ(batches[0].hashes, std::vector<Crypto::Hash>(forked.begin() + 6, forked.end()));
    EXPECT_EQ(synchronizer->getConsumerKnownBlocks(*consumer), forked);
  }
}

TEST_F(BlockchainSynchronizerTest, GenesisOnlyConsumerGetsTheWholeBatchFromZero) {
  auto synchronizer = makeSynchronizer();
  ScriptedConsumer consumer;
  synchronizer->addConsumer(&consumer);
  synchronizer->start();
  waitForCompletions(1);
  synchronizer->stop();
  auto batches = consumer.batchList();
  ASSERT_GE(batches.size(), 1u);
  // A new state already holds the genesis hash, yet the first batch starts at height 0 and
  // includes the genesis block: ten blocks, not nine.
  EXPECT_EQ(batches[0].startHeight, 0u);
  EXPECT_EQ(batches[0].hashes, hashesOf(testChain(10)));
  EXPECT_EQ(observer.progressList().front(), std::make_pair(10u, 10u));
}

TEST_F(BlockchainSynchronizerTest, ConsumerTakingThreeOfFiveBlocks) {
  auto synchronizer = makeSynchronizer();
  ScriptedConsumer consumer;
  synchronizer->addConsumer(&consumer);
  setState(*synchronizer, consumer, hashesOf(testChain(3)));
  node.setBlocks(testChain(8));
  // Heights 3 to 7 are offered and the consumer takes 3, 4 and 5, so the last block it knows is
  // hashOf(5).
  consumer.accept = [](uint32_t, uint32_t) { return 3u; };
  std::vector<Crypto::Hash> tails;
  std::mutex tailsMutex;
  // Notes the tail named by each pool query. The list has its own mutex because the hook does not
  // run on the test's thread.
  node.setBeforeAnswer("getPoolChanges", [&] {
    std::lock_guard<std::mutex> lock(tailsMutex);
    tails.push_back(node.lastPoolTailBlock());
  });
  synchronizer->start();
  waitForCompletions(1);
  // A partial acceptance ends the pass with an error, but the three blocks taken stay in the
  // consumer's state.
  EXPECT_EQ(observer.completionList()[0], std::make_error_code(std::errc::invalid_argument));

  auto batches = consumer.batchList();
  ASSERT_GE(batches.size(), 1u);
  EXPECT_EQ(batches[0].startHeight, 3u);
  EXPECT_EQ(batches[0].hashes.size(), 5u);
  EXPECT_EQ(logger.count("Failed to add 2 blocks of 5 to consumer, consumer 0x"), 1u);
  // The worker is idle now; the next pool query names the last block the consumer took as the
  // tail, learns that the chain goes on, and the consumer catches up.
  synchronizer->poolChanged();
  waitForCompletions(2);
  synchronizer->stop();
  EXPECT_EQ(observer.completionList()[1], std::error_code());
  std::lock_guard<std::mutex> lock(tailsMutex);
  EXPECT_NE(std::find(tails.begin(), tails.end(), hashOf(5)), tails.end());
  EXPECT_EQ(synchronizer->getConsumerKnownBlocks(consumer), hashesOf(testChain(8)));
}

TEST_F(BlockchainSynchronizerTest, ProgressWhileTheNodeStillDownloads) {
  auto synchronizer = makeSynchronizer();
  ScriptedConsumer consumer;
  synchronizer->addConsumer(&consumer);
  node.setBlocks(testChain(1200));
  node.setKnownBlockCount(5000);
  node.setMaxBlocksPerAnswer(200);
  // The consumer lacks heights 1001 to 1199. Those 199 blocks fit into one answer of at most 200,
  // so the first progress report already says 1200 of 5000.
  setState(*synchronizer, consumer, hashesOf(testChain(1001)));
  synchronizer->start();
  // Waits for progress instead of a completion: the node stays at 1200 of 5000 blocks, so the
  // blockchain pass keeps asking.
  ASSERT_TRUE(eventually([&] { return observer.progressList().size() >= 3; }));
  synchronizer->stop();
  auto progress = observer.progressList();
  EXPECT_EQ(progress[0], std::make_pair(1200u, 5000u));
  // The chain has nothing new, but the node is behind the network: pause, then ask again.
  EXPECT_EQ(progress[1], std::make_pair(1200u, 5000u));
  EXPECT_GE(logger.count("Blockchain updated, resume blockchain synchronization"), 1u);
}

TEST_F(BlockchainSynchronizerTest, AddTaskRefusedBySecondOfThreeConsumers) {
  auto synchronizer = makeSynchronizer();
  ScriptedConsumer consumers[3];
  // The table is ordered by address: the array's order.
  for (ScriptedConsumer& consumer : consumers) {
    synchronizer->addConsumer(&consumer);
  }
  // With the middle consumer refusing, the test can tell the one before it, which must be rolled
  // back, from the one after it, which must not be asked.
  consumers[1].addError = std::make_error_code(std::errc::io_error);
  synchronizer->start();
  auto transaction = TestTransaction(7, 0, {}, {1}).reader();
  std::future<std::error_code> refused = synchronizer->addUnconfirmedTransaction(*transaction);
  // The limited wait turns a future that is never fulfilled into a failure instead of a hang.
  ASSERT_EQ(refused.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(refused.get(), std::make_error_code(std::errc::io_error));
  consumers[1].addError = std::error_code();
  std::future<std::error_code> accepted = synchronizer->addUnconfirmedTransaction(*transaction);
  EXPECT_EQ(accepted.get(), std::error_code());
  Crypto::Hash hash = hashOf(7);
  synchronizer->removeUnconfirmedTransaction(hash).get();
  synchronizer->stop();

  // Keeps only transaction tasks, because the event list also holds the block and pool entries of
  // the ordinary passes. Calling rfind with position 0 tests for a prefix.
  auto tasksOf = [](ScriptedConsumer& consumer) {
    std::vector<std::string> tasks;
    for (const std::string& event : consumer.eventList()) {
      if (event.rfind("add:", 0) == 0 || event.rfind("remove:", 0) == 0) {
        tasks.push_back(event);
      }
    }
    return tasks;
  };
  // The first "remove:7" is the rollback after the refusal, the second the requested removal. The
  // refusing consumer logs its failed add but gets no rollback, and the third sees only the second
  // attempt.
  EXPECT_EQ(tasksOf(consumers[0]), (std::vector<std::string>{"add:7", "remove:7", "add:7", "remove:7"}));
  EXPECT_EQ(tasksOf(consumers[1]), (std::vector<std::string>{"add:7", "add:7", "remove:7"}));
  EXPECT_EQ(tasksOf(consumers[2]), (std::vector<std::string>{"add:7", "remove:7"}));
}

// Builds a transaction with one input and one signature. The number goes into the amount, the key
// offset and the key image, so different numbers give different hashes.
Transaction poolTransaction(uint32_t number) {
  Transaction transaction;
  transaction.version = 1;
  KeyInput input;
  input.amount = number;
  input.keyOffsets = {number};
  input.keyImage = keyImageOf(number);
  transaction.inputs.push_back(input);
  transaction.signatures.push_back({Crypto::Signature{}});
  return transaction;
}

// Takes the hash through the reader interface, the same way ScriptedConsumer gets the hashes it
// records.
Crypto::Hash hashOfTransaction(const Transaction& transaction) {
  return createTransactionPrefix(transaction)->getTransactionHash();
}

TEST_F(BlockchainSynchronizerTest, PoolUnionAndIntersection) {
  struct Row {
    const char* name;
    bool sameIds;
    size_t expectedQueries;
  };
  for (const Row& row : {Row{"equal ids", true, 1}, Row{"different ids", false, 2}}) {
    SCOPED_TRACE(row.name);
    // Each row has its own node, so the query count and the pool start afresh.
    FakeNode poolNode;
    std::promise<void> ready;
    poolNode.init([&](std::error_code) { ready.set_value(); });
    ready.get_future().wait();
    poolNode.setBlocks(testChain(3));
    Transaction kept = poolTransaction(1), fresh = poolTransaction(2);
    Crypto::Hash gone = hashOf(77);
    poolNode.setPool({kept, fresh});

    RecordingObserver poolObserver;
    BlockchainSynchronizer synchronizer(poolNode, logger, hashOf(0), 20ms, 1ms);
    synchronizer.addObserver(&poolObserver);
    ScriptedConsumer a, b;
    // The pool holds `kept` and `fresh`. Consumer `a` knows `kept` and `gone`; `b` knows the same
    // or, in the second row, only `gone`. Then the union of known ids is both and the intersection
    // only `gone`, and one query no longer serves both sides.
    a.knownPoolIds = {hashOfTransaction(kept), gone};
    b.knownPoolIds = row.sameIds ? a.knownPoolIds : std::unordered_set<Crypto::Hash>{gone};
    synchronizer.addConsumer(&a);
    synchronizer.addConsumer(&b);
    for (ScriptedConsumer* consumer : {&a, &b}) {
      setState(synchronizer, *consumer, hashesOf(testChain(3)));
    }
    synchronizer.start();
    ASSERT_TRUE(eventually([&] { return poolObserver.completionCount() >= 1; }));
    synchronizer.stop();
    // The removal of outdated transactions asks once; the pool pass once or twice.
    EXPECT_EQ(poolNode.callCount("getPoolChanges"), 1 + row.expectedQueries);
    for (ScriptedConsumer* consumer : {&a, &b}) {
      // The first update comes from the removal of outdated transactions and adds nothing; the
      // second comes from the pool pass.
      ASSERT_EQ(consumer->poolUpdates.size(), 2u);
      EXPECT_TRUE(consumer->poolUpdates[0].first.empty());
      // The binding copies the pair, so sorting leaves the recording untouched. Sorting both sides
      // makes the check independent of the order in which the additions arrive.
      auto [added, deleted] = consumer->poolUpdates[1];
      std::sort(added.begin(), added.end(), [](auto& x, auto& y) { return std::memcmp(x.data, y.data, 32) < 0; });
      std::vector<Crypto::Hash> expectedAdded{hashOfTransaction(fresh)};
      // Additions are measured against the intersection. As `b` lacks `kept`, it is handed to both
      // consumers, including `a`, which already knows it.
      if (!row.sameIds) {
        expectedAdded.push_back(hashOfTransaction(kept));
      }
      std::sort(expectedAdded.begin(), expectedAdded.end(),
                [](auto& x, auto& y) { return std::memcmp(x.data, y.data, 32) < 0; });
      EXPECT_EQ(added, expectedAdded);
      EXPECT_EQ(deleted, std::vector<Crypto::Hash>{gone});
    }
    EXPECT_EQ(poolObserver.completionList().back(), std::error_code());
  }
}

TEST_F(BlockchainSynchronizerTest, MovedTailStartsABlockchainPassFirst) {
  auto synchronizer = makeSynchronizer();
  ScriptedConsumer consumer;
  synchronizer->addConsumer(&consumer);
  setState(*synchronizer, consumer, hashesOf(testChain(10)));
  synchronizer->start();
  waitForCompletions(1);
  // Marks where the first run's events end; the next entry is the first result of the pool event.
  size_t before = consumer.eventList().size();
  // A block arrives without its event; the pool pass learns of it from the tail.
  node.addBlock(hashOnlyBlock(10));
  node.notifyPoolChanged();
  waitForCompletions(2);
  synchronizer->stop();
  auto events = consumer.eventList();
  ASSERT_GT(events.size(), before);
  // The new block must reach the consumer before the pool update, which would otherwise describe a
  // pool on top of a block the consumer has not seen.
  EXPECT_EQ(events[before], "blocks:10+1");
  EXPECT_EQ(events.back(), "pool");
}

// Node events during each pass, and the passes that follow.
TEST_F(BlockchainSynchronizerTest, PriorityOfRequestsDuringPasses) {
  // The event is fired within the call to `duringCall` whose zero-based number is `callIndex`. For
  // getPoolChanges, 0 is the removal of outdated transactions and 1 the pool pass.
  struct Row {
    const char* name;
    const char* duringCall;
    size_t callIndex;
    const char* event;
    std::vector<std::string> expected;
    size_t completions;
  };
  const std::string P = "getPoolChanges", Q = "queryBlocks";
  // Undisturbed, a run makes three queries: removal, blockchain, pool. An event for a pass still
  // to come is absorbed by it. A block event during the blockchain pass repeats that pass before
  // the pool pass, still with one completion. During the pool pass, a pool event adds one more
  // pool query and a block event adds both a block and a pool query, each ending in a second
  // completion.
  const Row rows[] = {
      {"nothing", "", 0, "", {P, Q, P}, 1},
      {"pool event during the removal", "getPoolChanges", 0, "pool", {P, Q, P}, 1},
      {"block event during the removal", "getPoolChanges", 0, "block", {P, Q, P}, 1},
      {"pool event during the blockchain pass", "queryBlocks", 0, "pool", {P, Q, P}, 1},
      {"block event during the blockchain pass", "queryBlocks", 0, "block", {P, Q, Q, P}, 1},
      {"known height event during the blockchain pass", "queryBlocks", 0, "known", {P, Q, Q, P}, 1},
      {"pool event during the pool pass", "getPoolChanges", 1, "pool", {P, Q, P, P}, 2},
      {"block event during the pool pass", "getPoolChanges", 1, "block", {P, Q, P, Q, P}, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeNode rowNode;
    std::promise<void> ready;
    rowNode.init([&](std::error_code) { ready.set_value(); });
    ready.get_future().wait();
    rowNode.setBlocks(testChain(5));
    RecordingObserver rowObserver;
    BlockchainSynchronizer synchronizer(rowNode, logger, hashOf(0), 20ms, 1ms);
    synchronizer.addObserver(&rowObserver);
    ScriptedConsumer consumer;
    synchronizer.addConsumer(&consumer);
    setState(synchronizer, consumer, hashesOf(testChain(5)));
    std::atomic<size_t> seen{0};
    if (*row.duringCall != '\0') {
      rowNode.setBeforeAnswer(row.duringCall, [&, row] {
        // Counts the calls of this kind and lets only the chosen one fire, so the passes that the
        // event causes do not fire it again.
        if (seen++ != row.callIndex) {
          return;
        }
        std::string event = row.event;
        // The synchronizer is notified directly, before the node answers, so the request arrives
        // while the pass is still waiting for its result.
        if (event == "pool") {
          synchronizer.poolChanged();
        } else if (event == "block") {
          synchronizer.localBlockchainUpdated(4);
        } else {
          synchronizer.lastKnownBlockHeightUpdated(4);
        }
      });
    }
    synchronizer.start();
    ASSERT_TRUE(eventually([&] { return rowObserver.completionCount() >= row.completions; }));
    // Leaves time for a surplus pass to show up; stopping at once could hide it.
    std::this_thread::sleep_for(20ms);
    synchronizer.stop();
    // Same filter as passCalls(), which looks at the fixture's node and not at this row's.
    std::vector<std::string> calls;
    for (const std::string& call : rowNode.calls()) {
      if (call == P || call == Q) {
        calls.push_back(call);
      }
    }
    EXPECT_EQ(calls, row.expected);
  }
}

TEST_F(BlockchainSynchronizerTest, OutdatedRemovalRetriesUntilItSucceeds) {
  auto synchronizer = makeSynchronizer(30ms);
  ScriptedConsumer consumer;
  synchronizer->addConsumer(&consumer);
  setState(*synchronizer, consumer, hashesOf(testChain(10)));
  // Two failures and then a success: each failed attempt reports its own completion, which is why
  // the test waits for three.
  node.failNext("getPoolChanges", make_error_code(error::NodeErrorCode::NetworkError), 2);
  auto started = std::chrono::steady_clock::now();
  synchronizer->start();
  waitForCompletions(3);
  auto elapsed = std::chrono::steady_clock::now() - started;
  synchronizer->stop();
  auto completions = observer.completionList();
  EXPECT_EQ(completions[0], make_error_code(error::NodeErrorCode::NetworkError));
  EXPECT_EQ(completions[1], make_error_code(error::NodeErrorCode::NetworkError));
  EXPECT_EQ(completions[2], std::error_code());
  // The delay is logged in whole seconds, so 30 ms appears as 0.
  EXPECT_EQ(logger.count("Retry in 0 seconds..."), 2u);
  EXPECT_EQ(logger.count("Outdated pool transactions processed"), 1u);
  EXPECT_GE(elapsed, 60ms) << "two waits of the retry delay";
}

TEST_F(BlockchainSynchronizerTest, StopEndsTheRetryWaitAtOnce) {
  auto synchronizer = makeSynchronizer(std::chrono::minutes(10));
  ScriptedConsumer consumer;
  synchronizer->addConsumer(&consumer);
  node.failNext("getPoolChanges", make_error_code(error::NodeErrorCode::NetworkError), 1);
  synchronizer->start();
  waitForCompletions(1);
  // Stopping only after this message is logged makes sure that stop() meets the ten-minute wait
  // and not the failing query before it.
  ASSERT_TRUE(eventually([&] { return logger.count("Retry in 600 seconds...") == 1; }));
  auto stopping = std::chrono::steady_clock::now();
  synchronizer->stop();
  // A generous bound for slow machines, yet far below the 600 seconds that an uninterrupted wait
  // would take.
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, 5s);
  EXPECT_EQ(node.callCount("getPoolChanges"), 1u) << "no retry after the stop";
}

// A start on states that already hold the node's chain names the node's top as the pool's tail,
// so idling costs no further queries.
TEST_F(BlockchainSynchronizerTest, UpToDateStateIdlesQuietly) {
  auto synchronizer = makeSynchronizer();
  ScriptedConsumer first, second;
  synchronizer->addConsumer(&first);
  synchronizer->addConsumer(&second);
  setState(*synchronizer, first, hashesOf(testChain(10)));
  setState(*synchronizer, second, hashesOf(testChain(10)));
  // One block query is enough here, since the states already hold the ten blocks; the genesis-only
  // consumer in StartAndStopSequences needs a second one to find that nothing is left.
  synchronizer->start();
  waitForCompletions(1);
  // Much longer than the 20 ms retry delay, so a worker that kept polling would leave extra calls
  // in the list.
  std::this_thread::sleep_for(1s);
  synchronizer->stop();
  EXPECT_EQ(passCalls(), (std::vector<std::string>{"getPoolChanges", "queryBlocks", "getPoolChanges"}));
  EXPECT_EQ(node.lastPoolTailBlock(), hashOf(9));
  EXPECT_TRUE(first.batchList().empty());
}

TEST_F(BlockchainSynchronizerTest, HostileStartHeightsAreRefused) {
  struct Row {
    const char* name;
    uint32_t startHeight;
    uint32_t entries;
  };
  // With only heights 0 to 2 known, a start at 50 would leave a gap from 3 to 49. In the second
  // row 0xFFFFFFF0 plus 20 entries passes the 32-bit limit: the sum wraps after 16 entries, and
  // the last four would land on heights 0 to 3.
  for (const Row& row : {Row{"above what the consumer knows", 50, 3}, Row{"past 32 bits", 0xFFFFFFF0u, 20}}) {
    SCOPED_TRACE(row.name);
    RecordingObserver rowObserver;
    BlockchainSynchronizer synchronizer(node, logger, hashOf(0), 20ms, 1ms);
    synchronizer.addObserver(&rowObserver);
    ScriptedConsumer consumer;
    synchronizer.addConsumer(&consumer);
    setState(synchronizer, consumer, hashesOf(testChain(3)));
    // Replaces the node's answer with the row's entries and start height while still reporting
    // success, so the refusal has to come from the synchronizer's own check.
    node.setQueryBlocksAnswer([row](std::vector<BlockShortEntry>& entries, uint32_t& startHeight) {
      for (uint32_t i = 0; i < row.entries; ++i) {
        entries.push_back(hashOnlyBlock(row.startHeight + i));
      }
      startHeight = row.startHeight;
      return std::error_code();
    });
    synchronizer.start();
    ASSERT_TRUE(eventually([&] { return rowObserver.completionCount() >= 1; }));
    synchronizer.stop();
    EXPECT_EQ(rowObserver.completionList()[0], std::make_error_code(std::errc::invalid_argument));
    // The refusal must come before any effect: no batch, no detach, and the same three known
    // blocks as at the start.
    EXPECT_TRUE(consumer.batchList().empty());
    EXPECT_TRUE(consumer.detaches.empty());
    EXPECT_EQ(synchronizer.getConsumerKnownBlocks(consumer), hashesOf(testChain(3)));
  }
  node.setQueryBlocksAnswer(nullptr);
}

// The wallet's thread adds and removes transactions and the node fires events while the worker
// runs; then the running synchronizer is destroyed.
TEST_F(BlockchainSynchronizerTest, CallsWhileRunningAndDestructionWhileRunning) {
  auto synchronizer = makeSynchronizer();
  ScriptedConsumer consumer;
  synchronizer->addConsumer(&consumer);
  synchronizer->start();
  std::atomic<bool> done{false};
  std::thread events([&] {
    while (!done) {
      node.notifyLocalBlockchainUpdated();
      node.notifyPoolChanged();
      std::this_thread::sleep_for(1ms);
    }
  });
  for (uint32_t i = 0; i < 50; ++i) {
    auto transaction = TestTransaction(i, 0, {}, {1}).reader();
    // Waiting on each future means that a task was carried out by the worker amid the stream of
    // events, and it keeps an add ahead of the matching remove.
    EXPECT_EQ(synchronizer->addUnconfirmedTransaction(*transaction).get(), std::error_code());
    Crypto::Hash hash = transaction->getTransactionHash();
    synchronizer->removeUnconfirmedTransaction(hash).get();
    if (i % 10 == 0) {
      // Runs for i = 0, 10, 20, 30 and 40, adding heights 10 to 14 on top of the fixture's ten
      // blocks without a gap.
      node.addBlock(hashOnlyBlock(10 + i / 10));
    }
  }
  // Node notifications stop first: a notification already under way could still reach an
  // observer that its list no longer holds.
  done = true;
  events.join();
  node.drain();
  // Destroys the synchronizer without a stop(), so the destructor has to end the worker itself.
  // The explicit reset also matters for lifetime: `consumer` is declared later and would otherwise
  // be destroyed first, with the worker still using it.
  synchronizer.reset();
}

} // namespace
} // namespace Testing
} // namespace Quorvane
