#pragma once

// What the tests of the in-process node share: a protocol handler whose network view the test
// sets and whose events it raises, an observer that records what reaches it, and waits with
// deadlines.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "node_access/INode.h"
#include "p2p/IQuorvaneProtocolHandler.h"
#include "p2p/IQuorvaneProtocolObserver.h"
#include "system/Dispatcher.h"
#include "system/SleepTimer.h"

namespace InProcessTest {

// Ends the process when a test outlives its limit: a regression that deadlocks must not hang
// the run, and a caller still waiting could not be stopped any other way.
class Watchdog {
public:
  explicit Watchdog(std::chrono::seconds limit = std::chrono::seconds(60))
      : thread([this, limit] {
          std::unique_lock<std::mutex> lock(mutex);
          if (!condition.wait_for(lock, limit, [this] { return done; })) {
            std::fprintf(stderr, "watchdog: the test did not end within %lld s\n",
                         static_cast<long long>(limit.count()));
            std::abort();
          }
        }) {}

  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      done = true;
    }
    condition.notify_all();
    thread.join();
  }

private:
  std::mutex mutex;
  std::condition_variable condition;
  bool done = false;
  std::thread thread;
};

// The network side of a node as far as the in-process node sees it. Events are raised by the
// test on the dispatcher's thread, as the real handler does.
class FakeProtocolHandler : public Quorvane::IQuorvaneProtocolHandler {
public:
  void setP2pEndpoint(Quorvane::IP2pEndpoint*) override {}
  int handleNotification(bool, uint32_t, const Quorvane::BinaryArray&, Quorvane::BinaryArray&,
                         Quorvane::QuorvaneConnectionContext&, bool& handled) override {
    handled = false;
    return 0;
  }
  bool process_payload_sync_data(const Quorvane::SyncPayload&, Quorvane::QuorvaneConnectionContext&, bool) override {
    return true;
  }
  bool getSyncPayload(Quorvane::SyncPayload&) override { return true; }
  bool startSync(Quorvane::QuorvaneConnectionContext&) override { return true; }
  void requestTxPool(Quorvane::QuorvaneConnectionContext&) override {}
  void onConnectionClosed(Quorvane::QuorvaneConnectionContext&) override {}
  void refreshClaims() override {}
  void stop() override {}
  uint64_t largestAcceptedBlockSize(uint32_t) const override { return 100000; }
  void broadcastBlock(const Quorvane::NOTIFY_NEW_BLOCK::request&) override {}

  void broadcastTransactions(const std::vector<Quorvane::BinaryArray>& transactions) override {
    std::lock_guard<std::mutex> lock(mutex);
    broadcasts.push_back(transactions);
  }

  bool addObserver(Quorvane::IQuorvaneProtocolObserver* observer) override {
    std::lock_guard<std::mutex> lock(mutex);
    if (std::find(observers.begin(), observers.end(), observer) != observers.end()) {
      return false;
    }
    observers.push_back(observer);
    return true;
  }

  bool removeObserver(Quorvane::IQuorvaneProtocolObserver* observer) override {
    std::lock_guard<std::mutex> lock(mutex);
    auto found = std::find(observers.begin(), observers.end(), observer);
    if (found == observers.end()) {
      return false;
    }
    observers.erase(found);
    return true;
  }

  uint32_t observedHeight() const override { return height; }
  uint32_t localHeight() const override { return height; }
  size_t peerCount() const override { return peers; }
  bool isSynchronized() const override { return synchronizedFlag; }

  void raisePeerCount(size_t count) {
    peers = count;
    each([count](Quorvane::IQuorvaneProtocolObserver* observer) { observer->onPeerCountChanged(count); });
  }
  void raiseObservedHeight(uint32_t value) {
    height = value;
    each([value](Quorvane::IQuorvaneProtocolObserver* observer) { observer->onObservedHeightChanged(value); });
  }
  void raiseSynchronized(uint32_t topIndex) {
    synchronizedFlag = true;
    each([topIndex](Quorvane::IQuorvaneProtocolObserver* observer) { observer->onBlockchainSynchronized(topIndex); });
  }

  size_t observerCount() const {
    std::lock_guard<std::mutex> lock(mutex);
    return observers.size();
  }
  std::vector<std::vector<Quorvane::BinaryArray>> takeBroadcasts() {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::vector<Quorvane::BinaryArray>> result;
    result.swap(broadcasts);
    return result;
  }

  std::atomic<size_t> peers{0};
  std::atomic<uint32_t> height{1};
  std::atomic<bool> synchronizedFlag{false};

private:
  void each(const std::function<void(Quorvane::IQuorvaneProtocolObserver*)>& call) {
    std::vector<Quorvane::IQuorvaneProtocolObserver*> copy;
    {
      std::lock_guard<std::mutex> lock(mutex);
      copy = observers;
    }
    for (Quorvane::IQuorvaneProtocolObserver* observer : copy) {
      call(observer);
    }
  }

  mutable std::mutex mutex;
  std::vector<Quorvane::IQuorvaneProtocolObserver*> observers;
  std::vector<std::vector<Quorvane::BinaryArray>> broadcasts;
};

// One notification as text, e.g. "local 5" or "switch 7 5 3"; localBlockchainUpdated also
// records the top the node's header showed while the observer ran.
class RecordingObserver : public Quorvane::INodeObserver {
public:
  // With a node, localBlockchainUpdated also records the node's header index.
  void watch(const Quorvane::INode* value) { node = value; }

  void peerCountUpdated(size_t count) override { record("peers " + std::to_string(count)); }
  void localBlockchainUpdated(uint32_t height) override {
    std::string text = "local " + std::to_string(height);
    if (node != nullptr) {
      try {
        text += " header " + std::to_string(node->getLastBlockHeader().index);
      } catch (const std::system_error&) {
        text += " header -";
      }
    }
    record(text);
  }
  void lastKnownBlockHeightUpdated(uint32_t height) override { record("known " + std::to_string(height)); }
  void poolChanged() override { record("pool"); }
  void blockchainSynchronized(uint32_t topHeight) override { record("synchronized " + std::to_string(topHeight)); }
  void mainChainSwitched(uint32_t newTopIndex, uint32_t commonRootIndex,
                         const std::vector<Crypto::Hash>& hashes) override {
    record("switch " + std::to_string(newTopIndex) + " " + std::to_string(commonRootIndex) + " " +
           std::to_string(hashes.size()));
    std::lock_guard<std::mutex> lock(mutex);
    switchHashes = hashes;
  }

  std::vector<std::string> events() const {
    std::lock_guard<std::mutex> lock(mutex);
    return seen;
  }
  size_t count() const {
    std::lock_guard<std::mutex> lock(mutex);
    return seen.size();
  }
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::string> result;
    result.swap(seen);
    return result;
  }

  std::vector<Crypto::Hash> switchHashes;

private:
  void record(std::string text) {
    std::lock_guard<std::mutex> lock(mutex);
    seen.push_back(std::move(text));
  }

  const Quorvane::INode* node = nullptr;
  mutable std::mutex mutex;
  std::vector<std::string> seen;
};

// Lets the dispatcher run until the condition holds; false after the limit.
inline bool waitFor(System::Dispatcher& dispatcher, const std::function<bool()>& condition,
                    std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  System::SleepTimer timer(dispatcher);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    timer.sleep(std::chrono::milliseconds(2));
  }
  return true;
}

// The code an asynchronous call reports, waited for on the calling thread.
inline std::error_code callAndWait(const std::function<void(const Quorvane::INode::Callback&)>& call) {
  auto promise = std::make_shared<std::promise<std::error_code>>();
  std::future<std::error_code> answer = promise->get_future();
  call([promise](std::error_code code) { promise->set_value(code); });
  return answer.get();
}

} // namespace InProcessTest
