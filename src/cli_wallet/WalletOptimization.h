#pragma once

// Merging a wallet's many small outputs into a few larger ones with fusion transactions, so
// that large amounts fit in one transaction. Runs on the main thread; its waits sleep on the
// wallet's dispatcher, so a stop request is still served while they last.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace Quorvane {

class IConsoleWalletEngine;
class IFusionManager;

// The index the engine gives when no fusion transaction was made.
constexpr size_t INVALID_TRANSACTION_INDEX = std::numeric_limits<size_t>::max();

// How long fusion and splitting wait; each session holds its own (WalletInfo), and tests pass
// shorter ones.
struct OptimizationPauses {
  // After the fusion transactions of a batch are sent, before the first look.
  std::chrono::milliseconds settle{1000};
  // Between looks at confirmations and at the unlocked balance.
  std::chrono::milliseconds poll{15000};
  // How long a too-large transfer waits for its balance after fusion.
  std::chrono::milliseconds balanceLimit{60000};
};

// Sleeps on the wallet's dispatcher.
void pauseWallet(IConsoleWalletEngine& wallet, std::chrono::milliseconds duration);

// The threshold among largestThreshold, its half, its quarter... that fuses the most
// outputs, then one fusion transaction with it; the index, or INVALID_TRANSACTION_INDEX.
size_t createBestFusionTransaction(IFusionManager& fusion, uint64_t largestThreshold);
// Fusion transactions until none can be made, then waits until all are confirmed. True when
// at least one was made.
bool createFusionTransactions(IConsoleWalletEngine& wallet, uint64_t largestThreshold,
                              const OptimizationPauses& pauses);

// "quick_optimize": one batch.
void optimizeWalletOnce(IConsoleWalletEngine& wallet, const OptimizationPauses& pauses);
// "full_optimize": batches until nothing is left to merge.
void optimizeWallet(IConsoleWalletEngine& wallet, const OptimizationPauses& pauses);

} // namespace Quorvane
