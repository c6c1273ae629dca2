// The read-only queries over the chain: blocks, hashes and timestamps by index, the sparse
// chain's partner findBlockchainSupplement, the block queries of wallets, transactions and
// their outputs, time and payment-id lookups, counters, the alternative branches and the
// explorer details.

#include <algorithm>
#include <exception>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <utility>

#include "chain/BinaryConversions.h"
#include "chain/ChainSerialization.h"
#include "chain/CoinParameters.h"
#include "common/StringTools.h"
#include "core/Core.h"
#include "core/IBlockchainCache.h"
#include "core/IMainChainStorage.h"
#include "core/ITransactionPoolCleanWrapper.h"
#include "core/SegmentBlockCopy.h"
#include "crypto/Hash.h"

namespace Quorvane {

using Logging::DEBUG;
using Logging::ERROR;
using Logging::WARNING;

namespace {

// Full entries of one block query; the caller asks again for the rest.
constexpr size_t FULL_BLOCK_ENTRIES_LIMIT = 100;
// Hash-only entries of one block query.
constexpr size_t HASH_ENTRIES_LIMIT = 10000;

// Appends one entry for each main-chain block in the half-open range from startIndex up to, but
// not including, endIndex, stopping at maxCount. A start of 5 and an end of 8 give the blocks 5, 6
// and 7. The two entry types name their hash field differently, so setHash does the writing.
// Callers compare the returned count with the length of the range to learn whether the cap cut it
// short.
template <typename Entry, typename SetHash>
size_t appendHashEntries(const IBlockchainCache& mainLeaf, uint32_t startIndex, uint32_t endIndex, size_t maxCount,
                         std::vector<Entry>& entries, SetHash setHash) {
  // An empty or reversed range counts as zero here; subtracting first would wrap to a huge
  // unsigned value.
  const size_t count = endIndex > startIndex ? std::min<size_t>(maxCount, endIndex - startIndex) : 0;
  if (count == 0) {
    return 0;
  }

  const std::vector<Crypto::Hash> hashes = mainLeaf.getBlockHashes(startIndex, count);
  entries.reserve(entries.size() + hashes.size());
  for (const Crypto::Hash& hash : hashes) {
    // The new entry keeps its default values apart from the hash, which is what marks it as a
    // hash-only entry.
    entries.emplace_back();
    setHash(entries.back(), hash);
  }

  return hashes.size();
}

// The number of full entries from fullOffset on when the block at lastIndex may be among
// them; none when the offset lies beyond it.
uint32_t fullEntryCount(uint32_t fullOffset, uint64_t lastIndex) {
  // This test must precede the subtraction below, which would wrap for an offset above lastIndex.
  if (fullOffset > lastIndex) {
    return 0;
  }

  // Both ends are included, hence the added one: offset 10 and last index 12 give 3, while offset
  // 10 and last index 500 give 491, cut to 100. The sum is done in 64 bits, so it cannot wrap at
  // the top of the 32-bit index range.
  return static_cast<uint32_t>(std::min<uint64_t>(lastIndex - fullOffset + 1, FULL_BLOCK_ENTRIES_LIMIT));
}

// Turns running totals, oldest first, into the difficulty of the newest block alone: totals of 100
// and 130 give 30. A single total belongs to a block with no predecessor in the window, so it is
// that block's own difficulty.
uint64_t ownDifficulty(const std::vector<uint64_t>& cumulativeDifficulties) {
  if (cumulativeDifficulties.size() == 2) {
    return cumulativeDifficulties[1] - cumulativeDifficulties[0];
  }

  if (cumulativeDifficulties.size() == 1) {
    return cumulativeDifficulties[0];
  }

  throw std::runtime_error("No cumulative difficulty for the block");
}

} // namespace

// Lookups

void Core::throwIfAboveTop(uint32_t blockIndex) const {
  // The top index itself passes; only indexes beyond it throw.
  if (blockIndex > tree.mainLeaf()->getTopBlockIndex()) {
    throw std::out_of_range("Block index " + std::to_string(blockIndex) + " is above the top of the main chain");
  }
}

// The order of the list decides the result: the first hash found on the main chain wins, even if a
// later one lies higher, so callers should list their newest blocks first. Only the main leaf and
// its ancestors are searched, so a hash known solely from an alternative branch is passed over.
uint32_t Core::findFirstKnownBlockIndex(const std::vector<Crypto::Hash>& blockHashes) const {
  for (const Crypto::Hash& hash : blockHashes) {
    for (IBlockchainCache* segment = tree.mainLeaf(); segment != nullptr; segment = segment->getParent()) {
      if (segment->hasBlock(hash)) {
        return segment->getBlockIndex(hash);
      }
    }
  }

  // Reached for an empty list as well as for one that shares no block with the main chain.
  throw std::runtime_error("Genesis block hash was not found.");
}

// Blocks by index or hash

uint64_t Core::getBlockTimestampByIndex(uint32_t blockIndex) const {
  throwIfNotInitialized();
  throwIfAboveTop(blockIndex);
  const std::vector<uint64_t> timestamps = tree.mainLeaf()->getLastTimestamps(1, blockIndex, true);
  if (timestamps.empty()) {
    throw std::runtime_error("No timestamp for block index " + std::to_string(blockIndex));
  }

  return timestamps.back();
}

BlockTemplate Core::getBlockByIndex(uint32_t blockIndex) const {
  throwIfNotInitialized();
  throwIfAboveTop(blockIndex);
  // The segment pointer is dereferenced without a null test, which relies on the bound check just
  // above having placed the index on the main chain.
  return readBlockTemplate(*tree.findMainChainSegmentByBlockIndex(blockIndex), blockIndex);
}

BlockTemplate Core::getBlockByHash(const Crypto::Hash& blockHash) const {
  throwIfNotInitialized();
  // Starting at the main leaf and following parents covers the main chain and nothing else, so the
  // hash of an alternative block ends in the exception below.
  for (IBlockchainCache* segment = tree.mainLeaf(); segment != nullptr; segment = segment->getParent()) {
    if (segment->hasBlock(blockHash)) {
      return readBlockTemplate(*segment, segment->getBlockIndex(blockHash));
    }
  }

  throw std::runtime_error("Requested hash wasn't found in main blockchain");
}

// The answer starts with the common block itself, not the one after it, so the remote side can see
// where the two chains meet. With a top of 100 and a common block at 98, three hashes are
// available and totalBlockCount is 101.
std::vector<Crypto::Hash> Core::findBlockchainSupplement(const std::vector<Crypto::Hash>& remoteBlockHashes,
                                                         size_t maxCount, uint32_t& totalBlockCount,
                                                         uint32_t& startBlockIndex) const {
  throwIfNotInitialized();
  const uint32_t topIndex = tree.mainLeaf()->getTopBlockIndex();
  totalBlockCount = topIndex + 1;
  startBlockIndex = findFirstKnownBlockIndex(remoteBlockHashes);
  // A peer's count is bounded by what the chain holds before anything is sized by it.
  const size_t available = static_cast<size_t>(topIndex - startBlockIndex) + 1;
  return tree.mainLeaf()->getBlockHashes(startBlockIndex, std::min(maxCount, available));
}

// Works in three passes: find the owning segment and index of each hash, read the blocks segment
// by segment, then emit them in the order requested. Both output vectors are appended to, not
// cleared. Each request position has its own slot, so bookkeeping is by position and not by hash.
void Core::getBlocks(const std::vector<Crypto::Hash>& blockHashes, std::vector<RawBlock>& blocks,
                     std::vector<Crypto::Hash>& missedHashes) const {
  throwIfNotInitialized();
  // The segments in the order findSegmentByBlockHash tries them, each asked once for all the
  // hashes not placed yet: a database segment then answers in two reads, not three per block.
  std::vector<IBlockchainCache*> owners(blockHashes.size(), nullptr);
  // An entry here means something only where owners holds a segment; the initial zero is a
  // placeholder, not the genesis index.
  std::vector<uint32_t> indexes(blockHashes.size(), 0);
  // Holds positions in blockHashes rather than hashes, so that a later find can be written
  // straight to its slot.
  std::vector<size_t> unplaced(blockHashes.size());
  for (size_t i = 0; i < unplaced.size(); ++i) {
    unplaced[i] = i;
  }

  std::unordered_set<const IBlockchainCache*> asked;
  std::vector<IBlockchainCache*> owning;
  for (IBlockchainCache* leaf : tree.leaves()) {
    for (IBlockchainCache* segment = leaf; segment != nullptr && !unplaced.empty(); segment = segment->getParent()) {
      // A segment shared by two branches has already answered for every hash still unplaced.
      if (!asked.insert(segment).second) {
        continue;
      }

      // Rebuilt for each segment so that hashes, unplaced and found stay parallel: entry i of all
      // three concerns the same request.
      std::vector<Crypto::Hash> hashes;
      hashes.reserve(unplaced.size());
      for (size_t position : unplaced) {
        hashes.push_back(blockHashes[position]);
      }

      const std::vector<std::optional<uint32_t>> found = segment->findBlockIndexes(hashes);
      std::vector<size_t> stillUnplaced;
      for (size_t i = 0; i < unplaced.size(); ++i) {
        if (found[i]) {
          owners[unplaced[i]] = segment;
          indexes[unplaced[i]] = *found[i];
        } else {
          stillUnplaced.push_back(unplaced[i]);
        }
      }

      // Only segments that placed at least one hash are read later. The asked set keeps a segment
      // from being listed here twice.
      if (stillUnplaced.size() != unplaced.size()) {
        owning.push_back(segment);
      }
      unplaced.swap(stillUnplaced);
    }
  }

  std::vector<RawBlock> fetched(blockHashes.size());
  // The owning segments are read one at a time, each with a single batch of indexes. The positions
  // and segmentIndexes vectors are filled together, so the i-th block returned belongs to the i-th
  // position.
  for (IBlockchainCache* segment : owning) {
    std::vector<size_t> positions;
    std::vector<uint32_t> segmentIndexes;
    for (size_t i = 0; i < blockHashes.size(); ++i) {
      if (owners[i] == segment) {
        positions.push_back(i);
        segmentIndexes.push_back(indexes[i]);
      }
    }

    std::vector<RawBlock> segmentBlocks = segment->getBlocksByIndexes(segmentIndexes);
    for (size_t i = 0; i < positions.size(); ++i) {
      fetched[positions[i]] = std::move(segmentBlocks[i]);
    }
  }

  // What is still unplaced now is exactly what will be missed: 10 requests with 3 unplaced reserve
  // room for 7 more blocks.
  blocks.reserve(blocks.size() + blockHashes.size() - unplaced.size());
  for (size_t i = 0; i < blockHashes.size(); ++i) {
    if (owners[i] == nullptr) {
      missedHashes.push_back(blockHashes[i]);
    } else {
      blocks.push_back(std::move(fetched[i]));
    }
  }
}

// Collects the range from its highest block down, because segments link only to their parents, and
// reverses the result at the end. Take a root holding 0 to 9, a leaf holding 10 to 20, and a
// request for 5 blocks from 8: the leaf yields 12, 11, 10, the root 9, 8, and the caller gets 8 to
// 12. A range running past the top is shortened.
std::vector<RawBlock> Core::getBlocks(uint32_t startBlockIndex, uint32_t count) const {
  throwIfNotInitialized();
  std::vector<RawBlock> blocks;
  const uint32_t topIndex = tree.mainLeaf()->getTopBlockIndex();
  // The zero count has to be turned away here: with a start of 0, the "count - 1" below would wrap
  // and select the entire chain.
  if (count == 0 || startBlockIndex > topIndex) {
    return blocks;
  }

  // In 64 bits: a start near the end of the index range must not wrap the range around.
  const uint32_t lastIndex = static_cast<uint32_t>(std::min<uint64_t>(topIndex, uint64_t{startBlockIndex} + count - 1));
  blocks.reserve(lastIndex - startBlockIndex + 1);
  uint32_t index = lastIndex;
  for (IBlockchainCache* segment = tree.mainLeaf(); segment != nullptr; segment = segment->getParent()) {
    // Passes over a segment that is empty or begins above the next block wanted; its parent is
    // tried instead.
    if (segment->getBlockCount() == 0 || segment->getStartBlockIndex() > index) {
      continue;
    }

    const uint32_t lowest = std::max(startBlockIndex, segment->getStartBlockIndex());
    for (;;) {
      blocks.push_back(segment->getBlockByIndex(index));
      // Leaving before the decrement matters when lowest is 0, since an unsigned index would wrap
      // and the loop would not end.
      if (index == lowest) {
        break;
      }
      --index;
    }

    if (lowest == startBlockIndex) {
      break;
    }
    // Here lowest is greater than startBlockIndex, so it is at least 1 and the subtraction cannot
    // wrap. The parent continues with the block just below this segment's part.
    index = lowest - 1;
  }

  std::reverse(blocks.begin(), blocks.end());
  return blocks;
}

// Block queries of wallets

size_t Core::appendFullBlockEntries(uint32_t startIndex, uint32_t endIndex, size_t maxCount,
                                    std::vector<BlockFullInfo>& entries) const {
  // Only block_id is set; block and txs stay empty. The entries that carry block data are built by
  // queryBlocks itself.
  return appendHashEntries(*tree.mainLeaf(), startIndex, endIndex, maxCount, entries,
                           [](BlockFullInfo& entry, const Crypto::Hash& hash) { entry.block_id = hash; });
}

size_t Core::appendShortBlockEntries(uint32_t startIndex, uint32_t endIndex, size_t maxCount,
                                     std::vector<BlockShortInfo>& entries) const {
  return appendHashEntries(*tree.mainLeaf(), startIndex, endIndex, maxCount, entries,
                           [](BlockShortInfo& entry, const Crypto::Hash& hash) { entry.blockId = hash; });
}

// Replaces both output vectors and leaves them parallel: position p in each describes block
// firstIndex + p. It either delivers exactly count of both or throws.
void Core::readFullEntryBlocks(uint32_t firstIndex, uint32_t count, std::vector<RawBlock>& blocks,
                               std::vector<Crypto::Hash>& hashes) const {
  // Two reads for the whole run rather than two per block.
  std::vector<uint32_t> indexes(count);
  for (uint32_t position = 0; position < count; ++position) {
    indexes[position] = firstIndex + position;
  }
  blocks = tree.mainLeaf()->getBlocksByIndexes(indexes);
  hashes = count == 0 ? std::vector<Crypto::Hash>() : tree.mainLeaf()->getBlockHashes(firstIndex, count);
  // Callers index both vectors up to count without further checks, so a short read must stop here.
  // Inside the two query methods the exception turns into a false result.
  if (blocks.size() != count || hashes.size() != count) {
    throw std::runtime_error("Blocks of the main chain are missing");
  }
}

// Builds a two-part answer: hash-only entries from the first common block up to fullOffset, then
// entries with block data from fullOffset on. Everything is appended to entries in ascending index
// order without gaps.
bool Core::queryBlocks(const std::vector<Crypto::Hash>& knownBlockHashes, uint64_t timestamp, uint32_t& startBlockIndex,
                       uint32_t& currentBlockIndex, uint32_t& fullOffset, std::vector<BlockFullInfo>& entries) const {
  // Kept outside the try block, so an uninitialized core still throws instead of returning false.
  throwIfNotInitialized();
  try {
    currentBlockIndex = tree.mainLeaf()->getTopBlockIndex();
    startBlockIndex = findFirstKnownBlockIndex(knownBlockHashes);
    // Taking the larger value keeps fullOffset from falling below startBlockIndex, which the
    // unsigned subtraction below depends on.
    fullOffset = std::max(tree.mainLeaf()->getTimestampLowerBoundBlockIndex(timestamp), startBlockIndex);
    const size_t hashCount = appendFullBlockEntries(startBlockIndex, fullOffset, HASH_ENTRIES_LIMIT, entries);
    // The hash limit was reached before fullOffset, so adding full blocks now would leave a hole.
    // With a start of 100 and an offset of 20100, the 10000 hashes fall short of 20000, and the
    // caller must ask again from where they end.
    if (hashCount < fullOffset - startBlockIndex) {
      return true;
    }

    // The top block itself is left for the next query.
    const uint32_t fullCount = currentBlockIndex == 0 ? 0 : fullEntryCount(fullOffset, currentBlockIndex - 1);
    std::vector<RawBlock> rawBlocks;
    std::vector<Crypto::Hash> hashes;
    readFullEntryBlocks(fullOffset, fullCount, rawBlocks, hashes);
    entries.reserve(entries.size() + fullCount);
    for (uint32_t position = 0; position < fullCount; ++position) {
      BlockFullInfo entry;
      entry.block = std::move(rawBlocks[position].block);
      entry.txs = std::move(rawBlocks[position].transactions);
      entry.block_id = hashes[position];
      entries.push_back(std::move(entry));
    }

    return true;
  } catch (const std::exception&) {
    // A false result may come with outputs already partly written, since entries appended before
    // the failure are not taken back.
    return false;
  }
}

// Follows the same two-part scheme as queryBlocks, with three differences: the top block is
// included, transactions are parsed and reduced to prefix and hash, and a failure is logged before
// false is returned.
bool Core::queryBlocksLite(const std::vector<Crypto::Hash>& knownBlockHashes, uint64_t timestamp,
                           uint32_t& startBlockIndex, uint32_t& currentBlockIndex, uint32_t& fullOffset,
                           std::vector<BlockShortInfo>& entries) const {
  throwIfNotInitialized();
  try {
    currentBlockIndex = tree.mainLeaf()->getTopBlockIndex();
    startBlockIndex = findFirstKnownBlockIndex(knownBlockHashes);
    // Without a time the wallet wants full entries from its first known block on.
    if (startBlockIndex != 0 && timestamp == 0 && currentBlockIndex >= startBlockIndex) {
      // Uses the common block's own time as the search time. Should the lower bound still land on
      // an earlier block, the maximum below lifts it back to startBlockIndex.
      timestamp = readRawBlockTemplate(tree.mainLeaf()->getBlockByIndex(startBlockIndex)).timestamp;
    }

    fullOffset = std::max(tree.mainLeaf()->getTimestampLowerBoundBlockIndex(timestamp), startBlockIndex);
    const size_t hashCount = appendShortBlockEntries(startBlockIndex, fullOffset, HASH_ENTRIES_LIMIT, entries);
    // As in queryBlocks, a run of hashes cut by the limit ends the answer, so that no gap precedes
    // the full entries.
    if (hashCount < fullOffset - startBlockIndex) {
      return true;
    }

    // With a top of 50 and an offset of 48 this gives 3 entries, where queryBlocks gives 2.
    const uint32_t fullCount = fullEntryCount(fullOffset, currentBlockIndex);
    std::vector<RawBlock> rawBlocks;
    std::vector<Crypto::Hash> hashes;
    readFullEntryBlocks(fullOffset, fullCount, rawBlocks, hashes);
    entries.reserve(entries.size() + fullCount);
    for (uint32_t position = 0; position < fullCount; ++position) {
      RawBlock& rawBlock = rawBlocks[position];
      BlockShortInfo entry;
      entry.blockId = hashes[position];
      entry.block = std::move(rawBlock.block);
      entry.txPrefixes.reserve(rawBlock.transactions.size());
      for (const BinaryArray& blob : rawBlock.transactions) {
        Transaction transaction;
        // One unreadable transaction fails the whole query, not just its block; the exception is
        // caught at the end of this method.
        if (!tryParseBinaryArray(blob, transaction)) {
          throw std::runtime_error("Couldn't deserialize transaction");
        }

        TransactionPrefixInfo prefixInfo;
        // The hash covers the whole serialized transaction, while only its prefix is handed on. It
        // has to be taken from the blob here, because the receiver could not work it out from the
        // prefix.
        prefixInfo.txHash = Crypto::fastHash(blob.data(), blob.size());
        // The cast to the base type moves just the prefix part; the rest is discarded with the
        // local transaction.
        prefixInfo.txPrefix = std::move(static_cast<TransactionPrefix&>(transaction));
        entry.txPrefixes.push_back(std::move(prefixInfo));
      }

      entries.push_back(std::move(entry));
    }

    return true;
  } catch (const std::exception& error) {
    logger(ERROR) << "Failed to query blocks: " << error.what();
    return false;
  }
}

// Transactions

bool Core::hasTransaction(const Crypto::Hash& transactionHash) const {
  throwIfNotInitialized();
  // A transaction waiting in the pool counts as present, although getTransaction and
  // getTransactions do not look there.
  return tree.findSegmentByTransactionHash(transactionHash) != nullptr ||
         pool->checkIfTransactionPresent(transactionHash);
}

// Each segment is asked for whatever its predecessors did not have, so the results are gathered
// segment by segment and need not match the order of the request. Callers cannot pair them with
// transactionHashes by position.
void Core::getTransactions(const std::vector<Crypto::Hash>& transactionHashes, std::vector<BinaryArray>& transactions,
                           std::vector<Crypto::Hash>& missedHashes) const {
  throwIfNotInitialized();
  std::vector<Crypto::Hash> left = transactionHashes;
  // Walks from a leaf towards the root, narrowing the shared list of wanted hashes at each step
  // and stopping once it is empty.
  auto searchFrom = [&](IBlockchainCache* segment, bool stopAtMainChain) {
    for (; segment != nullptr && !left.empty(); segment = segment->getParent()) {
      // The main-chain ancestors of a branch were searched in the first walk, so going on would
      // only repeat those reads.
      if (stopAtMainChain && tree.isOnMainChain(segment)) {
        return;
      }

      std::vector<Crypto::Hash> missedHere;
      segment->getRawTransactions(left, transactions, missedHere);
      left = std::move(missedHere);
    }
  };

  // The main chain goes first, so a transaction held both there and on an alternative branch is
  // taken from the main chain. The loop below starts at 1 because leaf 0 is the main leaf.
  searchFrom(tree.mainLeaf(), false);
  for (size_t leaf = 1; leaf < tree.leaves().size() && !left.empty(); ++leaf) {
    searchFrom(tree.leaves()[leaf], true);
  }

  missedHashes.insert(missedHashes.end(), left.begin(), left.end());
}

bool Core::getTransaction(const Crypto::Hash& transactionHash, BinaryArray& transaction) const {
  throwIfNotInitialized();
  IBlockchainCache* segment = tree.findSegmentByTransactionHash(transactionHash);
  if (segment == nullptr) {
    return false;
  }

  // The output is written only on this path; when false is returned it keeps its previous value.
  transaction = segment->getRawTransaction(transactionHash);
  return true;
}

bool Core::getTransactionGlobalIndexes(const Crypto::Hash& transactionHash,
                                       std::vector<uint32_t>& globalIndexes) const {
  throwIfNotInitialized();
  return tree.findTransactionGlobalIndexes(transactionHash, globalIndexes);
}

bool Core::getRandomOutputs(uint64_t amount, uint16_t count, std::vector<uint32_t>& globalIndexes,
                            std::vector<Crypto::PublicKey>& publicKeys) const {
  throwIfNotInitialized();
  // Asking for nothing succeeds at once, even on a short chain, and leaves both outputs as they
  // were.
  if (count == 0) {
    return true;
  }

  const uint32_t topIndex = tree.mainLeaf()->getTopBlockIndex();
  const uint64_t window = coinParameters.minedMoneyUnlockWindow();
  // The chain must reach twice the unlock window before outputs are drawn: with a window of 10, a
  // top index of 19 is refused and 20 goes ahead.
  if (topIndex < 2 * window) {
    logger(DEBUG) << "Blockchain height is less than mined unlock window";
    return false;
  }

  globalIndexes = tree.mainLeaf()->getRandomOutsByAmount(amount, count, topIndex);
  // Only an empty draw counts as failure here; the size is not compared with count.
  if (globalIndexes.empty()) {
    return false;
  }

  // The indexes reach the key lookup, and the caller, in ascending order and not in the order
  // drawn.
  std::sort(globalIndexes.begin(), globalIndexes.end());
  // On either failure below globalIndexes stays filled, so callers must go by the return value and
  // not by the vector.
  switch (tree.mainLeaf()->extractKeyOutputKeys(amount, topIndex, globalIndexes, publicKeys)) {
  case ExtractOutputKeysResult::SUCCESS:
    return true;
  case ExtractOutputKeysResult::INVALID_GLOBAL_INDEX:
    logger(DEBUG) << "Invalid global index is given";
    return false;
  case ExtractOutputKeysResult::OUTPUT_LOCKED:
    logger(DEBUG) << "Output is locked";
    return false;
  }

  return false;
}

// Difficulty

uint64_t Core::getBlockDifficulty(uint32_t blockIndex) const {
  throwIfNotInitialized();
  throwIfAboveTop(blockIndex);
  // Asks for the totals of the block and its predecessor, whose difference is the block's own
  // difficulty. The genesis block has no predecessor, which is the single-value case of
  // ownDifficulty.
  return ownDifficulty(tree.mainLeaf()->getLastCumulativeDifficulties(2, blockIndex, true));
}

// Time and payment id

std::vector<Crypto::Hash> Core::getBlockHashesByTimestamps(uint64_t timestampBegin, uint64_t secondsCount) const {
  throwIfNotInitialized();
  logger(DEBUG) << "getBlockHashesByTimestamps request with timestamp " << timestampBegin << " and seconds count "
                << secondsCount;
  const uint64_t timestampEnd = timestampBegin + secondsCount;
  // An unsigned sum smaller than one of its terms has wrapped: a begin 10 below the 64-bit limit
  // plus 20 seconds would end at 10. The end is needed only for this check, as the segment takes
  // the begin and the length.
  if (timestampEnd < timestampBegin) {
    logger(WARNING) << "Timestamp overflow occured. Timestamp begin: " << timestampBegin
                    << ", timestamp end: " << timestampEnd;
    throw std::runtime_error("Timestamp overflow");
  }

  return tree.mainLeaf()->getBlockIndexesByTimestamp(timestampBegin, secondsCount);
}

std::vector<Crypto::Hash> Core::getTransactionHashesByPaymentId(const Crypto::Hash& paymentId) const {
  throwIfNotInitialized();
  logger(DEBUG) << "getTransactionHashesByPaymentId request with paymentId "
                << Common::toHex(paymentId.data, sizeof(paymentId.data));
  // Confirmed transactions come first and pooled ones after them, with nothing in the result to
  // mark where one group ends.
  std::vector<Crypto::Hash> hashes = tree.mainLeaf()->getTransactionHashesByPaymentId(paymentId);
  std::vector<Crypto::Hash> pooled = pool->getTransactionHashesByPaymentId(paymentId);
  hashes.insert(hashes.end(), pooled.begin(), pooled.end());
  return hashes;
}

// Counters and alternative branches

CoreStatistics Core::getStatistics() const {
  return CoreStatistics();
}

uint32_t Core::getMainChainStorageBlockCount() const {
  // Reads the count from the raw block storage, not from the tree of segments, and does so without
  // the initialization check.
  return mainChainStorage->getBlockCount();
}

uint64_t Core::getBlockchainTransactionCount() const {
  throwIfNotInitialized();
  return tree.mainLeaf()->getTransactionCount();
}

uint64_t Core::getTotalGeneratedAmount() const {
  throwIfNotInitialized();
  return tree.mainLeaf()->getAlreadyGeneratedCoins();
}

std::vector<std::pair<const IBlockchainCache*, uint32_t>> Core::getAlternativeChains() const {
  std::vector<std::pair<const IBlockchainCache*, uint32_t>> chains;
  for (size_t leaf = 1; leaf < tree.leaves().size(); ++leaf) {
    // The count is that of the leaf segment alone. A leaf of 3 blocks that forks from an
    // alternative segment of 5 is reported as 3. The pointers are borrowed from the tree, which
    // owns the segments, so they must not be kept across changes to it.
    chains.emplace_back(tree.leaves()[leaf], tree.leaves()[leaf]->getBlockCount());
  }

  return chains;
}

std::vector<BlockTemplate> Core::getAlternativeBlocks() const {
  throwIfNotInitialized();
  std::vector<BlockTemplate> blocks;
  // Goes through segments instead of leaves, so a segment shared by several alternative branches
  // contributes its blocks once.
  for (const std::unique_ptr<IBlockchainCache>& segment : tree.segments()) {
    if (tree.isOnMainChain(segment.get())) {
      continue;
    }

    // Held in 64 bits so that start plus the block count cannot wrap; an empty segment simply
    // gives no iterations.
    const uint64_t start = segment->getStartBlockIndex();
    for (uint64_t index = start; index < start + segment->getBlockCount(); ++index) {
      BlockTemplate block;
      if (!tryParseBinaryArray(segment->getBlockByIndex(static_cast<uint32_t>(index)).block, block)) {
        throw std::runtime_error("failed to unpack type");
      }
      blocks.push_back(std::move(block));
    }
  }

  return blocks;
}

std::vector<Crypto::Hash> Core::getAlternativeBlockHashesAtIndex(uint32_t blockIndex) const {
  throwIfNotInitialized();
  std::vector<Crypto::Hash> hashes;
  for (size_t leaf = 1; leaf < tree.leaves().size(); ++leaf) {
    // A branch that ends below the requested index has no block to offer there.
    if (tree.leaves()[leaf]->getTopBlockIndex() < blockIndex) {
      continue;
    }

    // Below the branch's first block the index belongs to the main chain.
    for (IBlockchainCache* segment = tree.leaves()[leaf]; segment != nullptr && !tree.isOnMainChain(segment);
         segment = segment->getParent()) {
      // The walk goes downwards, so the first segment starting at or below the index is the one
      // that holds it. For index 17, a leaf starting at 20 is passed over and its parent starting
      // at 15 answers.
      if (segment->getStartBlockIndex() <= blockIndex) {
        hashes.push_back(segment->getBlockHash(blockIndex));
        break;
      }
    }
  }

  return hashes;
}

// Explorer details

BlockDetails Core::getBlockDetails(const Crypto::Hash& blockHash) const {
  // The details are put together by explorerDetails; this method and the two after it add only the
  // initialization check.
  throwIfNotInitialized();
  return explorerDetails.blockDetails(blockHash);
}

BlockDetails Core::getBlockDetails(uint32_t blockIndex) const {
  throwIfNotInitialized();
  return explorerDetails.blockDetails(blockIndex);
}

TransactionDetails Core::getTransactionDetails(const Crypto::Hash& transactionHash) const {
  throwIfNotInitialized();
  return explorerDetails.transactionDetails(transactionHash);
}

} // namespace Quorvane
