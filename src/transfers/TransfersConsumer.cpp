/*
 * Finds the outputs that transactions pay to the subscribed spend keys, which share one view key,
 * and records them in the subscriptions' containers. The work has two halves: preparation changes
 * no consumer state and may run on several pool tasks, while application changes containers and
 * notifies observers on the calling thread. Blocks are prepared as a batch and applied in chain
 * order; pool transactions go through both halves one at a time. Preparation reads subscriptions
 * and spendKeys without a lock, so neither may change while a batch is being prepared, and the two
 * must hold the same keys.
 */
#include "transfers/TransfersConsumer.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <future>
#include <limits>
#include <string.h>
#include <thread>

#include "chain/TransactionUtils.h"
#include "crypto/Keys.h"
#include "system/WorkerPool.h"
#include "transfers/HexText.h"

namespace Quorvane {

using namespace Logging;

namespace {

// The one failure of a confirmation while a batch is applied; the transaction is then removed
// from every container.
struct MarkTransactionConfirmedException : std::exception {
  explicit MarkTransactionConfirmedException(const Crypto::Hash& hash) : transactionHash(hash) {}
  Crypto::Hash transactionHash;
};

// The largest value, so that std::min against a subscription's start gives that start; it remains
// while there are no subscriptions.
constexpr uint64_t NO_SYNC_START = std::numeric_limits<uint64_t>::max();

// The standard library may answer 0 when the processor count cannot be determined, and a pool
// needs at least one worker.
size_t defaultWorkerCount() {
  unsigned hardware = std::thread::hardware_concurrency();
  return hardware == 0 ? 2 : hardware;
}

} // namespace

TransfersConsumer::TransfersConsumer(const CoinParameters& parameters, INode& nodeAccess, ILogger& logTarget,
                                     const Crypto::SecretKey& secretViewKey, size_t scanWorkerCount)
    : viewSecretKey(secretViewKey), node(nodeAccess), coinParameters(parameters), loggerTarget(logTarget),
      logger(logTarget, "TransfersConsumer"),
      workerCount(scanWorkerCount == 0 ? defaultWorkerCount() : scanWorkerCount) {
  recomputeSyncStart();
}

TransfersConsumer::~TransfersConsumer() {
  // The wallet wipes its own copy of the view secret; this one must not outlive it in freed memory.
  explicit_bzero(&viewSecretKey, sizeof(viewSecretKey));
}

// One derivation per transaction serves all subscriptions, hence the refusal of another view key.
// A spend key that is already subscribed returns the existing subscription; the new settings, sync
// start included, are then ignored.
TransfersSubscription& TransfersConsumer::addSubscription(const SubscriptionSettings& settings) {
  if (settings.keys.viewSecretKey != viewSecretKey) {
    throw std::runtime_error("TransfersConsumer: view secret key mismatch");
  }
  const Crypto::PublicKey& spendKey = settings.keys.address.spendPublicKey;
  auto found = subscriptions.find(spendKey);
  if (found != subscriptions.end()) {
    return *found->second;
  }
  auto subscription = std::make_unique<TransfersSubscription>(coinParameters, loggerTarget, settings);
  TransfersSubscription& added = *subscription;
  subscriptions.emplace(spendKey, std::move(subscription));
  spendKeys.insert(spendKey);
  if (subscriptions.size() == 1) {
    syncStart = settings.syncStart;
  } else {
    // Each field takes its own minimum, so the two may come from different subscriptions: starts
    // of (timestamp 100, height 50) and (200, 10) merge into (100, 10).
    syncStart.timestamp = std::min(syncStart.timestamp, settings.syncStart.timestamp);
    syncStart.height = std::min(syncStart.height, settings.syncStart.height);
  }
  return added;
}

// Destroys the subscription, so references and pointers to it obtained earlier end here. A minimum
// cannot be undone for one member, which is why the sync start is computed anew from those that
// remain. Returns true when none is left, also for an address that was not subscribed.
bool TransfersConsumer::removeSubscription(const AccountAddress& address) {
  subscriptions.erase(address.spendPublicKey);
  spendKeys.erase(address.spendPublicKey);
  recomputeSyncStart();
  return subscriptions.empty();
}

ITransfersSubscription* TransfersConsumer::getSubscription(const AccountAddress& address) {
  auto found = subscriptions.find(address.spendPublicKey);
  return found == subscriptions.end() ? nullptr : found->second.get();
}

// Appends to the caller's list without clearing it.
void TransfersConsumer::getSubscriptions(std::vector<AccountAddress>& addresses) {
  for (auto& entry : subscriptions) {
    addresses.push_back(entry.second->getAddress());
  }
}

// Adds to the known pool set without clearing it. A hash that several containers hold is stored
// once, and those named in uncommittedTransactions are left out.
void TransfersConsumer::seedKnownPoolTransactions(const std::unordered_set<Crypto::Hash>& uncommittedTransactions) {
  for (auto& entry : subscriptions) {
    std::vector<Crypto::Hash> unconfirmed;
    entry.second->getContainer().getUnconfirmedTransactions(unconfirmed);
    for (const Crypto::Hash& hash : unconfirmed) {
      if (uncommittedTransactions.count(hash) == 0) {
        poolTransactionIds.insert(hash);
      }
    }
  }
}

void TransfersConsumer::recomputeSyncStart() {
  syncStart = SyncStart{NO_SYNC_START, NO_SYNC_START};
  for (auto& entry : subscriptions) {
    SyncStart start = entry.second->getSyncStart();
    syncStart.timestamp = std::min(syncStart.timestamp, start.timestamp);
    syncStart.height = std::min(syncStart.height, start.height);
  }
}

// The action must not add or remove subscriptions, because the map is being iterated.
void TransfersConsumer::forEachSubscription(const std::function<void(TransfersSubscription&)>& action) {
  for (auto& entry : subscriptions) {
    action(*entry.second);
  }
}

SyncStart TransfersConsumer::getSyncStart() {
  return syncStart;
}

// Gives a reference to the live set, which later pool updates change.
const std::unordered_set<Crypto::Hash>& TransfersConsumer::getKnownPoolTxIds() const {
  return poolTransactionIds;
}

// The observers' notification is issued before any container is cut back.
void TransfersConsumer::onBlockchainDetach(uint32_t height) {
  m_observerManager.notify(&IBlockchainConsumerObserver::onBlockchainDetach, this, height);
  forEachSubscription([height](TransfersSubscription& subscription) { subscription.onBlockchainDetach(height); });
}

// Works backwards from each output: removing the part derived from the shared secret and the
// output's index leaves a candidate spend key, and a lookup in spendKeys tells whether it is ours.
// This costs one derivation per transaction and one underivation per key output, however many
// subscriptions there are. The positions found are grouped by spend key, in ascending order.
TransfersConsumer::OwnedOutputs
TransfersConsumer::findOwnedOutputs(const ITransactionReader& transaction,
                                    const Crypto::PublicKey& transactionPublicKey) const {
  OwnedOutputs owned;
  // Fails when the transaction's key is not a valid curve point; with no positions filled in, the
  // transaction counts as paying nobody.
  if (!Crypto::generateKeyDerivation(transactionPublicKey, viewSecretKey, owned.derivation)) {
    return owned;
  }
  // Counts key outputs only, whereas positions are counted over all outputs. For outputs key,
  // other, key the key indices are 0 and 1, the positions 0 and 2, and firstOtherOutput is 1.
  size_t keyIndex = 0;
  size_t outputCount = transaction.getOutputCount();
  owned.firstOtherOutput = outputCount;
  for (size_t i = 0; i < outputCount; ++i) {
    if (transaction.getOutputType(i) != OutputType::Key) {
      owned.firstOtherOutput = std::min(owned.firstOtherOutput, i);
      continue;
    }
    KeyOutput output;
    uint64_t amount = 0;
    transaction.getOutput(i, output, amount);
    Crypto::PublicKey spendKey;
    if (Crypto::underivePublicKey(owned.derivation, keyIndex, output.key, spendKey) && spendKeys.count(spendKey) != 0) {
      owned.positions[spendKey].push_back(static_cast<uint32_t>(i));
    }
    // Advances even when the output is not ours or its key does not underive, so that later
    // outputs keep their index.
    ++keyIndex;
  }
  return owned;
}

// Returns one image per entry of positions, in the same order. A skipped position leaves its slot
// at the default, because buildIncomingOutputs pairs the two lists by index.
std::vector<Crypto::KeyImage> TransfersConsumer::ownedKeyImages(const ITransactionReader& transaction,
                                                                const AccountKeys& keys, const OwnedOutputs& owned,
                                                                const std::vector<uint32_t>& positions) const {
  std::vector<Crypto::KeyImage> images(positions.size());
  const Crypto::PublicKey transactionPublicKey = transaction.getTransactionPublicKey();
  for (size_t i = 0; i < positions.size(); ++i) {
    const uint32_t index = positions[i];
    if (index >= transaction.getOutputCount() || transaction.getOutputType(index) != OutputType::Key) {
      continue; // buildIncomingOutputs refuses or skips it
    }
    KeyOutput keyOutput;
    uint64_t amount = 0;
    transaction.getOutput(index, keyOutput, amount);
    KeyPair ephemeralKeys;
    // Before the first non-key output, position and key index are the same number, so the
    // derivation already made and the output's own key can be reused. From there on they differ
    // (position 2 may have key index 1), and the one-time key is derived from the position
    // instead.
    if (index < owned.firstOtherOutput) {
      // The output underived to this spend key at its own position, and a key that decodes is
      // canonical, so deriving its one-time key would give back the very bytes it carries.
      deriveOutputKeysAndKeyImage(owned.derivation, index, keyOutput.key, keys.spendSecretKey, ephemeralKeys,
                                  images[i]);
    } else {
      deriveOutputKeysAndKeyImage(keys, transactionPublicKey, index, ephemeralKeys, images[i]);
    }
  }
  return images;
}

// Turns the found positions into container records. keyImages must have an entry for every
// position, while globalIndices is indexed by the output's place in the transaction, not by its
// place in positions. On an error the list may be partly filled, and the caller must drop it.
std::error_code TransfersConsumer::buildIncomingOutputs(const ITransactionReader& transaction,
                                                        const TransactionPosition& position,
                                                        const std::vector<uint32_t>& positions,
                                                        const std::vector<Crypto::KeyImage>& keyImages,
                                                        const std::vector<uint32_t>& globalIndices,
                                                        std::vector<IncomingOutput>& outputs) const {
  Crypto::PublicKey transactionPublicKey = transaction.getTransactionPublicKey();
  for (size_t i = 0; i < positions.size(); ++i) {
    const uint32_t index = positions[i];
    if (index >= transaction.getOutputCount()) {
      return std::make_error_code(std::errc::argument_out_of_domain);
    }
    if (transaction.getOutputType(index) != OutputType::Key) {
      continue;
    }
    IncomingOutput output;
    output.type = KEY_OUTPUT_TYPE;
    KeyOutput keyOutput;
    transaction.getOutput(index, keyOutput, output.amount);
    output.outputKey = keyOutput.key;
    output.outputInTransaction = index;
    output.transactionPublicKey = transactionPublicKey;
    // An unconfirmed transaction has no place in the chain's output numbering yet, and
    // startTransaction does not ask the node for one.
    if (position.height == UNCONFIRMED_TRANSACTION_HEIGHT) {
      output.globalOutputIndex = UNCONFIRMED_TRANSACTION_GLOBAL_OUTPUT_INDEX;
    } else if (index < globalIndices.size()) {
      output.globalOutputIndex = globalIndices[index];
    } else {
      // The node named fewer outputs than the transaction has.
      return std::make_error_code(std::errc::result_out_of_range);
    }
    output.keyImage = keyImages[i];
    outputs.push_back(output);
  }
  return std::error_code();
}

// Starts the request and returns without waiting here. The node writes into globalIndices until
// the future is ready, so the vector must stay alive, in place and unread until then.
std::future<std::error_code> TransfersConsumer::fetchGlobalIndices(const Crypto::Hash& transactionHash,
                                                                   std::vector<uint32_t>& globalIndices) const {
  globalIndices.clear();
  // Shared with the callback, which may run after this function has returned.
  auto promise = std::make_shared<std::promise<std::error_code>>();
  std::future<std::error_code> answer = promise->get_future();
  node.getTransactionGlobalIndexes(transactionHash, globalIndices,
                                   [promise](std::error_code error) { promise->set_value(error); });
  return answer;
}

// Does the part that needs no answer from the node. True means that finishTransaction must follow;
// false means that prepared is complete, with no outputs of ours.
bool TransfersConsumer::startTransaction(const ScanItem& item, PreparedTransaction& prepared,
                                         PendingTransaction& pending) const {
  // Set before any return, because applyTransaction needs the item even when nothing is owned.
  prepared.item = item;
  const ITransactionReader& transaction = *item.transaction;
  Crypto::PublicKey transactionPublicKey = transaction.getTransactionPublicKey();
  // A transaction without a public key pays nobody; it is still applied for its spends.
  if (transactionPublicKey == Crypto::PublicKey{}) {
    return false;
  }
  pending.owned = findOwnedOutputs(transaction, transactionPublicKey);
  if (pending.owned.positions.empty()) {
    return false;
  }
  // The node is asked first and answers while the key images are made.
  if (item.position.height != UNCONFIRMED_TRANSACTION_HEIGHT) {
    pending.globalIndices =
        GlobalIndicesAnswer(fetchGlobalIndices(transaction.getTransactionHash(), prepared.globalIndices));
  }
  for (const auto& [spendKey, positions] : pending.owned.positions) {
    auto subscription = subscriptions.find(spendKey);
    // Pushes an entry for every spend key, an empty one if the subscription is absent, because
    // finishTransaction matches images to keys by counting through the same map.
    pending.keyImages.push_back(
        subscription == subscriptions.end()
            ? std::vector<Crypto::KeyImage>()
            : ownedKeyImages(transaction, subscription->second->getKeys(), pending.owned, positions));
  }
  return true;
}

// Completes what startTransaction began, with the same pending and prepared objects. An error ends
// it at once; outputs already stored for earlier spend keys then remain in prepared, which must
// not be applied.
std::error_code TransfersConsumer::finishTransaction(PendingTransaction& pending, PreparedTransaction& prepared) const {
  if (pending.globalIndices.expected()) {
    // Taken before globalIndices is read, since the node may be filling that vector until its
    // answer is in.
    std::error_code error = pending.globalIndices.take();
    if (error) {
      return error;
    }
  }
  const ITransactionReader& transaction = *prepared.item.transaction;
  size_t entry = 0;
  for (const auto& [spendKey, positions] : pending.owned.positions) {
    // The counter moves before the subscription test, so a skipped key does not shift the images
    // of the next one.
    const std::vector<Crypto::KeyImage>& images = pending.keyImages[entry++];
    if (subscriptions.count(spendKey) == 0) {
      continue;
    }
    std::vector<IncomingOutput> outputs;
    std::error_code error =
        buildIncomingOutputs(transaction, prepared.item.position, positions, images, prepared.globalIndices, outputs);
    if (error) {
      return error;
    }
    prepared.outputs.emplace(spendKey, std::move(outputs));
  }
  return std::error_code();
}

std::error_code TransfersConsumer::prepareTransaction(const ScanItem& item, PreparedTransaction& prepared) const {
  PendingTransaction pending;
  if (!startTransaction(item, prepared, pending)) {
    return std::error_code();
  }
  return finishTransaction(pending, prepared);
}

// The body of one pool task. Tasks claim items through the shared counter, so each slot of
// prepared and errors has a single writer, and items are claimed in chain order.
void TransfersConsumer::prepareItems(const std::vector<ScanItem>& items, std::vector<PreparedTransaction>& prepared,
                                     std::vector<std::error_code>& errors, std::atomic<size_t>& nextItem,
                                     std::atomic<bool>& stop) const {
  // A task takes the next transaction while the node answers its earlier ones, so that a slow
  // answer (a busy node, a loaded machine) does not leave a processor idle; a few answers per
  // task at most are awaited at once. Whatever way the task ends, the answers still awaited
  // are waited for by the destructors, before `prepared` can go.
  constexpr size_t ANSWERS_AWAITED_PER_TASK = 4;
  std::deque<PendingTransaction> awaited;
  auto finishOldest = [&] {
    PendingTransaction& oldest = awaited.front();
    errors[oldest.slot] = finishTransaction(oldest, prepared[oldest.slot]);
    if (errors[oldest.slot]) {
      stop = true;
    }
    awaited.pop_front();
  };
  try {
    // Relaxed order is enough: the flag only saves work, and no result is read on the strength of
    // it.
    while (!stop.load(std::memory_order_relaxed)) {
      const size_t index = nextItem.fetch_add(1);
      if (index >= items.size()) {
        break;
      }
      // Placed in the queue before it is started, so that if startTransaction throws after asking
      // the node, the entry is still there for its destructor to wait. Adding and removing at the
      // ends of a deque does not move the other elements.
      awaited.emplace_back();
      if (startTransaction(items[index], prepared[index], awaited.back())) {
        awaited.back().slot = index;
      } else {
        awaited.pop_back();
      }
      // Finishes from the front only. With five entries awaited the oldest is waited for even if
      // its answer is still out; with four or fewer, only entries that need no wait are finished.
      // An answer that arrived behind a slower one stays queued until its turn.
      while (!awaited.empty() &&
             (awaited.size() > ANSWERS_AWAITED_PER_TASK || !awaited.front().globalIndices.expected() ||
              awaited.front().globalIndices.arrived())) {
        finishOldest();
      }
    }
    // Runs after a stop too. These items were claimed before the task ended its loop, and one of
    // them may hold a failure earlier in the chain than the one that raised the flag.
    while (!awaited.empty()) {
      finishOldest();
    }
  } catch (...) {
    stop = true;
    throw;
  }
}

// Handles three cases. A transaction the container lacks is added, one held as unconfirmed that
// now has a height is confirmed, and any other is left alone. One seen in the pool and then in
// block 120 is thus added, then confirmed, and a repeat of block 120 changes nothing. On return
// contained tells whether the container holds it, updated whether this call changed it.
void TransfersConsumer::applyToSubscription(const PreparedTransaction& prepared, TransfersSubscription& subscription,
                                            bool& contained, bool& updated) {
  const ITransactionReader& transaction = *prepared.item.transaction;
  const TransactionPosition& position = prepared.item.position;
  Crypto::Hash hash = transaction.getTransactionHash();
  TransactionInfo info;
  contained = subscription.getContainer().getTransactionInformation(hash, info, nullptr, nullptr);
  updated = false;
  if (!contained) {
    static const std::vector<IncomingOutput> none;
    auto outputs = prepared.outputs.find(subscription.getKeys().address.spendPublicKey);
    // Called even with no outputs, because the transaction may spend what this subscription owns.
    updated = contained =
        subscription.addTransaction(position, transaction, outputs == prepared.outputs.end() ? none : outputs->second);
  } else if (info.blockHeight == UNCONFIRMED_TRANSACTION_HEIGHT && position.height != UNCONFIRMED_TRANSACTION_HEIGHT) {
    try {
      // The index list is empty when the scan found no output of ours, as the node is not asked
      // then.
      subscription.markTransactionConfirmed(position, hash, prepared.globalIndices);
    } catch (...) {
      logger(ERROR, BRIGHT_RED) << "markTransactionConfirmed failed, throw MarkTransactionConfirmedException";
      // Whatever went wrong, the caller gets one exception type carrying the hash, which
      // onNewBlocks uses to remove the transaction everywhere.
      throw MarkTransactionConfirmedException(hash);
    }
    updated = true;
  }
}

// Offers the transaction to every subscription and notifies once if any changed. The list passed
// to observers names all containers that hold the transaction, including those it did not change.
// An exception from one subscription leaves the earlier ones changed and skips the notification.
void TransfersConsumer::applyTransaction(const PreparedTransaction& prepared) {
  const ITransactionReader& transaction = *prepared.item.transaction;
  Crypto::Hash hash = transaction.getTransactionHash();
  logger(TRACE) << "Process transaction, block " << prepared.item.position.height << ", transaction index "
                << prepared.item.position.transactionIndex << ", hash " << hexText(hash);
  bool anyUpdated = false;
  std::vector<ITransfersContainer*> containers;
  for (auto& entry : subscriptions) {
    bool contained = false;
    bool updated = false;
    applyToSubscription(prepared, *entry.second, contained, updated);
    anyUpdated = anyUpdated || updated;
    if (contained) {
      containers.push_back(&entry.second->getContainer());
    }
  }
  if (anyUpdated) {
    logger(TRACE) << "Transaction updated some containers, hash " << hexText(hash);
    m_observerManager.notify(&IBlockchainConsumerObserver::onTransactionUpdated, this, hash, containers);
  } else {
    logger(TRACE) << "Transaction doesn't updated any container, hash " << hexText(hash);
  }
}

// Prepares and applies on the calling thread, without the pool. An error returned here means that
// no container was touched.
std::error_code TransfersConsumer::processTransaction(const TransactionPosition& position,
                                                      const ITransactionReader& transaction) {
  PreparedTransaction prepared;
  ScanItem item{position, &transaction, false};
  std::error_code error = prepareTransaction(item, prepared);
  if (error) {
    return error;
  }
  applyTransaction(prepared);
  return std::error_code();
}

// Unlike onPoolUpdated, this does not record the hash in poolTransactionIds and lets a container's
// exception reach the caller.
std::error_code TransfersConsumer::addUnconfirmedTransaction(const ITransactionReader& transaction) {
  return processTransaction(TransactionPosition{}, transaction);
}

// Queues the transactions of the batch, prepares them in parallel, then applies them block by
// block. Returns how many leading blocks were fully applied: count on success, 0 when preparation
// failed, or a number between if a later block could not be applied.
uint32_t TransfersConsumer::onNewBlocks(const ConsumerBlock* blocks, uint32_t startHeight, uint32_t count) {
  // Queued transactions per block; a block with none counts as processed at once.
  std::vector<size_t> queuedPerBlock(count, 0);
  std::vector<ScanItem> items;
  for (uint32_t i = 0; i < count; ++i) {
    const ConsumerBlock& block = blocks[i];
    // Blocks older than the earliest subscription are not scanned: with a start of 1000, a block
    // stamped 999 is skipped and one stamped 1000 is queued. A start of 0 turns the test off.
    if (!block.block || (syncStart.timestamp != 0 && block.block->timestamp < syncStart.timestamp)) {
      continue;
    }
    const size_t transactionCount = block.transactions.size();
    for (size_t index = 0; index < transactionCount; ++index) {
      ScanItem item;
      item.position = TransactionPosition{startHeight + i, block.block->timestamp, static_cast<uint32_t>(index)};
      item.transaction = block.transactions[index].get();
      item.lastInBlock = index + 1 == transactionCount;
      items.push_back(item);
    }
    queuedPerBlock[i] = transactionCount;
  }

  // The curve work and the node requests of the items run on the pool's tasks; each item is
  // written only into its own slot, so the prepared transactions stay in chain order without
  // a lock. After a failure no task takes another item, and the failure of the earliest item is
  // the answer.
  std::vector<PreparedTransaction> prepared(items.size());
  std::vector<std::error_code> errors(items.size());
  std::atomic<size_t> nextItem{0};
  std::atomic<bool> stop{false};
  std::error_code result;
  try {
    // No more tasks than items: three transactions on eight workers make three tasks.
    scanPool().run(std::min(workerCount, items.size()),
                   [&](size_t) { prepareItems(items, prepared, errors, nextItem, stop); });
    // Slots are in chain order, so the first error met belongs to the earliest failed item.
    for (const std::error_code& error : errors) {
      if (error) {
        result = error;
        break;
      }
    }
  } catch (const std::system_error& error) {
    result = error.code();
  } catch (const std::exception&) {
    result = std::make_error_code(std::errc::operation_canceled);
  }

  if (result) {
    // Nothing has been applied at this point, so the containers need no detach.
    forEachSubscription([&](TransfersSubscription& subscription) { subscription.onError(result, startHeight); });
    return 0;
  }

  std::vector<Crypto::Hash> blockHashes;
  blockHashes.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    blockHashes.push_back(blocks[i].blockHash);
  }
  // Announces the whole batch, skipped blocks included, before the first transaction is applied.
  m_observerManager.notify(&IBlockchainConsumerObserver::onBlocksAdded, this, blockHashes);

  // A block counts once every transaction queued for it is applied, in chain order.
  uint32_t processed = 0;
  size_t next = 0;
  try {
    for (uint32_t i = 0; i < count; ++i) {
      if (queuedPerBlock[i] == 0) {
        ++processed;
        continue;
      }
      size_t applied = 0;
      // The prepared list follows the chain, so each block takes the run at its own height. From
      // height 100, blocks with 2, 0 and 1 queued transactions give the heights 100, 100, 102.
      while (next < prepared.size() && prepared[next].item.position.height == startHeight + i) {
        applyTransaction(prepared[next]);
        ++next;
        ++applied;
      }
      if (applied != queuedPerBlock[i]) {
        break;
      }
      ++processed;
      logger(TRACE) << "Processed block " << processed << " of " << count << ", last processed block index "
                    << (startHeight + i) << ", hash " << hexText(blocks[i].blockHash);
      // Equals startHeight + i, since every earlier block was counted. The height advances only
      // after all transactions of the block are in.
      uint32_t height = startHeight + processed - 1;
      forEachSubscription([height](TransfersSubscription& subscription) { subscription.advanceHeight(height); });
    }
  } catch (const MarkTransactionConfirmedException& error) {
    logger(ERROR, BRIGHT_RED) << "Failed to process block transactions: failed to confirm transaction "
                              << hexText(error.transactionHash)
                              << ", remove this transaction from all containers and transaction pool";
    forEachSubscription(
        [&](TransfersSubscription& subscription) { subscription.deleteUnconfirmedTransaction(error.transactionHash); });
    poolTransactionIds.erase(error.transactionHash);
  } catch (const std::exception& error) {
    logger(ERROR, BRIGHT_RED) << "Failed to process block transactions, exception: " << error.what();
  } catch (...) {
    logger(ERROR, BRIGHT_RED) << "Failed to process block transactions, unknown exception";
  }

  if (processed < count) {
    logger(ERROR, BRIGHT_RED) << "Not all block transactions are processed, fully processed block count: " << processed
                              << " of " << count << ", last processed block hash "
                              << (processed == 0 ? hexText(Crypto::Hash{}) : hexText(blocks[processed - 1].blockHash))
                              << ", detach block index " << (startHeight + processed)
                              << " to remove partially processed block";
    // If the third of five blocks from height 100 fails, processed is 2 and the detach is at 102:
    // blocks 100 and 101 stay, and the part of 102 already applied goes.
    uint32_t height = startHeight + processed;
    forEachSubscription([height](TransfersSubscription& subscription) { subscription.onBlockchainDetach(height); });
  }
  return processed;
}

// Additions come before deletions. The first failure is reported to every subscription and ends
// the call, so later additions and all deletions of that update are not carried out.
std::error_code
TransfersConsumer::onPoolUpdated(const std::vector<std::unique_ptr<ITransactionReader>>& addedTransactions,
                                 const std::vector<Crypto::Hash>& deletedTransactions) {
  for (const auto& transaction : addedTransactions) {
    const Crypto::Hash hash = transaction->getTransactionHash();
    // Recorded before processing, so the hash counts as known whether or not it concerns a
    // subscription.
    poolTransactionIds.insert(hash);
    std::error_code error;
    try {
      error = processTransaction(TransactionPosition{}, *transaction);
    } catch (const std::exception& failure) {
      // A container refuses what the node's pool may well hold (a spend of another pool
      // transaction's output, a key image spent twice); this runs on the synchronizer's
      // thread, so the refusal ends the update as an error rather than the wallet.
      logger(ERROR, BRIGHT_RED) << "Failed to process pool transaction " << hexText(hash)
                                << ", exception: " << failure.what();
      error = std::make_error_code(std::errc::invalid_argument);
    }
    if (error) {
      forEachSubscription(
          [&](TransfersSubscription& subscription) { subscription.onError(error, UNCONFIRMED_TRANSACTION_HEIGHT); });
      return error;
    }
  }
  for (const Crypto::Hash& hash : deletedTransactions) {
    poolTransactionIds.erase(hash);
    // The begin and end notifications enclose the deletion in all containers, and are sent even if
    // none of them held the transaction.
    m_observerManager.notify(&IBlockchainConsumerObserver::onTransactionDeleteBegin, this, hash);
    forEachSubscription([&](TransfersSubscription& subscription) { subscription.deleteUnconfirmedTransaction(hash); });
    m_observerManager.notify(&IBlockchainConsumerObserver::onTransactionDeleteEnd, this, hash);
  }
  return std::error_code();
}

// Created on the first batch and kept for later ones, so a consumer that handles no batch starts
// no pool. Creation takes no lock, so two threads must not make the first call together.
System::WorkerPool& TransfersConsumer::scanPool() {
  if (!scanWorkerPool) {
    scanWorkerPool = std::make_unique<System::WorkerPool>(workerCount);
  }
  return *scanWorkerPool;
}

// Does the same bracketed deletion as onPoolUpdated, but leaves the hash in poolTransactionIds if
// it is there.
void TransfersConsumer::removeUnconfirmedTransaction(const Crypto::Hash& transactionHash) {
  m_observerManager.notify(&IBlockchainConsumerObserver::onTransactionDeleteBegin, this, transactionHash);
  forEachSubscription(
      [&](TransfersSubscription& subscription) { subscription.deleteUnconfirmedTransaction(transactionHash); });
  m_observerManager.notify(&IBlockchainConsumerObserver::onTransactionDeleteEnd, this, transactionHash);
}

} // namespace Quorvane
