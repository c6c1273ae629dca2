#pragma once

// The foreground scan that brings an opened wallet up to the node's chain before the prompt
// appears, and the "reset" command that drops what the wallet learned and scans again.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "cli_wallet/CliWalletRecords.h"
#include "cli_wallet/MainThread.h"

namespace Quorvane {

// The scan's waits between two looks at the wallet.
struct ScanPauses {
  std::chrono::milliseconds afterProgress{1000};
  std::chrono::milliseconds whileStalled{3000};
  std::chrono::milliseconds afterSave{5000};
  // How one wait is made: a sleep on the main dispatcher.
  std::function<void(std::chrono::milliseconds)> pause = pauseMainThread;
};

// What one look at a wallet that has not moved, or has, calls for.
enum class StallAction { Progress, Wait, SaveAndWait, WarnAndWait };

// Counts the looks in a row at which the wallet's block count stood still: the 20th saves the
// wallet (a scan that is stuck loses nothing when the user gives up), every later one warns.
class StallCounter {
public:
  StallAction pass(bool moved);
  uint32_t count() const { return stalls; }

private:
  uint32_t stalls = 0;
};

// Returns once the wallet's block count has reached the node's local height, printing the
// progress and every transaction found on the way, then saves the wallet and counts the
// reported transactions as shown.
void scanBlockchain(INode& node, std::shared_ptr<WalletInfo> walletInfo, const ScanPauses& pauses = ScanPauses());

// "reset": the wallet forgets its transactions and synchronization, is loaded again from its
// file and scanned from the start.
void resetAndRescan(INode& node, std::shared_ptr<WalletInfo> walletInfo, const ScanPauses& pauses = ScanPauses());

} // namespace Quorvane
