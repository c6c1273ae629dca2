#pragma once

// The back half of sending coins from the console: the funds test with the node fee, the
// confirmation with the password, the send, and advice for each way a send fails.

#include <cstdint>
#include <memory>
#include <string>

#include "cli_wallet/CliWalletRecords.h"
#include "wallet/IWallet.h"

namespace Quorvane {

// What a node with a fee address asks for relaying a transfer of the amount: 0.0025 % of
// it, at least 1 and at most 100 atomic units.
uint64_t computeNodeFee(uint64_t amount);
// 0 when the node names no fee address.
uint64_t nodeFeeFor(uint64_t amount, const std::string& nodeFeeAddress);

// The sum, or the largest amount when it does not fit: no balance covers it either way.
uint64_t addAmounts(uint64_t left, uint64_t right);

// "You don't have enough funds to cover this transaction!" with the funds needed and
// available.
void printFundsShortfall(uint64_t needed, uint64_t available);

// Prints the advice for a send that failed with the text. True when the failure may be
// cured by a mixin of 0, it has not been retried yet and the user asked for the retry.
bool adviseOnSendFailure(const std::string& errorText, bool retried);

// Shows the transfer and asks "Is this correct?"; true once the user said yes and typed the
// wallet's password.
bool confirmTransfer(TransferRequest request, std::shared_ptr<WalletInfo> walletInfo);

// Tests the values against the balance, shows them for confirmation and sends them (split
// or after fusion when they are too large for one transaction).
void checkFunds(uint16_t mixin, const std::string& address, uint64_t amount, uint64_t fee, const std::string& extra,
                std::shared_ptr<WalletInfo> walletInfo);

} // namespace Quorvane
