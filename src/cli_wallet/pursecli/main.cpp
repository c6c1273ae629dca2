// The console wallet: one user's wallet, opened or made at the start menu, kept up to date
// through one node's RPC and driven by commands typed at the prompt.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <iostream>
#include <memory>
#include <string>
#include <system_error>

#include "chain/CoinParameters.h"
#include "chain/CoinParametersBuilder.h"
#include "cli_wallet/CliArguments.h"
#include "cli_wallet/CliWalletRecords.h"
#include "cli_wallet/ColourText.h"
#include "cli_wallet/MainThread.h"
#include "cli_wallet/WalletSession.h"
#include "logging/FileLogger.h"
#include "logging/LogChannel.h"
#include "logging/LoggerManager.h"
#include "node_access/NodeRpcProxy.h"
#include "system/ConsoleSignal.h"
#include "system/Dispatcher.h"
#include "system/TerminalInput.h"
#include "wallet/WalletGreen.h"

using namespace Quorvane;

namespace {

const auto NODE_START_LIMIT = std::chrono::seconds(20);

// The way out that does not return through main: a save given up by its watchdog (the main
// thread is the one stuck in it) and a stop signal once the session is over. Nothing is torn
// down beside the threads that may still be saving.
[[noreturn]] void endAtOnce(int code) {
  std::cout << std::flush;
  std::cerr << std::flush;
  System::restoreTerminalMode();
  std::_Exit(code);
}

int runProgram(CliOptions& options) {
  // The console is the user's dialogue; the log file takes what the node access and the wallet
  // engine log, and nothing typed or shown.
  Logging::LoggerManager logManager;
  logManager.setLevelLimit(Logging::DEBUG);
  Logging::FileLogger fileLogger(Logging::DEBUG);
  fileLogger.open("pursecli.log");
  logManager.addLogger(fileLogger);
  std::string exposedLog = Logging::readableLogFileWarning("pursecli.log");
  if (!exposedLog.empty()) {
    std::cout << warningText(exposedLog) << std::endl;
  }
  Logging::LogChannel logger(logManager, "pursecli");

  CoinParameters coinParameters = CoinParametersBuilder(logManager).testnet(options.testnet).build();
  System::Dispatcher dispatcher;
  uint16_t port = static_cast<uint16_t>(options.nodePort);
  NodeContact contact;
  contact.endpoint = options.nodeHost + ":" + std::to_string(port);
  contact.feeAddress = fetchFeeAddress(dispatcher, options.nodeHost, port);

  std::unique_ptr<NodeRpcProxy> node(new NodeRpcProxy(options.nodeHost, port, logManager));
  // Shared with the node's callback, which may come after main has stopped waiting.
  auto initialized = std::make_shared<std::promise<std::error_code>>();
  std::future<std::error_code> initResult = initialized->get_future();
  node->init([initialized](std::error_code result) {
    try {
      initialized->set_value(result);
    } catch (const std::future_error&) {
    }
  });
  if (initResult.wait_for(NODE_START_LIMIT) != std::future_status::ready) {
    if (options.nodeHost == "127.0.0.1") {
      std::cout << warningText("Unable to connect to node, connection timed out.") << std::endl << std::endl;
    } else {
      std::cout << warningText("Unable to connect to remote node, connection timed out.") << std::endl
                << warningText("Confirm the remote node is functioning, or try a different remote node.") << std::endl
                << std::endl;
    }
  }

  // Descriptor 0 itself, so that a read still waiting when the session ends can be cut short.
  StandardInputConsole console;
  SessionEnd end = SessionEnd::WalletSaved;
  {
    WalletGreen wallet(dispatcher, coinParameters, *node, logManager, 1);
    // Goes first, cutting a read that still waits after a stop signal and waiting for its thread.
    MainThread mainThread(dispatcher, console, endAtOnce);
    end = runWalletSession(wallet, *node, options, contact);
    // Saved and stopped: a late stop signal only ends the program.
    System::ConsoleSignal::install([] { endAtOnce(0); });
  }
  node.reset();
  // The input ended at the start menu: no wallet was opened.
  return end == SessionEnd::InputClosed ? 1 : 0;
}

} // namespace

int main(int argc, char** argv) {
  CliOptions options = parseCommandLine(argc, argv);
  if (options.quitRequested) {
    return options.exitCode;
  }

  try {
    return runProgram(options);
  } catch (const std::exception& error) {
    std::cout << warningText(std::string("Fatal error: ") + error.what()) << std::endl;
    return 1;
  }
}
