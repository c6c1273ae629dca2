#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "chain/ChainRecords.h"
#include "logging/LogChannel.h"
#include "system/Dispatcher.h"
#include "system/Event.h"
#include "system/RemoteTask.h"

namespace Quorvane {

// One block template ready to be mined, with the difficulty its hash must meet.
struct MiningJob {
  BlockTemplate blockTemplate;
  uint64_t difficulty = 0;
};

enum class MiningState : uint8_t { MINING_STOPPED = 0, BLOCK_FOUND = 1, MINING_IN_PROGRESS = 2 };

// "1000.000 H/s", "1.500 kH/s", "2.000 MH/s".
std::string formatHashRate(double hashesPerSecond);

// Searches the nonces of one template on threads of its own while the calling context waits
// on the dispatcher. findBlock and cancel are called on contexts of the miner's dispatcher;
// the search threads share with them only the state, the hash count and the found block,
// which the one winning thread writes.
class Miner {
public:
  Miner(System::Dispatcher& dispatcher, Logging::ILogger& logger);
  ~Miner();

  // Returns the block once a thread found a nonce meeting the difficulty; throws
  // System::InterruptedException when the run was cancelled or stopped by an error.
  BlockTemplate findBlock(const MiningJob& job, size_t threadCount);
  // Stops a running search and returns once it has ended, within one hash per thread.
  void cancel();

  // Test seams: the start nonce (a random draw by default) and a call for every nonce a
  // search thread tries, from that thread.
  void setStartNonceSource(std::function<uint32_t()> source);
  void setNonceObserver(std::function<void(uint32_t)> observer);

private:
  void startWorkers(MiningJob job, size_t threadCount);
  void searchNonces(const BlockTemplate& block, uint64_t difficulty, uint32_t nonceStep);
  void reportHashRate();
  // Leaves MINING_IN_PROGRESS for the given state; false when another change came first.
  bool endRun(MiningState next);
  void wakeReporter();

  System::Dispatcher& dispatcher;
  System::Event miningStopped;
  std::atomic<MiningState> state;
  std::atomic<uint64_t> hashCount;
  std::vector<std::unique_ptr<System::RemoteTask<void>>> workers;
  BlockTemplate block;
  Logging::LogChannel logger;

  // Wakes the hash-rate reporter when a run ends, so the end is never held up by its sleep.
  std::mutex reporterLock;
  std::condition_variable runEnded;

  std::function<uint32_t()> startNonceSource;
  std::function<void(uint32_t)> nonceObserver;
};

} // namespace Quorvane
