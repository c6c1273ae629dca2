// The paths that move money: payments, delayed transactions and fusion transactions, from the
// request's checks through the transaction builder to the store and the relay.

#include "wallet/WalletGreen.h"

#include <ctime>
#include <limits>

#include "chain/BinaryConversions.h"
#include "common/ScopeGuard.h"
#include "common/StringTools.h"
#include "system/EventGuard.h"
#include "system/InterruptedException.h"
#include "system/RemoteTask.h"
#include "wallet/WalletErrors.h"
#include "wallet/WalletUtils.h"

namespace Quorvane {

namespace {

// A fusion transaction pays at most this many outputs when its largest input count is estimated.
constexpr uint64_t FUSION_ESTIMATED_OUTPUT_COUNT = 4;

// Dumps the object's own bytes, so it suits only flat values such as keys and hashes. A type
// holding a pointer would print the pointer instead of the data.
template <typename Key> std::string hexOf(const Key& key) {
  return Common::toHex(&key, sizeof(key));
}

uint64_t currentTime() {
  return static_cast<uint64_t>(std::time(nullptr));
}

// The separator goes before each text but the first: "a" and "b" give "a, b", and an empty list
// gives an empty text, which the request logs show as {}.
std::string joined(const std::vector<std::string>& texts) {
  std::string result;
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i != 0) {
      result += ", ";
    }
    result += texts[i];
  }
  return result;
}

// Waits for the event through interruptions: the work it stands for runs on regardless, and
// its result must be read. The context is interrupted again afterwards.
void waitThrough(System::Dispatcher& dispatcher, System::Event& event) {
  bool interrupted = false;
  // The event itself is tested, not the way the wait ended. An event set beforehand returns at
  // once, and several interruptions during the wait collapse into one flag, so the context is
  // interrupted again just once.
  while (!event.get()) {
    try {
      event.wait();
    } catch (const System::InterruptedException&) {
      interrupted = true;
    }
  }
  if (interrupted) {
    dispatcher.interruptCurrent();
  }
}

}

// ---- node and synchronizer calls: a blocking call runs on a thread of its own while the
// wallet's context waits on its dispatcher

std::error_code WalletGreen::callNode(const std::function<void(const INode::Callback&)>& call) {
  // The node's callback writes to this frame through references. The method must therefore not
  // return after a successful call until the callback has run, which is why the wait below cannot
  // be cut short by an interruption.
  std::error_code result;
  System::Event answered(dispatcher);
  System::Dispatcher& walletDispatcher = dispatcher;
  System::RemoteTask<void> task(dispatcher, [&] {
    call([&result, &answered, &walletDispatcher](std::error_code code) {
      // The code is stored before the event is set, so the waiting context finds it once it wakes.
      // The event belongs to the wallet's dispatcher, so setting it is handed over there rather
      // than done on the thread the node answers from.
      result = code;
      walletDispatcher.remoteSpawn([&answered] { answered.set(); });
    });
  });
  // This ends when the call has been issued, which may be before or after the node answers. The
  // answer has its own event, waited for on the next line.
  task.get();
  waitThrough(dispatcher, answered);
  return result;
}

void WalletGreen::addUnconfirmedTransaction(const ITransactionReader& transaction) {
  // The synchronizer hands back a future, and its get() blocks. Run on the wallet's own thread, it
  // would stall every other context of the dispatcher. The transaction is captured by reference
  // and must outlive the task.
  System::RemoteTask<std::error_code> task(
      dispatcher, [this, &transaction] { return blockchainSynchronizer.addUnconfirmedTransaction(transaction).get(); });
  std::error_code result = task.get();
  // The synchronizer's error code becomes an exception here, so in storeAndRelayTransaction a
  // refusal unwinds into the guard that marks the stored transaction as failed.
  if (result) {
    log(Logging::ERROR) << "Failed to add unconfirmed transaction: " << errorCodeText(result);
    throw std::system_error(result, "Failed to add unconfirmed transaction");
  }
  log(Logging::DEBUG) << "Unconfirmed transaction added to BlockchainSynchronizer, hash "
                      << hexOf(transaction.getTransactionHash());
}

// Used in two ways: rollbackTransaction lets an exception from here reach its caller, while the
// guard in storeAndRelayTransaction catches and logs it, since it may already be unwinding from
// another error.
void WalletGreen::removeUnconfirmedTransaction(const Crypto::Hash& transactionHash) {
  System::RemoteTask<void> task(dispatcher, [this, &transactionHash] {
    blockchainSynchronizer.removeUnconfirmedTransaction(transactionHash).get();
  });
  task.get();
  log(Logging::DEBUG) << "Unconfirmed transaction removed from BlockchainSynchronizer, hash " << hexOf(transactionHash);
}

// Returns the node's error code instead of throwing, so that commitTransaction and sendTransaction
// can each log the failure with their own details, the index or the hash.
std::error_code WalletGreen::relay(const Transaction& transaction) {
  return callNode([this, &transaction](const INode::Callback& done) { node.relayTransaction(transaction, done); });
}

void WalletGreen::sendTransaction(const Transaction& transaction) {
  // Checked again although the public methods did so on entry: building the transaction and adding
  // it to the synchronizer can wait, and the wallet may have been stopped meanwhile.
  ensureNotStopped();
  std::error_code result = relay(transaction);
  if (result) {
    Crypto::Hash hash = {};
    computeObjectHash(transaction, hash);
    log(Logging::ERROR) << "Failed to relay transaction: " << errorCodeText(result) << ". Transaction hash "
                        << hexOf(hash);
    throw std::system_error(result);
  }
}

// ---- the request and its checks

void WalletGreen::logTransferRequest(const char* operation, const TransferRequest& request) const {
  log(Logging::INFO) << operation << ", from "
                     << "{" << joined(request.sourceAddresses) << "}"
                     << ", to " << OrderListPrinter{coinParameters, request.destinations} << ", change address '"
                     << request.changeDestination << "'"
                     << ", fee " << coinParameters.formatAmount(request.fee) << ", mixin " << request.mixin
                     << ", unlockTimestamp " << request.unlockTimestamp;
}

// The index is used without a range check, so it must come from a stored transaction. The callers
// pass the id that executeTransfer has just returned.
void WalletGreen::logStoredTransaction(const char* what, size_t index) const {
  const WalletTransaction& transaction = ledgerPart.transactions().get<RandomAccessIndex>()[index];
  auto run = ledgerPart.transferRunOf(index);
  log(Logging::INFO) << what << index << ", hash " << hexOf(transaction.hash) << ", state " << transaction.state
                     << ", totalAmount " << coinParameters.formatAmount(transaction.totalAmount) << ", fee "
                     << coinParameters.formatAmount(transaction.fee)
                     << ", transfers: " << TransferListPrinter{coinParameters, run.first, run.second};
}

// Checks run before any output is picked or the node is asked for anything, and the first failure
// throws. Source addresses come before the change destination, so a bad source is reported first.
void WalletGreen::validateTransactionParameters(const TransferRequest& request) const {
  if (request.destinations.empty()) {
    log(Logging::ERROR) << "No destinations";
    error::throwWalletError(error::ZERO_DESTINATION);
  }
  if (request.fee < coinParameters.minimumFee()) {
    std::string text = "Fee is too small. Fee " + coinParameters.formatAmount(request.fee) + ", minimum fee " +
                       coinParameters.formatAmount(coinParameters.minimumFee());
    log(Logging::ERROR) << text;
    error::throwWalletError(error::FEE_TOO_SMALL, text);
  }
  // Both fields must be set or both left empty. An empty address with threshold 5 compares true
  // with false and is refused; an empty address with threshold 0 compares true with true and
  // passes.
  if (request.donation.address.empty() != (request.donation.threshold == 0)) {
    std::string text = "DonationSettings must have both address and threshold parameters filled. Address '" +
                       request.donation.address + "'" + ", threshold " +
                       coinParameters.formatAmount(request.donation.threshold);
    log(Logging::ERROR) << text;
    error::throwWalletError(error::WRONG_PARAMETERS, text);
  }
  validateSourceAddresses(request.sourceAddresses);
  validateChangeDestination(request.sourceAddresses, request.changeDestination, false);
  validateOrders(request.destinations);
}

// The parsed value is dropped: the call is made for the exception that a malformed text raises.
void WalletGreen::validateAddressTexts(const std::vector<std::string>& addresses) const {
  for (const auto& address : addresses) {
    parseAddress(address);
  }
}

void WalletGreen::validateSourceAddresses(const std::vector<std::string>& sourceAddresses) const {
  // The whole list is parsed before ownership is looked at. With a foreign address first and a
  // malformed one second, the malformed one is what gets reported.
  validateAddressTexts(sourceAddresses);
  for (const auto& address : sourceAddresses) {
    if (!ownsAddress(address)) {
      log(Logging::ERROR) << "Source address isn't belong to the container: " << address;
      error::throwWalletError(error::BAD_ADDRESS, "Source address must belong to current container: " + address);
    }
  }
}

// Shared by payments and fusion. The flag changes only the wording and the error codes; the rules
// for when an address may be left out are the same for both.
void WalletGreen::validateChangeDestination(const std::vector<std::string>& sourceAddresses,
                                            const std::string& changeDestination, bool isFusion) const {
  const std::string name = isFusion ? "Destination" : "Change destination";
  if (!changeDestination.empty()) {
    AccountAddress parsed;
    if (!coinParameters.parseAccountAddress(changeDestination, parsed)) {
      std::string text =
          std::string("Bad ") + (isFusion ? "destination" : "change destination") + " address: " + changeDestination;
      log(Logging::ERROR) << text;
      error::throwWalletError(error::BAD_ADDRESS, text);
    }
    if (!ownsAddress(changeDestination)) {
      std::string text = name + " address is not found in current container: " + changeDestination;
      log(Logging::ERROR) << text;
      error::throwWalletError(isFusion ? error::DESTINATION_ADDRESS_NOT_FOUND : error::CHANGE_ADDRESS_NOT_FOUND, text);
    }
    return;
  }
  // The address may be left out only if the choice is unambiguous. One source among three wallets
  // passes, no source with three wallets is refused, and two sources are refused even in a
  // container with one wallet. An empty container without sources passes here and is stopped later
  // by the callers.
  if (sourceAddresses.size() >= 2 || (sourceAddresses.empty() && walletRecords.size() > 1)) {
    std::string text = name + " address is necessary";
    log(Logging::ERROR) << text << ". Source addresses size=" << sourceAddresses.size()
                        << ", wallets count=" << walletRecords.size();
    error::throwWalletError(isFusion ? error::DESTINATION_ADDRESS_REQUIRED : error::CHANGE_ADDRESS_REQUIRED, text);
  }
}

// Unlike source and change addresses, an order's address need not belong to the container, so it
// is only parsed. The amount limit applies to each order separately.
void WalletGreen::validateOrders(const std::vector<TransferOrder>& orders) const {
  for (const auto& order : orders) {
    AccountAddress parsed;
    if (!coinParameters.parseAccountAddress(order.address, parsed)) {
      log(Logging::ERROR) << "Bad order address: " << order.address;
      error::throwWalletError(error::BAD_ADDRESS);
    }
    if (order.amount > WalletTransactionBuilder::MAXIMUM_ORDER_AMOUNT) {
      std::string text =
          "Order amount must not exceed " + coinParameters.formatAmount(std::numeric_limits<int64_t>::max());
      log(Logging::ERROR) << text;
      error::throwWalletError(error::WRONG_AMOUNT, text);
    }
  }
}

bool WalletGreen::ownsAddress(const std::string& address) const {
  AccountAddress parsed = parseAddress(address);
  // The addresses of a container share one view key, and the records are indexed by spend key
  // alone. Without this comparison, an address joining a known spend key to another view key would
  // count as owned.
  if (parsed.viewPublicKey != viewPublicKey) {
    return false;
  }
  const auto& index = walletRecords.get<KeysIndex>();
  return index.find(parsed.spendPublicKey) != index.end();
}

// Follows the same precedence as the checks: an explicit address, then the only wallet of the
// container, then the source. It relies on validateChangeDestination having refused the ambiguous
// cases.
AccountAddress WalletGreen::pickChangeDestination(const std::string& changeDestination,
                                                  const std::vector<std::string>& sourceAddresses) const {
  if (!changeDestination.empty()) {
    return parseAddress(changeDestination);
  }
  if (walletRecords.size() == 1) {
    AccountAddress address;
    address.spendPublicKey = walletRecords.get<RandomAccessIndex>()[0].spendPublicKey;
    address.viewPublicKey = viewPublicKey;
    return address;
  }
  if (sourceAddresses.empty()) {
    // Only a container without addresses gets here through the checks: there is nothing to
    // send the change to.
    log(Logging::ERROR) << "Change destination address is necessary: the container has no addresses";
    error::throwWalletError(error::CHANGE_ADDRESS_REQUIRED, "Change destination address is necessary");
  }
  // After the checks the list holds exactly one address here, because two or more sources without
  // an explicit destination have already been refused.
  return parseAddress(sourceAddresses[0]);
}

std::vector<SpendableOutputs> WalletGreen::pickSpendableOutputs(const std::vector<std::string>& sourceAddresses) const {
  // No sources means the whole container may pay, not that nothing may.
  if (sourceAddresses.empty()) {
    return WalletTransactionBuilder::fundedOutputs(walletRecords);
  }
  std::vector<const WalletRecord*> records;
  for (const auto& address : sourceAddresses) {
    records.push_back(&findRecordByAddress(parseAddressText(address)));
  }
  return WalletTransactionBuilder::sourceOutputs(records);
}

// ---- payments

size_t WalletGreen::executeTransfer(const TransferRequest& request, bool send) {
  // The caller must already hold the ready event and have checked the wallet's state. Nothing is
  // recorded until storeAndRelayTransaction, so an exception from the checks or the builder leaves
  // the ledger unchanged.
  validateTransactionParameters(request);
  AccountAddress changeDestination = pickChangeDestination(request.changeDestination, request.sourceAddresses);
  log(Logging::DEBUG) << "Change address " << coinParameters.formatAccountAddress(changeDestination);

  PreparedTransfer prepared;
  transactionBuilder.prepareTransaction(pickSpendableOutputs(request.sourceAddresses), request, changeDestination,
                                        {viewPublicKey, viewSecretKey}, maxTransactionSize, prepared);
  return storeAndRelayTransaction(*prepared.transaction, prepared.destinations, false, send);
}

size_t WalletGreen::transfer(const TransferRequest& request) {
  size_t id = WALLET_INVALID_TRANSACTION_ID;
  // Declared before the event guard and so destroyed after it: the ready event is released first,
  // then the yield lets other contexts run, and only then is the result logged. If anything
  // throws, id keeps its invalid value and no success is logged.
  Common::ScopeGuard finish([this, &id] {
    dispatcher.yield();
    if (id != WALLET_INVALID_TRANSACTION_ID) {
      logStoredTransaction("Transaction created and send, ID ", id);
    }
  });
  System::EventGuard ready(readyEventGuard);
  ensureInitialized();
  ensureNotTracking();
  ensureNotStopped();
  logTransferRequest("transfer", request);
  id = executeTransfer(request, true);
  return id;
}

// Does the same work as transfer up to the relay. The transaction then stays in state CREATED with
// its body in uncommittedTransactions until commitTransaction sends it or rollbackTransaction
// drops it.
size_t WalletGreen::makeTransaction(const TransferRequest& request) {
  size_t id = WALLET_INVALID_TRANSACTION_ID;
  Common::ScopeGuard finish([this, &id] {
    dispatcher.yield();
    if (id != WALLET_INVALID_TRANSACTION_ID) {
      logStoredTransaction("Delayed transaction created, ID ", id);
    }
  });
  System::EventGuard ready(readyEventGuard);
  ensureInitialized();
  ensureNotTracking();
  ensureNotStopped();
  logTransferRequest("makeTransaction", request);
  id = executeTransfer(request, false);
  return id;
}

void WalletGreen::commitTransaction(size_t transactionIndex) {
  System::EventGuard ready(readyEventGuard);
  ensureInitialized();
  ensureNotStopped();
  ensureNotTracking();
  if (transactionIndex >= ledgerPart.transactions().size()) {
    log(Logging::ERROR) << "Failed to commit transaction: invalid index " << transactionIndex
                        << ". Number of transactions: " << ledgerPart.transactions().size();
    error::throwWalletError(error::INDEX_OUT_OF_RANGE);
  }
  const WalletTransaction& transaction = ledgerPart.transactions().get<RandomAccessIndex>()[transactionIndex];
  auto delayed = uncommittedTransactions.find(transactionIndex);
  // Both conditions are needed: the map holds the body to relay, and the state shows that it is
  // still waiting. A transaction sent by transfer has no entry in the map and is refused here.
  if (delayed == uncommittedTransactions.end() || transaction.state != WalletTransactionState::CREATED) {
    log(Logging::ERROR) << "Failed to commit transaction: bad transaction state. Transaction index " << transactionIndex
                        << ", state " << transaction.state;
    error::throwWalletError(error::TX_TRANSFER_IMPOSSIBLE);
  }

  std::error_code result = relay(delayed->second);
  // A failed relay changes neither the state nor the map, so the same index can be committed again
  // or rolled back.
  if (result) {
    log(Logging::ERROR) << "Failed to relay transaction: " << errorCodeText(result) << ". Transaction index "
                        << transactionIndex;
    throw std::system_error(result);
  }
  setTransactionState(transactionIndex, WalletTransactionState::SUCCEEDED);
  // The relay waited: look the entry up again rather than trust the iterator.
  uncommittedTransactions.erase(transactionIndex);
  log(Logging::INFO) << "Delayed transaction sent, ID " << transactionIndex << ", hash "
                     << hexOf(ledgerPart.transactions().get<RandomAccessIndex>()[transactionIndex].hash);
}

void WalletGreen::rollbackTransaction(size_t transactionIndex) {
  Common::ScopeGuard finish([this] { dispatcher.yield(); });
  System::EventGuard ready(readyEventGuard);
  ensureInitialized();
  ensureNotStopped();
  ensureNotTracking();
  if (transactionIndex >= ledgerPart.transactions().size()) {
    log(Logging::ERROR) << "Failed to rollback transaction: invalid index " << transactionIndex
                        << ". Number of transactions: " << ledgerPart.transactions().size();
    error::throwWalletError(error::INDEX_OUT_OF_RANGE);
  }
  const WalletTransaction& transaction = ledgerPart.transactions().get<RandomAccessIndex>()[transactionIndex];
  auto delayed = uncommittedTransactions.find(transactionIndex);
  if (delayed == uncommittedTransactions.end() || transaction.state != WalletTransactionState::CREATED) {
    log(Logging::ERROR) << "Failed to rollback transaction: bad transaction state. Transaction index "
                        << transactionIndex << ", state " << transaction.state;
    error::throwWalletError(error::TX_CANCEL_IMPOSSIBLE);
  }
  // The hash is computed from the delayed body itself, before the entry is erased, and serves both
  // the synchronizer and the final log line.
  Crypto::Hash hash = {};
  computeObjectHash(delayed->second, hash);
  // The synchronizer goes first. If it throws, the entry is still in the map and the rollback can
  // be tried again; erased first, the transaction would stay known to the synchronizer with no
  // body left to find it by.
  removeUnconfirmedTransaction(hash);
  uncommittedTransactions.erase(transactionIndex);
  log(Logging::INFO) << "Delayed transaction rolled back, ID " << transactionIndex << ", hash " << hexOf(hash);
}

// ---- store and relay

size_t WalletGreen::addOutgoingTransaction(const Crypto::Hash& hash, uint64_t fee, const BinaryArray& extra,
                                           uint64_t unlockTime, const std::vector<TransactionTransfer>& destinations) {
  WalletTransaction transaction;
  transaction.state = WalletTransactionState::CREATED;
  // A zero timestamp together with the unconfirmed height marks a transaction that is in no block
  // yet. The moment of creation is kept separately in creationTime.
  transaction.timestamp = 0;
  transaction.blockHeight = WALLET_UNCONFIRMED_TRANSACTION_HEIGHT;
  transaction.hash = hash;
  transaction.totalAmount = 0;
  transaction.fee = fee;
  transaction.creationTime = currentTime();
  transaction.unlockTime = unlockTime;
  transaction.extra.assign(extra.begin(), extra.end());
  transaction.isBase = false;
  size_t index = ledgerPart.addTransaction(transaction, destinations);

  // Pushed only after the ledger has assigned the index, so whoever reads the event can look the
  // transaction up.
  WalletEvent event;
  event.type = WalletEventKind::TRANSACTION_ADDED;
  event.transactionCreated.transactionIndex = index;
  pushEvent(event);
  return index;
}

// Takes a built transaction through the ledger, the synchronizer and then either the node or the
// map of delayed ones. Each stage that needs undoing gets its guard as it is reached, and the
// guards are cancelled only at the very end.
size_t WalletGreen::storeAndRelayTransaction(const ITransactionReader& transaction,
                                             const std::vector<TransactionTransfer>& destinations, bool isFusion,
                                             bool send) {
  BinaryArray data = transaction.getTransactionData();
  Crypto::Hash hash = transaction.getTransactionHash();
  // Size and format are tested before the ledger entry exists, so these two failures leave no
  // trace. Later failures leave an entry marked FAILED.
  if (data.size() > maxTransactionSize) {
    log(Logging::ERROR) << "Transaction is too big. Transaction hash " << hexOf(hash) << ", size " << data.size()
                        << ", size limit " << maxTransactionSize;
    error::throwWalletError(error::TRANSACTION_SIZE_TOO_BIG);
  }
  // The relay and the map of delayed transactions need the plain structure, not the builder's
  // object, so the serialized bytes are parsed back into one.
  Transaction record;
  if (!tryParseBinaryArray(data, record)) {
    log(Logging::ERROR) << "Failed to deserialize created transaction. Transaction hash " << hexOf(hash);
    error::throwWalletError(error::INTERNAL_WALLET_ERROR, "Failed to deserialize created transaction");
  }

  // The fee is whatever the outputs leave over: inputs of 1000 and outputs of 990 give 10. The
  // amounts are unsigned, so the outputs must not exceed the inputs. A fusion transaction with
  // equal sums gets fee 0, which checkFusionTransaction requires.
  size_t index = addOutgoingTransaction(hash, transaction.getInputTotalAmount() - transaction.getOutputTotalAmount(),
                                        transaction.getExtra(), transaction.getUnlockTime(), destinations);
  log(Logging::DEBUG) << "Transaction added to container, ID " << index << ", hash " << hexOf(hash) << ", block "
                      << ledgerPart.transactions().get<RandomAccessIndex>()[index].blockHeight << ", state "
                      << ledgerPart.transactions().get<RandomAccessIndex>()[index].state;

  // The entry is marked rather than removed, because its index has already been announced in an
  // event and serves as the key of other maps.
  Common::ScopeGuard markFailed([this, index] { setTransactionState(index, WalletTransactionState::FAILED); });
  // Recorded while the answer is known for certain, so isFusionTransaction can take it from the
  // cache instead of working it out from the containers.
  fusionCache[index] = isFusion;
  addUnconfirmedTransaction(transaction);

  // Created after markFailed and so run before it on failure: the synchronizer forgets the
  // transaction first, then the ledger entry turns FAILED. It exists only once the add has
  // succeeded, as before that there is nothing to withdraw.
  Common::ScopeGuard withdraw([this, &hash] {
    // This runs while another exception may be unwinding, and a second one escaping would end the
    // program. The failure is logged and the first error reaches the caller.
    try {
      removeUnconfirmedTransaction(hash);
    } catch (const std::exception&) {
      log(Logging::ERROR) << "Unknown exception while removing unconfirmed transaction " << hexOf(hash);
    }
  });

  if (send) {
    sendTransaction(record);
    log(Logging::DEBUG) << "Transaction sent to node, ID " << index << ", hash " << hexOf(hash);
    setTransactionState(index, WalletTransactionState::SUCCEEDED);
  } else {
    uncommittedTransactions.emplace(index, std::move(record));
    log(Logging::DEBUG) << "Transaction delayed, ID " << index << ", hash " << hexOf(hash);
  }

  // Reached only when the transaction was sent or put aside. Cancelling earlier would leave a
  // failed relay with its outputs still held as spent by the synchronizer.
  withdraw.cancel();
  markFailed.cancel();
  return index;
}

// ---- size estimate for the console wallet

size_t WalletGreen::estimateTransactionSize(const TransferRequest& request) {
  // The size is measured, not calculated: the transaction is really built, with the same builder
  // call as a payment, and then discarded. Nothing is stored or relayed, but the call costs about
  // as much as preparing a payment.
  System::EventGuard ready(readyEventGuard);
  ensureInitialized();
  ensureNotTracking();
  ensureNotStopped();

  AccountAddress changeDestination;
  if (!request.changeDestination.empty()) {
    changeDestination = parseAddress(request.changeDestination);
  } else if (walletRecords.size() == 1) {
    changeDestination.spendPublicKey = walletRecords.get<RandomAccessIndex>()[0].spendPublicKey;
    changeDestination.viewPublicKey = viewPublicKey;
  } else if (!request.sourceAddresses.empty()) {
    // With several sources and no change address the first source is taken, whereas a payment with
    // the same request would be refused by validateChangeDestination.
    changeDestination = parseAddress(request.sourceAddresses[0]);
  } else {
    // Several addresses (or none) and no hint: no change destination would be the right one.
    log(Logging::ERROR) << "Change destination address is necessary. Source addresses size=0, wallets count="
                        << walletRecords.size();
    error::throwWalletError(error::CHANGE_ADDRESS_REQUIRED, "Change destination address is necessary");
  }

  PreparedTransfer prepared;
  transactionBuilder.prepareTransaction(pickSpendableOutputs(request.sourceAddresses), request, changeDestination,
                                        {viewPublicKey, viewSecretKey}, maxTransactionSize, prepared);
  return prepared.transaction->getTransactionData().size();
}

bool WalletGreen::isTransactionTooLarge(const TransferRequest& request) {
  // A size equal to the limit is still accepted, in step with the check in
  // storeAndRelayTransaction.
  return estimateTransactionSize(request) > maxTransactionSize;
}

// ---- fusion

size_t WalletGreen::createFusionTransaction(uint64_t threshold, uint16_t mixin,
                                            const std::vector<std::string>& sourceAddresses,
                                            const std::string& destinationAddress) {
  size_t id = WALLET_INVALID_TRANSACTION_ID;
  // Works as in transfer. The early return for nothing to optimize also leaves id invalid, so that
  // case writes no success line.
  Common::ScopeGuard finish([this, &id] {
    dispatcher.yield();
    if (id != WALLET_INVALID_TRANSACTION_ID) {
      const WalletTransaction& transaction = ledgerPart.transactions().get<RandomAccessIndex>()[id];
      auto run = ledgerPart.transferRunOf(id);
      log(Logging::INFO) << "Fusion transaction created and sent, ID " << id << ", hash " << hexOf(transaction.hash)
                         << ", state " << transaction.state
                         << ", transfers: " << TransferListPrinter{coinParameters, run.first, run.second};
    }
  });
  System::EventGuard ready(readyEventGuard);
  log(Logging::INFO) << "createFusionTransaction"
                     << ", from "
                     << "{" << joined(sourceAddresses) << "}"
                     << ", to '" << destinationAddress << "'"
                     << ", threshold " << coinParameters.formatAmount(threshold) << ", mixin " << mixin;
  ensureInitialized();
  ensureNotTracking();
  ensureNotStopped();

  validateSourceAddresses(sourceAddresses);
  validateChangeDestination(sourceAddresses, destinationAddress, true);

  const uint64_t dustThreshold = coinParameters.defaultDustThreshold();
  // The threshold must lie strictly above the dust limit: with a limit of 10, 10 is refused and 11
  // is the smallest value accepted.
  if (threshold <= dustThreshold) {
    log(Logging::ERROR) << "Fusion transaction threshold is too small. Threshold "
                        << coinParameters.formatAmount(threshold) << ", minimum threshold "
                        << coinParameters.formatAmount(dustThreshold + 1);
    throw std::runtime_error("Threshold must be greater than " + coinParameters.formatAmount(dustThreshold));
  }
  // An empty container without addresses in the request passes both validations above, so it has
  // to be stopped here, before inputs and a destination are picked.
  if (walletRecords.empty()) {
    log(Logging::ERROR) << "The container doesn't have any wallets";
    throw std::runtime_error("You must have at least one address");
  }

  const uint64_t minimumInputCount = coinParameters.fusionTransactionMinInputCount();
  const uint64_t maximumInputCount = coinParameters.approximateMaximumInputCount(
      coinParameters.fusionTransactionMaxSize(), FUSION_ESTIMATED_OUTPUT_COUNT, mixin);
  // More mixins make each input larger, so fewer fit into the size limit. If the minimum is 12 and
  // only 9 fit, no valid fusion transaction can exist; if exactly 12 fit, the work goes on.
  if (maximumInputCount < minimumInputCount) {
    log(Logging::ERROR) << "Fusion transaction mixin is too big " << mixin;
    error::throwWalletError(error::MIXIN_COUNT_TOO_BIG);
  }

  std::vector<SelectedOutput> fusionInputs = transactionBuilder.chooseFusionInputs(
      pickSpendableOutputs(sourceAddresses), threshold, minimumInputCount, maximumInputCount);
  // Too few suitable outputs is a normal outcome, not an error: the caller gets the invalid id and
  // must test for it before using the result as an index.
  if (fusionInputs.size() < minimumInputCount) {
    (*logger)(Logging::WARNING, Logging::BRIGHT_YELLOW)
        << "Fusion transaction not created: nothing to optimize, threshold " << coinParameters.formatAmount(threshold);
    return WALLET_INVALID_TRANSACTION_ID;
  }

  RandomOutputs randomOutputs;
  // Without mixins no foreign outputs are needed, so the node is not asked and the ring inputs are
  // built from an empty set.
  if (mixin > 0) {
    transactionBuilder.requestRandomOutputs(fusionInputs, mixin, randomOutputs);
  }
  std::vector<SigningInput> inputs;
  transactionBuilder.buildRingInputs(fusionInputs, randomOutputs, mixin, inputs);

  AccountAddress destination = pickChangeDestination(destinationAddress, sourceAddresses);
  log(Logging::DEBUG) << "Destination address " << coinParameters.formatAccountAddress(destination);

  std::unique_ptr<ITransaction> fusionTransaction = transactionBuilder.buildFusionTransaction(
      fusionInputs, inputs, destination, {viewPublicKey, viewSecretKey}, minimumInputCount);
  // The list already passed this test before the build, so it can fail now only if the build
  // shortened the list. Throwing here comes before the ledger entry, so nothing has to be undone.
  if (fusionInputs.size() < minimumInputCount) {
    log(Logging::ERROR) << "Unable to create fusion transaction";
    throw std::runtime_error("Unable to create fusion transaction");
  }

  // The empty list means that no destinations are recorded with the ledger entry. The flags mark
  // it as fusion and send it at once; fusion has no delayed form here.
  id = storeAndRelayTransaction(*fusionTransaction, {}, true, true);
  return id;
}

// Uses the same source rules as createFusionTransaction, including that an empty list means the
// whole container, but only reports and builds nothing.
FusionEstimate WalletGreen::estimate(uint64_t threshold, const std::vector<std::string>& sourceAddresses) const {
  System::EventGuard ready(readyEventGuard);
  ensureInitialized();
  ensureNotStopped();
  validateSourceAddresses(sourceAddresses);

  return transactionBuilder.estimateFusion(pickSpendableOutputs(sourceAddresses), threshold);
}

bool WalletGreen::isFusionTransaction(size_t transactionIndex) const {
  ensureInitialized();
  ensureNotStopped();
  if (transactionIndex >= ledgerPart.transactions().size()) {
    log(Logging::ERROR) << "Failed to check transaction: invalid index " << transactionIndex
                        << ". Number of transactions: " << ledgerPart.transactions().size();
    error::throwWalletError(error::INDEX_OUT_OF_RANGE);
  }
  // Transactions created here were entered by storeAndRelayTransaction. Others are examined on the
  // first question, and the answer is kept whether it is true or false.
  auto cached = fusionCache.find(transactionIndex);
  if (cached != fusionCache.end()) {
    return cached->second;
  }
  bool result = checkFusionTransaction(ledgerPart.transactions().get<RandomAccessIndex>()[transactionIndex]);
  fusionCache.emplace(transactionIndex, result);
  return result;
}

// Decides from what the wallet's own containers know. A fusion transaction moves money only within
// the wallet, without a fee, so the wallet must be able to account for every input and output.
bool WalletGreen::checkFusionTransaction(const WalletTransaction& transaction) const {
  if (transaction.fee != 0) {
    return false;
  }
  uint64_t inputSum = 0;
  uint64_t outputSum = 0;
  std::vector<uint64_t> outputAmounts;
  std::vector<uint64_t> inputAmounts;
  TransactionInfo info;
  bool known = false;
  // A transaction can touch several addresses, and each container holds only its own part, so the
  // amounts are gathered over all records before anything is compared.
  for (const auto& record : walletRecords.get<RandomAccessIndex>()) {
    ITransfersContainer* container = record.container;
    for (const auto& output :
         container->getTransactionOutputs(transaction.hash, TransferFlags::TypeKey | TransferFlags::AllStates)) {
      // Amounts are placed by their position in the transaction, whatever order the containers
      // give them in. If position 2 comes first, the list grows to three entries with zeros at 0
      // and 1, which are filled in when their outputs turn up.
      if (outputAmounts.size() <= output.outputInTransaction) {
        outputAmounts.resize(static_cast<size_t>(output.outputInTransaction) + 1, 0);
      }
      outputAmounts[output.outputInTransaction] = output.amount;
      outputSum += output.amount;
    }
    for (const auto& input : container->getTransactionInputs(transaction.hash, TransferFlags::TypeKey)) {
      inputAmounts.push_back(input.amount);
      inputSum += input.amount;
    }
    // The totals describe the whole transaction, so the first container that knows it is enough.
    if (!known) {
      known = container->getTransactionInformation(transaction.hash, info);
    }
  }
  // Matching the totals proves that no part belongs to someone else: with 100 in and 100 out, of
  // which 40 go to a foreign address, the wallet sees only 60 and the answer is false. Testing
  // known first keeps info from being read when no container has filled it.
  return known && inputSum == outputSum && outputSum == info.totalAmountOut && inputSum == info.totalAmountIn &&
         coinParameters.isFusionTransaction(inputAmounts, outputAmounts, 0);
}

}
