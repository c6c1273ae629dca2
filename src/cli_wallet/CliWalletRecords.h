#pragma once

// The records and small helpers the console wallet's parts share.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "chain/ExplorerRecords.h"
#include "chain/NetworkDefaults.h"
#include "cli_wallet/ColourText.h"
#include "cli_wallet/WalletOptimization.h"

namespace System {
class Dispatcher;
}

namespace Quorvane {

class IConsoleWalletEngine;
class INode;

// The parsed command line.
struct CliOptions {
  bool quitRequested = false;
  // The program's exit code when quitRequested: 0 after the help or the version, 1 after a
  // refused command line.
  int exitCode = 0;
  bool fileGiven = false;
  bool passwordGiven = false;
  // The test network's coin parameters, for a node started with "--testnet".
  bool testnet = false;
  std::string nodeHost = "127.0.0.1";
  // Taken by the node access as a 16-bit port.
  int32_t nodePort = RPC_DEFAULT_PORT;
  std::string walletPath;
  std::string walletPassword;
  // Set once the start menu has been passed through: a file or password given on the command
  // line chooses the first pass only.
  bool startMenuShown = false;
};

// The node the session talks to, as main found it before the node access existed.
struct NodeContact {
  // As the user named it ("host:port"), for the messages about it.
  std::string endpoint;
  // The node-fee address the node published at start; empty when it names none.
  std::string feeAddress;
};

// The open wallet, shared by the session, the command loop, the handlers and the stop handler.
struct WalletInfo {
  WalletInfo(std::string fileName, std::string password, std::string address, bool viewOnly,
             IConsoleWalletEngine& wallet)
      : fileName(std::move(fileName)), password(std::move(password)), address(std::move(address)), viewOnly(viewOnly),
        wallet(wallet) {}

  size_t shownTransactionCount = 0;
  std::string fileName;
  std::string password;
  std::string address;
  bool viewOnly;
  IConsoleWalletEngine& wallet;
  // Set by the session once the wallet is open.
  NodeContact node;
  // How long the fusion and the split of a transfer too large wait.
  OptimizationPauses optimizationPauses;
};

// "[VSTR name]: " from the wallet's file name without ".wallet" and its folders, cut to 20
// characters, in the colour of notices.
ColourText makePromptText(const std::shared_ptr<WalletInfo>& walletInfo);
// The prompt's short name alone, for the same rules without a wallet.
std::string promptName(const std::string& fileName);

// The details of the main-chain block at the height, or empty details when the node has
// never answered or the request fails. Waits on the dispatcher, so the main thread keeps
// serving (a stop request among others) while the node answers.
BlockDetails fetchBlockDetails(uint32_t height, INode& node, System::Dispatcher& dispatcher);

// "%F %R" in local time; empty for a block without a timestamp.
std::string formatBlockTime(const BlockDetails& block);

} // namespace Quorvane
