/*
 * Runs one nonce search at a time. findBlock sets the state to MINING_IN_PROGRESS, and
 * startWorkers creates a hash-rate reporter and the search threads, then holds the calling context
 * until they have finished. The threads run for as long as the state stays as it is, so changing
 * it is the way to stop them. A found block and a cancellation both go through endRun, which lets
 * the first of them decide the outcome. miningStopped tells a waiting cancel that startWorkers is
 * done.
 */
#include "miner/Miner.h"

#include <chrono>
#include <iomanip>
#include <sstream>

#include "chain/CachedBlock.h"
#include "chain/ObjectHashes.h"
#include "crypto/Random.h"
#include "crypto/SlowHash.h"
#include "system/InterruptedException.h"

namespace Quorvane {

using namespace Logging;

namespace {

constexpr auto HASH_RATE_PERIOD = std::chrono::seconds(10);

uint32_t randomStartNonce() {
  uint32_t nonce;
  std::lock_guard<std::mutex> lock(Crypto::randomMutex);
  Crypto::generateRandomBytes(sizeof(nonce), &nonce);
  return nonce;
}

} // namespace

std::string formatHashRate(double hashesPerSecond) {
  std::string unit = "H";
  // This test includes its bound and the next one does not: 1000000 prints as "1.000 MH/s", but
  // 1000 as "1000.000 H/s".
  if (hashesPerSecond >= 1000000) {
    unit = "MH";
    hashesPerSecond /= 1000000;
  } else if (hashesPerSecond > 1000) {
    unit = "kH";
    hashesPerSecond /= 1000;
  }
  std::ostringstream text;
  text << std::fixed << std::setprecision(3) << hashesPerSecond << " " << unit << "/s";
  return text.str();
}

Miner::Miner(System::Dispatcher& dispatcher, ILogger& logger)
    : dispatcher(dispatcher), miningStopped(dispatcher), state(MiningState::MINING_STOPPED), hashCount(0),
      logger(logger, "Miner"), startNonceSource(randomStartNonce) {
}

Miner::~Miner() {
  // Ends a running search first, so the threads leave their loops before the members they use are
  // destroyed.
  endRun(MiningState::MINING_STOPPED);
  workers.clear();
}

void Miner::setStartNonceSource(std::function<uint32_t()> source) {
  startNonceSource = std::move(source);
}

void Miner::setNonceObserver(std::function<void(uint32_t)> observer) {
  nonceObserver = std::move(observer);
}

BlockTemplate Miner::findBlock(const MiningJob& job, size_t threadCount) {
  if (threadCount == 0) {
    throw std::runtime_error("Miner requires at least one thread");
  }
  if (state.load() == MiningState::MINING_IN_PROGRESS) {
    throw std::runtime_error("Mining is already in progress");
  }

  state.store(MiningState::MINING_IN_PROGRESS);
  // Cleared before any worker starts, so a cancel during this run cannot be released by the signal
  // left from the previous one.
  miningStopped.clear();
  startWorkers(job, threadCount);

  if (state.load() != MiningState::MINING_STOPPED) {
    return block;
  }

  logger(DEBUG) << "Mining has been stopped";
  throw System::InterruptedException();
}

void Miner::cancel() {
  if (endRun(MiningState::MINING_STOPPED)) {
    miningStopped.wait();
    miningStopped.clear();
  }
}

bool Miner::endRun(MiningState next) {
  MiningState expected = MiningState::MINING_IN_PROGRESS;
  // The exchange succeeds for one caller per run. Two threads that find a block at nearly the same
  // time therefore cannot both write it, and a cancelled run cannot turn into a found one here.
  if (!state.compare_exchange_strong(expected, next)) {
    return false;
  }
  wakeReporter();
  return true;
}

void Miner::wakeReporter() {
  // Taken so the reporter cannot miss the change between its test and its wait.
  { std::lock_guard<std::mutex> lock(reporterLock); }
  runEnded.notify_all();
}

void Miner::startWorkers(MiningJob job, size_t threadCount) {
  logger(INFO) << "Starting mining for difficulty " << job.difficulty;
  hashCount.store(0);
  workers.clear();
  workers.push_back(std::make_unique<System::RemoteTask<void>>(dispatcher, [this] { reportHashRate(); }));

  try {
    // Thread i starts at the start nonce plus i and steps by the thread count, so the threads
    // share no nonce until the counter wraps. From 100 with 3 threads, they try 100, 103, 106,
    // then 101, 104, 107, and 102, 105, 108.
    job.blockTemplate.nonce = startNonceSource();
    auto step = static_cast<uint32_t>(threadCount);
    for (size_t i = 0; i < threadCount; ++i) {
      BlockTemplate copy = job.blockTemplate;
      uint64_t difficulty = job.difficulty;
      workers.push_back(std::make_unique<System::RemoteTask<void>>(
          dispatcher, [this, copy, difficulty, step] { searchNonces(copy, difficulty, step); }));
      ++job.blockTemplate.nonce;
    }
    // Destroying the tasks waits for their threads, so findBlock reads the state and the block
    // only after the last write.
    workers.clear();
  } catch (const std::exception& error) {
    logger(ERROR) << "Error occurred during mining: " << error.what();
    // findBlock sees this state and reports the failure to its caller as an interruption; the
    // cause is only in the log.
    state.store(MiningState::MINING_STOPPED);
    wakeReporter();
  }

  miningStopped.set();
}

void Miner::searchNonces(const BlockTemplate& blockTemplate, uint64_t difficulty, uint32_t nonceStep) {
  try {
    BlockTemplate candidate = blockTemplate;
    Crypto::SlowHashContext context;
    while (state.load() == MiningState::MINING_IN_PROGRESS) {
      if (nonceObserver) {
        nonceObserver(candidate.nonce);
      }
      CachedBlock cached(candidate);
      const Crypto::Hash& hash = cached.getBlockLongHash(context);
      hashCount.fetch_add(1);
      if (checkHash(hash, difficulty)) {
        logger(INFO) << "Found block for difficulty " << difficulty;
        if (endRun(MiningState::BLOCK_FOUND)) {
          // Written after the state has changed, which is in order because findBlock does not read
          // the block until this thread has ended.
          block = candidate;
        } else {
          logger(DEBUG) << "block is already found or mining stopped";
        }
        return;
      }
      candidate.nonce += nonceStep;
    }
  } catch (const std::exception& error) {
    logger(ERROR) << "Miner got error: " << error.what();
    state.store(MiningState::MINING_STOPPED);
    wakeReporter();
  }
}

void Miner::reportHashRate() {
  auto start = std::chrono::steady_clock::now();
  std::unique_lock<std::mutex> lock(reporterLock);
  while (state.load() == MiningState::MINING_IN_PROGRESS) {
    // True means the run has ended, false that a full period has passed. A report thus comes no
    // sooner than 10 seconds after the start, and the division below never meets zero.
    if (runEnded.wait_for(lock, HASH_RATE_PERIOD, [this] { return state.load() != MiningState::MINING_IN_PROGRESS; })) {
      break;
    }
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
    // An average over the whole run, not over the last period: 30000 hashes in 20 seconds give
    // 1500, logged as "1.500 kH/s".
    double rate = static_cast<double>(hashCount.load()) / static_cast<double>(seconds);
    logger(INFO) << "Current hash rate: " << formatHashRate(rate);
  }
}

} // namespace Quorvane
