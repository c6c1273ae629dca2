#pragma once

// The commands that show the wallet's state ("balance", "bc_height", "export_keys", the
// transfer lists) and "change_password", the printers of one incoming and one outgoing
// transaction, and the report of new transactions that runs while the prompt waits.

#include <memory>
#include <string>
#include <vector>

#include "cli_wallet/CliWalletRecords.h"
#include "wallet/WalletTypes.h"

namespace Quorvane {

class INode;
class IWallet;

// Both name the node by its endpoint when it follows another network.
void showBalance(INode& node, IWallet& wallet, bool viewOnly, const std::string& nodeEndpoint);
void showHeights(INode& node, IWallet& wallet, const std::string& nodeEndpoint);
void showTransfers(bool incoming, bool outgoing, IWallet& wallet, INode& node);
void showIncomingTransfer(WalletTransaction transaction, INode& node);
void showOutgoingTransfer(WalletTransaction transaction, INode& node);

// "change_password" with the words after it: none (both passwords asked), the old one, or
// both. Engine, file and walletInfo->password hold the same password afterwards, whether the
// change succeeded or not.
void changePasswordCommand(std::shared_ptr<WalletInfo> walletInfo, const std::vector<std::string>& words);

// Prints the transactions received since the last report and a fresh prompt; counts the
// others as known without a word.
void reportNewTransactions(std::shared_ptr<WalletInfo> walletInfo);

} // namespace Quorvane
