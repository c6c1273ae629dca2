// The paths that move money: payments, delayed transactions and fusion transactions, from the
// request's checks through output selection, rings and signing to the store and the relay.

#include "wallet/WalletGreen.h"

#include <algorithm>
#include <array>
#include <ctime>
#include <limits>
#include <sstream>

#include "chain/Amounts.h"
#include "chain/BinaryConversions.h"
#include "common/ScopeGuard.h"
#include "common/StringTools.h"
#include "crypto/ShuffleGenerator.h"
#include "system/EventGuard.h"
#include "system/InterruptedException.h"
#include "system/RemoteTask.h"
#include "wallet/WalletErrors.h"
#include "wallet/WalletUtils.h"

namespace Quorvane {

namespace {

constexpr uint64_t MAXIMUM_ORDER_AMOUNT = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
constexpr uint32_t OUTPUTS_OF_KEY_TYPE_UNLOCKED = TransferFlags::TypeKey | TransferFlags::StateUnlocked;
// A fusion transaction pays at most this many outputs when its largest input count is estimated.
constexpr uint64_t FUSION_ESTIMATED_OUTPUT_COUNT = 4;
constexpr size_t FUSION_BUCKET_COUNT = 20;

template <typename Key> std::string hexOf(const Key& key) {
  return Common::toHex(&key, sizeof(key));
}

uint64_t currentTime() {
  return static_cast<uint64_t>(std::time(nullptr));
}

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

std::string codeText(const std::error_code& code) {
  return std::string(code.category().name()) + ":" + std::to_string(code.value()) + ", " + code.message();
}

// Waits for the event through interruptions: the work it stands for runs on regardless, and
// its result must be read. The context is interrupted again afterwards.
void waitThrough(System::Dispatcher& dispatcher, System::Event& event) {
  bool interrupted = false;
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
  std::error_code result;
  System::Event answered(m_dispatcher);
  System::Dispatcher& dispatcher = m_dispatcher;
  System::RemoteTask<void> task(m_dispatcher, [&] {
    call([&result, &answered, &dispatcher](std::error_code code) {
      result = code;
      dispatcher.remoteSpawn([&answered] { answered.set(); });
    });
  });
  task.get();
  waitThrough(m_dispatcher, answered);
  return result;
}

void WalletGreen::addUnconfirmedTransaction(const ITransactionReader& transaction) {
  System::RemoteTask<std::error_code> task(m_dispatcher,
      [this, &transaction] { return m_blockchainSynchronizer.addUnconfirmedTransaction(transaction).get(); });
  std::error_code result = task.get();
  if (result) {
    log(Logging::ERROR) << "Failed to add unconfirmed transaction: " << codeText(result);
    throw std::system_error(result, "Failed to add unconfirmed transaction");
  }
  log(Logging::DEBUG) << "Unconfirmed transaction added to BlockchainSynchronizer, hash "
                      << hexOf(transaction.getTransactionHash());
}

void WalletGreen::removeUnconfirmedTransaction(const Crypto::Hash& transactionHash) {
  System::RemoteTask<void> task(m_dispatcher,
      [this, &transactionHash] { m_blockchainSynchronizer.removeUnconfirmedTransaction(transactionHash).get(); });
  task.get();
  log(Logging::DEBUG) << "Unconfirmed transaction removed from BlockchainSynchronizer, hash " << hexOf(transactionHash);
}

std::error_code WalletGreen::relay(const Transaction& transaction) {
  return callNode([this, &transaction](const INode::Callback& done) { m_node.relayTransaction(transaction, done); });
}

void WalletGreen::sendTransaction(const Transaction& transaction) {
  ensureNotStopped();
  std::error_code result = relay(transaction);
  if (result) {
    Crypto::Hash hash = {};
    computeObjectHash(transaction, hash);
    log(Logging::ERROR) << "Failed to relay transaction: " << codeText(result) << ". Transaction hash " << hexOf(hash);
    throw std::system_error(result);
  }
}

// ---- the request and its checks

void WalletGreen::logTransferRequest(const char* operation, const TransferRequest& request) const {
  log(Logging::INFO) << operation << ", from " << "{" << joined(request.sourceAddresses) << "}" << ", to "
                     << OrderListPrinter{m_coinParameters, request.destinations} << ", change address '"
                     << request.changeDestination << "'" << ", fee " << m_coinParameters.formatAmount(request.fee)
                     << ", mixin " << request.mixin << ", unlockTimestamp " << request.unlockTimestamp;
}

void WalletGreen::logStoredTransaction(const char* what, size_t index) const {
  const WalletTransaction& transaction = m_ledger.transactions().get<RandomAccessIndex>()[index];
  auto run = m_ledger.transferRunOf(index);
  log(Logging::INFO) << what << index << ", hash " << hexOf(transaction.hash) << ", state " << transaction.state
                     << ", totalAmount " << m_coinParameters.formatAmount(transaction.totalAmount) << ", fee "
                     << m_coinParameters.formatAmount(transaction.fee) << ", transfers: "
                     << TransferListPrinter{m_coinParameters, run.first, run.second};
}

void WalletGreen::validateTransactionParameters(const TransferRequest& request) const {
  if (request.destinations.empty()) {
    log(Logging::ERROR) << "No destinations";
    error::throwWalletError(error::ZERO_DESTINATION);
  }
  if (request.fee < m_coinParameters.minimumFee()) {
    std::string text = "Fee is too small. Fee " + m_coinParameters.formatAmount(request.fee) + ", minimum fee " +
        m_coinParameters.formatAmount(m_coinParameters.minimumFee());
    log(Logging::ERROR) << text;
    error::throwWalletError(error::FEE_TOO_SMALL, text);
  }
  if (request.donation.address.empty() != (request.donation.threshold == 0)) {
    std::string text = "DonationSettings must have both address and threshold parameters filled. Address '" +
        request.donation.address + "'" + ", threshold " + m_coinParameters.formatAmount(request.donation.threshold);
    log(Logging::ERROR) << text;
    error::throwWalletError(error::WRONG_PARAMETERS, text);
  }
  validateSourceAddresses(request.sourceAddresses);
  validateChangeDestination(request.sourceAddresses, request.changeDestination, false);
  validateOrders(request.destinations);
}

void WalletGreen::validateAddressTexts(const std::vector<std::string>& addresses) const {
  for (const auto& address : addresses) {
    parseAddress(address);
  }
}

void WalletGreen::validateSourceAddresses(const std::vector<std::string>& sourceAddresses) const {
  validateAddressTexts(sourceAddresses);
  for (const auto& address : sourceAddresses) {
    if (!ownsAddress(address)) {
      log(Logging::ERROR) << "Source address isn't belong to the container: " << address;
      error::throwWalletError(error::BAD_ADDRESS, "Source address must belong to current container: " + address);
    }
  }
}

void WalletGreen::validateChangeDestination(const std::vector<std::string>& sourceAddresses,
    const std::string& changeDestination, bool isFusion) const {
  const std::string name = isFusion ? "Destination" : "Change destination";
  if (!changeDestination.empty()) {
    AccountAddress parsed;
    if (!m_coinParameters.parseAccountAddress(changeDestination, parsed)) {
      std::string text = std::string("Bad ") + (isFusion ? "destination" : "change destination") + " address: " +
          changeDestination;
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
  if (sourceAddresses.size() >= 2 || (sourceAddresses.empty() && m_walletRecords.size() > 1)) {
    std::string text = name + " address is necessary";
    log(Logging::ERROR) << text << ". Source addresses size=" << sourceAddresses.size() << ", wallets count="
                        << m_walletRecords.size();
    error::throwWalletError(isFusion ? error::DESTINATION_ADDRESS_REQUIRED : error::CHANGE_ADDRESS_REQUIRED, text);
  }
}

void WalletGreen::validateOrders(const std::vector<TransferOrder>& orders) const {
  for (const auto& order : orders) {
    AccountAddress parsed;
    if (!m_coinParameters.parseAccountAddress(order.address, parsed)) {
      log(Logging::ERROR) << "Bad order address: " << order.address;
      error::throwWalletError(error::BAD_ADDRESS);
    }
    if (order.amount > MAXIMUM_ORDER_AMOUNT) {
      std::string text = "Order amount must not exceed " +
          m_coinParameters.formatAmount(std::numeric_limits<int64_t>::max());
      log(Logging::ERROR) << text;
      error::throwWalletError(error::WRONG_AMOUNT, text);
    }
  }
}

bool WalletGreen::ownsAddress(const std::string& address) const {
  AccountAddress parsed = parseAddress(address);
  if (parsed.viewPublicKey != m_viewPublicKey) {
    return false;
  }
  const auto& index = m_walletRecords.get<KeysIndex>();
  return index.find(parsed.spendPublicKey) != index.end();
}

AccountAddress WalletGreen::pickChangeDestination(const std::string& changeDestination,
    const std::vector<std::string>& sourceAddresses) const {
  if (!changeDestination.empty()) {
    return parseAddress(changeDestination);
  }
  if (m_walletRecords.size() == 1) {
    AccountAddress address;
    address.spendPublicKey = m_walletRecords.get<RandomAccessIndex>()[0].spendPublicKey;
    address.viewPublicKey = m_viewPublicKey;
    return address;
  }
  if (sourceAddresses.empty()) {
    // Only a container without addresses gets here through the checks: there is nothing to
    // send the change to.
    log(Logging::ERROR) << "Change destination address is necessary: the container has no addresses";
    error::throwWalletError(error::CHANGE_ADDRESS_REQUIRED, "Change destination address is necessary");
  }
  return parseAddress(sourceAddresses[0]);
}

SpendableOutputs WalletGreen::spendableOutputsOf(const std::string& address) const {
  const WalletRecord& record = findRecordByAddress(parseAddressText(address));
  SpendableOutputs result;
  result.wallet = &record;
  record.container->getOutputs(result.outputs, OUTPUTS_OF_KEY_TYPE_UNLOCKED);
  return result;
}

std::vector<SpendableOutputs> WalletGreen::pickSourceWallets(const std::vector<std::string>& sourceAddresses) const {
  std::vector<SpendableOutputs> result;
  for (const auto& address : sourceAddresses) {
    SpendableOutputs outputs = spendableOutputsOf(address);
    if (!outputs.outputs.empty()) {
      result.push_back(std::move(outputs));
    }
  }
  return result;
}

std::vector<SpendableOutputs> WalletGreen::pickFundedWallets() const {
  std::vector<SpendableOutputs> result;
  for (const auto& record : m_walletRecords.get<RandomAccessIndex>()) {
    if (record.actualBalance == 0) {
      continue;
    }
    SpendableOutputs outputs;
    outputs.wallet = &record;
    record.container->getOutputs(outputs.outputs, OUTPUTS_OF_KEY_TYPE_UNLOCKED);
    result.push_back(std::move(outputs));
  }
  return result;
}

std::vector<SpendableOutputs> WalletGreen::pickSpendableOutputs(const std::vector<std::string>& sourceAddresses) const {
  return sourceAddresses.empty() ? pickFundedWallets() : pickSourceWallets(sourceAddresses);
}

// ---- amounts

std::vector<TransactionTransfer> WalletGreen::ordersToTransfers(const std::vector<TransferOrder>& orders) const {
  std::vector<TransactionTransfer> result;
  for (const auto& order : orders) {
    if (order.amount > MAXIMUM_ORDER_AMOUNT) {
      std::string text = "Order amount must not exceed " +
          m_coinParameters.formatAmount(std::numeric_limits<int64_t>::max());
      log(Logging::ERROR) << text;
      error::throwWalletError(error::WRONG_AMOUNT, text);
    }
    TransactionTransfer transfer;
    transfer.type = WalletTransferType::USUAL;
    transfer.address = order.address;
    transfer.amount = static_cast<int64_t>(order.amount);
    result.push_back(transfer);
  }
  return result;
}

uint64_t WalletGreen::sumNeededAmount(const std::vector<TransactionTransfer>& transfers, uint64_t fee) const {
  uint64_t sum = 0;
  for (const auto& transfer : transfers) {
    if (transfer.amount == 0) {
      log(Logging::ERROR) << "Bad destination: zero amount, address " << transfer.address;
      error::throwWalletError(error::ZERO_DESTINATION);
    }
    uint64_t amount = static_cast<uint64_t>(transfer.amount);
    if (amount > std::numeric_limits<uint64_t>::max() - sum) {
      log(Logging::ERROR) << "Bad destinations: integer overflow";
      error::throwWalletError(error::SUM_OVERFLOW);
    }
    sum += amount;
  }
  if (fee > std::numeric_limits<uint64_t>::max() - sum) {
    log(Logging::ERROR) << "Bad fee: integer overflow, fee=" << fee;
    error::throwWalletError(error::SUM_OVERFLOW);
  }
  return sum + fee;
}

uint64_t WalletGreen::computeDonationAmount(uint64_t freeAmount, uint64_t threshold, uint64_t dustThreshold) {
  std::vector<uint64_t> chunks;
  decomposeAmount(freeAmount, dustThreshold, chunks);
  std::sort(chunks.begin(), chunks.end(), std::greater<uint64_t>());
  uint64_t sum = 0;
  for (uint64_t chunk : chunks) {
    if (threshold - sum >= chunk) {
      sum += chunk;
    }
  }
  return sum;
}

uint64_t WalletGreen::addDonation(const DonationSettings& donation, uint64_t freeAmount, uint64_t dustThreshold,
    std::vector<TransactionTransfer>& transfers) const {
  if (donation.address.empty() || donation.threshold == 0) {
    return 0;
  }
  if (donation.threshold > MAXIMUM_ORDER_AMOUNT) {
    std::string text = "Donation threshold must not exceed " +
        m_coinParameters.formatAmount(std::numeric_limits<int64_t>::max());
    log(Logging::ERROR) << text;
    error::throwWalletError(error::WRONG_AMOUNT, text);
  }
  uint64_t amount = computeDonationAmount(freeAmount, donation.threshold, dustThreshold);
  if (amount > 0) {
    TransactionTransfer transfer;
    transfer.type = WalletTransferType::DONATION;
    transfer.address = donation.address;
    transfer.amount = static_cast<int64_t>(amount);
    transfers.push_back(transfer);
    log(Logging::DEBUG) << "Added donation: address " << donation.address << ", amount "
                        << m_coinParameters.formatAmount(amount);
  }
  return amount;
}

DestinationAmounts WalletGreen::decomposeDestinationAmount(uint64_t amount, const AccountAddress& receiver,
    uint64_t dustThreshold) {
  DestinationAmounts result;
  result.receiver = receiver;
  decomposeAmount(amount, dustThreshold, result.amounts);
  return result;
}

std::vector<DestinationAmounts> WalletGreen::splitDestinations(const std::vector<TransactionTransfer>& transfers,
    uint64_t dustThreshold) const {
  std::vector<DestinationAmounts> result;
  for (const auto& transfer : transfers) {
    AccountAddress receiver = parseAddress(transfer.address);
    result.push_back(decomposeDestinationAmount(static_cast<uint64_t>(transfer.amount), receiver, dustThreshold));
  }
  return result;
}

// ---- selection, rings and building

uint64_t WalletGreen::selectTransfers(uint64_t neededAmount, bool dustAllowed, uint64_t dustThreshold,
    const std::vector<SpendableOutputs>& sources, std::vector<SelectedOutput>& selected) {
  std::vector<SelectedOutput> usual;
  std::vector<SelectedOutput> dust;
  for (const auto& source : sources) {
    for (const auto& output : source.outputs) {
      if (output.amount > dustThreshold) {
        usual.push_back({output, source.wallet});
      } else if (dustAllowed) {
        dust.push_back({output, source.wallet});
      }
    }
  }

  uint64_t found = 0;
  if (neededAmount > 0 && !usual.empty()) {
    Crypto::ShuffleGenerator order(static_cast<uint32_t>(usual.size()));
    while (found < neededAmount && order.remaining() > 0) {
      const SelectedOutput& output = usual[order()];
      selected.push_back(output);
      found += output.output.amount;
    }
  }
  if (dustAllowed && !dust.empty()) {
    Crypto::ShuffleGenerator order(static_cast<uint32_t>(dust.size()));
    do {
      const SelectedOutput& output = dust[order()];
      selected.push_back(output);
      found += output.output.amount;
    } while (found < neededAmount && order.remaining() > 0);
  }
  return found;
}

void WalletGreen::checkMixinFits(uint16_t mixin) const {
  // Each decoy adds to every input: past this mixin even one input overflows the size limit.
  if (m_coinParameters.approximateMaximumInputCount(m_maxTransactionSize, 1, mixin) < 1) {
    log(Logging::ERROR) << "Mixin is too big: " << mixin << ", no transaction of one input with it fits "
                        << m_maxTransactionSize << " bytes";
    error::throwWalletError(error::MIXIN_COUNT_TOO_BIG);
  }
}

void WalletGreen::checkMixinOutputsCount(const RandomOutputs& outputs, uint32_t requiredCount) const {
  for (const auto& entry : outputs) {
    if (entry.outs.size() < requiredCount) {
      log(Logging::ERROR) << "Mixin is too big: " << requiredCount;
      error::throwWalletError(error::MIXIN_COUNT_TOO_BIG);
    }
  }
}

void WalletGreen::requestRandomOutputs(const std::vector<SelectedOutput>& selected, uint16_t mixin,
    RandomOutputs& result) {
  std::vector<uint64_t> amounts;
  for (const auto& output : selected) {
    amounts.push_back(output.output.amount);
  }
  ensureNotStopped();
  // Counted in 32 bits: a mixin of 65535 asks for 65536 outputs, which the node's 16-bit count
  // cannot carry.
  const uint32_t requiredCount = static_cast<uint32_t>(mixin) + 1;
  if (requiredCount > std::numeric_limits<uint16_t>::max()) {
    log(Logging::ERROR) << "Mixin is too big: " << requiredCount;
    error::throwWalletError(error::MIXIN_COUNT_TOO_BIG);
  }
  log(Logging::DEBUG) << "Requesting random outputs";
  RandomOutputs reply;
  std::error_code code = callNode([&](const INode::Callback& done) {
    m_node.getRandomOutsByAmounts(std::vector<uint64_t>(amounts), static_cast<uint16_t>(requiredCount), reply, done);
  });
  checkMixinOutputsCount(reply, requiredCount);
  if (code) {
    log(Logging::ERROR) << "Failed to get random outputs: " << codeText(code);
    throw std::system_error(code);
  }
  // Entry i must belong to selected output i: a ring of another amount could never be signed
  // or would pair the real output with a ring that gives it away.
  bool matches = reply.size() == amounts.size();
  for (size_t i = 0; matches && i < amounts.size(); ++i) {
    matches = reply[i].amount == amounts[i];
  }
  if (!matches) {
    log(Logging::ERROR) << "Failed to get random outputs: the node answered " << reply.size() << " amounts for "
                        << amounts.size() << " requested, or in another order";
    error::throwWalletError(error::INTERNAL_WALLET_ERROR, "The node's random outputs do not match the request");
  }
  log(Logging::DEBUG) << "Random outputs received";
  result = std::move(reply);
}

void WalletGreen::buildRingInputs(const std::vector<SelectedOutput>& selected, const RandomOutputs& randomOutputs,
    uint16_t mixin, std::vector<SigningInput>& inputs) const {
  for (size_t i = 0; i < selected.size(); ++i) {
    const OutputRecord& output = selected[i].output;
    SigningInput input;
    input.info.amount = output.amount;
    input.wallet = selected[i].wallet;
    std::vector<RingMember>& ring = input.info.ring;
    if (!randomOutputs.empty()) {
      auto candidates = randomOutputs[i].outs;
      std::sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
        return a.global_amount_index < b.global_amount_index;
      });
      for (const auto& candidate : candidates) {
        if (ring.size() >= mixin) {
          break;
        }
        // The real output joins below; a repeated candidate would make the ring unsignable.
        if (candidate.global_amount_index == output.globalOutputIndex ||
            (!ring.empty() && ring.back().globalOutputIndex == candidate.global_amount_index)) {
          continue;
        }
        ring.push_back({candidate.global_amount_index, candidate.out_key});
      }
    }
    if (ring.size() < mixin) {
      log(Logging::ERROR) << "Mixin is too big: " << static_cast<uint32_t>(mixin) + 1;
      error::throwWalletError(error::MIXIN_COUNT_TOO_BIG);
    }
    auto position = std::find_if(ring.begin(), ring.end(),
        [&](const RingMember& member) { return member.globalOutputIndex >= output.globalOutputIndex; });
    size_t realPosition = static_cast<size_t>(position - ring.begin());
    ring.insert(position, RingMember{output.globalOutputIndex, output.outputKey});
    input.info.realOutput.transactionPublicKey = output.transactionPublicKey;
    input.info.realOutput.ringPosition = realPosition;
    input.info.realOutput.outputIndexInTransaction = output.outputInTransaction;
    inputs.push_back(std::move(input));
  }
}

std::unique_ptr<ITransaction> WalletGreen::buildTransaction(const std::vector<DestinationAmounts>& decomposed,
    std::vector<SigningInput>& inputs, const std::string& extra, uint64_t unlockTimestamp) const {
  std::unique_ptr<ITransaction> transaction = createTransaction();

  std::vector<std::pair<const AccountAddress*, uint64_t>> outputs;
  for (const auto& destination : decomposed) {
    for (uint64_t amount : destination.amounts) {
      outputs.emplace_back(&destination.receiver, amount);
    }
  }
  // Drawn from the process-wide generator: an order an observer could enumerate would tell
  // which output is the change.
  std::vector<std::pair<const AccountAddress*, uint64_t>> shuffled;
  if (!outputs.empty()) {
    Crypto::ShuffleGenerator order(static_cast<uint32_t>(outputs.size()));
    while (order.remaining() > 0) {
      shuffled.push_back(outputs[order()]);
    }
  }
  std::sort(shuffled.begin(), shuffled.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  for (const auto& output : shuffled) {
    transaction->addOutput(output.second, *output.first);
  }

  transaction->setUnlockTime(unlockTimestamp);
  transaction->appendExtra(Common::stringToBytes(extra));

  for (auto& input : inputs) {
    SenderKeys keys;
    keys.address.spendPublicKey = input.wallet->spendPublicKey;
    keys.address.viewPublicKey = m_viewPublicKey;
    keys.spendSecretKey = input.wallet->spendSecretKey;
    keys.viewSecretKey = m_viewSecretKey;
    Common::ScopeGuard wipeKeys([&keys] {
      secureWipe(&keys.spendSecretKey, sizeof(keys.spendSecretKey));
      secureWipe(&keys.viewSecretKey, sizeof(keys.viewSecretKey));
    });
    transaction->addInput(keys, input.info, input.ephemeralKeys);
  }
  for (size_t i = 0; i < inputs.size(); ++i) {
    transaction->signInputKey(i, inputs[i].info, inputs[i].ephemeralKeys);
    secureWipe(&inputs[i].ephemeralKeys.secretKey, sizeof(inputs[i].ephemeralKeys.secretKey));
  }

  uint64_t inputTotal = transaction->getInputTotalAmount();
  uint64_t outputTotal = transaction->getOutputTotalAmount();
  log(Logging::DEBUG) << "Transaction created, hash " << hexOf(transaction->getTransactionHash()) << ", inputs "
                      << m_coinParameters.formatAmount(inputTotal) << ", outputs "
                      << m_coinParameters.formatAmount(outputTotal) << ", fee "
                      << m_coinParameters.formatAmount(inputTotal - outputTotal);
  return transaction;
}

// ---- preparation

void WalletGreen::prepareTransaction(std::vector<SpendableOutputs>&& wallets, const std::vector<TransferOrder>& orders,
    uint64_t fee, uint16_t mixin, const std::string& extra, uint64_t unlockTimestamp,
    const DonationSettings& donation, const AccountAddress& changeDestination, PreparedTransfer& preparedTransaction) {
  checkMixinFits(mixin);
  preparedTransaction.destinations = ordersToTransfers(orders);
  preparedTransaction.neededAmount = sumNeededAmount(preparedTransaction.destinations, fee);

  const uint64_t dustThreshold = m_coinParameters.defaultDustThreshold();
  std::vector<SelectedOutput> selected;
  uint64_t found = selectTransfers(preparedTransaction.neededAmount, mixin == 0, dustThreshold, wallets, selected);
  if (found < preparedTransaction.neededAmount) {
    log(Logging::ERROR) << "Failed to create transaction: not enough money. Needed "
                        << m_coinParameters.formatAmount(preparedTransaction.neededAmount) << ", found "
                        << m_coinParameters.formatAmount(found);
    error::throwWalletError(error::WRONG_AMOUNT, "Not enough money");
  }

  RandomOutputs randomOutputs;
  if (mixin > 0) {
    requestRandomOutputs(selected, mixin, randomOutputs);
  }
  std::vector<SigningInput> inputs;
  buildRingInputs(selected, randomOutputs, mixin, inputs);

  uint64_t donated = addDonation(donation, found - preparedTransaction.neededAmount, dustThreshold,
      preparedTransaction.destinations);
  preparedTransaction.changeAmount = found - preparedTransaction.neededAmount - donated;

  std::vector<DestinationAmounts> decomposed = splitDestinations(preparedTransaction.destinations, dustThreshold);
  if (preparedTransaction.changeAmount > 0) {
    TransactionTransfer change;
    change.type = WalletTransferType::CHANGE;
    change.address = m_coinParameters.formatAccountAddress(changeDestination);
    change.amount = static_cast<int64_t>(preparedTransaction.changeAmount);
    preparedTransaction.destinations.push_back(change);
    decomposed.push_back(decomposeDestinationAmount(preparedTransaction.changeAmount, changeDestination, dustThreshold));
  }

  preparedTransaction.transaction = buildTransaction(decomposed, inputs, extra, unlockTimestamp);
}

// ---- payments

size_t WalletGreen::executeTransfer(const TransferRequest& request, bool send) {
  validateTransactionParameters(request);
  AccountAddress changeDestination = pickChangeDestination(request.changeDestination, request.sourceAddresses);
  log(Logging::DEBUG) << "Change address " << m_coinParameters.formatAccountAddress(changeDestination);

  PreparedTransfer prepared;
  prepareTransaction(pickSpendableOutputs(request.sourceAddresses), request.destinations, request.fee,
      request.mixin, request.extra, request.unlockTimestamp, request.donation, changeDestination, prepared);
  return storeAndRelayTransaction(*prepared.transaction, prepared.destinations, false, send);
}

size_t WalletGreen::transfer(const TransferRequest& request) {
  size_t id = WALLET_INVALID_TRANSACTION_ID;
  Common::ScopeGuard finish([this, &id] {
    m_dispatcher.yield();
    if (id != WALLET_INVALID_TRANSACTION_ID) {
      logStoredTransaction("Transaction created and send, ID ", id);
    }
  });
  System::EventGuard ready(m_readyEvent);
  ensureInitialized();
  ensureNotTracking();
  ensureNotStopped();
  logTransferRequest("transfer", request);
  id = executeTransfer(request, true);
  return id;
}

size_t WalletGreen::makeTransaction(const TransferRequest& request) {
  size_t id = WALLET_INVALID_TRANSACTION_ID;
  Common::ScopeGuard finish([this, &id] {
    m_dispatcher.yield();
    if (id != WALLET_INVALID_TRANSACTION_ID) {
      logStoredTransaction("Delayed transaction created, ID ", id);
    }
  });
  System::EventGuard ready(m_readyEvent);
  ensureInitialized();
  ensureNotTracking();
  ensureNotStopped();
  logTransferRequest("makeTransaction", request);
  id = executeTransfer(request, false);
  return id;
}

void WalletGreen::commitTransaction(size_t transactionIndex) {
  System::EventGuard ready(m_readyEvent);
  ensureInitialized();
  ensureNotStopped();
  ensureNotTracking();
  if (transactionIndex >= m_ledger.transactions().size()) {
    log(Logging::ERROR) << "Failed to commit transaction: invalid index " << transactionIndex
                        << ". Number of transactions: " << m_ledger.transactions().size();
    error::throwWalletError(error::INDEX_OUT_OF_RANGE);
  }
  const WalletTransaction& transaction = m_ledger.transactions().get<RandomAccessIndex>()[transactionIndex];
  auto delayed = m_uncommittedTransactions.find(transactionIndex);
  if (delayed == m_uncommittedTransactions.end() || transaction.state != WalletTransactionState::CREATED) {
    log(Logging::ERROR) << "Failed to commit transaction: bad transaction state. Transaction index "
                        << transactionIndex << ", state " << transaction.state;
    error::throwWalletError(error::TX_TRANSFER_IMPOSSIBLE);
  }

  std::error_code result = relay(delayed->second);
  if (result) {
    log(Logging::ERROR) << "Failed to relay transaction: " << codeText(result) << ". Transaction index "
                        << transactionIndex;
    throw std::system_error(result);
  }
  setTransactionState(transactionIndex, WalletTransactionState::SUCCEEDED);
  // The relay waited: look the entry up again rather than trust the iterator.
  m_uncommittedTransactions.erase(transactionIndex);
  log(Logging::INFO) << "Delayed transaction sent, ID " << transactionIndex << ", hash "
                     << hexOf(m_ledger.transactions().get<RandomAccessIndex>()[transactionIndex].hash);
}

void WalletGreen::rollbackTransaction(size_t transactionIndex) {
  Common::ScopeGuard finish([this] { m_dispatcher.yield(); });
  System::EventGuard ready(m_readyEvent);
  ensureInitialized();
  ensureNotStopped();
  ensureNotTracking();
  if (transactionIndex >= m_ledger.transactions().size()) {
    log(Logging::ERROR) << "Failed to rollback transaction: invalid index " << transactionIndex
                        << ". Number of transactions: " << m_ledger.transactions().size();
    error::throwWalletError(error::INDEX_OUT_OF_RANGE);
  }
  const WalletTransaction& transaction = m_ledger.transactions().get<RandomAccessIndex>()[transactionIndex];
  auto delayed = m_uncommittedTransactions.find(transactionIndex);
  if (delayed == m_uncommittedTransactions.end() || transaction.state != WalletTransactionState::CREATED) {
    log(Logging::ERROR) << "Failed to rollback transaction: bad transaction state. Transaction index "
                        << transactionIndex << ", state " << transaction.state;
    error::throwWalletError(error::TX_CANCEL_IMPOSSIBLE);
  }
  Crypto::Hash hash = {};
  computeObjectHash(delayed->second, hash);
  removeUnconfirmedTransaction(hash);
  m_uncommittedTransactions.erase(transactionIndex);
  log(Logging::INFO) << "Delayed transaction rolled back, ID " << transactionIndex << ", hash " << hexOf(hash);
}

// ---- store and relay

size_t WalletGreen::addOutgoingTransaction(const Crypto::Hash& hash, uint64_t fee, const BinaryArray& extra,
    uint64_t unlockTime, const std::vector<TransactionTransfer>& destinations) {
  WalletTransaction transaction;
  transaction.state = WalletTransactionState::CREATED;
  transaction.timestamp = 0;
  transaction.blockHeight = WALLET_UNCONFIRMED_TRANSACTION_HEIGHT;
  transaction.hash = hash;
  transaction.totalAmount = 0;
  transaction.fee = fee;
  transaction.creationTime = currentTime();
  transaction.unlockTime = unlockTime;
  transaction.extra.assign(extra.begin(), extra.end());
  transaction.isBase = false;
  size_t index = m_ledger.addTransaction(transaction, destinations);

  WalletEvent event;
  event.type = WalletEventKind::TRANSACTION_ADDED;
  event.transactionCreated.transactionIndex = index;
  pushEvent(event);
  return index;
}

size_t WalletGreen::storeAndRelayTransaction(const ITransactionReader& transaction,
    const std::vector<TransactionTransfer>& destinations, bool isFusion, bool send) {
  BinaryArray data = transaction.getTransactionData();
  Crypto::Hash hash = transaction.getTransactionHash();
  if (data.size() > m_maxTransactionSize) {
    log(Logging::ERROR) << "Transaction is too big. Transaction hash " << hexOf(hash) << ", size " << data.size()
                        << ", size limit " << m_maxTransactionSize;
    error::throwWalletError(error::TRANSACTION_SIZE_TOO_BIG);
  }
  Transaction record;
  if (!tryParseBinaryArray(data, record)) {
    log(Logging::ERROR) << "Failed to deserialize created transaction. Transaction hash " << hexOf(hash);
    error::throwWalletError(error::INTERNAL_WALLET_ERROR, "Failed to deserialize created transaction");
  }

  size_t index = addOutgoingTransaction(hash, transaction.getInputTotalAmount() - transaction.getOutputTotalAmount(),
      transaction.getExtra(), transaction.getUnlockTime(), destinations);
  log(Logging::DEBUG) << "Transaction added to container, ID " << index << ", hash " << hexOf(hash) << ", block "
                      << m_ledger.transactions().get<RandomAccessIndex>()[index].blockHeight << ", state "
                      << m_ledger.transactions().get<RandomAccessIndex>()[index].state;

  Common::ScopeGuard markFailed([this, index] { setTransactionState(index, WalletTransactionState::FAILED); });
  m_fusionCache[index] = isFusion;
  addUnconfirmedTransaction(transaction);

  Common::ScopeGuard withdraw([this, &hash] {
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
    m_uncommittedTransactions.emplace(index, std::move(record));
    log(Logging::DEBUG) << "Transaction delayed, ID " << index << ", hash " << hexOf(hash);
  }

  withdraw.cancel();
  markFailed.cancel();
  return index;
}

// ---- size estimate for the console wallet

size_t WalletGreen::estimateTransactionSize(const TransferRequest& request) {
  System::EventGuard ready(m_readyEvent);
  ensureInitialized();
  ensureNotTracking();
  ensureNotStopped();

  AccountAddress changeDestination;
  if (!request.changeDestination.empty()) {
    changeDestination = parseAddress(request.changeDestination);
  } else if (m_walletRecords.size() == 1) {
    changeDestination.spendPublicKey = m_walletRecords.get<RandomAccessIndex>()[0].spendPublicKey;
    changeDestination.viewPublicKey = m_viewPublicKey;
  } else if (!request.sourceAddresses.empty()) {
    changeDestination = parseAddress(request.sourceAddresses[0]);
  } else {
    // Several addresses (or none) and no hint: no change destination would be the right one.
    log(Logging::ERROR) << "Change destination address is necessary. Source addresses size=0, wallets count="
                        << m_walletRecords.size();
    error::throwWalletError(error::CHANGE_ADDRESS_REQUIRED, "Change destination address is necessary");
  }

  PreparedTransfer prepared;
  prepareTransaction(pickSpendableOutputs(request.sourceAddresses), request.destinations, request.fee,
      request.mixin, request.extra, request.unlockTimestamp, request.donation, changeDestination, prepared);
  return prepared.transaction->getTransactionData().size();
}

bool WalletGreen::isTransactionTooLarge(const TransferRequest& request) {
  return estimateTransactionSize(request) > m_maxTransactionSize;
}

// ---- fusion

std::vector<SelectedOutput> WalletGreen::chooseFusionInputs(const std::vector<std::string>& sourceAddresses,
    uint64_t threshold, uint64_t minimumInputCount, uint64_t maximumInputCount) const {
  std::vector<SpendableOutputs> wallets = pickSpendableOutputs(sourceAddresses);
  std::vector<SelectedOutput> candidates;
  std::array<size_t, FUSION_BUCKET_COUNT> bucketSizes = {};
  for (const auto& wallet : wallets) {
    for (const auto& output : wallet.outputs) {
      uint8_t bucket = 0;
      if (m_coinParameters.isFusionInputAmount(output.amount, threshold, bucket)) {
        candidates.push_back({output, wallet.wallet});
        ++bucketSizes[std::min<size_t>(bucket, FUSION_BUCKET_COUNT - 1)];
      }
    }
  }

  // The bucket order comes from the process-wide generator, as every other draw here does.
  Crypto::ShuffleGenerator bucketOrder(static_cast<uint32_t>(FUSION_BUCKET_COUNT));
  size_t chosen = FUSION_BUCKET_COUNT;
  while (bucketOrder.remaining() > 0) {
    size_t bucket = bucketOrder();
    if (bucketSizes[bucket] >= minimumInputCount) {
      chosen = bucket;
      break;
    }
  }
  if (chosen == FUSION_BUCKET_COUNT) {
    return {};
  }

  std::vector<SelectedOutput> inBucket;
  for (const auto& candidate : candidates) {
    uint8_t bucket = 0;
    m_coinParameters.isFusionInputAmount(candidate.output.amount, threshold, bucket);
    if (std::min<size_t>(bucket, FUSION_BUCKET_COUNT - 1) == chosen) {
      inBucket.push_back(candidate);
    }
  }

  std::vector<SelectedOutput> result;
  if (inBucket.size() > maximumInputCount) {
    Crypto::ShuffleGenerator draw(static_cast<uint32_t>(inBucket.size()));
    while (result.size() < maximumInputCount) {
      result.push_back(inBucket[draw()]);
    }
  } else {
    result = std::move(inBucket);
  }
  std::sort(result.begin(), result.end(),
      [](const SelectedOutput& a, const SelectedOutput& b) { return a.output.amount < b.output.amount; });
  return result;
}

DestinationAmounts WalletGreen::splitFusionAmount(const AccountAddress& destination, uint64_t amount) {
  DestinationAmounts result;
  result.receiver = destination;
  decomposeAmount(amount, 0, result.amounts);
  std::sort(result.amounts.begin(), result.amounts.end());
  return result;
}

size_t WalletGreen::createFusionTransaction(uint64_t threshold, uint16_t mixin,
    const std::vector<std::string>& sourceAddresses, const std::string& destinationAddress) {
  size_t id = WALLET_INVALID_TRANSACTION_ID;
  Common::ScopeGuard finish([this, &id] {
    m_dispatcher.yield();
    if (id != WALLET_INVALID_TRANSACTION_ID) {
      const WalletTransaction& transaction = m_ledger.transactions().get<RandomAccessIndex>()[id];
      auto run = m_ledger.transferRunOf(id);
      log(Logging::INFO) << "Fusion transaction created and sent, ID " << id << ", hash " << hexOf(transaction.hash)
                         << ", state " << transaction.state << ", transfers: "
                         << TransferListPrinter{m_coinParameters, run.first, run.second};
    }
  });
  System::EventGuard ready(m_readyEvent);
  log(Logging::INFO) << "createFusionTransaction" << ", from " << "{" << joined(sourceAddresses) << "}" << ", to '"
                     << destinationAddress << "'" << ", threshold " << m_coinParameters.formatAmount(threshold)
                     << ", mixin " << mixin;
  ensureInitialized();
  ensureNotTracking();
  ensureNotStopped();

  validateSourceAddresses(sourceAddresses);
  validateChangeDestination(sourceAddresses, destinationAddress, true);

  const uint64_t dustThreshold = m_coinParameters.defaultDustThreshold();
  if (threshold <= dustThreshold) {
    log(Logging::ERROR) << "Fusion transaction threshold is too small. Threshold "
                        << m_coinParameters.formatAmount(threshold) << ", minimum threshold "
                        << m_coinParameters.formatAmount(dustThreshold + 1);
    throw std::runtime_error("Threshold must be greater than " + m_coinParameters.formatAmount(dustThreshold));
  }
  if (m_walletRecords.empty()) {
    log(Logging::ERROR) << "The container doesn't have any wallets";
    throw std::runtime_error("You must have at least one address");
  }

  const uint64_t minimumInputCount = m_coinParameters.fusionTransactionMinInputCount();
  const uint64_t maximumInputCount = m_coinParameters.approximateMaximumInputCount(
      m_coinParameters.fusionTransactionMaxSize(), FUSION_ESTIMATED_OUTPUT_COUNT, mixin);
  if (maximumInputCount < minimumInputCount) {
    log(Logging::ERROR) << "Fusion transaction mixin is too big " << mixin;
    error::throwWalletError(error::MIXIN_COUNT_TOO_BIG);
  }

  std::vector<SelectedOutput> fusionInputs =
      chooseFusionInputs(sourceAddresses, threshold, minimumInputCount, maximumInputCount);
  if (fusionInputs.size() < minimumInputCount) {
    (*m_logger)(Logging::WARNING, Logging::BRIGHT_YELLOW)
        << "Fusion transaction not created: nothing to optimize, threshold " << m_coinParameters.formatAmount(threshold);
    return WALLET_INVALID_TRANSACTION_ID;
  }

  RandomOutputs randomOutputs;
  if (mixin > 0) {
    requestRandomOutputs(fusionInputs, mixin, randomOutputs);
  }
  std::vector<SigningInput> inputs;
  buildRingInputs(fusionInputs, randomOutputs, mixin, inputs);

  AccountAddress destination = pickChangeDestination(destinationAddress, sourceAddresses);
  log(Logging::DEBUG) << "Destination address " << m_coinParameters.formatAccountAddress(destination);

  std::unique_ptr<ITransaction> fusionTransaction;
  for (size_t pass = 0;; ++pass) {
    if (pass > 0) {
      // Ascending amounts: the largest input goes first.
      fusionInputs.pop_back();
      inputs.pop_back();
    }
    uint64_t sum = 0;
    for (const auto& input : fusionInputs) {
      sum += input.output.amount;
    }
    fusionTransaction = buildTransaction({splitFusionAmount(destination, sum)}, inputs, "", 0);
    size_t size = fusionTransaction->getTransactionData().size();
    if (size <= m_coinParameters.fusionTransactionMaxSize() || fusionInputs.size() < minimumInputCount) {
      break;
    }
  }
  if (fusionInputs.size() < minimumInputCount) {
    log(Logging::ERROR) << "Unable to create fusion transaction";
    throw std::runtime_error("Unable to create fusion transaction");
  }

  id = storeAndRelayTransaction(*fusionTransaction, {}, true, true);
  return id;
}

FusionEstimate WalletGreen::estimate(uint64_t threshold, const std::vector<std::string>& sourceAddresses) const {
  System::EventGuard ready(m_readyEvent);
  ensureInitialized();
  ensureNotStopped();
  validateSourceAddresses(sourceAddresses);

  FusionEstimate result;
  std::array<size_t, FUSION_BUCKET_COUNT> bucketSizes = {};
  for (const auto& wallet : pickSpendableOutputs(sourceAddresses)) {
    result.totalOutputCount += wallet.outputs.size();
    for (const auto& output : wallet.outputs) {
      uint8_t bucket = 0;
      if (m_coinParameters.isFusionInputAmount(output.amount, threshold, bucket)) {
        ++bucketSizes[std::min<size_t>(bucket, FUSION_BUCKET_COUNT - 1)];
      }
    }
  }
  for (size_t size : bucketSizes) {
    if (size >= m_coinParameters.fusionTransactionMinInputCount()) {
      result.fusionReadyCount += size;
    }
  }
  return result;
}

bool WalletGreen::isFusionTransaction(size_t transactionIndex) const {
  ensureInitialized();
  ensureNotStopped();
  if (transactionIndex >= m_ledger.transactions().size()) {
    log(Logging::ERROR) << "Failed to check transaction: invalid index " << transactionIndex
                        << ". Number of transactions: " << m_ledger.transactions().size();
    error::throwWalletError(error::INDEX_OUT_OF_RANGE);
  }
  auto cached = m_fusionCache.find(transactionIndex);
  if (cached != m_fusionCache.end()) {
    return cached->second;
  }
  bool result = checkFusionTransaction(m_ledger.transactions().get<RandomAccessIndex>()[transactionIndex]);
  m_fusionCache.emplace(transactionIndex, result);
  return result;
}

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
  for (const auto& record : m_walletRecords.get<RandomAccessIndex>()) {
    ITransfersContainer* container = record.container;
    for (const auto& output : container->getTransactionOutputs(transaction.hash,
             TransferFlags::TypeKey | TransferFlags::AllStates)) {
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
    if (!known) {
      known = container->getTransactionInformation(transaction.hash, info);
    }
  }
  return known && inputSum == outputSum && outputSum == info.totalAmountOut && inputSum == info.totalAmountIn &&
      m_coinParameters.isFusionTransaction(inputAmounts, outputAmounts, 0);
}

}
