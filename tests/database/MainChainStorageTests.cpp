/*
 * Runs the block storage against real files in a temporary folder and checks both its answers and
 * the bytes it leaves on disk. Small helpers build blocks that can be told apart, read or replace
 * whole files, and decode the count at the head of the index. The fixture opens a storage on one
 * fixed pair of files, so a test can close it by leaving a scope, damage a file and open it again.
 * After such damage the tests expect a logged warning and a storage whose count covers only blocks
 * it can still read.
 */
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "chain/BinaryConversions.h"
#include "chain/CachedBlock.h"
#include "chain/ChainSerialization.h"
#include "core/StorageWriteError.h"
#include "core/TestBlocks.h"
#include "core/TestCoinParameters.h"
#include "database/DatabaseTestSupport.h"
#include "database/MainChainStorage.h"
#include "logging/LoggerGroup.h"
#include "support/FileSizeLimit.h"

namespace Quorvane {
namespace Testing {
namespace {

// The block bytes all equal the number and its one transaction holds three bytes of number + 1, so
// a mixed-up block or field shows in a comparison. Only the low eight bits are used: numbers 256
// apart give equal blocks. `length` varies the stored size.
RawBlock numberedBlock(uint32_t number, size_t length = 40) {
  RawBlock block;
  block.block.assign(length, static_cast<uint8_t>(number));
  block.transactions.push_back(BinaryArray(3, static_cast<uint8_t>(number + 1)));
  return block;
}

// Reads through a stream of its own, so it sees what the storage has already passed to the system,
// not what still waits in a buffer. A file that cannot be opened gives an empty string.
std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces the whole content. The stream is closed on return, so a storage opened next finds all
// the bytes.
void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Decodes the index's first eight bytes, the block count with its lowest byte first.
uint64_t storedCount(const std::string& indexPath) {
  std::string bytes = fileBytes(indexPath);
  uint64_t count = 0;
  // Going from byte 7 down leaves byte 0 in the lowest place: 02 followed by seven zero bytes
  // gives 2. A file under eight bytes makes at() throw, which fails the test.
  for (int i = 7; i >= 0; --i) {
    count = count << 8 | static_cast<uint8_t>(bytes.at(i));
  }
  return count;
}

// A test's own storage is a local variable, so it is gone before these members, and the folder,
// declared first, is destroyed last.
class MainChainStorageTest : public testing::Test {
protected:
  // Each call makes a new storage over the same two files. Tests let the previous one go out of
  // scope first, so that a reopening starts from the files alone.
  std::unique_ptr<MainChainStorage> open() { return std::make_unique<MainChainStorage>(itemsPath, indexPath, logger); }

  // Must stay above the two paths, whose initializers call path() on it.
  TemporaryDirectory directory;
  Tests::RecordingLogger logger;
  std::string itemsPath = directory.path() + "/blocks.bin";
  std::string indexPath = directory.path() + "/blockindexes.bin";
};

TEST_F(MainChainStorageTest, FreshDirectoryGetsTheGenesisBlock) {
  Logging::LoggerGroup silent(Logging::ERROR);
  CoinParameters currency = makeTestCoinParameters(silent);
  {
    // The inner scope closes this storage before the files are compared and opened again.
    std::unique_ptr<IMainChainStorage> storage = createSwappedMainChainStorage(directory.path(), currency, logger);
    EXPECT_EQ(1u, storage->getBlockCount());
    EXPECT_EQ(makeBinaryArray(currency.genesisBlock()), storage->getBlockByIndex(0).block);
  }
  // The items file has to equal one serialized RawBlock, here the genesis block without
  // transactions, with nothing before or after it.
  RawBlock genesis;
  genesis.block = makeBinaryArray(currency.genesisBlock());
  BinaryArray item = makeBinaryArray(genesis);
  EXPECT_EQ(std::string(item.begin(), item.end()), fileBytes(directory.path() + "/" + currency.blocksFileName()));
  std::string index = fileBytes(directory.path() + "/" + currency.blockIndexesFileName());
  // Eight bytes of count and four for the size of the single item.
  ASSERT_EQ(12u, index.size());
  EXPECT_EQ(1u, storedCount(directory.path() + "/" + currency.blockIndexesFileName()));
  // Compares the two low bytes of the size, enough for an item under 65536 bytes: 300 would be
  // stored as 2C 01, and 0x2C | 0x01 << 8 is 300.
  EXPECT_EQ(item.size(), static_cast<uint8_t>(index[8]) | static_cast<uint8_t>(index[9]) << 8);

  // Reopened, nothing is pushed again.
  std::unique_ptr<IMainChainStorage> again = createSwappedMainChainStorage(directory.path(), currency, logger);
  EXPECT_EQ(1u, again->getBlockCount());
}

TEST_F(MainChainStorageTest, PushPopPushReusesTheSpace) {
  {
    auto storage = open();
    EXPECT_EQ(0u, storage->getBlockCount());
    storage->pushBlock(numberedBlock(1));
    storage->pushBlock(numberedBlock(2, 60));
    size_t longLength = fileBytes(itemsPath).size();
    storage->popBlock();
    // A pop lowers the count in the index at once but leaves the popped bytes in the items file.
    EXPECT_EQ(1u, storedCount(indexPath));
    EXPECT_EQ(longLength, fileBytes(itemsPath).size()) << "files are never shortened";
    // Shorter than the popped block, so it is written over the start of the old bytes and a stale
    // tail stays behind it.
    storage->pushBlock(numberedBlock(3, 10));
    EXPECT_EQ(2u, storedCount(indexPath));
    EXPECT_EQ(numberedBlock(3, 10).block, storage->getBlockByIndex(1).block);
    EXPECT_EQ(longLength, fileBytes(itemsPath).size());
  }
  auto reopened = open();
  // With that tail still in the file, a reopened storage must locate blocks by the sizes in the
  // index and not by the file's length.
  ASSERT_EQ(2u, reopened->getBlockCount());
  EXPECT_EQ(numberedBlock(1).block, reopened->getBlockByIndex(0).block);
  EXPECT_EQ(numberedBlock(3, 10).transactions, reopened->getBlockByIndex(1).transactions);
  // Index 2 is the first one past a count of 2, the boundary of the range check.
  try {
    reopened->getBlockByIndex(2);
    ADD_FAILURE() << "read past the count";
  } catch (const std::out_of_range& error) {
    EXPECT_STREQ("Block index 2 is out of range. Blocks count: 2", error.what());
  }
}

// A full disk: the refusal, a StorageWriteError that stops the node, names the file and the
// system's reason, and nothing is counted.
TEST_F(MainChainStorageTest, ARefusedWriteNamesTheFileAndTheReason) {
  auto storage = open();
  storage->pushBlock(numberedBlock(1));
  try {
    // Leaves room for 10 more bytes while the block alone has 100, so the push cannot be
    // completed. The object is destroyed as the exception leaves the try block, before the handler
    // runs.
    Tests::FileSizeLimit full(fileBytes(itemsPath).size() + 10);
    if (!full.isSet()) {
      GTEST_SKIP() << "the file size limit cannot be set";
    }
    storage->pushBlock(numberedBlock(2, 100));
    ADD_FAILURE() << "the push was taken";
  } catch (const StorageWriteError& error) {
    EXPECT_EQ("SwappedVector::push_back: cannot write " + itemsPath + ": File too large", std::string(error.what()));
  }
  // The count must agree in memory and on disk after a failed push; a raised one would point at an
  // incomplete item.
  EXPECT_EQ(1u, storage->getBlockCount());
  EXPECT_EQ(1u, storedCount(indexPath));

  // With room again the file is still open: a refusal now says that it failed before.
  try {
    storage->pushBlock(numberedBlock(3));
    ADD_FAILURE() << "the push was taken";
  } catch (const StorageWriteError& error) {
    EXPECT_EQ("SwappedVector::push_back: cannot write " + itemsPath + ": an earlier read or write of it failed",
              std::string(error.what()));
  }
}

TEST_F(MainChainStorageTest, ClearEmptiesWithoutShortening) {
  {
    auto storage = open();
    for (uint32_t i = 0; i < 5; ++i) {
      storage->pushBlock(numberedBlock(i));
    }
    size_t length = fileBytes(itemsPath).size();
    storage->clear();
    EXPECT_EQ(0u, storage->getBlockCount());
    // Clearing resets the count only, as popping does, and the old bytes stay.
    EXPECT_EQ(length, fileBytes(itemsPath).size());
    EXPECT_THROW(storage->popBlock(), std::runtime_error) << "nothing to pop";
  }
  EXPECT_EQ(0u, open()->getBlockCount());
}

TEST_F(MainChainStorageTest, TheLeastRecentlyUsedBlockIsEvicted) {
  auto storage = open();
  for (uint32_t i = 0; i < 100; ++i) {
    storage->pushBlock(numberedBlock(i));
  }
  // This read makes block 0 recently used. Without it block 0, not block 1, would be evicted by
  // the next push.
  storage->getBlockByIndex(0);
  // Block 1 is now the least recently used of the 100 cached blocks.
  storage->pushBlock(numberedBlock(100));
  // Behind the storage's back every stored byte is spoilt: only cached blocks still read.
  writeFile(itemsPath, std::string(fileBytes(itemsPath).size(), '\xFF'));
  EXPECT_EQ(numberedBlock(0).block, storage->getBlockByIndex(0).block);
  EXPECT_EQ(numberedBlock(100).block, storage->getBlockByIndex(100).block);
  EXPECT_EQ(numberedBlock(2).block, storage->getBlockByIndex(2).block);
  // Block 1 has to be read from the file, where its size and content are now all 0xFF bytes and
  // cannot be parsed.
  EXPECT_ANY_THROW(storage->getBlockByIndex(1));
}

TEST_F(MainChainStorageTest, ACountClaimingMoreSizesThanTheIndexHoldsIsLoweredToThem) {
  {
    auto storage = open();
    storage->pushBlock(numberedBlock(1));
    storage->pushBlock(numberedBlock(2));
  }
  const std::string intact = fileBytes(indexPath);
  std::string index = intact;
  // The count was 2. Byte 0 becomes 5 and byte 7 becomes 1, which reads as 2^56 + 5, while two
  // sizes still follow it.
  index[0] = 5;
  index[7] = 1;
  writeFile(indexPath, index);

  auto storage = open();
  EXPECT_EQ(2u, storage->getBlockCount());
  EXPECT_TRUE(logger.has(Logging::WARNING, "Main chain storage index " + indexPath + " counts " +
                                               std::to_string((uint64_t{1} << 56) + 5) +
                                               " blocks but lists the sizes of 2; the count is lowered to them"));
  // The lowered count is also written back, so the index is again byte for byte what it was.
  EXPECT_EQ(intact, fileBytes(indexPath));
  EXPECT_EQ(numberedBlock(2).block, storage->getBlockByIndex(1).block);
}

TEST_F(MainChainStorageTest, AMissingItemsFileBesideItsIndexLeavesAnEmptyStore) {
  {
    auto storage = open();
    storage->pushBlock(numberedBlock(1));
    storage->pushBlock(numberedBlock(2));
  }
  std::filesystem::remove(itemsPath);

  auto storage = open();
  EXPECT_EQ(0u, storage->getBlockCount());
  EXPECT_TRUE(logger.has(Logging::WARNING, "lacks the bytes of its last 2 blocks; they are dropped, 0 blocks remain"));
  EXPECT_EQ(0u, storedCount(indexPath));
  // The items file was created anew, so the emptied storage takes blocks again from index 0.
  storage->pushBlock(numberedBlock(3));
  EXPECT_EQ(numberedBlock(3).block, storage->getBlockByIndex(0).block);
}

TEST_F(MainChainStorageTest, AnIndexTooShortForItsCountIsRebuilt) {
  Logging::LoggerGroup silent(Logging::ERROR);
  CoinParameters currency = makeTestCoinParameters(silent);
  {
    auto storage = open();
    RawBlock genesis;
    genesis.block = makeBinaryArray(currency.genesisBlock());
    storage->pushBlock(genesis);
  }
  const std::string intact = fileBytes(indexPath);
  // Five bytes are less than the eight of the count, so nothing in the index can be used and the
  // blocks must be found from the items file.
  writeFile(indexPath, intact.substr(0, 5));

  auto storage = open();
  EXPECT_EQ(1u, storage->getBlockCount());
  EXPECT_TRUE(
      logger.has(Logging::WARNING, "Main chain storage index " + indexPath + " held no count; rebuilt from 1 blocks"));
  EXPECT_EQ(intact, fileBytes(indexPath));
}

TEST_F(MainChainStorageTest, EntriesWhoseBytesAreMissingAreDropped) {
  {
    auto storage = open();
    for (uint32_t i = 0; i < 3; ++i) {
      storage->pushBlock(numberedBlock(i));
    }
  }
  std::string items = fileBytes(itemsPath);
  // The cut falls inside the last item, so only block 2 is lost; the two before it are complete.
  writeFile(itemsPath, items.substr(0, items.size() - 5));
  auto storage = open();
  EXPECT_EQ(2u, storage->getBlockCount());
  EXPECT_TRUE(logger.has(Logging::WARNING, "lacks the bytes of its last 1 blocks"));
  EXPECT_EQ(2u, storedCount(indexPath));
  // The new block takes index 2, the place of the dropped one, over its remaining bytes.
  storage->pushBlock(numberedBlock(7));
  EXPECT_EQ(numberedBlock(7).block, storage->getBlockByIndex(2).block);
}

TEST_F(MainChainStorageTest, AMissingIndexIsRebuiltFromTheBlocksThatLink) {
  Logging::LoggerGroup silent(Logging::ERROR);
  CoinParameters currency = makeTestCoinParameters(silent);
  // A real little chain, and a block 3 that does not link to block 2.
  BlockTemplate previous = currency.genesisBlock();
  std::vector<BlockTemplate> blocks = {previous};
  // Each block stores the hash of the one before it, the link that a rebuild follows. The
  // differing timestamps and inputs keep the blocks distinct.
  for (uint32_t i = 1; i <= 4; ++i) {
    BlockTemplate block = previous;
    block.timestamp += i;
    block.baseTransaction.inputs = {BaseInput{i}};
    block.previousBlockHash = CachedBlock(previous).getBlockHash();
    blocks.push_back(block);
    previous = block;
  }
  // A copy of block 2 with another nonce still names block 1 as its predecessor, so at index 3 it
  // breaks the chain.
  BlockTemplate stray = blocks[2];
  stray.nonce = 77;
  {
    auto storage = open();
    for (size_t i = 0; i < blocks.size(); ++i) {
      RawBlock raw;
      raw.block = makeBinaryArray(i == 3 ? stray : blocks[i]);
      storage->pushBlock(raw);
    }
  }
  std::filesystem::remove(indexPath);

  auto storage = open();
  // Blocks 0, 1 and 2 are kept. The rebuild ends at the first block that does not link, so the one
  // stored at index 4 is left out as well.
  EXPECT_EQ(3u, storage->getBlockCount()) << "block 3 does not link to block 2";
  EXPECT_TRUE(logger.has(Logging::WARNING, "was missing; rebuilt from 3 blocks"));
  EXPECT_EQ(makeBinaryArray(blocks[2]), storage->getBlockByIndex(2).block);
}

} // namespace
} // namespace Testing
} // namespace Quorvane
