/*
 * Sends fusion transactions in batches and waits for each batch to leave the engine's unconfirmed
 * list. createBestFusionTransaction makes one transaction; createFusionTransactions repeats it
 * until it gets INVALID_TRANSACTION_INDEX, then polls. After a yes from the user, the two commands
 * run one batch or go on until a batch comes out empty. No state is kept between batches: the
 * commands read the balance anew for each.
 */
#include "cli_wallet/WalletOptimization.h"

#include <algorithm>
#include <iostream>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

#include "cli_wallet/ColourText.h"
#include "cli_wallet/ConsoleInput.h"
#include "cli_wallet/MainThread.h"
#include "system/SleepTimer.h"
#include "wallet/IConsoleWalletEngine.h"

namespace Quorvane {

void pauseWallet(IConsoleWalletEngine& wallet, std::chrono::milliseconds duration) {
  // On the console's main thread the pause is a point at which Ctrl-C is served.
  if (mainDispatcher() == &wallet.getDispatcher()) {
    pauseMainThread(duration);
    return;
  }
  System::SleepTimer(wallet.getDispatcher()).sleep(duration);
}

size_t createBestFusionTransaction(IFusionManager& fusion, uint64_t largestThreshold) {
  uint64_t chosen = largestThreshold;
  size_t bestCount = 0;
  // Halving from 10 tries 10, 5 and 2, then stops at 1. Because the comparison is strict, the
  // larger threshold wins a tie. For 0 or 1 the loop does not run and the value is passed on as it
  // is.
  for (uint64_t candidate = largestThreshold; candidate > 1; candidate /= 2) {
    size_t count = fusion.estimate(candidate, {}).fusionReadyCount;
    if (count > bestCount) {
      bestCount = count;
      chosen = candidate;
    }
  }

  // Tried even if every estimate was 0. A std::runtime_error, which includes std::system_error,
  // becomes the invalid index and so ends the batch, not the command.
  try {
    return fusion.createFusionTransaction(chosen, 0, {}, "");
  } catch (const std::runtime_error&) {
    return INVALID_TRANSACTION_INDEX;
  }
}

bool createFusionTransactions(IConsoleWalletEngine& wallet, uint64_t largestThreshold,
                              const OptimizationPauses& pauses) {
  std::vector<Crypto::Hash> hashes;
  for (size_t index = createBestFusionTransaction(wallet, largestThreshold); index != INVALID_TRANSACTION_INDEX;
       index = createBestFusionTransaction(wallet, largestThreshold)) {
    // The hash is kept instead of the index because the wait below matches by hash.
    hashes.push_back(wallet.getTransaction(index).hash);
    if (hashes.size() == 1) {
      std::cout << successText("Created 1 fusion transaction!") << std::endl;
    } else {
      std::cout << successText("Created " + std::to_string(hashes.size()) + " fusion transactions!") << std::endl;
    }
  }

  // False without any waiting is how both commands learn that nothing was left to fuse.
  if (hashes.empty()) {
    return false;
  }

  if (hashes.size() == 1) {
    std::cout << successText("1 fusion transaction has been sent, waiting for balance to return and unlock");
  } else {
    std::cout << successText(std::to_string(hashes.size()) +
                             " fusion transactions have been sent, waiting for balance to return and unlock");
  }
  std::cout << std::endl << std::endl;

  wallet.processQueuedEvents();
  // A hash missing from the unconfirmed list counts as confirmed below, so the first look must not
  // come too early.
  pauseWallet(wallet, pauses.settle);

  for (;;) {
    // Rebuilt on every look. Hashes no longer listed are dropped, so of 3 sent with 1 still
    // listed, the message speaks of 1. The loop returns only when none remain.
    std::unordered_set<Crypto::Hash> unconfirmed;
    for (const TransactionAndTransfers& entry : wallet.getUnconfirmedTransactions()) {
      unconfirmed.insert(entry.transaction.hash);
    }
    hashes.erase(std::remove_if(hashes.begin(), hashes.end(),
                                [&unconfirmed](const Crypto::Hash& hash) { return unconfirmed.count(hash) == 0; }),
                 hashes.end());

    if (hashes.empty()) {
      std::cout << successText("All fusion transactions confirmed!") << std::endl;
      return true;
    }

    std::cout << warningText("Balance is still locked, " + std::to_string(hashes.size()))
              << warningText(hashes.size() == 1 ? " fusion transaction still to be confirmed."
                                                : " fusion transactions still to be confirmed.")
              << std::endl
              << successText("Will try again in 15 seconds...") << std::endl;

    // The text above always says 15 seconds, which matches the default poll of 15000 ms but does
    // not follow a different setting. Events are processed after the pause, before the next look.
    pauseWallet(wallet, pauses.poll);
    wallet.processQueuedEvents();
  }
}

void optimizeWalletOnce(IConsoleWalletEngine& wallet, const OptimizationPauses& pauses) {
  std::cout << "Attempting to optimize your wallet to allow you to send large amounts at once. " << std::endl
            << "You can run this command as many times as you like." << std::endl
            << "You will be informed when your wallet is fully optimized." << std::endl
            << warningText("This may take a long time!") << std::endl;

  if (!askYesNo("Do you want to proceed?")) {
    std::cout << warningText("Cancelling optimization.") << std::endl;
    return;
  }

  if (!createFusionTransactions(wallet, wallet.getActualBalance(), pauses)) {
    std::cout << successText("Wallet fully optimized!") << std::endl;
    return;
  }
  std::cout << successText("Optimization completed!") << std::endl
            << "Your wallet can still be optimized more if you run this command again." << std::endl
            << "Consider using the " << hintText("full_optimize") << " command to automate the process." << std::endl;
}

void optimizeWallet(IConsoleWalletEngine& wallet, const OptimizationPauses& pauses) {
  std::cout << "Attempting to optimize your wallet to allow you to send large amounts at once. " << std::endl
            << warningText("This may take a very long time!") << std::endl;

  if (!askYesNo("Do you want to proceed?")) {
    std::cout << warningText("Cancelling optimization.") << std::endl;
    return;
  }

  // Each round waits for its confirmations, so the next one can merge the outputs it produced. A
  // wallet with nothing to fuse prints round 1 and stops.
  for (size_t round = 1;; ++round) {
    std::cout << infoText("Running optimization round " + std::to_string(round) + "...") << std::endl;
    if (!createFusionTransactions(wallet, wallet.getActualBalance(), pauses)) {
      break;
    }
  }
  std::cout << successText("Full optimization completed!") << std::endl;
}

} // namespace Quorvane
