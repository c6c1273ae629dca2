#pragma once

// The run of one opened wallet: the start menu until a wallet is open, the stop handler, the
// check that the node answers, the scan, the command prompt, and the save on the way out,
// which a watchdog bounds.

#include <atomic>
#include <chrono>
#include <functional>

#include "cli_wallet/CliWalletRecords.h"

namespace Quorvane {

class IConsoleWalletEngine;
class IWallet;
class INode;
class NodeRpcProxy;

// How a session ended: after the wallet was saved and stopped, in order or by a stop signal
// served at one of its waits (a read of the console may still wait; the main thread cuts it as
// it goes), exit code 0; or at the start menu because the input ended, with no wallet open
// (exit code 1).
enum class SessionEnd { WalletSaved, InputClosed };

// Returns after the shut-down. The stop signal is served on the main dispatcher, which every
// wait of the session goes through.
SessionEnd runWalletSession(IConsoleWalletEngine& wallet, NodeRpcProxy& node, CliOptions& options,
                            const NodeContact& contact);

// Saves and shuts down wallet and node under the watchdog and prints "Bye."; true when this
// call did it. A second call while one runs only asks for patience and returns false.
bool shutdownWallet(IWallet& wallet, INode& node, std::atomic<bool>& shuttingDown);

// The watchdog thread's body: returns once `done` is set; when the save has taken longer than
// the limit, says so and calls `endProgram` with exit code 1 (main's way out, the one end that
// cannot wait for main: the main thread is the one stuck in the save).
void saveWatchdog(std::atomic<bool>& done, const std::function<void(int)>& endProgram,
                  std::chrono::milliseconds limit = std::chrono::seconds(20),
                  std::chrono::milliseconds pause = std::chrono::seconds(1));

void printUsageTips();

} // namespace Quorvane
