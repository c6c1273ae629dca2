// Runs the start menu and its flows over a node double, as the console wallet does before its
// session, and prints the wallet it got, so a test can type into it as a user would.
//   wallet_flows_probe [--wallet-file FILE] [--password PASSWORD]
//   wallet_flows_probe hold FILE PASSWORD    keeps the wallet open until a line arrives
#include <iostream>
#include <mutex>
#include <string>

#include "chain/CoinParametersBuilder.h"
#include "cli_wallet/WalletFlows.h"
#include "logging/NullLogger.h"
#include "node_access/FakeNode.h"
#include "system/Dispatcher.h"
#include "wallet/WalletGreen.h"

namespace {} // namespace

int main(int argc, char** argv) {
  using namespace Quorvane;
  Logging::NullLogger logger;
  const CoinParameters coin = CoinParametersBuilder(logger).build();
  System::Dispatcher dispatcher;
  Testing::FakeNode node;
  BlockShortEntry genesis;
  genesis.blockHash = coin.genesisBlockHash();
  node.setBlocks({genesis});
  WalletGreen wallet(dispatcher, coin, node, logger, 1);

  if (argc == 4 && std::string(argv[1]) == "hold") {
    wallet.load(argv[2], argv[3]);
    std::cout << "held" << std::endl;
    std::string line;
    std::getline(std::cin, line);
    wallet.shutdown();
    return 0;
  }

  CliOptions options;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string option = argv[i];
    if (option == "--wallet-file") {
      options.fileGiven = true;
      options.walletPath = argv[i + 1];
    } else if (option == "--password") {
      options.passwordGiven = true;
      options.walletPassword = argv[i + 1];
    } else {
      std::cerr << "usage: wallet_flows_probe [--wallet-file FILE] [--password PASSWORD] | hold FILE PASSWORD"
                << std::endl;
      return 2;
    }
  }

  std::shared_ptr<WalletInfo> walletInfo;
  try {
    while (!walletInfo) {
      StartChoice choice = showStartMenu(options);
      FlowResult result = runStartChoice(wallet, choice, options);
      if (result.isPresent) {
        walletInfo = result.value;
      }
    }
  } catch (const StartInputClosed&) {
    // As the console wallet ends when its input ends before a wallet is open.
    return 1;
  }
  std::cout << "OPENED file=" << walletInfo->fileName << " address=" << walletInfo->address
            << " viewOnly=" << walletInfo->viewOnly << " password=[" << walletInfo->password << "]" << std::endl;
  wallet.save();
  wallet.shutdown();
  return 0;
}
