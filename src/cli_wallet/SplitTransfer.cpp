/*
 * Gets a transfer sent that is too large for one transaction. handleTooLargeTransaction merges
 * outputs by fusion, waits for enough unlocked balance and sends the request whole if it now fits.
 * Otherwise splitAndSend has buildPieces find a piece count that fits and can be paid for, asks
 * the user to accept the fees, and hands the pieces to sendSplitTransfers, which sends them in
 * order and may halve one that still comes out too large. A std::system_error from a piece ends
 * the sending and is printed by handleTooLargeTransaction; pieces sent by then stay sent.
 */
#include "cli_wallet/SplitTransfer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>
#include <string>
#include <system_error>

#include "chain/HashText.h"
#include "cli_wallet/ColourText.h"
#include "cli_wallet/ConsoleInput.h"
#include "cli_wallet/SendTransfer.h"
#include "cli_wallet/WalletOptimization.h"
#include "common/StringTools.h"
#include "wallet/IConsoleWalletEngine.h"

namespace Quorvane {

namespace {

void printAborted() {
  std::cout << warningText("Transfer aborted, please review and start a new transfer.") << std::endl;
}

// Piece `index` of a split into pieceCount: the payee's share (the remainder on the first) and
// the fee's share, at least 1; every other field unchanged.
TransferRequest pieceOf(const TransferRequest& request, size_t pieceCount, size_t index) {
  TransferRequest piece = request;
  const uint64_t amount = request.destinations.front().amount;
  // An amount of 1003 in 4 pieces gives the first 250 + 3 and the others 250, so the shares add up
  // exactly. The count must not be 0, which buildPieces rules out before it calls.
  piece.destinations.front().amount = amount / pieceCount + (index == 0 ? amount % pieceCount : 0);
  // A fee of 10 over 4 pieces is 2 each; a fee of 3 would be 0 each and is raised to 1, so
  // together they pay 4.
  piece.fee = std::max<uint64_t>(request.fee / pieceCount, 1);
  return piece;
}

uint64_t multiplyAmounts(uint64_t a, uint64_t b) {
  uint64_t product = 0;
  return __builtin_mul_overflow(a, b, &product) ? UINT64_MAX : product;
}

// Pieces that each fit in one transaction and that the balance covers, fees of every piece
// included; empty (with the reason printed) when there are none. Nothing is sent here, so a
// transfer that cannot be split is abandoned whole. The pieces are only made once they pass:
// while they do not, the count doubles up to the amount itself, and copies of the request by
// that count would exhaust memory long before.
std::vector<TransferRequest> buildPieces(IConsoleWalletEngine& wallet, const TransferRequest& request) {
  const uint64_t amount = request.destinations.front().amount;
  size_t pieceCount = pieceCountForSize(wallet.estimateTransactionSize(request), wallet.getMaxTransactionSize());
  for (;;) {
    // A count above the amount would leave pieces with nothing for the payee. The test also ends
    // the doubling: for an amount of 10 and a first count of 4, 8 is still tried and 16 is
    // refused.
    if (pieceCount == 0 || pieceCount > amount) {
      std::cout << warningText("The transfer cannot be split into pieces small enough to send.") << std::endl;
      printAborted();
      return {};
    }

    // All pieces but the first are alike.
    const TransferRequest first = pieceOf(request, pieceCount, 0);
    const TransferRequest other = pieceOf(request, pieceCount, 1);
    // Two sample pieces are enough to know the cost: for an amount of 1003, a fee of 10, a node
    // fee of 25 and 4 pieces, the first takes 253 + 2 + 25 = 280 and the other three 277 each,
    // 1111 in all. It is worked out anew for each count, since more pieces pay the node fee more
    // often.
    const uint64_t needed = addAmounts(requestTotal(first), multiplyAmounts(requestTotal(other), pieceCount - 1));
    if (wallet.getActualBalance() < needed) {
      std::cout << warningText("Not enough balance to cover network fees.") << std::endl;
      return {};
    }

    bool fits = true;
    for (size_t i = 0; i < pieceCount && fits; ++i) {
      fits = !wallet.isTransactionTooLarge(i == 0 ? first : other);
    }
    if (fits) {
      return splitTransfer(request, pieceCount);
    }
    std::cout << "Split up transactions are still too large! Splitting up into smaller chunks." << std::endl;
    pieceCount *= 2;
  }
}

} // namespace

uint64_t requestTotal(const TransferRequest& request) {
  uint64_t total = request.fee;
  for (const TransferOrder& destination : request.destinations) {
    total = addAmounts(total, destination.amount);
  }
  return total;
}

size_t pieceCountForSize(size_t size, size_t sizeLimit) {
  // Rounds up before doubling: a size of 250 against a limit of 100 needs 3 whole limits and gives
  // 6 pieces. A size of 0 gives 0, which buildPieces refuses. sizeLimit must not be 0.
  double wholeLimits = std::ceil(static_cast<double>(size) / static_cast<double>(sizeLimit));
  return static_cast<size_t>(static_cast<int32_t>(wholeLimits * 2));
}

std::vector<TransferRequest> splitTransfer(const TransferRequest& request, size_t pieceCount) {
  std::vector<TransferRequest> pieces;
  pieces.reserve(pieceCount);
  pieces.push_back(pieceOf(request, pieceCount, 0));
  pieces.resize(pieceCount, pieceOf(request, pieceCount, 1));
  return pieces;
}

void handleTooLargeTransaction(IConsoleWalletEngine& wallet, TransferRequest request,
                               const OptimizationPauses& pauses) {
  std::cout << warningText("Your transaction is too large to be accepted by the network!") << std::endl
            << "We're attempting to optimize your wallet, which hopefully will make the transaction small enough to "
               "fit in a block."
            << std::endl
            << "Please wait, this will take some time..." << std::endl
            << std::endl;

  // The node fee is paid too, so it is waited for as well.
  const uint64_t needed = requestTotal(request);
  createFusionTransactions(wallet, needed, pauses);

  auto start = std::chrono::steady_clock::now();
  // The balance is tested before the clock, so one that is already enough goes straight on;
  // balanceLimit counts from the end of createFusionTransactions. Queued wallet events are handled
  // after each pause, before the balance is read again.
  while (wallet.getActualBalance() < needed) {
    if (std::chrono::steady_clock::now() - start > pauses.balanceLimit) {
      std::cout << warningText("Fusion transactions have completed, however available balance is less than "
                               "transfer amount specified.")
                << std::endl;
      printAborted();
      return;
    }
    std::cout << warningText("Optimization completed, but balance is not fully unlocked yet!") << std::endl
              << successText("Will try again in 15 seconds...") << std::endl;
    pauseWallet(wallet, pauses.poll);
    wallet.processQueuedEvents();
  }

  try {
    // Tested again because fusion may have made the transaction small enough to go whole.
    // Splitting runs inside the try, so its std::system_error is printed below and does not reach
    // checkFunds: no retry with a mixin of 0 is offered from here.
    if (wallet.isTransactionTooLarge(request)) {
      splitAndSend(wallet, request, pauses);
      return;
    }
    size_t index = wallet.transfer(request);
    WalletTransaction transaction = wallet.getTransaction(index);
    std::cout << successText("Transaction has been sent!") << std::endl
              << successText("Hash:" + hashText(transaction.hash)) << std::endl;
  } catch (const std::system_error& error) {
    std::string text = error.what();
    if (text == "MixIn count is too big" || text == "Internal node error") {
      std::cout << warningText("Failed to send transaction!") << std::endl
                << "Unable to find enough outputs to mix with." << std::endl
                << "Try lowering the amount you are sending in one transaction." << std::endl
                << "Alternatively, you can try lowering the mixin count to 0, but this will compromise privacy."
                << std::endl;
    } else {
      std::cout << warningText("Failed to send transaction!") << std::endl << "Error message: " << text << std::endl;
    }
  }
}

void splitAndSend(IConsoleWalletEngine& wallet, TransferRequest request, const OptimizationPauses& pauses) {
  std::cout << "Wallet optimization failed, transactions are still too large to send in one chunk, splitting into "
               "multiple chunks."
            << std::endl
            << "This may take a long time as portions of your balance get locked whilst sending a transaction."
            << std::endl
            << "It may also slightly raise the fee you have to pay, and hence reduce the total amount you can send if "
               "your balance cannot cover it."
            << std::endl;

  std::vector<TransferRequest> pieces = buildPieces(wallet, request);
  if (pieces.empty()) {
    return;
  }

  // The user agrees to what the split costs: every piece pays the network fee and the node fee.
  uint64_t fees = 0;
  for (const TransferRequest& piece : pieces) {
    // The total includes the payee's amount, so the subtraction cannot go below 0 and leaves the
    // network and node fees. At 2 and 25 per piece, 4 pieces cost 108.
    fees = addAmounts(fees, requestTotal(piece) - piece.destinations.front().amount);
  }
  std::cout << "The transfer will be sent as " << pieces.size() << " transactions, paying "
            << successText(formatAmount(fees)) << " in fees in all." << std::endl;
  if (!askYesNo("Is this OK?")) {
    std::cout << warningText("Cancelling transaction.") << std::endl;
    return;
  }

  sendSplitTransfers(wallet, std::move(pieces), pauses);
}

// Needs at least one piece, since the front is read at once; splitAndSend returns earlier when
// there are none.
void sendSplitTransfers(IConsoleWalletEngine& wallet, std::vector<TransferRequest> pieces,
                        const OptimizationPauses& pauses) {
  std::cout << "Your transaction has been split up into " << pieces.size() << " separate transactions of "
            << formatAmount(pieces.front().destinations.front().amount)
            << ". It may take some time to send all the transactions, please be patient." << std::endl
            << std::endl;

  // i moves on only after a successful send. When a piece is halved, the continue below resumes
  // this loop with i unchanged, so the first half is tried next: 2 of 4 becomes 2 of 5.
  for (size_t i = 0; i < pieces.size();) {
    const TransferRequest piece = pieces[i];
    // Earlier pieces lock part of the balance, so each piece waits here until its whole total is
    // available. There is no time limit; the wait relies on the balance having been tested
    // beforehand against all the pieces still to be sent.
    for (;;) {
      std::cout << "Attempting to send transaction " << infoText(std::to_string(i + 1)) << " of "
                << infoText(std::to_string(pieces.size())) << std::endl;
      wallet.processQueuedEvents();

      uint64_t needed = requestTotal(piece);
      uint64_t available = wallet.getActualBalance();
      if (available >= needed) {
        break;
      }
      std::cout << "Not enough balance available to send transaction, this is because some of your balance is used "
                   "when sending another transaction to help hide the size of your transaction, and is locked for a "
                   "short time. It will return shortly."
                << std::endl
                << "Needed balance: " << formatAmount(needed) << std::endl
                << "Available balance: " << formatAmount(available) << std::endl
                << "Locked balance: " << formatAmount(wallet.getPendingBalance()) << std::endl
                << "Will try again in 15 seconds..." << std::endl
                << std::endl;
      pauseWallet(wallet, pauses.poll);
    }

    size_t index;
    try {
      index = wallet.transfer(piece);
    } catch (const std::system_error& error) {
      // The send picks its outputs afresh, so a piece that tested small enough may still come
      // out too large. It is halved when the balance also pays the extra piece's fees; a
      // refusal ends the sending as any other error does.
      if (std::string(error.what()) != "Transaction size is too big" || piece.destinations.front().amount < 2) {
        throw;
      }
      // Halving 7 gives 4 and 3, and an amount below 2 was turned away above because one half
      // would be empty. A fee of 1 becomes 1 on each half and any node fee is paid twice, so the
      // halves can need more than the piece did.
      std::vector<TransferRequest> halves = splitTransfer(piece, 2);
      uint64_t remaining = addAmounts(requestTotal(halves.front()), requestTotal(halves.back()));
      for (size_t j = i + 1; j < pieces.size(); ++j) {
        remaining = addAmounts(remaining, requestTotal(pieces[j]));
      }
      // Pending funds count here, unlike in the wait above, because they can unlock before the
      // later pieces need them.
      if (addAmounts(wallet.getActualBalance(), wallet.getPendingBalance()) < remaining) {
        throw;
      }
      std::cout << "Split up transactions are still too large! Splitting up into smaller chunks." << std::endl;
      pieces[i] = halves.front();
      pieces.insert(pieces.begin() + static_cast<std::ptrdiff_t>(i) + 1, halves.back());
      continue;
    }
    WalletTransaction transaction = wallet.getTransaction(index);
    std::cout << successText("Transaction has been sent!") << std::endl
              << successText("Hash: " + hashText(transaction.hash)) << std::endl
              << std::endl;
    ++i;
  }

  std::cout << successText("All transactions sent!") << std::endl;
}

} // namespace Quorvane
