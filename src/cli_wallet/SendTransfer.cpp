/*
 * Takes a transfer whose values are already parsed, tests it against the balance, has the user
 * confirm it and sends it. checkFunds drives the rest: it adds the node fee, builds the request,
 * calls confirmTransfer and then loops around the send. A request too large for one transaction
 * goes to handleTooLargeTransaction instead; a std::system_error goes to adviseOnSendFailure,
 * whose answer decides on a single retry with a mixin of 0. The payee is the first destination and
 * the node fee the second: confirmTransfer reads them by position, and splitting changes the first
 * alone.
 */
#include "cli_wallet/SendTransfer.h"

#include <algorithm>
#include <iostream>
#include <system_error>
#include <vector>

#include "chain/TransactionExtra.h"
#include "cli_wallet/ColourText.h"
#include "cli_wallet/ConsoleInput.h"
#include "cli_wallet/SplitTransfer.h"
#include "common/StringTools.h"
#include "wallet/IConsoleWalletEngine.h"

namespace Quorvane {

namespace {

const uint64_t MINIMUM_NODE_FEE = 1;
const uint64_t MAXIMUM_NODE_FEE = 100;

bool askZeroMixinRetry() {
  if (askYesNo("Retry transaction with mixin of 0? This will compromise privacy.")) {
    return true;
  }
  std::cout << warningText("Cancelling transaction.") << std::endl;
  return false;
}

} // namespace

uint64_t computeNodeFee(uint64_t amount) {
  // The cast drops the fraction before the limits apply: 1010000 gives 25.25 and so 25, 10000
  // gives 0.25 and so 0, raised to 1, and 10000000 gives 250, cut to 100.
  uint64_t fee = static_cast<uint64_t>(static_cast<double>(amount) * 2.5e-5);
  return std::min(std::max(fee, MINIMUM_NODE_FEE), MAXIMUM_NODE_FEE);
}

// checkFunds adds the node-fee destination on the same test of the address, so the two must stay
// alike: without the 0 here, the minimum of 1 would be counted as needed but paid to nobody.
uint64_t nodeFeeFor(uint64_t amount, const std::string& nodeFeeAddress) {
  return nodeFeeAddress.empty() ? 0 : computeNodeFee(amount);
}

uint64_t addAmounts(uint64_t left, uint64_t right) {
  // Tested before adding, since an unsigned sum would wrap to a small number: for UINT64_MAX - 1
  // and 5 the limit is UINT64_MAX - 5, which the left value exceeds, so the result is UINT64_MAX.
  return left > UINT64_MAX - right ? UINT64_MAX : left + right;
}

void printFundsShortfall(uint64_t needed, uint64_t available) {
  std::cout << warningText("You don't have enough funds to cover this transaction!") << std::endl
            << infoText("Funds needed: " + formatAmount(needed)) << std::endl
            << successText("Funds available: " + formatAmount(available)) << std::endl;
}

// The whole text is compared, so an error worded differently falls through to the general message
// at the end. The order of the tests matters: the two cases that offer a mixin of 0 are skipped
// once retried is true, and a network failure is named as such even on the retry.
bool adviseOnSendFailure(const std::string& errorText, bool retried) {
  if (errorText == "Not enough money: Wrong amount" && !retried) {
    std::cout << warningText("Failed to send transaction - not enough funds!") << std::endl
              << "You sometimes need to send a small amount less than your full balance to get the transfer to "
                 "succeed."
              << std::endl
              << "This is possibly due to dust in your wallet that is unable to be sent without a mixin of 0."
              << std::endl;
    return askZeroMixinRetry();
  }
  if ((errorText == "MixIn count is too big" || errorText == "Internal node error") && !retried) {
    std::cout << warningText("Failed to send transaction!") << std::endl
              << "Unable to find enough outputs to mix with." << std::endl
              << "Try lowering the amount you are sending in one transaction." << std::endl
              << "Alternatively, you can try lowering the mixin count to 0, but this will compromise privacy."
              << std::endl;
    return askZeroMixinRetry();
  }
  // The node access reports a node that refuses the connection (stopped, or never there) as
  // "Can't connect to daemon" and one that drops it as "Network error": both are the network.
  if (errorText == "Network error" || errorText == "Can't connect to daemon") {
    std::cout << warningText("Couldn't connect to the network to send the transaction!") << std::endl
              << "Ensure vastrelond or the remote node you are using is open and functioning." << std::endl;
    return false;
  }
  if (retried) {
    std::cout << warningText("Failed to send transaction with zero mixin! Try lowering the amount you are sending.")
              << std::endl;
    return false;
  }
  std::cout << warningText("Failed to send transaction!") << std::endl << "Error message: " << errorText << std::endl;
  return false;
}

bool confirmTransfer(TransferRequest request, std::shared_ptr<WalletInfo> walletInfo) {
  std::cout << std::endl << infoText("Confirm Transaction?") << std::endl;

  std::string paymentId;
  if (!request.extra.empty()) {
    Crypto::Hash id;
    // The ID is read back from the extra bytes, so the user confirms what the request carries; id
    // is used only when the extraction succeeds.
    if (extractPaymentId(std::vector<uint8_t>(request.extra.begin(), request.extra.end()), id)) {
      paymentId = Common::toHex(id.data, sizeof(id.data));
    }
  }

  const TransferOrder& payee = request.destinations.front();
  std::cout << "You are sending " << successText(formatAmount(payee.amount)) << ", with a fee of "
            << successText(formatAmount(request.fee)) << ", " << std::endl;
  // The node relays only transfers that pay it, so its share is shown before it is paid.
  if (request.destinations.size() > 1) {
    const TransferOrder& nodeFee = request.destinations[1];
    std::cout << "a node fee of " << successText(formatAmount(nodeFee.amount)) << " to " << successText(nodeFee.address)
              << ", " << std::endl;
  }
  if (!paymentId.empty()) {
    std::cout << "A mixin of " << successText(std::to_string(request.mixin)) << " and a Payment ID of "
              << successText(paymentId);
  } else {
    std::cout << "And a mixin of " << successText(std::to_string(request.mixin));
  }
  std::cout << std::endl << std::endl;

  std::cout << "FROM: " << successText(walletInfo->fileName) << std::endl
            << "TO: " << successText(payee.address) << std::endl
            << std::endl;

  if (!askYesNo("Is this correct?")) {
    return false;
  }
  return reenterPassword(walletInfo->password);
}

void checkFunds(uint16_t mixin, const std::string& address, uint64_t amount, uint64_t fee, const std::string& extra,
                std::shared_ptr<WalletInfo> walletInfo) {
  IConsoleWalletEngine& wallet = walletInfo->wallet;
  uint64_t balance = wallet.getActualBalance();
  const std::string& nodeFeeAddress = walletInfo->node.feeAddress;
  uint64_t nodeFee = nodeFeeFor(amount, nodeFeeAddress);
  // The saturating sums keep a huge amount from wrapping to a small need that the balance would
  // cover. An amount of 1010000 with a node fee of 25 and a fee of 1 needs 1010026.
  uint64_t needed = addAmounts(addAmounts(amount, nodeFee), fee);
  if (balance < needed) {
    printFundsShortfall(needed, balance);
    return;
  }

  TransferRequest request;
  request.destinations.push_back(TransferOrder{address, amount});
  if (!nodeFeeAddress.empty()) {
    request.destinations.push_back(TransferOrder{nodeFeeAddress, nodeFee});
  }
  request.fee = fee;
  request.mixin = mixin;
  request.extra = extra;
  request.unlockTimestamp = 0;
  request.changeDestination = walletInfo->address;

  if (!confirmTransfer(request, walletInfo)) {
    std::cout << warningText("Cancelling transaction.") << std::endl;
    return;
  }

  bool retried = false;
  // At most two rounds: the second runs with a mixin of 0 and retried set, and adviseOnSendFailure
  // then returns false on every path. The size is tested again in that round because the request
  // has changed.
  for (;;) {
    try {
      if (wallet.isTransactionTooLarge(request)) {
        handleTooLargeTransaction(wallet, request, walletInfo->optimizationPauses);
        return;
      }
      size_t index = wallet.transfer(request);
      WalletTransaction transaction = wallet.getTransaction(index);
      std::cout << successText("Transaction has been sent!") << std::endl
                << successText("Hash: " + Common::toHex(transaction.hash.data, sizeof(transaction.hash.data)))
                << std::endl;
      return;
    } catch (const std::system_error& error) {
      if (!adviseOnSendFailure(error.what(), retried)) {
        return;
      }
      request.mixin = 0;
      retried = true;
    }
  }
}

} // namespace Quorvane
