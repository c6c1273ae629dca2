/*
 * Keeps the raw blocks of the main chain in two files: the blocks laid end to end, and an index of
 * their count and sizes. Construction first replaces an index that is missing or too short, then
 * opens both files through `storage`, which serves the later pushes, pops and reads. The function
 * at the end adds the genesis block to a storage that opens empty.
 */
#include "database/MainChainStorage.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "chain/CachedBlock.h"
#include "chain/ChainSerialization.h"
#include "chain/CoinParameters.h"
#include "common/StdInputStream.h"

namespace Quorvane {

namespace {

constexpr uint64_t STORAGE_CACHE_SIZE = 100;

} // namespace

MainChainStorage::MainChainStorage(const std::string& blocksFilename, const std::string& indexesFilename,
                                   Logging::ILogger& logger)
    : logger(logger, "MainChainStorage") {
  std::error_code ignored;
  const bool indexExists = std::filesystem::exists(indexesFilename, ignored);
  // The count takes 8 bytes. A failed size query yields the largest value, so such a file passes
  // as readable and the open below decides.
  const bool indexReadable = indexExists && std::filesystem::file_size(indexesFilename, ignored) >= 8;
  const bool itemsHeld =
      std::filesystem::exists(blocksFilename, ignored) && std::filesystem::file_size(blocksFilename, ignored) > 0;
  // Without a readable count the blocks would have to be written back from the database;
  // those that parse and link are taken from the items file instead. An index too short for
  // its count is replaced even beside no items, as it could not be opened.
  if (indexExists ? !indexReadable : itemsHeld) {
    rebuildIndex(blocksFilename, indexesFilename, indexExists ? "held no count" : "was missing");
  }

  if (!storage.open(blocksFilename, indexesFilename, STORAGE_CACHE_SIZE)) {
    throw std::runtime_error("Failed to load main chain storage: " + blocksFilename);
  }
  // The three figures add up to the count in the index: with a count of 10, sizes for 8 and bytes
  // for 7, two are unlisted, one is dropped and 7 remain.
  if (storage.unlistedOnOpen() != 0) {
    this->logger(Logging::WARNING) << "Main chain storage index " << indexesFilename << " counts "
                                   << storage.size() + storage.droppedOnOpen() + storage.unlistedOnOpen()
                                   << " blocks but lists the sizes of " << storage.size() + storage.droppedOnOpen()
                                   << "; the count is lowered to them";
  }
  if (storage.droppedOnOpen() != 0) {
    this->logger(Logging::WARNING) << "Main chain storage " << blocksFilename << " lacks the bytes of its last "
                                   << storage.droppedOnOpen() << " blocks; they are dropped, " << storage.size()
                                   << " blocks remain";
  }
}

MainChainStorage::~MainChainStorage() = default;

// Reads the blocks from the start and stops at the first that fails to parse or to name the hash
// of the one before. Must run before the storage is opened, which reads the index written here.
// Without a blocks file the length stays 0 and the index gets a count of 0.
void MainChainStorage::rebuildIndex(const std::string& blocksFilename, const std::string& indexesFilename,
                                    const char* fault) {
  std::ifstream items(blocksFilename, std::ios::binary);
  uint64_t length = 0;
  if (items) {
    items.seekg(0, std::ios::end);
    length = static_cast<uint64_t>(items.tellg());
    items.seekg(0);
  }

  std::vector<uint32_t> sizes;
  uint64_t position = 0;
  Crypto::Hash previousHash{};
  Common::StdInputStream stream(items);
  while (position < length) {
    try {
      BinaryInputStreamSerializer serializer(stream, length - position);
      RawBlock rawBlock;
      serialize(rawBlock, serializer);
      BlockTemplate block = parseBinaryArray<BlockTemplate>(rawBlock.block);
      // The first block has nothing before it to compare with, so its previous hash is not
      // checked.
      if (!sizes.empty() && block.previousBlockHash != previousHash) {
        break;
      }
      previousHash = CachedBlock(block).getBlockHash();
      uint64_t end = static_cast<uint64_t>(items.tellg());
      // A record that consumed nothing would repeat forever, and one over 32 bits would not fit
      // its index entry. A failed `tellg` gives -1, which turns into a huge `end` and stops here
      // too.
      if (end <= position || end - position > UINT32_MAX) {
        break;
      }
      sizes.push_back(static_cast<uint32_t>(end - position));
      // Moves only past accepted blocks, so after an early stop it marks where the first refused
      // one begins.
      position = end;
    } catch (const std::exception&) {
      break;
    }
  }

  std::ofstream index(indexesFilename, std::ios::binary | std::ios::trunc);
  // Blocks ending at offsets 300 and 750 give the sizes 300 and 450, and an index of 8 + 2 * 4 =
  // 16 bytes.
  SwappedVectorDetail::writeLittleEndian(index, sizes.size(), 8);
  for (uint32_t size : sizes) {
    SwappedVectorDetail::writeLittleEndian(index, size, 4);
  }
  index.flush();
  auto warning = logger(Logging::WARNING);
  warning << "Main chain storage index " << indexesFilename << " " << fault << "; rebuilt from " << sizes.size()
          << " blocks of " << blocksFilename;
  if (position < length) {
    warning << ", whose bytes from offset " << position << " on do not parse as a block linked to the one before";
  }
}

void MainChainStorage::pushBlock(const RawBlock& rawBlock) {
  storage.push_back(rawBlock);
}

void MainChainStorage::popBlock() {
  storage.pop_back();
}

RawBlock MainChainStorage::getBlockByIndex(uint32_t index) const {
  if (index >= getBlockCount()) {
    throw std::out_of_range("Block index " + std::to_string(index) +
                            " is out of range. Blocks count: " + std::to_string(getBlockCount()));
  }
  return storage[index];
}

uint32_t MainChainStorage::getBlockCount() const {
  return static_cast<uint32_t>(storage.size());
}

void MainChainStorage::clear() {
  storage.clear();
}

std::unique_ptr<IMainChainStorage>
createSwappedMainChainStorage(const std::string& dataDir, const CoinParameters& currency, Logging::ILogger& logger) {
  std::filesystem::path directory(dataDir);
  auto storage = std::make_unique<MainChainStorage>((directory / currency.blocksFileName()).string(),
                                                    (directory / currency.blockIndexesFileName()).string(), logger);
  // Also the case after a rebuild that accepted no block.
  if (storage->getBlockCount() == 0) {
    RawBlock genesis;
    genesis.block = makeBinaryArray(currency.genesisBlock());
    storage->pushBlock(genesis);
  }
  return storage;
}

} // namespace Quorvane
