#include "cli_wallet/ChainHeights.h"

#include <algorithm>
#include <iostream>
#include <vector>

#include "chain/HashText.h"
#include "cli_wallet/CliWalletRecords.h"
#include "cli_wallet/ColourText.h"
#include "cli_wallet/MainThread.h"
#include "common/StringTools.h"
#include "node_access/INode.h"
#include "wallet/IWallet.h"

namespace Quorvane {

bool nodeAnswered(const INode& node) {
  return node.getLastBlockHeader().hash != Crypto::Hash();
}

ChainHeights readChainHeights(const INode& node, const IWallet& wallet) {
  ChainHeights heights;
  heights.walletCount = wallet.getBlockCount();
  if (!nodeAnswered(node)) {
    return heights;
  }
  // The node access keeps the index of the node's top block. The node reports the network's
  // height as a count or as an index depending on its own sync state; read as a count it is
  // at most one block high, and never below the node's own chain.
  heights.localCount = std::max(node.getLastLocalBlockHeight() + 1, heights.walletCount);
  heights.networkCount = std::max(node.getLastKnownBlockHeight(), heights.localCount);
  return heights;
}

NetworkCheck checkNodeNetwork(INode& node, const IWallet& wallet) {
  NetworkCheck check;
  System::Dispatcher* dispatcher = mainDispatcher();
  std::vector<Crypto::Hash> walletChain = wallet.getBlockHashes(0, 1);
  if (dispatcher == nullptr || walletChain.empty() || !nodeAnswered(node)) {
    return check;
  }
  BlockDetails genesis = fetchBlockDetails(0, node, *dispatcher);
  if (genesis.hash == Crypto::Hash()) {
    return check;
  }
  check.nodeGenesis = hashText(genesis.hash);
  check.walletGenesis = hashText(walletChain.front());
  check.otherNetwork = genesis.hash != walletChain.front();
  return check;
}

void printOtherNetwork(const NetworkCheck& check, const std::string& nodeEndpoint) {
  std::cout << warningText("The daemon at " + nodeEndpoint + " follows another network than this wallet!") << std::endl
            << warningText("Its genesis block is " + check.nodeGenesis + ",") << std::endl
            << warningText("this wallet's genesis block is " + check.walletGenesis + ".") << std::endl
            << warningText("Launch pursecli with --testnet for a daemon launched with --testnet, and without it "
                           "for a daemon of the main network.")
            << std::endl;
}

} // namespace Quorvane
