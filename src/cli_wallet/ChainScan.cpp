/*
 * Follows the wallet's block count until it reaches the node's local chain, printing progress and
 * new transactions on the way. Each pass of scanBlockchain compares the count with the previous
 * one and lets StallCounter choose between reporting, waiting, saving and warning. The index of
 * the next transaction to report is carried through the loop and ends up in shownTransactionCount.
 */
#include "cli_wallet/ChainScan.h"

#include <iostream>

#include "cli_wallet/ChainHeights.h"
#include "cli_wallet/ColourText.h"
#include "cli_wallet/InformationCommands.h"
#include "cli_wallet/MainThread.h"
#include "node_access/INode.h"
#include "wallet/IConsoleWalletEngine.h"

namespace Quorvane {

namespace {

// Where the stuck-scan warning sends the user.
const char SUPPORT_ADDRESS[] = "the \"Console wallet\" section of the Vastrelon README";

// Prints the transactions from index reported onwards and moves reported to the count taken at the
// start, so none is printed twice. Those with a total of 0 are not shown but still count as
// reported.
void reportTransactions(IWallet& wallet, INode& node, size_t& reported) {
  size_t count = wallet.getTransactionCount();
  for (size_t i = reported; i < count; ++i) {
    WalletTransaction transaction = wallet.getTransaction(i);
    if (transaction.totalAmount == 0) {
      continue;
    }
    std::cout << std::endl << infoText("New transaction found!") << std::endl << std::endl;
    if (transaction.totalAmount < 0) {
      showOutgoingTransfer(transaction, node);
    } else {
      showIncomingTransfer(transaction, node);
    }
  }
  reported = count;
}

} // namespace

// Looks 1 to 19 without movement wait, the 20th saves and later ones warn, until a move resets the
// count. With the default pauses, the save comes after 19 waits of 3 seconds, about 57 seconds.
StallAction StallCounter::pass(bool moved) {
  if (moved) {
    stalls = 0;
    return StallAction::Progress;
  }
  ++stalls;
  if (stalls == 20) {
    return StallAction::SaveAndWait;
  }
  return stalls > 20 ? StallAction::WarnAndWait : StallAction::Wait;
}

void scanBlockchain(INode& node, std::shared_ptr<WalletInfo> walletInfo, const ScanPauses& pauses) {
  IConsoleWalletEngine& wallet = walletInfo->wallet;
  ChainHeights heights = readChainHeights(node, wallet);
  uint32_t localHeight = heights.localCount;
  uint32_t walletCount = heights.walletCount;
  size_t transactionCount = wallet.getTransactionCount();

  if (heights.localCount != heights.networkCount) {
    std::cout << "Your vastrelond isn't fully synced yet!" << std::endl
              << "Until you are fully synced, you won't be able to send transactions," << std::endl
              << "and your balance may be missing or incorrect!" << std::endl
              << std::endl;
  }

  // Both branches below must set this: 0 reports everything the scan finds, while transactionCount
  // leaves out what the wallet already held.
  size_t reported;
  // A count of 1 means that the wallet has only the genesis block. Transactions held at that point
  // are leftovers, so the cached state is cleared before the full scan.
  if (walletCount == 1) {
    if (transactionCount != 0) {
      std::cout << "Upgrading your wallet from an older version of the software..." << std::endl
                << "Unfortunately, we have to rescan the chain to find your transactions." << std::endl;
      wallet.clearCachedState(true, false);
    }
    std::cout << "Scanning through the blockchain to find transactions that belong to you." << std::endl
              << "Please wait, this will take some time." << std::endl
              << std::endl;
    reported = 0;
  } else {
    std::cout << "Scanning through the blockchain to find any new transactions you received" << std::endl
              << "whilst your wallet wasn't open." << std::endl
              << "Please wait, this may take some time." << std::endl
              << std::endl;
    reported = transactionCount;
  }

  // A wallet already level with the node skips the loop but is still saved below.
  if (walletCount < localHeight) {
    StallCounter stalls;
    for (;;) {
      wallet.processQueuedEvents();
      stopIfRequested();
      // Read anew on each pass because the node's chain can grow during the scan, which moves the
      // target.
      localHeight = readChainHeights(node, wallet).localCount;
      std::cout << successText(std::to_string(walletCount)) << " of " << infoText(std::to_string(localHeight))
                << std::endl;

      uint32_t latest = wallet.getBlockCount();
      // Any change counts as movement, a falling count included.
      switch (stalls.pass(latest != walletCount)) {
      case StallAction::WarnAndWait:
        std::cout << warningText("Syncing may be stuck. Try restarting vastrelond.") << std::endl
                  << warningText(std::string("If this persists, visit ") + SUPPORT_ADDRESS + " for support.")
                  << std::endl;
        pauses.pause(pauses.whileStalled);
        break;
      case StallAction::SaveAndWait:
        std::cout << infoText("Saving wallet.") << std::endl;
        wallet.save(WalletSaveLevel::SAVE_EVERYTHING, "");
        pauses.pause(pauses.afterSave);
        break;
      case StallAction::Wait:
        pauses.pause(pauses.whileStalled);
        break;
      case StallAction::Progress:
        // Updated only on progress, so during a stall the next pass still compares with the last
        // count that moved.
        walletCount = latest;
        reportTransactions(wallet, node, reported);
        pauses.pause(pauses.afterProgress);
        break;
      }

      if (walletCount >= localHeight) {
        break;
      }
    }
  }

  std::cout << std::endl << successText("Finished scanning blockchain!") << std::endl << std::endl;
  wallet.save(WalletSaveLevel::SAVE_EVERYTHING, "");
  // Includes the transactions skipped for a total of 0, since this is an index into the wallet's
  // list and not a number of printed entries.
  walletInfo->shownTransactionCount = reported;
}

// The wallet has to be loaded again after clearAndShutdown before it can be scanned. The same
// wallet object is reused, with the file name and password kept in walletInfo.
void resetAndRescan(INode& node, std::shared_ptr<WalletInfo> walletInfo, const ScanPauses& pauses) {
  std::cout << infoText("Resetting wallet...") << std::endl;
  walletInfo->shownTransactionCount = 0;
  IConsoleWalletEngine& wallet = walletInfo->wallet;
  wallet.clearAndShutdown();
  wallet.load(walletInfo->fileName, walletInfo->password);
  scanBlockchain(node, walletInfo, pauses);
}

} // namespace Quorvane
