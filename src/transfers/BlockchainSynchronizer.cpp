/*
 * Keeps a set of consumers in step with a node's blocks and transaction pool, using one worker
 * thread driven by a state machine. Node events and stop requests change the wanted state under
 * the state mutex and wake the worker, which purges outdated pool transactions, fetches and hands
 * out blocks, reconciles the pool, or waits. Single transactions to add or remove are queued under
 * the same mutex, served by the worker between steps, and answered through futures. Consumers are
 * added, removed and inspected only while the machine is fully stopped; the consumers mutex guards
 * them during the worker's steps.
 */
#include "transfers/BlockchainSynchronizer.h"

#include <algorithm>
#include <cstring>
#include <iomanip>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "common/StringTools.h"

namespace Quorvane {

using namespace Logging;

namespace {

std::string hex(const Crypto::Hash& hash) {
  return Common::toHex(hash.data, sizeof(hash.data));
}

// Log lines tell consumers apart by address, padded to eight hex digits: 0x1a2b prints as
// 0x00001a2b.
std::string text(IBlockchainConsumer* consumer) {
  std::ostringstream out;
  out << "0x" << std::hex << std::setw(8) << std::setfill('0') << reinterpret_cast<uintptr_t>(consumer);
  return out.str();
}

std::string text(const std::error_code& error) {
  return std::string(error.category().name()) + ":" + std::to_string(error.value()) + ", " + error.message();
}

template <typename Hashes> std::string hashList(const Hashes& hashes) {
  std::string list = "{";
  bool first = true;
  for (const Crypto::Hash& hash : hashes) {
    list += first ? "" : ", ";
    list += hex(hash);
    first = false;
  }
  return list + "}";
}

// Waits for one node request: the callback, on a node thread, only fulfils the promise.
template <typename Request> std::error_code waitFor(Request&& request) {
  // Shared ownership keeps the promise alive for the callback, whose set_value may still be
  // finishing on the node thread when `get` returns. The wait has no time limit, so the node has
  // to call back, and only once: a second set_value would throw.
  auto promise = std::make_shared<std::promise<std::error_code>>();
  std::future<std::error_code> future = promise->get_future();
  request([promise](std::error_code error) { promise->set_value(error); });
  return future.get();
}

} // namespace

// Starts no thread. The last block id is the genesis hash until `start` derives a better one from
// the consumers' states.
BlockchainSynchronizer::BlockchainSynchronizer(INode& node, ILogger& logger, const Crypto::Hash& genesisBlockHash,
                                               std::chrono::milliseconds retryDelay,
                                               std::chrono::milliseconds resumePause)
    : m_logger(logger, "BlockchainSynchronizer"), m_node(node), m_genesisBlockHash(genesisBlockHash),
      m_lastBlockId(genesisBlockHash), m_retryDelay(retryDelay), m_resumePause(resumePause) {
}

BlockchainSynchronizer::~BlockchainSynchronizer() {
  // The worker uses this object's members, so it has to be joined before they are destroyed.
  stop();
}

// Replaces the wanted state only by one that ranks higher in State's order, so a weaker request
// cannot displace a stronger one. Asking for the state that is already wanted changes nothing,
// wakes nobody and returns false.
bool BlockchainSynchronizer::setFutureState(State state) {
  std::lock_guard<std::mutex> lock(m_stateMutex);
  if (m_futureState < state) {
    m_futureState = state;
    m_hasWork.notify_one();
    return true;
  }
  return false;
}

// Can also lower the wanted state, which setFutureState cannot; a failed step falls back to idle
// this way. The condition runs under the state mutex, making check and change one step, so it must
// not lock that mutex itself.
template <typename Condition> bool BlockchainSynchronizer::setFutureStateIf(State state, Condition condition) {
  std::lock_guard<std::mutex> lock(m_stateMutex);
  if (condition()) {
    m_futureState = state;
    m_hasWork.notify_one();
    return true;
  }
  return false;
}

// Already true while the worker is still finishing its step, which lets long steps poll it and
// leave early.
bool BlockchainSynchronizer::isStopPending() const {
  std::lock_guard<std::mutex> lock(m_stateMutex);
  return m_futureState == State::stopped;
}

// Both states are needed: the wanted state alone says stopped while the worker still runs its last
// step, and the current state alone says stopped between `start` and the worker's first step.
bool BlockchainSynchronizer::checkStopped() const {
  std::lock_guard<std::mutex> lock(m_stateMutex);
  return m_currentState == State::stopped && m_futureState == State::stopped;
}

void BlockchainSynchronizer::addConsumer(IBlockchainConsumer* consumer) {
  if (!checkStopped()) {
    m_logger(ERROR, BRIGHT_RED) << "Failed to add consumer: not stopped"
                                << ", consumer " << text(consumer);
    throw std::runtime_error("Failed to add consumer: not stopped");
  }
  // The consumer is held by plain pointer and not owned, so it must outlive its entry here. Adding
  // the same one again keeps its existing state, because emplace does not overwrite.
  m_consumers.emplace(consumer, std::make_shared<SynchronizationState>(m_genesisBlockHash));
  m_logger(INFO, BRIGHT_WHITE) << "Consumer added, consumer " << text(consumer) << ", count " << m_consumers.size();
}

// Calling it at the wrong time throws, whereas an unknown consumer only yields false. The
// consumer's synchronization state goes with its entry, so adding it again starts from the genesis
// block.
bool BlockchainSynchronizer::removeConsumer(IBlockchainConsumer* consumer) {
  if (!checkStopped()) {
    m_logger(ERROR, BRIGHT_RED) << "Failed to remove consumer: not stopped"
                                << ", consumer " << text(consumer);
    throw std::runtime_error("Failed to remove consumer: not stopped");
  }
  if (m_consumers.erase(consumer) == 0) {
    m_logger(ERROR, BRIGHT_RED) << "Failed to remove consumer: not found, consumer " << text(consumer);
    return false;
  }
  m_logger(INFO, BRIGHT_WHITE) << "Consumer removed, consumer " << text(consumer) << ", count " << m_consumers.size();
  return true;
}

// Returns null for an unknown consumer. The result points into the state held by the consumer map,
// so it must not be used after that consumer is removed.
IStreamSerializable* BlockchainSynchronizer::getConsumerState(IBlockchainConsumer* consumer) const {
  if (!checkStopped()) {
    m_logger(ERROR, BRIGHT_RED) << "Failed to get consumer state: not stopped"
                                << ", consumer " << text(consumer);
    throw std::runtime_error("Failed to get consumer state: not stopped");
  }
  std::lock_guard<std::mutex> lock(m_consumersMutex);
  auto found = m_consumers.find(consumer);
  return found == m_consumers.end() ? nullptr : found->second.get();
}

// Returns the hashes by value, so the caller's list does not change with later synchronization.
// Unlike getConsumerState, it throws std::invalid_argument for an unknown consumer.
std::vector<Crypto::Hash> BlockchainSynchronizer::getConsumerKnownBlocks(IBlockchainConsumer& consumer) const {
  if (!checkStopped()) {
    m_logger(ERROR, BRIGHT_RED) << "Failed to get consumer state: not stopped"
                                << ", consumer " << text(&consumer);
    throw std::runtime_error("Failed to get consumer state: not stopped");
  }
  std::lock_guard<std::mutex> lock(m_consumersMutex);
  auto found = m_consumers.find(&consumer);
  if (found == m_consumers.end()) {
    m_logger(ERROR, BRIGHT_RED) << "Failed to get consumer known blocks: not found"
                                << ", consumer " << text(&consumer);
    throw std::invalid_argument("Failed to get consumer known blocks: not found");
  }
  return found->second->getKnownBlockHashes();
}

// Refused once a stop is requested or done. A started worker that has not yet run its first step
// still takes the task: it serves the queues at every step.
std::future<std::error_code> BlockchainSynchronizer::addUnconfirmedTransaction(const ITransactionReader& transaction) {
  Crypto::Hash hash = transaction.getTransactionHash();
  m_logger(INFO, BRIGHT_WHITE) << "Adding unconfirmed transaction, hash " << hex(hash);
  std::unique_lock<std::mutex> lock(m_stateMutex);
  if (m_futureState == State::stopped) {
    lock.unlock();
    m_logger(ERROR, BRIGHT_RED) << "Failed to add unconfirmed transaction: not stopped"
                                << ", hash " << hex(hash);
    throw std::runtime_error("Failed to add unconfirmed transaction: not stopped");
  }
  std::promise<std::error_code> promise;
  std::future<std::error_code> future = promise.get_future();
  // Only the address is queued, so the transaction must stay alive until the future is ready.
  m_addTransactionTasks.emplace_back(&transaction, std::move(promise));
  // The idle wait also looks at the task queues, so this wakes the worker without touching the
  // wanted state.
  m_hasWork.notify_one();
  return future;
}

std::future<void> BlockchainSynchronizer::removeUnconfirmedTransaction(const Crypto::Hash& transactionHash) {
  m_logger(INFO, BRIGHT_WHITE) << "Removing unconfirmed transaction, hash " << hex(transactionHash);
  std::unique_lock<std::mutex> lock(m_stateMutex);
  if (m_futureState == State::stopped) {
    lock.unlock();
    m_logger(ERROR, BRIGHT_RED) << "Failed to remove unconfirmed transaction: not stopped"
                                << ", hash " << hex(transactionHash);
    throw std::runtime_error("Failed to remove unconfirmed transaction: not stopped");
  }
  std::promise<void> promise;
  std::future<void> future = promise.get_future();
  // Queued by address like an added transaction: the hash must stay alive until the future is
  // ready.
  m_removeTransactionTasks.emplace_back(&transactionHash, std::move(promise));
  m_hasWork.notify_one();
  return future;
}

// The highest block that every consumer's state holds with the same hash: a start on
// up-to-date states then names the node's top block as the pool's tail, instead of a hash that
// makes every pool pass ask for blocks again.
Crypto::Hash BlockchainSynchronizer::commonTopBlockHash() const {
  // Only heights present in every list can be compared, so the search begins at the shortest one:
  // lists of 5 and 3 hashes are compared at 2, then 1, then 0. There must be at least one
  // consumer, which `start` checks first.
  size_t shortest = std::numeric_limits<size_t>::max();
  for (const auto& [consumer, state] : m_consumers) {
    shortest = std::min(shortest, state->getKnownBlockHashes().size());
  }
  // The test comes before the decrement, so the unsigned height runs from shortest - 1 down to 0,
  // and an empty list skips the loop.
  for (size_t height = shortest; height-- > 0;) {
    const Crypto::Hash& candidate = m_consumers.begin()->second->getKnownBlockHashes()[height];
    bool shared = std::all_of(m_consumers.begin(), m_consumers.end(), [&](const auto& entry) {
      return entry.second->getKnownBlockHashes()[height] == candidate;
    });
    if (shared) {
      return candidate;
    }
  }
  return m_genesisBlockHash;
}

void BlockchainSynchronizer::start() {
  m_logger(INFO, BRIGHT_WHITE) << "Starting...";
  if (m_consumers.empty()) {
    m_logger(ERROR, BRIGHT_RED) << "Failed to start: no consumers";
    throw std::runtime_error("Failed to start: no consumers");
  }
  // Only the first start of this object begins by purging outdated pool transactions; later starts
  // go straight to the blocks.
  State requested = m_startedOnce ? State::blockchainSync : State::removeOutdated;
  m_startedOnce = true;
  // The wanted state is set before the thread exists; a worker that found it still stopped would
  // end after one step.
  bool started = setFutureStateIf(
      requested, [this] { return m_currentState == State::stopped && m_futureState == State::stopped; });
  if (!started) {
    m_logger(ERROR, BRIGHT_RED) << "Failed to start: already started";
    throw std::runtime_error("Failed to start: already started");
  }
  // Has to be set before the worker is created, since the first step after a first start already
  // sends this hash to the node.
  m_lastBlockId = commonTopBlockHash();
  m_worker = std::thread([this] { workingProcedure(); });
}

// Returns only when the worker has ended, which includes waiting for a node request in progress.
// It must not be called on the worker itself, for example from a consumer's callback, because a
// thread cannot join itself. Calling it on a stopped object does nothing but log.
void BlockchainSynchronizer::stop() {
  m_logger(INFO, BRIGHT_WHITE) << "Stopping...";
  setFutureState(State::stopped);
  if (m_worker.joinable()) {
    m_worker.join();
  }
  m_worker = std::thread();
  m_logger(INFO, BRIGHT_WHITE) << "Stopped";
}

// Writes only the raw bytes of the genesis hash, as a mark of the chain the data belongs to. The
// consumers' states are not part of it; they are reached through getConsumerState.
void BlockchainSynchronizer::save(std::ostream& out) {
  m_logger(INFO, BRIGHT_WHITE) << "Saving...";
  out.write(reinterpret_cast<const char*>(m_genesisBlockHash.data), sizeof(m_genesisBlockHash.data));
  if (!out) {
    throw std::runtime_error("Failed to write to IOutputStream");
  }
  m_logger(INFO, BRIGHT_WHITE) << "Saved";
}

// Changes no member: the stored hash is only compared with the expected one, so data from another
// chain is refused. A short read and a mismatch both throw.
void BlockchainSynchronizer::load(std::istream& in) {
  m_logger(INFO, BRIGHT_WHITE) << "Loading...";
  Crypto::Hash stored = {};
  in.read(reinterpret_cast<char*>(stored.data), sizeof(stored.data));
  if (in.gcount() != static_cast<std::streamsize>(sizeof(stored.data))) {
    throw std::runtime_error("Failed to read from IInputStream");
  }
  if (stored != m_genesisBlockHash) {
    m_logger(ERROR, BRIGHT_RED) << "Failed to load: genesis block hash does not match stored state"
                                << ", read " << hex(stored) << ", expected " << hex(m_genesisBlockHash);
    throw std::runtime_error("Failed to load: genesis block hash does not match stored state");
  }
  m_logger(INFO, BRIGHT_WHITE) << "Loaded";
}

// The height serves only the log line; the worker asks the node itself for whatever the consumers
// lack.
void BlockchainSynchronizer::localBlockchainUpdated(uint32_t height) {
  m_logger(DEBUG) << "Event: localBlockchainUpdated " << height;
  setFutureState(State::blockchainSync);
}

void BlockchainSynchronizer::lastKnownBlockHeightUpdated(uint32_t height) {
  m_logger(DEBUG) << "Event: lastKnownBlockHeightUpdated " << height;
  setFutureState(State::blockchainSync);
}

// A request that loses against a pending block synchronization is not lost, because that step
// queues a pool pass behind itself.
void BlockchainSynchronizer::poolChanged() {
  m_logger(DEBUG) << "Event: poolChanged";
  setFutureState(State::poolSync);
}

// The wanted state is read before the step and tested after it. Once stopped is seen, one more
// step therefore runs, which removes the observer and answers the tasks still queued, and only
// then does the thread end.
void BlockchainSynchronizer::workingProcedure() {
  m_logger(DEBUG) << "Working thread started";
  for (;;) {
    State future;
    {
      std::lock_guard<std::mutex> lock(m_stateMutex);
      future = m_futureState;
    }
    runStateMachine();
    if (future == State::stopped) {
      break;
    }
  }
  m_logger(DEBUG) << "Working thread stopped";
}

// Runs one step: makes the wanted state current, sets the usual successor as the new wanted state
// and does the work. Undisturbed, a first start passes through removeOutdated, blockchainSync,
// poolSync and idle.
void BlockchainSynchronizer::runStateMachine() {
  std::unique_lock<std::mutex> lock(m_stateMutex);
  // The observer is registered on leaving stopped and removed on returning to it. A stop that
  // comes before the first step matches neither branch, so nothing is removed that was never
  // added. The state mutex is held during both calls and the event handlers lock it too, so the
  // node must not raise an event from inside them.
  if (m_currentState == State::stopped &&
      (m_futureState == State::blockchainSync || m_futureState == State::removeOutdated)) {
    m_node.addObserver(this);
  } else if (m_futureState == State::stopped && m_currentState != State::stopped) {
    m_node.removeObserver(this);
  }

  // Done in every step, the stopping one included. Since new tasks are refused under this same
  // mutex once a stop is wanted, every accepted task gets its answer.
  serveTasks();

  m_currentState = m_futureState;
  switch (m_currentState) {
  case State::idle:
    m_logger(DEBUG) << "Idle";
    // Tasks alone also end the wait: the wanted state stays idle, and the next step serves them
    // before waiting again.
    m_hasWork.wait(lock, [this] {
      return m_futureState != State::idle || !m_removeTransactionTasks.empty() || !m_addTransactionTasks.empty();
    });
    m_logger(DEBUG) << "Resume";
    break;
  case State::poolSync:
    // In each working state the successor is stored before the mutex is released and the work
    // begins. An event that arrives during the work can then raise it; storing it afterwards would
    // overwrite that event.
    m_futureState = State::idle;
    lock.unlock();
    startPoolSync();
    break;
  case State::blockchainSync:
    m_futureState = State::poolSync;
    lock.unlock();
    startBlockchainSync();
    break;
  case State::removeOutdated:
    m_futureState = State::blockchainSync;
    lock.unlock();
    removeOutdatedTransactions();
    break;
  case State::stopped:
    break;
  }
}

// State mutex held: removals first, then additions, each oldest first.
void BlockchainSynchronizer::serveTasks() {
  while (!m_removeTransactionTasks.empty()) {
    // Taken off the queue before it runs, so a consumer that throws cannot make the same task run
    // again; the exception goes to the caller's future.
    auto task = std::move(m_removeTransactionTasks.front());
    m_removeTransactionTasks.pop_front();
    const Crypto::Hash& hash = *task.first;
    try {
      // Here the consumers mutex is taken inside the state mutex, while handleQueriedBlocks and
      // processPoolTransactions nest them the other way round. That cannot deadlock as long as the
      // worker is the only thread that holds both at once.
      std::lock_guard<std::mutex> consumersLock(m_consumersMutex);
      for (auto& entry : m_consumers) {
        // Both mutexes are held during this call, so a consumer must not call back into the
        // synchronizer from it.
        entry.first->removeUnconfirmedTransaction(hash);
      }
      m_logger(INFO, BRIGHT_WHITE) << "Unconfirmed transaction removed, hash " << hex(hash);
      task.second.set_value();
    } catch (...) {
      m_logger(ERROR, BRIGHT_RED) << "Failed to remove unconfirmed transaction, hash " << hex(hash);
      task.second.set_exception(std::current_exception());
    }
  }

  while (!m_addTransactionTasks.empty()) {
    auto task = std::move(m_addTransactionTasks.front());
    m_addTransactionTasks.pop_front();
    const ITransactionReader& transaction = *task.first;
    // Declared outside the try block so that the handler can name the transaction in its log line.
    Crypto::Hash hash = {};
    try {
      hash = transaction.getTransactionHash();
      std::error_code result;
      {
        std::lock_guard<std::mutex> consumersLock(m_consumersMutex);
        auto failed = m_consumers.end();
        for (auto it = m_consumers.begin(); it != m_consumers.end(); ++it) {
          result = it->first->addUnconfirmedTransaction(transaction);
          if (result) {
            m_logger(ERROR, BRIGHT_RED) << "Failed to add unconfirmed transaction to consumer: " << text(result)
                                        << ", consumer " << text(it->first) << ", hash " << hex(hash);
            failed = it;
            break;
          }
        }
        // All consumers hold the transaction, or none.
        if (failed != m_consumers.end()) {
          // Undoes only the consumers before the one that refused: if the second of three refuses,
          // the first is rolled back and the third was never asked. The refusing consumer is not
          // called, so it must not keep a transaction it reported as failed.
          for (auto it = m_consumers.begin(); it != failed; ++it) {
            it->first->removeUnconfirmedTransaction(hash);
          }
        } else {
          m_logger(INFO, BRIGHT_WHITE) << "Unconfirmed transaction added, hash " << hex(hash);
        }
      }
      // A consumer's refusal is a normal result and arrives as an error code; only an exception
      // makes the future throw.
      task.second.set_value(result);
    } catch (...) {
      m_logger(ERROR, BRIGHT_RED) << "Failed to add unconfirmed transaction, hash " << hex(hash);
      task.second.set_exception(std::current_exception());
    }
  }
}

// Consumers mutex held by the caller.
BlockchainSynchronizer::CommonHistory BlockchainSynchronizer::getCommonHistory() {
  CommonHistory history;
  if (m_consumers.empty()) {
    return history;
  }
  auto shortest = m_consumers.begin();
  history.syncStart = shortest->first->getSyncStart();
  for (auto it = std::next(m_consumers.begin()); it != m_consumers.end(); ++it) {
    SyncStart start = it->first->getSyncStart();
    history.syncStart.timestamp = std::min(history.syncStart.timestamp, start.timestamp);
    history.syncStart.height = std::min(history.syncStart.height, start.height);
    if (it->second->getHeight() < shortest->second->getHeight()) {
      shortest = it;
    }
  }
  m_logger(DEBUG) << "Shortest chain size " << shortest->second->getHeight();
  history.knownBlocks = shortest->second->getShortHistory(m_node.getLastLocalBlockHeight());
  m_logger(DEBUG) << "Common history: start block index " << history.syncStart.height << ", sparse chain size "
                  << history.knownBlocks.size();
  return history;
}

// Asks the node for the blocks after the common history and passes the answer to
// handleQueriedBlocks. The worker is blocked until the node answers, but the consumers mutex is
// held only while the history is built.
void BlockchainSynchronizer::startBlockchainSync() {
  m_logger(DEBUG) << "Starting blockchain synchronization...";
  try {
    CommonHistory history;
    {
      std::lock_guard<std::mutex> lock(m_consumersMutex);
      history = getCommonHistory();
    }
    // With nothing to ask about, the step ends quietly and the pool pass queued behind it still
    // runs.
    if (history.knownBlocks.empty()) {
      return;
    }

    // The node fills these two locals by reference; waitFor keeps this frame alive until the
    // callback has come.
    std::vector<BlockShortEntry> entries;
    uint32_t startHeight = 0;
    std::error_code error = waitFor([&](INode::Callback callback) {
      m_node.queryBlocks(std::move(history.knownBlocks), history.syncStart.timestamp, entries, startHeight, callback);
    });
    if (error) {
      m_logger(ERROR, BRIGHT_RED) << "Failed to query blocks: " << text(error);
      // Drops the pool pass queued behind this step, so the worker idles until a new event. A
      // pending stop must be kept, or the worker would never end and `stop` would wait for ever.
      setFutureStateIf(State::idle, [this] { return m_futureState != State::stopped; });
      m_observerManager.notify(&IBlockchainSynchronizerObserver::synchronizationCompleted, error);
      return;
    }
    m_logger(DEBUG) << "Blocks received, start index " << startHeight << ", count " << entries.size();
    handleQueriedBlocks(startHeight, std::move(entries));
  } catch (const std::exception& exception) {
    // Exceptions from the request, the conversion of the answer or a consumer end here. One that
    // left the thread's function would terminate the program.
    m_logger(ERROR, BRIGHT_RED) << "Failed to query and process blocks: " << exception.what();
    setFutureStateIf(State::idle, [this] { return m_futureState != State::stopped; });
    m_observerManager.notify(&IBlockchainSynchronizerObserver::synchronizationCompleted,
                             std::make_error_code(std::errc::invalid_argument));
  }
}

// Checks the answer, converts it to consumer blocks and lets processBlocks hand them out, then
// chooses what follows. Added blocks request another block pass, and errors lead to idle. If
// nothing was new and the node is not behind, the queued pool pass goes ahead and reports the
// completion.
void BlockchainSynchronizer::handleQueriedBlocks(uint32_t startHeight, std::vector<BlockShortEntry> entries) {
  m_logger(DEBUG) << "Process blocks, start index " << startHeight << ", count " << entries.size();
  auto fail = [this](const std::string& reason) {
    m_logger(ERROR, BRIGHT_RED) << "Failed to process blocks: " << reason;
    setFutureStateIf(State::idle, [this] { return m_futureState != State::stopped; });
    m_observerManager.notify(&IBlockchainSynchronizerObserver::synchronizationCompleted,
                             std::make_error_code(std::errc::invalid_argument));
  };

  // The node answers from a block every consumer knows; any other start would make a batch
  // offset wrap, and a batch must not run past the last 32-bit index.
  if (static_cast<uint64_t>(startHeight) + entries.size() > std::numeric_limits<uint32_t>::max()) {
    fail("the answer runs past the largest block index");
    return;
  }
  {
    std::lock_guard<std::mutex> lock(m_consumersMutex);
    for (const auto& entry : m_consumers) {
      // A start equal to a consumer's height is accepted, since it continues the chain directly;
      // only a gap beyond it is refused.
      if (startHeight > entry.second->getHeight()) {
        fail("the answer starts at block index " + std::to_string(startHeight) + ", above the " +
             std::to_string(entry.second->getHeight()) + " blocks a consumer knows");
        return;
      }
    }
  }

  BlockchainInterval interval;
  interval.startHeight = startHeight;
  std::vector<ConsumerBlock> blocks;
  try {
    for (const BlockShortEntry& entry : entries) {
      // Leaving early makes the batch incomplete, which does no harm because the same check
      // further down then skips processing it.
      if (isStopPending()) {
        break;
      }
      ConsumerBlock block;
      block.blockHash = entry.blockHash;
      // An entry without its block contributes only the hash. Otherwise the base transaction comes
      // first, followed by the others in the order of the entry.
      if (entry.hasBlock) {
        block.block = entry.block;
        block.transactions.push_back(createTransactionPrefix(entry.block.baseTransaction));
        for (const TransactionShortInfo& info : entry.transactions) {
          block.transactions.push_back(createTransactionPrefix(info.prefix, info.transactionHash));
        }
      }
      // Both lists grow together, so one offset addresses the same block in each of them in
      // processBlocks.
      interval.blocks.push_back(entry.blockHash);
      blocks.push_back(std::move(block));
    }
  } catch (const std::exception& exception) {
    fail(exception.what());
    return;
  }

  // One past the last index of the batch: a start of 100 with 20 entries gives 120. It has to be
  // computed before `entries` is emptied below.
  uint32_t processed = startHeight + static_cast<uint32_t>(entries.size());
  if (!isStopPending()) {
    // The batch is held once, as consumer blocks.
    std::vector<BlockShortEntry>().swap(entries);
    ProcessResult result;
    {
      std::lock_guard<std::mutex> lock(m_consumersMutex);
      result = processBlocks(interval, blocks);
    }
    // Only a node still behind the network has more to give. A synchronized in-process node
    // reports the network's height as the top block index, one below its count: that is no
    // reason to ask again, and asking forever would keep the pool from ever being looked at.
    if (result == ProcessResult::noNewBlocks && m_node.getKnownBlockCount() > m_node.getLocalBlockCount()) {
      m_logger(DEBUG) << "Blockchain updated, resume blockchain synchronization";
      // The pause keeps a lagging node from being asked in a tight loop, and a stop takes effect
      // only after it. The result then counts as progress so that the branch below requests
      // another pass.
      std::this_thread::sleep_for(m_resumePause);
      result = ProcessResult::blocksAdded;
    }
    if (result == ProcessResult::blocksAdded) {
      // Puts another block pass ahead of the queued pool pass, so the pool is looked at only when
      // a pass brings nothing new.
      setFutureState(State::blockchainSync);
      uint32_t localCount = m_node.getLocalBlockCount();
      uint32_t knownCount = m_node.getKnownBlockCount();
      m_observerManager.notify(&IBlockchainSynchronizerObserver::synchronizationProgressUpdated, processed,
                               std::max(localCount, knownCount));
    } else if (result == ProcessResult::errors) {
      // With a stop already pending nothing is reported here; the check below reports the
      // interruption instead.
      if (setFutureStateIf(State::idle, [this] { return m_futureState != State::stopped; })) {
        m_observerManager.notify(&IBlockchainSynchronizerObserver::synchronizationCompleted,
                                 std::make_error_code(std::errc::invalid_argument));
      }
    }
  }

  if (isStopPending()) {
    m_logger(WARNING, BRIGHT_YELLOW) << "Block processing is interrupted";
    m_observerManager.notify(&IBlockchainSynchronizerObserver::synchronizationCompleted,
                             std::make_error_code(std::errc::interrupted));
  }
}

// Consumers mutex held by the caller.
BlockchainSynchronizer::ProcessResult BlockchainSynchronizer::processBlocks(const BlockchainInterval& interval,
                                                                            std::vector<ConsumerBlock>& blocks) {
  constexpr uint32_t noIndex = std::numeric_limits<uint32_t>::max();
  uint32_t lastIndex = noIndex;
  bool anyAdded = false;
  bool errors = false;

  for (auto& [consumer, state] : m_consumers) {
    SynchronizationState::IntervalCheckResult check = state->checkInterval(interval);
    if (check.detachRequired) {
      m_logger(DEBUG) << "Detach consumer, consumer " << text(consumer) << ", block index " << check.detachHeight;
      // The consumer goes first: if it throws, its state still lists the detached blocks, and the
      // next check finds the same difference again.
      consumer->onBlockchainDetach(check.detachHeight);
      state->detach(check.detachHeight);
    }
    if (!check.hasNewBlocks) {
      continue;
    }

    // A consumer that knows only the genesis block takes the batch from its genesis entry on.
    uint32_t start = check.newBlockHeight;
    if (start == 1 && interval.startHeight == 0) {
      start = 0;
    }
    // Position of the first new block in the batch: with a batch of 50 blocks from index 100 and a
    // start of 120, the offset is 20 and the count 30.
    uint32_t offset = start - interval.startHeight;
    uint32_t count = static_cast<uint32_t>(blocks.size()) - offset;
    m_logger(DEBUG) << "Adding blocks to consumer, consumer " << text(consumer) << ", start index " << start
                    << ", count " << count;
    // The consumer returns how many blocks it took, counted from the first. Zero is an error, and
    // a smaller number than offered is recorded as far as it goes and counts as an error too.
    uint32_t added = consumer->onNewBlocks(blocks.data() + offset, start, count);
    if (added == 0) {
      m_logger(ERROR, BRIGHT_RED) << "Failed to add blocks to consumer, consumer " << text(consumer);
      errors = true;
      continue;
    }
    if (added < count) {
      m_logger(ERROR, BRIGHT_RED) << "Failed to add " << (count - added) << " blocks of " << count
                                  << " to consumer, consumer " << text(consumer);
      errors = true;
    }
    // Limits the number to what was offered, so a consumer that reports more cannot make addBlocks
    // read past the batch.
    added = std::min(added, count);
    state->addBlocks(interval.blocks.data() + offset, start, added);
    anyAdded = true;
    // Keeps the lowest end among the consumers that took blocks, so that the last block id names
    // one they all have. With an offset of 20, taking 30 blocks ends at 49 and taking 10 ends at
    // 29; the result is 29.
    lastIndex = std::min(lastIndex, offset + added - 1);
  }

  // When no consumer took a block, the last block id stays as it was.
  if (lastIndex != noIndex) {
    m_lastBlockId = interval.blocks[lastIndex];
    m_logger(DEBUG) << "Last block hash " << hex(m_lastBlockId) << ", index " << (lastIndex + interval.startHeight);
  }
  if (errors) {
    m_logger(DEBUG) << "Not all blocks were added to consumers, there were errors";
    return ProcessResult::errors;
  }
  if (anyAdded) {
    m_logger(DEBUG) << "Blocks added to consumers";
    return ProcessResult::blocksAdded;
  }
  m_logger(DEBUG) << "No new blocks received. Consumers not updated";
  return ProcessResult::noNewBlocks;
}

// Consumers mutex held by the caller.
void BlockchainSynchronizer::getPoolUnionAndIntersection(std::unordered_set<Crypto::Hash>& poolUnion,
                                                         std::unordered_set<Crypto::Hash>& poolIntersection) {
  auto it = m_consumers.begin();
  if (it == m_consumers.end()) {
    return;
  }
  poolUnion = it->first->getKnownPoolTxIds();
  poolIntersection = poolUnion;
  for (++it; it != m_consumers.end(); ++it) {
    const std::unordered_set<Crypto::Hash>& known = it->first->getKnownPoolTxIds();
    poolUnion.insert(known.begin(), known.end());
    for (auto id = poolIntersection.begin(); id != poolIntersection.end();) {
      // `erase` invalidates the iterator it is given, so the loop continues from the one it
      // returns.
      id = known.count(*id) == 0 ? poolIntersection.erase(id) : std::next(id);
    }
  }
  m_logger(DEBUG) << "Pool union size " << poolUnion.size() << ", intersection size " << poolIntersection.size();
}

// The worker idles after a failed pool query and tries again only on a new event; a pending stop
// is kept.
void BlockchainSynchronizer::endPoolSyncWithFailure(const char* what, std::error_code error) {
  m_logger(ERROR, BRIGHT_RED) << what << text(error);
  setFutureStateIf(State::idle, [this] { return m_futureState != State::stopped; });
  m_observerManager.notify(&IBlockchainSynchronizerObserver::synchronizationCompleted, error);
}

// Takes the pool sets and the last block id under one lock, so they describe the same moment. The
// lock is gone before the caller queries the node.
Crypto::Hash BlockchainSynchronizer::poolSnapshot(std::unordered_set<Crypto::Hash>& poolUnion,
                                                  std::unordered_set<Crypto::Hash>& poolIntersection) {
  std::lock_guard<std::mutex> lock(m_consumersMutex);
  getPoolUnionAndIntersection(poolUnion, poolIntersection);
  return m_lastBlockId;
}

// The id list is moved out of the by-value query, while `changes` is filled by the node and must
// live until this call returns.
std::error_code BlockchainSynchronizer::queryPoolChanges(PoolQuery query, PoolChanges& changes) {
  return waitFor([&](INode::Callback callback) {
    m_node.getPoolChanges(std::move(query.knownPoolTxIds), query.lastKnownBlock, changes.isTailBlockActual,
                          changes.addedTransactions, changes.deletedTransactions, callback);
  });
}

// Brings all consumers to the node's pool with at most two queries. The one for the union tells
// which held transactions are gone; the one for the intersection, needed only when the consumers
// differ, tells which transactions at least one of them lacks.
void BlockchainSynchronizer::startPoolSync() {
  m_logger(DEBUG) << "Starting pool synchronization...";
  std::unordered_set<Crypto::Hash> poolUnion;
  std::unordered_set<Crypto::Hash> poolIntersection;
  Crypto::Hash lastBlockId = poolSnapshot(poolUnion, poolIntersection);

  PoolChanges unionChanges;
  std::error_code error = queryPoolChanges(PoolQuery{{poolUnion.begin(), poolUnion.end()}, lastBlockId}, unionChanges);
  if (error) {
    endPoolSyncWithFailure("Failed to query transaction pool changes: ", error);
    return;
  }
  // The node's top block is no longer the one named in the query, so the blocks are synchronized
  // first, and another pool pass follows them.
  if (!unionChanges.isTailBlockActual) {
    m_logger(DEBUG) << "Transaction pool changes received, but blockchain has been changed";
    setFutureState(State::blockchainSync);
    return;
  }
  m_logger(DEBUG) << "Transaction pool changes received, added " << unionChanges.addedTransactions.size()
                  << ", deleted " << unionChanges.deletedTransactions.size();

  // The intersection is a subset of the union, so equal sizes mean equal sets: the consumers hold
  // the same transactions and one answer fits them all.
  if (poolIntersection.size() == poolUnion.size()) {
    m_observerManager.notify(&IBlockchainSynchronizerObserver::synchronizationCompleted,
                             processPoolTransactions(unionChanges));
    return;
  }

  // Example: consumers hold {a, b} and {b, c}, the node {b, c, d}. The union query adds d and
  // deletes a, the intersection query adds c and d, so every consumer is told to add c and d and
  // delete a. A consumer must therefore cope with additions it already has and deletions it never
  // had.
  PoolChanges intersectionChanges;
  error =
      queryPoolChanges(PoolQuery{{poolIntersection.begin(), poolIntersection.end()}, lastBlockId}, intersectionChanges);
  if (error) {
    endPoolSyncWithFailure("Failed to query transaction pool changes, stage 2: ", error);
    return;
  }
  if (!intersectionChanges.isTailBlockActual) {
    m_logger(DEBUG) << "Transaction pool changes at stage 2 received, but blockchain has been changed";
    setFutureState(State::blockchainSync);
    return;
  }
  m_logger(DEBUG) << "Transaction pool changes at stage 2 received, added "
                  << intersectionChanges.addedTransactions.size() << ", deleted "
                  << intersectionChanges.deletedTransactions.size();
  // Additions relative to what every consumer holds, deletions of anything some consumer holds.
  intersectionChanges.deletedTransactions = std::move(unionChanges.deletedTransactions);
  m_observerManager.notify(&IBlockchainSynchronizerObserver::synchronizationCompleted,
                           processPoolTransactions(intersectionChanges));
}

// Gives every consumer the same changes and stops at the first error or when a stop is pending;
// consumers already updated stay updated. The caller passes the returned code to the observers, a
// success included.
std::error_code BlockchainSynchronizer::processPoolTransactions(const PoolChanges& changes) {
  {
    std::vector<Crypto::Hash> added;
    // The hashes are collected for the log line only.
    for (const auto& transaction : changes.addedTransactions) {
      added.push_back(transaction->getTransactionHash());
    }
    m_logger(DEBUG) << "Starting to process pool transactions, added " << added.size() << ":" << hashList(added)
                    << ", deleted " << changes.deletedTransactions.size() << ":"
                    << hashList(changes.deletedTransactions);
  }

  std::error_code result;
  {
    std::lock_guard<std::mutex> lock(m_consumersMutex);
    for (auto& entry : m_consumers) {
      // Tested before each consumer, so a stop waits for at most one consumer's update.
      if (isStopPending()) {
        m_logger(WARNING, BRIGHT_YELLOW) << "Pool transactions processing is interrupted";
        return std::make_error_code(std::errc::interrupted);
      }
      result = entry.first->onPoolUpdated(changes.addedTransactions, changes.deletedTransactions);
      if (result) {
        m_logger(ERROR, BRIGHT_RED) << "Failed to process pool transactions: " << text(result) << ", consumer "
                                    << text(entry.first);
        break;
      }
    }
  }
  if (!result) {
    m_logger(DEBUG) << "Pool changes processed";
  }
  return result;
}

// Removes transactions that the node's pool no longer has before any blocks are fetched. Only the
// deletions of the answer are used; additions come with the later pool pass. A failed query and a
// failing consumer are handled alike: the observers are told, and the whole step is repeated after
// the retry delay.
void BlockchainSynchronizer::removeOutdatedTransactions() {
  m_logger(INFO, BRIGHT_WHITE) << "Removing outdated pool transactions...";
  std::unordered_set<Crypto::Hash> poolUnion;
  std::unordered_set<Crypto::Hash> poolIntersection;
  Crypto::Hash lastBlockId = poolSnapshot(poolUnion, poolIntersection);

  PoolChanges changes;
  std::error_code error = queryPoolChanges(PoolQuery{{poolUnion.begin(), poolUnion.end()}, lastBlockId}, changes);
  if (error) {
    m_logger(ERROR, BRIGHT_RED) << "Failed to query outdated pool transaction: " << text(error);
  } else {
    m_logger(DEBUG) << "Outdated pool transactions received, " << changes.deletedTransactions.size() << ":"
                    << hashList(changes.deletedTransactions);
    std::vector<std::unique_ptr<ITransactionReader>> noAdditions;
    // Released at the end of this branch, so the consumers mutex is not held during the retry
    // wait.
    std::lock_guard<std::mutex> lock(m_consumersMutex);
    for (auto& entry : m_consumers) {
      error = entry.first->onPoolUpdated(noAdditions, changes.deletedTransactions);
      if (error) {
        m_logger(ERROR, BRIGHT_RED) << "Failed to process outdated pool transactions: " << text(error) << ", consumer "
                                    << text(entry.first);
        break;
      }
    }
  }

  if (!error) {
    m_logger(INFO, BRIGHT_WHITE) << "Outdated pool transactions processed";
    return;
  }
  m_observerManager.notify(&IBlockchainSynchronizerObserver::synchronizationCompleted, error);
  m_logger(INFO, BRIGHT_WHITE) << "Retry in " << std::chrono::duration_cast<std::chrono::seconds>(m_retryDelay).count()
                               << " seconds...";
  std::unique_lock<std::mutex> lock(m_stateMutex);
  // Only a stop ends the wait early. Node events and new tasks wake the thread, but the condition
  // sends it back to waiting, so tasks queued meanwhile are served after the delay.
  bool stopping = m_hasWork.wait_for(lock, m_retryDelay, [this] { return m_futureState == State::stopped; });
  if (!stopping) {
    // Replaces the block synchronization queued behind this step, so no blocks are fetched until
    // the removal has succeeded.
    m_futureState = State::removeOutdated;
  }
}

} // namespace Quorvane
