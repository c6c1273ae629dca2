#pragma once

#include <cstdint>
#include <string>

#include "crypto/CryptoTypes.h"
#include "logging/LogChannel.h"
#include "system/Dispatcher.h"
#include "system/Event.h"
#include "system/SpawnGroup.h"

namespace Quorvane {

// Tells the mining manager when the node's chain tip has changed, by polling the node's last
// block hash every polling interval. Runs on the dispatcher's thread; cancel is called from
// another context of the same dispatcher.
class BlockchainMonitor {
public:
  BlockchainMonitor(System::Dispatcher& dispatcher, const std::string& daemonHost, uint16_t daemonPort,
                    size_t pollingInterval, Logging::ILogger& logger);

  // Returns once the tip differs from the one seen at the call; throws
  // System::InterruptedException when cancelled, and whatever a poll throws.
  void waitForChainChange();
  void cancel();

private:
  Crypto::Hash fetchLastBlockHash();

  System::Dispatcher& dispatcher;
  std::string daemonHost;
  uint16_t daemonPort;
  size_t pollingInterval;
  bool stopped;
  System::Event rpcEvent;
  System::SpawnGroup sleepingContext;
  Logging::LogChannel logger;
};

} // namespace Quorvane
