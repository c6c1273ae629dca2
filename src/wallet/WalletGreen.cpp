/*
 * Runs a wallet of many addresses under one view key: it follows the chain through the
 * synchronizers, keeps balances and history, and leaves the file to a storage object. Synchronizer
 * callbacks arrive on a worker thread and post handlers to the dispatcher, which change the state
 * one at a time under an event guard and queue events for getEvent. Adding or deleting addresses,
 * saving and exporting stop the block synchronizer first and start it again afterwards. A wallet
 * must be initialized or loaded before use, and shutdown takes it back to the uninitialized state.
 */
#include "wallet/WalletGreen.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <system_error>

#include "chain/BinaryConversions.h"
#include "common/ScopeGuard.h"
#include "common/StringTools.h"
#include "crypto/Keys.h"
#include "system/EventGuard.h"
#include "system/InterruptedException.h"
#include "system/RemoteTask.h"
#include "system/SleepTimer.h"
#include "transfers/HexText.h"
#include "wallet/WalletErrors.h"
#include "wallet/WalletUtils.h"

namespace Quorvane {

namespace {

// The logger category while no wallet is open. An open one logs under the first five hex digits of
// its public view key instead.
const char EMPTY_CATEGORY[] = "WalletGreen/empty";

template <typename Key> std::string hexOf(const Key& key) {
  return Common::toHex(&key, sizeof(key));
}

// A null spend secret marks a tracking address, one that can be watched but not spent from;
// getTrackingMode and addWallet rest on this test.
bool isNullSecretKey(const Crypto::SecretKey& key) {
  static const Crypto::SecretKey nullKey = {};
  return std::memcmp(&key, &nullKey, sizeof(key)) == 0;
}

uint64_t currentTime() {
  return static_cast<uint64_t>(std::time(nullptr));
}

SyncStart scanStartOf(uint64_t creationTimestamp) {
  SyncStart start;
  // Scanning starts a day before the creation time, which leaves room for clocks and block times
  // that disagree. Taking the maximum first keeps the unsigned subtraction from wrapping: 100000
  // gives 13600, while 5000 and 0 both give 0.
  start.timestamp = std::max<uint64_t>(creationTimestamp, 86400) - 86400;
  start.height = 0;
  return start;
}

}

// The lambdas handed to storage and transactionBuilder capture this and read the logger each time
// they are called, so their lines follow later changes of category. They must not be called before
// the body below has filled the logger, which log dereferences.
WalletGreen::WalletGreen(System::Dispatcher& walletDispatcher, const CoinParameters& parameters, INode& nodeAccess,
                         Logging::ILogger& logTarget, uint32_t spendableAge)
    : dispatcher(walletDispatcher), coinParameters(parameters), node(nodeAccess), loggerTarget(logTarget),
      stopped(false), unlockJobs(parameters, spendableAge), synchronizerStarted(false),
      blockchainSynchronizer(nodeAccess, logTarget, parameters.genesisBlockHash()),
      transfersSynchronizer(parameters, logTarget, blockchainSynchronizer, nodeAccess), eventOccurred(walletDispatcher),
      readyEventGuard(walletDispatcher), state(WalletState::NOT_INITIALIZED), viewPublicKey{}, viewSecretKey{},
      actualBalance(0), pendingBalance(0), maxTransactionSize(115000), transactionSpendableAge(spendableAge),
      clock(&currentTime), storage([this](Logging::LogLevel level) { return log(level); }),
      transactionBuilder(
          parameters, [this](Logging::LogLevel level) { return log(level); }, [this] { ensureNotStopped(); },
          [this](const std::vector<uint64_t>& amounts, uint16_t count, RandomOutputs& reply) {
            return callNode([&](const INode::Callback& done) {
              node.getRandomOutsByAmounts(std::vector<uint64_t>(amounts), count, reply, done);
            });
          }) {
  logger.emplace(logTarget, EMPTY_CATEGORY);
  // Set once here so that the first handler to take an EventGuard on it can go ahead.
  readyEventGuard.set();
}

WalletGreen::~WalletGreen() {
  // Only an initialized wallet has threads, files and subscriptions to end. A failure is logged
  // and not passed on, because an exception must not leave a destructor.
  if (state == WalletState::INITIALIZED) {
    try {
      shutdownInternal();
    } catch (const std::exception& error) {
      log(Logging::ERROR) << "Failed to shut down container: " << error.what();
    }
  }
  wipeSecrets();
  // Gives handlers that the worker has already posted a turn while the object still exists. After
  // a completed shutdown they find the state NOT_INITIALIZED and return at once.
  dispatcher.yield();
}

Logging::LogStatement WalletGreen::log(Logging::LogLevel level) const {
  // Levels without a case of their own, such as DEBUG and TRACE, keep the default colour.
  std::string_view color = Logging::DEFAULT;
  switch (level) {
  case Logging::FATAL:
  case Logging::ERROR:
    color = Logging::BRIGHT_RED;
    break;
  case Logging::WARNING:
    color = Logging::BRIGHT_YELLOW;
    break;
  case Logging::INFO:
    color = Logging::BRIGHT_WHITE;
    break;
  default:
    break;
  }
  return (*logger)(level, color);
}

void WalletGreen::setLoggerCategory(const std::string& category) {
  logger.emplace(loggerTarget, category);
}

void WalletGreen::wipeSecrets() {
  secureWipe(&viewSecretKey, sizeof(viewSecretKey));
}

// ---- guards

void WalletGreen::ensureInitialized() const {
  if (state != WalletState::INITIALIZED) {
    log(Logging::ERROR) << "WalletGreen is not initialized. Current state: " << state;
    error::throwWalletError(error::NOT_INITIALIZED);
  }
}

void WalletGreen::ensureNotStopped() const {
  if (stopped) {
    log(Logging::ERROR) << "WalletGreen is already stopped";
    error::throwWalletError(error::OPERATION_CANCELLED);
  }
}

void WalletGreen::ensureNotTracking() const {
  if (getTrackingMode() == WalletTrackingMode::TRACKING) {
    log(Logging::ERROR) << "WalletGreen is in tracking mode";
    error::throwWalletError(error::TRACKING_MODE);
  }
}

WalletTrackingMode WalletGreen::getTrackingMode() const {
  // The first record speaks for all of them, because addWallet and the loading of the spend keys
  // refuse to mix tracking and spending addresses. An empty wallet has no mode yet and takes that
  // of its first address.
  if (walletRecords.empty()) {
    return WalletTrackingMode::NO_ADDRESSES;
  }
  return isNullSecretKey(walletRecords.get<RandomAccessIndex>()[0].spendSecretKey) ? WalletTrackingMode::TRACKING
                                                                                   : WalletTrackingMode::NOT_TRACKING;
}

// ---- lifecycle

void WalletGreen::start() {
  log(Logging::INFO) << "Starting container";
  // Only lifts the flag that ensureNotStopped checks. Synchronizing itself is started by load and
  // by the address operations.
  stopped = false;
}

void WalletGreen::stop() {
  log(Logging::INFO) << "Stopping container";
  // The flag is set before the event, so a getEvent woken by it already finds stopped true. The
  // wallet stays open: shutdown checks only that it is initialized and therefore still works after
  // a stop.
  stopped = true;
  eventOccurred.set();
}

void WalletGreen::shutdown() {
  ensureInitialized();
  shutdownInternal();
  // Lets handlers posted before the synchronizer stopped run now and return on the new state,
  // before the logger goes back to the empty category.
  dispatcher.yield();
  log(Logging::INFO) << "Container shut down";
  setLoggerCategory(EMPTY_CATEGORY);
}

void WalletGreen::shutdownInternal() {
  // Must come first: it needs the view key and the records to find its observers, and after it no
  // new notifications arrive while the rest is taken apart.
  stopSynchronizing();
  storage.close();
  dropWalletRecords();
  clearCachedState(true, true);
  // std::queue has no clear, so its content is swapped into a temporary that is destroyed at once.
  std::queue<WalletEvent>().swap(events);
  state = WalletState::NOT_INITIALIZED;
  wipeSecrets();
}

void WalletGreen::stopSynchronizing() {
  // The timer ends before the rest so that it cannot touch balances while the synchronizer and the
  // records go away.
  stopTimeUnlockTimer();
  // The view key observer is registered only while there is at least one address, so an empty
  // wallet has none to remove.
  if (!walletRecords.empty()) {
    try {
      transfersSynchronizer.removeViewKeyObserver(viewPublicKey, this);
    } catch (const std::out_of_range&) {
      // Never registered for this key: nothing to undo.
    }
  }
  stopBlockchainSynchronizer();
  blockchainSynchronizer.removeObserver(this);
}

void WalletGreen::dropWalletRecords() {
  // Spend secrets go with their records, not left in freed memory.
  for (auto it = walletRecords.begin(); it != walletRecords.end(); ++it) {
    // Elements of the set can be changed only through modify. The spend secret is not what the
    // records are looked up by here, so wiping it does not disturb the iteration.
    walletRecords.modify(
        it, [](WalletRecord& record) { secureWipe(&record.spendSecretKey, sizeof(record.spendSecretKey)); });
  }
  walletRecords.clear();
}

void WalletGreen::startBlockchainSynchronizer() {
  // Without addresses there is nothing to scan, and the flag makes a second call do nothing.
  // Callers may therefore call this on every way out without checking first.
  if (!walletRecords.empty() && !synchronizerStarted) {
    log(Logging::DEBUG) << "Starting BlockchainSynchronizer";
    blockchainSynchronizer.start();
    synchronizerStarted = true;
  }
}

void WalletGreen::stopBlockchainSynchronizer() {
  if (synchronizerStarted) {
    log(Logging::DEBUG) << "Stopping BlockchainSynchronizer";
    // The blocking stop is handed to a RemoteTask and get waits for its end. The flag falls only
    // after that, so a stop that throws leaves the synchronizer marked as started.
    System::RemoteTask<void> task(dispatcher, [this] { blockchainSynchronizer.stop(); });
    task.get();
    synchronizerStarted = false;
  }
}

void WalletGreen::subscribeWallets() {
  try {
    log(Logging::DEBUG) << "Subscribing wallets...";
    auto& index = walletRecords.get<RandomAccessIndex>();
    size_t counter = 0;
    // Gives every record its real container in place of the placeholder that a load or a reset
    // left there. The sequence index is not ordered by container, so changing it through modify
    // keeps the iteration valid. The secrets in settings are wiped as soon as the subscription has
    // been made.
    for (auto it = index.begin(); it != index.end(); ++it) {
      SubscriptionSettings settings;
      settings.keys.address.spendPublicKey = it->spendPublicKey;
      settings.keys.address.viewPublicKey = viewPublicKey;
      settings.keys.spendSecretKey = it->spendSecretKey;
      settings.keys.viewSecretKey = viewSecretKey;
      settings.syncStart = scanStartOf(it->creationTimestamp);
      settings.transactionSpendableAge = transactionSpendableAge;
      ITransfersSubscription& subscription = transfersSynchronizer.addSubscription(settings);
      secureWipe(&settings.keys.spendSecretKey, sizeof(settings.keys.spendSecretKey));
      secureWipe(&settings.keys.viewSecretKey, sizeof(settings.keys.viewSecretKey));
      ITransfersContainer* container = &subscription.getContainer();
      index.modify(it, [container](WalletRecord& record) { record.container = container; });
      subscription.addObserver(this);
      ++counter;
      if (counter % 100 == 0) {
        log(Logging::DEBUG) << "Subscribed " << counter << " wallets of " << walletRecords.size();
      }
    }
  } catch (const std::exception& error) {
    log(Logging::ERROR) << "Failed to subscribe wallets: " << error.what();
    // Removes every subscription the synchronizer holds, not only those made before the failure,
    // so the caller starts again from none.
    std::vector<AccountAddress> subscriptions;
    transfersSynchronizer.getSubscriptions(subscriptions);
    for (const auto& address : subscriptions) {
      transfersSynchronizer.removeSubscription(address);
    }
    throw;
  }
}

void WalletGreen::clearCachedState(bool clearTransactions, bool resetState) {
  // The two switches give different results. With clearTransactions the history is emptied;
  // without it, a reset keeps the transactions but cancels them all, and the chain confirms again
  // those it still holds.
  if (clearTransactions) {
    ledgerPart.clear();
  }
  if (!resetState) {
    return;
  }

  size_t placeholder = 0;
  auto& records = walletRecords.get<RandomAccessIndex>();
  for (auto it = records.begin(); it != records.end(); ++it) {
    // Done before the subscriptions are removed, so no record is left pointing to a container that
    // went with its subscription. The rising number gives each record a value of its own.
    records.modify(it, [placeholder](WalletRecord& record) {
      record.container = reinterpret_cast<ITransfersContainer*>(placeholder);
      record.actualBalance = 0;
      record.pendingBalance = 0;
    });
    ++placeholder;
  }

  if (!clearTransactions) {
    ledgerPart.cancelAll();
  }

  std::vector<AccountAddress> subscriptions;
  transfersSynchronizer.getSubscriptions(subscriptions);
  for (const auto& address : subscriptions) {
    transfersSynchronizer.removeSubscription(address);
  }

  uncommittedTransactions.clear();
  unlockJobs.clear();
  fusionCache.clear();
  blockHashes.clear();
  actualBalance = 0;
  pendingBalance = 0;
}

// Forgets only what the chain tells again (balances, unlock jobs, the transfers state, the
// known blocks) and rescans every address from its creation time. The history stays as
// unconfirmed, and delayed transactions stay with their bodies: no rescan could rebuild them.
void WalletGreen::rescanKeepingLocalState() {
  // Copied because clearCachedState below empties both maps; they are put back once it has
  // finished.
  UncommittedTransactionMap delayed = uncommittedTransactions;
  std::unordered_map<size_t, bool> fusions = fusionCache;

  if (!walletRecords.empty()) {
    try {
      transfersSynchronizer.removeViewKeyObserver(viewPublicKey, this);
    } catch (const std::out_of_range&) {
    }
  }
  clearCachedState(false, true);
  // A delayed transaction is still built and not yet sent.
  for (const auto& entry : delayed) {
    // The reset has just cancelled every transaction, so the delayed ones are set back to CREATED.
    // An index past the ledger's end is skipped.
    if (entry.first < ledgerPart.transactions().size()) {
      ledgerPart.setTransactionState(entry.first, WalletTransactionState::CREATED);
    }
  }
  uncommittedTransactions = std::move(delayed);
  fusionCache = std::move(fusions);

  // Each record needs its subscription before the view key observer is added again, the same order
  // as in load.
  subscribeWallets();
  if (!walletRecords.empty()) {
    transfersSynchronizer.addViewKeyObserver(viewPublicKey, this);
  }
  // The reset emptied the list. Genesis goes back in at position 0, so that the position of a hash
  // stays equal to its block height.
  blockHashes.push_back(coinParameters.genesisBlockHash());
  seedKnownPoolTransactions();
  // Saved at once so that the cache on disk knows the present addresses. Otherwise the next load
  // would find keys missing from the cache and reset everything a second time.
  storage.saveWalletCache(WalletSaveLevel::SAVE_EVERYTHING, storage.extra(), cacheParts());
}

std::vector<std::string> WalletGreen::addWallets(const std::vector<NewAddressEntry>& entries) {
  ensureInitialized();
  ensureNotStopped();
  // Records and subscriptions must not change under a running scan. The synchronizer is started
  // again on both ways out, after success and before the rethrow.
  stopBlockchainSynchronizer();

  std::vector<std::string> addresses;
  try {
    uint64_t earliest = std::numeric_limits<uint64_t>::max();
    {
      // One address is written to the file at once; two or more go into memory first and reach the
      // disk with a single flush.
      bool batched = entries.size() > 1;
      if (batched) {
        storage.setAutoFlush(false);
      }
      // On the way out of a failure the records added before it still reach the disk; a
      // flush that fails there is dropped, since a throw from a guard would end the process.
      Common::ScopeGuard restoreFlush([this, batched] {
        if (batched) {
          storage.setAutoFlush(true);
          try {
            storage.flush();
          } catch (const std::exception&) {
          }
        }
      });
      // Entries are added one by one and not undone together: when the third fails, the first two
      // stay in the wallet and in the file, and the caller gets the exception instead of their
      // addresses.
      for (const auto& entry : entries) {
        std::string address = addWallet(entry.spendPublicKey, entry.spendSecretKey, entry.creationTimestamp);
        log(Logging::INFO) << "New wallet added " << address << ", creation timestamp " << entry.creationTimestamp;
        addresses.push_back(std::move(address));
        earliest = std::min(earliest, entry.creationTimestamp);
      }
      if (batched) {
        // Cancelled before the explicit flush, so a failure of that flush reaches the caller
        // instead of being dropped by the guard.
        restoreFlush.cancel();
        storage.setAutoFlush(true);
        storage.flush();
      }
    }

    // An address older than the time limit may have received funds in blocks already scanned, so
    // all is scanned again. With a limit of 500 seconds, one created at 1000 leads to a rescan
    // once the clock is past 1500; a timestamp of 0 does so on any sensible clock. The empty check
    // also keeps the initial maximum out of the sum.
    if (!addresses.empty() && earliest + coinParameters.blockFutureTimeLimitV5() < currentTime()) {
      log(Logging::DEBUG) << "Reset is required";
      rescanKeepingLocalState();
    }
  } catch (const std::exception& error) {
    log(Logging::ERROR) << "Failed to add wallets: " << error.what();
    startBlockchainSynchronizer();
    throw;
  }

  startBlockchainSynchronizer();
  return addresses;
}

std::string WalletGreen::createSingleAddress(const Crypto::PublicKey& spendPublicKey,
                                             const Crypto::SecretKey& spendSecretKey, uint64_t creationTimestamp) {
  NewAddressEntry entry;
  entry.spendPublicKey = spendPublicKey;
  entry.spendSecretKey = spendSecretKey;
  entry.creationTimestamp = creationTimestamp;
  Common::ScopeGuard wipe([&entry] { secureWipe(&entry.spendSecretKey, sizeof(entry.spendSecretKey)); });
  // One entry gives either one address or an exception, so front always has an element.
  return addWallets({entry}).front();
}

std::pair<std::vector<size_t>, std::vector<size_t>>
WalletGreen::detachAddressFromTransactions(const std::string& address) {
  // The callback tells the ledger which transfer addresses belong to this wallet: the text must
  // parse, carry this view key and have a spend key among the records. In the result, second names
  // the transactions whose state has changed, which are logged here; callers also drop their
  // delayed bodies.
  auto detached = ledgerPart.detachAddress(address, [this](const std::string& text) {
    AccountAddress parsed;
    return coinParameters.parseAccountAddress(text, parsed) && parsed.viewPublicKey == viewPublicKey &&
           walletRecords.get<KeysIndex>().count(parsed.spendPublicKey) != 0;
  });
  const auto& transactions = ledgerPart.transactions().get<RandomAccessIndex>();
  for (size_t index : detached.second) {
    log(Logging::DEBUG) << "Transaction state changed, ID " << index << ", hash " << hexText(transactions[index].hash)
                        << ", new state " << transactions[index].state;
  }
  return detached;
}

void WalletGreen::deleteUncommittedTransactions(const std::vector<size_t>& transactionIndexes) {
  for (size_t index : transactionIndexes) {
    uncommittedTransactions.erase(index);
  }
}

void WalletGreen::removeDeletedAddressesTransactions(const std::unordered_set<Crypto::PublicKey>& spendPublicKeys) {
  // Handles addresses the cache still mentions but no key record has. Their texts can be rebuilt
  // because an address is just its spend key joined with the wallet's one view key.
  for (const auto& key : spendPublicKeys) {
    auto result = detachAddressFromTransactions(addressTextOf(key));
    deleteUncommittedTransactions(result.second);
  }
}

void WalletGreen::pushEvent(const WalletEvent& event) {
  // The event is queued before the signal, so a woken getEvent finds it.
  events.push(event);
  eventOccurred.set();
}

// ---- creation, loading, saving

void WalletGreen::initialize(const std::string& path, const std::string& password) {
  Crypto::PublicKey newViewPublicKey;
  Crypto::SecretKey newViewSecretKey;
  // Takes the random generator's mutex itself.
  Crypto::generateKeys(newViewPublicKey, newViewSecretKey);
  // Set right after the generation, so this copy of the secret is wiped on success and on failure
  // alike; initWithKeys has by then taken its own.
  Common::ScopeGuard wipe([&newViewSecretKey] { secureWipe(&newViewSecretKey, sizeof(newViewSecretKey)); });
  initWithKeys(path, password, newViewPublicKey, newViewSecretKey);
  log(Logging::INFO) << "New container initialized, public view key " << hexText(newViewPublicKey);
}

void WalletGreen::initializeWithViewKey(const std::string& path, const std::string& password,
                                        const Crypto::SecretKey& newViewSecretKey) {
  Crypto::PublicKey newViewPublicKey;
  // Only the secret view key is given, so the public one is worked out from it. A value that is
  // not a valid secret key fails here, before a file is made.
  if (!Crypto::secretKeyToPublicKey(newViewSecretKey, newViewPublicKey)) {
    log(Logging::ERROR) << "initializeWithViewKey("
                        << ") Failed to convert secret key to public key";
    error::throwWalletError(error::KEY_GENERATION_ERROR);
  }
  initWithKeys(path, password, newViewPublicKey, newViewSecretKey);
  log(Logging::INFO) << "Container initialized with view secret key, public view key " << hexText(newViewPublicKey);
}

void WalletGreen::initWithKeys(const std::string& path, const std::string& password,
                               const Crypto::PublicKey& newViewPublicKey, const Crypto::SecretKey& newViewSecretKey) {
  if (state != WalletState::NOT_INITIALIZED) {
    log(Logging::ERROR) << "Failed to initialize with keys: already initialized. Current state: " << state;
    error::throwWalletError(error::ALREADY_INITIALIZED);
  }
  ensureNotStopped();

  // The file comes first: if it cannot be created, the exception leaves here with the keys, the
  // logger category and the state unchanged, and another attempt can follow.
  storage.create(path, password, newViewPublicKey, newViewSecretKey, currentTime());
  viewPublicKey = newViewPublicKey;
  viewSecretKey = newViewSecretKey;
  setLoggerCategory("WalletGreen/" + hexOf(newViewPublicKey).substr(0, 5));

  // Puts genesis at position 0, so that a hash's position in the list is its block height. The
  // queries by block rely on that.
  blockHashes.push_back(coinParameters.genesisBlockHash());
  blockchainSynchronizer.addObserver(this);
  state = WalletState::INITIALIZED;
  startTimeUnlockTimer();
}

void WalletGreen::load(const std::string& path, const std::string& password) {
  std::string extra;
  load(path, password, extra);
}

void WalletGreen::load(const std::string& path, const std::string& password, std::string& extra) {
  log(Logging::INFO) << "Loading container...";
  if (state != WalletState::NOT_INITIALIZED) {
    log(Logging::ERROR) << "Failed to load: already initialized. Current state: " << state;
    error::throwWalletError(error::WRONG_STATE);
  }
  ensureNotStopped();
  stopBlockchainSynchronizer();

  // Whatever fails before the state turns INITIALIZED leaves no records, no open file and no
  // subscription behind, so a second load (another password) starts clean.
  Common::ScopeGuard disposeOnFailure([this] {
    try {
      storage.close();
    } catch (const std::exception&) {
    }
    // With the records gone first, clearCachedState has no containers to reset and only drops the
    // history, the subscriptions, the jobs and the block hashes.
    walletRecords.clear();
    clearCachedState(true, true);
  });

  int version = storage.open(path, password);
  // An old file is converted instead of read as a container. Since version keeps its old value,
  // the cache step below is skipped for it.
  if (version < WALLET_CONTAINER_VERSION) {
    convertWalletFile();
    extra.clear();
  } else {
    loadContainerKeys();
    // The subscriptions must exist before the cache is read, because loading it fills in the state
    // of records that are already subscribed.
    subscribeWallets();
  }

  if (version == WALLET_CONTAINER_VERSION && storage.hasCache()) {
    try {
      std::unordered_set<Crypto::PublicKey> addedKeys;
      std::unordered_set<Crypto::PublicKey> deletedKeys;
      storage.loadWalletCache(cacheParts(), addedKeys, deletedKeys, extra);
      // The cached scan state does not cover these addresses, so it is given up: the history stays
      // as cancelled, the balances go to zero and every address is subscribed afresh.
      if (!addedKeys.empty()) {
        log(Logging::WARNING) << "Found addresses not saved in container cache. Resynchronize container";
        clearCachedState(false, true);
        subscribeWallets();
      }
      // Comes after the reset, which keeps the ledger, so the transfers of deleted addresses can
      // still be found and detached whether or not keys were added as well.
      if (!deletedKeys.empty()) {
        log(Logging::WARNING) << "Found deleted addresses saved in container cache. Remove its transactions";
        removeDeletedAddressesTransactions(deletedKeys);
      }
      // Writes the repaired state back, so that the next load finds key records and cache in
      // agreement and need not do this again.
      if (!addedKeys.empty() || !deletedKeys.empty()) {
        storage.saveWalletCache(WalletSaveLevel::SAVE_EVERYTHING, extra, cacheParts());
      }
    } catch (const std::exception& error) {
      log(Logging::ERROR) << "Failed to load cache: " << error.what() << ", reset wallet data";
      // The keys are intact, so the wallet opens; the file as found is kept for inspection
      // before any save replaces it.
      storage.keepDamagedFile();
      extra.clear();
      // A failed read may have filled some of the parts already, so everything is emptied and
      // subscribed anew. The wallet then opens with its addresses and without any history.
      clearCachedState(true, true);
      subscribeWallets();
    }
  }

  blockchainSynchronizer.addObserver(this);
  seedKnownPoolTransactions();
  if (!walletRecords.empty()) {
    // With addresses, the block list comes from what the synchronizer already knows for the view
    // key. The empty wallet has no such source and starts from genesis alone, and its synchronizer
    // stays off until an address is added.
    transfersSynchronizer.addViewKeyObserver(viewPublicKey, this);
    appendKnownBlockHashes();
    startBlockchainSynchronizer();
  } else {
    blockHashes.push_back(coinParameters.genesisBlockHash());
    log(Logging::DEBUG) << "Add genesis block hash to blockchain";
  }

  // Remembered so that a rescan, which saves without the caller, writes the same extra bytes
  // again.
  storage.setExtra(extra);
  state = WalletState::INITIALIZED;
  disposeOnFailure.cancel();
  // Needs the subscriptions and the outputs that came with the cache, so it runs only once loading
  // is complete.
  rebuildTimeUnlockJobs();
  startTimeUnlockTimer();

  log(Logging::INFO) << "Container loaded, view public key " << hexText(viewPublicKey) << ", wallet count "
                     << walletRecords.size() << ", actual balance " << coinParameters.formatAmount(actualBalance)
                     << ", pending balance " << coinParameters.formatAmount(pendingBalance);
}

void WalletGreen::loadContainerKeys() {
  try {
    // The callback runs before the spend keys are read, so a failure there comes when the view
    // secret and the category are already set. The handler below wipes the one and resets the
    // other.
    storage.loadContainerKeys(walletRecords, [this](const KeyRecord& viewKeys) {
      viewPublicKey = viewKeys.publicKey;
      viewSecretKey = viewKeys.secretKey;
      setLoggerCategory("WalletGreen/" + hexOf(viewPublicKey).substr(0, 5));
    });
  } catch (const std::exception&) {
    secureWipe(&viewSecretKey, sizeof(viewSecretKey));
    setLoggerCategory(EMPTY_CATEGORY);
    throw;
  }
}

WalletCacheParts WalletGreen::cacheParts() {
  // Everything in here refers to live members, so the result is meant for a single call and for a
  // time when the synchronizer stands still. Of the unlock jobs only those by height are passed;
  // the ones by time are rebuilt after a load.
  return WalletCacheParts{actualBalance,           pendingBalance, walletRecords,          transfersSynchronizer,
                          unlockJobs.heightJobs(), ledgerPart,     uncommittedTransactions};
}

void WalletGreen::save(WalletSaveLevel saveLevel, const std::string& extra) {
  log(Logging::INFO) << "Saving container...";
  ensureInitialized();
  ensureNotStopped();
  // The cache is read from live state, so the scan has to stand still while it is written. It
  // resumes after a failure as well; without addresses the restart does nothing.
  stopBlockchainSynchronizer();
  try {
    storage.saveWalletCache(saveLevel, extra, cacheParts());
  } catch (const std::exception& error) {
    log(Logging::ERROR) << "Failed to save container: " << error.what();
    startBlockchainSynchronizer();
    throw;
  }
  startBlockchainSynchronizer();
  log(Logging::INFO) << "Container saved";
}

void WalletGreen::exportWallet(const std::string& path, bool encrypt, WalletSaveLevel saveLevel,
                               const std::string& extra) {
  log(Logging::INFO) << "Exporting container...";
  ensureInitialized();
  ensureNotStopped();
  // Stopped for the same reason as in save: the export writes its cache from the live state and
  // copies the key records from the open file.
  stopBlockchainSynchronizer();

  try {
    storage.exportWallet(path, encrypt, saveLevel, extra, cacheParts());
  } catch (const std::exception& error) {
    log(Logging::ERROR) << "Failed to export container: " << error.what();
    startBlockchainSynchronizer();
    throw;
  }

  startBlockchainSynchronizer();
  log(Logging::INFO) << "Container exported";
}

void WalletGreen::changePassword(const std::string& oldPassword, const std::string& newPassword) {
  ensureInitialized();
  ensureNotStopped();
  if (!storage.hasPassword(oldPassword)) {
    log(Logging::ERROR) << "Failed to change password: the old password is wrong";
    error::throwWalletError(error::WRONG_PASSWORD);
  }
  // Tested after the old password, so a wrong one is reported even when both arguments are equal.
  // For a real match, the file is not rewritten for nothing.
  if (oldPassword == newPassword) {
    return;
  }

  storage.changePassword(newPassword);
  log(Logging::INFO) << "Container password changed";
  storage.warnOfKeptOldWalletFile();
}

void WalletGreen::seedKnownPoolTransactions() {
  // Tells the synchronizer the hashes of the delayed transactions this wallet holds. A body whose
  // hash cannot be computed is passed over.
  std::unordered_set<Crypto::Hash> hashes;
  for (const auto& entry : uncommittedTransactions) {
    Crypto::Hash hash;
    if (computeObjectHash(entry.second, hash)) {
      hashes.insert(hash);
    }
  }
  transfersSynchronizer.seedKnownPoolTransactions(hashes);
}

void WalletGreen::appendKnownBlockHashes() {
  for (const auto& hash : transfersSynchronizer.getViewKeyKnownBlocks(viewPublicKey)) {
    blockHashes.push_back(hash);
  }
}

// ---- addresses

std::string WalletGreen::addressTextOf(const Crypto::PublicKey& spendPublicKey) const {
  // All addresses of the wallet share one view key, so the spend key alone tells them apart.
  AccountAddress address;
  address.spendPublicKey = spendPublicKey;
  address.viewPublicKey = viewPublicKey;
  return coinParameters.formatAccountAddress(address);
}

AccountAddress WalletGreen::parseAddress(const std::string& address) const {
  return parseAddressOrThrow(address, coinParameters, [this](Logging::LogLevel level) { return log(level); });
}

AccountAddress WalletGreen::parseAddressText(const std::string& address) const {
  AccountAddress parsed;
  if (!coinParameters.parseAccountAddress(address, parsed)) {
    log(Logging::ERROR) << "Failed to parse address: " << address;
    error::throwWalletError(error::BAD_ADDRESS);
  }
  return parsed;
}

const WalletRecord& WalletGreen::findRecordByAddress(const AccountAddress& address) const {
  const auto& index = walletRecords.get<KeysIndex>();
  // Only the spend key is looked up. An address text with a different view key but a known spend
  // key still finds the record.
  auto found = index.find(address.spendPublicKey);
  if (found == index.end()) {
    log(Logging::ERROR) << "Failed to get wallet: not found. Spend public key " << hexText(address.spendPublicKey);
    error::throwWalletError(error::WALLET_NOT_FOUND);
  }
  return *found;
}

std::string WalletGreen::addWallet(const Crypto::PublicKey& spendPublicKey, const Crypto::SecretKey& spendSecretKey,
                                   uint64_t creationTimestamp) {
  WalletTrackingMode mode = getTrackingMode();
  bool nullKey = isNullSecretKey(spendSecretKey);
  // An empty wallet accepts both kinds, and its first address settles the mode. After that a null
  // secret is refused in a spending wallet and a real one in a tracking wallet.
  if ((mode == WalletTrackingMode::TRACKING && !nullKey) || (mode == WalletTrackingMode::NOT_TRACKING && nullKey)) {
    log(Logging::ERROR) << "Failed to add wallet: incompatible tracking mode and spend secret key, tracking mode="
                        << mode << ", spendSecretKey " << (nullKey ? "is null" : "is not null");
    error::throwWalletError(error::WRONG_PARAMETERS);
  }

  std::string address = addressTextOf(spendPublicKey);
  if (walletRecords.get<KeysIndex>().count(spendPublicKey) != 0) {
    log(Logging::ERROR) << "Failed to add wallet: address already exists, " << address;
    error::throwWalletError(error::ADDRESS_ALREADY_EXISTS);
  }

  // The key reaches the file before anything is subscribed. Each later step that fails is undone
  // in the handler below, down to this record.
  storage.addKeyRecord(spendPublicKey, spendSecretKey, creationTimestamp);

  AccountAddress accountAddress;
  accountAddress.spendPublicKey = spendPublicKey;
  accountAddress.viewPublicKey = viewPublicKey;
  bool subscribed = false;
  try {
    SubscriptionSettings settings;
    settings.keys.address = accountAddress;
    settings.keys.spendSecretKey = spendSecretKey;
    settings.keys.viewSecretKey = viewSecretKey;
    settings.syncStart = scanStartOf(creationTimestamp);
    settings.transactionSpendableAge = transactionSpendableAge;
    Common::ScopeGuard wipe([&settings] {
      secureWipe(&settings.keys.spendSecretKey, sizeof(settings.keys.spendSecretKey));
      secureWipe(&settings.keys.viewSecretKey, sizeof(settings.keys.viewSecretKey));
    });

    ITransfersSubscription& subscription = transfersSynchronizer.addSubscription(settings);
    // Tells the handler below whether there is a subscription to remove, since the failure may
    // also come from addSubscription itself.
    subscribed = true;
    ITransfersContainer* container = &subscription.getContainer();
    subscription.addObserver(this);

    WalletRecord record;
    record.spendPublicKey = spendPublicKey;
    record.spendSecretKey = spendSecretKey;
    record.container = container;
    record.creationTimestamp = creationTimestamp;
    walletRecords.get<RandomAccessIndex>().push_back(record);
    secureWipe(&record.spendSecretKey, sizeof(record.spendSecretKey));
    log(Logging::DEBUG) << "Wallet count " << walletRecords.size();

    // The first address registers the view key observer, through which blocks and transactions are
    // reported, and takes over the blocks already known for that key. Later addresses share both.
    if (walletRecords.size() == 1) {
      transfersSynchronizer.addViewKeyObserver(viewPublicKey, this);
      for (const auto& hash : transfersSynchronizer.getViewKeyKnownBlocks(viewPublicKey)) {
        blockHashes.push_back(hash);
      }
    }
  } catch (const std::exception& error) {
    (*logger)(Logging::ERROR, Logging::DEFAULT) << "Failed to add wallet: " << error.what();
    // Undo all of it: a subscription left without its record would later fail every
    // lookup of its container.
    auto& keys = walletRecords.get<KeysIndex>();
    // Duplicates were refused above, so a record found under this key is the one this call added.
    auto found = keys.find(spendPublicKey);
    if (found != keys.end()) {
      keys.erase(found);
    }
    if (subscribed) {
      transfersSynchronizer.removeSubscription(accountAddress);
    }
    try {
      // The record written by this call is still the last in the file, so removing the last one
      // undoes exactly that. A failure here is only logged, and the first error is the one passed
      // on.
      storage.removeLastKeyRecord();
    } catch (const std::exception&) {
      (*logger)(Logging::ERROR, Logging::DEFAULT) << "Failed to rollback adding wallet to storage";
    }
    throw;
  }

  log(Logging::DEBUG) << "Wallet added " << address << ", creation timestamp " << creationTimestamp;
  return address;
}

std::string WalletGreen::createAddress(const Crypto::PublicKey& spendPublicKey) {
  if (!Crypto::checkKey(spendPublicKey)) {
    log(Logging::ERROR) << "createAddress(" << hexText(spendPublicKey) << ") Wrong public key format";
    error::throwWalletError(error::WRONG_PARAMETERS, "Wrong public key format");
  }
  // Without a secret this makes a tracking address, which a spending wallet refuses. The creation
  // time of 0 means unknown, so the chain is scanned from its start.
  return createSingleAddress(spendPublicKey, Crypto::SecretKey{}, 0);
}

std::string WalletGreen::createAddress(const Crypto::SecretKey& spendSecretKey) {
  Crypto::PublicKey spendPublicKey;
  if (!Crypto::secretKeyToPublicKey(spendSecretKey, spendPublicKey)) {
    log(Logging::ERROR) << "createAddress("
                        << ") Failed to convert secret key to public key";
    error::throwWalletError(error::KEY_GENERATION_ERROR);
  }
  // The age of a key brought in from outside is unknown. The time 0 makes addWallets rescan, so
  // that earlier payments to it are found.
  return createSingleAddress(spendPublicKey, spendSecretKey, 0);
}

std::string WalletGreen::createAddress() {
  Crypto::PublicKey spendPublicKey;
  Crypto::SecretKey spendSecretKey;
  // Takes the random generator's mutex itself.
  Crypto::generateKeys(spendPublicKey, spendSecretKey);
  Common::ScopeGuard wipe([&spendSecretKey] { secureWipe(&spendSecretKey, sizeof(spendSecretKey)); });
  // A newly generated key cannot have received anything yet, so the present time is given and no
  // rescan is needed.
  return createSingleAddress(spendPublicKey, spendSecretKey, currentTime());
}

std::vector<std::string> WalletGreen::createAddressList(const std::vector<Crypto::SecretKey>& spendSecretKeys) {
  std::vector<NewAddressEntry> entries;
  Common::ScopeGuard wipe([&entries] {
    for (auto& entry : entries) {
      secureWipe(&entry.spendSecretKey, sizeof(entry.spendSecretKey));
    }
  });
  // Reserving all the space first keeps the vector from growing, which would leave copies of
  // secrets behind in freed memory that the guard above cannot reach.
  entries.reserve(spendSecretKeys.size());
  for (const auto& secretKey : spendSecretKeys) {
    NewAddressEntry entry;
    // Every secret is converted before addWallets is called, so one invalid key in the list means
    // that none of the addresses is added.
    if (!Crypto::secretKeyToPublicKey(secretKey, entry.spendPublicKey)) {
      log(Logging::ERROR) << "createAddressList(): failed to convert secret key to public key";
      error::throwWalletError(error::KEY_GENERATION_ERROR);
    }
    entry.spendSecretKey = secretKey;
    entry.creationTimestamp = 0;
    entries.push_back(entry);
    secureWipe(&entry.spendSecretKey, sizeof(entry.spendSecretKey));
  }
  return addWallets(entries);
}

void WalletGreen::deleteAddress(const std::string& address) {
  ensureInitialized();
  ensureNotStopped();
  AccountAddress parsed = parseAddressText(address);
  auto& keys = walletRecords.get<KeysIndex>();
  auto found = keys.find(parsed.spendPublicKey);
  if (found == keys.end()) {
    log(Logging::ERROR) << "Failed to delete wallet: address not found " << address;
    error::throwWalletError(error::OBJECT_NOT_FOUND);
  }

  stopBlockchainSynchronizer();

  // The totals are sums over the records, so this address's share must be taken off while its
  // record still holds the amounts.
  actualBalance -= found->actualBalance;
  pendingBalance -= found->pendingBalance;
  if (found->actualBalance != 0 || found->pendingBalance != 0) {
    log(Logging::INFO) << "Container balance updated, actual " << coinParameters.formatAmount(actualBalance)
                       << ", pending " << coinParameters.formatAmount(pendingBalance);
  }

  // Key records in the file follow the order of the random access index, so the position there is
  // the record to erase. It has to be worked out before the record itself goes.
  auto position = walletRecords.project<RandomAccessIndex>(found);
  uint64_t addressIndex = static_cast<uint64_t>(position - walletRecords.get<RandomAccessIndex>().begin());
  storage.eraseKeyRecord(addressIndex);

  // The subscription is keyed by the container's view key, whatever view key the text had.
  AccountAddress own;
  own.spendPublicKey = parsed.spendPublicKey;
  own.viewPublicKey = viewPublicKey;
  // The last address takes the view key observer with it; addWallet registers it again when the
  // next first address comes.
  if (walletRecords.size() == 1) {
    try {
      transfersSynchronizer.removeViewKeyObserver(viewPublicKey, this);
    } catch (const std::out_of_range&) {
    }
  }
  transfersSynchronizer.removeSubscription(own);

  ITransfersContainer* container = found->container;
  unlockJobs.eraseContainer(container);
  // Detaching gives two lists: first holds the transactions that get a change event at the end,
  // second those whose delayed bodies are dropped at once, since they can no longer be sent.
  auto detached = detachAddressFromTransactions(addressTextOf(parsed.spendPublicKey));
  deleteUncommittedTransactions(detached.second);

  // The secret is overwritten before the record is freed, as erase alone would leave its bytes in
  // memory.
  keys.modify(found, [](WalletRecord& record) { secureWipe(&record.spendSecretKey, sizeof(record.spendSecretKey)); });
  keys.erase(found);
  log(Logging::DEBUG) << "Wallet count " << walletRecords.size();

  if (!walletRecords.empty()) {
    startBlockchainSynchronizer();
  } else {
    // With no address left nothing is followed, so the known blocks go back to genesis only, as in
    // a newly created wallet.
    blockHashes.clear();
    blockHashes.push_back(coinParameters.genesisBlockHash());
  }

  // Events are queued last, so a listener that reacts to one sees the address gone and the
  // balances already reduced.
  for (size_t index : detached.first) {
    WalletEvent event;
    event.type = WalletEventKind::TRANSACTION_CHANGED;
    event.transactionUpdated.transactionIndex = index;
    pushEvent(event);
  }
  log(Logging::INFO) << "Wallet deleted " << address;
}

// ---- queries

size_t WalletGreen::getAddressCount() const {
  ensureInitialized();
  ensureNotStopped();
  return walletRecords.size();
}

std::string WalletGreen::getAddress(size_t index) const {
  ensureInitialized();
  ensureNotStopped();
  // A bad index gives the generic invalid_argument here, while getTransaction by index gives the
  // wallet's own INDEX_OUT_OF_RANGE. Code that tells errors apart has to know both.
  if (index >= walletRecords.size()) {
    log(Logging::ERROR) << "Failed to get address: invalid address index " << index;
    throw std::system_error(std::make_error_code(std::errc::invalid_argument));
  }
  return addressTextOf(walletRecords.get<RandomAccessIndex>()[index].spendPublicKey);
}

KeyPair WalletGreen::getAddressSpendKey(const std::string& address) const {
  ensureInitialized();
  ensureNotStopped();
  AccountAddress parsed = parseAddressText(address);
  const auto& keys = walletRecords.get<KeysIndex>();
  auto found = keys.find(parsed.spendPublicKey);
  if (found == keys.end()) {
    log(Logging::ERROR) << "Failed to get address spend key: address not found " << address;
    error::throwWalletError(error::OBJECT_NOT_FOUND);
  }
  // Returns a copy of the secret, which the caller then has to look after. In a tracking wallet
  // the secret half is null.
  return {found->spendPublicKey, found->spendSecretKey};
}

KeyPair WalletGreen::getAddressSpendKey(size_t index) const {
  ensureInitialized();
  ensureNotStopped();
  if (index >= walletRecords.size()) {
    log(Logging::ERROR) << "Failed to get address spend key: invalid address index " << index;
    throw std::system_error(std::make_error_code(std::errc::invalid_argument));
  }
  const WalletRecord& record = walletRecords.get<RandomAccessIndex>()[index];
  return {record.spendPublicKey, record.spendSecretKey};
}

KeyPair WalletGreen::getViewKey() const {
  ensureInitialized();
  ensureNotStopped();
  return {viewPublicKey, viewSecretKey};
}

uint64_t WalletGreen::getActualBalance(const std::string& address) const {
  ensureInitialized();
  ensureNotStopped();
  return findRecordByAddress(parseAddressText(address)).actualBalance;
}

uint64_t WalletGreen::getActualBalance() const {
  ensureInitialized();
  ensureNotStopped();
  // A running total, kept by updateBalance and deleteAddress, so nothing is summed here.
  return actualBalance;
}

uint64_t WalletGreen::getPendingBalance(const std::string& address) const {
  ensureInitialized();
  ensureNotStopped();
  return findRecordByAddress(parseAddressText(address)).pendingBalance;
}

uint64_t WalletGreen::getPendingBalance() const {
  ensureInitialized();
  ensureNotStopped();
  return pendingBalance;
}

size_t WalletGreen::getTransactionCount() const {
  ensureInitialized();
  ensureNotStopped();
  return ledgerPart.transactions().size();
}

size_t WalletGreen::indexOfTransaction(const Crypto::Hash& transactionHash) const {
  const auto& hashes = ledgerPart.transactions().get<TransactionIndex>();
  auto found = hashes.find(transactionHash);
  if (found == hashes.end()) {
    log(Logging::ERROR) << "Failed to get transaction ID: hash not found. Transaction hash "
                        << hexText(transactionHash);
    throw std::system_error(std::make_error_code(std::errc::invalid_argument));
  }
  // Turns the position in the hash index into one in the sequence; its distance from the start is
  // the transaction ID that the other methods and the events use.
  auto position = ledgerPart.transactions().project<RandomAccessIndex>(found);
  return static_cast<size_t>(position - ledgerPart.transactions().get<RandomAccessIndex>().begin());
}

std::vector<TransactionTransfer> WalletGreen::transfersOf(size_t transactionIndex) const {
  std::vector<TransactionTransfer> result;
  // The transfers of one transaction lie side by side in the ledger's list, so a pair of iterators
  // describes them all.
  auto run = ledgerPart.transferRunOf(transactionIndex);
  for (auto it = run.first; it != run.second; ++it) {
    result.push_back(it->second);
  }
  return result;
}

TransactionAndTransfers WalletGreen::getTransaction(const Crypto::Hash& transactionHash) const {
  ensureInitialized();
  ensureNotStopped();
  const auto& hashes = ledgerPart.transactions().get<TransactionIndex>();
  auto found = hashes.find(transactionHash);
  if (found == hashes.end()) {
    log(Logging::ERROR) << "Failed to get transaction: not found. Transaction hash " << hexText(transactionHash);
    error::throwWalletError(error::OBJECT_NOT_FOUND, "Transaction not found");
  }
  TransactionAndTransfers result;
  result.transaction = *found;
  result.transfers = transfersOf(indexOfTransaction(transactionHash));
  return result;
}

WalletTransaction WalletGreen::getTransaction(size_t transactionIndex) const {
  ensureInitialized();
  ensureNotStopped();
  if (transactionIndex >= ledgerPart.transactions().size()) {
    log(Logging::ERROR) << "Failed to get transaction: invalid index " << transactionIndex
                        << ". Number of transactions: " << ledgerPart.transactions().size();
    error::throwWalletError(error::INDEX_OUT_OF_RANGE);
  }
  return ledgerPart.transactions().get<RandomAccessIndex>()[transactionIndex];
}

size_t WalletGreen::getTransactionTransferCount(size_t transactionIndex) const {
  ensureInitialized();
  ensureNotStopped();
  auto run = ledgerPart.transferRunOf(transactionIndex);
  return static_cast<size_t>(run.second - run.first);
}

TransactionTransfer WalletGreen::getTransactionTransfer(size_t transactionIndex, size_t transferIndex) const {
  ensureInitialized();
  ensureNotStopped();
  auto run = ledgerPart.transferRunOf(transactionIndex);
  size_t count = static_cast<size_t>(run.second - run.first);
  // The index counts within this transaction's own run, not in the whole list: with three
  // transfers, 0 to 2 are accepted.
  if (transferIndex >= count) {
    log(Logging::ERROR) << "Failed to get transfer: invalid transfer index " << transferIndex << ". Transaction index "
                        << transactionIndex << " transfer count " << count;
    throw std::system_error(std::make_error_code(std::errc::invalid_argument));
  }
  return (run.first + static_cast<std::ptrdiff_t>(transferIndex))->second;
}

std::vector<BlockTransactions> WalletGreen::collectBlockTransactions(uint32_t blockIndex, size_t count) const {
  if (count == 0) {
    log(Logging::ERROR) << "Bad argument: block count must be greater than zero";
    error::throwWalletError(error::WRONG_PARAMETERS, "blocks count must be greater than zero");
  }
  std::vector<BlockTransactions> result;
  // A block not known yet is no error and gives an empty list, unlike a count of zero, which is
  // refused above.
  if (blockIndex >= blockHashes.size()) {
    return result;
  }
  // The range is cut at the last known block: from block 95 with a count of 10 and 100 blocks
  // known, stop is 100 and five entries come back.
  uint64_t stop = std::min<uint64_t>(static_cast<uint64_t>(blockIndex) + count, blockHashes.size());
  const auto& heights = ledgerPart.transactions().get<BlockHeightIndex>();
  const auto& hashes = blockHashes.get<RandomAccessIndex>();
  for (uint64_t block = blockIndex; block < stop; ++block) {
    BlockTransactions entry;
    entry.blockHash = hashes[block];
    // The position in the block list serves as the height to look up. A block without transactions
    // of this wallet still gets its entry, with an empty list.
    auto range = heights.equal_range(static_cast<uint32_t>(block));
    entry.transactions = succeededInIndexOrder(range.first, range.second);
    result.push_back(std::move(entry));
  }
  return result;
}

template <typename HeightIterator> std::vector<TransactionAndTransfers>
WalletGreen::succeededInIndexOrder(HeightIterator first, HeightIterator last) const {
  // Transactions of one height are listed by their index, which a load keeps: the height
  // index orders them by when each last moved there, which differs live and after a load.
  const auto& byIndex = ledgerPart.transactions().get<RandomAccessIndex>();
  std::vector<size_t> indexes;
  // The height index also holds failed, cancelled and other transactions, so only the succeeded
  // ones are taken. Their positions are collected first so that they can be sorted.
  for (auto it = first; it != last; ++it) {
    if (it->state == WalletTransactionState::SUCCEEDED) {
      indexes.push_back(
          static_cast<size_t>(ledgerPart.transactions().project<RandomAccessIndex>(it) - byIndex.begin()));
    }
  }
  std::sort(indexes.begin(), indexes.end());

  std::vector<TransactionAndTransfers> result;
  result.reserve(indexes.size());
  for (size_t index : indexes) {
    TransactionAndTransfers item;
    item.transaction = byIndex[index];
    item.transfers = transfersOf(index);
    result.push_back(std::move(item));
  }
  return result;
}

std::vector<BlockTransactions> WalletGreen::getTransactions(uint32_t blockIndex, size_t count) const {
  ensureInitialized();
  ensureNotStopped();
  return collectBlockTransactions(blockIndex, count);
}

std::vector<BlockTransactions> WalletGreen::getTransactions(const Crypto::Hash& blockHash, size_t count) const {
  ensureInitialized();
  ensureNotStopped();
  const auto& byHash = blockHashes.get<TransactionIndex>();
  auto found = byHash.find(blockHash);
  // An unknown hash gives an empty result before the count is looked at, so a count of zero is
  // refused only for a block that is known.
  if (found == byHash.end()) {
    return {};
  }
  auto position = blockHashes.project<RandomAccessIndex>(found);
  return collectBlockTransactions(static_cast<uint32_t>(position - blockHashes.get<RandomAccessIndex>().begin()),
                                  count);
}

std::vector<Crypto::Hash> WalletGreen::getBlockHashes(uint32_t blockIndex, size_t count) const {
  ensureInitialized();
  ensureNotStopped();
  std::vector<Crypto::Hash> result;
  const auto& hashes = blockHashes.get<RandomAccessIndex>();
  // Checked first because the iterator arithmetic below must not go past the end. A count of zero
  // is allowed here and gives an empty list.
  if (blockIndex >= hashes.size()) {
    return result;
  }
  uint64_t stop = std::min<uint64_t>(static_cast<uint64_t>(blockIndex) + count, hashes.size());
  result.assign(hashes.begin() + blockIndex, hashes.begin() + static_cast<std::ptrdiff_t>(stop));
  return result;
}

uint32_t WalletGreen::getBlockCount() const {
  ensureInitialized();
  ensureNotStopped();
  return static_cast<uint32_t>(blockHashes.size());
}

std::vector<TransactionAndTransfers> WalletGreen::getUnconfirmedTransactions() const {
  ensureInitialized();
  ensureNotStopped();
  const auto& heights = ledgerPart.transactions().get<BlockHeightIndex>();
  // Unconfirmed transactions carry a special height, and the range runs from that value to the end
  // of the height index. The result leaves out those that did not succeed, delayed ones included.
  return succeededInIndexOrder(heights.lower_bound(WALLET_UNCONFIRMED_TRANSACTION_HEIGHT), heights.end());
}

std::vector<size_t> WalletGreen::getDelayedTransactionIds() const {
  ensureInitialized();
  ensureNotStopped();
  ensureNotTracking();
  std::vector<size_t> result;
  for (const auto& entry : uncommittedTransactions) {
    result.push_back(entry.first);
  }
  return result;
}

// ---- events

WalletEvent WalletGreen::getEvent() {
  ensureInitialized();
  ensureNotStopped();
  // The queue is tested again after each wake-up, because another waiter may have taken the event
  // first. Clearing the signal after the wait makes the next wait block until something new is
  // pushed.
  while (events.empty()) {
    eventOccurred.wait();
    eventOccurred.clear();
    // A waiter woken by stop is the normal end of an event loop, not a misuse: no error line.
    if (stopped) {
      error::throwWalletError(error::OPERATION_CANCELLED);
    }
  }
  WalletEvent event = events.front();
  events.pop();
  return event;
}

// ---- synchronization: entry points on the synchronizer's worker, handlers on the dispatcher

void WalletGreen::onError(ITransfersSubscription*, uint32_t height, std::error_code error) {
  log(Logging::ERROR) << "Synchronization error: " << error.category().name() << ":" << error.value() << ", "
                      << error.message() << ", height " << height;
}

// Nothing is done for a single subscription. The overload that takes the view key handles the same
// update once for all the containers concerned.
void WalletGreen::onTransactionUpdated(ITransfersSubscription*, const Crypto::Hash&) {
}

void WalletGreen::onTransactionDeleted(ITransfersSubscription* object, const Crypto::Hash& transactionHash) {
  // The hash is captured by value, since the reference is good only during this callback while the
  // handler runs later on the dispatcher. The other notifications below copy their arguments for
  // the same reason.
  dispatcher.remoteSpawn([this, object, transactionHash] { transactionDeleted(object, transactionHash); });
}

void WalletGreen::synchronizationProgressUpdated(uint32_t processedBlockCount, uint32_t totalBlockCount) {
  dispatcher.remoteSpawn([this, processedBlockCount, totalBlockCount] {
    onSynchronizationProgressUpdated(processedBlockCount, totalBlockCount);
  });
}

void WalletGreen::synchronizationCompleted(std::error_code result) {
  dispatcher.remoteSpawn([this, result] { onSynchronizationCompleted(result); });
}

void WalletGreen::onBlocksAdded(const Crypto::PublicKey&, const std::vector<Crypto::Hash>& addedBlockHashes) {
  dispatcher.remoteSpawn([this, addedBlockHashes] { blocksAdded(addedBlockHashes); });
}

void WalletGreen::onBlockchainDetach(const Crypto::PublicKey&, uint32_t blockIndex) {
  dispatcher.remoteSpawn([this, blockIndex] { blocksRollback(blockIndex); });
}

void WalletGreen::onTransactionDeleteBegin(const Crypto::PublicKey&, Crypto::Hash transactionHash) {
  dispatcher.remoteSpawn([this, transactionHash] { transactionDeleteBegin(transactionHash); });
}

void WalletGreen::onTransactionDeleteEnd(const Crypto::PublicKey&, Crypto::Hash transactionHash) {
  dispatcher.remoteSpawn([this, transactionHash] { transactionDeleteEnd(transactionHash); });
}

void WalletGreen::onTransactionUpdated(const Crypto::PublicKey&, const Crypto::Hash& transactionHash,
                                       const std::vector<ITransfersContainer*>& containers) {
  // Read here, on the worker: the containers are only safe to read while the synchronizer
  // holds them still.
  TransactionInfo info;
  std::vector<ContainerTransactionAmounts> amounts;
  for (ITransfersContainer* container : containers) {
    uint64_t amountIn = 0;
    uint64_t amountOut = 0;
    // Containers that do not know the transaction are passed over; if none knows it, no handler is
    // posted.
    if (!container->getTransactionInformation(transactionHash, info, &amountIn, &amountOut)) {
      continue;
    }
    ContainerTransactionAmounts entry;
    entry.container = container;
    // Spent amounts are stored as negative, so a plain sum gives the effect on the balance: 50
    // spent and 20 received become -50 and +20, together -30.
    entry.inputAmount = -static_cast<int64_t>(amountIn);
    entry.outputAmount = static_cast<int64_t>(amountOut);
    amounts.push_back(entry);
  }
  if (amounts.empty()) {
    return;
  }
  dispatcher.remoteSpawn([this, info, amounts] { transactionUpdated(info, amounts); });
}

void WalletGreen::onSynchronizationProgressUpdated(uint32_t processedBlockCount, uint32_t totalBlockCount) {
  // The guard lets one handler at a time work on the wallet, even when a handler has to wait in
  // between. The state is checked only after it is held, because a shutdown may have come first.
  System::EventGuard guard(readyEventGuard);
  log(Logging::TRACE) << "onSynchronizationProgressUpdated processedBlockCount " << processedBlockCount
                      << ", totalBlockCount " << totalBlockCount;
  if (state == WalletState::NOT_INITIALIZED) {
    return;
  }
  WalletEvent event;
  event.type = WalletEventKind::SYNC_PROGRESS;
  event.synchronizationProgressUpdated.processedBlockCount = processedBlockCount;
  event.synchronizationProgressUpdated.totalBlockCount = totalBlockCount;
  pushEvent(event);
  // The count includes genesis, so the highest processed height is one less: 100 blocks end at
  // height 99. A count of 0 would wrap round and is kept out.
  if (processedBlockCount > 0) {
    runUnlockJobs(processedBlockCount - 1);
  }
  // Time locks are looked at here as well as in the timer, so they also open in step with the
  // scan.
  runTimeUnlockJobs();
}

void WalletGreen::onSynchronizationCompleted(std::error_code result) {
  System::EventGuard guard(readyEventGuard);
  log(Logging::TRACE) << "onSynchronizationCompleted";
  if (state == WalletState::NOT_INITIALIZED) {
    return;
  }
  // Both branches only choose the log line; the event follows in every case and carries the
  // result.
  if (result == std::errc::interrupted) {
    // A stop (a save, a shutdown) cut the pass short: the normal end of a pass, not a fault.
    log(Logging::DEBUG) << "Synchronization interrupted";
  } else if (result) {
    // The pass ended early; the event still comes, so that waiting callers wake, but it says so.
    log(Logging::ERROR) << "Synchronization failed: " << result.message();
  }
  WalletEvent event;
  event.type = WalletEventKind::SYNC_DONE;
  event.synchronizationError = result;
  pushEvent(event);
}

void WalletGreen::blocksAdded(const std::vector<Crypto::Hash>& addedBlockHashes) {
  System::EventGuard guard(readyEventGuard);
  if (state == WalletState::NOT_INITIALIZED) {
    return;
  }
  // Appended in the order given, which must be that of the chain, since the position of a hash is
  // used as its height.
  for (const auto& hash : addedBlockHashes) {
    blockHashes.push_back(hash);
  }
}

void WalletGreen::blocksRollback(uint32_t blockIndex) {
  System::EventGuard guard(readyEventGuard);
  log(Logging::TRACE) << "blocksRollback " << blockIndex;
  if (state == WalletState::NOT_INITIALIZED) {
    return;
  }
  auto& index = blockHashes.get<RandomAccessIndex>();
  // blockIndex is the first block to go: with 100 known, a rollback at 97 keeps 0 to 96. An index
  // past the end changes nothing.
  if (blockIndex < index.size()) {
    index.erase(index.begin() + blockIndex, index.end());
  }
}

void WalletGreen::transactionDeleteBegin(const Crypto::Hash& transactionHash) {
  log(Logging::TRACE) << "transactionDeleteBegin " << hexText(transactionHash);
}

void WalletGreen::transactionDeleteEnd(const Crypto::Hash& transactionHash) {
  log(Logging::TRACE) << "transactionDeleteEnd " << hexText(transactionHash);
}

void WalletGreen::transactionUpdated(const TransactionInfo& info,
                                     const std::vector<ContainerTransactionAmounts>& amounts) {
  System::EventGuard guard(readyEventGuard);
  {
    auto line = log(Logging::DEBUG);
    line << "transactionUpdated event, hash " << hexText(info.transactionHash) << ", block " << info.blockHeight
         << ", totalAmountIn " << coinParameters.formatAmount(info.totalAmountIn) << ", totalAmountOut "
         << coinParameters.formatAmount(info.totalAmountOut);
    static const Crypto::Hash noPaymentId = {};
    if (info.paymentId != noPaymentId) {
      line << ", paymentId " << hexText(info.paymentId);
    }
  }
  if (state == WalletState::NOT_INITIALIZED) {
    return;
  }

  int64_t balance = 0;
  // Adds up the change over all of the wallet's addresses, so a payment between two of them leaves
  // only what went to others and to the fee.
  for (const auto& entry : amounts) {
    balance += entry.inputAmount + entry.outputAmount;
  }

  bool isNew = false;
  bool changed = false;
  size_t index;
  const auto& hashes = ledgerPart.transactions().get<TransactionIndex>();
  auto found = hashes.find(info.transactionHash);
  if (found == hashes.end()) {
    index = ledgerPart.addChainTransaction(info, balance);
    const WalletTransaction& added = ledgerPart.transactions().get<RandomAccessIndex>()[index];
    log(Logging::DEBUG) << "Transaction added, ID " << index << ", hash " << hexText(added.hash) << ", block "
                        << added.blockHeight << ", state " << added.state;
    isNew = true;
    // Whether it is a fusion transaction is worked out when first asked.
  } else {
    // The transaction is known already, for instance because this wallet sent it or saw it
    // unconfirmed. It keeps its ID, and changed tells whether anything in it is different now.
    index = static_cast<size_t>(ledgerPart.transactions().project<RandomAccessIndex>(found) -
                                ledgerPart.transactions().get<RandomAccessIndex>().begin());
    changed = ledgerPart.refreshTransactionInfo(index, info, balance);
    if (changed) {
      const WalletTransaction& updated = ledgerPart.transactions().get<RandomAccessIndex>()[index];
      log(Logging::DEBUG) << "Transaction updated, ID " << index << ", hash " << hexText(updated.hash) << ", block "
                          << updated.blockHeight << ", state " << updated.state;
    }
  }

  // Once the transaction is in a block, its body is no longer needed for sending, so it stops
  // being listed as delayed.
  if (info.blockHeight != WALLET_UNCONFIRMED_TRANSACTION_HEIGHT) {
    uncommittedTransactions.erase(index);
  }

  // Balances are brought up to date even when the transaction itself is unchanged. A confirmed one
  // also gets unlock jobs, so that its outputs are counted again when they become spendable.
  for (const auto& entry : amounts) {
    updateBalance(entry.container);
    if (info.blockHeight != WALLET_UNCONFIRMED_TRANSACTION_HEIGHT) {
      unlockJobs.addConfirmed(info, entry.container);
    }
  }

  // The totals take the same signs as the amounts, negative for inputs and positive for outputs.
  // The callback turns a container into its address and throws if no record has it.
  bool transfersChanged = ledgerPart.syncTransactionTransfers(
      index, amounts, -static_cast<int64_t>(info.totalAmountIn), static_cast<int64_t>(info.totalAmountOut),
      [this](ITransfersContainer* container) {
        return addressTextOf(findRecordByContainer(container).spendPublicKey);
      });

  // Looked up only now, because the transfer list may have been changed just before and iterators
  // taken earlier might no longer hold.
  const WalletTransaction& transaction = ledgerPart.transactions().get<RandomAccessIndex>()[index];
  auto run = ledgerPart.transferRunOf(index);
  if (isNew) {
    (*logger)(Logging::INFO, Logging::BRIGHT_WHITE)
        << "New transaction received, ID " << index << ", hash " << hexText(transaction.hash) << ", state "
        << transaction.state << ", totalAmount " << coinParameters.formatAmount(transaction.totalAmount) << ", fee "
        << coinParameters.formatAmount(transaction.fee)
        << ", transfers: " << TransferListPrinter{coinParameters, run.first, run.second};
    WalletEvent event;
    event.type = WalletEventKind::TRANSACTION_ADDED;
    event.transactionCreated.transactionIndex = index;
    pushEvent(event);
  } else {
    // A repeated notification that altered neither the transaction nor its transfers raises no
    // event, though the balances above were still checked.
    if (!changed && !transfersChanged) {
      return;
    }
    if (transfersChanged) {
      log(Logging::DEBUG) << "Transaction transfers updated, ID " << index << ", hash " << hexText(transaction.hash)
                          << ", transfers: " << TransferListPrinter{coinParameters, run.first, run.second};
    }
    WalletEvent event;
    event.type = WalletEventKind::TRANSACTION_CHANGED;
    event.transactionUpdated.transactionIndex = index;
    pushEvent(event);
  }
}

void WalletGreen::transactionDeleted(ITransfersSubscription* object, const Crypto::Hash& transactionHash) {
  System::EventGuard guard(readyEventGuard);
  log(Logging::DEBUG) << "transactionDeleted event, hash " << hexText(transactionHash);
  if (state == WalletState::NOT_INITIALIZED) {
    return;
  }
  const auto& hashes = ledgerPart.transactions().get<TransactionIndex>();
  auto found = hashes.find(transactionHash);
  if (found == hashes.end()) {
    return;
  }
  // The subscription may be gone (its address deleted) since the notification was posted.
  ITransfersContainer* container = nullptr;
  // The subscription's address is only compared as a pointer and never followed, so one that has
  // gone meanwhile just matches no record and container stays null.
  for (const auto& record : walletRecords) {
    if (transfersSynchronizer.getSubscription({record.spendPublicKey, viewPublicKey}) == object) {
      container = record.container;
      break;
    }
  }
  if (container != nullptr) {
    updateBalance(container);
  }
  // The transaction has left the chain, so its jobs must not fire later for outputs that are no
  // longer there.
  unlockJobs.eraseTransaction(transactionHash);

  size_t index = indexOfTransaction(transactionHash);
  // An event is sent only if the ledger reports a change, so a second notice of the same removal
  // stays silent.
  if (ledgerPart.markRemovedFromChain(index)) {
    const WalletTransaction& transaction = ledgerPart.transactions().get<RandomAccessIndex>()[index];
    (*logger)(Logging::INFO, Logging::BRIGHT_WHITE)
        << "Transaction deleted, ID " << index << ", hash " << hexText(transaction.hash) << ", state "
        << transaction.state << ", block " << transaction.blockHeight << ", totalAmount "
        << coinParameters.formatAmount(transaction.totalAmount) << ", fee "
        << coinParameters.formatAmount(transaction.fee);
    WalletEvent event;
    event.type = WalletEventKind::TRANSACTION_CHANGED;
    event.transactionUpdated.transactionIndex = index;
    pushEvent(event);
  }
}

void WalletGreen::updateBalance(ITransfersContainer* container) {
  auto& byContainer = walletRecords.get<TransfersContainerIndex>();
  auto found = byContainer.find(container);
  // A container without a record belongs to an address deleted in the meantime and is ignored.
  if (found == byContainer.end()) {
    return;
  }
  uint64_t actual = container->balance(0xFF01);
  uint64_t pending = container->balance(0xFF06);
  if (actual == found->actualBalance && pending == found->pendingBalance) {
    return;
  }
  // Unsigned arithmetic wraps, and that is what makes a falling balance work: with a total of 100
  // and a record going from 30 to 10, the difference wraps to 2^64 - 20 and the sum comes out as
  // 80. It must be done before the record takes its new amounts.
  actualBalance += actual - found->actualBalance;
  pendingBalance += pending - found->pendingBalance;
  byContainer.modify(found, [actual, pending](WalletRecord& record) {
    record.actualBalance = actual;
    record.pendingBalance = pending;
  });
  (*logger)(Logging::INFO, Logging::BRIGHT_WHITE)
      << "Wallet balance updated, address " << addressTextOf(found->spendPublicKey) << ", actual "
      << coinParameters.formatAmount(actual) << ", pending " << coinParameters.formatAmount(pending);
  (*logger)(Logging::INFO, Logging::BRIGHT_WHITE)
      << "Container balance updated, actual " << coinParameters.formatAmount(actualBalance) << ", pending "
      << coinParameters.formatAmount(pendingBalance);
}

void WalletGreen::runUnlockJobs(uint32_t height) {
  // The jobs are taken out as they fall due, so each fires once. The containers work out their own
  // balance, and all of them together cause a single event.
  std::vector<ITransfersContainer*> containers = unlockJobs.takeDueAtHeight(height);
  if (containers.empty()) {
    return;
  }
  for (ITransfersContainer* container : containers) {
    updateBalance(container);
  }
  WalletEvent event;
  event.type = WalletEventKind::BALANCES_UNLOCKED;
  pushEvent(event);
}

void WalletGreen::setTransactionState(size_t transactionIndex, WalletTransactionState newState) {
  // Setting the state a transaction already has ends here, without an event.
  if (!ledgerPart.setTransactionState(transactionIndex, newState)) {
    return;
  }
  const WalletTransaction& transaction = ledgerPart.transactions().get<RandomAccessIndex>()[transactionIndex];
  WalletEvent event;
  event.type = WalletEventKind::TRANSACTION_CHANGED;
  event.transactionUpdated.transactionIndex = transactionIndex;
  pushEvent(event);
  log(Logging::DEBUG) << "Transaction newState changed, ID " << transactionIndex << ", hash "
                      << hexText(transaction.hash) << ", new newState " << transaction.state;
}

const WalletRecord& WalletGreen::findRecordByContainer(ITransfersContainer* container) const {
  const auto& byContainer = walletRecords.get<TransfersContainerIndex>();
  auto found = byContainer.find(container);
  // Throws where updateBalance ignores the same case: here the caller needs the address, and an
  // update naming an unknown container cannot be turned into a transfer.
  if (found == byContainer.end()) {
    log(Logging::ERROR) << "Failed to get wallet by container: not found";
    error::throwWalletError(error::WALLET_NOT_FOUND);
  }
  return *found;
}

void WalletGreen::runTimeUnlockJobs() {
  // The same as runUnlockJobs but measured by the clock, which is a member and not a direct call
  // of the system time.
  std::vector<ITransfersContainer*> containers = unlockJobs.takeDueAtTime(clock());
  if (containers.empty()) {
    return;
  }
  for (ITransfersContainer* container : containers) {
    updateBalance(container);
  }
  WalletEvent event;
  event.type = WalletEventKind::BALANCES_UNLOCKED;
  pushEvent(event);
}

void WalletGreen::rebuildTimeUnlockJobs() {
  // The cache holds no jobs by time, so they are worked out again from the locked outputs.
  // Starting from none keeps a repeated call from adding them twice.
  unlockJobs.clearTimeJobs();
  for (const auto& record : walletRecords) {
    // Without a subscription the record's container may still be a mere placeholder, and the code
    // below would dereference it.
    if (transfersSynchronizer.getSubscription({record.spendPublicKey, viewPublicKey}) == nullptr) {
      continue;
    }
    std::vector<OutputRecord> outputs;
    // Every type, locked by unlock time.
    record.container->getOutputs(outputs, 0xFF02);
    for (const auto& output : outputs) {
      TransactionInfo info;
      // Only locks that run until a point in time count here; those by block height came with the
      // cache.
      if (record.container->getTransactionInformation(output.transactionHash, info) &&
          unlockJobs.isTimeLock(info.unlockTime)) {
        unlockJobs.addTimeJob(info.unlockTime, record.container, output.transactionHash);
      }
    }
  }
}

// While the chain is idle no progress notification comes, so a time lock would otherwise
// wait for the next block to be seen as passed.
void WalletGreen::startTimeUnlockTimer() {
  // One context sleeps and checks each second. It lives in its own group, so that
  // stopTimeUnlockTimer can interrupt and await just this one.
  timerGroup.emplace(dispatcher);
  timerGroup->spawn([this] {
    System::SleepTimer timer(dispatcher);
    try {
      for (;;) {
        timer.sleep(std::chrono::seconds(1));
        // This cheap test comes before the guard, so an idle wallet does not hold up the handlers
        // every second.
        if (!unlockJobs.hasTimeJobs() || state != WalletState::INITIALIZED) {
          continue;
        }
        System::EventGuard guard(readyEventGuard);
        // Tested again because taking the guard may have meant waiting, and the wallet may have
        // been shut down in that time.
        if (state == WalletState::INITIALIZED) {
          runTimeUnlockJobs();
        }
      }
    } catch (const System::InterruptedException&) {
    }
  });
}

void WalletGreen::stopTimeUnlockTimer() {
  if (timerGroup) {
    // The interrupt ends the sleep with an InterruptedException, which the loop takes as its end.
    // The wait must come before the reset, so that the group is not destroyed while its context
    // still runs. Without a timer nothing happens.
    timerGroup->interrupt();
    timerGroup->wait();
    timerGroup.reset();
  }
}

}
