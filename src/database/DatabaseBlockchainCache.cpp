/*
 * Keeps the root segment of the chain in the database, from the genesis block up. The constructor
 * stamps a missing scheme version, then adds the genesis block or fills the cache of recent block
 * infos. pushBlock gathers a block's records into one batch and moves the cached top after the
 * write succeeds. split replays the upper blocks into a new child segment, then deletes them here
 * through one batch. Queries read through request batches, while the top, the counters and the
 * recent infos stay in memory; forgetCounters drops the counters when a push or split fails
 * midway.
 */
#include "database/DatabaseBlockchainCache.h"

#include <algorithm>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <system_error>

#include "chain/BinaryConversions.h"
#include "chain/CachedBlock.h"
#include "chain/ChainSerialization.h"
#include "chain/TransactionExtra.h"
#include "common/StringTools.h"
#include "core/SegmentRules.h"
#include "core/StorageWriteError.h"
#include "crypto/ShuffleGenerator.h"
#include "database/DatabaseVersionBatches.h"
#include "database/RecordListReadBatch.h"

namespace Quorvane {

using Logging::DEBUG;
using Logging::ERROR;
using Logging::TRACE;
using Logging::WARNING;

namespace {

constexpr uint64_t SECONDS_PER_DAY = 86400;
// Upper bound on the records readBlockInfosFromDatabase asks for in one read: a window of 450
// blocks takes reads of 200, 200 and 50 records.
constexpr uint32_t BLOCK_INFOS_CHUNK = 200;

// The predecessor of block 0.
const CachedBlockInfo NULL_CACHED_BLOCK_INFO{};

std::string hex(const Crypto::Hash& hash) {
  return Common::toHex(hash.data, sizeof(hash.data));
}

// The first member tells whether the read worked, the second holds the day's block index if there
// is a record. They are kept apart because a day without a record is an ordinary answer: pushBlock
// then writes one and getTimestampLowerBoundBlockIndex steps back a day, while both throw on a
// failed read. The argument has to be a midnight from roundToMidnight, since day records are
// stored under those values.
std::pair<bool, std::optional<uint32_t>> requestClosestBlockIndexByTimestamp(uint64_t dayStart, IDataBase& database) {
  BlockchainReadBatch batch;
  batch.requestClosestTimestampBlockIndex(dayStart);
  if (database.read(batch)) {
    return {false, std::nullopt};
  }

  BlockchainReadResult result = batch.extractResult();
  auto found = result.getClosestTimestampBlockIndex().find(dayStart);
  if (found == result.getClosestTimestampBlockIndex().end()) {
    return {true, std::nullopt};
  }
  return {true, found->second};
}

// An amount without a record counts as 0 outputs, but a failed read throws std::system_error, so
// an error is not mistaken for an unused amount.
uint32_t readKeyOutputCountForAmount(uint64_t amount, IDataBase& database) {
  BlockchainReadBatch batch;
  batch.requestKeyOutputGlobalIndexesCountForAmount(amount);
  std::error_code error = database.read(batch);
  if (error) {
    throw std::system_error(error, "Cannot perform requestKeyOutputGlobalIndexesCountForAmount query");
  }
  BlockchainReadResult result = batch.extractResult();
  auto found = result.getKeyOutputGlobalIndexesCountForAmounts().find(amount);
  return found == result.getKeyOutputGlobalIndexesCountForAmounts().end() ? 0 : found->second;
}

// Throws both when the read fails and when the index has no record. getKeyOutputsCountForAmount
// asks for indexes below the stored count, so a missing record there means that the count and the
// positions disagree.
PackedOutIndex readKeyOutputPosition(uint64_t amount, uint32_t globalIndex, IDataBase& database) {
  BlockchainReadBatch batch;
  batch.requestKeyOutputGlobalIndexForAmount(amount, globalIndex);
  std::error_code error = database.read(batch);
  if (error) {
    throw std::system_error(error, "Error during retrieving key output by global output index");
  }
  BlockchainReadResult result = batch.extractResult();
  auto found = result.getKeyOutputGlobalIndexesForAmounts().find(KeyOutputKey(amount, globalIndex));
  if (found == result.getKeyOutputGlobalIndexesForAmounts().end()) {
    throw std::runtime_error("Couldn't find key output for amount " + std::to_string(amount) +
                             " with global output index " + std::to_string(globalIndex));
  }
  return found->second;
}

// The keys of the amount's outputs at those global indexes, in the order given.
std::vector<KeyOutputKey> keyOutputKeys(uint64_t amount, const std::vector<uint32_t>& globalIndexes) {
  std::vector<KeyOutputKey> keys;
  keys.reserve(globalIndexes.size());
  for (uint32_t globalIndex : globalIndexes) {
    keys.emplace_back(amount, globalIndex);
  }
  return keys;
}

// Appends one position per requested index, in request order, so that a caller starting with an
// empty list can pair entry i with globalIndexes[i]. A failed read adds nothing, but when an index
// is missing the positions found before it are already in the list, so the list is of no use after
// false.
bool readPackedOutIndexes(uint64_t amount, const std::vector<uint32_t>& globalIndexes, std::vector<PackedOutIndex>& out,
                          IDataBase& database) {
  out.reserve(out.size() + globalIndexes.size());
  RecordListReadBatch<KeyOutputKey, PackedOutIndex> batch(DB::KEY_OUTPUT_GLOBAL_INDEXES_PREFIX,
                                                          keyOutputKeys(amount, globalIndexes));
  if (database.read(batch)) {
    return false;
  }
  for (size_t i = 0; i < globalIndexes.size(); ++i) {
    const PackedOutIndex* found = batch.findAsked(i);
    if (found == nullptr) {
      return false;
    }
    out.push_back(*found);
  }
  return true;
}

// Turns output positions into transaction hashes by reading the hash list of each position's block
// and taking the entry at its transaction index. This works because pushBlock stores the miner
// transaction's hash first and the others after it, the same numbering it gives to
// pushTransaction. An output in block 7, transaction 2 thus takes the third hash of block 7's
// list. A missing list or an index past its end gives false.
bool readTransactionHashesOfOutputs(const std::vector<PackedOutIndex>& positions, std::vector<Crypto::Hash>& hashes,
                                    IDataBase& database) {
  std::vector<uint32_t> blocks;
  blocks.reserve(positions.size());
  for (PackedOutIndex position : positions) {
    blocks.push_back(position.blockIndex());
  }
  RecordListReadBatch<uint32_t, std::vector<Crypto::Hash>> batch(DB::TRANSACTION_HASHES_BY_BLOCK_PREFIX, blocks);
  if (database.read(batch)) {
    return false;
  }
  hashes.reserve(hashes.size() + positions.size());
  for (size_t i = 0; i < positions.size(); ++i) {
    const PackedOutIndex position = positions[i];
    // findAsked takes the place in the request, not a block index, which is why the request has
    // one entry per position even where several outputs share a block.
    const std::vector<Crypto::Hash>* list = batch.findAsked(i);
    if (list == nullptr || position.transactionIndex() >= list->size()) {
      return false;
    }
    hashes.push_back((*list)[position.transactionIndex()]);
  }
  return true;
}

bool requestExtendedTransactionInfos(const std::vector<Crypto::Hash>& hashes,
                                     std::vector<ExtendedTransactionInfo>& infos, IDataBase& database) {
  infos.reserve(infos.size() + hashes.size());
  BlockchainReadBatch batch;
  std::unordered_set<Crypto::Hash> distinct;
  for (const Crypto::Hash& hash : hashes) {
    distinct.insert(hash);
    batch.requestCachedTransaction(hash);
  }
  if (database.read(batch)) {
    return false;
  }
  BlockchainReadResult result = batch.extractResult();
  const auto& transactions = result.getCachedTransactions();
  // The result holds one record per hash, so asking for A, B and A again has to find 2 records,
  // not 3. Comparing with the distinct set catches a missing transaction here; further down, at()
  // would throw where the caller expects false.
  if (transactions.size() != distinct.size()) {
    return false;
  }
  for (const Crypto::Hash& hash : hashes) {
    infos.push_back(transactions.at(hash));
  }
  return true;
}

// Appends the unlock fields of the transactions in the order given; false when one is missing.
bool readTransactionUnlockInfos(const std::vector<Crypto::Hash>& hashes, std::vector<TransactionUnlockInfo>& infos,
                                IDataBase& database) {
  RecordListReadBatch<Crypto::Hash, TransactionUnlockInfo> batch(DB::TRANSACTION_BY_HASH_PREFIX, hashes);
  if (database.read(batch)) {
    return false;
  }
  infos.reserve(infos.size() + hashes.size());
  for (size_t i = 0; i < hashes.size(); ++i) {
    const TransactionUnlockInfo* found = batch.findAsked(i);
    if (found == nullptr) {
      return false;
    }
    infos.push_back(*found);
  }
  return true;
}

using SegmentRules::saturatingAdd;

} // namespace

// Rounds down to a multiple of 86400 seconds: 200000 / 86400 is 2, which gives 172800. Day records
// are written, searched and deleted under such values, so a key that skips this rounding finds
// nothing. Timestamps above the int64_t maximum throw; pushBlock and addGenesisBlock test the same
// limit on their own before they touch a counter.
uint64_t roundToMidnight(uint64_t timestamp) {
  if (timestamp > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    throw std::runtime_error("Timestamp is too big");
  }
  return timestamp / SECONDS_PER_DAY * SECONDS_PER_DAY;
}

// Construction and the scheme version

DatabaseBlockchainCache::DatabaseBlockchainCache(const CoinParameters& currency, IDataBase& database,
                                                 IBlockchainCacheFactory& blockchainCacheFactory,
                                                 Logging::ILogger& logger)
    : currency(currency), database(database), blockchainCacheFactory(blockchainCacheFactory),
      logger(logger, "DatabaseBlockchainCache") {
  DatabaseVersionReadBatch versionBatch;
  std::error_code error = database.read(versionBatch);
  if (error) {
    throw std::system_error(error);
  }

  // A database without a version is taken as new and stamped with the current one. A version that
  // is present is just logged; the comparison is made in checkDBSchemeVersion, so a mismatch does
  // not stop the construction.
  std::optional<uint32_t> version = versionBatch.getDbSchemeVersion();
  if (version) {
    // The constructor's parameter hides the member of the same name, so the log channel has to be
    // reached through this.
    this->logger(DEBUG) << "Current db scheme version: " << *version;
  } else {
    this->logger(DEBUG) << "DB scheme version not found, writing: " << CURRENT_DB_SCHEME_VERSION;
    DatabaseVersionWriteBatch writeBatch(CURRENT_DB_SCHEME_VERSION);
    error = database.write(writeBatch);
    if (error) {
      throw std::system_error(error);
    }
  }

  BlockchainReadBatch topBatch;
  topBatch.requestLastBlockIndex();
  error = database.read(topBatch);
  if (error) {
    this->logger(ERROR) << "Failed to read top block index from database";
    throw std::system_error(error);
  }
  std::pair<uint32_t, bool> top = topBatch.extractResult().getLastBlockIndex();
  // Set before either branch runs: addGenesisBlock records the top hash but not the top index, and
  // loadRecentBlockInfos takes this index as the end of its window.
  cachedTopBlockIndex = top.first;
  if (!top.second) {
    this->logger(DEBUG) << "top block index is nill, add genesis block";
    addGenesisBlock(CachedBlock(currency.genesisBlock()));
  } else {
    loadRecentBlockInfos();
  }
}

DatabaseBlockchainCache::~DatabaseBlockchainCache() = default;

// Answers true for a matching or absent version and false for an older one, and throws for a newer
// one or a failed read. An absent version passes because the constructor then writes the current
// one. The database is left as it is; acting on false is up to the caller.
bool DatabaseBlockchainCache::checkDBSchemeVersion(IDataBase& database, Logging::ILogger& logger) {
  Logging::LogChannel log(logger, "DatabaseBlockchainCache");
  DatabaseVersionReadBatch batch;
  std::error_code error = database.read(batch);
  if (error) {
    throw std::system_error(error);
  }

  std::optional<uint32_t> version = batch.getDbSchemeVersion();
  if (!version) {
    return true;
  }
  if (*version < CURRENT_DB_SCHEME_VERSION) {
    log(WARNING) << "DB scheme version is less than expected. Expected version " << CURRENT_DB_SCHEME_VERSION
                 << ". Actual version " << *version << ". DB will be destroyed and recreated from blocks.bin file.";
    return false;
  }
  if (*version > CURRENT_DB_SCHEME_VERSION) {
    log(ERROR) << "DB scheme version is greater than expected. Expected version " << CURRENT_DB_SCHEME_VERSION
               << ". Actual version " << *version << ". Please update your software.";
    throw std::runtime_error("DB scheme version is greater than expected");
  }
  return true;
}

// Builds the records of block 0 directly, since pushBlock derives its totals from a previous
// block's info. The cumulative difficulty starts at 1, the coins are the sum of the miner
// transaction's outputs, and the block size is the size of that transaction alone. No list of
// spent key images is written, which readPushedBlockInfo allows for at index 0.
void DatabaseBlockchainCache::addGenesisBlock(CachedBlock&& genesisBlock) {
  const BlockTemplate& block = genesisBlock.getBlock();
  uint64_t reward = 0;
  for (const TransactionOutput& output : block.baseTransaction.outputs) {
    reward += output.amount;
  }
  size_t minerTransactionSize = getObjectBinarySize(block.baseTransaction);

  CachedBlockInfo info;
  info.blockHash = genesisBlock.getBlockHash();
  info.timestamp = block.timestamp;
  info.cumulativeDifficulty = 1;
  info.alreadyGeneratedCoins = reward;
  info.alreadyGeneratedTransactions = 1;
  info.blockSize = static_cast<uint32_t>(minerTransactionSize);

  if (block.timestamp > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    throw std::runtime_error("Timestamp is too big");
  }

  CachedTransaction minerTransaction(Transaction(block.baseTransaction));
  BlockchainWriteBatch batch;
  try {
    blockPaymentIdCounts.clear();
    pushTransaction(minerTransaction, 0, 0, batch);
    batch.insertCachedBlock(info, 0, {minerTransaction.getTransactionHash()});
    RawBlock rawBlock;
    rawBlock.block = makeBinaryArray(block);
    batch.insertRawBlock(0, rawBlock);
    batch.insertClosestTimestampBlockIndex(roundToMidnight(block.timestamp), 0);

    std::error_code error = database.write(batch);
    if (error) {
      logger(ERROR) << "addGenesisBlock failed: failed to write to database, " << error.message();
      throw StorageWriteError(error.message());
    }
  } catch (...) {
    forgetCounters();
    throw;
  }

  // Memory follows the write: if it fails, neither the top hash nor the recent infos speak of a
  // block that is not stored.
  cachedTopBlockHash = info.blockHash;
  recentBlockInfos.push_back(info);
}

// Tree links and trivial slots

IBlockchainCache* DatabaseBlockchainCache::getParent() const {
  // This segment is the root of the tree and starts at block 0, so it has no parent, and setParent
  // ignores its argument.
  return nullptr;
}

void DatabaseBlockchainCache::setParent(IBlockchainCache*) {
}

uint32_t DatabaseBlockchainCache::getStartBlockIndex() const {
  return 0;
}

size_t DatabaseBlockchainCache::getChildCount() const {
  return childSegments.size();
}

// The list holds plain pointers that this class neither owns nor deletes. Adding a child twice
// keeps one entry, so getChildCount stays right. A child has to be taken off with deleteChild
// before it is destroyed, because split calls setParent on the entries it finds here.
void DatabaseBlockchainCache::addChild(IBlockchainCache* child) {
  if (std::find(childSegments.begin(), childSegments.end(), child) == childSegments.end()) {
    childSegments.push_back(child);
  }
}

// Tells whether the pointer was in the list; an unknown child leaves the list unchanged and gives
// false.
bool DatabaseBlockchainCache::deleteChild(IBlockchainCache* child) {
  auto end = std::remove(childSegments.begin(), childSegments.end(), child);
  bool removed = end != childSegments.end();
  childSegments.erase(end, childSegments.end());
  return removed;
}

// Nothing is held back for a later save: a push or a split writes its batch to the database before
// it returns.
void DatabaseBlockchainCache::save() {
}

void DatabaseBlockchainCache::load() {
}

std::vector<Crypto::Hash> DatabaseBlockchainCache::getTransactionHashes() const {
  // No hashes are listed, whatever the database holds; getTransactionCount gives their number.
  return {};
}

// Shared reads

BlockchainReadResult DatabaseBlockchainCache::readDatabase(BlockchainReadBatch& batch) const {
  // The cast picks the overload for a plain IReadBatch. Without it this method would be the best
  // match for its own call and would recurse without end.
  readDatabase(static_cast<IReadBatch&>(batch));
  return batch.extractResult();
}

// Turns a failed read into a logged std::runtime_error, so callers that go through here have just
// one thing left to tell apart: a record that is present and one that is missing.
void DatabaseBlockchainCache::readDatabase(IReadBatch& batch) const {
  std::error_code error = database.read(batch);
  if (error) {
    logger(ERROR) << "failed to read database, error is " << error.message();
    throw std::runtime_error(error.message());
  }
}

// The number of outputs is stored under the same prefix as their positions, keyed by the amount
// alone, where a position's key is the amount with a global index. An amount without that record
// has no outputs.
uint32_t DatabaseBlockchainCache::readKeyOutputCount(uint64_t amount) const {
  RecordListReadBatch<uint64_t, uint32_t> batch(DB::KEY_OUTPUT_GLOBAL_INDEXES_PREFIX, {amount});
  readDatabase(static_cast<IReadBatch&>(batch));
  const uint32_t* stored = batch.findAsked(0);
  return stored == nullptr ? 0 : *stored;
}

// Reads the index once and then answers from memory; pushBlock advances the cached value and split
// clears it. When the database has no last block record, the first member of the pair is taken as
// it stands and a trace line is the sole sign of it.
uint32_t DatabaseBlockchainCache::getTopBlockIndex() const {
  if (!cachedTopBlockIndex) {
    BlockchainReadBatch batch;
    batch.requestLastBlockIndex();
    std::error_code error = database.read(batch);
    if (error) {
      logger(ERROR) << "Failed to read top block index from database";
      throw std::system_error(error);
    }
    std::pair<uint32_t, bool> top = batch.extractResult().getLastBlockIndex();
    if (!top.second) {
      logger(TRACE) << "Top block index does not exist in database";
    }
    cachedTopBlockIndex = top.first;
  }
  return *cachedTopBlockIndex;
}

// The hash is looked up through the top index, so the two cached values have to change together:
// pushBlock sets both and split resets both. A stale hash here would make getBlockIndex answer
// with the top index for a block that is no longer the top.
Crypto::Hash DatabaseBlockchainCache::getTopBlockHash() const {
  if (!cachedTopBlockHash) {
    cachedTopBlockHash = readBlockInfo(getTopBlockIndex()).blockHash;
  }
  return *cachedTopBlockHash;
}

// This value is kept for good once read: split refuses index 0, so the first block does not leave
// this segment.
Crypto::Hash DatabaseBlockchainCache::getStartBlockHash() const {
  if (!cachedStartBlockHash) {
    cachedStartBlockHash = readBlockInfo(getStartBlockIndex()).blockHash;
  }
  return *cachedStartBlockHash;
}

// Indexes start at 0, so a top index of 99 means 100 blocks.
uint32_t DatabaseBlockchainCache::getBlockCount() const {
  return getTopBlockIndex() + 1;
}

// While a batch is being built the cached count differs from the stored one: pushTransaction
// raises it and split lowers it, transaction by transaction, ahead of the write. Later steps of
// the same batch rely on that, as the database would still give them the old total.
uint64_t DatabaseBlockchainCache::getTransactionCount() const {
  if (!cachedTransactionsCount) {
    BlockchainReadBatch batch;
    batch.requestTransactionsCount();
    std::error_code error = database.read(batch);
    if (error) {
      logger(ERROR) << "Failed to read transactions count from database";
      throw std::system_error(error);
    }
    std::pair<uint64_t, bool> count = batch.extractResult().getTransactionsCount();
    if (!count.second) {
      logger(TRACE) << "Transactions count does not exist in database";
    }
    cachedTransactionsCount = count.first;
  }
  return *cachedTransactionsCount;
}

// A missing record makes at() throw std::out_of_range, so an index above the top ends in an
// exception and not in an empty info.
CachedBlockInfo DatabaseBlockchainCache::readBlockInfo(uint32_t blockIndex) const {
  BlockchainReadBatch batch;
  batch.requestCachedBlock(blockIndex);
  return readDatabase(batch).getCachedBlocks().at(blockIndex);
}

// Covers the values that pushTransaction and split change before the database write. The top
// index, the top hash and the recent infos are not touched here, because they change after a
// successful write and so still match the database when one fails.
void DatabaseBlockchainCache::forgetCounters() const {
  keyOutputCountByAmount.clear();
  cachedKeyOutputAmountsCount.reset();
  cachedTransactionsCount.reset();
}

// Pushing a block

void DatabaseBlockchainCache::pushBlock(const CachedBlock& cachedBlock,
                                        std::vector<CachedTransaction>&& cachedTransactions,
                                        const TransactionValidatorState& validatorState, uint32_t blockSize,
                                        uint64_t generatedCoins, uint64_t blockDifficulty, RawBlock&& rawBlock) {
  // What the block adds is gathered in one batch and written by a single call at the end. Until
  // then the database still describes the chain up to the old top, which the reads in between
  // count on: the day record, the list of hashes for the timestamp and the payment id counts are
  // read as they were before this block.
  const BlockTemplate& block = cachedBlock.getBlock();
  const Crypto::Hash& blockHash = cachedBlock.getBlockHash();
  BlockchainWriteBatch batch;
  logger(DEBUG) << "push block with hash " << hex(blockHash) << ", and " << cachedTransactions.size() + 1
                << " transactions";

  // Refused before anything is counted, so the counters stay as the database holds them.
  if (block.timestamp > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    throw std::runtime_error("Timestamp is too big");
  }

  uint32_t top = getTopBlockIndex();
  uint32_t blockIndex = top + 1;
  CachedBlockInfo previous = readBlockInfo(top);

  CachedBlockInfo info;
  info.blockHash = blockHash;
  info.timestamp = block.timestamp;
  // Block infos store running totals, so the block's own share is added to its predecessor's.
  // Totals of 1000 coins and 40 transactions, with 50 new coins and 3 transactions pushed, become
  // 1050 and 44, the miner transaction making the fourth. readPushedBlockInfo later subtracts
  // neighbouring totals to get coins and difficulty back.
  info.cumulativeDifficulty = previous.cumulativeDifficulty + blockDifficulty;
  info.alreadyGeneratedCoins = previous.alreadyGeneratedCoins + generatedCoins;
  info.alreadyGeneratedTransactions = previous.alreadyGeneratedTransactions + cachedTransactions.size() + 1;
  info.blockSize = blockSize;

  // From the first counted output on, a failure leaves the in-memory counters ahead of the
  // database; they are emptied and read again on their next use.
  try {
    // Called without a test for an empty set, because readPushedBlockInfo throws for a block other
    // than the genesis block that has no list of spent key images.
    batch.insertSpentKeyImages(blockIndex, validatorState.spentKeyImages);

    std::vector<Crypto::Hash> transactionHashes;
    transactionHashes.reserve(block.transactionHashes.size() + 1);
    CachedTransaction minerTransaction(Transaction(block.baseTransaction));
    // The miner transaction goes first to agree with the transaction index 0 it is given below;
    // readTransactionHashesOfOutputs finds hashes in this list by that index.
    transactionHashes.push_back(minerTransaction.getTransactionHash());
    transactionHashes.insert(transactionHashes.end(), block.transactionHashes.begin(), block.transactionHashes.end());

    batch.insertCachedBlock(info, blockIndex, transactionHashes);
    batch.insertRawBlock(blockIndex, rawBlock);

    // These counts belong to one block. Left over from the previous one, they would be added to a
    // stored count that already includes them: 4 stored plus a stale 1 would be taken for 5
    // earlier transactions.
    blockPaymentIdCounts.clear();
    pushTransaction(minerTransaction, blockIndex, 0, batch);
    // Numbering continues at 1 after the miner transaction, and transactionBinaryFromRawBlock
    // fetches transaction n from entry n - 1 of the raw block. The cached transactions therefore
    // have to come in the same order as the raw block's transactions and the hashes in the block.
    uint16_t transactionIndex = 1;
    for (const CachedTransaction& transaction : cachedTransactions) {
      pushTransaction(transaction, blockIndex, transactionIndex++, batch);
    }

    uint64_t day = roundToMidnight(block.timestamp);
    auto closest = requestClosestBlockIndexByTimestamp(day, database);
    if (!closest.first) {
      logger(ERROR) << "push block " << hex(blockHash) << " request closest block index by timestamp failed";
      throw std::runtime_error("Couldn't get closest to timestamp block index");
    }
    // The first block pushed for a day gets the record and later ones leave it alone. If block 120
    // opens a day, blocks 121 and 122 of that day do not replace it, so a search by timestamp
    // starts at the day's first pushed block.
    if (!closest.second) {
      batch.insertClosestTimestampBlockIndex(day, blockIndex);
    }

    appendTimestampBlockHash(batch, block.timestamp, blockHash);

    std::error_code error = database.write(batch);
    if (error) {
      logger(ERROR) << "push block " << hex(blockHash) << " write failed: " << error.message();
      throw StorageWriteError(error.message());
    }
  } catch (...) {
    forgetCounters();
    throw;
  }

  // From here on nothing is written to the database, so the cached top is moved to a block that is
  // already stored.
  cachedTopBlockIndex = blockIndex;
  cachedTopBlockHash = blockHash;
  logger(DEBUG) << "push block " << hex(blockHash) << " completed";

  // The deque holds consecutive blocks and ends at the top. recentBlockInfosRange works out block
  // indexes from its length and the top index alone, so one push has to append exactly one entry,
  // and shortening it is done at the old end.
  recentBlockInfos.push_back(info);
  if (recentBlockInfos.size() > recentBlockInfosLimit) {
    recentBlockInfos.pop_front();
  }
}

// Adds one transaction's records to the batch and advances the counters in memory; writing the
// batch is left to the caller. Transactions have to be passed in chain order, since an output
// takes the next free global index of its amount. A later transaction of the same block sees the
// raised counters although the database does not have them yet.
void DatabaseBlockchainCache::pushTransaction(const CachedTransaction& cachedTransaction, uint32_t blockIndex,
                                              uint16_t transactionIndex, BlockchainWriteBatch& batch) {
  const Transaction& transaction = cachedTransaction.getTransaction();
  const Crypto::Hash& transactionHash = cachedTransaction.getTransactionHash();
  logger(DEBUG) << "push transaction with hash " << hex(transactionHash);

  ExtendedTransactionInfo info;
  info.blockIndex = blockIndex;
  info.transactionIndex = transactionIndex;
  info.transactionHash = transactionHash;
  info.unlockTime = transaction.unlockTime;

  std::map<uint64_t, std::vector<PackedOutIndex>> outputsByAmount;
  std::set<uint64_t> newAmounts;
  for (uint16_t outputIndex = 0; outputIndex < transaction.outputs.size(); ++outputIndex) {
    const TransactionOutput& output = transaction.outputs[outputIndex];
    info.outputs.push_back(output.target);
    outputsByAmount[output.amount].push_back(PackedOutIndex(blockIndex, transactionIndex, outputIndex));

    // The returned count includes this output, so its global index is one less. For an amount with
    // 7 stored outputs, the first output here gets count 8 and index 7, the next one 9 and 8. A
    // count of 1 means that the amount had no output until now.
    int32_t count = updateKeyOutputCount(output.amount, 1);
    if (count == 1) {
      newAmounts.insert(output.amount);
    }
    uint32_t globalIndex = static_cast<uint32_t>(count - 1);
    info.globalIndexes.push_back(globalIndex);
    info.amountToKeyIndexes[output.amount].push_back(globalIndex);

    KeyOutputInfo outputInfo;
    // std::get throws if the target holds something other than a key output; the caller's catch
    // block then drops the counters raised so far.
    outputInfo.publicKey = std::get<KeyOutput>(output.target).key;
    outputInfo.transactionHash = transactionHash;
    outputInfo.unlockTime = transaction.unlockTime;
    outputInfo.outputIndex = outputIndex;
    batch.insertKeyOutputInfo(output.amount, globalIndex, outputInfo);
  }

  for (const auto& [amount, outputs] : outputsByAmount) {
    // A difference of 0 reads the count back unchanged. It already includes this transaction's
    // outputs: with 7 stored and 2 added, the batch receives the two new positions and the total
    // 9.
    batch.insertKeyOutputGlobalIndexes(amount, outputs, static_cast<uint32_t>(updateKeyOutputCount(amount, 0)));
  }

  if (!newAmounts.empty()) {
    // The amounts counter is certain to be loaded here. A count of 1 comes from an amount that
    // stood at 0, and updateKeyOutputCount loads the counter both when it reads such a 0 from the
    // database and when it finds the amount already cached. Without that, dereferencing the empty
    // optional would be undefined behaviour.
    batch.insertKeyOutputAmounts(newAmounts, *cachedKeyOutputAmountsCount);
  }

  Crypto::Hash paymentId;
  if (extractPaymentId(transaction.extra, paymentId)) {
    addPaymentIdTransaction(batch, transactionHash, paymentId);
  }

  uint64_t transactionsCount = getTransactionCount() + 1;
  batch.insertCachedTransaction(info, transactionsCount);
  cachedTransactionsCount = transactionsCount;
  logger(DEBUG) << "push transaction with hash " << hex(transactionHash) << " finished";
}

// Changes the in-memory count of an amount by diff and returns the new value, reading the stored
// count on first use. pushTransaction passes 1 for an output and 0 to look the count up;
// deleteKeyOutputRange passes a negative number. The database is not changed, so a caller has to
// put the matching records into its batch and call forgetCounters if that batch is not written.
int32_t DatabaseBlockchainCache::updateKeyOutputCount(uint64_t amount, int32_t diff) const {
  auto loadAmountsCount = [this] {
    if (!cachedKeyOutputAmountsCount) {
      BlockchainReadBatch batch;
      batch.requestKeyOutputAmountsCount();
      cachedKeyOutputAmountsCount = readDatabase(batch).getKeyOutputAmountsCount();
    }
  };

  auto entry = keyOutputCountByAmount.find(amount);
  if (entry == keyOutputCountByAmount.end()) {
    logger(TRACE) << "updateKeyOutputCount: failed to found key for amount, request database";
    const uint32_t count = readKeyOutputCount(amount);
    entry = keyOutputCountByAmount.emplace(amount, count).first;
    logger(TRACE) << "updateKeyOutputCount: database replied: amount " << amount << " value " << count;
    // Reached when the amount is not cached, which ends with the entry made just above. Three
    // outputs of one new amount in a block therefore raise the number of amounts by one, not by
    // three.
    if (count == 0) {
      loadAmountsCount();
      *cachedKeyOutputAmountsCount += 1;
    }
  } else {
    loadAmountsCount();
  }

  // Signed 64-bit arithmetic lets a negative difference lower the unsigned count: 12 with a
  // difference of -3 becomes 9.
  entry->second = static_cast<uint32_t>(static_cast<int64_t>(entry->second) + diff);
  return static_cast<int32_t>(entry->second);
}

// Several blocks can carry the same timestamp, so the record is a list that is read, extended and
// written back whole. The list comes from the database and not from the batch, which is enough
// because a push adds a single block per batch.
void DatabaseBlockchainCache::appendTimestampBlockHash(BlockchainWriteBatch& batch, uint64_t timestamp,
                                                       const Crypto::Hash& blockHash) {
  BlockchainReadBatch readBatch;
  readBatch.requestBlockHashesByTimestamp(timestamp);
  BlockchainReadResult result = readDatabase(readBatch);
  std::vector<Crypto::Hash> hashes;
  auto found = result.getBlockHashesByTimestamp().find(timestamp);
  if (found != result.getBlockHashesByTimestamp().end()) {
    hashes = found->second;
  }
  hashes.push_back(blockHash);
  batch.insertTimestamp(timestamp, hashes);
}

// The total handed to the batch counts both stored transactions and those pushed earlier in the
// block. With 4 stored and two transactions of the same payment id in this block, the first gets
// total 5 and the second 6. The database alone would give 5 for both.
void DatabaseBlockchainCache::addPaymentIdTransaction(BlockchainWriteBatch& batch, const Crypto::Hash& transactionHash,
                                                      const Crypto::Hash& paymentId) {
  BlockchainReadBatch readBatch;
  readBatch.requestTransactionCountByPaymentId(paymentId);
  BlockchainReadResult result = readDatabase(readBatch);
  auto found = result.getTransactionCountByPaymentIds().find(paymentId);
  uint32_t stored = found == result.getTransactionCountByPaymentIds().end() ? 0 : found->second;
  // Earlier transactions of the same block are in the batch, not yet in the database.
  uint32_t& earlierInBlock = blockPaymentIdCounts[paymentId];
  uint32_t count = stored + earlierInBlock;
  ++earlierInBlock;
  batch.insertPaymentId(transactionHash, paymentId, count + 1);
}

// Block and transaction queries

Crypto::Hash DatabaseBlockchainCache::getBlockHash(uint32_t blockIndex) const {
  if (blockIndex == getTopBlockIndex()) {
    return getTopBlockHash();
  }
  return readBlockInfo(blockIndex).blockHash;
}

// Stops at the top and treats a start above it as an empty answer, not an error: from block 8 with
// room for 5 hashes and a top of 10, it returns those of blocks 8, 9 and 10.
std::vector<Crypto::Hash> DatabaseBlockchainCache::getBlockHashes(uint32_t startBlockIndex, size_t maxCount) const {
  uint32_t top = getTopBlockIndex();
  if (startBlockIndex > top || maxCount == 0) {
    return {};
  }
  // The distance to the top is computed in 64 bits so that adding 1 cannot wrap; the smaller of
  // the two values then fits a uint32_t again.
  uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(maxCount, uint64_t{top} - startBlockIndex + 1));

  BlockchainReadBatch batch;
  for (uint32_t i = 0; i < count; ++i) {
    batch.requestCachedBlock(startBlockIndex + i);
  }
  BlockchainReadResult result = readDatabase(batch);
  const auto& found = result.getCachedBlocks();
  std::vector<Crypto::Hash> hashes;
  hashes.reserve(found.size());
  // Ascending; a record the store lacks is left out.
  for (uint32_t i = 0; i < count; ++i) {
    auto entry = found.find(startBlockIndex + i);
    if (entry != found.end()) {
      hashes.push_back(entry->second.blockHash);
    }
  }
  return hashes;
}

// False means that the hash has no record; a failed read throws, so it cannot pass for an unknown
// block.
bool DatabaseBlockchainCache::hasBlock(const Crypto::Hash& blockHash) const {
  BlockchainReadBatch batch;
  batch.requestBlockIndexByBlockHash(blockHash);
  std::error_code error = database.read(batch);
  if (error) {
    logger(ERROR) << "hasBlock failed, request to database failed: " << error.message();
    throw std::runtime_error(error.message());
  }
  return batch.extractResult().getBlockIndexesByBlockHashes().count(blockHash) != 0;
}

// The top hash is compared first, which spares a read for the newest block once that hash is
// cached. An unknown hash throws; findBlockIndexes and hasBlock are the ways to ask about a hash
// that may be absent.
uint32_t DatabaseBlockchainCache::getBlockIndex(const Crypto::Hash& blockHash) const {
  if (blockHash == getTopBlockHash()) {
    return getTopBlockIndex();
  }
  BlockchainReadBatch batch;
  batch.requestBlockIndexByBlockHash(blockHash);
  BlockchainReadResult result = readDatabase(batch);
  auto found = result.getBlockIndexesByBlockHashes().find(blockHash);
  if (found == result.getBlockIndexesByBlockHashes().end()) {
    throw std::runtime_error("no such block");
  }
  return found->second;
}

std::vector<std::optional<uint32_t>>
DatabaseBlockchainCache::findBlockIndexes(const std::vector<Crypto::Hash>& blockHashes) const {
  // Entry i answers blockHashes[i]. The list starts out filled with empty optionals, so an unknown
  // hash needs no step of its own and a repeated hash is answered at both places.
  std::vector<std::optional<uint32_t>> indexes(blockHashes.size());
  if (blockHashes.empty()) {
    return indexes;
  }

  // One read for all: each separate read costs a batch and a store lookup of its own.
  BlockchainReadBatch batch;
  for (const Crypto::Hash& hash : blockHashes) {
    batch.requestBlockIndexByBlockHash(hash);
  }
  BlockchainReadResult result = readDatabase(batch);
  const auto& found = result.getBlockIndexesByBlockHashes();
  for (size_t i = 0; i < blockHashes.size(); ++i) {
    auto entry = found.find(blockHashes[i]);
    if (entry != found.end()) {
      indexes[i] = entry->second;
    }
  }

  return indexes;
}

std::vector<RawBlock> DatabaseBlockchainCache::getBlocksByIndexes(const std::vector<uint32_t>& blockIndexes) const {
  std::vector<RawBlock> blocks;
  if (blockIndexes.empty()) {
    return blocks;
  }

  BlockchainReadBatch batch;
  for (uint32_t blockIndex : blockIndexes) {
    batch.requestRawBlock(blockIndex);
  }
  BlockchainReadResult result = readDatabase(batch);
  const auto& found = result.getRawBlocks();
  blocks.reserve(blockIndexes.size());
  for (uint32_t blockIndex : blockIndexes) {
    // The answer has to match the request one to one, repeats included, so a missing block makes
    // at() throw std::out_of_range. getBlockHashes, in contrast, leaves such gaps out.
    blocks.push_back(found.at(blockIndex));
  }

  return blocks;
}

RawBlock DatabaseBlockchainCache::getBlockByIndex(uint32_t blockIndex) const {
  BlockchainReadBatch batch;
  batch.requestRawBlock(blockIndex);
  BlockchainReadResult result = readDatabase(batch);
  return result.getRawBlocks().at(blockIndex);
}

DatabaseBlockchainCache::PushedBlockInfoWithTimestamp
DatabaseBlockchainCache::readPushedBlockInfo(uint32_t blockIndex) const {
  // Rebuilds what pushBlock was given from the stored running totals: 1050 coins at this block and
  // 1000 at the one before give 50 generated coins, and the difficulty is found likewise. The
  // predecessor's info is needed for that, so split reads the blocks it moves before deletions
  // reach the database. Block 0 has no predecessor and is compared with NULL_CACHED_BLOCK_INFO.
  BlockchainReadBatch batch;
  batch.requestRawBlock(blockIndex).requestCachedBlock(blockIndex).requestSpentKeyImagesByBlock(blockIndex);
  if (blockIndex > 0) {
    batch.requestCachedBlock(blockIndex - 1);
  }
  BlockchainReadResult result = readDatabase(batch);

  const CachedBlockInfo& info = result.getCachedBlocks().at(blockIndex);
  const CachedBlockInfo& previous =
      blockIndex > 0 ? result.getCachedBlocks().at(blockIndex - 1) : NULL_CACHED_BLOCK_INFO;

  PushedBlockInfoWithTimestamp pushed;
  pushed.pushedBlockInfo.rawBlock = result.getRawBlocks().at(blockIndex);
  pushed.pushedBlockInfo.blockSize = info.blockSize;
  pushed.pushedBlockInfo.generatedCoins = info.alreadyGeneratedCoins - previous.alreadyGeneratedCoins;
  pushed.pushedBlockInfo.blockDifficulty = info.cumulativeDifficulty - previous.cumulativeDifficulty;
  // The genesis block spends nothing and has no list of spent key images.
  auto spent = result.getSpentKeyImagesByBlock().find(blockIndex);
  if (spent != result.getSpentKeyImagesByBlock().end()) {
    pushed.pushedBlockInfo.validatorState.spentKeyImages.insert(spent->second.begin(), spent->second.end());
  } else if (blockIndex != 0) {
    throw std::out_of_range("no spent key images record of block " + std::to_string(blockIndex));
  }
  pushed.timestamp = info.timestamp;
  return pushed;
}

PushedBlockInfo DatabaseBlockchainCache::getPushedBlockInfo(uint32_t blockIndex) const {
  return readPushedBlockInfo(blockIndex).pushedBlockInfo;
}

uint64_t DatabaseBlockchainCache::getCurrentCumulativeDifficulty(uint32_t blockIndex) const {
  return readBlockInfo(blockIndex).cumulativeDifficulty;
}

uint64_t DatabaseBlockchainCache::getCurrentCumulativeDifficulty() const {
  return getCurrentCumulativeDifficulty(getTopBlockIndex());
}

uint64_t DatabaseBlockchainCache::getAlreadyGeneratedCoins(uint32_t blockIndex) const {
  return readBlockInfo(blockIndex).alreadyGeneratedCoins;
}

uint64_t DatabaseBlockchainCache::getAlreadyGeneratedCoins() const {
  return getAlreadyGeneratedCoins(getTopBlockIndex());
}

uint64_t DatabaseBlockchainCache::getAlreadyGeneratedTransactions(uint32_t blockIndex) const {
  return readBlockInfo(blockIndex).alreadyGeneratedTransactions;
}

bool DatabaseBlockchainCache::hasTransaction(const Crypto::Hash& transactionHash) const {
  BlockchainReadBatch batch;
  batch.requestCachedTransaction(transactionHash);
  std::error_code error = database.read(batch);
  if (error) {
    logger(ERROR) << "hasTransaction failed, request to database failed: " << error.message();
    throw std::runtime_error(error.message());
  }
  return batch.extractResult().getCachedTransactions().count(transactionHash) != 0;
}

uint32_t DatabaseBlockchainCache::getBlockIndexContainingTransaction(const Crypto::Hash& transactionHash) const {
  BlockchainReadBatch batch;
  batch.requestCachedTransaction(transactionHash);
  // at() throws std::out_of_range for an unknown transaction; hasTransaction answers whether there
  // is one.
  return readDatabase(batch).getCachedTransactions().at(transactionHash).blockIndex;
}

// Index 0 is the miner transaction, which lies inside the block itself and not in the list, so the
// block is parsed and that part serialized again. The others are shifted by one: transaction 3 is
// entry 2 of the list. An index past the end makes at() throw std::out_of_range.
BinaryArray DatabaseBlockchainCache::transactionBinaryFromRawBlock(const RawBlock& rawBlock,
                                                                   uint32_t transactionIndex) const {
  if (transactionIndex == 0) {
    BlockTemplate block = parseBinaryArray<BlockTemplate>(rawBlock.block);
    return makeBinaryArray(block.baseTransaction);
  }
  return rawBlock.transactions.at(transactionIndex - 1);
}

// Works in two reads, because the transaction's record names the block and the place within it
// that the second read needs. A record missing at either stage is logged and gives an empty array,
// while a failed read throws.
BinaryArray DatabaseBlockchainCache::getRawTransaction(const Crypto::Hash& transactionHash) const {
  BlockchainReadBatch batch;
  batch.requestCachedTransaction(transactionHash);
  BlockchainReadResult first = readDatabase(batch);
  auto transaction = first.getCachedTransactions().find(transactionHash);
  if (transaction == first.getCachedTransactions().end()) {
    logger(ERROR) << "detected missing transaction for hash " << hex(transactionHash) << " in getRawTransaction";
    return {};
  }
  uint32_t blockIndex = transaction->second.blockIndex;
  uint32_t transactionIndex = transaction->second.transactionIndex;

  batch.requestRawBlock(blockIndex);
  BlockchainReadResult second = readDatabase(batch);
  auto rawBlock = second.getRawBlocks().find(blockIndex);
  if (rawBlock == second.getRawBlocks().end()) {
    logger(ERROR) << "detected missing transaction for hash " << hex(transactionHash) << " in getRawTransaction";
    return {};
  }
  return transactionBinaryFromRawBlock(rawBlock->second, transactionIndex);
}

BinaryArray DatabaseBlockchainCache::getRawTransaction(uint32_t blockIndex, uint32_t transactionIndex) const {
  return transactionBinaryFromRawBlock(getBlockByIndex(blockIndex), transactionIndex);
}

std::vector<BinaryArray>
DatabaseBlockchainCache::getRawTransactions(const std::vector<Crypto::Hash>& transactionHashes) const {
  std::vector<Crypto::Hash> missed;
  return getRawTransactions(transactionHashes, missed);
}

std::vector<BinaryArray>
DatabaseBlockchainCache::getRawTransactions(const std::vector<Crypto::Hash>& transactionHashes,
                                            std::vector<Crypto::Hash>& missedTransactions) const {
  std::vector<BinaryArray> transactions;
  getRawTransactions(transactionHashes, transactions, missedTransactions);
  return transactions;
}

// Needs two reads however many hashes are asked for: one for the transaction records, one for the
// blocks they name. Both output lists are appended to in request order. Asking for A, B and C with
// B unknown adds A and C to transactions and B to missedTransactions, so after a miss the places
// in transactions no longer match those in the request.
void DatabaseBlockchainCache::getRawTransactions(const std::vector<Crypto::Hash>& transactionHashes,
                                                 std::vector<BinaryArray>& transactions,
                                                 std::vector<Crypto::Hash>& missedTransactions) const {
  BlockchainReadBatch batch;
  for (const Crypto::Hash& hash : transactionHashes) {
    batch.requestCachedTransaction(hash);
  }
  BlockchainReadResult records = readDatabase(batch);
  for (const auto& entry : records.getCachedTransactions()) {
    batch.requestRawBlock(entry.second.blockIndex);
  }
  BlockchainReadResult blocks = readDatabase(batch);

  for (const Crypto::Hash& hash : transactionHashes) {
    auto record = records.getCachedTransactions().find(hash);
    // The end iterator stands for both kinds of miss, an unknown hash and an absent block, so the
    // one test below covers them. The record may be dereferenced after that test, and not before.
    auto rawBlock = record == records.getCachedTransactions().end()
                        ? blocks.getRawBlocks().end()
                        : blocks.getRawBlocks().find(record->second.blockIndex);
    if (rawBlock == blocks.getRawBlocks().end()) {
      logger(DEBUG) << "detected missing transaction for hash " << hex(hash) << " in getRawTransaction";
      missedTransactions.push_back(hash);
      continue;
    }
    transactions.push_back(transactionBinaryFromRawBlock(rawBlock->second, record->second.transactionIndex));
  }
}

// A failed read and an unknown transaction both give false and leave globalIndexes as it was; on
// success its former content is replaced, not extended.
bool DatabaseBlockchainCache::getTransactionGlobalIndexes(const Crypto::Hash& transactionHash,
                                                          std::vector<uint32_t>& globalIndexes) const {
  BlockchainReadBatch batch;
  batch.requestCachedTransaction(transactionHash);
  if (database.read(batch)) {
    logger(DEBUG) << "getTransactionGlobalIndexes failed: failed to read database";
    return false;
  }
  BlockchainReadResult result = batch.extractResult();
  auto found = result.getCachedTransactions().find(transactionHash);
  if (found == result.getCachedTransactions().end()) {
    logger(DEBUG) << "getTransactionGlobalIndexes failed: cached transaction for hash " << hex(transactionHash)
                  << " not present";
    return false;
  }
  globalIndexes = found->second.globalIndexes;
  return true;
}

std::vector<Crypto::Hash>
DatabaseBlockchainCache::getTransactionHashesByPaymentId(const Crypto::Hash& paymentId) const {
  // The count is read first because it tells which ordinals to ask for: a count of 3 leads to
  // requests for ordinals 0, 1 and 2 in a second read. The hashes come back in ordinal order, and
  // an ordinal without a record is passed over.
  BlockchainReadBatch countBatch;
  countBatch.requestTransactionCountByPaymentId(paymentId);
  BlockchainReadResult countResult = readDatabase(countBatch);
  auto count = countResult.getTransactionCountByPaymentIds().find(paymentId);
  if (count == countResult.getTransactionCountByPaymentIds().end() || count->second == 0) {
    return {};
  }

  BlockchainReadBatch batch;
  for (uint32_t ordinal = 0; ordinal < count->second; ++ordinal) {
    batch.requestTransactionHashByPaymentId(paymentId, ordinal);
  }
  BlockchainReadResult result = readDatabase(batch);
  std::vector<Crypto::Hash> hashes;
  hashes.reserve(result.getTransactionHashesByPaymentIds().size());
  for (uint32_t ordinal = 0; ordinal < count->second; ++ordinal) {
    auto found = result.getTransactionHashesByPaymentIds().find(PaymentIdOrdinalKey(paymentId, ordinal));
    if (found != result.getTransactionHashesByPaymentIds().end()) {
      hashes.push_back(found->second);
    }
  }
  return hashes;
}

// A key image without a record is unspent. For one with a record, isSpentAt weighs the block it
// was spent in against the reference index, so the existence of a record does not settle the
// answer by itself. The overload without an index takes the top block as reference.
bool DatabaseBlockchainCache::checkIfSpent(const Crypto::KeyImage& keyImage, uint32_t blockIndex) const {
  BlockchainReadBatch batch;
  batch.requestBlockIndexBySpentKeyImage(keyImage);
  std::error_code error = database.read(batch);
  if (error) {
    // A key image must never look unspent because its record could not be read.
    logger(ERROR) << "checkIfSpent failed, request to database failed: " << error.message();
    throw std::runtime_error(error.message());
  }
  BlockchainReadResult result = batch.extractResult();
  auto found = result.getBlockIndexesBySpentKeyImages().find(keyImage);
  return found != result.getBlockIndexesBySpentKeyImages().end() && SegmentRules::isSpentAt(found->second, blockIndex);
}

bool DatabaseBlockchainCache::checkIfSpent(const Crypto::KeyImage& keyImage) const {
  return checkIfSpent(keyImage, getTopBlockIndex());
}

bool DatabaseBlockchainCache::isTransactionSpendTimeUnlocked(uint64_t unlockTime, uint32_t blockIndex) const {
  return SegmentRules::isSpendTimeUnlocked(currency, unlockTime, blockIndex, SegmentRules::wallClockNow());
}

bool DatabaseBlockchainCache::isTransactionSpendTimeUnlocked(uint64_t unlockTime) const {
  return isTransactionSpendTimeUnlocked(unlockTime, getTopBlockIndex());
}

// Answers from day records and not from the timestamps of single blocks, so the result is a
// starting point at day precision. Timestamp 200000 looks under day 172800 and, if that has no
// record, under 86400, and so on back to the genesis block's day. When no record turns up the
// answer is block 0.
uint32_t DatabaseBlockchainCache::getTimestampLowerBoundBlockIndex(uint64_t timestamp) const {
  uint64_t day = roundToMidnight(timestamp);
  // No day after the top block's has a record, nor a day before the genesis block's.
  day = std::min(day, roundToMidnight(readBlockInfo(getTopBlockIndex()).timestamp));
  uint64_t firstDay = roundToMidnight(currency.genesisBlock().timestamp);
  // The test for 0 comes first because subtracting a day from 0 would wrap the unsigned value to a
  // huge one; that matters if the genesis block's day is 0.
  while (day != 0 && day >= firstDay) {
    auto closest = requestClosestBlockIndexByTimestamp(day, database);
    if (!closest.first) {
      logger(DEBUG) << "getTimestampLowerBoundBlockIndex failed: failed to read database";
      throw std::runtime_error("Couldn't get closest to timestamp block index");
    }
    if (closest.second) {
      return *closest.second;
    }
    day -= SECONDS_PER_DAY;
  }
  return 0;
}

// Returns block hashes, not indexes, in ascending order of timestamp; blocks of the same second
// keep the order of their stored list. The interval starts at timestampBegin and its end is
// exclusive, and an interval of zero seconds is empty.
std::vector<Crypto::Hash> DatabaseBlockchainCache::getBlockIndexesByTimestamp(uint64_t timestampBegin,
                                                                              uint64_t secondsCount) const {
  std::vector<Crypto::Hash> hashes;
  if (secondsCount == 0) {
    return hashes;
  }

  // No stored block carries a timestamp later than this: the clock or the top block,
  // whichever is later, plus the larger future limit. The interval is cut there, so its
  // cost follows the chain rather than the seconds asked for.
  uint64_t now = SegmentRules::wallClockNow();
  uint64_t latest = std::max(now, readBlockInfo(getTopBlockIndex()).timestamp);
  latest = saturatingAdd(latest, std::max(currency.blockFutureTimeLimit(), currency.blockFutureTimeLimitV5()));
  // roundToMidnight throws above the int64_t maximum. This limit keeps both the start and the last
  // second of the interval within what it accepts, even when the addition above has saturated.
  latest = std::min(latest, static_cast<uint64_t>(std::numeric_limits<int64_t>::max()));
  uint64_t end = std::min(SegmentRules::timestampIntervalEnd(timestampBegin, secondsCount), saturatingAdd(latest, 1));
  if (timestampBegin >= end) {
    return hashes;
  }

  // Days without a day record hold no block; the seconds of the others are read a day at
  // a time.
  uint64_t firstDay = roundToMidnight(timestampBegin);
  uint64_t lastDay = roundToMidnight(end - 1);
  for (uint64_t dayChunk = firstDay; dayChunk <= lastDay; dayChunk += SECONDS_PER_DAY * SECONDS_PER_DAY) {
    BlockchainReadBatch dayBatch;
    // A chunk spans 86400 days, so its last midnight is the first one plus 86399 days, unless the
    // interval ends sooner.
    uint64_t chunkEnd = std::min(lastDay, dayChunk + SECONDS_PER_DAY * (SECONDS_PER_DAY - 1));
    for (uint64_t day = dayChunk; day <= chunkEnd; day += SECONDS_PER_DAY) {
      dayBatch.requestClosestTimestampBlockIndex(day);
    }
    BlockchainReadResult days = readDatabase(dayBatch);
    std::vector<uint64_t> daysWithBlocks;
    for (const auto& entry : days.getClosestTimestampBlockIndex()) {
      daysWithBlocks.push_back(entry.first);
    }
    // The order of entries in the read result is not relied on; sorting the days here and the
    // seconds below is what makes the returned hashes ascend in time.
    std::sort(daysWithBlocks.begin(), daysWithBlocks.end());

    for (uint64_t day : daysWithBlocks) {
      // The first and last day are cut to the interval. For seconds 86300 to 86499, day 0 is read
      // from 86300 up to 86399 and day 86400 from 86400 up to 86499.
      uint64_t first = std::max(day, timestampBegin);
      uint64_t last = std::min(day + SECONDS_PER_DAY, end);
      BlockchainReadBatch batch;
      for (uint64_t second = first; second < last; ++second) {
        batch.requestBlockHashesByTimestamp(second);
      }
      BlockchainReadResult result = readDatabase(batch);
      // Holds pointers into result and so avoids copying the lists; they are used up before result
      // goes out of scope at the end of this turn.
      std::map<uint64_t, const std::vector<Crypto::Hash>*> ordered;
      for (const auto& entry : result.getBlockHashesByTimestamp()) {
        ordered.emplace(entry.first, &entry.second);
      }
      for (const auto& entry : ordered) {
        hashes.insert(hashes.end(), entry.second->begin(), entry.second->end());
      }
    }

    if (chunkEnd == lastDay) {
      break;
    }
  }
  return hashes;
}

// Key outputs and random outputs

ExtractOutputKeysResult DatabaseBlockchainCache::extractKeyOutputs(uint64_t amount, uint32_t blockIndex,
                                                                   const std::vector<uint32_t>& globalIndexes,
                                                                   OutputKeyVisitor visitor) const {
  // An empty request succeeds without a read and without a call to the visitor.
  if (globalIndexes.empty()) {
    return ExtractOutputKeysResult::SUCCESS;
  }

  // The position is read with the output, so the visitor learns where the output lies; both
  // in one read.
  const std::vector<KeyOutputKey> keys = keyOutputKeys(amount, globalIndexes);
  RecordListReadBatch<KeyOutputKey, PackedOutIndex> positions(DB::KEY_OUTPUT_GLOBAL_INDEXES_PREFIX, keys);
  RecordListReadBatch<KeyOutputKey, KeyOutputInfo> outputs(DB::KEY_OUTPUT_INFO_PREFIX, keys);
  RecordListPairReadBatch batch(positions, outputs);
  readDatabase(static_cast<IReadBatch&>(batch));

  // In request order, a repeated index each time, as a memory segment answers. One record
  // serves every output, so that its list of outputs is allocated once; only its last entry
  // holds a key, the others are default targets.
  CachedTransactionInfo transaction;
  for (size_t i = 0; i < globalIndexes.size(); ++i) {
    const uint32_t globalIndex = globalIndexes[i];
    const KeyOutputInfo* output = outputs.findAsked(i);
    const PackedOutIndex* position = positions.findAsked(i);
    if (output == nullptr || position == nullptr) {
      logger(DEBUG) << "extractKeyOutputs failed : no key output for amount " << amount << " with global index "
                    << globalIndex;
      return ExtractOutputKeysResult::INVALID_GLOBAL_INDEX;
    }
    // An output that exists but lies above the reference block is reported with the same code as
    // one that does not exist. The visitor has already been called for the outputs before it, so
    // lists that a visitor fills can be partly filled when the extraction fails.
    if (SegmentRules::liesAboveReference(*position, blockIndex)) {
      logger(DEBUG) << "extractKeyOutputs failed : key output for amount " << amount << " with global index "
                    << globalIndex << " lies above the reference block index " << blockIndex;
      return ExtractOutputKeysResult::INVALID_GLOBAL_INDEX;
    }

    const KeyOutputInfo& info = *output;
    transaction.blockIndex = position->blockIndex();
    transaction.transactionIndex = position->transactionIndex();
    transaction.transactionHash = info.transactionHash;
    transaction.unlockTime = info.unlockTime;
    // The last entry still holds the previous output's key. If that was output 1 and the next one
    // is output 4, the resize would keep entry 1 as it is and leave an old key in the middle of
    // the list.
    if (!transaction.outputs.empty()) {
      transaction.outputs.back() = OutputTarget();
    }
    // The list is made just long enough for the output to stand at its own index: output 4 gives
    // five entries, so a visitor can look it up by the index in its position.
    transaction.outputs.resize(size_t{info.outputIndex} + 1);
    transaction.outputs.back() = KeyOutput{info.publicKey};

    ExtractOutputKeysResult visited = visitor(transaction, *position, globalIndex);
    if (visited != ExtractOutputKeysResult::SUCCESS) {
      logger(DEBUG) << "extractKeyOutputs failed : callback returned error";
      return visited;
    }
  }
  return ExtractOutputKeysResult::SUCCESS;
}

ExtractOutputKeysResult
DatabaseBlockchainCache::extractKeyOutputKeys(uint64_t amount, uint32_t blockIndex,
                                              const std::vector<uint32_t>& globalIndexes,
                                              std::vector<Crypto::PublicKey>& publicKeys) const {
  // One clock reading serves the whole ring.
  const uint64_t now = SegmentRules::wallClockNow();
  return extractKeyOutputs(amount, blockIndex, globalIndexes,
                           [this, blockIndex, now, &publicKeys](const CachedTransactionInfo& transaction,
                                                                PackedOutIndex index, uint32_t globalIndex) {
                             // takeOutputKey decides whether the output may be used at this
                             // reference block and time. A result other than success is passed
                             // back and ends the whole extraction, with the keys taken before it
                             // left in publicKeys.
                             ExtractOutputKeysResult taken =
                                 SegmentRules::takeOutputKey(currency, transaction, index, blockIndex, now, publicKeys);
                             if (taken == ExtractOutputKeysResult::OUTPUT_LOCKED) {
                               logger(DEBUG) << "extractKeyOutputKeys: output " << globalIndex << " is locked";
                             }
                             return taken;
                           });
}

ExtractOutputKeysResult
DatabaseBlockchainCache::extractKeyOutputKeys(uint64_t amount, const std::vector<uint32_t>& globalIndexes,
                                              std::vector<Crypto::PublicKey>& publicKeys) const {
  return extractKeyOutputKeys(amount, getTopBlockIndex(), globalIndexes, publicKeys);
}

ExtractOutputKeysResult DatabaseBlockchainCache::extractKeyOutputReferences(
    uint64_t amount, const std::vector<uint32_t>& globalIndexes,
    std::vector<std::pair<Crypto::Hash, size_t>>& outputReferences) const {
  // This visitor does not look at the unlock time and accepts what it is shown, so references to
  // locked outputs are returned as well.
  return extractKeyOutputs(
      amount, getTopBlockIndex(), globalIndexes,
      [&outputReferences](const CachedTransactionInfo& transaction, PackedOutIndex index, uint32_t) {
        outputReferences.emplace_back(transaction.transactionHash, index.outputIndex());
        return ExtractOutputKeysResult::SUCCESS;
      });
}

ExtractOutputKeysResult
DatabaseBlockchainCache::extractKeyOutputIndexes(uint64_t amount, const std::vector<uint32_t>& globalIndexes,
                                                 std::vector<PackedOutIndex>& outIndexes) const {
  // An unknown index and a failed read lead to the same result code here, and positions are
  // returned without comparing them with a reference block.
  if (!readPackedOutIndexes(amount, globalIndexes, outIndexes, database)) {
    logger(ERROR) << "extractKeyOtputIndexes failed: failed to read database";
    return ExtractOutputKeysResult::INVALID_GLOBAL_INDEX;
  }
  return ExtractOutputKeysResult::SUCCESS;
}

// Counts the outputs of the amount in blocks strictly below blockIndex. Global indexes are handed
// out in chain order, so the block index does not fall as the global index rises, and a binary
// search finds the boundary. For outputs in blocks 3, 5, 5 and 9 and a blockIndex of 5, the
// middles 2, 1 and 0 are examined and the answer is 1. An index above the top takes in the whole
// stored count.
uint32_t DatabaseBlockchainCache::getKeyOutputsCountForAmount(uint64_t amount, uint32_t blockIndex) const {
  uint32_t total = readKeyOutputCountForAmount(amount, database);
  uint32_t result = total;
  // Every stored output lies at or below the top.
  if (blockIndex <= getTopBlockIndex()) {
    uint32_t low = 0;
    uint32_t high = total;
    // Outputs before low lie below blockIndex and those from high on do not; the search ends when
    // the two meet. A turn costs one database read, about 20 for a million outputs.
    while (low < high) {
      uint32_t middle = low + (high - low) / 2;
      if (readKeyOutputPosition(amount, middle, database).blockIndex() < blockIndex) {
        low = middle + 1;
      } else {
        high = middle;
      }
    }
    result = low;
  }
  logger(DEBUG) << "Key outputs count for amount " << amount << " is " << result << " by block index " << blockIndex;
  return result;
}

// Draws random global indexes and keeps those whose transaction is unlocked and fit as a decoy at
// blockIndex. Rejected draws are made up for in the next round: with 5 wanted and 2 of the first 5
// rejected, the second round draws 2 more. The result can be shorter than count, either because
// the amount has fewer outputs or because the generator runs out.
std::vector<uint32_t> DatabaseBlockchainCache::getRandomOutsByAmount(uint64_t amount, size_t count,
                                                                     uint32_t blockIndex) const {
  const uint32_t total = readKeyOutputCount(amount);

  // No more can be picked than exist: a count of 10 for an amount with 3 outputs sets out to pick
  // 3. An unused amount gives 0 and the loop does not start.
  size_t toPick = std::min<size_t>(count, total);
  std::vector<uint32_t> result;
  result.reserve(toPick);
  Crypto::ShuffleGenerator generator(total);
  const uint64_t now = SegmentRules::wallClockNow();

  bool sequenceEnded = false;
  while (toPick > 0 && !sequenceEnded) {
    std::vector<uint32_t> drawn;
    drawn.reserve(toPick);
    try {
      for (size_t i = 0; i < toPick; ++i) {
        drawn.push_back(generator());
      }
    } catch (const Crypto::SequenceEnded&) {
      // The indexes drawn before the end are still examined below.
      logger(TRACE) << "getRandomOutsByAmount: generator reached sequence end";
      sequenceEnded = true;
    }
    if (drawn.empty()) {
      break;
    }

    std::vector<PackedOutIndex> positions;
    if (extractKeyOutputIndexes(amount, drawn, positions) != ExtractOutputKeysResult::SUCCESS) {
      logger(DEBUG) << "getRandomOutsByAmount: failed to extract key output indexes";
      throw std::runtime_error("Invalid output index");
    }

    // The unlock time belongs to the transaction and not to the output's position, hence the chain
    // of reads from position to hash to unlock info. The lists stay parallel: entry i of
    // positions, transactionHashes and transactions belongs to drawn[i], which the loop below
    // depends on. A broken link throws, since entries after it would be paired with the wrong
    // output.
    std::vector<Crypto::Hash> transactionHashes;
    std::vector<TransactionUnlockInfo> transactions;
    if (!readTransactionHashesOfOutputs(positions, transactionHashes, database) ||
        !readTransactionUnlockInfos(transactionHashes, transactions, database)) {
      logger(TRACE) << "getRandomOutsByAmount: requestExtendedTransactionInfos failed";
      throw std::runtime_error("Error while requesting transactions");
    }

    for (size_t i = 0; i < transactions.size(); ++i) {
      if (SegmentRules::isSpendTimeUnlocked(currency, transactions[i].unlockTime, blockIndex, now) &&
          SegmentRules::isDecoyCandidate(currency, transactions[i].blockIndex, blockIndex)) {
        result.push_back(drawn[i]);
        // Lowering the number inside the loop is possible because the loop runs over transactions.
        // A round draws no more indexes than were still wanted, so the unsigned value cannot fall
        // below 0.
        --toPick;
      }
    }
  }
  return result;
}

// Last-block windows and difficulty

void DatabaseBlockchainCache::loadRecentBlockInfos() {
  // Without this a restarted node would read every window from the database until it has
  // pushed as many blocks as the windows span.
  // A record missing from the store would shift every position after it: then the cache
  // stays empty and the windows come from the database, as they would have anyway.
  const uint32_t top = getTopBlockIndex();
  std::vector<CachedBlockInfo> infos = readBlockInfosFromDatabase(top, recentBlockInfosLimit, true);
  // A young chain has fewer blocks than the limit: with a top index of 9 and a limit of 100, 10
  // records are the full set. Any smaller number means that a record is missing.
  if (infos.size() == std::min<uint64_t>(recentBlockInfosLimit, uint64_t{top} + 1)) {
    recentBlockInfos.assign(infos.begin(), infos.end());
  }
}

// Gives the offset into recentBlockInfos and the number of entries that fall in the window of
// count blocks ending at blockIndex; {0, 0} means that the cache has none of them. The window may
// reach further back than the cache, in which case just its newest part is described and
// getLastUnits reads the rest from the database.
std::pair<size_t, size_t> DatabaseBlockchainCache::recentBlockInfosRange(uint32_t blockIndex, size_t count,
                                                                         bool useGenesis) const {
  size_t cachedCount = recentBlockInfos.size();
  if (cachedCount == 0) {
    return {0, 0};
  }
  uint32_t top = getTopBlockIndex();
  // The deque ends at the top, so its length gives the oldest cached block: with a top of 100 and
  // 50 entries it is block 51.
  uint32_t start = top - static_cast<uint32_t>(cachedCount) + 1;
  uint64_t taken = std::min<uint64_t>(count, cachedCount);
  if (start > blockIndex || taken == 0) {
    return {0, 0};
  }
  taken = std::min<uint64_t>(taken, uint64_t{blockIndex} - start + 1);
  // With the cache starting at block 51, a window of 10 blocks ending at block 90 gives 90 - 10 -
  // 51 + 1 = 30; entries 30 to 39 are blocks 81 to 90. When the window takes in the first entry,
  // the unsigned value wraps before the final addition and comes back to exactly 0.
  uint64_t offset = uint64_t{blockIndex} - taken - start + 1;
  // Entry 0 is the genesis block if the cache reaches down to block 0, so leaving that block out
  // means starting one entry later with one entry less.
  if (!useGenesis && start == 0 && offset == 0) {
    offset = 1;
    --taken;
  }
  if (offset >= cachedCount || taken == 0) {
    return {0, 0};
  }
  return {static_cast<size_t>(offset), static_cast<size_t>(taken)};
}

// Returns the infos of up to count blocks ending at blockIndex, oldest first. Ten blocks ending at
// block 5 are cut to six, 0 to 5, and to five, 1 to 5, without the genesis block. Block 0 without
// the genesis block, or a count of 0, puts the first index above blockIndex and gives an empty
// list.
std::vector<CachedBlockInfo> DatabaseBlockchainCache::readBlockInfosFromDatabase(uint32_t blockIndex, uint64_t count,
                                                                                 bool useGenesis) const {
  uint64_t length = std::min<uint64_t>(count, uint64_t{blockIndex} + 1);
  uint64_t first = uint64_t{blockIndex} - length + 1;
  if (first == 0 && !useGenesis) {
    first = 1;
  }
  std::vector<CachedBlockInfo> infos;
  if (first > blockIndex) {
    return infos;
  }
  uint64_t remaining = uint64_t{blockIndex} - first + 1;
  infos.reserve(remaining);
  while (remaining > 0) {
    uint32_t chunk = static_cast<uint32_t>(std::min<uint64_t>(remaining, BLOCK_INFOS_CHUNK));
    std::vector<uint32_t> indexes(chunk);
    for (uint32_t i = 0; i < chunk; ++i) {
      indexes[i] = static_cast<uint32_t>(first + i);
    }
    RecordListReadBatch<uint32_t, CachedBlockInfo> batch(DB::CACHED_BLOCK_BY_INDEX_PREFIX, indexes);
    readDatabase(static_cast<IReadBatch&>(batch));
    // In index order; a record missing from the store is left out.
    for (uint32_t i = 0; i < chunk; ++i) {
      if (const CachedBlockInfo* found = batch.findAsked(i)) {
        infos.push_back(*found);
      }
    }
    first += chunk;
    remaining -= chunk;
  }
  return infos;
}

// Shared by the windows of timestamps, sizes and cumulative difficulties, which differ in the
// selector that picks the field. The values come oldest first. A window is cut at block 0 and,
// without useGenesis, at block 1, so the result can be shorter than count.
std::vector<uint64_t> DatabaseBlockchainCache::getLastUnits(size_t count, uint32_t blockIndex, bool useGenesis,
                                                            BlockInfoSelector selector) const {
  std::vector<uint64_t> units;
  if (count == 0) {
    return units;
  }
  // An index above the top reads the top.
  blockIndex = std::min(blockIndex, getTopBlockIndex());

  uint64_t length = std::min<uint64_t>(count, uint64_t{blockIndex} + 1);
  uint64_t first = uint64_t{blockIndex} - length + 1;
  if (first == 0 && !useGenesis) {
    first = 1;
  }
  if (first > blockIndex) {
    return units;
  }
  // Computed again because leaving out the genesis block may have moved the start; the comparison
  // with the cached part needs the true number of blocks.
  length = uint64_t{blockIndex} - first + 1;

  // The newest from the cache in place, the older ones from the store.
  const auto [cachedFirst, cachedCount] = recentBlockInfosRange(blockIndex, count, useGenesis);
  units.reserve(length);
  if (cachedCount < length) {
    // The cached entries are the newest of the window, so the database part ends just below them.
    // For 150 blocks ending at block 1000 with 100 of them cached, block 900 becomes the end of a
    // read of 50 blocks, 851 to 900. The older values go in first to keep the order.
    uint32_t olderTop = blockIndex - static_cast<uint32_t>(cachedCount);
    for (const CachedBlockInfo& info : readBlockInfosFromDatabase(olderTop, length - cachedCount, useGenesis)) {
      units.push_back(selector(info));
    }
  }
  const auto cached = recentBlockInfos.begin() + static_cast<std::ptrdiff_t>(cachedFirst);
  for (auto info = cached; info != cached + static_cast<std::ptrdiff_t>(cachedCount); ++info) {
    units.push_back(selector(*info));
  }
  return units;
}

std::vector<uint64_t> DatabaseBlockchainCache::getLastTimestamps(size_t count, uint32_t blockIndex,
                                                                 bool useGenesis) const {
  return getLastUnits(count, blockIndex, useGenesis, [](const CachedBlockInfo& info) { return info.timestamp; });
}

std::vector<uint64_t> DatabaseBlockchainCache::getLastTimestamps(size_t count) const {
  return getLastTimestamps(count, getTopBlockIndex(), true);
}

std::vector<uint64_t> DatabaseBlockchainCache::getLastBlocksSizes(size_t count, uint32_t blockIndex,
                                                                  bool useGenesis) const {
  return getLastUnits(count, blockIndex, useGenesis,
                      [](const CachedBlockInfo& info) { return uint64_t{info.blockSize}; });
}

std::vector<uint64_t> DatabaseBlockchainCache::getLastBlocksSizes(size_t count) const {
  return getLastBlocksSizes(count, getTopBlockIndex(), true);
}

std::vector<uint64_t> DatabaseBlockchainCache::getLastCumulativeDifficulties(size_t count, uint32_t blockIndex,
                                                                             bool useGenesis) const {
  return getLastUnits(count, blockIndex, useGenesis,
                      [](const CachedBlockInfo& info) { return info.cumulativeDifficulty; });
}

std::vector<uint64_t> DatabaseBlockchainCache::getLastCumulativeDifficulties(size_t count) const {
  return getLastCumulativeDifficulties(count, getTopBlockIndex(), true);
}

uint64_t DatabaseBlockchainCache::getDifficultyForNextBlock(uint32_t blockIndex) const {
  uint32_t top = getTopBlockIndex();
  // getLastUnits quietly reads the top for an index above it, so a difficulty asked for beyond the
  // chain would be worked out from the wrong window. This test makes it an error.
  if (blockIndex > top) {
    throw std::out_of_range("DatabaseBlockchainCache::getDifficultyForNextBlock, block index " +
                            std::to_string(blockIndex) + " is above the top block index " + std::to_string(top));
  }
  return SegmentRules::nextBlockDifficulty(currency, *this, blockIndex);
}

uint64_t DatabaseBlockchainCache::getDifficultyForNextBlock() const {
  return getDifficultyForNextBlock(getTopBlockIndex());
}

// Split

std::unique_ptr<IBlockchainCache> DatabaseBlockchainCache::split(uint32_t splitBlockIndex) {
  // First the upper blocks are replayed into the child, then their deletion is gathered in one
  // batch, then the batch is written, and last the state in memory is brought into line. A failure
  // before the write thus leaves the blocks stored here. The caller receives ownership of the new
  // segment, while childSegments keeps a plain pointer to it.
  uint32_t top = getTopBlockIndex();
  // Splitting at block 90 with a top of 100 moves blocks 90 to 100 and leaves block 89 as the top.
  // Index 0 is refused because the genesis block has to stay here.
  if (splitBlockIndex == 0 || splitBlockIndex > top) {
    throw std::out_of_range("DatabaseBlockchainCache::split, block index " + std::to_string(splitBlockIndex) +
                            " does not lie between 1 and the top block index " + std::to_string(top));
  }
  logger(DEBUG) << "split at index " << splitBlockIndex << " started, top block index: " << top;

  std::unique_ptr<IBlockchainCache> child =
      blockchainCacheFactory.createBlockchainCache(currency, this, splitBlockIndex);
  BlockchainWriteBatch batch;

  std::vector<MovedBlock> movedBlocks;
  movedBlocks.reserve(top - splitBlockIndex + 1);
  // Ascending order matters, since the child builds on its own top as blocks are pushed to it.
  for (uint32_t blockIndex = splitBlockIndex; blockIndex <= top; ++blockIndex) {
    PushedBlockInfoWithTimestamp info = readPushedBlockInfo(blockIndex);
    logger(DEBUG) << "pushing block " << blockIndex << " to child segment";
    // Copied because the next line moves the whole record into the child, while the deletion below
    // still needs the key images.
    std::unordered_set<Crypto::KeyImage> spentKeyImages = info.pushedBlockInfo.validatorState.spentKeyImages;
    Crypto::Hash blockHash = pushBlockToChild(*child, std::move(info.pushedBlockInfo));
    movedBlocks.push_back(MovedBlock{info.timestamp, std::move(spentKeyImages), blockHash, blockIndex});
  }

  // From the first lowered counter on, a failure leaves them below the unchanged database;
  // they are emptied and read again on their next use.
  try {
    std::unordered_map<uint64_t, std::vector<Crypto::Hash>> timestampLists;
    uint64_t firstMovedDay = std::numeric_limits<uint64_t>::max();
    uint64_t lastMovedDay = 0;
    for (auto moved = movedBlocks.rbegin(); moved != movedBlocks.rend(); ++moved) {
      batch.removeCachedBlock(moved->blockHash, moved->blockIndex);
      batch.removeRawBlock(moved->blockIndex);
      deleteSpentOutputs(batch, moved->blockIndex, moved->spentKeyImages);
      deleteTimestampBlockHash(batch, moved->timestamp, moved->blockHash, timestampLists);
      firstMovedDay = std::min(firstMovedDay, roundToMidnight(moved->timestamp));
      lastMovedDay = std::max(lastMovedDay, roundToMidnight(moved->timestamp));
    }

    // The batch has not been written yet, so this and the reads that follow still find the moved
    // blocks and their transactions, although their removal is already queued.
    std::vector<Crypto::Hash> transactionHashes = readTransactionHashesFromBlock(splitBlockIndex);
    for (const Crypto::Hash& transactionHash : transactionHashes) {
      // The total is lowered one transaction at a time: with 44 stored and 4 moved, the batch is
      // handed 43, 42, 41 and 40.
      uint64_t remaining = getTransactionCount() - 1;
      batch.removeCachedTransaction(transactionHash, remaining);
      cachedTransactionsCount = remaining;
    }

    deletePaymentIds(batch, transactionHashes);

    std::vector<ExtendedTransactionInfo> transactions;
    if (!requestExtendedTransactionInfos(transactionHashes, transactions, database)) {
      logger(ERROR) << "Error while split: failed to request extended transaction info";
      throw std::runtime_error("failed to request extended transaction info");
    }

    // For each amount, the smallest global index among the moved outputs. Indexes follow chain
    // order, so from that one up the amount's outputs belong to moved blocks, and one number
    // describes the whole range to delete.
    std::map<uint64_t, uint32_t> firstGlobalIndexes;
    for (const ExtendedTransactionInfo& transaction : transactions) {
      for (const auto& [amount, globalIndexes] : transaction.amountToKeyIndexes) {
        if (globalIndexes.empty()) {
          continue;
        }
        uint32_t smallest = *std::min_element(globalIndexes.begin(), globalIndexes.end());
        // emplace does not overwrite an amount seen in an earlier transaction but returns its
        // entry, so the next line has to take the smaller of the two. The transactions need not
        // come in chain order for that.
        auto entry = firstGlobalIndexes.emplace(amount, smallest).first;
        entry->second = std::min(entry->second, smallest);
      }
    }
    deleteKeyOutputs(batch, firstGlobalIndexes);
    deleteClosestTimestampBlockIndex(batch, splitBlockIndex, firstMovedDay, lastMovedDay);

    logger(DEBUG) << "Performing delete operations";
    std::error_code error = database.write(batch);
    if (error) {
      logger(ERROR) << "split write failed, " << error.message();
      throw StorageWriteError(error.message());
    }
  } catch (...) {
    forgetCounters();
    throw;
  }

  size_t movedCount = movedBlocks.size();
  // Drops the moved blocks from the new end of the deque so that it ends at the new top again. The
  // smaller number is taken because more blocks can be moved than are cached; then the deque
  // becomes empty and windows are read from the database.
  recentBlockInfos.erase(recentBlockInfos.end() -
                             static_cast<std::ptrdiff_t>(std::min(movedCount, recentBlockInfos.size())),
                         recentBlockInfos.end());

  // The former children branch off blocks that now lie in the new segment (or below it):
  // it takes them over, as a memory segment's split does, so their ancestors stay whole.
  for (IBlockchainCache* formerChild : childSegments) {
    formerChild->setParent(child.get());
    child->addChild(formerChild);
  }
  childSegments.assign(1, child.get());

  logger(TRACE) << "Delete successful";
  // The next query reads these from the shortened database, so they are not computed here.
  cachedTopBlockIndex.reset();
  cachedTopBlockHash.reset();
  cachedTransactionsCount.reset();
  logger(DEBUG) << "split completed";
  return child;
}

// Parses the raw block back into the objects that pushBlock takes and pushes it to the child with
// the stored size, coins and difficulty. The hash is returned because info is used up by the call,
// and split needs it to remove the block's records.
Crypto::Hash DatabaseBlockchainCache::pushBlockToChild(IBlockchainCache& child, PushedBlockInfo&& info) {
  BlockTemplate block = parseBinaryArray<BlockTemplate>(info.rawBlock.block);
  CachedBlock cachedBlock(block);
  std::vector<CachedTransaction> transactions;
  transactions.reserve(info.rawBlock.transactions.size());
  for (const BinaryArray& transaction : info.rawBlock.transactions) {
    // A copy is needed: the raw block is handed on whole further down and has to keep its
    // transactions.
    transactions.emplace_back(BinaryArray(transaction));
  }
  Crypto::Hash blockHash = cachedBlock.getBlockHash();
  child.pushBlock(cachedBlock, std::move(transactions), info.validatorState, info.blockSize, info.generatedCoins,
                  info.blockDifficulty, std::move(info.rawBlock));
  return blockHash;
}

void DatabaseBlockchainCache::deleteSpentOutputs(BlockchainWriteBatch& batch, uint32_t blockIndex,
                                                 const std::unordered_set<Crypto::KeyImage>& keyImages) {
  logger(DEBUG) << "Deleting spent outputs for block index " << blockIndex;
  batch.removeSpentKeyImages(blockIndex, std::vector<Crypto::KeyImage>(keyImages.begin(), keyImages.end()));
}

// timestampLists carries shortened lists from one moved block to the next, since the database
// keeps the full list until the batch is written. With A, B and C stored for one second, moving C
// leaves A and B, and moving B then leaves A. Reading the list afresh for B would bring C back.
// Once no hash is left the record itself is removed.
void DatabaseBlockchainCache::deleteTimestampBlockHash(
    BlockchainWriteBatch& batch, uint64_t timestamp, const Crypto::Hash& blockHash,
    std::unordered_map<uint64_t, std::vector<Crypto::Hash>>& timestampLists) {
  auto list = timestampLists.find(timestamp);
  if (list == timestampLists.end()) {
    BlockchainReadBatch readBatch;
    readBatch.requestBlockHashesByTimestamp(timestamp);
    BlockchainReadResult result = readDatabase(readBatch);
    auto stored = result.getBlockHashesByTimestamp().find(timestamp);
    if (stored == result.getBlockHashesByTimestamp().end()) {
      return;
    }
    list = timestampLists.emplace(timestamp, stored->second).first;
  }

  std::vector<Crypto::Hash>& hashes = list->second;
  hashes.erase(std::remove(hashes.begin(), hashes.end(), blockHash), hashes.end());
  if (hashes.empty()) {
    logger(DEBUG) << "Deleting timestamp " << timestamp;
    batch.removeTimestamp(timestamp);
  } else {
    logger(DEBUG) << "Deleting block hash " << hex(blockHash) << " from timestamp " << timestamp;
    batch.insertTimestamp(timestamp, hashes);
  }
}

// Reads up to the current top, so split has to call it before the cached top index is reset. The
// hashes of one block keep their stored order, but no order between blocks is relied on.
std::vector<Crypto::Hash> DatabaseBlockchainCache::readTransactionHashesFromBlock(uint32_t splitBlockIndex) const {
  logger(DEBUG) << "Requesting transaction hashes starting from block index " << splitBlockIndex;
  BlockchainReadBatch batch;
  uint32_t top = getTopBlockIndex();
  for (uint32_t blockIndex = splitBlockIndex; blockIndex <= top; ++blockIndex) {
    batch.requestTransactionHashesByBlock(blockIndex);
  }
  BlockchainReadResult result = readDatabase(batch);
  std::vector<Crypto::Hash> hashes;
  for (const auto& entry : result.getTransactionHashesByBlocks()) {
    hashes.insert(hashes.end(), entry.second.begin(), entry.second.end());
  }
  return hashes;
}

// Takes the payment id from the extra field of the raw transaction, which for index 0 lies in the
// block's miner transaction and otherwise in entry index - 1 of the list. False covers a
// transaction without a payment id as well as a missing record or a failed read, and
// deletePaymentIds then passes the transaction over.
bool DatabaseBlockchainCache::requestPaymentId(const Crypto::Hash& transactionHash, Crypto::Hash& paymentId) const {
  BlockchainReadBatch transactionBatch;
  transactionBatch.requestCachedTransaction(transactionHash);
  if (database.read(transactionBatch)) {
    return false;
  }
  BlockchainReadResult transactionResult = transactionBatch.extractResult();
  auto transaction = transactionResult.getCachedTransactions().find(transactionHash);
  if (transaction == transactionResult.getCachedTransactions().end()) {
    return false;
  }

  uint32_t blockIndex = transaction->second.blockIndex;
  BlockchainReadBatch blockBatch;
  blockBatch.requestRawBlock(blockIndex);
  if (database.read(blockBatch)) {
    return false;
  }
  BlockchainReadResult blockResult = blockBatch.extractResult();
  auto rawBlock = blockResult.getRawBlocks().find(blockIndex);
  if (rawBlock == blockResult.getRawBlocks().end()) {
    return false;
  }

  uint32_t transactionIndex = transaction->second.transactionIndex;
  BinaryArray extra;
  if (transactionIndex == 0) {
    extra = parseBinaryArray<BlockTemplate>(rawBlock->second.block).baseTransaction.extra;
  } else {
    extra = parseBinaryArray<Transaction>(rawBlock->second.transactions.at(transactionIndex - 1)).extra;
  }
  return extractPaymentId(extra, paymentId);
}

uint32_t DatabaseBlockchainCache::readPaymentIdTransactionsCount(const Crypto::Hash& paymentId) const {
  BlockchainReadBatch batch;
  batch.requestTransactionCountByPaymentId(paymentId);
  std::error_code error = database.read(batch);
  if (error) {
    throw std::system_error(error, "Error while reading transactions count by payment id");
  }
  BlockchainReadResult result = batch.extractResult();
  auto found = result.getTransactionCountByPaymentIds().find(paymentId);
  return found == result.getTransactionCountByPaymentIds().end() ? 0 : found->second;
}

void DatabaseBlockchainCache::deletePaymentIds(BlockchainWriteBatch& batch,
                                               const std::vector<Crypto::Hash>& transactionHashes) {
  // Counted first, so that the stored count of a payment id is read once and lowered by the full
  // number. Handling transactions one by one would read the same unchanged count again and again.
  std::unordered_map<Crypto::Hash, uint32_t> removedByPaymentId;
  for (const Crypto::Hash& transactionHash : transactionHashes) {
    Crypto::Hash paymentId;
    if (requestPaymentId(transactionHash, paymentId)) {
      ++removedByPaymentId[paymentId];
    }
  }

  for (const auto& [paymentId, removed] : removedByPaymentId) {
    uint32_t stored = readPaymentIdTransactionsCount(paymentId);
    logger(DEBUG) << "Deleting last " << removed << " transaction hashes of payment id " << hex(paymentId);
    // Every ordinal from the new count up is deleted, so no entry outlives its count.
    uint32_t remaining = stored - std::min(stored, removed);
    // Runs from the highest ordinal down. With 5 stored and 2 removed, 3 remain: the loop removes
    // ordinal 4 and stops, and the call after it removes ordinal 3, whose number is also the count
    // that is left.
    for (uint32_t ordinal = stored; ordinal > remaining + 1; --ordinal) {
      batch.removePaymentId(paymentId, ordinal - 1);
    }
    batch.removePaymentId(paymentId, remaining);
  }
}

// The stored counts of the amounts come from a single read. An amount without a stored count, or
// whose first index is not below it, is passed over, so deleteKeyOutputRange gets a range with at
// least one output.
void DatabaseBlockchainCache::deleteKeyOutputs(BlockchainWriteBatch& batch,
                                               const std::map<uint64_t, uint32_t>& firstGlobalIndexes) {
  if (firstGlobalIndexes.empty()) {
    logger(DEBUG) << "No key output amounts...";
    return;
  }
  BlockchainReadBatch readBatch;
  for (const auto& entry : firstGlobalIndexes) {
    readBatch.requestKeyOutputGlobalIndexesCountForAmount(entry.first);
  }
  BlockchainReadResult result = readDatabase(readBatch);
  for (const auto& [amount, first] : firstGlobalIndexes) {
    auto count = result.getKeyOutputGlobalIndexesCountForAmounts().find(amount);
    if (count != result.getKeyOutputGlobalIndexesCountForAmounts().end() && first < count->second) {
      deleteKeyOutputRange(batch, amount, first, count->second);
    }
  }
}

// Removes the outputs from firstGlobalIndex up to but not including count. For a count of 12 and a
// first index of 9, outputs 9, 10 and 11 go, and the cached count changes by 9 - 12 = -3 to 9, the
// next index to hand out. The caller ensures that count is above firstGlobalIndex.
void DatabaseBlockchainCache::deleteKeyOutputRange(BlockchainWriteBatch& batch, uint64_t amount,
                                                   uint32_t firstGlobalIndex, uint32_t count) {
  logger(DEBUG) << "Requesting delete for key output amount " << amount << " starting from global index "
                << firstGlobalIndex << " to " << (count - 1);
  batch.removeKeyOutputGlobalIndexes(amount, count - firstGlobalIndex, firstGlobalIndex);
  for (uint32_t globalIndex = firstGlobalIndex; globalIndex < count; ++globalIndex) {
    batch.removeKeyOutputInfo(amount, globalIndex);
  }
  updateKeyOutputCount(amount, static_cast<int32_t>(firstGlobalIndex) - static_cast<int32_t>(count));
}

void DatabaseBlockchainCache::deleteClosestTimestampBlockIndex(BlockchainWriteBatch& batch, uint32_t splitBlockIndex,
                                                               uint64_t firstMovedDay, uint64_t lastMovedDay) {
  // Every day some moved block falls in, past days without a record; a record naming a
  // block that stays (an earlier block of that day) stays too. So no day record names a
  // block above the new top, whatever order the timestamps came in.
  constexpr uint64_t DAYS_PER_READ = 4096;
  // Reading in portions bounds the size of one request when the moved blocks lie years apart: a
  // span of 5000 days takes two reads, of 4096 and 904 days.
  for (uint64_t chunkStart = firstMovedDay; chunkStart <= lastMovedDay; chunkStart += DAYS_PER_READ * SECONDS_PER_DAY) {
    uint64_t chunkEnd = std::min(lastMovedDay, chunkStart + (DAYS_PER_READ - 1) * SECONDS_PER_DAY);
    BlockchainReadBatch readBatch;
    for (uint64_t day = chunkStart; day <= chunkEnd; day += SECONDS_PER_DAY) {
      readBatch.requestClosestTimestampBlockIndex(day);
    }
    std::error_code error = database.read(readBatch);
    if (error) {
      logger(ERROR)
          << "deleteClosestTimestampBlockIndex error: get closest timestamp block index, database read failed";
      throw std::runtime_error("Couldn't get closest timestamp block index");
    }
    BlockchainReadResult result = readBatch.extractResult();
    for (const auto& [day, blockIndex] : result.getClosestTimestampBlockIndex()) {
      // In a split at block 90, a record naming block 88 stays even if block 90 falls on the same
      // day, while one naming block 93 is removed.
      if (blockIndex >= splitBlockIndex) {
        batch.removeClosestTimestampBlockIndex(day);
      }
    }
    if (chunkEnd == lastMovedDay) {
      break;
    }
  }
  logger(TRACE) << "deleted closest timestamp";
}

} // namespace Quorvane
