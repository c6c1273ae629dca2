/*
 * Prepares what the console shows about wallets and blocks: the prompt's name, a block's details
 * and its time. fetchBlockDetails makes a plain call out of the node's callback by waiting on an
 * event that is set through the dispatcher.
 */
#include "cli_wallet/CliWalletRecords.h"

#include <ctime>
#include <memory>

#include "cli_wallet/ChainHeights.h"
#include "node_access/INode.h"
#include "system/Dispatcher.h"
#include "system/Event.h"

namespace Quorvane {

std::string promptName(const std::string& fileName) {
  std::string name = fileName;
  const std::string suffix = ".wallet";
  // Only the last suffix goes, then the folders: "/data/a.b.wallet" ends as "a.b".
  if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
    name = name.substr(0, name.rfind('.'));
  }
  size_t separator = name.rfind('\\');
  if (separator == std::string::npos) {
    separator = name.rfind('/');
  }
  if (separator != std::string::npos) {
    return name.substr(separator + 1, 20);
  }
  return name.substr(0, 20);
}

ColourText makePromptText(const std::shared_ptr<WalletInfo>& walletInfo) {
  return infoText("[VSTR " + promptName(walletInfo->fileName) + "]: ");
}

namespace {

// Shared with the node's callback, which may outlive the wait only as far as its post.
struct DetailsRequest {
  explicit DetailsRequest(System::Dispatcher& dispatcher) : done(dispatcher) {}
  System::Event done;
  BlockDetails details;
};

} // namespace

BlockDetails fetchBlockDetails(uint32_t height, INode& node, System::Dispatcher& dispatcher) {
  if (!nodeAnswered(node)) {
    return BlockDetails();
  }
  auto request = std::make_shared<DetailsRequest>(dispatcher);
  auto answer = std::make_shared<BlockDetails>();
  // The callback posts to the dispatcher instead of storing the result itself. The copy comes
  // before set(), since the waiter reads the details as soon as it wakes. Both lambdas hold the
  // shared pointers, which keeps the records alive until the post has run.
  node.getBlockDetailsByHeight(height, *answer, [&dispatcher, request, answer](std::error_code result) {
    dispatcher.remoteSpawn([request, answer, result] {
      if (!result) {
        request->details = *answer;
      }
      request->done.set();
    });
  });
  request->done.wait();
  return request->details;
}

std::string formatBlockTime(const BlockDetails& block) {
  if (block.timestamp == 0) {
    return std::string();
  }
  std::time_t time = static_cast<std::time_t>(block.timestamp);
  std::tm local;
  // A time that cannot be converted gives an empty text, as a zero timestamp does.
  if (localtime_r(&time, &local) == nullptr) {
    return std::string();
  }
  char buffer[100];
  size_t length = std::strftime(buffer, sizeof(buffer), "%F %R", &local);
  return std::string(buffer, length);
}

} // namespace Quorvane
