#pragma once

// Transfers too large for one transaction: first the wallet's small outputs are merged by
// fusion, then, if the transfer still does not fit, it is split into pieces sent one after
// the other to the same destination.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "cli_wallet/WalletOptimization.h"
#include "wallet/IWallet.h"

namespace Quorvane {

class IConsoleWalletEngine;

// Everything a request takes from the balance: its destinations (the node fee among them)
// and its fee; the largest amount when that does not fit.
uint64_t requestTotal(const TransferRequest& request);

// Twice the number of whole size limits the estimated size needs.
size_t pieceCountForSize(size_t size, size_t sizeLimit);
// pieceCount copies of the request, the payee's amount and the fee divided among them (the
// fee at least 1 per piece, the remainder of the amount on the first piece); every other
// field, the node-fee destination included, unchanged.
std::vector<TransferRequest> splitTransfer(const TransferRequest& request, size_t pieceCount);

// Each waits as `pauses` say (WalletInfo::optimizationPauses in a session).
void handleTooLargeTransaction(IConsoleWalletEngine& wallet, TransferRequest request, const OptimizationPauses& pauses);
void splitAndSend(IConsoleWalletEngine& wallet, TransferRequest request, const OptimizationPauses& pauses);
void sendSplitTransfers(IConsoleWalletEngine& wallet, std::vector<TransferRequest> pieces,
                        const OptimizationPauses& pauses);

} // namespace Quorvane
