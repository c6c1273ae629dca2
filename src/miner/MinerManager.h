#pragma once

#include <cstdint>
#include <functional>
#include <queue>
#include <string>

#include "chain/ChainRecords.h"
#include "logging/LogChannel.h"
#include "miner/BlockchainMonitor.h"
#include "miner/Miner.h"
#include "miner/MinerOptions.h"
#include "system/Dispatcher.h"
#include "system/Event.h"
#include "system/SpawnGroup.h"

namespace Quorvane {

enum class MinerEventType : uint8_t { BLOCK_MINED = 0, BLOCKCHAIN_UPDATED = 1 };

// Drives the mining for one address against one node: fetches a template, prepares it,
// mines it, watches the tip, submits what was found and starts over, until the requested
// number of blocks has been accepted. Everything runs on the dispatcher's thread; only the
// nonce search uses threads of its own.
class MinerManager {
public:
  // One line of what the miner did for its user, whatever the log level.
  using Report = std::function<void(const std::string& line)>;

  // `report` is told of every block found and of the node's answer to it.
  MinerManager(System::Dispatcher& dispatcher, const MinerOptions& options, Logging::ILogger& logger,
               Report report = Report());
  ~MinerManager();

  // Returns when the block limit is reached; throws what it cannot recover from.
  void run();

  // The merge-mining tag from major version 2 on: the parent's miner transaction extra
  // holds the tag alone, committing to the block's auxiliary hash.
  static void addMergeMiningTag(BlockTemplate& block);

private:
  void processEvents();
  MiningJob fetchBlockTemplate(System::Dispatcher& dispatcher, const std::string& daemonHost, uint16_t daemonPort,
                               const std::string& walletAddress);
  bool submitFoundBlock(const BlockTemplate& block, const std::string& daemonHost, uint16_t daemonPort);
  void startMining(const MiningJob& job);
  void startBlockchainMonitoring();
  void applyTimestampRule(BlockTemplate& block) const;
  void pushEvent(MinerEventType event);
  void restart();

  System::Dispatcher& dispatcher;
  Logging::LogChannel logger;
  System::SpawnGroup contextGroup;
  MinerOptions config;
  Miner miner;
  BlockchainMonitor blockchainMonitor;
  System::Event eventOccurred;
  System::Event rpcEvent;
  std::queue<MinerEventType> events;
  BlockTemplate minedBlock;
  uint64_t lastBlockTimestamp;
  Report report;
};

} // namespace Quorvane
