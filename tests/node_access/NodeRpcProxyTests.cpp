/*
 * Runs the node proxy over real HTTP against a scripted stub on the loopback address. A test
 * scripts the stub's answers, starts the proxy, sends requests whose callbacks land in a
 * Completion, and compares codes and outputs. The proxy also refreshes its view of the node in the
 * background, so tests that expect a new status read the getters repeatedly for a bounded time.
 * Where nothing should change, they sleep for a while and then compare.
 */
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "chain/BinaryConversions.h"
#include "chain/ChainSerialization.h"
#include "common/StringTools.h"
#include "http/HttpServer.h"
#include "logging/ConsoleLogger.h"
#include "node_access/NodeErrors.h"
#include "node_access/NodeRpcProxy.h"
#include "node_access/StubNode.h"
#include "rpc/RpcCarriers.h"
#include "rpc/RpcCommands.h"
#include "support/NetTestSupport.h"
#include "system/Dispatcher.h"
#include "system/Event.h"
#include "system/InterruptedException.h"
#include "system/SleepTimer.h"

namespace {

using namespace Quorvane;
using error::NodeErrorCode;
using namespace std::chrono_literals;
using Testing::Answer;
using Testing::StubNode;

// Waits for one callback and gives its code.
class Completion {
public:
  // The callback keeps a pointer to this object, which must therefore outlive the request.
  // Notifying with the mutex held keeps a waiter from returning, and destroying the condition
  // variable, while it is still being notified.
  INode::Callback callback() {
    return [this](std::error_code code) {
      std::lock_guard<std::mutex> lock(mutex);
      ++calls;
      result = code;
      changed.notify_all();
    };
  }

  // Returns nothing on a timeout and does not use the result up, so a test may wait briefly to
  // show that no answer has come and wait again later. The predicate also catches a callback that
  // ran before the wait. A limit of 0 ms thus asks whether the answer is already there.
  std::optional<std::error_code> wait(std::chrono::milliseconds limit = 10s) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait_for(lock, limit, [this] { return result.has_value(); });
    return result;
  }

  // Written under the mutex but read directly, so read it after wait has returned a result.
  int calls = 0;

private:
  std::mutex mutex;
  std::condition_variable changed;
  // Optional because success is itself a code: an empty value means no callback yet, a zero code
  // means it succeeded.
  std::optional<std::error_code> result;
};

// Implements both observer interfaces and writes their events as text into one list, so a single
// comparison checks content and order across the two.
struct RecordingObserver : INodeObserver, INodeConnectionObserver {
  void localBlockchainUpdated(uint32_t height) override { add("local " + std::to_string(height)); }
  void lastKnownBlockHeightUpdated(uint32_t height) override { add("known " + std::to_string(height)); }
  void peerCountUpdated(size_t count) override { add("peers " + std::to_string(count)); }
  void poolChanged() override { add("pool"); }
  void connectionStatusUpdated(bool connected) override { add(connected ? "connected" : "disconnected"); }

  void add(const std::string& event) {
    // Notifications can arrive from the proxy while the test reads the list.
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back(event);
  }
  std::vector<std::string> taken() {
    std::lock_guard<std::mutex> lock(mutex);
    // This is a copy and nothing is removed, so expectations have to spell out the whole history
    // since the observer was added.
    return events;
  }
  // The events once there are at least `count` of them, or after 10 s.
  std::vector<std::string> takenOnceThereAre(size_t count) {
    for (int i = 0; i < 1000 && taken().size() < count; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // After a timeout the list may be shorter than asked for; the caller has to check its size or
    // contents.
    return taken();
  }

  std::mutex mutex;
  std::vector<std::string> events;
};

class NodeRpcProxyTest : public testing::Test {
protected:
  // The proxy comes back unstarted, so a test can add observers first. Tests about stalled nodes
  // pass a shorter timeout to keep their waits short.
  std::unique_ptr<NodeRpcProxy> makeProxy(uint16_t port, std::chrono::milliseconds timeout = 2000ms) {
    return std::make_unique<NodeRpcProxy>("127.0.0.1", port, logger, timeout, 100ms);
  }

  void initialize(NodeRpcProxy& proxy) {
    Completion init;
    proxy.init(init.callback());
    // A failed ASSERT leaves this helper only; the calling test continues.
    ASSERT_EQ(std::error_code(), init.wait());
  }

  // A fixture member, so it outlives the proxies that test bodies hold as locals.
  Logging::ConsoleLogger logger{Logging::FATAL};
};

TEST_F(NodeRpcProxyTest, InitWaitsForTheNodeAndAShutdownCancelsIt) {
  // Nothing listens on the port, and nothing else takes it while the test runs.
  NetTest::HeldPort down;
  auto proxy = makeProxy(down.port());
  Completion init;
  proxy->init(init.callback());
  // Still no answer after 400 ms: an unreachable node keeps init pending instead of failing it.
  EXPECT_FALSE(init.wait(400ms).has_value());
  proxy->shutdown();
  // The shutdown completes the pending init itself, with a cancellation code and not one of the
  // node errors.
  EXPECT_EQ(std::make_error_code(std::errc::operation_canceled), init.wait());
  EXPECT_EQ(1, init.calls);

  // A request after shutdown completes at once with NotInitialized.
  Completion late;
  std::string fee;
  proxy->requestFeeAddress(fee, late.callback());
  EXPECT_EQ(make_error_code(NodeErrorCode::NotInitialized), late.wait(0ms));
}

// A node that answers but refuses what needs a synchronized core is told apart from one that
// is not there, and from one that has synchronized since.
TEST_F(NodeRpcProxyTest, ABusyNodeIsToldApart) {
  StubNode node;
  // The refusal is a JSON-RPC error inside a successful HTTP reply, so the transport works and
  // only the call is turned down. Init therefore succeeds, with the node marked busy.
  JsonRpc::JsonRpcResponse refusal;
  refusal.setError(JsonRpc::makeError(JsonRpc::RpcErrorCode::CoreBusy, "Core is busy"));
  node.set("getlastblockheader", {HttpStatus::Ok, refusal.toString()});
  auto proxy = makeProxy(node.port());
  initialize(*proxy);
  EXPECT_TRUE(proxy->nodeBusy());
  // No header was obtained while the node refused, so the hash keeps its default value.
  EXPECT_EQ(Crypto::Hash(), proxy->getLastBlockHeader().hash);

  node.setStatus(1, 10, 0);
  // The proxy finds the new answer by its own polling; the loop allows 200 turns of 10 ms, about 2
  // s.
  for (int i = 0; i < 200 && proxy->nodeBusy(); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_FALSE(proxy->nodeBusy());
  EXPECT_EQ(10u, proxy->getLastLocalBlockHeight());

  // Another refusal is no busy node.
  JsonRpc::JsonRpcResponse other;
  other.setError(JsonRpc::makeError(JsonRpc::RpcErrorCode::InternalError, "Internal error"));
  node.set("getlastblockheader", {HttpStatus::Ok, other.toString()});
  // The expected outcome is no change, so there is nothing to wait for; the sleep gives the proxy
  // time to meet the new refusal.
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(proxy->nodeBusy());
  proxy->shutdown();
}

TEST_F(NodeRpcProxyTest, StatusAndNotificationsOnlyOnChange) {
  StubNode node;
  COMMAND_RPC_FEEADDRESS::response fee;
  fee.status = "OK";
  fee.fee_address = "VSTRfee";
  node.set("/feeaddress", {HttpStatus::Ok, storeToJson(fee)});
  node.setStatus(1, 10, 3);
  auto proxy = makeProxy(node.port());
  RecordingObserver observer;
  // Both registrations come before init, so that the first status is recorded as events too.
  proxy->addObserver(&observer);
  proxy->addConnectionObserver(&observer);
  initialize(*proxy);
  EXPECT_EQ(10u, proxy->getLastLocalBlockHeight());
  EXPECT_EQ(10u, proxy->getLastKnownBlockHeight());
  EXPECT_EQ(3u, proxy->getPeerCount());
  // The fee address may arrive after init has completed, so it is polled for.
  for (int i = 0; i < 100 && proxy->getFeeAddress().empty(); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ("VSTRfee", proxy->getFeeAddress());

  ASSERT_EQ(3u, observer.takenOnceThereAre(3).size());
  // Some more polls of the same status add nothing.
  std::this_thread::sleep_for(350ms);
  // The first contact shows up as three values and no \"connected\" entry.
  EXPECT_EQ((std::vector<std::string>{"local 10", "known 10", "peers 3"}), observer.taken());

  node.setStatus(2, 11, 3);
  for (int i = 0; i < 100 && proxy->getLastLocalBlockHeight() != 11; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  // Height 11 changes two values while the peer count stays at 3, so two events join the first
  // three. The further sleep gives a surplus event time to show up before the exact comparison.
  observer.takenOnceThereAre(5);
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ((std::vector<std::string>{"local 10", "known 10", "peers 3", "local 11", "known 11"}), observer.taken());
  proxy->shutdown();
  // Read straight after shutdown, so the disconnection must have been reported before that call
  // returned.
  EXPECT_EQ("disconnected", observer.taken().back());
}

TEST_F(NodeRpcProxyTest, TheStartUpFetchIsRepeatedUntilTheNodeAnswers) {
  StubNode node;
  COMMAND_RPC_FEEADDRESS::response fee;
  fee.status = "OK";
  fee.fee_address = "VSTRfee";
  const std::string feeBody = storeToJson(fee);
  // A node still starting: it takes connections but answers nothing in time.
  node.set("getlastblockheader", {HttpStatus::Ok, "", 60000ms});
  node.set("/feeaddress", {HttpStatus::Ok, feeBody, 60000ms});
  // The 200 ms timeout is far below the scripted delay of 60 s, so an attempt times out within the
  // 500 ms wait below, and init must still be pending afterwards.
  auto proxy = makeProxy(node.port(), 200ms);
  Completion init;
  proxy->init(init.callback());
  EXPECT_FALSE(init.wait(500ms).has_value());

  // Only requests that arrive from now on get the quick answers, so init can complete only if the
  // proxy asks again.
  node.set("/feeaddress", {HttpStatus::Ok, feeBody});
  node.setStatus(1, 10, 0);
  ASSERT_EQ(std::error_code(), init.wait());
  for (int i = 0; i < 300 && proxy->getFeeAddress().empty(); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ("VSTRfee", proxy->getFeeAddress());
  proxy->shutdown();
}

TEST_F(NodeRpcProxyTest, FailuresOfTheTransports) {
  StubNode node;
  // The 500 ms limit is well below the 3000 ms delay of the stalling case, which must therefore
  // end as a network error.
  auto proxy = makeProxy(node.port(), 500ms);
  initialize(*proxy);

  COMMAND_RPC_FEEADDRESS::response fee;
  fee.status = "BUSY";
  const std::string busy = storeToJson(fee);
  fee.status = "ok";
  const std::string lowerCase = storeToJson(fee);
  COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES::response indexes;
  indexes.status = "BUSY";
  const std::string busyBinary = storeToBinaryKeyValue(indexes);
  indexes.status = "OK";
  // The second index needs more than 32 bits: 2^32 + 7 keeps its low half and arrives as 7, while
  // 5 passes unchanged.
  indexes.o_indexes = {5, (uint64_t(1) << 32) + 7};
  const std::string goodBinary = storeToBinaryKeyValue(indexes);

  // The expected codes follow a pattern. HTTP errors, timeouts and bodies that cannot be parsed
  // are network errors, and the exact status BUSY means a busy node. An empty JSON body or another
  // status, even a lower-case ok, is an internal node error. The binary flag selects which of the
  // two requests is sent.
  const struct {
    const char* name;
    const char* key;
    Answer answer;
    bool binary;
    std::error_code expected;
  } cases[] = {
      {"json 404", "/feeaddress", {HttpStatus::NotFound, ""}, false, make_error_code(NodeErrorCode::NetworkError)},
      {"json 500",
       "/feeaddress",
       {HttpStatus::InternalServerError, ""},
       false,
       make_error_code(NodeErrorCode::NetworkError)},
      {"json empty body",
       "/feeaddress",
       {HttpStatus::Ok, ""},
       false,
       make_error_code(NodeErrorCode::InternalNodeError)},
      {"json BUSY", "/feeaddress", {HttpStatus::Ok, busy}, false, make_error_code(NodeErrorCode::NodeBusy)},
      {"json ok", "/feeaddress", {HttpStatus::Ok, lowerCase}, false, make_error_code(NodeErrorCode::InternalNodeError)},
      {"json garbage",
       "/feeaddress",
       {HttpStatus::Ok, "{not json"},
       false,
       make_error_code(NodeErrorCode::NetworkError)},
      {"json stalls",
       "/feeaddress",
       {HttpStatus::Ok, busy, 3000ms},
       false,
       make_error_code(NodeErrorCode::NetworkError)},
      {"binary 404",
       "/get_o_indexes.bin",
       {HttpStatus::NotFound, ""},
       true,
       make_error_code(NodeErrorCode::NetworkError)},
      {"binary garbage",
       "/get_o_indexes.bin",
       {HttpStatus::Ok, "junk"},
       true,
       make_error_code(NodeErrorCode::NetworkError)},
      {"binary BUSY",
       "/get_o_indexes.bin",
       {HttpStatus::Ok, busyBinary},
       true,
       make_error_code(NodeErrorCode::NodeBusy)},
      {"binary good", "/get_o_indexes.bin", {HttpStatus::Ok, goodBinary}, true, std::error_code()},
  };
  for (const auto& c : cases) {
    node.set(c.key, c.answer);
    // Fresh for each case, since a result left from the previous one would satisfy the wait at
    // once.
    Completion done;
    std::string text;
    std::vector<uint32_t> global;
    if (c.binary) {
      proxy->getTransactionGlobalIndexes(Crypto::Hash{}, global, done.callback());
    } else {
      proxy->requestFeeAddress(text, done.callback());
    }
    EXPECT_EQ(c.expected, done.wait()) << c.name;
    if (c.expected == std::error_code() && c.binary) {
      EXPECT_EQ((std::vector<uint32_t>{5, 7}), global) << "indexes are cut to 32 bits";
    }
  }

  // The JSON-RPC call answered 404 fails as an internal node error.
  node.set("getlastblockheader", {HttpStatus::NotFound, ""});
  std::this_thread::sleep_for(300ms);
  // A failed status request leaves the last known height in place instead of resetting it.
  EXPECT_EQ(10u, proxy->getLastLocalBlockHeight());
}

TEST_F(NodeRpcProxyTest, QueryBlocksKeepsTheEntriesBeforeAnUnparsableBlock) {
  StubNode node;
  COMMAND_RPC_QUERYBLOCKSLITE::response answer;
  answer.status = "OK";
  answer.startHeight = 4;
  BlockTemplate block;
  block.majorVersion = 1;
  block.baseTransaction.version = 1;
  block.baseTransaction.inputs.push_back(BaseInput{4});
  BlockShortInfo withBlock;
  withBlock.blockId.data[0] = 1;
  withBlock.block = makeBinaryArray(block);
  BlockShortInfo hashOnly;
  // Its block bytes stay empty, which the proxy passes on as an entry without a block.
  hashOnly.blockId.data[0] = 2;
  BlockShortInfo broken;
  broken.blockId.data[0] = 3;
  broken.block = {1, 2, 3};
  // The third item stops the conversion. The fourth is valid, yet must not appear, so exactly two
  // entries remain.
  answer.items = {withBlock, hashOnly, broken, withBlock};
  node.set("/queryblockslite.bin", {HttpStatus::Ok, storeToBinaryKeyValue(answer)});

  auto proxy = makeProxy(node.port());
  initialize(*proxy);
  std::vector<BlockShortEntry> entries;
  uint32_t startHeight = 0;
  Completion done;
  proxy->queryBlocks({}, 0, entries, startHeight, done.callback());
  EXPECT_EQ(std::make_error_code(std::errc::invalid_argument), done.wait());
  ASSERT_EQ(2u, entries.size());
  EXPECT_TRUE(entries[0].hasBlock);
  EXPECT_FALSE(entries[1].hasBlock);
  // Started at 0, so 4 shows that the start height was delivered although the request as a whole
  // failed.
  EXPECT_EQ(4u, startHeight);
}

TEST_F(NodeRpcProxyTest, AShutdownRacingRequestsRunsEveryCallbackOnceAndNoneAfter) {
  StubNode node;
  auto proxy = makeProxy(node.port());
  initialize(*proxy);
  std::atomic<int> calls{0};
  std::atomic<bool> shutDown{false};
  std::atomic<int> late{0};
  std::vector<std::thread> callers;
  const int perThread = 50;
  // A separate string for each of the 4 * 50 = 200 requests, allocated up front so that the
  // references stay valid while threads run.
  std::vector<std::string> outputs(4 * perThread);
  for (int t = 0; t < 4; ++t) {
    callers.emplace_back([&, t] {
      const std::thread::id caller = std::this_thread::get_id();
      for (int i = 0; i < perThread; ++i) {
        proxy->requestCollateralHash(outputs[t * perThread + i], [&, caller](std::error_code) {
          // Only a call made after the shutdown may complete then, at once on its own thread.
          if (shutDown && std::this_thread::get_id() != caller) {
            ++late;
          }
          ++calls;
        });
      }
    });
  }
  // Lets the callers get under way, so the shutdown is likely to meet requests in progress.
  std::this_thread::sleep_for(5ms);
  proxy->shutdown();
  shutDown = true;
  for (std::thread& caller : callers) {
    caller.join();
  }
  // Calls after the shutdown complete at once on their own thread, as NotInitialized.
  EXPECT_EQ(4 * perThread, calls.load());
  // The codes are not compared here; what counts is how often the callbacks ran and on which
  // thread.
  EXPECT_EQ(0, late.load());
}

TEST_F(NodeRpcProxyTest, AStalledNodeHoldsNeitherRequestsNorShutdown) {
  StubNode node;
  auto proxy = makeProxy(node.port(), 300ms);
  initialize(*proxy);
  // Scripted after init, and set to stall for 60 s against the proxy's limit of 300 ms.
  node.set("/feeaddress", {HttpStatus::Ok, "{}", 60000ms});
  std::string fee;
  Completion stalled;
  proxy->requestFeeAddress(fee, stalled.callback());
  EXPECT_EQ(make_error_code(NodeErrorCode::NetworkError), stalled.wait(5s));
  auto start = std::chrono::steady_clock::now();
  proxy->shutdown();
  // The stub is still holding its answer back at this point, so a shutdown that waited for it
  // would run far past 5 s.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST_F(NodeRpcProxyTest, InitTwiceAndShutdownTwice) {
  // Declared before the proxy, so the stub outlives it, including the proxy that is still running
  // when this test ends.
  StubNode node;
  auto proxy = makeProxy(node.port());
  // Shutting down a proxy that was not started succeeds and does not spoil the init that follows.
  EXPECT_TRUE(proxy->shutdown());
  initialize(*proxy);
  Completion again;
  proxy->init(again.callback());
  EXPECT_EQ(make_error_code(NodeErrorCode::AlreadyInitialized), again.wait(0ms));
  EXPECT_TRUE(proxy->shutdown());
  EXPECT_TRUE(proxy->shutdown());
  // A proxy that has been shut down can be started again; height 10 comes from the stub's default
  // status.
  initialize(*proxy);
  EXPECT_EQ(10u, proxy->getLastLocalBlockHeight());
}

} // namespace
