#pragma once

// What the wallet and its node know of the chain, as the console wallet shows it: every
// height counted as blocks (the genesis block alone is 1), and whether the node follows the
// wallet's network at all.

#include <cstdint>
#include <string>

namespace Quorvane {

class INode;
class IWallet;

struct ChainHeights {
  // Blocks the wallet has processed.
  uint32_t walletCount = 0;
  // The node's own chain; 0 while the node has never answered.
  uint32_t localCount = 0;
  // The longest chain the node knows of; never below localCount.
  uint32_t networkCount = 0;
};

// The wallet's count is read first and the node's after it. The wallet's blocks came from
// this node, so the node's chain is never shown shorter than the wallet's, even when the
// node access's last status poll is older than the scan's latest step.
ChainHeights readChainHeights(const INode& node, const IWallet& wallet);

// Whether the node access has had an answer from the node (a node holding only the genesis
// block and knowing no peer still answers).
bool nodeAnswered(const INode& node);

// The genesis blocks of the node and of the wallet, as hexadecimal text.
struct NetworkCheck {
  bool otherNetwork = false;
  std::string nodeGenesis;
  std::string walletGenesis;
};

// Asks the node for its genesis block and compares it with the wallet's, waiting on the main
// dispatcher. A node that does not answer is not taken for one of another network.
NetworkCheck checkNodeNetwork(INode& node, const IWallet& wallet);

// The lines that tell the user that the node at the endpoint ("host:port") follows another
// network.
void printOtherNetwork(const NetworkCheck& check, const std::string& nodeEndpoint);

} // namespace Quorvane
