#pragma once

// A core over the node's real storage: the RocksDB root and the raw block files in one data
// directory, opened the way the node starts (scheme check, rebuild of an older scheme).

#include <memory>
#include <string>

#include "chain/BinaryConversions.h"
#include "chain/CachedBlock.h"
#include "chain/ChainSerialization.h"
#include "chain/CheckpointTable.h"
#include "chain/CoinParameters.h"
#include "core/Core.h"
#include "database/DatabaseBlockchainCache.h"
#include "database/DatabaseBlockchainCacheFactory.h"
#include "database/DatabaseTestSupport.h"
#include "database/MainChainStorage.h"
#include "database/RocksDBWrapper.h"
#include "system/Dispatcher.h"

namespace Quorvane {
namespace Testing {

// Opens the store; an older scheme is destroyed and made anew, for the load to rebuild it
// from the raw block files.
inline void openChainDatabase(RocksDBWrapper& store, const DataBaseConfig& config, Logging::ILogger& logger) {
  store.init(config);
  if (!DatabaseBlockchainCache::checkDBSchemeVersion(store, logger)) {
    store.shutdown();
    store.destroy(config);
    store.init(config);
  }
}

class DatabaseNode {
public:
  DatabaseNode(const std::string& dataDir, const CoinParameters& currency, Logging::ILogger& logger, bool load = true)
      : config(makeTestDataBaseConfig(dataDir)), store(logger) {
    openChainDatabase(store, config, logger);
    core = std::make_unique<Core>(currency, logger, CheckpointTable(logger), dispatcher,
                                  std::make_unique<DatabaseBlockchainCacheFactory>(store, logger),
                                  createSwappedMainChainStorage(dataDir, currency, logger));
    if (load) {
      core->load();
    }
  }

  ~DatabaseNode() {
    core.reset();
    store.shutdown();
  }

  std::vector<Crypto::Hash> mainChainHashes() const {
    std::vector<Crypto::Hash> hashes;
    for (uint32_t index = 0; index <= core->getTopBlockIndex(); ++index) {
      hashes.push_back(core->getBlockHashByIndex(index));
    }
    return hashes;
  }

  DataBaseConfig config;
  System::Dispatcher dispatcher;
  RocksDBWrapper store;
  std::unique_ptr<Core> core;
};

// Pushes blocks 1 to the top of a segment into another, as a split moves them.
inline void copyChain(const IBlockchainCache& from, IBlockchainCache& to) {
  for (uint32_t index = to.getTopBlockIndex() + 1; index <= from.getTopBlockIndex(); ++index) {
    PushedBlockInfo info = from.getPushedBlockInfo(index);
    BlockTemplate block = parseBinaryArray<BlockTemplate>(info.rawBlock.block);
    std::vector<CachedTransaction> transactions;
    for (const BinaryArray& transaction : info.rawBlock.transactions) {
      transactions.emplace_back(BinaryArray(transaction));
    }
    to.pushBlock(CachedBlock(block), std::move(transactions), info.validatorState, info.blockSize, info.generatedCoins,
                 info.blockDifficulty, std::move(info.rawBlock));
  }
}

// The data directory of an earlier run: a database of the first databaseCount blocks of one
// chain and raw block files holding the given blocks.
inline void prepareDataDirectory(const std::string& dataDir, const CoinParameters& currency, Logging::ILogger& logger,
                                 const IBlockchainCache& databaseChain, const std::vector<RawBlock>& storedBlocks) {
  DataBaseConfig config = makeTestDataBaseConfig(dataDir);
  RocksDBWrapper store(logger);
  store.init(config);
  {
    DatabaseBlockchainCacheFactory factory(store, logger);
    std::unique_ptr<IBlockchainCache> root = factory.createRootBlockchainCache(currency);
    copyChain(databaseChain, *root);
  }
  store.shutdown();

  std::unique_ptr<IMainChainStorage> storage = createSwappedMainChainStorage(dataDir, currency, logger);
  storage->clear();
  for (const RawBlock& block : storedBlocks) {
    storage->pushBlock(block);
  }
}

} // namespace Testing
} // namespace Quorvane
