/*
 * Turns a transfer request, or a set of outputs to merge, into a signed transaction. For a
 * payment, prepareTransaction runs the whole path: it sums the orders and the fee, selects
 * outputs, fetches decoys, forms the rings, adds the donation and the change, and signs. For
 * fusion, chooseFusionInputs picks outputs of one bucket and buildFusionTransaction shrinks the
 * set until the result fits; both paths end in buildTransaction. Selected outputs, node answers
 * and signing inputs are matched by index, so their order must not change between steps. The
 * WalletRecord pointers travel along until signing reads the spend keys from them.
 */
#include "wallet/WalletTransactionBuilder.h"

#include <algorithm>
#include <array>
#include <utility>

#include "chain/Amounts.h"
#include "chain/HashText.h"
#include "common/ScopeGuard.h"
#include "common/StringTools.h"
#include "crypto/ShuffleGenerator.h"
#include "wallet/WalletContainer.h"
#include "wallet/WalletErrors.h"
#include "wallet/WalletUtils.h"

namespace Quorvane {

namespace {

constexpr uint32_t OUTPUTS_OF_KEY_TYPE_UNLOCKED = TransferFlags::TypeKey | TransferFlags::StateUnlocked;
// Valid buckets run from 0 to 19, so chooseFusionInputs can also use the count itself as its mark
// for no bucket chosen.
constexpr size_t FUSION_BUCKET_COUNT = 20;

}

// The coin parameters are kept by reference and must outlive the builder; the three callables are
// moved in and owned by it.
WalletTransactionBuilder::WalletTransactionBuilder(const CoinParameters& coinParameters, Log log,
                                                   StopCheck ensureNotStopped, RandomOutputsCall requestRandomOutputs)
    : coinParameters(coinParameters), log(std::move(log)), ensureNotStopped(std::move(ensureNotStopped)),
      randomOutputsCall(std::move(requestRandomOutputs)) {
}

AccountAddress WalletTransactionBuilder::parseAddress(const std::string& address) const {
  return parseAddressOrThrow(address, coinParameters, log);
}

// ---- output selection

SpendableOutputs WalletTransactionBuilder::spendableOutputsOf(const WalletRecord& record) {
  SpendableOutputs result;
  // Only the address of the record is kept. It is dereferenced as late as buildTransaction, so the
  // record must neither move nor die before the transaction is signed.
  result.wallet = &record;
  record.container->getOutputs(result.outputs, OUTPUTS_OF_KEY_TYPE_UNLOCKED);
  return result;
}

std::vector<SpendableOutputs> WalletTransactionBuilder::sourceOutputs(const std::vector<const WalletRecord*>& records) {
  std::vector<SpendableOutputs> result;
  for (const WalletRecord* record : records) {
    SpendableOutputs outputs = spendableOutputsOf(*record);
    if (!outputs.outputs.empty()) {
      result.push_back(std::move(outputs));
    }
  }
  return result;
}

std::vector<SpendableOutputs> WalletTransactionBuilder::fundedOutputs(const WalletRecordSet& records) {
  std::vector<SpendableOutputs> result;
  for (const auto& record : records.get<RandomAccessIndex>()) {
    // The balance is tested first, so the container of a record without an actual balance is not
    // queried at all.
    if (record.actualBalance != 0) {
      result.push_back(spendableOutputsOf(record));
    }
  }
  return result;
}

// Splits the outputs at the dust threshold, then draws from each group in random order. It does
// not fail when the money runs short: it returns the smaller sum, and the caller must compare it
// with the needed amount. New choices are appended to the selected list.
uint64_t WalletTransactionBuilder::selectTransfers(uint64_t neededAmount, bool dustAllowed, uint64_t dustThreshold,
                                                   const std::vector<SpendableOutputs>& sources,
                                                   std::vector<SelectedOutput>& selected) {
  std::vector<SelectedOutput> usual;
  std::vector<SelectedOutput> dust;
  for (const auto& source : sources) {
    for (const auto& output : source.outputs) {
      // An output exactly at the threshold counts as dust. When dust is not allowed, such outputs
      // are dropped here and add nothing to the sum found.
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
    // Stops at the first output that covers the amount. With a need of 100 and draws of 60, 30 and
    // 50, all three are taken and 140 is found; the 40 above the need is left for the donation and
    // the change.
    while (found < neededAmount && order.remaining() > 0) {
      const SelectedOutput& output = usual[order()];
      selected.push_back(output);
      found += output.output.amount;
    }
  }
  if (dustAllowed && !dust.empty()) {
    Crypto::ShuffleGenerator order(static_cast<uint32_t>(dust.size()));
    // The body runs before the test, so one dust output is spent even when the usual ones already
    // cover the amount. Further dust is drawn only while the sum is still short.
    do {
      const SelectedOutput& output = dust[order()];
      selected.push_back(output);
      found += output.output.amount;
    } while (found < neededAmount && order.remaining() > 0);
  }
  return found;
}

// ---- decoy rings

void WalletTransactionBuilder::checkMixinFits(uint16_t mixin, size_t maxTransactionSize) const {
  // Each decoy adds to every input: past this mixin even one input overflows the size limit.
  if (coinParameters.approximateMaximumInputCount(maxTransactionSize, 1, mixin) < 1) {
    log(Logging::ERROR) << "Mixin is too big: " << mixin << ", no transaction of one input with it fits "
                        << maxTransactionSize << " bytes";
    error::throwWalletError(error::MIXIN_COUNT_TOO_BIG);
  }
}

// One amount with too few outputs fails the whole request, since each input needs a full ring. An
// empty list passes; requestRandomOutputs catches that case by comparing the number of entries.
void WalletTransactionBuilder::checkMixinOutputsCount(const RandomOutputs& outputs, uint32_t requiredCount) const {
  for (const auto& entry : outputs) {
    if (entry.outs.size() < requiredCount) {
      log(Logging::ERROR) << "Mixin is too big: " << requiredCount;
      error::throwWalletError(error::MIXIN_COUNT_TOO_BIG);
    }
  }
}

// Asks for one output more than the mixin for each amount, because the node may return the real
// output among the candidates and buildRingInputs has to skip it. The amounts are sent in the
// order of the selection, duplicates included, so that the answer can be matched by index.
void WalletTransactionBuilder::requestRandomOutputs(const std::vector<SelectedOutput>& selected, uint16_t mixin,
                                                    RandomOutputs& result) const {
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
  // The answer is collected in a local variable and moved out only after the checks, so a throw
  // leaves the caller's result untouched.
  RandomOutputs reply;
  std::error_code code = randomOutputsCall(amounts, static_cast<uint16_t>(requiredCount), reply);
  checkMixinOutputsCount(reply, requiredCount);
  if (code) {
    log(Logging::ERROR) << "Failed to get random outputs: " << errorCodeText(code);
    throw std::system_error(code);
  }
  // Entry i must belong to selected output i: a ring of another amount could never be signed
  // or would pair the real output with a ring that gives it away.
  bool matches = reply.size() == amounts.size();
  // The size is compared first, and the loop stops at the first mismatch, so neither list is read
  // past its end.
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

void WalletTransactionBuilder::buildRingInputs(const std::vector<SelectedOutput>& selected,
                                               const RandomOutputs& randomOutputs, uint16_t mixin,
                                               std::vector<SigningInput>& inputs) const {
  // Works on one selected output at a time and appends its input in the same order. Example with
  // mixin 3, real index 40 and candidates 10, 40, 55, 55, 70: the 40 and the second 55 are
  // skipped, the decoys are 10, 55, 70, and the real output goes in at position 1, giving 10, 40,
  // 55, 70.
  for (size_t i = 0; i < selected.size(); ++i) {
    const OutputRecord& output = selected[i].output;
    SigningInput input;
    input.info.amount = output.amount;
    input.wallet = selected[i].wallet;
    std::vector<RingMember>& ring = input.info.ring;
    // An empty answer means mixin 0: no decoys are added, the size check below passes, and the
    // real output forms a ring of one at position 0.
    if (!randomOutputs.empty()) {
      auto candidates = randomOutputs[i].outs;
      // Sorting puts equal indices next to each other, so comparing with the last ring member is
      // enough to find repeats. It also keeps the ring in ascending order, which the search for
      // the real output's place relies on.
      std::sort(candidates.begin(), candidates.end(),
                [](const auto& a, const auto& b) { return a.global_amount_index < b.global_amount_index; });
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
    // Having enough candidates does not guarantee enough decoys, as skipped repeats can leave the
    // ring short. The ring is therefore counted again, before the real output is added.
    if (ring.size() < mixin) {
      log(Logging::ERROR) << "Mixin is too big: " << static_cast<uint32_t>(mixin) + 1;
      error::throwWalletError(error::MIXIN_COUNT_TOO_BIG);
    }
    auto position = std::find_if(ring.begin(), ring.end(), [&](const RingMember& member) {
      return member.globalOutputIndex >= output.globalOutputIndex;
    });
    // The position is taken as a number before the insertion, because inserting into the vector
    // invalidates the iterator.
    size_t realPosition = static_cast<size_t>(position - ring.begin());
    ring.insert(position, RingMember{output.globalOutputIndex, output.outputKey});
    input.info.realOutput.transactionPublicKey = output.transactionPublicKey;
    input.info.realOutput.ringPosition = realPosition;
    input.info.realOutput.outputIndexInTransaction = output.outputInTransaction;
    inputs.push_back(std::move(input));
  }
}

// ---- fees, donation, change and the split of destinations

std::vector<TransactionTransfer>
WalletTransactionBuilder::ordersToTransfers(const std::vector<TransferOrder>& orders) const {
  std::vector<TransactionTransfer> result;
  for (const auto& order : orders) {
    // Checked before the cast below: a larger amount would turn negative in the signed transfer.
    if (order.amount > MAXIMUM_ORDER_AMOUNT) {
      std::string text =
          "Order amount must not exceed " + coinParameters.formatAmount(std::numeric_limits<int64_t>::max());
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

// Adds up the transfers and the fee, refusing zero amounts and sums beyond 64 bits. The result is
// what selectTransfers must cover; without any transfers it is the fee alone.
uint64_t WalletTransactionBuilder::sumNeededAmount(const std::vector<TransactionTransfer>& transfers,
                                                   uint64_t fee) const {
  uint64_t sum = 0;
  for (const auto& transfer : transfers) {
    if (transfer.amount == 0) {
      log(Logging::ERROR) << "Bad destination: zero amount, address " << transfer.address;
      error::throwWalletError(error::ZERO_DESTINATION);
    }
    uint64_t amount = static_cast<uint64_t>(transfer.amount);
    // Compares with the room left instead of adding first, since an unsigned sum would wrap around
    // silently. With a room of 5, an amount of 5 passes and 6 is refused.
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

// Picks chunks of the free amount, largest first, and takes each one that still fits under the
// threshold. With chunks 100, 50 and 7 and a threshold of 60, the 100 is passed over, then 50 and
// 7 are taken and the result is 57.
uint64_t WalletTransactionBuilder::computeDonationAmount(uint64_t freeAmount, uint64_t threshold,
                                                         uint64_t dustThreshold) {
  std::vector<uint64_t> chunks;
  decomposeAmount(freeAmount, dustThreshold, chunks);
  std::sort(chunks.begin(), chunks.end(), std::greater<uint64_t>());
  uint64_t sum = 0;
  for (uint64_t chunk : chunks) {
    // The sum never exceeds the threshold, so this subtraction cannot wrap around. A chunk that is
    // too large is skipped rather than ending the loop, as a smaller one may still fit.
    if (threshold - sum >= chunk) {
      sum += chunk;
    }
  }
  return sum;
}

// Takes the donation out of the money left after the orders and the fee, so it lowers the change
// and never the payments. An empty address or a zero threshold turns it off. The returned amount
// must be subtracted from the change by the caller.
uint64_t WalletTransactionBuilder::addDonation(const DonationSettings& donation, uint64_t freeAmount,
                                               uint64_t dustThreshold,
                                               std::vector<TransactionTransfer>& transfers) const {
  if (donation.address.empty() || donation.threshold == 0) {
    return 0;
  }
  if (donation.threshold > MAXIMUM_ORDER_AMOUNT) {
    std::string text =
        "Donation threshold must not exceed " + coinParameters.formatAmount(std::numeric_limits<int64_t>::max());
    log(Logging::ERROR) << text;
    error::throwWalletError(error::WRONG_AMOUNT, text);
  }
  // The result is at most the threshold, which was checked above, so the cast to a signed amount
  // below keeps its value.
  uint64_t amount = computeDonationAmount(freeAmount, donation.threshold, dustThreshold);
  if (amount > 0) {
    TransactionTransfer transfer;
    transfer.type = WalletTransferType::DONATION;
    transfer.address = donation.address;
    transfer.amount = static_cast<int64_t>(amount);
    transfers.push_back(transfer);
    log(Logging::DEBUG) << "Added donation: address " << donation.address << ", amount "
                        << coinParameters.formatAmount(amount);
  }
  return amount;
}

DestinationAmounts WalletTransactionBuilder::decomposeDestinationAmount(uint64_t amount, const AccountAddress& receiver,
                                                                        uint64_t dustThreshold) {
  DestinationAmounts result;
  result.receiver = receiver;
  decomposeAmount(amount, dustThreshold, result.amounts);
  return result;
}

// Gives one entry for each transfer, in the same order, turning the address text back into keys.
// An address that does not parse ends the build with an exception.
std::vector<DestinationAmounts>
WalletTransactionBuilder::splitDestinations(const std::vector<TransactionTransfer>& transfers,
                                            uint64_t dustThreshold) const {
  std::vector<DestinationAmounts> result;
  for (const auto& transfer : transfers) {
    AccountAddress receiver = parseAddress(transfer.address);
    result.push_back(decomposeDestinationAmount(static_cast<uint64_t>(transfer.amount), receiver, dustThreshold));
  }
  return result;
}

// ---- building and signing

std::unique_ptr<ITransaction>
WalletTransactionBuilder::buildTransaction(const std::vector<DestinationAmounts>& decomposed,
                                           std::vector<SigningInput>& inputs, const std::string& extra,
                                           uint64_t unlockTimestamp, const ContainerViewKeys& viewKeys) const {
  std::unique_ptr<ITransaction> transaction = createTransaction();

  // The pairs point at receivers inside the decomposed list, which therefore has to stay unchanged
  // until the outputs are added.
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
  // Sorts by amount alone, so the position of an output shows no more than its size; the order
  // among equal amounts comes from the shuffle before it.
  std::sort(shuffled.begin(), shuffled.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  for (const auto& output : shuffled) {
    transaction->addOutput(output.second, *output.first);
  }

  transaction->setUnlockTime(unlockTimestamp);
  transaction->appendExtra(Common::stringToBytes(extra));

  // Outputs, unlock time and extra are already in place, and all inputs are added before the first
  // signature: a ring signature covers the transaction prefix, so a later change to it would make
  // the signatures invalid.
  for (auto& input : inputs) {
    SenderKeys keys;
    keys.address.spendPublicKey = input.wallet->spendPublicKey;
    keys.address.viewPublicKey = viewKeys.publicKey;
    keys.spendSecretKey = input.wallet->spendSecretKey;
    keys.viewSecretKey = viewKeys.secretKey;
    // The guard wipes the copied secret keys at the end of each round, also when addInput throws.
    Common::ScopeGuard wipeKeys([&keys] {
      secureWipe(&keys.spendSecretKey, sizeof(keys.spendSecretKey));
      secureWipe(&keys.viewSecretKey, sizeof(keys.viewSecretKey));
    });
    transaction->addInput(keys, input.info, input.ephemeralKeys);
  }
  for (size_t i = 0; i < inputs.size(); ++i) {
    transaction->signInputKey(i, inputs[i].info, inputs[i].ephemeralKeys);
    // The one-time secret key serves only this signature. If the same inputs are built again, as
    // in buildFusionTransaction, addInput fills the keys anew.
    secureWipe(&inputs[i].ephemeralKeys.secretKey, sizeof(inputs[i].ephemeralKeys.secretKey));
  }

  uint64_t inputTotal = transaction->getInputTotalAmount();
  uint64_t outputTotal = transaction->getOutputTotalAmount();
  log(Logging::DEBUG) << "Transaction created, hash " << hashText(transaction->getTransactionHash()) << ", inputs "
                      << coinParameters.formatAmount(inputTotal) << ", outputs "
                      << coinParameters.formatAmount(outputTotal) << ", fee "
                      << coinParameters.formatAmount(inputTotal - outputTotal);
  return transaction;
}

// Example: orders of 90 and a fee of 10 need 100. If 150 is found and 30 is donated, the change is
// 20; the outputs are then 90, 30 and 20, and the missing 10 is the fee.
void WalletTransactionBuilder::prepareTransaction(std::vector<SpendableOutputs>&& sources,
                                                  const TransferRequest& request,
                                                  const AccountAddress& changeDestination,
                                                  const ContainerViewKeys& viewKeys, size_t maxTransactionSize,
                                                  PreparedTransfer& preparedTransaction) const {
  checkMixinFits(request.mixin, maxTransactionSize);
  preparedTransaction.destinations = ordersToTransfers(request.destinations);
  preparedTransaction.neededAmount = sumNeededAmount(preparedTransaction.destinations, request.fee);

  const uint64_t dustThreshold = coinParameters.defaultDustThreshold();
  std::vector<SelectedOutput> selected;
  uint64_t found =
      selectTransfers(preparedTransaction.neededAmount, request.mixin == 0, dustThreshold, sources, selected);
  if (found < preparedTransaction.neededAmount) {
    log(Logging::ERROR) << "Failed to create transaction: not enough money. Needed "
                        << coinParameters.formatAmount(preparedTransaction.neededAmount) << ", found "
                        << coinParameters.formatAmount(found);
    error::throwWalletError(error::WRONG_AMOUNT, "Not enough money");
  }

  RandomOutputs randomOutputs;
  if (request.mixin > 0) {
    requestRandomOutputs(selected, request.mixin, randomOutputs);
  }
  std::vector<SigningInput> inputs;
  buildRingInputs(selected, randomOutputs, request.mixin, inputs);

  // Runs after the needed amount is known and covered, so the subtraction cannot wrap around and
  // the donation never makes the selection larger.
  uint64_t donated = addDonation(request.donation, found - preparedTransaction.neededAmount, dustThreshold,
                                 preparedTransaction.destinations);
  preparedTransaction.changeAmount = found - preparedTransaction.neededAmount - donated;

  // Splits the orders and the donation before the change is appended. The change destination is
  // already at hand as keys and is split on its own, while its text form goes only into the
  // transfer list.
  std::vector<DestinationAmounts> decomposed = splitDestinations(preparedTransaction.destinations, dustThreshold);
  if (preparedTransaction.changeAmount > 0) {
    TransactionTransfer change;
    change.type = WalletTransferType::CHANGE;
    change.address = coinParameters.formatAccountAddress(changeDestination);
    change.amount = static_cast<int64_t>(preparedTransaction.changeAmount);
    preparedTransaction.destinations.push_back(change);
    decomposed.push_back(
        decomposeDestinationAmount(preparedTransaction.changeAmount, changeDestination, dustThreshold));
  }

  preparedTransaction.transaction =
      buildTransaction(decomposed, inputs, request.extra, request.unlockTimestamp, viewKeys);
}

// ---- fusion

std::vector<SelectedOutput> WalletTransactionBuilder::chooseFusionInputs(const std::vector<SpendableOutputs>& wallets,
                                                                         uint64_t threshold, uint64_t minimumInputCount,
                                                                         uint64_t maximumInputCount) const {
  // Counts the suitable outputs in each bucket, picks a random bucket that is full enough, and
  // then gathers its members from the candidates.
  std::vector<SelectedOutput> candidates;
  std::array<size_t, FUSION_BUCKET_COUNT> bucketSizes = {};
  for (const auto& wallet : wallets) {
    for (const auto& output : wallet.outputs) {
      uint8_t bucket = 0;
      if (coinParameters.isFusionInputAmount(output.amount, threshold, bucket)) {
        candidates.push_back({output, wallet.wallet});
        // Larger bucket numbers are folded into the last bucket, which keeps the index inside the
        // array. The filter below must fold in the same way, or the members would not match the
        // count.
        ++bucketSizes[std::min<size_t>(bucket, FUSION_BUCKET_COUNT - 1)];
      }
    }
  }

  // The bucket order comes from the process-wide generator, as every other draw here does.
  Crypto::ShuffleGenerator bucketOrder(static_cast<uint32_t>(FUSION_BUCKET_COUNT));
  size_t chosen = FUSION_BUCKET_COUNT;
  while (bucketOrder.remaining() > 0) {
    size_t bucket = bucketOrder();
    // Buckets are tried in random order, and the first with enough members wins, so the fullest
    // one gets no preference.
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
    coinParameters.isFusionInputAmount(candidate.output.amount, threshold, bucket);
    if (std::min<size_t>(bucket, FUSION_BUCKET_COUNT - 1) == chosen) {
      inBucket.push_back(candidate);
    }
  }

  std::vector<SelectedOutput> result;
  // Too many members are thinned by a random draw; otherwise the whole bucket is used.
  if (inBucket.size() > maximumInputCount) {
    Crypto::ShuffleGenerator draw(static_cast<uint32_t>(inBucket.size()));
    while (result.size() < maximumInputCount) {
      result.push_back(inBucket[draw()]);
    }
  } else {
    result = std::move(inBucket);
  }
  // buildFusionTransaction drops inputs from the end and relies on this order to remove the
  // largest first.
  std::sort(result.begin(), result.end(),
            [](const SelectedOutput& a, const SelectedOutput& b) { return a.output.amount < b.output.amount; });
  return result;
}

// Sorts outputs into buckets as chooseFusionInputs does, but only counts them. The total includes
// outputs unfit for fusion. With a minimum of 12 and buckets of 15, 4 and 12, the ready count is
// 27.
FusionEstimate WalletTransactionBuilder::estimateFusion(const std::vector<SpendableOutputs>& wallets,
                                                        uint64_t threshold) const {
  FusionEstimate result;
  std::array<size_t, FUSION_BUCKET_COUNT> bucketSizes = {};
  for (const auto& wallet : wallets) {
    result.totalOutputCount += wallet.outputs.size();
    for (const auto& output : wallet.outputs) {
      uint8_t bucket = 0;
      if (coinParameters.isFusionInputAmount(output.amount, threshold, bucket)) {
        ++bucketSizes[std::min<size_t>(bucket, FUSION_BUCKET_COUNT - 1)];
      }
    }
  }
  for (size_t size : bucketSizes) {
    if (size >= coinParameters.fusionTransactionMinInputCount()) {
      result.fusionReadyCount += size;
    }
  }
  return result;
}

// Splits with a dust threshold of 0, not the coin's default that payments use.
DestinationAmounts WalletTransactionBuilder::splitFusionAmount(const AccountAddress& destination, uint64_t amount) {
  DestinationAmounts result;
  result.receiver = destination;
  decomposeAmount(amount, 0, result.amounts);
  std::sort(result.amounts.begin(), result.amounts.end());
  return result;
}

// Rebuilds and signs the whole transaction on each pass, since its size is known only afterwards.
// With a minimum of 12 and 14 inputs that never fit, it tries 14, 13, 12 and 11 and returns the
// last, so the caller must check how many inputs are left.
std::unique_ptr<ITransaction>
WalletTransactionBuilder::buildFusionTransaction(std::vector<SelectedOutput>& fusionInputs,
                                                 std::vector<SigningInput>& inputs, const AccountAddress& destination,
                                                 const ContainerViewKeys& viewKeys, uint64_t minimumInputCount) const {
  std::unique_ptr<ITransaction> fusionTransaction;
  for (size_t pass = 0;; ++pass) {
    if (pass > 0) {
      // Ascending amounts: the largest input goes first.
      fusionInputs.pop_back();
      // Both lists must shrink together, because the output sum comes from one and the signed
      // rings from the other.
      inputs.pop_back();
    }
    uint64_t sum = 0;
    for (const auto& input : fusionInputs) {
      sum += input.output.amount;
    }
    // The full input sum goes to the destination, which leaves no fee.
    fusionTransaction = buildTransaction({splitFusionAmount(destination, sum)}, inputs, "", 0, viewKeys);
    size_t size = fusionTransaction->getTransactionData().size();
    if (size <= coinParameters.fusionTransactionMaxSize() || fusionInputs.size() < minimumInputCount) {
      return fusionTransaction;
    }
  }
}

}
