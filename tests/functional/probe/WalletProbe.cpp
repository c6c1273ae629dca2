// A wallet engine on a real node's RPC, for the end-to-end scenarios.
// The password is the first line of standard input (never an argument, which others may read).
//   wallet_probe create PATH
// makes a testnet wallet with one address, saves it and prints the address.
//   wallet_probe sync PATH RPC_PORT BLOCK_COUNT
// loads the wallet, prints what the load found ("loaded blocks=N reset=0|1"), follows the node
// on 127.0.0.1 until the wallet knows BLOCK_COUNT blocks and a pass has ended, prints
// "synced blocks=N actual=A pending=P transactions=T", saves and shuts down. Every wait is
// bounded: the process ends with 2 past its limit.
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>

#include "chain/CoinParametersBuilder.h"
#include "logging/LoggerGroup.h"
#include "node_access/NodeRpcProxy.h"
#include "system/Dispatcher.h"
#include "system/Event.h"
#include "wallet/WalletGreen.h"

using namespace Quorvane;

namespace {

void onAlarm(int) {
  static const char text[] = "wallet_probe: time limit reached\n";
  ssize_t ignored = ::write(STDERR_FILENO, text, sizeof(text) - 1);
  (void)ignored;
  std::_Exit(2);
}

int create(const CoinParameters& coin, Logging::ILogger& logger, const std::string& path, const std::string& password) {
  System::Dispatcher dispatcher;
  NodeRpcProxy node("127.0.0.1", 1, logger);
  WalletGreen wallet(dispatcher, coin, node, logger, 1);
  wallet.initialize(path, password);
  std::string address = wallet.createAddress();
  wallet.save(WalletSaveLevel::SAVE_EVERYTHING, "");
  wallet.shutdown();
  std::cout << address << std::endl;
  return 0;
}

int sync(const CoinParameters& coin, Logging::ILogger& logger, const std::string& path, const std::string& password,
         uint16_t port, uint32_t blockCount) {
  System::Dispatcher dispatcher;
  NodeRpcProxy node("127.0.0.1", port, logger, std::chrono::seconds(30), std::chrono::milliseconds(200));
  System::Event ready(dispatcher);
  std::error_code initResult;
  node.init([&](std::error_code result) {
    dispatcher.remoteSpawn([&, result] {
      initResult = result;
      ready.set();
    });
  });
  ready.wait();
  if (initResult) {
    std::cerr << "wallet_probe: the node did not answer: " << initResult.message() << std::endl;
    return 1;
  }
  {
    WalletGreen wallet(dispatcher, coin, node, logger, 1);
    wallet.load(path, password);
    std::cout << "loaded blocks=" << wallet.getBlockCount() << " reset=" << (wallet.cacheWasReset() ? 1 : 0)
              << std::endl;
    bool passEnded = false;
    while (!passEnded || wallet.getBlockCount() < blockCount) {
      WalletEvent event = wallet.getEvent();
      if (event.type == WalletEventKind::SYNC_DONE) {
        passEnded = true;
      }
    }
    std::cout << "synced blocks=" << wallet.getBlockCount() << " actual=" << wallet.getActualBalance()
              << " pending=" << wallet.getPendingBalance() << " transactions=" << wallet.getTransactionCount()
              << std::endl;
    wallet.save(WalletSaveLevel::SAVE_EVERYTHING, "");
    wallet.shutdown();
  }
  node.shutdown();
  return 0;
}

}

int main(int argc, char** argv) {
  std::signal(SIGALRM, onAlarm);
  ::alarm(static_cast<unsigned>(std::getenv("FUNCTIONAL_DEADLINE") ? std::atoi(std::getenv("FUNCTIONAL_DEADLINE")) * 2
                                                                   : 180));
  Logging::LoggerGroup logger(Logging::FATAL);
  CoinParameters coin = CoinParametersBuilder(logger).testnet(true).build();
  try {
    std::string command = argc > 1 ? argv[1] : "";
    std::string password;
    std::getline(std::cin, password);
    if (command == "create" && argc == 3) {
      return create(coin, logger, argv[2], password);
    }
    if (command == "sync" && argc == 5) {
      return sync(coin, logger, argv[2], password, static_cast<uint16_t>(std::stoul(argv[3])),
                  static_cast<uint32_t>(std::stoul(argv[4])));
    }
    std::cerr << "usage: wallet_probe create PATH | sync PATH RPC_PORT BLOCK_COUNT (password on standard input)"
              << std::endl;
    return 1;
  } catch (const std::exception& error) {
    std::cerr << "wallet_probe: " << error.what() << std::endl;
    return 1;
  }
}
