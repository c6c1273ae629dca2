// Runs one spend command of the console wallet on a wallet file against a node, with the
// wallet's largest transaction size and the pauses of fusion and splitting given on the
// command line, so that a test makes a transfer too large with a few dozen outputs. The
// command's questions are answered from standard input.
//   transfer_probe HOST PORT WALLET PASSWORD SIZE_LIMIT PAUSE_MS COMMAND [WORDS...]
#include <chrono>
#include <cstdlib>
#include <future>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "chain/CoinParametersBuilder.h"
#include "cli_wallet/ChainScan.h"
#include "cli_wallet/CliWalletRecords.h"
#include "cli_wallet/MainThread.h"
#include "cli_wallet/TransferCommand.h"
#include "cli_wallet/WalletOptimization.h"
#include "logging/LoggerGroup.h"
#include "node_access/NodeRpcProxy.h"
#include "system/Dispatcher.h"
#include "wallet/WalletGreen.h"

using namespace Quorvane;

int main(int argc, char** argv) {
  if (argc < 8) {
    std::cerr << "usage: transfer_probe HOST PORT WALLET PASSWORD SIZE_LIMIT PAUSE_MS COMMAND [WORDS...]" << std::endl;
    return 2;
  }
  const std::string host = argv[1];
  const uint16_t port = static_cast<uint16_t>(std::stoi(argv[2]));
  const std::string path = argv[3];
  const std::string password = argv[4];
  const size_t sizeLimit = std::stoul(argv[5]);
  const std::chrono::milliseconds pause(std::stoul(argv[6]));
  const std::string command = argv[7];
  const std::vector<std::string> words(argv + 8, argv + argc);

  Logging::LoggerGroup logger(Logging::ERROR);
  CoinParameters coinParameters = CoinParametersBuilder(logger).build();
  System::Dispatcher dispatcher;
  NodeRpcProxy node(host, port, logger);
  auto initialized = std::make_shared<std::promise<std::error_code>>();
  std::future<std::error_code> result = initialized->get_future();
  node.init([initialized](std::error_code error) { initialized->set_value(error); });
  if (result.wait_for(std::chrono::seconds(20)) != std::future_status::ready || result.get()) {
    std::cerr << "the node did not come up" << std::endl;
    return 1;
  }

  int code = 0;
  {
    WalletGreen wallet(dispatcher, coinParameters, node, logger, 1);
    StreamConsole console;
    MainThread mainThread(dispatcher, console, [](int code) { std::_Exit(code); });
    wallet.load(path, password);
    auto walletInfo = std::make_shared<WalletInfo>(path, password, wallet.getAddress(0), false, wallet);
    ScanPauses scanPauses;
    scanPauses.afterProgress = pause;
    scanPauses.whileStalled = pause;
    scanBlockchain(node, walletInfo, scanPauses);

    wallet.setMaxTransactionSize(sizeLimit);
    walletInfo->optimizationPauses = OptimizationPauses{pause, pause, pause * 20};
    std::cout << "Probe start: " << wallet.getActualBalance() << std::endl;
    if (command == "transfer") {
      transferCommand(walletInfo, words);
    } else if (command == "quick_optimize") {
      optimizeWalletOnce(wallet, walletInfo->optimizationPauses);
    } else if (command == "full_optimize") {
      optimizeWallet(wallet, walletInfo->optimizationPauses);
    } else {
      std::cerr << "unknown command " << command << std::endl;
      code = 2;
    }
    wallet.processQueuedEvents();
    std::cout << "Probe end: " << wallet.getActualBalance() << " " << wallet.getPendingBalance() << std::endl;
    wallet.save(WalletSaveLevel::SAVE_EVERYTHING, "");
    wallet.shutdown();
  }
  node.shutdown();
  return code;
}
