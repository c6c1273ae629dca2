#include "node_access/InProcessNode.h"

#include <exception>
#include <utility>

#include "chain/ChainRecords.h"
#include "core/ICore.h"
#include "p2p/IQuorvaneProtocolHandler.h"
#include "system/Dispatcher.h"
#include "system/InterruptedException.h"
#include "system/RemoteTask.h"

namespace Quorvane {

namespace {

std::error_code notInitialized() {
  return make_error_code(error::InProcessNodeErrorCode::NotInitialized);
}

} // namespace

InProcessNode::InProcessNode(ICore& core, IQuorvaneProtocolHandler& protocol, System::Dispatcher& dispatcher)
    : state(NotInitialized), dispatcher(dispatcher), pendingRequests(0), requestsDone(dispatcher), core(core),
      protocol(protocol), peerCount(0), observedHeight(0), contextGroup(dispatcher) {
}

InProcessNode::~InProcessNode() {
  shutdown();
}

bool InProcessNode::addObserver(INodeObserver* observer) {
  if (state != Initialized) {
    throw std::system_error(notInitialized());
  }
  return observers.add(observer);
}

bool InProcessNode::removeObserver(INodeObserver* observer) {
  if (state != Initialized) {
    throw std::system_error(notInitialized());
  }
  return observers.remove(observer);
}

void InProcessNode::init(const Callback& callback) {
  std::error_code outcome;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (state != NotInitialized) {
      outcome = make_error_code(error::InProcessNodeErrorCode::AlreadyInitialized);
    } else {
      bool observing = false;
      bool queueRegistered = false;
      try {
        observing = protocol.addObserver(this);
        messageQueue = std::make_unique<MessageQueue<BlockchainMessage>>(dispatcher);
        queueRegistered = core.addMessageQueue(*messageQueue);
        MessageQueue<BlockchainMessage>* queue = messageQueue.get();
        ++pendingRequests;
        try {
          contextGroup.spawn([this, queue] { processMessages(*queue); });
        } catch (...) {
          --pendingRequests;
          throw;
        }

        updateLastBlockHeader();
        peerCount = protocol.peerCount();
        observedHeight = protocol.observedHeight();
        state = Initialized;
      } catch (const std::exception&) {
        // Nothing is left registered, so that the node can be initialized again; a message
        // processing already spawned ends on the stopped queue.
        if (queueRegistered) {
          core.removeMessageQueue(*messageQueue);
        }
        if (observing) {
          protocol.removeObserver(this);
        }
        if (messageQueue) {
          messageQueue->stop();
        }
        lastBlockHeader = LastBlockHeader();
        outcome = make_error_code(error::InProcessNodeErrorCode::InternalNodeError);
      }
    }
  }

  deliverCallback([&callback, outcome] { callback(outcome); });
}

bool InProcessNode::shutdown() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (state != Initialized) {
      return false;
    }

    protocol.removeObserver(this);
    core.removeMessageQueue(*messageQueue);
    lastBlockHeader = LastBlockHeader();
    state = NotInitialized;
    messageQueue->stop();
  }

  // Returning early would let posted work run on a node that is gone, so an interruption
  // does not cut the wait short; it is passed on to the caller's next wait instead.
  bool interrupted = false;
  while (pendingRequests != 0) {
    try {
      requestsDone.wait();
    } catch (const System::InterruptedException&) {
      interrupted = true;
      continue;
    }
    requestsDone.clear();
  }

  if (interrupted) {
    dispatcher.interruptCurrent();
  }
  return true;
}

void InProcessNode::throwIfNotInitialized() const {
  if (state != Initialized) {
    throw std::system_error(notInitialized());
  }
}

bool InProcessNode::initializedNow() const {
  std::lock_guard<std::mutex> lock(mutex);
  return state == Initialized;
}

size_t InProcessNode::getPeerCount() const {
  std::lock_guard<std::mutex> lock(mutex);
  throwIfNotInitialized();
  return peerCount;
}

uint32_t InProcessNode::getLastLocalBlockHeight() const {
  std::lock_guard<std::mutex> lock(mutex);
  throwIfNotInitialized();
  return lastBlockHeader.index;
}

uint32_t InProcessNode::getLastKnownBlockHeight() const {
  std::lock_guard<std::mutex> lock(mutex);
  throwIfNotInitialized();
  // A height is a block count; zero wraps like the index arithmetic everywhere else.
  return observedHeight - 1;
}

uint32_t InProcessNode::getLocalBlockCount() const {
  std::lock_guard<std::mutex> lock(mutex);
  throwIfNotInitialized();
  return lastBlockHeader.index + 1;
}

uint32_t InProcessNode::getKnownBlockCount() const {
  std::lock_guard<std::mutex> lock(mutex);
  throwIfNotInitialized();
  return observedHeight;
}

uint64_t InProcessNode::getLastLocalBlockTimestamp() const {
  std::lock_guard<std::mutex> lock(mutex);
  throwIfNotInitialized();
  return lastBlockHeader.timestamp;
}

std::string InProcessNode::getFeeAddress() const {
  return std::string();
}

std::string InProcessNode::getCollateralHash() const {
  return std::string();
}

LastBlockHeader InProcessNode::getLastBlockHeader() const {
  std::lock_guard<std::mutex> lock(mutex);
  throwIfNotInitialized();
  return lastBlockHeader;
}

void InProcessNode::requestFeeAddress(std::string& feeAddress, const Callback& callback) {
  feeAddress.clear();
  callback(std::error_code());
}

void InProcessNode::requestCollateralHash(std::string& collateralHash, const Callback& callback) {
  collateralHash.clear();
  callback(std::error_code());
}

void InProcessNode::onPeerCountChanged(size_t count) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (state != Initialized) {
      return;
    }
    peerCount = count;
  }
  observers.notify(&INodeObserver::peerCountUpdated, count);
}

void InProcessNode::onObservedHeightChanged(uint32_t height) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (state != Initialized) {
      return;
    }
    observedHeight = height;
  }
  observers.notify(&INodeObserver::lastKnownBlockHeightUpdated, height - 1);
}

void InProcessNode::onBlockchainSynchronized(uint32_t topIndex) {
  if (!initializedNow()) {
    return;
  }
  observers.notify(&INodeObserver::blockchainSynchronized, topIndex);
}

void InProcessNode::spawnOnCore(std::function<void()>&& procedure) {
  ++pendingRequests;
  try {
    dispatcher.remoteSpawn([this, procedure = std::move(procedure)]() mutable {
      // Counted down however the procedure ends, and only after what it captured (the
      // caller's callback among it) is gone, so that nothing of the request outlives shutdown.
      struct End {
        InProcessNode& node;
        std::function<void()>& procedure;
        ~End() {
          procedure = nullptr;
          node.countedEnd();
        }
      } end{*this, procedure};
      procedure();
    });
  } catch (...) {
    // Not posted: shutdown cannot be waiting yet, since acceptance holds the mutex.
    --pendingRequests;
    throw;
  }
}

void InProcessNode::countedEnd() {
  --pendingRequests;
  requestsDone.set();
}

void InProcessNode::deliverCallback(std::function<void()>&& delivery) {
  auto shared = std::make_shared<std::function<void()>>(std::move(delivery));
  std::unique_ptr<System::RemoteTask<void>> task;
  try {
    task = std::make_unique<System::RemoteTask<void>>(dispatcher, [shared] { (*shared)(); });
  } catch (const std::exception&) {
    // No thread to be had: the callback still runs exactly once, here.
    (*shared)();
    return;
  }

  // What the delivery throws stays in the task and is dropped with it, so that one observer
  // cannot end the message processing for the others.
  task->wait();
}

void InProcessNode::processMessages(MessageQueue<BlockchainMessage>& queue) {
  struct End {
    InProcessNode& node;
    ~End() { node.countedEnd(); }
  } end{*this};

  auto newTopBlock = [this](const auto&) { blockchainUpdated(core.getTopBlockIndex()); };
  auto poolChanged = [this](const auto&) {
    deliverCallback([this] { observers.notify(&INodeObserver::poolChanged); });
  };
  try {
    for (;;) {
      // A reference stays valid while the queue grows at its back.
      const BlockchainMessage& message = queue.front();
      message.dispatch(
          newTopBlock, newTopBlock,
          [this](const Messages::ChainSwitch& chainSwitch) {
            const uint32_t topIndex = core.getTopBlockIndex();
            deliverCallback([this, topIndex, &chainSwitch] {
              observers.notify(&INodeObserver::mainChainSwitched, topIndex, chainSwitch.commonRootIndex,
                               chainSwitch.blockHashes);
            });
            blockchainUpdated(topIndex);
          },
          poolChanged, poolChanged);
      queue.pop();
    }
  } catch (const System::InterruptedException&) {
  }
}

void InProcessNode::blockchainUpdated(uint32_t topIndex) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Messages still queued at shutdown are passed on, but the header stays cleared.
    if (state == Initialized) {
      updateLastBlockHeader();
    }
  }

  deliverCallback([this, topIndex] { observers.notify(&INodeObserver::localBlockchainUpdated, topIndex); });
}

void InProcessNode::updateLastBlockHeader() {
  try {
    const Crypto::Hash topHash = core.getTopBlockHash();
    const uint32_t topIndex = core.getTopBlockIndex();
    const BlockTemplate block = core.getBlockByIndex(topIndex);
    const uint64_t difficulty = core.getBlockDifficulty(topIndex);

    LastBlockHeader header;
    header.index = topIndex;
    header.majorVersion = block.majorVersion;
    header.minorVersion = block.minorVersion;
    header.timestamp = block.timestamp;
    header.hash = topHash;
    header.prevHash = block.previousBlockHash;
    header.nonce = block.nonce;
    header.isAlternative = false;
    header.depth = 0;
    header.difficulty = difficulty;
    for (const TransactionOutput& output : block.baseTransaction.outputs) {
      header.reward += output.amount;
    }
    lastBlockHeader = header;
  } catch (const std::exception&) {
    // Kept as it was: the next block message tries again.
  }
}

} // namespace Quorvane
