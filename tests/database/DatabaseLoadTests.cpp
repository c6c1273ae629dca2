// The load's reconciliation on the node's real storage.

#include <filesystem>

#include <gtest/gtest.h>

#include "core/ReconciliationCases.h"
#include "core/TestCoinParameters.h"
#include "database/DBUtils.h"
#include "database/DatabaseNode.h"
#include "database/DatabaseVersionBatches.h"
#include "support/RecordingLogger.h"

namespace Quorvane {
namespace Testing {
namespace {

// Parses each raw block and recomputes its hash, keeping the input order, so that chains read from
// different places compare as plain vectors. An empty input gives an empty result.
std::vector<Crypto::Hash> hashesOf(const std::vector<RawBlock>& blocks) {
  std::vector<Crypto::Hash> hashes;
  for (const RawBlock& block : blocks) {
    hashes.push_back(CachedBlock(parseBinaryArray<BlockTemplate>(block.block)).getBlockHash());
  }
  return hashes;
}

class DatabaseReconciliationTest : public testing::TestWithParam<ReconciliationCase> {};

// Lays down a database and block files that may differ in length or in branch, starts a node over
// them, then checks its log, the chain it serves and the chain left in the files. Both chains must
// equal one built without a fork index, as the database's own chain is.
TEST_P(DatabaseReconciliationTest, KeepsTheDatabaseChainAndLeavesTheFilesHoldingIt) {
  const ReconciliationCase& test = GetParam();
  Tests::RecordingLogger logger;
  CoinParameters currency = makeTestCoinParameters(logger);
  std::vector<RawBlock> stored = rawBlocksOf(*storedChain(currency, logger, test.storageCount, test.storageForkIndex));
  TemporaryDirectory directory;
  // Only the block files get the chain built with storageForkIndex, so the two stores can differ
  // in content as well as in length.
  prepareDataDirectory(directory.path(), currency, logger, *storedChain(currency, logger, test.databaseCount), stored);
  // Preparing the directory uses the same logger; dropping its messages leaves only the node's own
  // start to be matched below.
  logger.messages.clear();

  DatabaseNode node(directory.path(), currency, logger);
  EXPECT_TRUE(logger.has(Logging::DEBUG, "Blockchain storage blocks count: " + std::to_string(test.storageCount) +
                                             ", DB blocks count: " + std::to_string(test.databaseCount)));
  for (const char* line : test.expectedLines) {
    EXPECT_TRUE(logger.has(test.level, line)) << line;
  }
  for (const char* line : test.absentLines) {
    EXPECT_EQ(0u, logger.count(line)) << line;
  }
  // Counts include the genesis block at index 0, so a chain of loadedCount blocks ends at
  // loadedCount - 1.
  EXPECT_EQ(test.loadedCount - 1, node.core->getTopBlockIndex());
  const std::vector<Crypto::Hash> expected = hashesOf(rawBlocksOf(*storedChain(currency, logger, test.loadedCount)));
  EXPECT_EQ(expected, node.mainChainHashes());
  // Every write to the files is flushed: a second reader sees what the node wrote.
  MainChainStorage files((std::filesystem::path(directory.path()) / currency.blocksFileName()).string(),
                         (std::filesystem::path(directory.path()) / currency.blockIndexesFileName()).string(), logger);
  // The files are read while the node is still alive; destroying it first could flush pending
  // writes and hide that they were missing.
  std::vector<RawBlock> fileBlocks;
  for (uint32_t index = 0; index < files.getBlockCount(); ++index) {
    fileBlocks.push_back(files.getBlockByIndex(index));
  }
  EXPECT_EQ(expected, hashesOf(fileBlocks));
}

INSTANTIATE_TEST_SUITE_P(Database, DatabaseReconciliationTest, testing::ValuesIn(reconciliationCases),
                         [](const testing::TestParamInfo<ReconciliationCase>& info) { return info.param.name; });

TEST(DatabaseLoad, AFarRestoreKeepsTheDatabaseAndSaysHowFarItIs) {
  Tests::RecordingLogger logger;
  CoinParameters currency = makeTestCoinParameters(logger);
  std::unique_ptr<TestRootBlockchainCache> chain = storedChain(currency, logger, 2500);
  std::vector<RawBlock> stored = rawBlocksOf(*chain);
  TemporaryDirectory directory;
  // The files get only indexes 0 to 4, while the database holds 0 to 2499. The load therefore has
  // to append the 2495 blocks from index 5 on to the files, and the database must keep its full
  // length.
  prepareDataDirectory(directory.path(), currency, logger, *chain,
                       std::vector<RawBlock>(stored.begin(), stored.begin() + 5));
  logger.messages.clear();

  DatabaseNode node(directory.path(), currency, logger);
  EXPECT_EQ(2499u, node.core->getTopBlockIndex());
  EXPECT_EQ(hashesOf(stored), node.mainChainHashes());
  EXPECT_EQ(2500u, node.core->getMainChainStorageBlockCount());
  EXPECT_EQ(0u, logger.count("split"));
  // Over this range progress is logged at indexes 1000 and 2000, and the closing line names the
  // first and last restored index.
  EXPECT_TRUE(logger.has(Logging::INFO, "Restored block with index 1000 / 2499 of blocks.bin"));
  EXPECT_TRUE(logger.has(Logging::INFO, "Restored block with index 2000 / 2499 of blocks.bin"));
  EXPECT_TRUE(logger.has(Logging::INFO, "Restored blocks 5 to 2499 of blocks.bin from the database"));
}

TEST(DatabaseLoad, AnOlderSchemeIsRebuiltFromTheBlockFiles) {
  Tests::RecordingLogger logger;
  CoinParameters currency = makeTestCoinParameters(logger);
  std::unique_ptr<TestRootBlockchainCache> chain = storedChain(currency, logger, 30);
  TemporaryDirectory directory;
  prepareDataDirectory(directory.path(), currency, logger, *chain, rawBlocksOf(*chain));
  {
    // Stamps version 1 on the finished database, then closes it, because RocksDB lets only one
    // writing instance hold a directory. On the node's start openChainDatabase destroys and
    // recreates the store, so the 30 blocks can only come back from the block files.
    RocksDBWrapper store(logger);
    store.init(makeTestDataBaseConfig(directory.path()));
    DatabaseVersionWriteBatch older(1);
    // The store returns an error code, which converts to false on success.
    ASSERT_FALSE(store.write(older));
    store.shutdown();
  }
  logger.messages.clear();

  DatabaseNode node(directory.path(), currency, logger);
  EXPECT_TRUE(logger.has(Logging::WARNING, "DB scheme version is less than expected"));
  EXPECT_TRUE(logger.has(Logging::INFO, "Importing blocks from blockchain storage"));
  EXPECT_EQ(29u, node.core->getTopBlockIndex());
  EXPECT_EQ(hashesOf(rawBlocksOf(*chain)), node.mainChainHashes());
  DatabaseVersionReadBatch version;
  ASSERT_FALSE(node.store.read(version));
  EXPECT_EQ(2u, version.getDbSchemeVersion());
}

TEST(DatabaseLoad, AMissingIndexFileDoesNotCutTheDatabase) {
  Tests::RecordingLogger logger;
  CoinParameters currency = makeTestCoinParameters(logger);
  std::unique_ptr<TestRootBlockchainCache> chain = storedChain(currency, logger, 30);
  TemporaryDirectory directory;
  prepareDataDirectory(directory.path(), currency, logger, *chain, rawBlocksOf(*chain));
  // The blocks file stays whole; only its index is gone. The load must rebuild the index from the
  // 30 blocks before comparing lengths, or the database would seem to be ahead of the files.
  std::filesystem::remove(std::filesystem::path(directory.path()) / currency.blockIndexesFileName());
  logger.messages.clear();

  DatabaseNode node(directory.path(), currency, logger);
  EXPECT_TRUE(logger.has(Logging::WARNING, "was missing; rebuilt from 30 blocks"));
  EXPECT_EQ(0u, logger.count("Cutting"));
  EXPECT_EQ(29u, node.core->getTopBlockIndex());
  EXPECT_EQ(hashesOf(rawBlocksOf(*chain)), node.mainChainHashes());
}

} // namespace
} // namespace Testing
} // namespace Quorvane
