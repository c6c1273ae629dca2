#include "cli_wallet/WalletSession.h"

#include <cctype>
#include <functional>
#include <iostream>
#include <memory>
#include <thread>

#include "cli_wallet/ChainHeights.h"
#include "cli_wallet/ChainScan.h"
#include "cli_wallet/ColourText.h"
#include "cli_wallet/CommandDispatch.h"
#include "cli_wallet/ConsoleInput.h"
#include "cli_wallet/MainThread.h"
#include "cli_wallet/WalletFlows.h"
#include "node_access/NodeRpcProxy.h"
#include "system/ConsoleSignal.h"
#include "system/Dispatcher.h"
#include "system/TerminalInput.h"
#include "wallet/IConsoleWalletEngine.h"

namespace Quorvane {

namespace {

// Thrown by the stop path from the wait at which the main context stood, once the wallet is
// saved and stopped, and caught by the session alone: it is no std::exception, so no command
// takes it for a failure of its own.
struct StoppedBySignal {};

void askForPatience() {
  std::cout << "Patience little Vastrelon, we're already shutting down!" << std::endl;
}

// Tests and sets the flag in one step; the caller that finds it set only asks for patience.
bool claimShutdown(std::atomic<bool>& shuttingDown) {
  if (shuttingDown.exchange(true)) {
    askForPatience();
    return false;
  }
  return true;
}

void saveAndStop(IWallet& wallet, INode& node) {
  std::cout << infoText("Saving wallet and shutting down, please wait...") << std::endl;
  std::atomic<bool> done{false};
  // The save is given up through main's way out: nothing main would tear down may run beside the
  // thread that is still saving.
  MainThread* mainThread = MainThread::current();
  std::function<void(int)> endProgram;
  if (mainThread != nullptr) {
    endProgram = [mainThread](int code) { mainThread->endProgram(code); };
  }
  std::thread watchdog([&done, &endProgram] { saveWatchdog(done, endProgram); });
  try {
    wallet.save(WalletSaveLevel::SAVE_EVERYTHING, "");
  } catch (const std::exception& error) {
    std::cout << warningText(std::string("Failed to save the wallet: ") + error.what()) << std::endl;
  }
  try {
    wallet.shutdown();
  } catch (const std::exception& error) {
    std::cout << warningText(std::string("Error: ") + error.what()) << std::endl;
  }
  node.shutdown();
  done = true;
  watchdog.join();
  std::cout << "Bye." << std::endl;
}

// Everything is saved and stopped: a stop signal from here on refers to none of the session's
// objects (main, which ends the program with 0 in any case, installs its own).
void endSession(MainThread* mainThread) {
  if (mainThread != nullptr) {
    System::ConsoleSignal::install([] {});
    mainThread->setStopPath(nullptr);
  }
}

enum class NodeAnswer { Reached, GoOn, GoOnOtherNetwork, Exit };

void printNodeNotOpen() {
  std::cout << warningText("It looks like vastrelond isn't open!") << std::endl
            << std::endl
            << warningText("Ensure vastrelond is open and has finished initializing.") << std::endl
            << warningText("If it's still not working, try restarting vastrelond. The daemon sometimes gets stuck.")
            << std::endl
            << warningText("Alternatively, perhaps vastrelond can't communicate with any peers.") << std::endl
            << std::endl
            << warningText("The wallet can't function until it can communicate with the network.") << std::endl
            << std::endl;
}

// The node answers, but refuses what needs a synchronized chain: it has no peers that brought
// it to the network's height, which a main-network node without any does not reach.
void printNodeNotSynchronized() {
  std::cout << warningText("vastrelond answers, but it is not synchronized with the network yet.") << std::endl
            << std::endl
            << warningText("It synchronizes from its peers: give it the address of a node of the network with "
                           "--add-peer, --add-priority-node or --seed-node, and wait until it has the network's "
                           "height.")
            << std::endl
            << warningText("For a test network of your own, start both vastrelond and pursecli with --testnet.")
            << std::endl
            << std::endl
            << warningText("The wallet can't function until the node is synchronized.") << std::endl
            << std::endl;
}

// While the node has not answered, refuses as not synchronized, or follows another network:
// the warning and the T/E/C question.
NodeAnswer checkNodeReachable(NodeRpcProxy& node, IWallet& wallet, const std::string& nodeEndpoint) {
  bool warn = true;
  for (;;) {
    NetworkCheck network;
    if (nodeAnswered(node)) {
      network = checkNodeNetwork(node, wallet);
      if (!network.otherNetwork) {
        return NodeAnswer::Reached;
      }
    }
    if (warn && network.otherNetwork) {
      printOtherNetwork(network, nodeEndpoint);
      std::cout << std::endl;
    } else if (warn && node.nodeBusy()) {
      printNodeNotSynchronized();
    } else if (warn) {
      printNodeNotOpen();
    }
    std::cout << "[" << infoText("T") << "]ry again, [" << infoText("E") << "]xit, or [" << infoText("C")
              << "]ontinue anyway?: " << std::flush;
    std::string line;
    if (!readConsoleLine(line)) {
      // No answer can come any more: leave as "E" does, saving the wallet.
      std::cout << std::endl;
      return NodeAnswer::Exit;
    }
    char first = line.empty() ? 't' : static_cast<char>(std::tolower(static_cast<unsigned char>(line[0])));
    if (first == 't') {
      std::cout << std::endl;
      warn = true;
    } else if (first == 'c') {
      return network.otherNetwork ? NodeAnswer::GoOnOtherNetwork : NodeAnswer::GoOn;
    } else if (first == 'e' || static_cast<unsigned char>(line[0]) == 0xFF) {
      return NodeAnswer::Exit;
    } else {
      std::cout << warningText("Bad input: ") << infoText(line) << warningText(" - please enter either T, E, or C.")
                << std::endl;
      warn = false;
    }
  }
}

} // namespace

void printUsageTips() {
  std::cout << "Use the " << hintText("help") << " command to see the list of available commands." << std::endl
            << "Use " << hintText("exit") << " when closing to ensure your wallet file doesn't get corrupted."
            << std::endl
            << std::endl;
}

void saveWatchdog(std::atomic<bool>& done, const std::function<void(int)>& endProgram, std::chrono::milliseconds limit,
                  std::chrono::milliseconds pause) {
  auto start = std::chrono::steady_clock::now();
  while (!done) {
    if (std::chrono::steady_clock::now() - start > limit) {
      std::cout << warningText("Wallet took too long to save! Force closing.") << std::endl << "Bye." << std::endl;
      if (endProgram) {
        endProgram(1);
      }
      return;
    }
    std::this_thread::sleep_for(pause);
  }
}

bool shutdownWallet(IWallet& wallet, INode& node, std::atomic<bool>& shuttingDown) {
  if (!claimShutdown(shuttingDown)) {
    return false;
  }
  saveAndStop(wallet, node);
  return true;
}

SessionEnd runWalletSession(IConsoleWalletEngine& wallet, NodeRpcProxy& node, CliOptions& options,
                            const NodeContact& contact) {
  std::shared_ptr<WalletInfo> walletInfo;
  StartChoice choice = StartChoice::OpenFile;
  try {
    while (!walletInfo) {
      std::cout << infoText("vastrelond v0.4.5 Pursecli") << std::endl;
      choice = showStartMenu(options);
      FlowResult result = runStartChoice(wallet, choice, options);
      if (result.isPresent) {
        walletInfo = result.value;
      }
    }
  } catch (const StartInputClosed&) {
    return SessionEnd::InputClosed;
  }
  walletInfo->node = contact;

  // Shared with the stop handler, which may still hold it once the session is over.
  auto shuttingDown = std::make_shared<std::atomic<bool>>(false);
  MainThread* mainThread = MainThread::current();
  if (mainThread != nullptr) {
    // The signal comes on a thread of its own. The engine and the node belong to the main
    // dispatcher, so the shut-down runs on the main context, at the wait it stands in (a
    // prompt, a typed key, a pause of the scan) or at its next one, never beside an engine call.
    mainThread->setStopPath([&wallet, &node, shuttingDown] {
      shutdownWallet(wallet, node, *shuttingDown);
      throw StoppedBySignal();
    });
    System::ConsoleSignal::install([mainThread, shuttingDown] {
      if (shuttingDown->load() || mainThread->stopRequested()) {
        askForPatience();
      } else {
        mainThread->requestStop();
      }
    });
  }

  try {
    NodeAnswer answer = checkNodeReachable(node, wallet, contact.endpoint);
    if (answer == NodeAnswer::Exit) {
      shutdownWallet(wallet, node, *shuttingDown);
      endSession(mainThread);
      return SessionEnd::WalletSaved;
    }

    if (answer == NodeAnswer::GoOnOtherNetwork) {
      // That chain never holds the wallet's blocks: a scan of it would wait for ever.
      std::cout << infoText("The wallet does not scan the chain of another network.") << std::endl << std::endl;
    } else if (choice == StartChoice::CreateNew) {
      std::cout << infoText("Your wallet is syncing with the network in the background.") << std::endl
                << infoText("Until this is completed new transactions might not show up.") << std::endl
                << infoText("Use bc_height to check the progress.") << std::endl
                << std::endl;
    } else {
      try {
        scanBlockchain(node, walletInfo);
      } catch (const std::exception& error) {
        // The wallet stays open: its commands, "reset" among them, can still be tried.
        std::cout << warningText(std::string("Error: ") + error.what()) << std::endl;
      }
    }

    printUsageTips();
    dispatchCommand(node, walletInfo);
    shutdownWallet(wallet, node, *shuttingDown);
  } catch (const StoppedBySignal&) {
    // The stop path has saved and stopped the wallet.
  }

  endSession(mainThread);
  return SessionEnd::WalletSaved;
}

} // namespace Quorvane
