// Damaged or missing block files beside an intact database: the load keeps the database's
// chain and writes the files back to the bytes an undamaged run leaves.

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <system_error>

#include <gtest/gtest.h>

#include "core/AddBlockErrorCategory.h"
#include "core/CoreErrorCategory.h"
#include "core/ReconciliationCases.h"
#include "core/TestCoinParameters.h"
#include "database/BlockchainWriteBatch.h"
#include "database/DatabaseNode.h"
#include "support/RecordingLogger.h"

namespace Quorvane {
namespace Testing {
namespace {

// Counts the first block too, so the indexes run from 0 to 30.
constexpr uint32_t CHAIN_BLOCKS = 31;

std::string fileBytes(const std::filesystem::path& path) {
  // Binary mode keeps the bytes as they are. A missing file reads as an empty string, so a file
  // that was not restored shows up as a failed comparison.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A chain whose every third block carries two transactions, so that the files hold
// transaction blobs too.
std::unique_ptr<TestRootBlockchainCache> chainWithTransactions(const CoinParameters& currency,
                                                               Logging::ILogger& logger) {
  auto root = std::make_unique<TestRootBlockchainCache>(currency, logger);
  // Starts at 1 because the new root already holds block 0.
  for (uint32_t index = 1; index < CHAIN_BLOCKS; ++index) {
    TestBlockPlan plan;
    plan.timestamp = uint64_t{index} * currency.difficultyTarget();
    if (index % 3 == 0) {
      // The index stays below 31, so 100 + index never equals the first argument of any other
      // transaction here.
      plan.transactions = {testTransaction({index}, {5}), testTransaction({100 + index}, {6, 7})};
    }
    pushTestBlock(*root, plan);
  }
  return root;
}

// The data folder of an undamaged run and what a damage works on.
struct DataFolder {
  std::filesystem::path blocks;
  std::filesystem::path indexes;
  // Both copies are taken before the damage. The damage functions start from them, and the test
  // compares the files with them at the end.
  std::string intactBlocks;
  std::string intactIndexes;
  // The currency and the logger are held by reference and must outlive the folder.
  const CoinParameters& currency;
  Logging::ILogger& logger;
  std::string directory;

  // Where block i begins in the items file and how long it is, by the intact index.
  uint64_t offsetOf(uint32_t blockIndex) const {
    uint64_t offset = 0;
    for (uint32_t i = 0; i < blockIndex; ++i) {
      // Blocks lie end to end in the items file, so a block begins where the sizes of its
      // predecessors add up to.
      offset += sizeOf(i);
    }
    return offset;
  }

  uint64_t sizeOf(uint32_t blockIndex) const {
    uint64_t size = 0;
    for (int byte = 3; byte >= 0; --byte) {
      // The index file holds an 8-byte count and then 4 bytes per block, lowest byte first, so the
      // loop goes from byte 3 down to 0. The size of block 2 is at bytes 16 to 19; 2C 01 00 00
      // reads as 300. The cast to uint8_t keeps a byte above 127 from being extended with its
      // sign.
      size = size << 8 | static_cast<uint8_t>(intactIndexes.at(8 + 4 * blockIndex + static_cast<size_t>(byte)));
    }
    return size;
  }

  void flipBitInBlock(uint32_t blockIndex) const {
    std::string bytes = intactBlocks;
    // Flips one bit in the middle of the block. The length stays the same, so the index still fits
    // and only the content is wrong.
    bytes.at(offsetOf(blockIndex) + sizeOf(blockIndex) / 2) ^= 0x10;
    writeFile(blocks, bytes);
  }

  void setCount(uint8_t count) const {
    std::string bytes = intactIndexes;
    // Changes the lowest byte of the count alone, which is enough because the counts used here are
    // below 256.
    bytes[0] = static_cast<char>(count);
    writeFile(indexes, bytes);
  }

  // Stores the block with its nonce changed as the database's raw block.
  void damageDatabaseBlock(uint32_t blockIndex) const {
    // Opened only for this change and shut down again, as RocksDB does not let a database be
    // opened a second time while it is in use; the node under test needs it next.
    RocksDBWrapper store(logger);
    store.init(makeTestDataBaseConfig(directory));
    {
      // The factory works on the store, so the inner scope ends its life before the shutdown.
      DatabaseBlockchainCacheFactory factory(store, logger);
      RawBlock raw = factory.createRootBlockchainCache(currency)->getBlockByIndex(blockIndex);
      BlockTemplate block = parseBinaryArray<BlockTemplate>(raw.block);
      // The block still parses with another nonce but hashes differently, so only a check of the
      // hash can find the damage.
      block.nonce ^= 1;
      raw.block = makeBinaryArray(block);
      BlockchainWriteBatch batch;
      batch.insertRawBlock(blockIndex, raw);
      // The write returns an error code, which converts to false on success.
      EXPECT_FALSE(store.write(batch));
    }
    store.shutdown();
  }
};

struct DamageCase {
  const char* name;
  std::function<void(const DataFolder&)> damage;
  // The level has to match as well as the text: repairs are reported as warnings, the refused
  // database as an error.
  Logging::LogLevel level;
  // Lines the load logs at that level.
  std::vector<std::string> lines;
  // The load refuses the database: CORRUPTED_BLOCKCHAIN, and no file is touched.
  bool refused = false;
};

// The lines are fragments, since hashes and parser messages vary. The numbers follow from the 31
// blocks: a lowered count of 30 leaves block 30 to restore, and a raised count of 32 is corrected
// from the sizes that are really listed.
const DamageCase damageCases[] = {
    {"flippedBitInTopBlock",
     [](const DataFolder& folder) { folder.flipBitInBlock(30); },
     Logging::WARNING,
     {"Block with index 30 of blocks.bin ",
      "; rewriting blocks.bin and blockindexes.bin from block index 30 with the database's blocks"}},
    {"flippedBitInMiddleBlock",
     [](const DataFolder& folder) { folder.flipBitInBlock(15); },
     Logging::WARNING,
     {"Block with index 15 of blocks.bin ", "from block index 15 with the database's blocks"}},
    {"loweredCount",
     [](const DataFolder& folder) { folder.setCount(30); },
     Logging::WARNING,
     {"blocks.bin and blockindexes.bin hold 30 blocks, the database 31; restoring blocks 30 to 30 from the database"}},
    {"raisedCount",
     [](const DataFolder& folder) { folder.setCount(32); },
     Logging::WARNING,
     {"counts 32 blocks but lists the sizes of 31; the count is lowered to them"}},
    {"blocksFileDeleted",
     [](const DataFolder& folder) { std::filesystem::remove(folder.blocks); },
     Logging::WARNING,
     {"lacks the bytes of its last 31 blocks; they are dropped, 0 blocks remain",
      "blocks.bin and blockindexes.bin hold 1 blocks, the database 31; restoring blocks 1 to 30 from the database"}},
    {"indexFileDeleted",
     [](const DataFolder& folder) { std::filesystem::remove(folder.indexes); },
     Logging::WARNING,
     {"was missing; rebuilt from 31 blocks"}},
    {"bothFilesDeleted",
     [](const DataFolder& folder) {
       // With both files gone there is nothing to rebuild from, so blocks 1 to 30 come from the
       // database. A missing index alone is rebuilt from the blocks file instead.
       std::filesystem::remove(folder.blocks);
       std::filesystem::remove(folder.indexes);
     },
     Logging::WARNING,
     {"blocks.bin and blockindexes.bin hold 1 blocks, the database 31; restoring blocks 1 to 30 from the database"}},
    {"blocksTruncatedInsideABlock",
     [](const DataFolder& folder) {
       // Cuts in the middle of block 20, so blocks 20 to 30, eleven in all, lack bytes and the
       // first 20 remain.
       writeFile(folder.blocks, folder.intactBlocks.substr(0, folder.offsetOf(20) + folder.sizeOf(20) / 2));
     },
     Logging::WARNING,
     {"lacks the bytes of its last 11 blocks",
      "blocks.bin and blockindexes.bin hold 20 blocks, the database 31; restoring blocks 20 to 30 from the database"}},
    {"damagedFirstByteOfBlocks",
     [](const DataFolder& folder) {
       std::string bytes = folder.intactBlocks;
       // Makes the very first block unreadable, so the rewriting has to begin at index 0.
       bytes[0] = '\xFF';
       writeFile(folder.blocks, bytes);
     },
     Logging::WARNING,
     {"Block with index 0 of blocks.bin does not read (", "from block index 0"}},
    {"damagedDatabaseRecord",
     [](const DataFolder& folder) { folder.damageDatabaseBlock(12); },
     Logging::ERROR,
     {"Corrupted blockchain. The database's raw block with index 12 hashes to ", "Resynchronize your daemon please."},
     true},
};

class BlockFileRepairTest : public testing::TestWithParam<DamageCase> {};

TEST_P(BlockFileRepairTest, KeepsTheDatabaseChainAndRestoresTheFiles) {
  const DamageCase& test = GetParam();
  Tests::RecordingLogger logger;
  CoinParameters currency = makeTestCoinParameters(logger);
  std::unique_ptr<TestRootBlockchainCache> chain = chainWithTransactions(currency, logger);
  TemporaryDirectory directory;
  // The database and the block files start from the same chain, so any difference the load finds
  // comes from the damage.
  prepareDataDirectory(directory.path(), currency, logger, *chain, rawBlocksOf(*chain));
  DataFolder folder{std::filesystem::path(directory.path()) / currency.blocksFileName(),
                    std::filesystem::path(directory.path()) / currency.blockIndexesFileName(),
                    "",
                    "",
                    currency,
                    logger,
                    directory.path()};
  // Has to be read after the folder is prepared and before the damage is done.
  folder.intactBlocks = fileBytes(folder.blocks);
  folder.intactIndexes = fileBytes(folder.indexes);
  // 8 + 4 * 31 = 132 bytes. The offset arithmetic of DataFolder rests on this layout, so the test
  // stops here if it does not hold.
  ASSERT_EQ(8u + 4 * CHAIN_BLOCKS, folder.intactIndexes.size());

  test.damage(folder);
  // Drops what the preparation logged, so that only the load can supply the expected lines.
  logger.messages.clear();
  std::optional<std::error_code> failure;
  try {
    // The node lives only inside the try block and is gone before the files are compared.
    DatabaseNode node(directory.path(), currency, logger);
    EXPECT_EQ(CHAIN_BLOCKS - 1, node.core->getTopBlockIndex());
    EXPECT_EQ(chain->getTopBlockHash(), node.core->getTopBlockHash());
    EXPECT_EQ(CHAIN_BLOCKS, node.core->getMainChainStorageBlockCount());
  } catch (const std::system_error& refusal) {
    failure = refusal.code();
  }

  for (const std::string& line : test.lines) {
    EXPECT_TRUE(logger.has(test.level, line)) << line;
  }
  // The database's chain must not be shortened to fit the damaged files.
  EXPECT_EQ(0u, logger.count("Cutting"));
  // Compared inside EXPECT_TRUE, so a failure does not print the binary content.
  EXPECT_TRUE(folder.intactBlocks == fileBytes(folder.blocks)) << "blocks file";
  EXPECT_TRUE(folder.intactIndexes == fileBytes(folder.indexes)) << "index file";
  // In this case the files were never damaged, so the two comparisons above show that the load
  // left them alone.
  if (test.refused) {
    EXPECT_EQ(std::optional<std::error_code>(make_error_code(error::CoreErrorCode::CORRUPTED_BLOCKCHAIN)), failure);
    EXPECT_EQ(0u, logger.count("rewriting")) << "nothing is promised that is not done";
    return;
  }
  ASSERT_FALSE(failure) << failure->message();

  // Repaired once: the next start finds nothing to do.
  logger.messages.clear();
  DatabaseNode again(directory.path(), currency, logger);
  EXPECT_TRUE(logger.has(Logging::DEBUG, "Blockchain storage and root segment are on the same height and chain"));
  EXPECT_EQ(0u, logger.count("Restor"));
}

INSTANTIATE_TEST_SUITE_P(Database, BlockFileRepairTest, testing::ValuesIn(damageCases),
                         [](const testing::TestParamInfo<DamageCase>& info) { return info.param.name; });

// Blocks beyond the database's top are the import's; one that does not read is refused,
// naming the file and the index, and what was imported before it stays.
TEST(BlockFileRepair, ABlockBeyondTheDatabaseThatDoesNotReadIsRefusedByFileAndIndex) {
  Tests::RecordingLogger logger;
  CoinParameters currency = makeTestCoinParameters(logger);
  std::unique_ptr<TestRootBlockchainCache> chain = chainWithTransactions(currency, logger);
  // Taken before the split, so the files receive all 31 blocks while the database gets the
  // shortened chain.
  const std::vector<RawBlock> stored = rawBlocksOf(*chain);
  // The cut at 25 puts block 28 beyond the database's top. The import therefore takes in intact
  // blocks before it meets the damaged one.
  std::unique_ptr<IBlockchainCache> upper = chain->split(25);
  chain->deleteChild(upper.get());
  TemporaryDirectory directory;
  prepareDataDirectory(directory.path(), currency, logger, *chain, stored);
  const std::filesystem::path blocks = std::filesystem::path(directory.path()) / currency.blocksFileName();
  // Built here for its offset arithmetic, which finds block 28 in the file.
  DataFolder folder{blocks,
                    std::filesystem::path(directory.path()) / currency.blockIndexesFileName(),
                    fileBytes(blocks),
                    fileBytes(std::filesystem::path(directory.path()) / currency.blockIndexesFileName()),
                    currency,
                    logger,
                    directory.path()};
  std::string damaged = folder.intactBlocks;
  // Overwrites block 28 from its first byte up to the start of block 29. Its length and its
  // neighbours stay as they were, so the index remains right.
  for (uint64_t offset = folder.offsetOf(28); offset < folder.offsetOf(29); ++offset) {
    damaged[offset] = '\xFF';
  }
  writeFile(blocks, damaged);
  logger.messages.clear();

  try {
    DatabaseNode node(directory.path(), currency, logger);
    // Reached only if the constructor did not throw, which would mean that the damaged block was
    // accepted.
    ADD_FAILURE() << "loaded";
  } catch (const std::system_error& refusal) {
    EXPECT_EQ(make_error_code(error::AddBlockErrorCode::DESERIALIZATION_ERROR), refusal.code());
  }
  EXPECT_TRUE(logger.has(Logging::ERROR, "Corrupted blockchain. Block with index 28 of blocks.bin does not read: "));

  // With false the load is left to the explicit call below. The node then survives the failed
  // load, which shows that a second start refuses the block as well.
  DatabaseNode node(directory.path(), currency, logger, false);
  EXPECT_THROW(node.core->load(), std::system_error);
  EXPECT_TRUE(damaged == fileBytes(blocks)) << "the files beyond the database are left for the operator";
}

} // namespace
} // namespace Testing
} // namespace Quorvane
