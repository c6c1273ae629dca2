#pragma once

#include <vector>

#include "chain/BinaryArray.h"
#include "p2p/QuorvaneProtocolMessages.h"

namespace Quorvane {

// Block and transaction broadcast to the network; callable from any thread.
class IQuorvaneProtocol {
public:
  virtual ~IQuorvaneProtocol() = default;

  virtual void broadcastBlock(const NOTIFY_NEW_BLOCK::request& block) = 0;
  virtual void broadcastTransactions(const std::vector<BinaryArray>& transactions) = 0;
};

} // namespace Quorvane
