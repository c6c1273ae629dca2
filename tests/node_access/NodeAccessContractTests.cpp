/*
 * Checks the error category, the observer list and the fake node against the behaviour their users
 * rely on. The error and list tests run on the test thread alone. The fake node answers from a
 * thread of its own once its init callback has run, so those tests hand results back through
 * promises; before init and after shutdown it refuses on the calling thread instead. The last test
 * lets both kinds of answer race and tells them apart by thread id.
 */
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "node_access/FakeNode.h"
#include "node_access/IObservable.h"
#include "node_access/NodeErrors.h"
#include "node_access/ObserverList.h"

namespace Quorvane {
namespace Testing {
namespace {

TEST(NodeErrorCategoryTest, NamesAndTexts) {
  // Codes 1 to 7 have texts of their own; 0 and 8 lie just outside on either side and must both
  // fall back to the unknown text.
  const std::pair<int, const char*> texts[] = {
      {0, "Unknown error"},
      {1, "Object was not initialized"},
      {2, "Object has been already initialized"},
      {3, "Network error"},
      {4, "Node is busy"},
      {5, "Internal node error"},
      {6, "Error in request parameters"},
      {7, "Can't connect to daemon"},
      {8, "Unknown error"},
  };
  for (const auto& [code, text] : texts) {
    EXPECT_EQ(error::NodeErrorCategory::INSTANCE.message(code), text) << code;
  }
  EXPECT_STREQ(error::NodeErrorCategory::INSTANCE.name(), "NodeErrorCategory");
  // Assigning the enumerator directly compiles only while the enum is registered with the standard
  // library as an error code enum, so this line checks that registration too.
  std::error_code code = error::NodeErrorCode::NodeBusy;
  EXPECT_EQ(code.value(), 4);
  EXPECT_EQ(&code.category(), &error::NodeErrorCategory::INSTANCE);
  EXPECT_EQ(code, make_error_code(error::NodeErrorCode::NodeBusy));
  // Error codes are equal only when value and category both match: 4 in the generic category is a
  // different error from 4 in this one.
  EXPECT_NE(code, std::error_code(4, std::generic_category()));
}

// Counts pool notifications and can run a hook from inside one, which lets a test change the list
// while the list is being walked.
class CountingObserver : public INodeObserver {
public:
  void poolChanged() override {
    // Raised before the hook runs, so a hook that reads the count finds the current notification
    // already included.
    ++count;
    if (onNotify) {
      onNotify();
    }
  }
  int count = 0;
  std::function<void()> onNotify;
};

TEST(ObserverListTest, AddRemoveAndNotifyACopy) {
  ObserverList<INodeObserver> list;
  CountingObserver first, second, late;
  EXPECT_TRUE(list.add(&first));
  // Adding a pointer that is already listed, or removing one that is not, changes nothing and
  // reports false.
  EXPECT_FALSE(list.add(&first));
  EXPECT_FALSE(list.remove(&second));
  EXPECT_TRUE(list.add(&second));
  list.notify(&INodeObserver::poolChanged);
  EXPECT_EQ(first.count, 1) << "notified once although added twice";

  // During a notification: first removes second and adds late. Second still gets this one (it
  // was in the copy), late only the next.
  first.onNotify = [&] {
    list.remove(&second);
    list.add(&late);
    first.onNotify = nullptr;
  };
  list.notify(&INodeObserver::poolChanged);
  EXPECT_EQ(second.count, 2);
  EXPECT_EQ(late.count, 0);
  list.notify(&INodeObserver::poolChanged);
  // Traced over the three notifications: first is told each time and reaches 3; second was in the
  // copy for the second round but not the third, and stops at 2; late joins during the second
  // round and is told only in the third.
  EXPECT_EQ(first.count, 3);
  EXPECT_EQ(second.count, 2);
  EXPECT_EQ(late.count, 1);
}

TEST(ObserverListTest, ObserverMayRemoveItselfAndNotifyArgumentsArrive) {
  // Removes itself from inside its own notification, so the list must survive losing the observer
  // it is calling at that moment. The call with 7 is recorded, and the call with 8 finds nobody
  // listed.
  struct HeightObserver : INodeObserver {
    void localBlockchainUpdated(uint32_t height) override {
      heights.push_back(height);
      list->remove(this);
    }
    std::vector<uint32_t> heights;
    ObserverList<INodeObserver>* list = nullptr;
  } observer;
  ObserverList<INodeObserver> list;
  observer.list = &list;
  list.add(&observer);
  list.notify(&INodeObserver::localBlockchainUpdated, 7u);
  list.notify(&INodeObserver::localBlockchainUpdated, 8u);
  EXPECT_EQ(observer.heights, std::vector<uint32_t>{7});
}

// Every asynchronous slot, called with fresh outputs; each returns the code its callback got,
// or nothing when the callback has not run by the time the call returns.
struct AsyncSlot {
  const char* name;
  // Fills in the outputs and parameters of one request, leaving the node and the callback to the
  // caller.
  std::function<void(INode&, INode::Callback)> call;
};

std::vector<AsyncSlot> asyncSlots() {
  // Static storage lets the lambdas below name the outputs without capturing them, and keeps the
  // references given to a request valid after this function has returned. The calls share these
  // objects, so the check must not read meaning into their contents.
  static std::vector<Crypto::Hash> hashes;
  static std::vector<uint32_t> indexes;
  static std::vector<std::vector<BlockDetails>> blockLists;
  static std::vector<BlockDetails> blocks;
  static BlockDetails block;
  static std::vector<TransactionDetails> transactions;
  static std::vector<COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS_outs_for_amount> outs;
  static std::vector<RawBlock> rawBlocks;
  static std::vector<BlockShortEntry> entries;
  static std::vector<std::unique_ptr<ITransactionReader>> readers;
  static uint32_t height;
  static bool flag;
  static std::string text;
  static Transaction transaction;
  return {
      {"getBlockHashesByTimestamps",
       [](INode& n, INode::Callback c) { n.getBlockHashesByTimestamps(0, 10, hashes, c); }},
      {"getTransactionHashesByPaymentId",
       [](INode& n, INode::Callback c) { n.getTransactionHashesByPaymentId(Crypto::Hash{}, hashes, c); }},
      {"relayTransaction", [](INode& n, INode::Callback c) { n.relayTransaction(transaction, c); }},
      {"getRandomOutsByAmounts", [](INode& n, INode::Callback c) { n.getRandomOutsByAmounts({1}, 2, outs, c); }},
      {"getNewBlocks", [](INode& n, INode::Callback c) { n.getNewBlocks({}, rawBlocks, height, c); }},
      {"getTransactionGlobalIndexes",
       [](INode& n, INode::Callback c) { n.getTransactionGlobalIndexes(Crypto::Hash{}, indexes, c); }},
      {"queryBlocks", [](INode& n, INode::Callback c) { n.queryBlocks({}, 0, entries, height, c); }},
      {"getPoolChanges",
       [](INode& n, INode::Callback c) { n.getPoolChanges({}, Crypto::Hash{}, flag, readers, hashes, c); }},
      {"getBlockDetailsByHashes", [](INode& n, INode::Callback c) { n.getBlockDetailsByHashes({}, blocks, c); }},
      {"getBlockDetailsByHeights", [](INode& n, INode::Callback c) { n.getBlockDetailsByHeights({}, blockLists, c); }},
      {"getBlockDetailsByHeight", [](INode& n, INode::Callback c) { n.getBlockDetailsByHeight(0, block, c); }},
      {"getTransactionDetailsByHashes",
       [](INode& n, INode::Callback c) { n.getTransactionDetailsByHashes({}, transactions, c); }},
      {"requestFeeAddress", [](INode& n, INode::Callback c) { n.requestFeeAddress(text, c); }},
      {"requestCollateralHash", [](INode& n, INode::Callback c) { n.requestCollateralHash(text, c); }},
      {"isSynced", [](INode& n, INode::Callback c) { n.isSynced(flag, c); }},
  };
}

TEST(FakeNodeTest, EverySlotFailsAtOnceBeforeInitAndAfterShutdown) {
  FakeNode node;
  // Nothing waits between the call and the checks, so a slot passes only when its callback ran
  // inside the call itself. The slot's name and the phase go into the message, as one loop covers
  // the whole table.
  auto check = [&](const char* when) {
    for (const AsyncSlot& slot : asyncSlots()) {
      int calls = 0;
      std::error_code received;
      slot.call(node, [&](std::error_code code) {
        ++calls;
        received = code;
      });
      EXPECT_EQ(calls, 1) << slot.name << " " << when;
      EXPECT_EQ(received, make_error_code(error::NodeErrorCode::NotInitialized)) << slot.name << " " << when;
    }
  };
  check("before init");
  std::promise<std::error_code> initialized;
  node.init([&](std::error_code code) { initialized.set_value(code); });
  // A successful init reports from another thread, so the test blocks here; the refusal of the
  // second init below is read without waiting because it comes at once.
  EXPECT_EQ(initialized.get_future().get(), std::error_code());
  std::error_code second;
  node.init([&](std::error_code code) { second = code; });
  EXPECT_EQ(second, make_error_code(error::NodeErrorCode::AlreadyInitialized));
  EXPECT_TRUE(node.shutdown());
  check("after shutdown");
  // A count is one more than the top height, because the block at height 0 counts too. The
  // relation must hold even after shutdown.
  EXPECT_EQ(node.getLocalBlockCount(), node.getLastLocalBlockHeight() + 1);
  EXPECT_EQ(node.getKnownBlockCount(), node.getLastKnownBlockHeight() + 1);
}

TEST(FakeNodeTest, AnswersOnItsOwnThreadAndRecordsCalls) {
  FakeNode node;
  BlockShortEntry genesis;
  genesis.blockHash.data[0] = 1;
  genesis.hasBlock = true;
  BlockShortEntry next;
  next.blockHash.data[0] = 2;
  next.hasBlock = true;
  next.block.timestamp = 500;
  node.setBlocks({genesis, next});
  std::promise<void> ready;
  node.init([&](std::error_code) { ready.set_value(); });
  ready.get_future().get();

  std::vector<BlockShortEntry> entries;
  // Starts at a value the answer cannot be, so finding 0 later proves that the node wrote it.
  uint32_t startHeight = 99;
  std::promise<std::thread::id> answered;
  node.queryBlocks({genesis.blockHash}, 400, entries, startHeight, [&](std::error_code code) {
    EXPECT_FALSE(code);
    answered.set_value(std::this_thread::get_id());
  });
  // Getting the future also orders the node's writes before the reads below, so the outputs need
  // no lock. The query time of 400 lies below the second block's 500, which is why that entry
  // comes with its block.
  EXPECT_NE(answered.get_future().get(), std::this_thread::get_id());
  EXPECT_EQ(startHeight, 0u);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_FALSE(entries[0].hasBlock) << "older than the timestamp: hash only";
  EXPECT_TRUE(entries[1].hasBlock);
  EXPECT_EQ(node.lastQueryTimestamp(), 400u);

  // Scripts one failure by method name; the earlier query was not affected, and the next one must
  // fail without filling its output.
  node.failNext("queryBlocks", make_error_code(error::NodeErrorCode::NetworkError));
  std::promise<std::error_code> failed;
  std::vector<BlockShortEntry> untouched;
  node.queryBlocks({genesis.blockHash}, 0, untouched, startHeight,
                   [&](std::error_code code) { failed.set_value(code); });
  EXPECT_EQ(failed.get_future().get(), make_error_code(error::NodeErrorCode::NetworkError));
  EXPECT_TRUE(untouched.empty());
  // Calls are recorded in order, with init among them and the failed query counted like the
  // successful one.
  EXPECT_EQ(node.calls(), (std::vector<std::string>{"init", "queryBlocks", "queryBlocks"}));
}

// Requests from four threads racing a shutdown: each callback runs exactly once, none after
// shutdown has returned.
TEST(FakeNodeTest, ShutdownRacingRequests) {
  FakeNode node;
  std::promise<void> ready;
  node.init([&](std::error_code) { ready.set_value(); });
  ready.get_future().get();
  std::atomic<int> callbacks{0};
  std::atomic<bool> shutDown{false};
  std::atomic<int> late{0};
  constexpr int perThread = 200;
  std::vector<std::thread> threads;
  // One output per request, sized before the threads start, so no two requests write to the same
  // place and no reference moves. Thread 2 at i = 5 uses index 2 * 200 + 5 = 405 of 800.
  std::vector<std::vector<uint32_t>> outputs(4 * perThread);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      std::thread::id caller = std::this_thread::get_id();
      for (int i = 0; i < perThread; ++i) {
        // The caller's id is captured by value because the callback may run on the node's thread
        // after the loop's thread has finished with its locals.
        node.getTransactionGlobalIndexes(Crypto::Hash{}, outputs[t * perThread + i], [&, caller](std::error_code) {
          // An answer from the node's thread after shutdown returned breaks the contract; a
          // refusal on the caller's own thread does not.
          if (shutDown && std::this_thread::get_id() != caller) {
            ++late;
          }
          ++callbacks;
        });
      }
    });
  }
  node.shutdown();
  // Raised only after shutdown has returned, so a callback that sees it set on the node's thread
  // certainly ran too late.
  shutDown = true;
  for (std::thread& thread : threads) {
    thread.join();
  }
  // With the threads joined, the sum is final: requests taken before the shutdown were completed
  // by it, later ones were refused inside the call, and together they make 4 * 200 = 800.
  EXPECT_EQ(callbacks, 4 * perThread);
  EXPECT_EQ(late, 0);
}

} // namespace
} // namespace Testing
} // namespace Quorvane
