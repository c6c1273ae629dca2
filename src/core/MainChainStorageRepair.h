#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "chain/ChainRecords.h"
#include "logging/LogChannel.h"

namespace Quorvane {

class IBlockchainCache;
class IMainChainStorage;

// Brings the raw block files in line with the root segment when the core loads. The database
// writes each block in one atomic, checksummed batch and keeps its raw form, while the files
// are plain appends; so wherever both hold a block, the database's is kept, and blocks the
// files lack or hold damaged are written back from the database. Blocks the files hold beyond
// the database's top are left for the import. Every state a kill can leave behind during a
// repair is a prefix of the database's chain, which the next load completes.
// Runs on the core's thread, during load only.
class MainChainStorageRepair {
public:
  // The file names are those of the storage's items and index files, for the log lines. The
  // root, the storage and the logger must outlive it.
  MainChainStorageRepair(const IBlockchainCache& root, IMainChainStorage& storage, std::string blocksFileName,
                         std::string indexesFileName, const Logging::LogChannel& logger);

  // After it, the storage holds the root's blocks and perhaps more above them; true when
  // anything had to be written back. Throws
  // std::system_error CORRUPTED_BLOCKCHAIN (after an ERROR line) when a raw block of the
  // database that is compared or written does not match the hash the database lists for it.
  bool run();

private:
  // The first index below count where the storage's block is not the database's, or count.
  uint32_t findFirstDifference(uint32_t count, std::string& reason);
  // Pops the storage down to the index and writes the database's blocks from there on.
  void rewriteFrom(uint32_t startIndex);
  void restore(uint32_t startIndex, uint32_t endIndex);
  // The database's raw blocks from the first index on, read in one batch.
  std::vector<RawBlock> readDatabaseBlocks(uint32_t startIndex, uint32_t count);
  void checkDatabaseBlock(uint32_t blockIndex, const RawBlock& rawBlock, const Crypto::Hash& listedHash);
  [[noreturn]] void refuseDatabaseBlock(uint32_t blockIndex, const std::string& fault);

  const IBlockchainCache& root;
  IMainChainStorage& storage;
  const std::string blocksFileName;
  const std::string indexesFileName;
  const Logging::LogChannel& logger;
};

} // namespace Quorvane
