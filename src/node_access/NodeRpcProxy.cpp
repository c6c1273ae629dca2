/*
 * Keeps a local picture of a remote node and forwards callers' requests to it over HTTP, all from
 * one worker thread running a cooperative dispatcher. After init the worker repeats status passes,
 * which refresh the cached header, heights, peers and pool and notify observers of changes, while
 * the getters only read that cache. A request goes from submit through scheduleRequest to a
 * context on the worker, then through one of the command functions to exchange, and its callback
 * runs on the worker. Contexts share one HTTP client, so clientGuard is held around each exchange.
 * shutdown stops and joins the worker.
 */
#include "node_access/NodeRpcProxy.h"

#include "chain/BinaryConversions.h"
#include "chain/ChainSerialization.h"
#include "chain/ITransaction.h"
#include "chain/ObjectHashes.h"
#include "common/StringTools.h"
#include "http/HttpClientSession.h"
#include "http/JsonRpc.h"
#include "node_access/NodeErrors.h"
#include "rpc/RpcCarriers.h"
#include "rpc/RpcCommands.h"
#include "system/Dispatcher.h"
#include "system/Event.h"
#include "system/EventGuard.h"
#include "system/InterruptedException.h"
#include "system/SleepTimer.h"
#include "system/SpawnGroup.h"

namespace Quorvane {

using namespace Logging;
using error::NodeErrorCode;

namespace {

// How often a status pass asks again while the node reports that its tail moved meanwhile.
constexpr int MAX_STALE_TAIL_REPEATS = 10;
// Longest single sleep in sleepUnlessStopped, so a stop request is noticed after about 50 ms of
// waiting and not after a whole pull interval.
constexpr auto STOP_CHECK_SLICE = std::chrono::milliseconds(50);

// Result of work ended by a stop. It belongs to the generic category, so reachedNode returns true
// for it and the start-up fetch does not retry after it.
std::error_code canceled() {
  return std::make_error_code(std::errc::operation_canceled);
}

// The comparison is exact: "ok" or an empty status ends up as InternalNodeError, just like a real
// failure text. A default std::error_code means success.
std::error_code interpretResponseStatus(const std::string& status) {
  if (status == "OK") {
    return std::error_code();
  }
  if (status == "BUSY") {
    return make_error_code(NodeErrorCode::NodeBusy);
  }
  return make_error_code(NodeErrorCode::InternalNodeError);
}

// NodeBusy, for example, has the value 4 and gives "NodeErrorCategory:4, Node is busy".
std::string describe(const std::error_code& code) {
  return std::string(code.category().name()) + ":" + std::to_string(code.value()) + ", " + code.message();
}

std::string hexOf(const Crypto::Hash& hash) {
  return Common::toHex(hash.data, sizeof(hash.data));
}

// 64 hex digits make 32 bytes. Text of another length is refused before conversion, and the
// converted size is checked afterwards. The hash may be used only when this returns true.
bool decodeHash(const std::string& text, Crypto::Hash& hash) {
  size_t size = 0;
  return text.size() == 64 && Common::fromHex(text, hash.data, sizeof(hash.data), size) && size == sizeof(hash.data);
}

// Answers that reached the node, whatever they said.
bool reachedNode(const std::error_code& code) {
  // Success, NodeBusy and InternalNodeError all count as reached. A timeout or an answer that
  // cannot be parsed is turned into NetworkError by the command functions, so it counts as not
  // reached even though a connection may have existed.
  return code != make_error_code(NodeErrorCode::CannotConnect) && code != make_error_code(NodeErrorCode::NetworkError);
}

// The node's refusal of a method that needs a synchronized core; any other error, or an
// error object of another shape, is not.
bool isCoreBusy(const JsonRpc::JsonRpcResponse& response) {
  try {
    JsonRpc::JsonRpcError error;
    return response.getError(error) && error.code == static_cast<int32_t>(JsonRpc::RpcErrorCode::CoreBusy);
  } catch (const std::exception&) {
    return false;
  }
}

} // namespace

// No network work happens here; that starts with init. Since connected begins as true, a first
// check that finds no connection is reported to the observers as a change, while a first check
// that finds one is silent.
NodeRpcProxy::NodeRpcProxy(const std::string& nodeHost, uint16_t nodePort, ILogger& logger,
                           std::chrono::milliseconds exchangeTimeout, std::chrono::milliseconds pullInterval)
    : logger(logger, "NodeRpcProxy"), state(NotInitialized), dispatcher(nullptr), contextGroup(nullptr),
      nodeHost(nodeHost), nodePort(nodePort), nodeClient(nullptr), clientGuard(nullptr), pullInterval(pullInterval),
      exchangeTimeout(exchangeTimeout), stopRequested(false), stopping(false), peerCount(0), networkHeight(0),
      connected(true) {
  resetInternalState();
}

// The worker uses this object throughout, and destroying a std::thread that is still joinable
// would terminate the program, so the thread is joined first.
NodeRpcProxy::~NodeRpcProxy() {
  shutdown();
}

bool NodeRpcProxy::addObserver(INodeObserver* observer) {
  return observers.add(observer);
}

bool NodeRpcProxy::removeObserver(INodeObserver* observer) {
  return observers.remove(observer);
}

bool NodeRpcProxy::addConnectionObserver(INodeConnectionObserver* observer) {
  return connectionObservers.add(observer);
}

bool NodeRpcProxy::removeConnectionObserver(INodeConnectionObserver* observer) {
  return connectionObservers.remove(observer);
}

// Runs only while no worker is active: from the constructor, and from init before the thread is
// created. That is why knownPoolTxs can be cleared here although status passes use it without a
// lock. With the set empty, the next pool request asks for changes against an empty list.
void NodeRpcProxy::resetInternalState() {
  stopRequested = false;
  peerCount = 0;
  networkHeight = 0;
  busy = false;
  lastBlockHeader = LastBlockHeader();
  knownPoolTxs.clear();
  cachedFeeAddress.clear();
  // A hash of another run must not stand for this one's.
  cachedCollateralHash.clear();
}

// Returns while the worker is still starting. The callback normally runs later on the worker, once
// the node has been reached or a stop came first; it runs on the calling thread only when the
// proxy is already started or the thread cannot be created. lifecycleMutex keeps init and shutdown
// from joining or replacing the worker at the same time.
void NodeRpcProxy::init(const Callback& callback) {
  std::lock_guard<std::mutex> lifecycle(lifecycleMutex);
  std::unique_lock<std::mutex> lock(stateMutex);
  if (state != NotInitialized) {
    lock.unlock();
    callback(make_error_code(NodeErrorCode::AlreadyInitialized));
    return;
  }

  if (worker.joinable()) {
    // A worker that ended by itself (it could not start, or failed) is collected here.
    lock.unlock();
    // stateMutex is released during the join because the ending worker may still be running a
    // callback or observer that calls a locking getter. The join itself is required: assigning a
    // new thread to a joinable std::thread terminates the program.
    worker.join();
    lock.lock();
  }

  // The state and the reset values are in place before the thread exists. The new worker then
  // blocks on stateMutex until init lets go of it, and a shutdown arriving meanwhile sees
  // Initializing and waits.
  state = Initializing;
  stopping = false;
  resetInternalState();
  try {
    worker = std::thread(&NodeRpcProxy::workerThread, this, callback);
  } catch (const std::system_error& failure) {
    state = NotInitialized;
    lock.unlock();
    callback(failure.code());
  }
}

// Carries one run from start to end: it publishes its local objects, starts the two start-up
// fetches, repeats status passes until the node is reached, reports init, then pulls until stopped
// and drains late requests. Everything it creates lives on this stack, so the member pointers are
// valid only during the run.
void NodeRpcProxy::workerThread(Callback initCallback) {
  bool initReported = false;
  // Outlives the group, whose contexts read it.
  bool nodeReached = false;
  try {
    // The order of these locals matters. The group, client and event are built on the dispatcher,
    // and reverse destruction removes them before it.
    System::Dispatcher workerDispatcher;
    System::SpawnGroup group(workerDispatcher);
    HttpLimits limits = HttpClientSession::ResponseLimits();
    limits.maxBodyBytes = MAX_ANSWER_BYTES;
    HttpClientSession client(workerDispatcher, nodeHost, nodePort, limits);
    System::Event guard(workerDispatcher);
    // The event starts out set, so the first exchange finds the client free.
    guard.set();

    {
      std::lock_guard<std::mutex> lock(stateMutex);
      // The pointers and the state change under one lock, so submit cannot see Initialized while
      // the dispatcher is still null. From here on requests are accepted and a waiting shutdown
      // can proceed, although the node may not have answered yet and the init callback is still to
      // come.
      dispatcher = &workerDispatcher;
      contextGroup = &group;
      nodeClient = &client;
      clientGuard = &guard;
      state = Initialized;
    }
    stateChanged.notify_all();

    // The fee address and collateral hash are fetched once per run. A node that cannot be
    // reached yet is asked again with each status pass, and once more after the first pass
    // that reached it: init waits for the node, so its strings must not stay empty for the
    // whole run because the node came up a moment after the proxy.
    auto startUpFetch = [this, &nodeReached](std::error_code (NodeRpcProxy::*request)(std::string&),
                                             std::string NodeRpcProxy::*cached) {
      std::string value;
      std::error_code result;
      for (;;) {
        // Sampled before the request, because a status pass can set nodeReached while the request
        // is suspended. If the sample is false and the request fails to connect, the loop goes
        // round again even if the node was reached meanwhile; the next attempt samples true and is
        // the last, whatever its result.
        bool reachedBefore = nodeReached;
        result = stopRequested ? canceled() : (this->*request)(value);
        if (reachedNode(result) || stopRequested || reachedBefore) {
          break;
        }
        sleepUnlessStopped(pullInterval);
      }
      // The lock covers only the store. Holding stateMutex across the request would block the
      // whole worker thread as soon as another context wanted it.
      std::lock_guard<std::mutex> lock(stateMutex);
      // A failed fetch stores an empty string, so an empty value from the getters means either not
      // fetched yet or not obtained.
      this->*cached = result ? std::string() : value;
    };
    group.spawn([startUpFetch] { startUpFetch(&NodeRpcProxy::doGetFeeAddress, &NodeRpcProxy::cachedFeeAddress); });
    group.spawn(
        [startUpFetch] { startUpFetch(&NodeRpcProxy::doGetCollateralHash, &NodeRpcProxy::cachedCollateralHash); });

    // Success only once the node was reached: the programs rely on a working node after init.
    bool reached = false;
    while (!stopRequested) {
      reached = statusPass();
      if (reached) {
        nodeReached = true;
        break;
      }
      sleepUnlessStopped(pullInterval);
    }

    // Set before the call, so that an exception thrown out of the callback does not make the
    // handler below report init a second time.
    initReported = true;
    initCallback(reached ? std::error_code() : canceled());
    // The loop starts only after the first passes are over, so two status passes never overlap.
    // They rely on this because they use knownPoolTxs without a lock.
    if (reached) {
      group.spawn([this] { pullLoop(); });
    }
    // Returns when the fetches, the pull loop and the spawned requests have all ended. The pull
    // loop ends only on a stop request, so this is where the worker spends a normal run.
    group.wait();

    {
      std::lock_guard<std::mutex> lock(stateMutex);
      // From here submit answers NotInitialized and leaves the dispatcher alone, which must happen
      // before the dispatcher is destroyed.
      dispatcher = nullptr;
      contextGroup = nullptr;
      nodeClient = nullptr;
      clientGuard = nullptr;
    }
    // Requests handed in before the pointers were cleared still arrive; they find the stop
    // request and complete as canceled.
    stopRequested = true;
    // Yielding lets procedures posted from other threads run and add their contexts to the group;
    // waiting lets those contexts finish while the group still exists.
    for (int round = 0; round < 2; ++round) {
      workerDispatcher.yield();
      group.wait();
    }
  } catch (const std::exception& failure) {
    logger(ERROR) << "Node access worker failed: " << failure.what();
    std::error_code code = make_error_code(NodeErrorCode::InternalNodeError);
    if (auto systemError = dynamic_cast<const std::system_error*>(&failure)) {
      // A system error keeps its own code, so the caller of init can tell the cause; any other
      // exception is reported as InternalNodeError.
      code = systemError->code();
    }
    {
      std::lock_guard<std::mutex> lock(stateMutex);
      dispatcher = nullptr;
      contextGroup = nullptr;
      nodeClient = nullptr;
      clientGuard = nullptr;
      // Only a failure before the init report returns the state to NotInitialized. After a later
      // failure the state stays Initialized and the null dispatcher makes submit refuse; shutdown
      // has to be called before init is accepted again.
      if (!initReported) {
        state = NotInitialized;
      }
    }
    // Wakes a shutdown that is waiting for Initializing to end, in case the failure came before
    // the worker published its pointers.
    stateChanged.notify_all();
    if (!initReported) {
      initCallback(code);
    }
  }

  // Ends every run, stopped or failed. Because connected stays false afterwards, the first check
  // of a later run that finds a connection is reported to the observers.
  connected = false;
  connectionObservers.notify(&INodeConnectionObserver::connectionStatusUpdated, false);
}

// Returns true in all cases, also when nothing was started. It has to be called from a thread
// other than the worker, since a thread cannot join itself. An exchange under way is not cut
// short, so the join can last until the node answers or exchangeTimeout runs out.
bool NodeRpcProxy::shutdown() {
  std::lock_guard<std::mutex> lifecycle(lifecycleMutex);
  std::unique_lock<std::mutex> lock(stateMutex);
  // While Initializing there is no dispatcher to send the stop to, so this waits until the worker
  // has published one or has failed.
  stateChanged.wait(lock, [this] { return state != Initializing; });
  if (state == Initialized) {
    // Makes submit refuse new requests at once, before the worker has seen the stop. The stop flag
    // itself is set on the worker's own dispatcher, and contexts notice it at their next check.
    stopping = true;
    if (dispatcher != nullptr) {
      dispatcher->remoteSpawn([this] { stopRequested = true; });
    }
  }

  // The worker takes stateMutex for its status updates: it must be free while we wait.
  lock.unlock();
  if (worker.joinable()) {
    worker.join();
  }
  lock.lock();
  // Also clears the Initialized state left by a worker that failed after reporting init, so init
  // can be called again.
  state = NotInitialized;
  stopping = false;
  return true;
}

// Sleeps in slices and checks for a stop between them: 120 ms becomes about 50, 50 and 20. The
// remainder is measured against a fixed end on the steady clock, so late wake-ups do not add up
// and changes of the wall clock have no effect. Must run in a worker context, as it needs the
// dispatcher.
void NodeRpcProxy::sleepUnlessStopped(std::chrono::milliseconds duration) {
  System::SleepTimer timer(*dispatcher);
  auto end = std::chrono::steady_clock::now() + duration;
  while (!stopRequested) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      return;
    }
    timer.sleep(std::min(left, std::chrono::duration_cast<std::chrono::milliseconds>(STOP_CHECK_SLICE)));
  }
}

// The pool can only be compared for the node's current tail, so whenever that tail has moved the
// header is read again before the next attempt. With a limit of 10 this makes at most 10 pool
// requests and 11 header updates. One header request that got through is enough to return true,
// even if later ones fail.
bool NodeRpcProxy::statusPass() {
  bool reached = updateNodeStatus();
  for (int repeat = 0; repeat < MAX_STALE_TAIL_REPEATS && !stopRequested; ++repeat) {
    if (updatePoolStatus()) {
      break;
    }
    reached = updateNodeStatus() || reached;
  }
  return reached;
}

// The interval is counted from the end of a pass, so a slow node stretches the period and passes
// do not pile up.
void NodeRpcProxy::pullLoop() {
  while (!stopRequested) {
    statusPass();
    if (!stopRequested) {
      sleepUnlessStopped(pullInterval);
    }
  }
}

// The header answer alone decides the return value and the busy flag. A failure of the later
// information request just leaves the known height and peer count as they were.
bool NodeRpcProxy::updateNodeStatus() {
  COMMAND_RPC_GETLASTBLOCKHEADER::response header;
  std::error_code result = jsonRpcCommand("getlastblockheader", EMPTY_STRUCT{}, header);
  bool reached = reachedNode(result);
  // Assigned on each update, so any outcome other than NodeBusy, including a lost connection,
  // clears the flag.
  busy = result == make_error_code(NodeErrorCode::NodeBusy);
  if (!result) {
    Crypto::Hash hash;
    Crypto::Hash previous;
    // Both hashes are decoded before any cached field is touched, so a malformed answer cannot
    // leave a half-updated header.
    if (!decodeHash(header.block_header.hash, hash) || !decodeHash(header.block_header.prev_hash, previous)) {
      return reached;
    }

    bool changed = false;
    uint32_t index = 0;
    {
      std::lock_guard<std::mutex> lock(stateMutex);
      // Comparing hashes and not heights also catches a different block at the same height, as
      // after a chain reorganization.
      if (hash != lastBlockHeader.hash) {
        const BlockHeaderResponse& answer = header.block_header;
        lastBlockHeader.index = answer.height;
        lastBlockHeader.majorVersion = answer.major_version;
        lastBlockHeader.minorVersion = answer.minor_version;
        lastBlockHeader.timestamp = answer.timestamp;
        lastBlockHeader.hash = hash;
        lastBlockHeader.prevHash = previous;
        lastBlockHeader.nonce = answer.nonce;
        lastBlockHeader.isAlternative = answer.orphan_status;
        lastBlockHeader.depth = answer.depth;
        lastBlockHeader.difficulty = answer.difficulty;
        lastBlockHeader.reward = answer.reward;
        changed = true;
        index = answer.height;
      }
    }
    if (changed) {
      // Called after the lock is released: an observer may well call a getter, and locking the
      // same std::mutex again on this thread would deadlock. The height was copied under the lock
      // for this purpose.
      observers.notify(&INodeObserver::localBlockchainUpdated, index);
    }
  }

  COMMAND_RPC_GETINFO::response information;
  if (!jsonCommand("/getinfo", EMPTY_STRUCT{}, information)) {
    uint32_t height;
    {
      std::lock_guard<std::mutex> lock(stateMutex);
      // The larger value is taken so that the known height does not fall behind the node's own
      // tail: with 98 reported and a local header at 100, the result is 100.
      height = std::max(information.last_known_block_index, lastBlockHeader.index);
    }
    if (height != networkHeight.load()) {
      networkHeight = height;
      observers.notify(&INodeObserver::lastKnownBlockHeightUpdated, height);
    }
    updatePeerCount(
        static_cast<size_t>(information.outgoing_connections_count + information.incoming_connections_count));
  }

  checkConnection();
  return reached;
}

// Runs on the worker after each request and at the end of a status update. Observers hear only of
// transitions, so repeated failures produce one notification.
void NodeRpcProxy::checkConnection() {
  if (nodeClient == nullptr) {
    return;
  }
  bool now = nodeClient->isConnected();
  if (now != connected) {
    connected = now;
    connectionObservers.notify(&INodeConnectionObserver::connectionStatusUpdated, now);
  }
}

void NodeRpcProxy::updatePeerCount(size_t count) {
  if (count != peerCount.load()) {
    peerCount = count;
    observers.notify(&INodeObserver::peerCountUpdated, count);
  }
}

std::vector<Crypto::Hash> NodeRpcProxy::knownPoolTxIdList() const {
  return std::vector<Crypto::Hash>(knownPoolTxs.begin(), knownPoolTxs.end());
}

// The return value tells statusPass whether to stop repeating. A failed request also returns true,
// because it is left to the next pull; only a tail that has moved returns false.
bool NodeRpcProxy::updatePoolStatus() {
  Crypto::Hash tail;
  {
    std::lock_guard<std::mutex> lock(stateMutex);
    // Copied so that the lock is not held while the request suspends this context.
    tail = lastBlockHeader.hash;
  }
  bool tailActual = false;
  std::vector<std::unique_ptr<ITransactionReader>> added;
  std::vector<Crypto::Hash> deleted;
  std::error_code result = doGetPoolChanges(tail, knownPoolTxIdList(), tailActual, added, deleted);
  if (result) {
    return true;
  }
  // The lists belong to an outdated tail and are dropped. knownPoolTxs stays as it was, so the
  // next attempt starts from the same base.
  if (!tailActual) {
    return false;
  }
  if (!added.empty() || !deleted.empty()) {
    // The known set is updated before the notification, and it becomes the base for the changes
    // asked for next time.
    updatePoolState(added, deleted);
    observers.notify(&INodeObserver::poolChanged);
  }
  return true;
}

void NodeRpcProxy::updatePoolState(const std::vector<std::unique_ptr<ITransactionReader>>& addedTransactions,
                                   const std::vector<Crypto::Hash>& deletedTransactionIds) {
  // Deletions go first, so an id present in both lists ends up as known. No lock is taken because
  // only status passes use the set while the worker runs.
  for (const Crypto::Hash& id : deletedTransactionIds) {
    knownPoolTxs.erase(id);
  }
  for (const auto& transaction : addedTransactions) {
    knownPoolTxs.insert(transaction->getTransactionHash());
  }
}

// Synchronous getters.

bool NodeRpcProxy::nodeBusy() const {
  // The busy flag, peer count and known height are loaded without stateMutex. Each is current by
  // itself, but two calls in a row may see values from different passes.
  return busy.load();
}

size_t NodeRpcProxy::getPeerCount() const {
  return peerCount.load();
}

uint32_t NodeRpcProxy::getLastLocalBlockHeight() const {
  std::lock_guard<std::mutex> lock(stateMutex);
  return lastBlockHeader.index;
}

uint32_t NodeRpcProxy::getLastKnownBlockHeight() const {
  return networkHeight.load();
}

uint32_t NodeRpcProxy::getLocalBlockCount() const {
  std::lock_guard<std::mutex> lock(stateMutex);
  // Heights start at zero, so a tail at height 99 means 100 blocks.
  return lastBlockHeader.index + 1;
}

uint32_t NodeRpcProxy::getKnownBlockCount() const {
  // Gives 1 after a reset, until a status pass brings a higher value.
  return networkHeight.load() + 1;
}

uint64_t NodeRpcProxy::getLastLocalBlockTimestamp() const {
  std::lock_guard<std::mutex> lock(stateMutex);
  return lastBlockHeader.timestamp;
}

std::string NodeRpcProxy::getFeeAddress() const {
  std::lock_guard<std::mutex> lock(stateMutex);
  return cachedFeeAddress;
}

std::string NodeRpcProxy::getCollateralHash() const {
  std::lock_guard<std::mutex> lock(stateMutex);
  return cachedCollateralHash;
}

LastBlockHeader NodeRpcProxy::getLastBlockHeader() const {
  std::lock_guard<std::mutex> lock(stateMutex);
  // The copy is made under the lock, so its fields belong to one block. Calling the separate
  // height and timestamp getters instead can straddle an update.
  return lastBlockHeader;
}

// Scheduling.

void NodeRpcProxy::submit(Request request, const Callback& callback) {
  // The lock is kept through scheduleRequest, so the worker cannot clear or destroy the dispatcher
  // between the check and its use. A refusal unlocks first and calls back immediately on the
  // calling thread, which lets the callback use the proxy again.
  std::unique_lock<std::mutex> lock(stateMutex);
  if (state != Initialized || stopping || dispatcher == nullptr) {
    lock.unlock();
    callback(make_error_code(NodeErrorCode::NotInitialized));
    return;
  }
  scheduleRequest(std::move(request), callback);
}

void NodeRpcProxy::scheduleRequest(Request request, const Callback& callback) {
  // Must be called with stateMutex held. The group pointer is captured by value because
  // contextGroup may already be null when the posted procedure runs during the final drain.
  System::SpawnGroup* group = contextGroup;
  // The request takes two steps: remoteSpawn crosses over to the worker thread, and only there is
  // a context added to the group. Being in the group makes the worker wait for the request before
  // it ends.
  dispatcher->remoteSpawn([this, group, request = std::move(request), callback] {
    group->spawn([this, request, callback] {
      if (stopRequested) {
        callback(canceled());
        return;
      }
      std::error_code result = request();
      // Done before the callback, so connection observers learn of a change before the caller sees
      // the result.
      checkConnection();
      if (stopRequested) {
        // A stop overrides even a successful answer. The caller's output may then have been filled
        // already, but the reported result is still canceled.
        result = canceled();
      }
      callback(result);
    });
  });
}

void NodeRpcProxy::getBlockHashesByTimestamps(uint64_t timestampBegin, uint64_t secondsCount,
                                              std::vector<Crypto::Hash>& blockHashes, const Callback& callback) {
  // Inputs are copied into the closure, while the output is held by reference: the caller must
  // keep it alive and leave it alone until the callback has run. The other request methods follow
  // the same rule.
  submit([=, &blockHashes] { return doGetBlockHashesByTimestamps(timestampBegin, secondsCount, blockHashes); },
         callback);
}

void NodeRpcProxy::getTransactionHashesByPaymentId(const Crypto::Hash& paymentId,
                                                   std::vector<Crypto::Hash>& transactionHashes,
                                                   const Callback& callback) {
  submit([=, &transactionHashes] { return doGetTransactionHashesByPaymentId(paymentId, transactionHashes); }, callback);
}

void NodeRpcProxy::relayTransaction(const Transaction& transaction, const Callback& callback) {
  submit([=] { return doRelayTransaction(transaction); }, callback);
}

void NodeRpcProxy::getRandomOutsByAmounts(
    std::vector<uint64_t>&& amounts, uint16_t outsCount,
    std::vector<COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS_outs_for_amount>& result, const Callback& callback) {
  // scheduleRequest copies the closure on its way to the worker; through the shared pointer such a
  // copy costs a pointer and not the whole list. The pointer also gives the const closure a
  // modifiable vector, which the called function's signature requires.
  auto owned = std::make_shared<std::vector<uint64_t>>(std::move(amounts));
  submit([=, &result] { return doGetRandomOutsByAmounts(*owned, outsCount, result); }, callback);
}

void NodeRpcProxy::getNewBlocks(std::vector<Crypto::Hash>&& knownBlockIds, std::vector<RawBlock>& newBlocks,
                                uint32_t& startHeight, const Callback& callback) {
  auto owned = std::make_shared<std::vector<Crypto::Hash>>(std::move(knownBlockIds));
  submit([=, &newBlocks, &startHeight] { return doGetNewBlocks(*owned, newBlocks, startHeight); }, callback);
}

void NodeRpcProxy::getTransactionGlobalIndexes(const Crypto::Hash& transactionHash,
                                               std::vector<uint32_t>& outsGlobalIndices, const Callback& callback) {
  submit([=, &outsGlobalIndices] { return doGetTransactionGlobalIndexes(transactionHash, outsGlobalIndices); },
         callback);
}

void NodeRpcProxy::queryBlocks(std::vector<Crypto::Hash>&& knownBlockIds, uint64_t timestamp,
                               std::vector<BlockShortEntry>& newBlocks, uint32_t& startHeight,
                               const Callback& callback) {
  auto owned = std::make_shared<std::vector<Crypto::Hash>>(std::move(knownBlockIds));
  submit([=, &newBlocks, &startHeight] { return doQueryBlocks(*owned, timestamp, newBlocks, startHeight); }, callback);
}

void NodeRpcProxy::getPoolChanges(std::vector<Crypto::Hash>&& knownPoolTxIds, const Crypto::Hash& knownBlockId,
                                  bool& isTailBlockActual, std::vector<std::unique_ptr<ITransactionReader>>& newTxs,
                                  std::vector<Crypto::Hash>& deletedTxIds, const Callback& callback) {
  auto owned = std::make_shared<std::vector<Crypto::Hash>>(std::move(knownPoolTxIds));
  submit([=, &isTailBlockActual, &newTxs,
          &deletedTxIds] { return doGetPoolChanges(knownBlockId, *owned, isTailBlockActual, newTxs, deletedTxIds); },
         callback);
}

void NodeRpcProxy::getBlockDetailsByHashes(const std::vector<Crypto::Hash>& blockHashes,
                                           std::vector<BlockDetails>& blocks, const Callback& callback) {
  submit([=, &blocks] { return doGetBlockDetailsByHashes(blockHashes, blocks); }, callback);
}

void NodeRpcProxy::getBlockDetailsByHeights(const std::vector<uint32_t>&, std::vector<std::vector<BlockDetails>>&,
                                            const Callback& callback) {
  std::unique_lock<std::mutex> lock(stateMutex);
  bool ready = state == Initialized && !stopping;
  lock.unlock();
  callback(ready ? std::error_code() : make_error_code(NodeErrorCode::NotInitialized));
}

void NodeRpcProxy::getBlockDetailsByHeight(uint32_t blockHeight, BlockDetails& block, const Callback& callback) {
  submit([=, &block] { return doGetBlockDetailsByHeight(blockHeight, block); }, callback);
}

void NodeRpcProxy::getTransactionDetailsByHashes(const std::vector<Crypto::Hash>& transactionHashes,
                                                 std::vector<TransactionDetails>& transactions,
                                                 const Callback& callback) {
  submit([=, &transactions] { return doGetTransactionDetailsByHashes(transactionHashes, transactions); }, callback);
}

// Asks the node anew and writes only to the caller's string; the value returned by getFeeAddress
// is not changed by it.
void NodeRpcProxy::requestFeeAddress(std::string& feeAddress, const Callback& callback) {
  submit([=, &feeAddress] { return doGetFeeAddress(feeAddress); }, callback);
}

void NodeRpcProxy::requestCollateralHash(std::string& collateralHash, const Callback& callback) {
  submit([=, &collateralHash] { return doGetCollateralHash(collateralHash); }, callback);
}

void NodeRpcProxy::isSynced(bool&, const Callback& callback) {
  std::unique_lock<std::mutex> lock(stateMutex);
  bool ready = state == Initialized && !stopping;
  lock.unlock();
  callback(ready ? std::error_code() : make_error_code(NodeErrorCode::NotInitialized));
}

// Transports.

void NodeRpcProxy::exchange(const HttpRequest& request, HttpResponse& response) {
  // Performs one HTTP request with a time limit. A second context sleeps for exchangeTimeout and
  // then interrupts this one, which is suspended inside the request. If the answer arrives first,
  // the sleeper is interrupted instead.
  System::FiberContext* self = dispatcher->currentContext();
  bool expired = false;
  System::SpawnGroup watchdog(*dispatcher);
  watchdog.spawn([&] {
    try {
      System::SleepTimer(*dispatcher).sleep(exchangeTimeout);
      expired = true;
      dispatcher->interruptContext(self);
    } catch (const System::InterruptedException&) {
    }
  });

  try {
    nodeClient->request(request, response);
  } catch (...) {
    // The watchdog uses locals of this function by reference, so both the failing and the normal
    // path must wait for it to end before leaving.
    watchdog.interrupt();
    watchdog.wait();
    // The flag separates an interruption by the time limit from other failures. Those are rethrown
    // unchanged, since the callers need to recognize ConnectException by its type.
    if (expired) {
      // Takes back the interruption meant for this exchange, so that it cannot hit a later wait of
      // the same context.
      dispatcher->takeInterruptFlag();
      throw std::runtime_error("the node did not answer within " + std::to_string(exchangeTimeout.count()) + " ms");
    }
    throw;
  }
  watchdog.interrupt();
  watchdog.wait();
  if (expired) {
    // The answer came just as the limit ran out: it stands, the late interruption does not.
    dispatcher->takeInterruptFlag();
  }
}

// Sends a request in binary key-value form and turns connection, transport and parse failures into
// error codes. The response type must have a status field. On an error the response may be partly
// filled, so callers copy from it only on success.
template <typename RequestRecord, typename Response>
std::error_code NodeRpcProxy::binaryCommand(const std::string& url, const RequestRecord& request, Response& response) {
  try {
    // Waiting for the shared client happens here, before exchange starts its watchdog, so time
    // spent queued behind other requests does not count towards exchangeTimeout.
    System::EventGuard guard(*clientGuard);
    HttpRequest httpRequest;
    httpRequest.setUrl(url);
    httpRequest.setBody(storeToBinaryKeyValue(request));
    HttpResponse httpResponse;
    exchange(httpRequest, httpResponse);
    if (!loadFromBinaryKeyValue(response, httpResponse.getBody())) {
      throw std::runtime_error("Failed to parse binary response");
    }
    return interpretResponseStatus(response.status);
  } catch (const ConnectException&) {
    return make_error_code(NodeErrorCode::CannotConnect);
  } catch (const std::exception& failure) {
    logger(TRACE) << url << " failed: " << failure.what();
    return make_error_code(NodeErrorCode::NetworkError);
  }
}

// Common frame of the two JSON transports: it takes the client, runs the given exchange, maps
// exceptions to codes and logs the outcome. The callers can therefore simply throw on a bad answer
// and have it reported as NetworkError.
std::error_code NodeRpcProxy::tracedExchange(const std::string& name, const char* kind,
                                             const std::function<std::error_code()>& exchangeOnce) {
  logger(TRACE) << "Send " << name << " " << kind;
  std::error_code result;
  try {
    System::EventGuard guard(*clientGuard);
    result = exchangeOnce();
  } catch (const ConnectException&) {
    result = make_error_code(NodeErrorCode::CannotConnect);
  } catch (const std::exception&) {
    result = make_error_code(NodeErrorCode::NetworkError);
  }

  if (result) {
    logger(TRACE) << name << " " << kind << " failed: " << describe(result);
  } else {
    logger(TRACE) << name << " " << kind << " compete";
  }
  return result;
}

// For plain JSON endpoints. An HTTP status other than Ok or an unreadable body is thrown and ends
// as NetworkError; a readable body is judged by its status field.
template <typename RequestRecord, typename Response>
std::error_code NodeRpcProxy::jsonCommand(const std::string& url, const RequestRecord& request, Response& response) {
  return tracedExchange(url, "JSON request", [&]() -> std::error_code {
    HttpRequest httpRequest;
    httpRequest.setUrl(url);
    httpRequest.setBody(storeToJson(request));
    HttpResponse httpResponse;
    exchange(httpRequest, httpResponse);
    if (httpResponse.getStatus() != HttpStatus::Ok) {
      throw std::runtime_error("HTTP status: " + std::to_string(static_cast<int>(httpResponse.getStatus())));
    }
    if (!loadFromJson(response, httpResponse.getBody())) {
      throw std::runtime_error("Failed to parse JSON response");
    }
    return interpretResponseStatus(response.status);
  });
}

// Posts all methods to one URL, with the method name in the body. Unlike in jsonCommand, an HTTP
// status other than Ok gives InternalNodeError, which reachedNode counts as an answer from the
// node.
template <typename RequestRecord, typename Response> std::error_code
NodeRpcProxy::jsonRpcCommand(const std::string& method, const RequestRecord& request, Response& response) {
  return tracedExchange(method, "JSON RPC request", [&]() -> std::error_code {
    JsonRpc::JsonRpcRequest jsonRequest;
    jsonRequest.setMethod(method);
    jsonRequest.setParams(request);
    HttpRequest httpRequest;
    httpRequest.setUrl("/json_rpc");
    httpRequest.setBody(jsonRequest.toString());
    HttpResponse httpResponse;
    exchange(httpRequest, httpResponse);
    if (httpResponse.getStatus() == HttpStatus::Ok) {
      JsonRpc::JsonRpcResponse jsonResponse;
      jsonResponse.parse(httpResponse.getBody());
      // A result is looked for first. Without one, the error object decides: a busy core becomes
      // NodeBusy, which updateNodeStatus turns into the busy flag, and anything else falls through
      // to InternalNodeError.
      if (JsonRpc::readResult(jsonResponse, response)) {
        return interpretResponseStatus(response.status);
      }
      if (isCoreBusy(jsonResponse)) {
        return make_error_code(NodeErrorCode::NodeBusy);
      }
    }
    return make_error_code(NodeErrorCode::InternalNodeError);
  });
}

// Requests.

std::error_code NodeRpcProxy::doGetBlockHashesByTimestamps(uint64_t timestampBegin, uint64_t secondsCount,
                                                           std::vector<Crypto::Hash>& blockHashes) {
  COMMAND_RPC_GET_BLOCKS_HASHES_BY_TIMESTAMPS::request request;
  request.timestampBegin = timestampBegin;
  request.secondsCount = secondsCount;
  COMMAND_RPC_GET_BLOCKS_HASHES_BY_TIMESTAMPS::response response;
  std::error_code result = binaryCommand("/get_blocks_hashes_by_timestamps.bin", request, response);
  // The caller's vector is replaced only on success, so after an error it still holds what it held
  // before.
  if (!result) {
    blockHashes = std::move(response.blockHashes);
  }
  return result;
}

std::error_code NodeRpcProxy::doGetTransactionHashesByPaymentId(const Crypto::Hash& paymentId,
                                                                std::vector<Crypto::Hash>& transactionHashes) {
  COMMAND_RPC_GET_TRANSACTION_HASHES_BY_PAYMENT_ID::request request;
  request.paymentId = paymentId;
  COMMAND_RPC_GET_TRANSACTION_HASHES_BY_PAYMENT_ID::response response;
  std::error_code result = binaryCommand("/get_transaction_hashes_by_payment_id.bin", request, response);
  if (!result) {
    transactionHashes = std::move(response.transactionHashes);
  }
  return result;
}

std::error_code NodeRpcProxy::doRelayTransaction(const Transaction& transaction) {
  COMMAND_RPC_SENDRAWTRANSACTION::request request;
  // Hex takes two characters per byte, so a transaction of 1000 bytes is sent as 2000 characters.
  request.tx_as_hex = Common::toHex(makeBinaryArray(transaction));
  // The whole transaction is public once relayed; its length says enough in the log.
  logger(TRACE) << "NodeRpcProxy::doRelayTransaction, tx hex of " << request.tx_as_hex.size() << " characters";
  COMMAND_RPC_SENDRAWTRANSACTION::response response;
  return jsonCommand("/sendrawtransaction", request, response);
}

std::error_code NodeRpcProxy::doGetRandomOutsByAmounts(
    std::vector<uint64_t>& amounts, uint16_t outsCount,
    std::vector<COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS_outs_for_amount>& result) {
  COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS::request request;
  request.amounts = amounts;
  request.outs_count = outsCount;
  COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS::response response;
  logger(TRACE) << "Send getrandom_outs.bin request";
  std::error_code code = binaryCommand("/getrandom_outs.bin", request, response);
  if (!code) {
    result = std::move(response.outs);
    logger(TRACE) << "getrandom_outs.bin compete";
  } else {
    logger(TRACE) << "getrandom_outs.bin failed: " << describe(code);
  }
  return code;
}

std::error_code NodeRpcProxy::doGetNewBlocks(std::vector<Crypto::Hash>& knownBlockIds, std::vector<RawBlock>& newBlocks,
                                             uint32_t& startHeight) {
  COMMAND_RPC_GETBLOCKS::request request;
  request.block_ids = knownBlockIds;
  COMMAND_RPC_GETBLOCKS::response response;
  logger(TRACE) << "Send getblocks.bin request";
  std::error_code result = binaryCommand("/getblocks.bin", request, response);
  if (!result) {
    newBlocks = std::move(response.blocks);
    startHeight = static_cast<uint32_t>(response.start_height);
    logger(TRACE) << "getblocks.bin compete, start_height " << startHeight << ", block count " << newBlocks.size();
  } else {
    logger(TRACE) << "getblocks.bin failed: " << describe(result);
  }
  return result;
}

std::error_code NodeRpcProxy::doGetTransactionGlobalIndexes(const Crypto::Hash& transactionHash,
                                                            std::vector<uint32_t>& outsGlobalIndices) {
  COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES::request request;
  request.txid = transactionHash;
  COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES::response response;
  logger(TRACE) << "Send get_o_indexes.bin request, transaction " << hexOf(transactionHash);
  std::error_code result = binaryCommand("/get_o_indexes.bin", request, response);
  if (!result) {
    // Emptied first, so the result replaces earlier contents and is not appended to them.
    outsGlobalIndices.clear();
    for (uint64_t index : response.o_indexes) {
      outsGlobalIndices.push_back(static_cast<uint32_t>(index));
    }
    logger(TRACE) << "get_o_indexes.bin compete";
  } else {
    logger(TRACE) << "get_o_indexes.bin failed: " << describe(result);
  }
  return result;
}

std::error_code NodeRpcProxy::doQueryBlocks(const std::vector<Crypto::Hash>& knownBlockIds, uint64_t timestamp,
                                            std::vector<BlockShortEntry>& newBlocks, uint32_t& startHeight) {
  COMMAND_RPC_QUERYBLOCKSLITE::request request;
  request.block_ids = knownBlockIds;
  request.timestamp = timestamp;
  COMMAND_RPC_QUERYBLOCKSLITE::response response;
  logger(TRACE) << "Send queryblockslite.bin request, timestamp " << timestamp;
  std::error_code result = binaryCommand("/queryblockslite.bin", request, response);
  if (result) {
    logger(TRACE) << "queryblockslite.bin failed: " << describe(result);
    return result;
  }
  logger(TRACE) << "queryblockslite.bin compete, startHeight " << response.startHeight << ", block count "
                << response.items.size();

  // Written before the blocks are parsed. If a block then fails to parse, this height and the
  // entries added so far remain in the caller's variables, so they count only together with a
  // success code.
  startHeight = static_cast<uint32_t>(response.startHeight);
  for (BlockShortInfo& item : response.items) {
    BlockShortEntry entry;
    entry.blockHash = item.blockId;
    // An item may carry just its id and no block data. Such an entry keeps its hash and is not
    // marked with hasBlock.
    if (!item.block.empty()) {
      if (!tryParseBinaryArray(item.block, entry.block)) {
        return std::make_error_code(std::errc::invalid_argument);
      }
      entry.hasBlock = true;
    }
    for (TransactionPrefixInfo& prefix : item.txPrefixes) {
      // The prefix is moved out, as the response is discarded when this function returns.
      entry.transactions.push_back(TransactionShortInfo{prefix.txHash, std::move(prefix.txPrefix)});
    }
    newBlocks.push_back(std::move(entry));
  }
  return std::error_code();
}

// Serves both the status pass and callers' own requests. A tail that has moved is not an error
// here: the code is success and isTailBlockActual is false, so the caller has to check both.
// Deleted ids replace the old contents, while new transactions are appended.
std::error_code NodeRpcProxy::doGetPoolChanges(const Crypto::Hash& tailBlockId,
                                               const std::vector<Crypto::Hash>& knownPoolTxIds, bool& isTailBlockActual,
                                               std::vector<std::unique_ptr<ITransactionReader>>& newTxs,
                                               std::vector<Crypto::Hash>& deletedTxIds) {
  COMMAND_RPC_GET_POOL_CHANGES_LITE::request request;
  request.tailBlockId = tailBlockId;
  request.knownTxsIds = knownPoolTxIds;
  COMMAND_RPC_GET_POOL_CHANGES_LITE::response response;
  logger(TRACE) << "Send get_pool_changes_lite.bin request, tailBlockId " << hexOf(tailBlockId);
  std::error_code result = binaryCommand("/get_pool_changes_lite.bin", request, response);
  if (result) {
    logger(TRACE) << "get_pool_changes_lite.bin failed: " << describe(result);
    return result;
  }
  logger(TRACE) << "get_pool_changes_lite.bin compete, isTailBlockActual " << (response.isTailBlockActual ? 1 : 0);
  isTailBlockActual = response.isTailBlockActual;
  deletedTxIds = std::move(response.deletedTxsIds);
  for (const TransactionPrefixInfo& info : response.addedTxs) {
    // The hash from the answer is handed over together with the prefix; updatePoolState later
    // reads it back from the reader to record the transaction as known.
    newTxs.push_back(createTransactionPrefix(info.txPrefix, info.txHash));
  }
  return std::error_code();
}

std::error_code NodeRpcProxy::doGetBlockDetailsByHashes(const std::vector<Crypto::Hash>& blockHashes,
                                                        std::vector<BlockDetails>& blocks) {
  COMMAND_RPC_GET_BLOCKS_DETAILS_BY_HASHES::request request;
  request.blockHashes = blockHashes;
  COMMAND_RPC_GET_BLOCKS_DETAILS_BY_HASHES::response response;
  std::error_code result = binaryCommand("/get_blocks_details_by_hashes.bin", request, response);
  if (!result) {
    blocks = std::move(response.blocks);
  }
  return result;
}

std::error_code NodeRpcProxy::doGetBlockDetailsByHeight(uint32_t blockHeight, BlockDetails& block) {
  COMMAND_RPC_GET_BLOCK_DETAILS_BY_HEIGHT::request request;
  request.blockHeight = blockHeight;
  COMMAND_RPC_GET_BLOCK_DETAILS_BY_HEIGHT::response response;
  std::error_code result = binaryCommand("/get_block_details_by_height.bin", request, response);
  // Moving the block out is fine because the response is local; on an error the caller's block is
  // left untouched.
  if (!result) {
    block = std::move(response.block);
  }
  return result;
}

std::error_code NodeRpcProxy::doGetTransactionDetailsByHashes(const std::vector<Crypto::Hash>& transactionHashes,
                                                              std::vector<TransactionDetails>& transactions) {
  COMMAND_RPC_GET_TRANSACTION_DETAILS_BY_HASHES::request request;
  request.transactionHashes = transactionHashes;
  COMMAND_RPC_GET_TRANSACTION_DETAILS_BY_HASHES::response response;
  std::error_code result = binaryCommand("/get_transaction_details_by_hashes.bin", request, response);
  if (!result) {
    transactions = std::move(response.transactions);
  }
  return result;
}

// Used for requestFeeAddress and, through a member pointer, by the start-up fetch. Its signature
// must therefore stay the same as that of doGetCollateralHash.
std::error_code NodeRpcProxy::doGetFeeAddress(std::string& feeAddress) {
  COMMAND_RPC_FEEADDRESS::response response;
  std::error_code result = jsonCommand("/feeaddress", EMPTY_STRUCT{}, response);
  if (!result) {
    feeAddress = response.fee_address;
  }
  return result;
}

std::error_code NodeRpcProxy::doGetCollateralHash(std::string& collateralHash) {
  COMMAND_RPC_COLLATERALHASH::response response;
  std::error_code result = jsonCommand("/collateralhash", EMPTY_STRUCT{}, response);
  if (!result) {
    collateralHash = response.collateralHash;
  }
  return result;
}

} // namespace Quorvane
