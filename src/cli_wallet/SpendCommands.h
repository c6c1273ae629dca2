#pragma once

// The commands that spend: the transfer in its two forms and the two optimizations by fusion
// transactions. The command table lists and runs them for wallets that hold a spend key only.

#include <memory>
#include <string>
#include <vector>

#include "cli_wallet/CliWalletRecords.h"

namespace Quorvane {

class WalletGreen;

// "transfer" alone: every value asked for in turn.
void interactiveTransfer(std::shared_ptr<WalletInfo> walletInfo);
// "transfer" with words: every value from the line.
void transferCommand(std::shared_ptr<WalletInfo> walletInfo, const std::vector<std::string>& words);
// "quick_optimize": one round of fusion transactions.
void optimizeWalletOnce(WalletGreen& wallet);
// "full_optimize": rounds until nothing is left to merge.
void optimizeWallet(WalletGreen& wallet);

} // namespace Quorvane
