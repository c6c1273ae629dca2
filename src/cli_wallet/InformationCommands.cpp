/*
 * Prints the wallet's balance, heights and transfers, changes its password, and reports
 * transactions that arrived since the last report. The sign of a transaction's totalAmount decides
 * its direction: negative is outgoing, positive is incoming, and zero is neither listed nor
 * summed. The balance and height commands read the same counts and check first for a node on
 * another network, since heights of a different chain cannot be compared. The password and the
 * count of transactions already reported live in WalletInfo, so changePasswordCommand and
 * reportNewTransactions must leave them matching the engine.
 */
#include "cli_wallet/InformationCommands.h"

#include <iostream>

#include "chain/HashText.h"
#include "chain/TransactionExtra.h"
#include "cli_wallet/ChainHeights.h"
#include "cli_wallet/ColourText.h"
#include "cli_wallet/ConsoleInput.h"
#include "cli_wallet/MainThread.h"
#include "common/StringTools.h"
#include "node_access/INode.h"
#include "wallet/IConsoleWalletEngine.h"

namespace Quorvane {

namespace {

// Copies the extra field into the byte vector that extractPaymentId parses. On false the text is
// left untouched, so callers print it only after a true result.
bool paymentIdOf(const WalletTransaction& transaction, std::string& text) {
  std::vector<uint8_t> extra(transaction.extra.begin(), transaction.extra.end());
  Crypto::Hash paymentId;
  if (!extractPaymentId(extra, paymentId)) {
    return false;
  }
  text = hashText(paymentId);
  return true;
}

// The local date and time of the transaction's block, or empty when it is not known.
std::string blockTimeOf(const WalletTransaction& transaction, INode& node) {
  System::Dispatcher* dispatcher = mainDispatcher();
  // Without a MainThread on this thread there is no dispatcher to fetch with, and an unconfirmed
  // transaction carries a marker instead of a real height. Either way the node is not asked and
  // the printers leave out the timestamp line.
  if (dispatcher == nullptr || transaction.blockHeight == WALLET_UNCONFIRMED_TRANSACTION_HEIGHT) {
    return std::string();
  }
  return formatBlockTime(fetchBlockDetails(transaction.blockHeight, node, *dispatcher));
}

// Heights are compared as counts, never wrapping at 32 bits.
bool walletScanning(uint32_t walletCount, uint32_t networkHeight) {
  // With a network height of 6001, a wallet at 5000 still counts as scanning (6000 < 6001), while
  // one at 5001 does not. The margin keeps a wallet that is only a few blocks behind from raising
  // the notice.
  return static_cast<uint64_t>(walletCount) + 1000 < networkHeight;
}

} // namespace

void showBalance(INode& node, IWallet& wallet, bool viewOnly, const std::string& nodeEndpoint) {
  uint64_t pending = wallet.getPendingBalance();
  uint64_t actual = wallet.getActualBalance();
  ChainHeights heights = readChainHeights(node, wallet);

  std::cout << "Available balance: " << successText(formatAmount(actual)) << std::endl
            << "Locked (unconfirmed) balance: " << warningText(formatAmount(pending)) << std::endl
            << "Total balance: " << infoText(formatAmount(actual + pending)) << std::endl;

  if (viewOnly) {
    std::cout << std::endl
              << infoText("Please note that view only wallets can only track incoming transactions, and so your "
                          "wallet balance may appear inflated.")
              << std::endl;
  }

  // At most one notice follows the balance, the gravest first. The scan is judged only once the
  // node has caught up, because until then the node's own lag is the notice to give.
  NetworkCheck network = checkNodeNetwork(node, wallet);
  if (network.otherNetwork) {
    std::cout << std::endl;
    printOtherNetwork(network, nodeEndpoint);
  } else if (heights.localCount < heights.networkCount) {
    std::cout << std::endl
              << infoText("Your daemon is not fully synced with the network!") << std::endl
              << "Your balance may be incorrect until you are fully synced!" << std::endl;
  } else if (walletScanning(heights.walletCount, heights.networkCount)) {
    std::cout << std::endl
              << infoText("The blockchain is still being scanned for your transactions.") << std::endl
              << "Balances might be incorrect whilst this is ongoing." << std::endl;
  }
}

void showHeights(INode& node, IWallet& wallet, const std::string& nodeEndpoint) {
  ChainHeights heights = readChainHeights(node, wallet);
  uint32_t walletCount = heights.walletCount;
  uint32_t localCount = heights.localCount;
  uint32_t networkCount = heights.networkCount;

  // Decides only the colour of the wallet height: 5500 against a network count of 6000 gives 6500
  // > 6000 and shows as a success. The sum is widened to 64 bits before adding, as in
  // walletScanning.
  bool walletNear = static_cast<uint64_t>(walletCount) + 1000 > networkCount;
  std::cout << "Wallet blockchain height: "
            << (walletNear ? successText(std::to_string(walletCount)) : warningText(std::to_string(walletCount)))
            << std::endl;
  std::cout << "Local blockchain height: "
            << (localCount == networkCount ? successText(std::to_string(localCount))
                                           : warningText(std::to_string(localCount)))
            << std::endl;
  std::cout << "Network blockchain height: " << successText(std::to_string(networkCount)) << std::endl;

  // Two zero counts are taken to mean that no daemon answers, so the function returns before the
  // network check and the sync messages. Equal zeros would otherwise reach the branch that reports
  // a synced wallet.
  if (localCount == 0 && networkCount == 0) {
    std::cout << warningText("Uh oh, it looks like you don't have vastrelond open!") << std::endl;
    return;
  }
  NetworkCheck network = checkNodeNetwork(node, wallet);
  if (network.otherNetwork) {
    printOtherNetwork(network, nodeEndpoint);
  } else if (localCount == networkCount && walletScanning(walletCount, networkCount)) {
    std::cout << infoText("You are synced with the network, but the blockchain is still being scanned for your "
                          "transactions.")
              << std::endl
              << "Balances might be incorrect whilst this is ongoing." << std::endl;
  } else if (localCount == networkCount) {
    std::cout << successText("Yay! You are synced!") << std::endl;
  } else {
    std::cout << warningText("Be patient, you are still syncing with the network!") << std::endl;
  }
}

// Walks the whole history once in the wallet's index order. Both totals are summed whatever the
// flags say; the flags choose only which transfers and which totals are printed.
void showTransfers(bool incoming, bool outgoing, IWallet& wallet, INode& node) {
  uint64_t totalReceived = 0;
  uint64_t totalSpent = 0;
  size_t count = wallet.getTransactionCount();
  for (size_t i = 0; i < count; ++i) {
    WalletTransaction transaction = wallet.getTransaction(i);
    if (transaction.totalAmount < 0) {
      if (outgoing) {
        showOutgoingTransfer(transaction, node);
      }
      // Spending is stored as a negative amount, so -1500 adds 1500 to the unsigned total. The fee
      // is part of it, as in the "Total Spent" line of showOutgoingTransfer.
      totalSpent += static_cast<uint64_t>(-transaction.totalAmount);
    } else if (transaction.totalAmount > 0) {
      if (incoming) {
        showIncomingTransfer(transaction, node);
      }
      totalReceived += static_cast<uint64_t>(transaction.totalAmount);
    }
  }

  if (incoming) {
    std::cout << successText("Total received: " + formatAmount(totalReceived)) << std::endl;
  }
  if (outgoing) {
    std::cout << warningText("Total spent: " + formatAmount(totalSpent)) << std::endl;
  }
}

void showIncomingTransfer(WalletTransaction transaction, INode& node) {
  // Looked up before the first line is printed, so the lines of one transfer are not split by the
  // fetch.
  std::string time = blockTimeOf(transaction, node);
  std::cout << successText("Incoming transfer:") << std::endl
            << successText("Hash: " + hashText(transaction.hash)) << std::endl
            << successText("Amount: " + formatAmount(static_cast<uint64_t>(transaction.totalAmount))) << std::endl;
  std::string paymentId;
  if (paymentIdOf(transaction, paymentId)) {
    std::cout << successText("Payment ID: " + paymentId) << std::endl;
  }
  if (!time.empty()) {
    std::cout << successText("Timestamp: " + time) << std::endl;
  }
  std::cout << std::endl;
}

void showOutgoingTransfer(WalletTransaction transaction, INode& node) {
  std::string time = blockTimeOf(transaction, node);
  uint64_t total = static_cast<uint64_t>(-transaction.totalAmount);
  // The amount taken from the wallet includes the fee, so a total of 1010 with a fee of 10 shows
  // 1000 spent. When the fee is equal or larger the result is 0, because the unsigned subtraction
  // would otherwise wrap to a huge number.
  uint64_t spent = total > transaction.fee ? total - transaction.fee : 0;
  std::cout << warningText("Outgoing transfer:") << std::endl
            << warningText("Hash: " + hashText(transaction.hash)) << std::endl
            << warningText("Spent: " + formatAmount(spent)) << std::endl
            << warningText("Fee: " + formatAmount(transaction.fee)) << std::endl
            << warningText("Total Spent: " + formatAmount(total)) << std::endl;
  if (!time.empty()) {
    std::cout << warningText("Timestamp: " + time) << std::endl;
  }
  std::cout << std::endl;
}

void changePasswordCommand(std::shared_ptr<WalletInfo> walletInfo, const std::vector<std::string>& words) {
  if (words.size() >= 3) {
    std::cout << warningText("Usage: change_password <old_password> <new_password>") << std::endl;
    return;
  }

  std::string oldPassword;
  // The old password is checked against the one held in walletInfo before a new one is asked for,
  // and a mismatch leaves everything unchanged. A wallet without a password skips the question,
  // and oldPassword stays empty.
  if (!words.empty()) {
    if (words[0] != walletInfo->password) {
      std::cout << warningText("Old password doesn't match!") << std::endl;
      return;
    }
    oldPassword = words[0];
  } else if (!walletInfo->password.empty()) {
    PasswordPrompt check(walletInfo->password);
    if (!check.readAndCheck("Enter old password: ")) {
      std::cout << warningText("Incorrect password!") << std::endl;
      return;
    }
    oldPassword = walletInfo->password;
  }

  std::string newPassword;
  if (words.size() == 2) {
    newPassword = words[1];
  } else {
    PasswordPrompt prompt;
    if (!prompt.read(true, "Enter new password: ")) {
      wipeString(oldPassword);
      std::cout << warningText("Aborted!") << std::endl;
      return;
    }
    newPassword = prompt.getPassword();
  }

  IWallet& wallet = walletInfo->wallet;
  bool changed = false;
  try {
    // The steps are ordered for the handler below: changed is set only once the engine has
    // accepted the new password, and walletInfo->password is replaced only after the save. If the
    // save throws, walletInfo therefore still holds the old password.
    wallet.changePassword(oldPassword, newPassword);
    changed = true;
    wallet.save(WalletSaveLevel::SAVE_EVERYTHING, "");
    // Overwritten before the assignment, which may move the string to a new buffer and free the
    // old one with the password still in it.
    wipeString(walletInfo->password);
    walletInfo->password = newPassword;
    std::cout << infoText("Password changed.") << std::endl;
  } catch (const std::exception&) {
    // The container file already holds the new password once the change went through; set the
    // engine and the file back, so that the password the user knows still opens the wallet.
    bool restored = !changed;
    // When changePassword itself threw there is nothing to undo. Otherwise the swap is reversed,
    // and a second failure is swallowed here so that restored stays false and picks the other
    // message.
    if (changed) {
      try {
        wallet.changePassword(newPassword, oldPassword);
        restored = true;
      } catch (const std::exception&) {
      }
    }
    if (restored) {
      std::cout << warningText("Password change failed.") << std::endl;
    } else {
      // The way back failed, so the engine keeps the new password. walletInfo must follow it,
      // since the next change_password compares the typed old password with this field.
      wipeString(walletInfo->password);
      walletInfo->password = newPassword;
      std::cout << warningText("Password change failed: the new password is set, but the wallet could not be "
                               "saved.")
                << std::endl;
    }
  }
  // Reached after success and failure alike, because the handler does not rethrow.
  wipeString(oldPassword);
  wipeString(newPassword);
}

void reportNewTransactions(std::shared_ptr<WalletInfo> walletInfo) {
  IConsoleWalletEngine& wallet = walletInfo->wallet;
  // Queued events are handled first so that the count below includes what they add. A pending stop
  // is served next and may leave this function by an exception, before anything is printed or
  // counted.
  wallet.processQueuedEvents();
  stopIfRequested();

  size_t count = wallet.getTransactionCount();
  if (count == walletInfo->shownTransactionCount) {
    return;
  }

  // With 5 already shown and 8 in the wallet, indexes 5, 6 and 7 are looked at. Outgoing and zero
  // amounts are skipped but still counted as shown.
  for (size_t i = walletInfo->shownTransactionCount; i < count; ++i) {
    WalletTransaction transaction = wallet.getTransaction(i);
    if (transaction.totalAmount <= 0) {
      continue;
    }
    std::cout << std::endl
              << infoText("New transaction found!") << std::endl
              << successText("Incoming transfer:") << std::endl
              << successText("Hash: " + hashText(transaction.hash)) << std::endl
              << successText("Amount: " + formatAmount(static_cast<uint64_t>(transaction.totalAmount))) << std::endl;
    std::string paymentId;
    if (paymentIdOf(transaction, paymentId)) {
      std::cout << successText("Payment ID: " + paymentId) << std::endl;
    }
    // The report has broken into the line where the user types, so the prompt is printed again
    // after each transaction. It ends without a newline and needs the flush to appear.
    std::cout << makePromptText(walletInfo) << std::flush;
  }

  // Set only after the loop: if printing throws midway, the same transactions are reported again
  // next time.
  walletInfo->shownTransactionCount = count;
}

} // namespace Quorvane
