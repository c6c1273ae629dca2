/*
 * Compares the block files with the database from index 0 up and, from the first block that
 * differs, does not read or is absent, replaces the files' tail with the database's blocks. `run`
 * decides where to start and checks that block, `rewriteFrom` cuts the storage down to it, and
 * `restore` appends in batches. A stored block that fails to read leads to a rewrite, whereas a
 * database block found faulty ends the run with an exception through `refuseDatabaseBlock`.
 */
#include "core/MainChainStorageRepair.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <utility>

#include "chain/BinaryConversions.h"
#include "chain/CachedBlock.h"
#include "chain/ChainSerialization.h"
#include "chain/HashText.h"
#include "chain/ObjectHashes.h"
#include "common/StringTools.h"
#include "core/CoreErrorCategory.h"
#include "core/IBlockchainCache.h"
#include "core/IMainChainStorage.h"

namespace Quorvane {

using Logging::ERROR;
using Logging::INFO;
using Logging::WARNING;

namespace {

// Blocks read from the database in one batch: few enough to keep the memory small, many
// enough that a batch costs little more than its reads.
constexpr uint32_t READ_BATCH = 256;
constexpr uint32_t PROGRESS_STEP = 1000;

bool sameRawBlock(const RawBlock& left, const RawBlock& right) {
  return left.block == right.block && left.transactions == right.transactions;
}

} // namespace

MainChainStorageRepair::MainChainStorageRepair(const IBlockchainCache& root, IMainChainStorage& storage,
                                               std::string blocksFileName, std::string indexesFileName,
                                               const Logging::LogChannel& logger)
    : root(root), storage(storage), blocksFileName(std::move(blocksFileName)),
      indexesFileName(std::move(indexesFileName)), logger(logger) {
}

bool MainChainStorageRepair::run() {
  const uint32_t databaseCount = root.getTopBlockIndex() + 1;
  const uint32_t storageCount = storage.getBlockCount();
  const uint32_t overlap = std::min(databaseCount, storageCount);
  std::string reason;
  // Where the files leave the database's chain; the overlap's end when they are a prefix.
  const uint32_t startIndex = findFirstDifference(overlap, reason);
  // Files that match and reach at least as far as the database need nothing: with 10 database
  // blocks and 12 stored, a `startIndex` of 10 returns here. With 7 stored, `startIndex` is 7 and
  // the three absent blocks get written. Past this test `startIndex` is below `databaseCount`, so
  // the database has a block to read there.
  if (startIndex == overlap && storageCount >= databaseCount) {
    return false;
  }

  // The first block to be written is checked before anything is said or taken away, so that
  // a damaged database record changes no file.
  checkDatabaseBlock(startIndex, readDatabaseBlocks(startIndex, 1).at(0), root.getBlockHash(startIndex));
  if (startIndex < overlap) {
    auto warning = logger(WARNING);
    warning << "Block with index " << startIndex << " of " << blocksFileName << " " << reason << "; rewriting "
            << blocksFileName << " and " << indexesFileName << " from block index " << startIndex
            << " with the database's blocks";
    // Cutting back to `startIndex` also takes blocks that only the files hold: with 10 in the
    // database, 12 stored and a difference at 4, blocks 4 to 11 go and 4 to 9 come back.
    if (storageCount > databaseCount) {
      warning << " and dropping its " << storageCount - databaseCount << " blocks above the database's top";
    }
  } else {
    logger(WARNING) << blocksFileName << " and " << indexesFileName << " hold " << storageCount
                    << " blocks, the database " << databaseCount << "; restoring blocks " << storageCount << " to "
                    << databaseCount - 1 << " from the database";
  }

  rewriteFrom(startIndex);
  return true;
}

uint32_t MainChainStorageRepair::findFirstDifference(uint32_t count, std::string& reason) {
  for (uint32_t batchStart = 0; batchStart < count; batchStart += READ_BATCH) {
    const uint32_t batchCount = std::min(READ_BATCH, count - batchStart);
    const std::vector<RawBlock> databaseBlocks = readDatabaseBlocks(batchStart, batchCount);
    for (uint32_t offset = 0; offset < batchCount; ++offset) {
      const uint32_t index = batchStart + offset;
      // An unreadable stored block counts as a difference. The database's batch was read outside
      // this try, so its failure leaves the method instead.
      try {
        if (!sameRawBlock(storage.getBlockByIndex(index), databaseBlocks[offset])) {
          reason = "differs from the database's";
          return index;
        }
      } catch (const std::exception& failure) {
        reason = std::string("does not read (") + failure.what() + ")";
        return index;
      }
    }
  }

  return count;
}

void MainChainStorageRepair::rewriteFrom(uint32_t startIndex) {
  const uint32_t databaseCount = root.getTopBlockIndex() + 1;
  // A rewrite from 0 keeps nothing, so the storage is emptied in one call instead of popped block
  // by block.
  if (startIndex == 0) {
    storage.clear();
  }
  while (storage.getBlockCount() > startIndex) {
    storage.popBlock();
  }

  restore(startIndex, databaseCount);
  logger(INFO) << "Restored blocks " << startIndex << " to " << databaseCount - 1 << " of " << blocksFileName
               << " from the database";
}

void MainChainStorageRepair::restore(uint32_t startIndex, uint32_t endIndex) {
  for (uint32_t batchStart = startIndex; batchStart < endIndex; batchStart += READ_BATCH) {
    const uint32_t batchCount = std::min(READ_BATCH, endIndex - batchStart);
    const std::vector<RawBlock> blocks = readDatabaseBlocks(batchStart, batchCount);
    const std::vector<Crypto::Hash> hashes = root.getBlockHashes(batchStart, batchCount);
    // A short answer names the first index without a hash: 5 hashes for a batch starting at 256
    // point to block 261. The test also keeps `hashes[offset]` below in range.
    if (hashes.size() != batchCount) {
      refuseDatabaseBlock(batchStart + static_cast<uint32_t>(hashes.size()), "has no hash");
    }

    for (uint32_t offset = 0; offset < batchCount; ++offset) {
      const uint32_t index = batchStart + offset;
      // Checked before the push, so a faulty block ends the restore with only matching blocks
      // written below it.
      checkDatabaseBlock(index, blocks[offset], hashes[offset]);
      storage.pushBlock(blocks[offset]);
      if (index % PROGRESS_STEP == 0) {
        logger(INFO) << "Restored block with index " << index << " / " << endIndex - 1 << " of " << blocksFileName;
      }
    }
  }
}

std::vector<RawBlock> MainChainStorageRepair::readDatabaseBlocks(uint32_t startIndex, uint32_t count) {
  std::vector<uint32_t> indexes(count);
  for (uint32_t offset = 0; offset < count; ++offset) {
    indexes[offset] = startIndex + offset;
  }

  try {
    return root.getBlocksByIndexes(indexes);
  } catch (const std::exception&) {
    // One record of the batch is missing or does not parse: find it, to name it.
  }

  std::vector<RawBlock> blocks;
  blocks.reserve(count);
  // Reads singly to put the index of the faulty record in the error. When each single read
  // succeeds, these blocks serve as the answer and the batch's failure is dropped.
  for (uint32_t index : indexes) {
    try {
      blocks.push_back(root.getBlockByIndex(index));
    } catch (const std::exception& failure) {
      refuseDatabaseBlock(index, std::string("does not read (") + failure.what() + ")");
    }
  }
  return blocks;
}

// Ties the raw bytes to the listed hash in two steps: the template must hash to it, and the raw
// transactions must hash, in order, to the list inside the template.
void MainChainStorageRepair::checkDatabaseBlock(uint32_t blockIndex, const RawBlock& rawBlock,
                                                const Crypto::Hash& listedHash) {
  BlockTemplate block;
  if (!tryParseBinaryArray(rawBlock.block, block)) {
    refuseDatabaseBlock(blockIndex, "does not parse");
  }

  const Crypto::Hash hash = CachedBlock(block).getBlockHash();
  if (hash != listedHash) {
    refuseDatabaseBlock(blockIndex, "hashes to " + hashText(hash) + ", but the database lists " + hashText(listedHash));
  }

  // The block hash covers the template's transaction list, not the raw transactions.
  bool committed = rawBlock.transactions.size() == block.transactionHashes.size();
  // A differing count clears `committed` first, so the loop does not run and neither list is read
  // past its end.
  for (size_t position = 0; committed && position < rawBlock.transactions.size(); ++position) {
    committed = computeBinaryArrayHash(rawBlock.transactions[position]) == block.transactionHashes[position];
  }
  if (!committed) {
    refuseDatabaseBlock(blockIndex, "holds transactions other than those its template lists");
  }
}

void MainChainStorageRepair::refuseDatabaseBlock(uint32_t blockIndex, const std::string& fault) {
  logger(ERROR) << "Corrupted blockchain. The database's raw block with index " << blockIndex << " " << fault
                << ". Resynchronize your daemon please.";
  throw std::system_error(make_error_code(error::CoreErrorCode::CORRUPTED_BLOCKCHAIN));
}

} // namespace Quorvane
