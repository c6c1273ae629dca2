/*
 * An in-memory node for tests that answers asynchronously from a chain, a pool and replies set by
 * the test. Requests go through request, which logs the call and queues a task; a single thread in
 * answerLoop runs the tasks in order, applying hooks and planned failures before the real answer.
 * One mutex guards the scripted state, the log and the queue, and it is released around callbacks,
 * hooks and observers so that they can call back into the node. init must come before requests,
 * drain waits for the queue to empty, and shutdown finishes what is queued.
 */
#include "node_access/FakeNode.h"

#include "chain/ITransaction.h"

#include <algorithm>
#include <set>

namespace Quorvane {
namespace Testing {

namespace {

// A vector of bytes has the ordering that the sets in getPoolChanges need.
std::vector<uint8_t> keyOf(const Crypto::Hash& hash) {
  return std::vector<uint8_t>(std::begin(hash.data), std::end(hash.data));
}

// Takes the hash from the same wrapper that getPoolChanges hands out, so the ids compared there
// match those a caller reads from the new transactions.
Crypto::Hash hashOfTransaction(const Transaction& transaction) {
  return createTransactionPrefix(transaction)->getTransactionHash();
}

} // namespace

FakeNode::FakeNode() = default;

// A std::thread destroyed while still joinable ends the program, so the thread is joined here;
// after an explicit shutdown this does nothing.
FakeNode::~FakeNode() {
  shutdown();
}

// Requests read the chain when they are answered, not when they are made, so one still in the
// queue sees the new blocks.
void FakeNode::setBlocks(std::vector<BlockShortEntry> blocks) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_blocks = std::move(blocks);
}

void FakeNode::addBlock(BlockShortEntry block) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_blocks.push_back(std::move(block));
}

std::vector<BlockShortEntry> FakeNode::blocks() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_blocks;
}

void FakeNode::setMaxBlocksPerAnswer(size_t count) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_maxBlocksPerAnswer = count;
}

// Observers are not told; a test that wants them to hear of it calls notifyPoolChanged.
void FakeNode::setPool(std::vector<Transaction> pool) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_pool = std::move(pool);
}

void FakeNode::setGlobalIndexes(const Crypto::Hash& transactionHash, std::vector<uint32_t> indexes) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_globalIndexes[keyOf(transactionHash)] = std::move(indexes);
}

// A number of blocks, not a height: 10 means a highest known height of 9. 0 means that the network
// knows no more than the local chain.
void FakeNode::setKnownBlockCount(uint32_t count) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_knownBlockCount = count;
}

void FakeNode::setPeerCount(size_t count) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_peerCount = count;
}

// The operation is the method's name as it appears in calls(). A new plan replaces the earlier one
// for that name, and times of 0 cancels it.
void FakeNode::failNext(const std::string& operation, std::error_code error, size_t times) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_failures[operation] = {error, times};
}

// The hook stays in place and runs before each later answer to that operation, on the answering
// thread. It must not call drain, which would wait for the very task the hook runs in.
void FakeNode::setBeforeAnswer(const std::string& operation, std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_hooks[operation] = std::move(hook);
}

// Replaces the built-in search of the chain as a whole; an empty function brings it back.
void FakeNode::setQueryBlocksAnswer(QueryBlocksAnswer answer) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_queryBlocksAnswer = std::move(answer);
}

std::vector<std::string> FakeNode::calls() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_calls;
}

size_t FakeNode::callCount(const std::string& operation) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return static_cast<size_t>(std::count(m_calls.begin(), m_calls.end(), operation));
}

// Noted when the call is made, so it can be read before the answer and even when the request is
// refused or fails.
std::vector<Crypto::Hash> FakeNode::lastQueriedBlockIds() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_lastQueriedBlockIds;
}

uint64_t FakeNode::lastQueryTimestamp() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_lastQueryTimestamp;
}

std::vector<Crypto::Hash> FakeNode::lastKnownPoolIds() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_lastKnownPoolIds;
}

Crypto::Hash FakeNode::lastPoolTailBlock() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_lastPoolTailBlock;
}

std::vector<Transaction> FakeNode::relayedTransactions() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_relayed;
}

void FakeNode::notifyLocalBlockchainUpdated() {
  // The height is read when the task runs, so blocks added in the meantime are included.
  post([this] { m_observers.notify(&INodeObserver::localBlockchainUpdated, getLastLocalBlockHeight()); });
}

void FakeNode::notifyPoolChanged() {
  post([this] { m_observers.notify(&INodeObserver::poolChanged); });
}

// The height goes to the observers only; getLastKnownBlockHeight still follows setKnownBlockCount.
void FakeNode::notifyLastKnownBlockHeightUpdated(uint32_t height) {
  post([this, height] { m_observers.notify(&INodeObserver::lastKnownBlockHeightUpdated, height); });
}

void FakeNode::drain() {
  std::unique_lock<std::mutex> lock(m_mutex);
  // An empty queue is not enough, since the running task has already been taken out of it; m_busy
  // covers that one. A stopped node ends the wait too.
  m_idle.wait(lock, [this] { return !m_running || (m_tasks.empty() && !m_busy); });
}

bool FakeNode::addObserver(INodeObserver* observer) {
  {
    // The lock covers just the call log and is dropped before m_observers is used.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back("addObserver");
  }
  return m_observers.add(observer);
}

bool FakeNode::removeObserver(INodeObserver* observer) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back("removeObserver");
  }
  return m_observers.remove(observer);
}

void FakeNode::init(const Callback& callback) {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_calls.push_back("init");
  if (m_running) {
    // The callback may call the node again and the mutex is not recursive, so it is released
    // first. This refusal runs on the caller's thread, unlike a successful init.
    lock.unlock();
    callback(make_error_code(error::NodeErrorCode::AlreadyInitialized));
    return;
  }
  m_running = true;
  // The new thread blocks on the mutex until init lets go of it, so it finds the success callback
  // already queued.
  m_thread = std::thread([this] { answerLoop(); });
  // Queued under the same lock that sets m_running, so no request made after the start can get
  // ahead of it.
  m_tasks.push_back([callback] { callback(std::error_code()); });
  m_hasTask.notify_one();
}

bool FakeNode::shutdown() {
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_running) {
      // A second shutdown, or one without init, has no thread to join.
      return false;
    }
    m_running = false;
    // Moved to a local so that the join happens without the mutex, which the thread needs to
    // finish its tasks.
    thread = std::move(m_thread);
  }
  m_hasTask.notify_all();
  // Wakes callers of drain, whose wait also ends once the node is stopped.
  m_idle.notify_all();
  // The thread answers what is still queued, then ends: every callback runs exactly once, and
  // none after shutdown returns.
  thread.join();
  return true;
}

// A task posted while the node is stopped is dropped silently, whereas request reports
// NotInitialized to its callback.
void FakeNode::post(std::function<void()> task) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_running) {
    return;
  }
  m_tasks.push_back(std::move(task));
  m_hasTask.notify_one();
}

void FakeNode::answerLoop() {
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    m_hasTask.wait(lock, [this] { return !m_tasks.empty() || !m_running; });
    // The wait ended with nothing queued, so the node was stopped. Testing the queue rather than
    // m_running is what lets the remaining tasks run first.
    if (m_tasks.empty()) {
      break;
    }
    std::function<void()> task = std::move(m_tasks.front());
    m_tasks.pop_front();
    // Set before the lock is released, so drain cannot see an empty queue and take the node for
    // idle while the task runs.
    m_busy = true;
    // Tasks lock the mutex themselves and run callbacks that may queue more, so holding it here
    // would deadlock.
    lock.unlock();
    task();
    lock.lock();
    m_busy = false;
    if (m_tasks.empty()) {
      m_idle.notify_all();
    }
  }
  m_idle.notify_all();
}

// The common path of the queries. The call is logged even when the node is not running; the
// callback then gets NotInitialized at once on the caller's thread, otherwise it runs later on the
// answering thread. Answers write through references to the caller's output arguments, so those
// must stay alive until the callback.
void FakeNode::request(const std::string& operation, std::function<std::error_code()> answer,
                       const Callback& callback) {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_calls.push_back(operation);
  if (!m_running) {
    lock.unlock();
    callback(make_error_code(error::NodeErrorCode::NotInitialized));
    return;
  }
  m_tasks.push_back([this, operation, answer, callback] {
    std::function<void()> hook;
    std::error_code failure;
    {
      // Hook and failure are looked up when the request is answered, so one set after the call but
      // before its turn still applies. Both are copied out to be used without the lock.
      std::lock_guard<std::mutex> lock(m_mutex);
      auto found = m_hooks.find(operation);
      if (found != m_hooks.end()) {
        hook = found->second;
      }
      auto failing = m_failures.find(operation);
      // With times of 2 the next two answers fail and the third succeeds; the used-up entry stays
      // in the map with a count of 0.
      if (failing != m_failures.end() && failing->second.second > 0) {
        failure = failing->second.first;
        --failing->second.second;
      }
    }
    // Runs before a planned failure as well as before a real answer, and may change the chain or
    // pool that the answer is about to read.
    if (hook) {
      hook();
    }
    // On a planned failure answer is not called at all: the outputs stay untouched, and
    // relayTransaction records nothing.
    callback(failure ? failure : answer());
  });
  m_hasTask.notify_one();
}

size_t FakeNode::getPeerCount() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_peerCount;
}

uint32_t FakeNode::getLastLocalBlockHeight() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  // An empty chain and one with a single block both give 0.
  return m_blocks.empty() ? 0 : static_cast<uint32_t>(m_blocks.size() - 1);
}

uint32_t FakeNode::getLastKnownBlockHeight() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Worked out here again because getLastLocalBlockHeight would lock the mutex this method already
  // holds.
  uint32_t local = m_blocks.empty() ? 0 : static_cast<uint32_t>(m_blocks.size() - 1);
  // 0 is tested first, as 0 - 1 would wrap to the largest height. With 4 blocks, a known count of
  // 10 gives 9 and one of 2 gives 3, so the result is never below the local height.
  return m_knownBlockCount == 0 ? local : std::max(local, m_knownBlockCount - 1);
}

uint32_t FakeNode::getLocalBlockCount() const {
  return getLastLocalBlockHeight() + 1;
}

uint32_t FakeNode::getKnownBlockCount() const {
  return getLastKnownBlockHeight() + 1;
}

uint64_t FakeNode::getLastLocalBlockTimestamp() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_blocks.empty() ? 0 : m_blocks.back().block.timestamp;
}

std::string FakeNode::getFeeAddress() const {
  return std::string();
}

std::string FakeNode::getCollateralHash() const {
  return std::string();
}

LastBlockHeader FakeNode::getLastBlockHeader() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  LastBlockHeader header;
  // With no blocks the header is returned as constructed.
  if (!m_blocks.empty()) {
    header.index = static_cast<uint32_t>(m_blocks.size() - 1);
    header.hash = m_blocks.back().blockHash;
    header.timestamp = m_blocks.back().block.timestamp;
    header.prevHash = m_blocks.back().block.previousBlockHash;
  }
  return header;
}

void FakeNode::getBlockHashesByTimestamps(uint64_t timestampBegin, uint64_t secondsCount,
                                          std::vector<Crypto::Hash>& blockHashes, const Callback& callback) {
  request(
      "getBlockHashesByTimestamps",
      [this, timestampBegin, secondsCount, &blockHashes] {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const BlockShortEntry& entry : m_blocks) {
          // The window includes its start and excludes its end: from 100 for 10 seconds takes 100
          // to 109. The first test keeps the subtraction from wrapping, and subtracting avoids a
          // sum that could overflow.
          if (entry.block.timestamp >= timestampBegin && entry.block.timestamp - timestampBegin < secondsCount) {
            blockHashes.push_back(entry.blockHash);
          }
        }
        return std::error_code();
      },
      callback);
}

void FakeNode::getTransactionHashesByPaymentId(const Crypto::Hash&, std::vector<Crypto::Hash>&,
                                               const Callback& callback) {
  request(
      "getTransactionHashesByPaymentId", [] { return std::error_code(); }, callback);
}

void FakeNode::relayTransaction(const Transaction& transaction, const Callback& callback) {
  request(
      "relayTransaction",
      [this, transaction] {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_relayed.push_back(transaction);
        return std::error_code();
      },
      callback);
}

void FakeNode::getRandomOutsByAmounts(std::vector<uint64_t>&& amounts, uint16_t outsCount,
                                      std::vector<COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS_outs_for_amount>& result,
                                      const Callback& callback) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Copies the amounts, which must happen before they are moved into the task below.
    m_lastRandomOutputsRequest = {amounts, outsCount};
  }
  request(
      "getRandomOutsByAmounts",
      [this, amounts = std::move(amounts), outsCount, &result] {
        RandomOutputsAnswer answer;
        {
          std::lock_guard<std::mutex> lock(m_mutex);
          // Copied out so that the test's function runs without the lock and may use the node's
          // setters.
          answer = m_randomOutputsAnswer;
        }
        if (answer) {
          return answer(amounts, outsCount, result);
        }
        // Deterministic stand-ins: output i of an amount has global index i.
        for (uint64_t amount : amounts) {
          COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS_outs_for_amount outs;
          outs.amount = amount;
          for (uint16_t i = 0; i < outsCount; ++i) {
            COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS_out_entry entry = {};
            entry.global_amount_index = i;
            // Only the low eight bits of i go into the key, so output 256 has the same key as
            // output 0 while their global indexes differ.
            entry.out_key.data[0] = static_cast<uint8_t>(i);
            outs.outs.push_back(entry);
          }
          result.push_back(std::move(outs));
        }
        return std::error_code();
      },
      callback);
}

void FakeNode::setRandomOutputsAnswer(RandomOutputsAnswer answer) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_randomOutputsAnswer = std::move(answer);
}

std::pair<std::vector<uint64_t>, uint16_t> FakeNode::lastRandomOutputsRequest() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_lastRandomOutputsRequest;
}

// Answers with an error unless a planned failure supplies another one.
void FakeNode::getNewBlocks(std::vector<Crypto::Hash>&&, std::vector<RawBlock>&, uint32_t&, const Callback& callback) {
  request(
      "getNewBlocks", [] { return make_error_code(error::NodeErrorCode::InternalNodeError); }, callback);
}

void FakeNode::getTransactionGlobalIndexes(const Crypto::Hash& transactionHash,
                                           std::vector<uint32_t>& outsGlobalIndices, const Callback& callback) {
  request(
      "getTransactionGlobalIndexes",
      [this, transactionHash, &outsGlobalIndices] {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_globalIndexes.find(keyOf(transactionHash));
        // A hash without indexes set by the test is an error, and the output keeps its old
        // content.
        if (found == m_globalIndexes.end()) {
          return make_error_code(error::NodeErrorCode::InternalNodeError);
        }
        outsGlobalIndices = found->second;
        return std::error_code();
      },
      callback);
}

void FakeNode::queryBlocks(std::vector<Crypto::Hash>&& knownBlockIds, uint64_t timestamp,
                           std::vector<BlockShortEntry>& newBlocks, uint32_t& startHeight, const Callback& callback) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Has to copy before the ids are moved into the task.
    m_lastQueriedBlockIds = knownBlockIds;
    m_lastQueryTimestamp = timestamp;
  }
  request(
      "queryBlocks",
      [this, knownBlockIds = std::move(knownBlockIds), timestamp, &newBlocks, &startHeight] {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_queryBlocksAnswer) {
          QueryBlocksAnswer answer = m_queryBlocksAnswer;
          // The scripted answer runs unlocked, so it may call the node's own methods.
          lock.unlock();
          return answer(newBlocks, startHeight);
        }
        // The newest known id on the chain is the common block; the answer starts with it.
        size_t start = m_blocks.size();
        // The first id found wins, so the caller must list the newest first. On a chain of blocks
        // 0 to 9, the ids of 7, 5 and 0 give a start of 7; ids not on the chain are passed over.
        for (const Crypto::Hash& known : knownBlockIds) {
          auto found = std::find_if(m_blocks.begin(), m_blocks.end(),
                                    [&](const BlockShortEntry& entry) { return entry.blockHash == known; });
          if (found != m_blocks.end()) {
            start = static_cast<size_t>(found - m_blocks.begin());
            break;
          }
        }
        // No common block: this also covers an empty chain and an empty list of ids.
        if (start == m_blocks.size()) {
          return make_error_code(error::NodeErrorCode::InternalNodeError);
        }
        // With 10 blocks, a start of 7 and a limit of 2, the answer holds blocks 7 and 8.
        size_t end = std::min(m_blocks.size(), start + m_maxBlocksPerAnswer);
        bool full = false;
        for (size_t i = start; i < end; ++i) {
          BlockShortEntry entry = m_blocks[i];
          // Once one block reaches the timestamp, all later ones are sent in full, even if their
          // own time is earlier. For a timestamp of 25, blocks at 10, 30 and 20 give one bare hash
          // and two full entries.
          full = full || entry.block.timestamp >= timestamp;
          if (!full) {
            // The entry is a copy, so stripping it down to its hash leaves the stored chain
            // intact.
            entry.hasBlock = false;
            entry.block = BlockTemplate();
            entry.transactions.clear();
          }
          newBlocks.push_back(std::move(entry));
        }
        startHeight = static_cast<uint32_t>(start);
        return std::error_code();
      },
      callback);
}

void FakeNode::getPoolChanges(std::vector<Crypto::Hash>&& knownPoolTxIds, const Crypto::Hash& knownBlockId,
                              bool& isTailBlockActual, std::vector<std::unique_ptr<ITransactionReader>>& newTxs,
                              std::vector<Crypto::Hash>& deletedTxIds, const Callback& callback) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lastKnownPoolIds = knownPoolTxIds;
    m_lastPoolTailBlock = knownBlockId;
  }
  request(
      "getPoolChanges",
      [this, known = std::move(knownPoolTxIds), knownBlockId, &isTailBlockActual, &newTxs, &deletedTxIds] {
        std::lock_guard<std::mutex> lock(m_mutex);
        // False for an empty chain. The pool is compared either way, so the caller has to look at
        // this flag itself.
        isTailBlockActual = !m_blocks.empty() && m_blocks.back().blockHash == knownBlockId;
        std::set<std::vector<uint8_t>> knownSet;
        for (const Crypto::Hash& hash : known) {
          knownSet.insert(keyOf(hash));
        }
        std::set<std::vector<uint8_t>> poolSet;
        for (const Transaction& transaction : m_pool) {
          Crypto::Hash hash = hashOfTransaction(transaction);
          poolSet.insert(keyOf(hash));
          // Differences are taken in both directions: known A and B against a pool of B and C give
          // C as new and A as deleted.
          if (knownSet.count(keyOf(hash)) == 0) {
            newTxs.push_back(createTransactionPrefix(transaction));
          }
        }
        // Walks the caller's list rather than the set, so deleted ids keep the caller's order.
        for (const Crypto::Hash& hash : known) {
          if (poolSet.count(keyOf(hash)) == 0) {
            deletedTxIds.push_back(hash);
          }
        }
        return std::error_code();
      },
      callback);
}

// Like the other detail queries below, reports success and leaves its output untouched; a test
// gets something else only through failNext or a hook.
void FakeNode::getBlockDetailsByHashes(const std::vector<Crypto::Hash>&, std::vector<BlockDetails>&,
                                       const Callback& callback) {
  request(
      "getBlockDetailsByHashes", [] { return std::error_code(); }, callback);
}

void FakeNode::getBlockDetailsByHeights(const std::vector<uint32_t>&, std::vector<std::vector<BlockDetails>>&,
                                        const Callback& callback) {
  request(
      "getBlockDetailsByHeights", [] { return std::error_code(); }, callback);
}

void FakeNode::getBlockDetailsByHeight(uint32_t, BlockDetails&, const Callback& callback) {
  request(
      "getBlockDetailsByHeight", [] { return std::error_code(); }, callback);
}

void FakeNode::getTransactionDetailsByHashes(const std::vector<Crypto::Hash>&, std::vector<TransactionDetails>&,
                                             const Callback& callback) {
  request(
      "getTransactionDetailsByHashes", [] { return std::error_code(); }, callback);
}

// Succeeds without writing the address, in line with getFeeAddress, which returns an empty string.
void FakeNode::requestFeeAddress(std::string&, const Callback& callback) {
  request(
      "requestFeeAddress", [] { return std::error_code(); }, callback);
}

void FakeNode::requestCollateralHash(std::string&, const Callback& callback) {
  request(
      "requestCollateralHash", [] { return std::error_code(); }, callback);
}

void FakeNode::isSynced(bool& result, const Callback& callback) {
  request(
      "isSynced",
      [this, &result] {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Both sides count blocks: with 10 known, 9 local blocks are not synced and 10 are. A
        // known count of 0 means synced, even with an empty chain.
        result = m_knownBlockCount == 0 || m_knownBlockCount <= m_blocks.size();
        return std::error_code();
      },
      callback);
}

} // namespace Testing
} // namespace Quorvane
