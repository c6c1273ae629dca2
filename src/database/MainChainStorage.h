#pragma once

#include <memory>
#include <string>

#include "chain/ChainRecords.h"
#include "core/IMainChainStorage.h"
#include "database/SwappedVector.h"
#include "logging/LogChannel.h"

namespace Quorvane {

class CoinParameters;

// The raw blocks of the main chain in two plain files beside the database (blocks.bin and
// blockindexes.bin), with the 100 most recently used blocks cached. Used from the core's
// thread only.
class MainChainStorage : public IMainChainStorage {
public:
  // Throws std::runtime_error "Failed to load main chain storage: " + the items path when the
  // files cannot be opened or made. A missing index, or one too short to hold its count,
  // beside a non-empty items file is rebuilt from the leading items that parse and link to
  // the block before. What the files lack is logged at WARNING and left out of the count.
  MainChainStorage(const std::string& blocksFilename, const std::string& indexesFilename, Logging::ILogger& logger);
  ~MainChainStorage() override;

  void pushBlock(const RawBlock& rawBlock) override;
  // Throws std::runtime_error on an empty store.
  void popBlock() override;
  // Throws std::out_of_range for an index not below the count.
  RawBlock getBlockByIndex(uint32_t index) const override;
  uint32_t getBlockCount() const override;
  void clear() override;

private:
  void rebuildIndex(const std::string& blocksFilename, const std::string& indexesFilename, const char* fault);

  Logging::LogChannel logger;
  // Reading fills the cache, hence mutable behind the const interface.
  mutable SwappedVector<RawBlock> storage;
};

// Opens or makes the files named by the coin parameters in the data directory; an empty
// store gets the genesis block.
std::unique_ptr<IMainChainStorage>
createSwappedMainChainStorage(const std::string& dataDir, const CoinParameters& currency, Logging::ILogger& logger);

} // namespace Quorvane
