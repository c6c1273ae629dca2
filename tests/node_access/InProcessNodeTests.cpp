/*
 * Checks InProcessNode against a real core, a fake protocol handler and a recording observer:
 * answers, error codes, output arguments, notifications and the threads they run on. The fixture
 * builds the node but leaves it uninitialized, so a test chooses when to call init or
 * initObserving. Requests mostly go through request, which makes the call on a second thread while
 * the test thread keeps the dispatcher running. For notifications, the messages collected by the
 * harness are turned into expected strings and compared with what the observer recorded. Because
 * those messages are consumed when read, each change of the chain or pool has to be checked, or
 * its messages dropped, before the next one.
 */
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "InProcessNodeSupport.h"
#include "chain/BinaryConversions.h"
#include "chain/CachedTransaction.h"
#include "chain/ChainSerialization.h"
#include "core/CoreErrorCategory.h"
#include "core/CoreHarness.h"
#include "node_access/InProcessNode.h"
#include "system/Event.h"

namespace {

using namespace Quorvane;
using namespace Quorvane::Testing;
using namespace InProcessTest;
using error::InProcessNodeErrorCode;

const std::error_code NOT_INITIALIZED = make_error_code(InProcessNodeErrorCode::NotInitialized);
const std::error_code PARAMETER_ERROR = make_error_code(InProcessNodeErrorCode::RequestParameterError);
// Blocks added on top of genesis, and so also the index of the top block: 24 blocks give a top
// index of 24 and a block count of 25.
constexpr uint32_t TRUSTED_BLOCKS = 24;
// Subtracted from the amount of the spent output. spendingTransaction takes only outputs above
// 1000, so the subtraction cannot wrap.
constexpr uint64_t FEE = 10;

// A hash the tests expect neither chain nor pool to hold. It has the same bytes on each call, so a
// test can pass it in and later compare an output with it.
Crypto::Hash unknownHash() {
  Crypto::Hash hash;
  for (uint8_t& byte : hash.data) {
    byte = 0xAB;
  }
  return hash;
}

TEST(InProcessNodeErrorCategoryTest, namesAndTexts) {
  const std::error_category& category = error::InProcessNodeErrorCategory::INSTANCE;
  EXPECT_STREQ("InProcessNodeErrorCategory", category.name());
  // Covers the named codes 1 to 6 and one value on either side of them: 0 and 7 must both fall
  // back to the unknown text.
  const std::vector<std::pair<int, std::string>> texts = {
      {0, "Unknown error"},
      {1, "Object was not initialized"},
      {2, "Object has been already initialized"},
      {3, "Network error"},
      {4, "Node is busy"},
      {5, "Internal node error"},
      {6, "Error in request parameters"},
      {7, "Unknown error"},
  };
  for (const auto& [value, text] : texts) {
    EXPECT_EQ(text, category.message(value)) << value;
  }
  // Error categories compare by address, so the codes must carry this very instance, or
  // comparisons such as the ones with NOT_INITIALIZED would fail.
  EXPECT_EQ(&category, &make_error_code(InProcessNodeErrorCode::NodeBusy).category());
}

// A real core over memory with a chain whose miner transactions also pay two outputs of
// amount 1 each, so that there are ring members to choose from, and the fake protocol handler
// on the same dispatcher. The test thread runs the dispatcher; requests come from a second
// thread unless a test says otherwise.
class InProcessNodeTest : public testing::Test {
protected:
  // With load false the core is started unloaded and gets no blocks, although harness.chain still
  // holds all of them.
  explicit InProcessNodeTest(bool load = true) : harness(upgradesOff, std::nullopt) {
    std::vector<TestBlock> blocks;
    // Each template builds on the current top, so a block is appended before the next one is made.
    // The copies are kept because the core is started only after the whole chain exists.
    for (uint32_t i = 0; i < TRUSTED_BLOCKS; ++i) {
      TestBlock block = harness.chain.seal(harness.chain.nextTemplate({}, 3), {});
      harness.chain.append(block);
      blocks.push_back(std::move(block));
    }

    CoreOptions options;
    // The checkpoint names the top block by index and hash, which are known only once the loop
    // above has finished.
    options.checkpoints.emplace_back(harness.chain.topIndex(), harness.chain.topHash());
    options.load = load;
    harness.start(std::move(options));
    if (load) {
      for (const TestBlock& block : blocks) {
        // A refusal is thrown because the ASSERT macros return from the enclosing function and
        // cannot be used in a constructor.
        if (harness.add(block) != error::AddBlockErrorCode::ADDED_TO_MAIN_CHAIN) {
          throw std::logic_error("a trusted block was refused");
        }
      }
    }
    node = std::make_unique<InProcessNode>(*harness.core, protocol, harness.dispatcher);
    // This does not register the observer: addObserver throws before init, so initObserving does
    // that later.
    observer.watch(node.get());
  }

  // On the test thread, a context of the core's dispatcher.
  void init() {
    // Starts as an error so that a callback that never ran cannot pass for success.
    std::error_code result = make_error_code(std::errc::io_error);
    int calls = 0;
    node->init([&](std::error_code code) {
      result = code;
      ++calls;
    });
    // Checked without waiting: init must have called back, exactly once, by the time it returns.
    ASSERT_EQ(1, calls);
    ASSERT_FALSE(result) << result.message();
  }

  // For tests that compare notifications. Dropping the messages collected so far makes the next
  // expectedForMessages start from the same point as the newly added observer.
  void initObserving() {
    init();
    ASSERT_TRUE(node->addObserver(&observer));
    harness.takeMessages();
  }

  // What the observer must have seen for the messages the core sent since the last call, one
  // change of the chain or pool at a time: top is the main chain's top after them.
  std::vector<std::string> expectedForMessages() {
    // Read once for all messages, which is why changes cannot be batched: after blocks 25 and 26
    // the first would also be expected as "local 26 header 26", not as 25.
    const std::string top = std::to_string(harness.core->getTopBlockIndex());
    std::vector<std::string> expected;
    for (const Seen& message : harness.takeMessages()) {
      switch (message.type) {
      case BlockchainMessage::Type::ChainSwitch:
        expected.push_back("switch " + top + " " + std::to_string(message.index) + " " +
                           std::to_string(message.hashes.size()));
        // A switch asks for two notifications, the switch itself and then the new local top, for
        // example "switch 26 24 3" followed by "local 26 header 26".
        [[fallthrough]];
      case BlockchainMessage::Type::NewBlock:
      case BlockchainMessage::Type::NewAlternativeBlock:
        // The header's height is expected to equal the reported one, which holds only if the node
        // refreshed its header before notifying. An alternative block is reported too, with the
        // top unchanged.
        expected.push_back("local " + top + " header " + top);
        break;
      default:
        expected.push_back("pool");
      }
    }
    return expected;
  }

  // Waits until the observer has seen what the core's messages since the last call ask for.
  void expectNotified() {
    const std::vector<std::string> expected = expectedForMessages();
    // The wait looks only at the number of notifications; the comparison after it checks content
    // and order, and also fails on surplus ones that have arrived by then.
    ASSERT_TRUE(waitFor(harness.dispatcher, [&] { return observer.count() >= expected.size(); }))
        << "only " << observer.count() << " of " << expected.size() << " notifications arrived";
    EXPECT_EQ(expected, observer.take());
  }

  // Runs the steps on a second thread while the dispatcher runs here.
  void onCaller(const std::function<void()>& steps) {
    // Waiting on this event lets the dispatcher run other work, so the core can serve what the
    // second thread asks for. A plain join here would block the dispatcher, and a request that
    // needs it would never end.
    System::Event done(harness.dispatcher);
    std::thread caller([&] {
      // An exception that leaves a thread's function ends the whole process. Caught here, it
      // becomes a test failure, and the event below is still set, so the test thread does not wait
      // forever.
      try {
        steps();
      } catch (const std::exception& failure) {
        ADD_FAILURE() << "the caller threw: " << failure.what();
      }
      // The event belongs to the dispatcher, so it is set on the dispatcher's thread and not
      // directly from this one.
      harness.dispatcher.remoteSpawn([&done] { done.set(); });
    });
    done.wait();
    caller.join();
  }

  // Makes one asynchronous call from the second thread and returns the code its callback got. The
  // join inside onCaller comes before result is read, so output arguments filled by the call can
  // be read afterwards as well. A zero code converts to false, so EXPECT_FALSE(request(...)) means
  // success.
  std::error_code request(const std::function<void(const INode::Callback&)>& call) {
    std::error_code result;
    onCaller([&] { result = callAndWait(call); });
    return result;
  }

  // An owned output that the next block may spend, paid back to a fresh key minus the fee.
  Transaction spendingTransaction() {
    // The limit of 1000 skips the outputs of amount 1. The transaction is only built here; it
    // reaches the pool or a block when the caller passes it to relayTransaction or grow.
    for (const ChainOutput& output : harness.chain.spendableOutputs()) {
      if (output.amount > 1000) {
        return harness.chain.spend({output}, 1, {output.amount - FEE});
      }
    }
    throw std::logic_error("nothing to spend");
  }

  // Declared first, so it exists before the rest of the fixture and outlives it, including the
  // shutdown in the node's destructor.
  Watchdog watchdog;
  CoreHarness harness;
  FakeProtocolHandler protocol;
  RecordingObserver observer;
  // Last, so that it is gone before what it uses and what observes it.
  std::unique_ptr<InProcessNode> node;
};

// The same fixture over a core that was started without loading, for the errors that come from the
// core and not from the node.
class UnloadedCoreTest : public InProcessNodeTest {
protected:
  UnloadedCoreTest() : InProcessNodeTest(false) {}
};

// Every slot of a node that is not initialized, before init and after shutdown.
TEST_F(InProcessNodeTest, slotsOfANodeThatIsNotInitialized) {
  RecordingObserver other;
  std::vector<Crypto::Hash> hashes;
  // These report the missing init by throwing. That includes the two that take a callback, so
  // their callbacks fail the test if they run at all.
  const std::vector<std::pair<const char*, std::function<void()>>> throwing = {
      {"addObserver", [&] { node->addObserver(&other); }},
      {"removeObserver", [&] { node->removeObserver(&other); }},
      {"getPeerCount", [&] { node->getPeerCount(); }},
      {"getLastLocalBlockHeight", [&] { node->getLastLocalBlockHeight(); }},
      {"getLastKnownBlockHeight", [&] { node->getLastKnownBlockHeight(); }},
      {"getLocalBlockCount", [&] { node->getLocalBlockCount(); }},
      {"getKnownBlockCount", [&] { node->getKnownBlockCount(); }},
      {"getLastLocalBlockTimestamp", [&] { node->getLastLocalBlockTimestamp(); }},
      {"getBlockHashesByTimestamps",
       [&] { node->getBlockHashesByTimestamps(0, 10, hashes, [](std::error_code) { ADD_FAILURE(); }); }},
      {"getTransactionHashesByPaymentId",
       [&] { node->getTransactionHashesByPaymentId(unknownHash(), hashes, [](std::error_code) { ADD_FAILURE(); }); }},
      {"getLastBlockHeader", [&] { node->getLastBlockHeader(); }},
  };

  Transaction transaction;
  // The output arguments start with one element or a marker such as 77, 5 or true, so that a
  // refused call that clears or writes them is noticed.
  std::vector<COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS_outs_for_amount> outs(1);
  std::vector<RawBlock> rawBlocks(1);
  uint32_t startHeight = 77;
  std::vector<uint32_t> indexes{5};
  std::vector<BlockShortEntry> entries(1);
  bool flag = true;
  std::vector<std::unique_ptr<ITransactionReader>> readers;
  std::vector<Crypto::Hash> deleted{unknownHash()};
  std::vector<BlockDetails> blockDetails(1);
  std::vector<std::vector<BlockDetails>> blockLists(1);
  BlockDetails oneBlock;
  oneBlock.index = 77;
  std::vector<TransactionDetails> transactionDetails(1);
  using Call = std::function<void(const INode::Callback&)>;
  // These report the missing init through the callback. The code must arrive before the call
  // returns, since the loop below reads it without waiting.
  const std::vector<std::pair<const char*, Call>> failing = {
      {"relayTransaction", [&](const INode::Callback& done) { node->relayTransaction(transaction, done); }},
      {"getRandomOutsByAmounts",
       [&](const INode::Callback& done) { node->getRandomOutsByAmounts({1}, 3, outs, done); }},
      {"getNewBlocks",
       [&](const INode::Callback& done) { node->getNewBlocks({unknownHash()}, rawBlocks, startHeight, done); }},
      {"getTransactionGlobalIndexes",
       [&](const INode::Callback& done) { node->getTransactionGlobalIndexes(unknownHash(), indexes, done); }},
      {"queryBlocks",
       [&](const INode::Callback& done) { node->queryBlocks({unknownHash()}, 0, entries, startHeight, done); }},
      {"getPoolChanges",
       [&](const INode::Callback& done) { node->getPoolChanges({}, unknownHash(), flag, readers, deleted, done); }},
      {"getBlockDetailsByHashes",
       [&](const INode::Callback& done) { node->getBlockDetailsByHashes({unknownHash()}, blockDetails, done); }},
      {"getBlockDetailsByHeights",
       [&](const INode::Callback& done) { node->getBlockDetailsByHeights({0}, blockLists, done); }},
      {"getBlockDetailsByHeight",
       [&](const INode::Callback& done) { node->getBlockDetailsByHeight(0, oneBlock, done); }},
      {"getTransactionDetailsByHashes",
       [&](const INode::Callback& done) {
         node->getTransactionDetailsByHashes({unknownHash()}, transactionDetails, done);
       }},
      {"isSynced", [&](const INode::Callback& done) { node->isSynced(flag, done); }},
  };

  // Both rounds share the same output arguments, so the second one also depends on the first
  // having left them untouched.
  for (const char* when : {"before init", "after shutdown"}) {
    SCOPED_TRACE(when);
    if (std::string(when) == "after shutdown") {
      init();
      ASSERT_TRUE(node->shutdown());
    }

    for (const auto& [name, call] : throwing) {
      try {
        call();
        ADD_FAILURE() << name << " did not throw";
      } catch (const std::system_error& failure) {
        EXPECT_EQ(NOT_INITIALIZED, failure.code()) << name;
      }
    }

    for (const auto& [name, call] : failing) {
      std::vector<std::error_code> codes;
      call([&](std::error_code code) { codes.push_back(code); });
      // Comparing whole vectors checks the code and also that the callback ran exactly once.
      EXPECT_EQ(std::vector<std::error_code>{NOT_INITIALIZED}, codes) << name;
    }

    EXPECT_EQ(1u, outs.size());
    EXPECT_EQ(1u, rawBlocks.size());
    EXPECT_EQ(77u, startHeight);
    EXPECT_EQ(std::vector<uint32_t>{5}, indexes);
    EXPECT_EQ(1u, entries.size());
    EXPECT_TRUE(flag);
    EXPECT_TRUE(readers.empty());
    EXPECT_EQ(std::vector<Crypto::Hash>{unknownHash()}, deleted);
    EXPECT_EQ(1u, blockDetails.size());
    EXPECT_EQ(1u, blockLists.size());
    EXPECT_EQ(77u, oneBlock.index);
    EXPECT_EQ(1u, transactionDetails.size());

    EXPECT_EQ("", node->getFeeAddress());
    EXPECT_EQ("", node->getCollateralHash());
    // Unlike the calls above, these two succeed in both states, and they also answer before
    // returning.
    for (bool fee : {true, false}) {
      std::string text = "stale";
      std::vector<std::error_code> codes;
      auto done = [&](std::error_code code) { codes.push_back(code); };
      fee ? node->requestFeeAddress(text, done) : node->requestCollateralHash(text, done);
      EXPECT_EQ("", text);
      EXPECT_EQ(std::vector<std::error_code>{std::error_code()}, codes);
    }
  }
  EXPECT_EQ(0u, protocol.observerCount());
}

TEST_F(InProcessNodeTest, initTwiceAndShutdownTwice) {
  // Stopping a node that was never started returns false and does not throw.
  EXPECT_FALSE(node->shutdown());
  protocol.peers = 4;
  protocol.height = 30;
  init();
  EXPECT_EQ(1u, protocol.observerCount());
  // Kept to show that the refused second init leaves the running node's state alone.
  const LastBlockHeader header = node->getLastBlockHeader();

  std::vector<std::error_code> codes;
  // The refusal comes through the callback. The observer count must stay at 1, or protocol events
  // would reach the node twice.
  node->init([&](std::error_code code) { codes.push_back(code); });
  EXPECT_EQ(std::vector<std::error_code>{make_error_code(InProcessNodeErrorCode::AlreadyInitialized)}, codes);
  EXPECT_EQ(1u, protocol.observerCount());
  EXPECT_EQ(header.hash, node->getLastBlockHeader().hash);

  EXPECT_TRUE(node->shutdown());
  EXPECT_EQ(0u, protocol.observerCount());
  EXPECT_FALSE(node->shutdown());
  EXPECT_THROW(node->getLastBlockHeader(), std::system_error);
}

TEST_F(InProcessNodeTest, theHeaderAndTheCountsAfterInit) {
  protocol.peers = 4;
  protocol.height = 30;
  init();
  const Core& core = *harness.core;
  const uint32_t top = core.getTopBlockIndex();
  const BlockTemplate block = core.getBlockByIndex(top);
  // The header's reward is expected to be the sum of all outputs of the miner transaction, so it
  // is added up here independently.
  uint64_t reward = 0;
  for (const TransactionOutput& output : block.baseTransaction.outputs) {
    reward += output.amount;
  }

  // Calls the getters away from the core's thread, while the test thread runs the dispatcher.
  onCaller([&] {
    const LastBlockHeader header = node->getLastBlockHeader();
    EXPECT_EQ(TRUSTED_BLOCKS, header.index);
    EXPECT_EQ(core.getTopBlockHash(), header.hash);
    EXPECT_EQ(block.previousBlockHash, header.prevHash);
    EXPECT_EQ(block.majorVersion, header.majorVersion);
    EXPECT_EQ(block.minorVersion, header.minorVersion);
    EXPECT_EQ(block.timestamp, header.timestamp);
    EXPECT_EQ(block.nonce, header.nonce);
    EXPECT_FALSE(header.isAlternative);
    EXPECT_EQ(0u, header.depth);
    EXPECT_EQ(1u, header.difficulty);
    EXPECT_EQ(reward, header.reward);
    EXPECT_NE(0u, reward);

    EXPECT_EQ(TRUSTED_BLOCKS, node->getLastLocalBlockHeight());
    EXPECT_EQ(TRUSTED_BLOCKS + 1, node->getLocalBlockCount());
    EXPECT_EQ(block.timestamp, node->getLastLocalBlockTimestamp());
    EXPECT_EQ(4u, node->getPeerCount());
    // The protocol handler's height is a count of blocks, so 30 known blocks give a last known
    // height of 29, just as the local top 24 gives a local count of 25.
    EXPECT_EQ(29u, node->getLastKnownBlockHeight());
    EXPECT_EQ(30u, node->getKnownBlockCount());
  });
}

// They used to wait for an answer from the core's own thread, which never came when they were
// called there.
TEST_F(InProcessNodeTest, peerAndNetworkGettersAnswerOnTheCoresOwnThread) {
  protocol.peers = 2;
  protocol.height = 0;
  init();
  EXPECT_EQ(2u, node->getPeerCount());
  // With a count of 0, one less wraps around in uint32_t to 0xFFFFFFFF, while the count itself
  // stays 0. Callers have to be ready for this value before any peer has reported a height.
  EXPECT_EQ(0xFFFFFFFFu, node->getLastKnownBlockHeight());
  EXPECT_EQ(0u, node->getKnownBlockCount());

  protocol.raisePeerCount(6);
  protocol.raiseObservedHeight(100);
  EXPECT_EQ(6u, node->getPeerCount());
  EXPECT_EQ(99u, node->getLastKnownBlockHeight());
  EXPECT_EQ(100u, node->getKnownBlockCount());
}

TEST_F(InProcessNodeTest, protocolEventsArePassedOnAtOnce) {
  initObserving();
  protocol.raisePeerCount(3);
  protocol.raiseObservedHeight(100);
  protocol.raiseSynchronized(TRUSTED_BLOCKS);
  // Read without waiting, since the notifications are made inside the raise calls. The observed
  // height of 100 is passed on as index 99, while the synchronized height goes through unchanged.
  EXPECT_EQ((std::vector<std::string>{"peers 3", "known 99", "synchronized 24"}), observer.take());

  // After shutdown the node no longer listens to the protocol handler, so the next event must not
  // reach the observer.
  node->shutdown();
  protocol.raisePeerCount(5);
  EXPECT_TRUE(observer.take().empty());
}

TEST_F(InProcessNodeTest, getNewBlocks) {
  init();
  const Crypto::Hash genesis = harness.parameters.genesisBlockHash();
  std::vector<RawBlock> blocks;
  uint32_t startHeight = 99;
  // Known hashes are listed from newest to oldest and end with genesis. The answer starts at the
  // first one on the main chain, here block 20, and includes that block.
  EXPECT_FALSE(request([&](const INode::Callback& done) {
    node->getNewBlocks({harness.chain.hashAt(20), harness.chain.hashAt(3), genesis}, blocks, startHeight, done);
  }));
  EXPECT_EQ(20u, startHeight);
  // Blocks 20 to 24 are returned, which is 24 - 19 = 5.
  ASSERT_EQ(TRUSTED_BLOCKS - 19, blocks.size());
  for (uint32_t i = 0; i < blocks.size(); ++i) {
    // The hash is computed again from the serialized block, so this checks the bytes handed out
    // and not just their number.
    EXPECT_EQ(harness.chain.hashAt(20 + i),
              CachedBlock(parseBinaryArray<BlockTemplate>(blocks[i].block)).getBlockHash());
  }

  // An empty list, one without genesis, and one with genesis in the wrong place: the last hash has
  // to be genesis. A refused call must leave both outputs as they were.
  const std::vector<std::vector<Crypto::Hash>> refused = {{}, {harness.chain.hashAt(3)}, {genesis, unknownHash()}};
  for (const std::vector<Crypto::Hash>& known : refused) {
    std::vector<RawBlock> untouched;
    uint32_t height = 99;
    EXPECT_EQ(PARAMETER_ERROR, request([&](const INode::Callback& done) {
                node->getNewBlocks(std::vector<Crypto::Hash>(known), untouched, height, done);
              }))
        << known.size();
    EXPECT_TRUE(untouched.empty());
    EXPECT_EQ(99u, height);
  }
}

TEST_F(InProcessNodeTest, getNewBlocksCarriesTheTransactionsOfEachBlock) {
  init();
  const Transaction transaction = spendingTransaction();
  harness.grow({transaction});
  std::vector<RawBlock> blocks;
  uint32_t startHeight = 0;
  EXPECT_FALSE(request([&](const INode::Callback& done) {
    node->getNewBlocks({harness.chain.hashAt(TRUSTED_BLOCKS), harness.parameters.genesisBlockHash()}, blocks,
                       startHeight, done);
  }));
  EXPECT_EQ(TRUSTED_BLOCKS, startHeight);
  // The known block 24 and the new block 25. The miner transaction is not among a block's
  // transactions, so the list of block 24 is empty.
  ASSERT_EQ(2u, blocks.size());
  EXPECT_TRUE(blocks[0].transactions.empty());
  EXPECT_EQ(std::vector<BinaryArray>{makeBinaryArray(transaction)}, blocks[1].transactions);
}

TEST_F(InProcessNodeTest, queryBlocks) {
  init();
  const Transaction transaction = spendingTransaction();
  harness.grow({transaction});
  const std::vector<Crypto::Hash> known = {harness.chain.hashAt(10), harness.parameters.genesisBlockHash()};
  const uint64_t fullFrom = harness.chain.timestampAt(TRUSTED_BLOCKS);
  uint32_t coreStart = 0;
  uint32_t current = 0;
  uint32_t fullOffset = 0;
  std::vector<BlockShortInfo> infos;
  // The core is asked directly first, and its answer is the reference for the node's: same start,
  // same number of entries, same choice of full blocks.
  ASSERT_TRUE(harness.core->queryBlocksLite(known, fullFrom, coreStart, current, fullOffset, infos));
  ASSERT_EQ(10u, coreStart);

  std::vector<BlockShortEntry> entries;
  uint32_t startHeight = 99;
  EXPECT_FALSE(request([&](const INode::Callback& done) {
    node->queryBlocks(std::vector<Crypto::Hash>(known), fullFrom, entries, startHeight, done);
  }));
  EXPECT_EQ(10u, startHeight);
  ASSERT_EQ(infos.size(), entries.size());
  for (uint32_t i = 0; i < entries.size(); ++i) {
    const uint32_t index = startHeight + i;
    SCOPED_TRACE(index);
    EXPECT_EQ(harness.chain.hashAt(index), entries[i].blockHash);
    // The core leaves the block's bytes empty where it sends no full block, and the node must turn
    // that into hasBlock being false.
    EXPECT_EQ(!infos[i].block.empty(), entries[i].hasBlock);
    if (entries[i].hasBlock) {
      EXPECT_EQ(harness.chain.hashAt(index), CachedBlock(entries[i].block).getBlockHash());
    }
    ASSERT_EQ(infos[i].txPrefixes.size(), entries[i].transactions.size());
  }
  // The block with the transaction carries its prefix.
  ASSERT_EQ(1u, entries.back().transactions.size());
  EXPECT_EQ(CachedTransaction(Transaction(transaction)).getTransactionHash(),
            entries.back().transactions[0].transactionHash);
  EXPECT_EQ(transaction.inputs.size(), entries.back().transactions[0].prefix.inputs.size());

  // No known block on the main chain: the core has nothing to answer.
  std::vector<BlockShortEntry> untouched;
  // The code is InternalNodeError here, while getNewBlocks answers a list that does not end with
  // genesis with RequestParameterError.
  EXPECT_EQ(make_error_code(InProcessNodeErrorCode::InternalNodeError), request([&](const INode::Callback& done) {
              node->queryBlocks({unknownHash()}, 0, untouched, startHeight, done);
            }));
  EXPECT_TRUE(untouched.empty());
}

TEST_F(InProcessNodeTest, blockDetailsByHeightsAndByHashes) {
  harness.grow();
  init();
  // The block was added before init, so the node has to find the top at 25 from the core itself,
  // without any message.
  const uint32_t top = TRUSTED_BLOCKS + 1;
  std::vector<std::vector<BlockDetails>> lists;
  EXPECT_EQ(PARAMETER_ERROR, request([&](const INode::Callback& done) {
              node->getBlockDetailsByHeights({0, top + 1, 1}, lists, done);
            }));
  // Heights are handled in order and the first bad one ends the request. For 0, 26, 1 only genesis
  // is returned: what came before the error is kept, and height 1 is not reached.
  ASSERT_EQ(1u, lists.size());
  ASSERT_EQ(1u, lists[0].size());
  EXPECT_EQ(harness.parameters.genesisBlockHash(), lists[0][0].hash);

  BlockDetails details;
  details.index = 77;
  EXPECT_EQ(PARAMETER_ERROR,
            request([&](const INode::Callback& done) { node->getBlockDetailsByHeight(top + 1, details, done); }));
  EXPECT_EQ(77u, details.index);
  EXPECT_FALSE(request([&](const INode::Callback& done) { node->getBlockDetailsByHeight(top, details, done); }));
  EXPECT_EQ(top, details.index);
  EXPECT_EQ(harness.chain.topHash(), details.hash);

  // An alternative block at the top's height follows the main-chain block in its list.
  TestChain branch = harness.chain.forkAt(top - 1);
  ASSERT_EQ(error::AddBlockErrorCode::ADDED_TO_ALTERNATIVE_CHAIN, harness.offer(branch).result);
  // The failed request above left the genesis entry here, so it is removed before the sizes are
  // checked.
  lists.clear();
  EXPECT_FALSE(request([&](const INode::Callback& done) { node->getBlockDetailsByHeights({top}, lists, done); }));
  ASSERT_EQ(1u, lists.size());
  ASSERT_EQ(2u, lists[0].size());
  EXPECT_EQ(harness.chain.topHash(), lists[0][0].hash);
  EXPECT_EQ(branch.topHash(), lists[0][1].hash);

  std::vector<BlockDetails> byHash;
  // Blocks off the main chain can be found by hash too. As with heights, the unknown hash ends the
  // request, so the first block is kept and block 2 is never added.
  EXPECT_EQ(PARAMETER_ERROR, request([&](const INode::Callback& done) {
              node->getBlockDetailsByHashes({branch.topHash(), unknownHash(), harness.chain.hashAt(2)}, byHash, done);
            }));
  ASSERT_EQ(1u, byHash.size());
  EXPECT_EQ(branch.topHash(), byHash[0].hash);
}

TEST_F(InProcessNodeTest, transactionsByHashAndTheirGlobalIndexes) {
  init();
  // The miner transaction of block 5, a transaction certain to be on the main chain.
  const Crypto::Hash minerHash =
      CachedTransaction(Transaction(harness.core->getBlockByIndex(5).baseTransaction)).getTransactionHash();
  std::vector<TransactionDetails> details;
  EXPECT_EQ(PARAMETER_ERROR, request([&](const INode::Callback& done) {
              node->getTransactionDetailsByHashes({minerHash, unknownHash()}, details, done);
            }));
  ASSERT_EQ(1u, details.size());
  EXPECT_EQ(minerHash, details[0].hash);

  std::vector<uint32_t> expected;
  ASSERT_TRUE(harness.core->getTransactionGlobalIndexes(minerHash, expected));
  // One index for each output: the ordinary reward and the two extra outputs of amount 1.
  ASSERT_EQ(3u, expected.size());
  std::vector<uint32_t> indexes;
  EXPECT_FALSE(
      request([&](const INode::Callback& done) { node->getTransactionGlobalIndexes(minerHash, indexes, done); }));
  EXPECT_EQ(expected, indexes);

  // A marker that must survive, since an unknown transaction may not clear the caller's vector.
  std::vector<uint32_t> untouched{42};
  EXPECT_EQ(PARAMETER_ERROR, request([&](const INode::Callback& done) {
              node->getTransactionGlobalIndexes(unknownHash(), untouched, done);
            }));
  EXPECT_EQ(std::vector<uint32_t>{42}, untouched);
}

TEST_F(InProcessNodeTest, getRandomOutsByAmounts) {
  init();
  std::vector<COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS_outs_for_amount> result;
  // The same amount asked for twice must give two full entries, not a merged one. The 24 miner
  // transactions pay 48 outputs of amount 1, enough for 11 in each.
  EXPECT_FALSE(request([&](const INode::Callback& done) { node->getRandomOutsByAmounts({1, 1}, 11, result, done); }));
  ASSERT_EQ(2u, result.size());
  const std::vector<ChainOutput>& ones = harness.chain.outputsOf(1);
  for (const COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS_outs_for_amount& entry : result) {
    EXPECT_EQ(1u, entry.amount);
    ASSERT_EQ(11u, entry.outs.size());
    for (const COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS_out_entry& out : entry.outs) {
      // The index counts only outputs of this amount, so it is a position in ones. The bound is
      // asserted first because the next line reads that element.
      ASSERT_LT(out.global_amount_index, ones.size());
      EXPECT_EQ(ones[out.global_amount_index].key, out.out_key);
    }
  }

  // The second amount has no outputs: the caller's result stays as it was.
  result.assign(1, COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS_outs_for_amount{77, {}});
  // Here the answer is all or nothing: the outputs found for amount 1 are not handed over once
  // amount 12345 fails, unlike the block details, which keep what was found.
  EXPECT_EQ(PARAMETER_ERROR, request([&](const INode::Callback& done) {
              node->getRandomOutsByAmounts({1, 12345}, 3, result, done);
            }));
  ASSERT_EQ(1u, result.size());
  EXPECT_EQ(77u, result[0].amount);
}

TEST_F(InProcessNodeTest, relayTransactionAndThePool) {
  initObserving();
  const Transaction transaction = spendingTransaction();
  const Crypto::Hash hash = CachedTransaction(Transaction(transaction)).getTransactionHash();
  EXPECT_FALSE(request([&](const INode::Callback& done) { node->relayTransaction(transaction, done); }));
  // Exactly one broadcast holding exactly this transaction in serialized form.
  EXPECT_EQ(std::vector<std::vector<BinaryArray>>{{makeBinaryArray(transaction)}}, protocol.takeBroadcasts());
  expectNotified();
  EXPECT_TRUE(harness.core->hasTransaction(hash));

  // Already in the pool: refused, and nothing goes to the peers.
  EXPECT_EQ(PARAMETER_ERROR, request([&](const INode::Callback& done) { node->relayTransaction(transaction, done); }));
  EXPECT_TRUE(protocol.takeBroadcasts().empty());

  // The first round gives the real top as the caller's tail, the second an old block. Only the
  // flag may differ; the pool changes are the same in both.
  for (bool atTop : {true, false}) {
    SCOPED_TRACE(atTop);
    // Starts as the opposite of the expected value, so a flag that is never written fails the
    // test.
    bool tailIsActual = !atTop;
    std::vector<std::unique_ptr<ITransactionReader>> added;
    std::vector<Crypto::Hash> deleted;
    const Crypto::Hash tail = atTop ? harness.core->getTopBlockHash() : harness.chain.hashAt(3);
    // The caller claims to know one transaction that the pool does not hold, so it comes back as
    // deleted, and the relayed one, which the caller did not name, comes back as added.
    EXPECT_FALSE(request([&](const INode::Callback& done) {
      node->getPoolChanges({unknownHash()}, tail, tailIsActual, added, deleted, done);
    }));
    EXPECT_EQ(atTop, tailIsActual);
    ASSERT_EQ(1u, added.size());
    EXPECT_EQ(hash, added[0]->getTransactionHash());
    EXPECT_EQ(std::vector<Crypto::Hash>{unknownHash()}, deleted);
  }

  // A block takes it out of the pool again.
  harness.grow({transaction});
  // The expected list is built from whatever messages the block caused, so nothing here depends on
  // how many block and pool messages there are.
  expectNotified();
}

TEST_F(InProcessNodeTest, synchronizedStateTimestampsAndPaymentIds) {
  init();
  for (bool synchronizedNow : {false, true}) {
    protocol.synchronizedFlag = synchronizedNow;
    // Starts as the opposite of the expected answer, so that an output left unwritten is noticed.
    bool result = !synchronizedNow;
    EXPECT_FALSE(request([&](const INode::Callback& done) { node->isSynced(result, done); }));
    EXPECT_EQ(synchronizedNow, result);
  }

  std::vector<Crypto::Hash> hashes{unknownHash()};
  // The interval begins at block 4 and is three spacings long. With blocks one spacing apart its
  // end falls on block 7, which is not returned, so the end is exclusive. The hash already in the
  // vector must be replaced, not added to.
  EXPECT_FALSE(request([&](const INode::Callback& done) {
    node->getBlockHashesByTimestamps(harness.chain.timestampAt(4), 3 * BLOCK_SPACING, hashes, done);
  }));
  EXPECT_EQ((std::vector<Crypto::Hash>{harness.chain.hashAt(4), harness.chain.hashAt(5), harness.chain.hashAt(6)}),
            hashes);

  // Finding nothing is a success with an empty list, and the three hashes from the call above must
  // be gone.
  EXPECT_FALSE(request(
      [&](const INode::Callback& done) { node->getTransactionHashesByPaymentId(unknownHash(), hashes, done); }));
  EXPECT_TRUE(hashes.empty());
}

TEST_F(UnloadedCoreTest, theCoresOwnCodesPassThrough) {
  // init succeeds even though the core is not loaded; the header then has index 0 and a default
  // hash.
  init();
  EXPECT_EQ(0u, node->getLastBlockHeader().index);
  EXPECT_EQ(Crypto::Hash{}, node->getLastBlockHeader().hash);
  // This code belongs to the core's own category. The node must hand it on as it is and not
  // replace it with one of its own codes, not even its own NotInitialized.
  const std::error_code coreNotInitialized = make_error_code(error::CoreErrorCode::NOT_INITIALIZED);

  std::vector<Crypto::Hash> hashes;
  std::vector<BlockShortEntry> entries;
  std::vector<std::vector<BlockDetails>> lists;
  std::vector<RawBlock> blocks;
  uint32_t startHeight = 0;
  bool tail = false;
  std::vector<std::unique_ptr<ITransactionReader>> added;
  using Call = std::function<void(const INode::Callback&)>;
  // On a loaded core getNewBlocks would refuse this list as a parameter error because it does not
  // end with genesis. Here the core's state has to be reported ahead of that.
  const std::vector<std::pair<const char*, Call>> calls = {
      {"getBlockHashesByTimestamps",
       [&](const INode::Callback& done) { node->getBlockHashesByTimestamps(0, 10, hashes, done); }},
      {"queryBlocks",
       [&](const INode::Callback& done) { node->queryBlocks({unknownHash()}, 0, entries, startHeight, done); }},
      {"getBlockDetailsByHeights",
       [&](const INode::Callback& done) { node->getBlockDetailsByHeights({0}, lists, done); }},
      {"getNewBlocks",
       [&](const INode::Callback& done) { node->getNewBlocks({unknownHash()}, blocks, startHeight, done); }},
      {"getPoolChanges",
       [&](const INode::Callback& done) { node->getPoolChanges({}, unknownHash(), tail, added, hashes, done); }},
  };
  for (const auto& [name, call] : calls) {
    EXPECT_EQ(coreNotInitialized, request(call)) << name;
  }
}

TEST_F(InProcessNodeTest, blockMessagesRefreshTheHeaderBeforeTheyAreNotified) {
  initObserving();
  harness.grow();
  expectNotified();
  EXPECT_EQ(harness.chain.topHash(), node->getLastBlockHeader().hash);

  // An alternative block leaves the main chain's top where it was; a longer branch then
  // switches the chain: the switch first, then the new top, with the header already on it.
  TestChain branch = harness.chain.forkAt(TRUSTED_BLOCKS);
  // The branch shares blocks up to 24. Its block 25 only draws level with the main chain, so the
  // top stays; its block 26 makes it longer and causes the switch.
  ASSERT_EQ(error::AddBlockErrorCode::ADDED_TO_ALTERNATIVE_CHAIN, harness.offer(branch).result);
  expectNotified();
  ASSERT_EQ(error::AddBlockErrorCode::CHAIN_SWITCHED, harness.offer(branch).result);
  // Taken by hand and not through expectNotified, because the messages can be read only once and
  // the strings are also compared with fixed values. The new top is 26, the index in the message
  // is 24, and three hashes come with it.
  const std::vector<std::string> expected = expectedForMessages();
  EXPECT_EQ((std::vector<std::string>{"switch 26 24 3", "local 26 header 26"}), expected);
  ASSERT_TRUE(waitFor(harness.dispatcher, [&] { return observer.count() >= expected.size(); }));
  EXPECT_EQ(expected, observer.take());
  // The hashes begin with the last shared block, 24, and are followed by the two blocks of the
  // branch.
  EXPECT_EQ((std::vector<Crypto::Hash>{branch.hashAt(24), branch.hashAt(25), branch.hashAt(26)}),
            observer.switchHashes);
  EXPECT_EQ(branch.topHash(), node->getLastBlockHeader().hash);
}

// Callbacks and the notifications of core messages run on threads of their own, so that
// nothing a wallet does there can hold up the core; protocol events stay on the core's thread.
TEST_F(InProcessNodeTest, callbacksAndCoreNotificationsRunOffTheCoresThread) {
  // Records which thread each notification arrives on. The mutex is needed because core
  // notifications and protocol events come from different threads, and the test thread reads the
  // list in between.
  struct ThreadObserver : INodeObserver {
    void localBlockchainUpdated(uint32_t) override { record(); }
    void peerCountUpdated(size_t) override { record(); }
    void record() {
      std::lock_guard<std::mutex> lock(mutex);
      threads.push_back(std::this_thread::get_id());
    }
    std::vector<std::thread::id> taken() {
      std::lock_guard<std::mutex> lock(mutex);
      return threads;
    }
    std::mutex mutex;
    std::vector<std::thread::id> threads;
  } threads;

  const std::thread::id coreThread = std::this_thread::get_id();
  std::thread::id initThread;
  node->init([&](std::error_code) { initThread = std::this_thread::get_id(); });
  // The callback ran on another thread, yet initThread can be read right away because init returns
  // only after calling back.
  EXPECT_NE(coreThread, initThread);
  ASSERT_TRUE(node->addObserver(&threads));

  // 1 once the callback ran on another thread, 2 if it ran on the core's.
  std::atomic<int> callback{0};
  bool synced = false;
  node->isSynced(synced, [&](std::error_code) { callback = std::this_thread::get_id() == coreThread ? 2 : 1; });
  harness.grow();
  ASSERT_TRUE(waitFor(harness.dispatcher, [&] { return threads.taken().size() == 1 && callback != 0; }));
  EXPECT_EQ(1, callback.load());
  // Raised only after the block notification has been recorded, which fixes the order: the first
  // id belongs to the core's message, the second to the protocol event. That event arrives inside
  // this call, so no wait follows.
  protocol.raisePeerCount(2);
  const std::vector<std::thread::id> seen = threads.taken();
  ASSERT_EQ(2u, seen.size());
  EXPECT_NE(coreThread, seen[0]);
  EXPECT_EQ(coreThread, seen[1]);
  // The observer is a local of this test and is destroyed before the fixture's node, so
  // notifications have to end while it still exists.
  node->shutdown();
}

TEST_F(InProcessNodeTest, aRequestAcceptedJustBeforeShutdownEndsBeforeItReturns) {
  init();
  // Accepted on the core's thread, so that neither runs before shutdown has begun.
  std::vector<RawBlock> blocks;
  uint32_t startHeight = 99;
  std::vector<BlockDetails> details;
  std::vector<std::error_code> newBlocksCodes;
  std::vector<std::error_code> detailsCodes;
  // Both calls only queue their work. The check below that no callback has run confirms that
  // shutdown starts with both still open.
  node->getNewBlocks({harness.parameters.genesisBlockHash()}, blocks, startHeight,
                     [&](std::error_code code) { newBlocksCodes.push_back(code); });
  node->getBlockDetailsByHashes({harness.chain.hashAt(1)}, details,
                                [&](std::error_code code) { detailsCodes.push_back(code); });
  EXPECT_TRUE(newBlocksCodes.empty());
  EXPECT_TRUE(node->shutdown());

  // shutdown returns only after both callbacks have run, which is why their results can be read
  // without waiting. getNewBlocks is cut short and leaves its output empty, while the details
  // request is completed with a full answer.
  EXPECT_EQ(std::vector<std::error_code>{NOT_INITIALIZED}, newBlocksCodes);
  EXPECT_TRUE(blocks.empty());
  EXPECT_EQ(std::vector<std::error_code>{std::error_code()}, detailsCodes);
  ASSERT_EQ(1u, details.size());
  EXPECT_EQ(harness.chain.hashAt(1), details[0].hash);
}

TEST_F(InProcessNodeTest, shutdownWaitsForRequestsFromOtherThreads) {
  init();
  std::atomic<size_t> answered{0};
  constexpr size_t CALLERS = 4;
  constexpr size_t CALLS = 20;
  std::vector<std::thread> callers;
  std::atomic<size_t> accepted{0};
  // One slot for each call, created up front so that the vector never moves while workers write
  // through references into it. Caller 2 with call 5 uses slot 2 * 20 + 5 = 45.
  std::vector<std::vector<std::vector<BlockDetails>>> outputs(CALLERS * CALLS);
  for (size_t caller = 0; caller < CALLERS; ++caller) {
    callers.emplace_back([&, caller] {
      for (size_t call = 0; call < CALLS; ++call) {
        node->getBlockDetailsByHeights({1}, outputs[caller * CALLS + call], [&](std::error_code) { ++answered; });
        // Counted after the call has returned, so a value of 4 means that at least four requests
        // were taken before shutdown began.
        ++accepted;
      }
    });
  }

  // Let some of them in, then stop while the others keep coming.
  ASSERT_TRUE(waitFor(harness.dispatcher, [&] { return accepted >= CALLERS; }));
  EXPECT_TRUE(node->shutdown());
  // Read before the joins, so it shows what had been answered when shutdown returned. The requests
  // accepted before it must be among them, hence the lower bound of CALLERS below.
  const size_t answeredAtShutdown = answered;
  for (std::thread& caller : callers) {
    // The callers may still be using the node and the local counters after shutdown, so they have
    // to finish before the test returns.
    caller.join();
  }
  // Every call has been answered: by the worker before shutdown returned, or at once with
  // NotInitialized after it.
  EXPECT_EQ(CALLERS * CALLS, answered.load());
  EXPECT_GE(answeredAtShutdown, CALLERS);
}

TEST_F(InProcessNodeTest, aThrowingCallbackStillCountsDown) {
  init();
  std::vector<std::vector<BlockDetails>> lists;
  std::atomic<int> calls{0};
  node->getBlockDetailsByHeights({1}, lists, [&](std::error_code) {
    ++calls;
    throw std::runtime_error("a careless callback");
  });
  // shutdown waits for open requests. If the exception skipped the step that marks this one as
  // finished, the call would never return.
  EXPECT_TRUE(node->shutdown());
  EXPECT_EQ(1, calls.load());
}

// A node initialized again used to read no more core messages: its queue stayed stopped.
TEST_F(InProcessNodeTest, initAfterShutdownDeliversBlockNotificationsAgain) {
  initObserving();
  harness.grow();
  expectNotified();

  ASSERT_TRUE(node->shutdown());
  // This block arrives while the node is down. Its messages are dropped because the observer is
  // not going to hear of it.
  harness.grow();
  harness.takeMessages();
  init();
  // init reads the core's current top, so the missed block is included: 24 trusted blocks, one
  // before the shutdown and one during it make 26.
  EXPECT_EQ(26u, node->getLastLocalBlockHeight());
  EXPECT_EQ(1u, protocol.observerCount());
  harness.grow();
  // The observer was not added again after the second init, so its registration has to outlast the
  // shutdown.
  expectNotified();
  EXPECT_EQ(27u, node->getLastLocalBlockHeight());
}

TEST_F(InProcessNodeTest, destroyingAnInitializedNodeShutsItDown) {
  initObserving();
  // The destructor has to do what shutdown does; otherwise the protocol handler would keep a
  // pointer to a destroyed node.
  node.reset();
  EXPECT_EQ(0u, protocol.observerCount());
  // The core no longer delivers to the node's queue.
  harness.grow();
  harness.takeMessages();
  // Nothing happened between initObserving and the destruction, so a single recorded notification
  // would have to come from the block added afterwards.
  EXPECT_EQ(0u, observer.count());
}

} // namespace
