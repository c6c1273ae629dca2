/*
 * Keeps one unbroken run of blocks in memory, from startIndex up: the raw blocks in a storage
 * object, and indexes over their hashes, timestamps, transactions, payment ids, spent key images
 * and key outputs. Many queries that reach below startIndex go on to the parent segment, while
 * others answer for this segment alone. pushBlock adds a block at the top and undoes its index
 * changes on failure; split moves the upper blocks into a new child. save writes the indexes to a
 * file, and load replaces them once the whole file has been read and checked.
 */
#include "core/BlockchainCache.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>

#include <boost/multi_index/hashed_index.hpp>
#include <boost/multi_index/member.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index/random_access_index.hpp>
#include <boost/multi_index/tag.hpp>
#include <boost/multi_index_container.hpp>

#include "chain/BinaryConversions.h"
#include "chain/BinaryInputStreamSerializer.h"
#include "chain/BinaryOutputStreamSerializer.h"
#include "chain/CachedBlock.h"
#include "chain/ChainSerialization.h"
#include "chain/CoinParameters.h"
#include "chain/SerializationOverloads.h"
#include "chain/TransactionExtra.h"
#include "chain/TransactionUtils.h"
#include "common/StdInputStream.h"
#include "common/StdOutputStream.h"
#include "common/StringTools.h"
#include "core/BlockchainStorage.h"
#include "core/SegmentRules.h"
#include "crypto/ShuffleGenerator.h"

namespace Quorvane {

namespace {

namespace bmi = boost::multi_index;

// Remembers which block spent a key image, so that spending can be judged at a given block index
// and entries can be cut off by block on a rollback or split.
struct SpentKeyImage {
  uint32_t blockIndex = 0;
  Crypto::KeyImage keyImage = {};
};

// The container for these admits one entry per transaction hash, while one payment id may belong
// to many transactions.
struct PaymentIdTransactionHashPair {
  Crypto::Hash paymentId = {};
  Crypto::Hash transactionHash = {};
};

// The key outputs of one amount held by a segment, in global-index order: the i-th has
// global index startIndex + i, startIndex being the ancestors' count of the amount.
struct KeyOutputsForAmount {
  // Set when the amount first appears in this segment. If the ancestors hold 5 outputs of it,
  // startIndex is 5 and the first output here has global index 5.
  uint32_t startIndex = 0;
  std::vector<PackedOutIndex> outputs;
};

// Empty types that name container indexes, so a lookup by tag does not depend on the order in
// which a container declares its indexes. One tag may serve several containers.
struct TransactionHashTag {};
struct BlockIndexTag {};
struct TransactionPositionTag {};
struct KeyImageTag {};
struct BlockSequenceTag {};
struct BlockHashTag {};
struct TimestampTag {};
struct PaymentIdTag {};

// Packs both numbers into one key, the block in the upper 32 bits, so different pairs cannot
// collide. Block 2, transaction 3 gives 2 * 4294967296 + 3 = 8589934595. The block index is
// widened first, as shifting a 32-bit value by 32 is undefined.
uint64_t transactionPosition(uint32_t blockIndex, uint32_t transactionIndex) {
  return uint64_t{blockIndex} << 32 | transactionIndex;
}

struct TransactionPosition {
  using result_type = uint64_t;
  result_type operator()(const CachedTransactionInfo& info) const {
    return transactionPosition(info.blockIndex, info.transactionIndex);
  }
};

// Ordered non-unique indexes put equal keys after the ones already there, so entries of one
// block keep their insertion order.
using TransactionsContainer = bmi::multi_index_container<
    CachedTransactionInfo,
    bmi::indexed_by<
        bmi::hashed_unique<bmi::tag<TransactionHashTag>,
                           bmi::member<CachedTransactionInfo, Crypto::Hash, &CachedTransactionInfo::transactionHash>,
                           std::hash<Crypto::Hash>>,
        bmi::ordered_non_unique<bmi::tag<BlockIndexTag>,
                                bmi::member<CachedTransactionInfo, uint32_t, &CachedTransactionInfo::blockIndex>>,
        bmi::hashed_unique<bmi::tag<TransactionPositionTag>, TransactionPosition>>>;

using SpentKeyImagesContainer = bmi::multi_index_container<
    SpentKeyImage,
    bmi::indexed_by<bmi::hashed_unique<bmi::tag<KeyImageTag>,
                                       bmi::member<SpentKeyImage, Crypto::KeyImage, &SpentKeyImage::keyImage>,
                                       std::hash<Crypto::KeyImage>>,
                    bmi::ordered_non_unique<bmi::tag<BlockIndexTag>,
                                            bmi::member<SpentKeyImage, uint32_t, &SpentKeyImage::blockIndex>>>>;

using BlockInfoContainer = bmi::multi_index_container<
    CachedBlockInfo,
    bmi::indexed_by<bmi::random_access<bmi::tag<BlockSequenceTag>>,
                    bmi::hashed_unique<bmi::tag<BlockHashTag>,
                                       bmi::member<CachedBlockInfo, Crypto::Hash, &CachedBlockInfo::blockHash>,
                                       std::hash<Crypto::Hash>>,
                    bmi::ordered_non_unique<bmi::tag<TimestampTag>,
                                            bmi::member<CachedBlockInfo, uint64_t, &CachedBlockInfo::timestamp>>>>;

using PaymentIdContainer = bmi::multi_index_container<
    PaymentIdTransactionHashPair,
    bmi::indexed_by<bmi::hashed_non_unique<bmi::tag<PaymentIdTag>,
                                           bmi::member<PaymentIdTransactionHashPair, Crypto::Hash,
                                                       &PaymentIdTransactionHashPair::paymentId>,
                                           std::hash<Crypto::Hash>>,
                    bmi::hashed_unique<bmi::tag<TransactionHashTag>,
                                       bmi::member<PaymentIdTransactionHashPair, Crypto::Hash,
                                                   &PaymentIdTransactionHashPair::transactionHash>,
                                       std::hash<Crypto::Hash>>>>;

using KeyOutputsContainer = std::map<uint64_t, KeyOutputsForAmount>;

constexpr uint32_t RAW_STORAGE_RESERVE = 100;
// Transaction indexes are stored in 16 bits and 0 belongs to the miner transaction, which leaves 1
// to 65535 for the listed ones.
constexpr size_t MAX_BLOCK_TRANSACTIONS = 65535;
// Output indexes start at 0 and are cast to 16 bits, so 65536 outputs use 0 to 65535 exactly.
constexpr size_t MAX_OUTPUTS_PER_TRANSACTION = 65536;
// Stands for no block: as the initial state of the raw block kept by getRawTransactions, and as a
// possible answer of a parent's timestamp search.
constexpr uint32_t NO_BLOCK_INDEX = std::numeric_limits<uint32_t>::max();

std::string hex(const Crypto::Hash& hash) {
  return Common::toHex(hash.data, sizeof(hash.data));
}

// This and the two functions after it are handed to getLastUnits by address, so that one window
// walk serves timestamps, sizes and cumulative difficulties.
uint64_t timestampOf(const CachedBlockInfo& info) {
  return info.timestamp;
}

uint64_t blockSizeOf(const CachedBlockInfo& info) {
  return info.blockSize;
}

uint64_t cumulativeDifficultyOf(const CachedBlockInfo& info) {
  return info.cumulativeDifficulty;
}

// Transaction index 0 is the miner transaction, kept inside the block blob.
BinaryArray transactionFromRawBlock(const RawBlock& rawBlock, uint32_t transactionIndex) {
  // The block blob has to be parsed to reach its miner transaction, which is then written out
  // again as a plain Transaction. The listed transactions need no parsing and are returned as
  // stored.
  if (transactionIndex == 0) {
    return makeBinaryArray(
        static_cast<const Transaction&>(parseBinaryArray<BlockTemplate>(rawBlock.block).baseTransaction));
  }

  // Index 0 has been dealt with, so the subtraction cannot wrap. Index 3 reads transactions[2]; in
  // a block with 2 listed transactions it throws, and the message counts 3 with the miner
  // transaction.
  if (transactionIndex - 1 >= rawBlock.transactions.size()) {
    throw std::out_of_range("BlockchainCache: no transaction " + std::to_string(transactionIndex) + " in a block of " +
                            std::to_string(rawBlock.transactions.size() + 1));
  }

  return rawBlock.transactions[transactionIndex - 1];
}

// Element is named by the caller, as it cannot be deduced from the container. Elements go out in
// the container's own iteration order, so passing a particular index of a multi-index container
// chooses the order in the file.
template <typename Element, typename Container>
void writeArray(Container& container, Common::StringSpan name, ISerializer& serializer) {
  size_t count = container.size();
  serializer.beginArray(count, name);
  for (const Element& element : container) {
    // An output walk only reads.
    serialize(const_cast<Element&>(element), Common::StringSpan(), serializer);
  }
  serializer.endArray();
}

// Elements are inserted as they are read; an element whose unique key is already there is
// dropped, as on a push.
template <typename Element, typename Insert>
void readArray(Common::StringSpan name, ISerializer& serializer, Insert insert) {
  // An absent array reads as an empty one, and an element that does not deserialize is skipped.
  // What happens to a duplicate is up to insert: the callbacks of readIndexes throw on one.
  size_t count = 0;
  if (!serializer.beginArray(count, name)) {
    return;
  }
  for (size_t i = 0; i < count; ++i) {
    Element element;
    if (serialize(element, Common::StringSpan(), serializer)) {
      insert(std::move(element));
    }
  }
  serializer.endArray();
}

void serialize(SpentKeyImage& spentKeyImage, ISerializer& serializer) {
  serializer(spentKeyImage.blockIndex, "block_index");
  serialize(spentKeyImage.keyImage, "key_image", serializer);
}

void serialize(PaymentIdTransactionHashPair& pair, ISerializer& serializer) {
  serialize(pair.paymentId, "payment_id", serializer);
  serialize(pair.transactionHash, "transaction_hash", serializer);
}

void serialize(KeyOutputsForAmount& keyOutputs, ISerializer& serializer) {
  serializer(keyOutputs.startIndex, "start_index");
  size_t count = keyOutputs.outputs.size();
  if (!serializer.beginArray(count, "outputs")) {
    // Reading input without this array must not leave earlier outputs in the object. When writing
    // there is nothing to clear.
    if (serializer.type() == SerializerType::INPUT) {
      keyOutputs.outputs.clear();
    }
    return;
  }

  if (serializer.type() == SerializerType::OUTPUT) {
    for (PackedOutIndex& output : keyOutputs.outputs) {
      serializer(output.packedValue, "");
    }
  } else {
    // Cleared first, since the loop appends and an object that is read into twice would otherwise
    // keep both lists.
    keyOutputs.outputs.clear();
    for (size_t i = 0; i < count; ++i) {
      uint64_t packedValue = 0;
      serializer(packedValue, "");
      keyOutputs.outputs.emplace_back(packedValue);
    }
  }
  serializer.endArray();
}

// One amount of the per-amount output lists, as an element of the "key_outputs_global_indexes" array.
struct KeyOutputsEntry {
  uint64_t amount = 0;
  KeyOutputsForAmount keyOutputs;
};

// The field names and their order must match what BlockchainCache::serialize writes by hand for an
// amount.
void serialize(KeyOutputsEntry& entry, ISerializer& serializer) {
  serializer(entry.amount, "key");
  serialize(entry.keyOutputs, "value", serializer);
}

} // namespace

// Position i in blockInfos is the block with index startIndex + i, while the other containers
// refer to blocks by their index in the chain. Holding the whole set behind one pointer lets a
// load replace it in a single step.
struct BlockchainCache::Indexes {
  TransactionsContainer transactions;
  SpentKeyImagesContainer spentKeyImages;
  BlockInfoContainer blockInfos;
  KeyOutputsContainer keyOutputsGlobalIndexes;
  PaymentIdContainer paymentIds;
};

// Without a parent the segment is the root: the given startIndex is ignored in favour of 0 and the
// genesis block is pushed at once. With a parent it starts empty, and the first block pushed must
// have index startIndex.
BlockchainCache::BlockchainCache(const std::string& filename, const CoinParameters& currency, Logging::ILogger& logger,
                                 IBlockchainCache* parent, uint32_t startIndex)
    : filename(filename), currency(currency), loggerSink(logger), logger(logger, "BlockchainCache"), parent(parent),
      startIndex(parent == nullptr ? 0 : startIndex), indexes(std::make_unique<Indexes>()),
      storage(std::make_unique<BlockchainStorage>(RAW_STORAGE_RESERVE)) {
  if (parent == nullptr) {
    const BlockTemplate& genesis = currency.genesisBlock();
    CachedBlock cachedGenesis(genesis);
    uint64_t generatedCoins = sumOutputAmounts(genesis.baseTransaction);
    // The genesis block's size is that of its miner transaction alone.
    uint32_t blockSize =
        static_cast<uint32_t>(getObjectBinarySize(static_cast<const Transaction&>(genesis.baseTransaction)));
    RawBlock rawBlock{makeBinaryArray(genesis), {}};
    // The genesis goes through the ordinary push, with no listed transactions, no spent key images
    // and a difficulty of 1. The chain's running totals therefore start at difficulty 1, one
    // transaction and the sum of the genesis outputs.
    pushBlock(cachedGenesis, {}, TransactionValidatorState{}, blockSize, generatedCoins, 1, std::move(rawBlock));
  }

  // The plain names are the constructor's parameters here; this-> reaches the members, and the
  // stored startIndex may differ from the one given.
  this->logger(Logging::DEBUG) << "BlockchainCache with start block index: " << this->startIndex << " created";
}

// Defined here because unique_ptr needs the complete Indexes type to destroy it, and that type is
// completed in this source file.
BlockchainCache::~BlockchainCache() = default;

// Turns a chain index into a position in blockInfos, naming the calling operation in the error.
// With 10 blocks from 100, index 105 gives 5 and 110 throws. Testing the lower bound first keeps
// the subtraction from wrapping.
size_t BlockchainCache::blockPosition(uint32_t blockIndex, const char* operation) const {
  if (blockIndex < startIndex || blockIndex - startIndex >= indexes->blockInfos.size()) {
    throw std::out_of_range(std::string("BlockchainCache::") + operation + ", block index " +
                            std::to_string(blockIndex) + " is not in the segment of " +
                            std::to_string(indexes->blockInfos.size()) + " blocks from " + std::to_string(startIndex));
  }

  return blockIndex - startIndex;
}

// Blocks and transactions

void BlockchainCache::pushBlock(const CachedBlock& cachedBlock, std::vector<CachedTransaction>&& cachedTransactions,
                                const TransactionValidatorState& validatorState, uint32_t blockSize,
                                uint64_t generatedCoins, uint64_t blockDifficulty, RawBlock&& rawBlock) {
  // Everything that can refuse or fail comes before the first change, so a refused push
  // leaves the segment as it was.
  const uint32_t blockIndex = cachedBlock.getBlockIndex();
  const Crypto::Hash& blockHash = cachedBlock.getBlockHash();
  // Added in 64 bits so that the sum cannot wrap before it is compared.
  const uint64_t nextIndex = uint64_t{startIndex} + indexes->blockInfos.size();
  if (blockIndex != nextIndex) {
    throw std::invalid_argument("BlockchainCache::pushBlock, block " + hex(blockHash) + " has index " +
                                std::to_string(blockIndex) + " where " + std::to_string(nextIndex) + " is next");
  }
  // The unique hash index would turn a duplicate away without an exception, and the rest of the
  // push would then run for a block that has no entry.
  if (hasBlock(blockHash)) {
    throw std::invalid_argument("BlockchainCache::pushBlock, block " + hex(blockHash) + " is already in the segment");
  }
  if (cachedTransactions.size() > MAX_BLOCK_TRANSACTIONS) {
    throw std::invalid_argument("BlockchainCache::pushBlock, block " + hex(blockHash) + " has " +
                                std::to_string(cachedTransactions.size()) + " transactions");
  }

  // The hash is asked for here, with its result unused, so that a failure to compute it comes
  // before the first change. The same is done for the listed transactions in the loop below.
  CachedTransaction minerTransaction{Transaction(cachedBlock.getBlock().baseTransaction)};
  minerTransaction.getTransactionHash();
  if (minerTransaction.getTransaction().outputs.size() > MAX_OUTPUTS_PER_TRANSACTION) {
    throw std::invalid_argument("BlockchainCache::pushBlock, too many outputs in the miner transaction");
  }
  for (const CachedTransaction& transaction : cachedTransactions) {
    transaction.getTransactionHash();
    if (transaction.getTransaction().outputs.size() > MAX_OUTPUTS_PER_TRANSACTION) {
      throw std::invalid_argument("BlockchainCache::pushBlock, too many outputs in transaction " +
                                  hex(transaction.getTransactionHash()));
    }
  }

  logger(Logging::DEBUG) << "Pushing block " << hex(blockHash) << " at index " << blockIndex;

  // The stored totals run over the whole chain, so a block builds on the one below it: this
  // segment's last block, the parent's block at blockIndex - 1 if the segment is empty, or zeros
  // for the genesis.
  uint64_t previousDifficulty = 0;
  uint64_t previousCoins = 0;
  uint64_t previousTransactions = 0;
  if (!indexes->blockInfos.empty()) {
    const CachedBlockInfo& previous = indexes->blockInfos.back();
    previousDifficulty = previous.cumulativeDifficulty;
    previousCoins = previous.alreadyGeneratedCoins;
    previousTransactions = previous.alreadyGeneratedTransactions;
  } else if (parent != nullptr) {
    previousDifficulty = parent->getCurrentCumulativeDifficulty(blockIndex - 1);
    previousCoins = parent->getAlreadyGeneratedCoins(blockIndex - 1);
    previousTransactions = parent->getAlreadyGeneratedTransactions(blockIndex - 1);
  }

  CachedBlockInfo blockInfo;
  blockInfo.blockHash = blockHash;
  blockInfo.timestamp = cachedBlock.getBlock().timestamp;
  blockInfo.cumulativeDifficulty = previousDifficulty + blockDifficulty;
  blockInfo.alreadyGeneratedCoins = previousCoins + generatedCoins;
  // The extra one is the miner transaction. After a total of 10, a block with 3 listed
  // transactions brings it to 14.
  blockInfo.alreadyGeneratedTransactions = previousTransactions + cachedTransactions.size() + 1;
  blockInfo.blockSize = blockSize;

  try {
    indexes->blockInfos.push_back(blockInfo);

    // The key images come from the validator state passed in, not from the transactions' inputs,
    // so that state must belong to this block.
    for (const Crypto::KeyImage& keyImage : validatorState.spentKeyImages) {
      indexes->spentKeyImages.insert(SpentKeyImage{blockIndex, keyImage});
    }
    logger(Logging::DEBUG) << "Added " << validatorState.spentKeyImages.size() << " spent key images";

    // The miner transaction comes first and the listed ones follow in block order. This order
    // fixes the global indexes of their outputs, so changing it would renumber them.
    addTransaction(minerTransaction, blockIndex, 0);
    for (size_t i = 0; i < cachedTransactions.size(); ++i) {
      addTransaction(cachedTransactions[i], blockIndex, static_cast<uint16_t>(i + 1));
    }

    // Last on purpose: the rollback below touches the indexes and not the storage, so nothing that
    // can fail may follow a stored raw block.
    storage->pushBlock(std::move(rawBlock));
  } catch (...) {
    // The failure may have struck at a point where some indexes hold the block and others do not.
    // The rollback copes with that, and the caller still gets the original exception.
    removeBlockData(blockIndex, cachedTransactions, minerTransaction);
    throw;
  }

  logger(Logging::DEBUG) << "Block " << hex(blockHash) << " successfully pushed";
}

void BlockchainCache::addTransaction(const CachedTransaction& cachedTransaction, uint32_t blockIndex,
                                     uint16_t transactionIndex) {
  // Records one transaction in up to three indexes: its key outputs under their amounts, its info
  // under hash and position, and its payment id if it has one. It relies on pushBlock for the
  // limits that make the 16-bit indexes fit.
  const Crypto::Hash& transactionHash = cachedTransaction.getTransactionHash();
  const Transaction& transaction = cachedTransaction.getTransaction();
  logger(Logging::DEBUG) << "Adding transaction " << hex(transactionHash) << " at block " << blockIndex
                         << ", index in block " << transactionIndex;

  CachedTransactionInfo info;
  info.blockIndex = blockIndex;
  info.transactionIndex = transactionIndex;
  info.transactionHash = transactionHash;
  info.unlockTime = transaction.unlockTime;
  info.outputs.reserve(transaction.outputs.size());
  info.globalIndexes.reserve(transaction.outputs.size());

  logger(Logging::DEBUG) << "Adding " << transaction.outputs.size() << " transaction outputs";
  for (size_t outputIndex = 0; outputIndex < transaction.outputs.size(); ++outputIndex) {
    const TransactionOutput& output = transaction.outputs[outputIndex];
    info.outputs.push_back(output.target);
    // Other kinds of output get no global index, so globalIndexes can be shorter than outputs and
    // the two lists do not line up by position in general.
    if (std::holds_alternative<KeyOutput>(output.target)) {
      PackedOutIndex packedIndex(blockIndex, transactionIndex, static_cast<uint16_t>(outputIndex));
      info.globalIndexes.push_back(insertKeyOutputToGlobalIndex(output.amount, packedIndex, blockIndex));
    }
  }

  indexes->transactions.insert(std::move(info));

  Crypto::Hash paymentId;
  // The payment id is read from the extra field. A transaction without one gets no entry, so code
  // that looks up by transaction hash must accept finding nothing.
  if (extractPaymentId(transaction.extra, paymentId)) {
    logger(Logging::DEBUG) << "Payment id found: " << hex(paymentId);
    indexes->paymentIds.insert(PaymentIdTransactionHashPair{paymentId, transactionHash});
  }

  logger(Logging::DEBUG) << "Transaction " << hex(transactionHash) << " successfully added";
}

uint32_t BlockchainCache::insertKeyOutputToGlobalIndex(uint64_t amount, PackedOutIndex outputIndex,
                                                       uint32_t blockIndex) {
  // try_emplace tells whether this is the first output of the amount in the segment. An existing
  // entry keeps its startIndex, and the parent is not asked again.
  auto [entry, created] = indexes->keyOutputsGlobalIndexes.try_emplace(amount);
  KeyOutputsForAmount& keyOutputs = entry->second;
  if (created && parent != nullptr) {
    // Numbering continues where the ancestors stop. The block being added lies above the parent's
    // blocks, so a count of outputs below blockIndex takes in those the ancestors hold.
    keyOutputs.startIndex = parent->getKeyOutputsCountForAmount(amount, blockIndex);
    logger(Logging::DEBUG) << "Key output count for amount " << amount
                           << " requested from parent. Returned count: " << keyOutputs.startIndex;
  }

  keyOutputs.outputs.push_back(outputIndex);
  // The output just appended is the last one: with startIndex 5 and three outputs now in the list,
  // its global index is 5 + 3 - 1 = 7.
  return keyOutputs.startIndex + static_cast<uint32_t>(keyOutputs.outputs.size()) - 1;
}

void BlockchainCache::removeBlockData(uint32_t blockIndex, const std::vector<CachedTransaction>& cachedTransactions,
                                      const CachedTransaction& minerTransaction) {
  // Takes out everything recorded for blockIndex and above. It runs after a push that stopped
  // halfway, so each step has to accept that its data may not have been added.
  auto& blockInfos = indexes->blockInfos;
  // The push of the block info may itself have failed, in which case there is nothing at that
  // position to erase.
  if (blockInfos.size() > blockIndex - startIndex) {
    blockInfos.erase(blockInfos.begin() + (blockIndex - startIndex), blockInfos.end());
  }

  auto& spentByBlock = indexes->spentKeyImages.get<BlockIndexTag>();
  spentByBlock.erase(spentByBlock.lower_bound(blockIndex), spentByBlock.end());

  auto& transactionsByBlock = indexes->transactions.get<BlockIndexTag>();
  auto& paymentIdsByTransaction = indexes->paymentIds.get<TransactionHashTag>();
  auto firstTransaction = transactionsByBlock.lower_bound(blockIndex);
  // Payment ids carry no block index and are found through the transactions, so they have to go
  // before the transactions do.
  for (auto transaction = firstTransaction; transaction != transactionsByBlock.end(); ++transaction) {
    paymentIdsByTransaction.erase(transaction->transactionHash);
  }
  transactionsByBlock.erase(firstTransaction, transactionsByBlock.end());

  auto removeOutputs = [&](const CachedTransaction& cachedTransaction) {
    for (const TransactionOutput& output : cachedTransaction.getTransaction().outputs) {
      auto entry = indexes->keyOutputsGlobalIndexes.find(output.amount);
      if (entry == indexes->keyOutputsGlobalIndexes.end()) {
        continue;
      }
      std::vector<PackedOutIndex>& outputs = entry->second.outputs;
      // Outputs are appended in block order, so those of the block being removed sit at the end of
      // the list and popping stops at the first older one.
      while (!outputs.empty() && outputs.back().blockIndex() >= blockIndex) {
        outputs.pop_back();
      }
      // An emptied amount must not stay behind. The next output of it would find the entry, skip
      // asking the parent for the count and be numbered from whatever startIndex was left there. A
      // later output of the same amount simply finds no entry.
      if (outputs.empty()) {
        indexes->keyOutputsGlobalIndexes.erase(entry);
      }
    }
  };
  removeOutputs(minerTransaction);
  for (const CachedTransaction& transaction : cachedTransactions) {
    removeOutputs(transaction);
  }
}

PushedBlockInfo BlockchainCache::getPushedBlockInfo(uint32_t blockIndex) const {
  // Rebuilds the values with which a block was pushed, apart from its parsed form, by undoing the
  // running totals. It answers for blocks of this segment alone and throws for an ancestor's.
  size_t position = blockPosition(blockIndex, "getPushedBlockInfo");
  const CachedBlockInfo& info = indexes->blockInfos[position];

  PushedBlockInfo pushedInfo;
  // The storage counts from the segment's first block, so it takes the position and not the chain
  // index.
  pushedInfo.rawBlock = storage->getBlockByIndex(static_cast<uint32_t>(position));
  pushedInfo.blockSize = info.blockSize;

  // The block's own share is its total less the total of the block below. Cumulative difficulties
  // of 700 and 650 give a block difficulty of 50. For the first block of a segment the lower total
  // comes from the parent; the genesis has none to subtract.
  if (blockIndex > startIndex) {
    const CachedBlockInfo& previous = indexes->blockInfos[position - 1];
    pushedInfo.blockDifficulty = info.cumulativeDifficulty - previous.cumulativeDifficulty;
    pushedInfo.generatedCoins = info.alreadyGeneratedCoins - previous.alreadyGeneratedCoins;
  } else if (parent != nullptr) {
    // Asks for a window of one value ending at the parent's last block. The genesis is allowed in,
    // as the parent's last block may be the genesis itself.
    std::vector<uint64_t> previousDifficulty = parent->getLastCumulativeDifficulties(1, startIndex - 1, true);
    if (previousDifficulty.size() != 1) {
      throw std::runtime_error("BlockchainCache::getPushedBlockInfo, parent has no block " +
                               std::to_string(startIndex - 1));
    }
    pushedInfo.blockDifficulty = info.cumulativeDifficulty - previousDifficulty[0];
    pushedInfo.generatedCoins = info.alreadyGeneratedCoins - parent->getAlreadyGeneratedCoins(startIndex - 1);
  } else {
    pushedInfo.blockDifficulty = info.cumulativeDifficulty;
    pushedInfo.generatedCoins = info.alreadyGeneratedCoins;
  }

  // The block index of the container returns exactly the key images recorded for this block, which
  // restores the validator state given to pushBlock.
  auto range = indexes->spentKeyImages.get<BlockIndexTag>().equal_range(blockIndex);
  for (auto spent = range.first; spent != range.second; ++spent) {
    pushedInfo.validatorState.spentKeyImages.insert(spent->keyImage);
  }

  return pushedInfo;
}

// Simple queries

RawBlock BlockchainCache::getBlockByIndex(uint32_t blockIndex) const {
  // Lower indexes are passed up the parents until a segment holds the block. An index above this
  // segment's top is not passed on and throws in blockPosition.
  if (blockIndex < startIndex && parent != nullptr) {
    return parent->getBlockByIndex(blockIndex);
  }

  return storage->getBlockByIndex(static_cast<uint32_t>(blockPosition(blockIndex, "getBlockByIndex")));
}

BinaryArray BlockchainCache::getRawTransaction(const Crypto::Hash& transactionHash) const {
  // Looks here first and then through the ancestors, throwing if no segment has the hash. The list
  // versions below differ: they search this segment alone and report what they did not find.
  const auto& byHash = indexes->transactions.get<TransactionHashTag>();
  auto transaction = byHash.find(transactionHash);
  if (transaction != byHash.end()) {
    return getRawTransaction(transaction->blockIndex, transaction->transactionIndex);
  }
  if (parent != nullptr) {
    return parent->getRawTransaction(transactionHash);
  }

  throw std::runtime_error("BlockchainCache::getRawTransaction, no transaction " + hex(transactionHash));
}

BinaryArray BlockchainCache::getRawTransaction(uint32_t blockIndex, uint32_t transactionIndex) const {
  // Index 0 yields the miner transaction, 1 the first listed one. An index past the end of the
  // block throws std::out_of_range.
  if (blockIndex < startIndex && parent != nullptr) {
    return parent->getRawTransaction(blockIndex, transactionIndex);
  }

  return transactionFromRawBlock(getBlockByIndex(blockIndex), transactionIndex);
}

bool BlockchainCache::checkIfSpent(const Crypto::KeyImage& keyImage) const {
  // Asks about the whole chain: a key image spent in this segment or in an ancestor counts,
  // whatever the block.
  const auto& byKeyImage = indexes->spentKeyImages.get<KeyImageTag>();
  if (byKeyImage.count(keyImage) != 0) {
    return true;
  }

  return parent != nullptr && parent->checkIfSpent(keyImage);
}

bool BlockchainCache::checkIfSpent(const Crypto::KeyImage& keyImage, uint32_t blockIndex) const {
  // A reference block below this segment means that nothing recorded here has happened yet from
  // its point of view, so the question belongs to the parent entirely.
  if (blockIndex < startIndex) {
    return parent != nullptr && parent->checkIfSpent(keyImage, blockIndex);
  }

  const auto& byKeyImage = indexes->spentKeyImages.get<KeyImageTag>();
  auto spent = byKeyImage.find(keyImage);
  // An entry here settles the answer, by comparing its block with the reference block, and the
  // ancestors are not consulted.
  if (spent != byKeyImage.end()) {
    return SegmentRules::isSpentAt(spent->blockIndex, blockIndex);
  }

  return parent != nullptr && parent->checkIfSpent(keyImage, blockIndex);
}

bool BlockchainCache::isTransactionSpendTimeUnlocked(uint64_t unlockTime, uint32_t blockIndex) const {
  // The wall clock is read on every call, so the answer for one transaction can change over time.
  // Loops over many outputs take one reading and call SegmentRules directly.
  return SegmentRules::isSpendTimeUnlocked(currency, unlockTime, blockIndex, SegmentRules::wallClockNow());
}

bool BlockchainCache::isTransactionSpendTimeUnlocked(uint64_t unlockTime) const {
  return isTransactionSpendTimeUnlocked(unlockTime, getTopBlockIndex());
}

uint32_t BlockchainCache::getTopBlockIndex() const {
  // An empty segment reports the block just below it: with startIndex 100 and no blocks the result
  // is 99. Calls that default to the top therefore reach the parent where they can delegate.
  return startIndex + static_cast<uint32_t>(indexes->blockInfos.size()) - 1;
}

Crypto::Hash BlockchainCache::getStartBlockHash() const {
  if (indexes->blockInfos.empty()) {
    throw std::out_of_range("BlockchainCache::getStartBlockHash, the segment holds no block");
  }

  return indexes->blockInfos.front().blockHash;
}

Crypto::Hash BlockchainCache::getTopBlockHash() const {
  if (indexes->blockInfos.empty()) {
    throw std::out_of_range("BlockchainCache::getTopBlockHash, the segment holds no block");
  }

  return indexes->blockInfos.back().blockHash;
}

uint32_t BlockchainCache::getBlockCount() const {
  return static_cast<uint32_t>(indexes->blockInfos.size());
}

bool BlockchainCache::hasBlock(const Crypto::Hash& blockHash) const {
  // Covers this segment alone, so a block of an ancestor gives false.
  return indexes->blockInfos.get<BlockHashTag>().count(blockHash) != 0;
}

uint32_t BlockchainCache::getBlockIndex(const Crypto::Hash& blockHash) const {
  const auto& byHash = indexes->blockInfos.get<BlockHashTag>();
  // Searches this segment alone and throws for an unknown hash; callers that are unsure ask
  // hasBlock first, as findBlockIndexes does.
  auto block = byHash.find(blockHash);
  if (block == byHash.end()) {
    throw std::runtime_error("no such block");
  }

  // The hash index knows nothing of the order. Projecting its iterator onto the sequence index
  // gives the position, to which startIndex is added.
  auto position = indexes->blockInfos.project<BlockSequenceTag>(block) - indexes->blockInfos.begin();
  return startIndex + static_cast<uint32_t>(position);
}

std::vector<std::optional<uint32_t>>
BlockchainCache::findBlockIndexes(const std::vector<Crypto::Hash>& blockHashes) const {
  // This local hides the member of the same name; the lookups below go through hasBlock and
  // getBlockIndex. The result has one entry per given hash, in the same order, empty where this
  // segment does not hold the block.
  std::vector<std::optional<uint32_t>> indexes;
  indexes.reserve(blockHashes.size());
  for (const Crypto::Hash& hash : blockHashes) {
    if (hasBlock(hash)) {
      indexes.emplace_back(getBlockIndex(hash));
    } else {
      indexes.emplace_back();
    }
  }

  return indexes;
}

std::vector<RawBlock> BlockchainCache::getBlocksByIndexes(const std::vector<uint32_t>& blockIndexes) const {
  std::vector<RawBlock> blocks(blockIndexes.size());
  // The parent's blocks in one request to it, which a database parent answers in one read.
  std::vector<uint32_t> parentIndexes;
  // Where in the result each parent block belongs, so that the output keeps the order of the
  // request. With startIndex 100, a request for 101, 98, 100 sends 98 to the parent and puts it
  // back at position 1.
  std::vector<size_t> parentPositions;
  for (size_t i = 0; i < blockIndexes.size(); ++i) {
    if (blockIndexes[i] < startIndex && parent != nullptr) {
      parentIndexes.push_back(blockIndexes[i]);
      parentPositions.push_back(i);
    } else {
      // Throws for an index above the top, which ends the whole request without a result.
      blocks[i] = getBlockByIndex(blockIndexes[i]);
    }
  }

  if (!parentIndexes.empty()) {
    std::vector<RawBlock> parentBlocks = parent->getBlocksByIndexes(parentIndexes);
    for (size_t i = 0; i < parentPositions.size(); ++i) {
      // Relies on the parent answering with one block per index, in the order asked.
      blocks[parentPositions[i]] = std::move(parentBlocks[i]);
    }
  }

  return blocks;
}

bool BlockchainCache::hasTransaction(const Crypto::Hash& transactionHash) const {
  return indexes->transactions.get<TransactionHashTag>().count(transactionHash) != 0;
}

uint64_t BlockchainCache::getCurrentCumulativeDifficulty(uint32_t blockIndex) const {
  // For a block of an ancestor the parent's stored total is returned as it is, since totals
  // already cover the chain from the genesis.
  if (blockIndex < startIndex && parent != nullptr) {
    return parent->getCurrentCumulativeDifficulty(blockIndex);
  }

  return indexes->blockInfos[blockPosition(blockIndex, "getCurrentCumulativeDifficulty")].cumulativeDifficulty;
}

uint64_t BlockchainCache::getCurrentCumulativeDifficulty() const {
  // Unlike the version with an index, this one does not turn to the parent when the segment is
  // empty; it throws.
  if (indexes->blockInfos.empty()) {
    throw std::out_of_range("BlockchainCache::getCurrentCumulativeDifficulty, the segment holds no block");
  }

  return indexes->blockInfos.back().cumulativeDifficulty;
}

uint64_t BlockchainCache::getAlreadyGeneratedCoins(uint32_t blockIndex) const {
  if (blockIndex < startIndex && parent != nullptr) {
    return parent->getAlreadyGeneratedCoins(blockIndex);
  }

  return indexes->blockInfos[blockPosition(blockIndex, "getAlreadyGeneratedCoins")].alreadyGeneratedCoins;
}

uint64_t BlockchainCache::getAlreadyGeneratedCoins() const {
  // For an empty segment with a parent the top index lies below startIndex, so the value comes
  // from the parent.
  return getAlreadyGeneratedCoins(getTopBlockIndex());
}

uint64_t BlockchainCache::getAlreadyGeneratedTransactions(uint32_t blockIndex) const {
  // The count includes miner transactions, the genesis one among them.
  if (blockIndex < startIndex && parent != nullptr) {
    return parent->getAlreadyGeneratedTransactions(blockIndex);
  }

  return indexes->blockInfos[blockPosition(blockIndex, "getAlreadyGeneratedTransactions")].alreadyGeneratedTransactions;
}

Crypto::Hash BlockchainCache::getBlockHash(uint32_t blockIndex) const {
  if (blockIndex < startIndex && parent != nullptr) {
    return parent->getBlockHash(blockIndex);
  }

  return indexes->blockInfos[blockPosition(blockIndex, "getBlockHash")].blockHash;
}

// Collects up to maxCount hashes upwards from startBlockIndex, ancestors first. A start above the
// top gives an empty list, not an exception.
std::vector<Crypto::Hash> BlockchainCache::getBlockHashes(uint32_t startBlockIndex, size_t maxCount) const {
  const auto& blockInfos = indexes->blockInfos;
  std::vector<Crypto::Hash> hashes;
  size_t firstPosition = 0;
  if (startBlockIndex < startIndex) {
    if (parent != nullptr) {
      hashes = parent->getBlockHashes(startBlockIndex, maxCount);
    }
  } else {
    firstPosition = startBlockIndex - startIndex;
    if (firstPosition >= blockInfos.size()) {
      return hashes;
    }
  }

  // The parent was asked for the full maxCount, so what it returned is taken off here, and min
  // keeps the difference from going below zero. With startIndex 100, a start of 95 and maxCount 8,
  // the parent gives 95 to 99 and this segment adds 100 to 102.
  size_t wanted = maxCount - std::min(maxCount, hashes.size());
  size_t endPosition = firstPosition + std::min(blockInfos.size() - firstPosition, wanted);
  hashes.reserve(hashes.size() + (endPosition - firstPosition));
  for (size_t position = firstPosition; position < endPosition; ++position) {
    hashes.push_back(blockInfos[position].blockHash);
  }

  return hashes;
}

IBlockchainCache* BlockchainCache::getParent() const {
  return parent;
}

void BlockchainCache::setParent(IBlockchainCache* newParent) {
  // Changes the pointer and nothing else. startIndex and the startIndex of the amounts stay as
  // they are, so the new ancestors must hold the same blocks below this segment, as they do after
  // a split.
  parent = newParent;
}

uint32_t BlockchainCache::getStartBlockIndex() const {
  return startIndex;
}

std::vector<BinaryArray> BlockchainCache::getRawTransactions(const std::vector<Crypto::Hash>& transactionHashes) const {
  // The hashes not found are dropped, so the caller can tell that some were absent only by
  // comparing the sizes.
  std::vector<Crypto::Hash> missedTransactions;
  return getRawTransactions(transactionHashes, missedTransactions);
}

std::vector<BinaryArray> BlockchainCache::getRawTransactions(const std::vector<Crypto::Hash>& transactionHashes,
                                                             std::vector<Crypto::Hash>& missedTransactions) const {
  std::vector<BinaryArray> transactions;
  getRawTransactions(transactionHashes, transactions, missedTransactions);
  return transactions;
}

void BlockchainCache::getRawTransactions(const std::vector<Crypto::Hash>& transactionHashes,
                                         std::vector<BinaryArray>& transactions,
                                         std::vector<Crypto::Hash>& missedTransactions) const {
  // Results are appended to both lists, which keep what they held. Hashes not found are skipped in
  // transactions, so its positions need not match those of the request.
  const auto& byHash = indexes->transactions.get<TransactionHashTag>();
  // Hashes of one block tend to come together: its raw block is copied out once.
  RawBlock rawBlock;
  uint32_t rawBlockIndex = NO_BLOCK_INDEX;
  for (const Crypto::Hash& transactionHash : transactionHashes) {
    auto transaction = byHash.find(transactionHash);
    if (transaction == byHash.end()) {
      missedTransactions.push_back(transactionHash);
      continue;
    }

    // One raw block is remembered at a time. Hashes that alternate between two blocks give the
    // right result but copy a block for every hash.
    if (transaction->blockIndex != rawBlockIndex) {
      rawBlock = getBlockByIndex(transaction->blockIndex);
      rawBlockIndex = transaction->blockIndex;
    }
    transactions.push_back(transactionFromRawBlock(rawBlock, transaction->transactionIndex));
  }
}

bool BlockchainCache::getTransactionGlobalIndexes(const Crypto::Hash& transactionHash,
                                                  std::vector<uint32_t>& globalIndexes) const {
  const auto& byHash = indexes->transactions.get<TransactionHashTag>();
  auto transaction = byHash.find(transactionHash);
  // On false globalIndexes keeps its old contents. Transactions of ancestors are not looked for.
  if (transaction == byHash.end()) {
    return false;
  }

  globalIndexes = transaction->globalIndexes;
  return true;
}

uint64_t BlockchainCache::getTransactionCount() const {
  // Sums over the whole chain, miner transactions included, unlike hasTransaction and
  // getTransactionHashes, which cover this segment.
  uint64_t ancestorsCount = parent != nullptr ? parent->getTransactionCount() : 0;
  return ancestorsCount + indexes->transactions.size();
}

uint32_t BlockchainCache::getBlockIndexContainingTransaction(const Crypto::Hash& transactionHash) const {
  const auto& byHash = indexes->transactions.get<TransactionHashTag>();
  auto transaction = byHash.find(transactionHash);
  // An ancestor's transaction counts as unknown here and throws.
  if (transaction == byHash.end()) {
    throw std::runtime_error("BlockchainCache::getBlockIndexContainingTransaction, no transaction " +
                             hex(transactionHash));
  }

  return transaction->blockIndex;
}

size_t BlockchainCache::getChildCount() const {
  return children.size();
}

void BlockchainCache::addChild(IBlockchainCache* child) {
  // Stores the bare pointer and does not set the child's parent; that is up to the caller.
  children.push_back(child);
}

// Takes the pointer out of the list and does not destroy the child. False means that it was not
// listed.
bool BlockchainCache::deleteChild(IBlockchainCache* child) {
  auto found = std::find(children.begin(), children.end(), child);
  if (found == children.end()) {
    return false;
  }

  children.erase(found);
  return true;
}

std::vector<Crypto::Hash> BlockchainCache::getTransactionHashes() const {
  std::vector<Crypto::Hash> hashes;
  hashes.reserve(indexes->transactions.size());
  for (const CachedTransactionInfo& transaction : indexes->transactions) {
    // Index 0 marks miner transactions, which are left out. The reserve above counts them too and
    // is thus a little large. The walk follows the hash index, so the hashes come in no useful
    // order.
    if (transaction.transactionIndex != 0) {
      hashes.push_back(transaction.transactionHash);
    }
  }

  return hashes;
}

// Outputs

ExtractOutputKeysResult BlockchainCache::extractKeyOutputKeys(uint64_t amount, uint32_t blockIndex,
                                                              const std::vector<uint32_t>& globalIndexes,
                                                              std::vector<Crypto::PublicKey>& publicKeys) const {
  // One clock reading serves the whole ring.
  const uint64_t now = SegmentRules::wallClockNow();
  // The shared walk finds the outputs, and the callback decides whether each may be used and
  // collects its key. The unlock rules are judged at blockIndex, not at the segment's top.
  return extractKeyOutputs(
      amount, blockIndex, globalIndexes,
      [this, blockIndex, now, &publicKeys](const CachedTransactionInfo& transaction, PackedOutIndex index, uint32_t) {
        return SegmentRules::takeOutputKey(currency, transaction, index, blockIndex, now, publicKeys);
      });
}

ExtractOutputKeysResult BlockchainCache::extractKeyOutputKeys(uint64_t amount,
                                                              const std::vector<uint32_t>& globalIndexes,
                                                              std::vector<Crypto::PublicKey>& publicKeys) const {
  // The top of this segment serves as the reference block.
  return extractKeyOutputKeys(amount, getTopBlockIndex(), globalIndexes, publicKeys);
}

ExtractOutputKeysResult BlockchainCache::extractKeyOutputIndexes(uint64_t amount,
                                                                 const std::vector<uint32_t>& globalIndexes,
                                                                 std::vector<PackedOutIndex>& outIndexes) const {
  // Collects positions with no unlock check, so outputs that are still locked are returned too.
  return extractKeyOutputs(amount, getTopBlockIndex(), globalIndexes,
                           [&outIndexes](const CachedTransactionInfo&, PackedOutIndex index, uint32_t) {
                             outIndexes.push_back(index);
                             return ExtractOutputKeysResult::SUCCESS;
                           });
}

ExtractOutputKeysResult
BlockchainCache::extractKeyOutputReferences(uint64_t amount, const std::vector<uint32_t>& globalIndexes,
                                            std::vector<std::pair<Crypto::Hash, size_t>>& outputReferences) const {
  // Gives the transaction hash and the output's place in that transaction, again with no unlock
  // check.
  return extractKeyOutputs(
      amount, getTopBlockIndex(), globalIndexes,
      [&outputReferences](const CachedTransactionInfo& transaction, PackedOutIndex index, uint32_t) {
        outputReferences.emplace_back(transaction.transactionHash, index.outputIndex());
        return ExtractOutputKeysResult::SUCCESS;
      });
}

ExtractOutputKeysResult BlockchainCache::extractKeyOutputs(uint64_t amount, uint32_t blockIndex,
                                                           const std::vector<uint32_t>& globalIndexes,
                                                           OutputKeyVisitor visitor) const {
  // Walks the outputs of one amount by global index across this segment and its ancestors, calling
  // visitor for each in the given order. The first refusal ends the walk, and what the visitor has
  // collected by then stays with the caller. globalIndexes must be sorted in ascending order.
  auto entry = indexes->keyOutputsGlobalIndexes.find(amount);
  // With no output of the amount here, or a reference block below this segment, nothing here can
  // match and the parent takes the whole request.
  if (entry == indexes->keyOutputsGlobalIndexes.end() || blockIndex < startIndex) {
    if (parent != nullptr) {
      return parent->extractKeyOutputs(amount, blockIndex, globalIndexes, std::move(visitor));
    }
    return ExtractOutputKeysResult::INVALID_GLOBAL_INDEX;
  }

  const KeyOutputsForAmount& keyOutputs = entry->second;
  // Splits the sorted list at startIndex: lower numbers belong to the ancestors. With startIndex
  // 5, the list 2, 4, 6 sends 2 and 4 to the parent and keeps 6.
  auto ownFirst = std::lower_bound(globalIndexes.begin(), globalIndexes.end(), keyOutputs.startIndex);
  if (ownFirst != globalIndexes.begin()) {
    if (parent == nullptr) {
      return ExtractOutputKeysResult::INVALID_GLOBAL_INDEX;
    }
    std::vector<uint32_t> ancestorsIndexes(globalIndexes.begin(), ownFirst);
    // The ancestors go first so that the visitor sees the outputs in list order. The visitor is
    // not moved here, as this segment still needs it below.
    ExtractOutputKeysResult result = parent->extractKeyOutputs(amount, blockIndex, ancestorsIndexes, visitor);
    if (result != ExtractOutputKeysResult::SUCCESS) {
      return result;
    }
  }

  const auto& byPosition = indexes->transactions.get<TransactionPositionTag>();
  for (auto globalIndex = ownFirst; globalIndex != globalIndexes.end(); ++globalIndex) {
    // Unsorted input wraps here to a huge offset and is refused like a missing output.
    uint32_t offset = *globalIndex - keyOutputs.startIndex;
    // With startIndex 5 and three outputs here, global index 7 has offset 2 and passes, while 8
    // has offset 3 and is refused.
    if (offset >= keyOutputs.outputs.size()) {
      logger(Logging::DEBUG) << "Couldn't extract key output for amount " << amount << " with global index "
                             << *globalIndex << " because global index is greater than the last available: "
                             << (uint64_t{keyOutputs.startIndex} + keyOutputs.outputs.size());
      return ExtractOutputKeysResult::INVALID_GLOBAL_INDEX;
    }

    PackedOutIndex packedIndex = keyOutputs.outputs[offset];
    // An output from a block above the reference does not count as existing there, even though
    // this segment holds it. It gives the same result as an index that is out of range.
    if (SegmentRules::liesAboveReference(packedIndex, blockIndex)) {
      logger(Logging::DEBUG) << "Couldn't extract key output for amount " << amount << " with global index "
                             << *globalIndex << " because its block index " << packedIndex.blockIndex()
                             << " is above the reference block index " << blockIndex;
      return ExtractOutputKeysResult::INVALID_GLOBAL_INDEX;
    }

    // The packed output holds block and transaction index but no hash, which is why the
    // transactions are also indexed by position.
    auto transaction = byPosition.find(transactionPosition(packedIndex.blockIndex(), packedIndex.transactionIndex()));
    if (transaction == byPosition.end()) {
      logger(Logging::DEBUG) << "Couldn't extract key output for amount " << amount << " with global index "
                             << *globalIndex << " because containing transaction doesn't exist in index "
                             << "(block index: " << packedIndex.blockIndex()
                             << ", transaction index: " << packedIndex.transactionIndex() << ")";
      return ExtractOutputKeysResult::INVALID_GLOBAL_INDEX;
    }

    // The visitor's own result is passed on unchanged, so callers can tell a locked or unsuitable
    // output from an invalid index.
    ExtractOutputKeysResult result = visitor(*transaction, packedIndex, *globalIndex);
    if (result != ExtractOutputKeysResult::SUCCESS) {
      logger(Logging::DEBUG) << "Couldn't extract key output for amount " << amount << " with global index "
                             << *globalIndex
                             << " because callback returned fail status (block index: " << packedIndex.blockIndex()
                             << ", transaction index: " << packedIndex.transactionIndex() << ")";
      return result;
    }
  }

  return ExtractOutputKeysResult::SUCCESS;
}

uint32_t BlockchainCache::getKeyOutputsCountForAmount(uint64_t amount, uint32_t blockIndex) const {
  // Counts the outputs of an amount in blocks strictly below blockIndex, ancestors included. This
  // is the number from which a segment starting at blockIndex would go on.
  auto entry = indexes->keyOutputsGlobalIndexes.find(amount);
  if (entry == indexes->keyOutputsGlobalIndexes.end() || (blockIndex < startIndex && parent != nullptr)) {
    return parent != nullptr ? parent->getKeyOutputsCountForAmount(amount, blockIndex) : 0;
  }

  const std::vector<PackedOutIndex>& outputs = entry->second.outputs;
  // The search halves the list, which works because outputs are appended in block order. With
  // startIndex 5, outputs in blocks 100, 101 and 103 and blockIndex 103, two lie below and the
  // result is 5 + 2 = 7.
  auto end = std::partition_point(outputs.begin(), outputs.end(),
                                  [blockIndex](PackedOutIndex output) { return output.blockIndex() < blockIndex; });
  return entry->second.startIndex + static_cast<uint32_t>(end - outputs.begin());
}

std::vector<uint32_t> BlockchainCache::getRandomOutsByAmount(uint64_t amount, size_t count, uint32_t blockIndex) const {
  // Draws up to count global indexes of outputs that could be spent at blockIndex, from this
  // segment first and from the ancestors for the rest. The result may hold fewer than count, and
  // callers have to check its size.
  auto entry = indexes->keyOutputsGlobalIndexes.find(amount);
  if (entry == indexes->keyOutputsGlobalIndexes.end()) {
    return parent != nullptr ? parent->getRandomOutsByAmount(amount, count, blockIndex) : std::vector<uint32_t>();
  }

  const KeyOutputsForAmount& keyOutputs = entry->second;
  // Only outputs old enough to be spent are candidates; the outputs are in block order.
  const size_t candidateCount =
      std::partition_point(keyOutputs.outputs.begin(), keyOutputs.outputs.end(),
                           [this, blockIndex](PackedOutIndex output) {
                             return SegmentRules::isDecoyCandidate(currency, output.blockIndex(), blockIndex);
                           }) -
      keyOutputs.outputs.begin();

  std::vector<uint32_t> result;
  // There cannot be more draws than candidates, so with 4 candidates and a count of 10 the loop
  // runs 4 times.
  size_t drawCount = std::min(candidateCount, count);
  result.reserve(drawCount);
  // Shuffles positions in this segment's list, not global indexes; startIndex is added when a
  // position is accepted.
  Crypto::ShuffleGenerator shuffle(static_cast<uint32_t>(candidateCount));
  const auto& byPosition = indexes->transactions.get<TransactionPositionTag>();
  const uint64_t now = SegmentRules::wallClockNow();
  for (size_t i = 0; i < drawCount; ++i) {
    uint32_t position = shuffle();
    PackedOutIndex packedIndex = keyOutputs.outputs[position];
    auto transaction = byPosition.find(transactionPosition(packedIndex.blockIndex(), packedIndex.transactionIndex()));
    // A drawn output whose transaction is still locked is left out and not replaced by another
    // draw here. The shortfall is passed to the parent.
    if (transaction != byPosition.end() &&
        SegmentRules::isSpendTimeUnlocked(currency, transaction->unlockTime, blockIndex, now)) {
      result.push_back(keyOutputs.startIndex + position);
    }
  }

  // If 7 were wanted and 4 found here, the parent is asked for 3. Its global indexes lie below
  // startIndex, so they cannot repeat those chosen here.
  if (result.size() < count && parent != nullptr) {
    std::vector<uint32_t> ancestorsOutputs = parent->getRandomOutsByAmount(amount, count - result.size(), blockIndex);
    result.insert(result.end(), ancestorsOutputs.begin(), ancestorsOutputs.end());
  }

  return result;
}

std::vector<Crypto::Hash> BlockchainCache::getTransactionHashesByPaymentId(const Crypto::Hash& paymentId) const {
  std::vector<Crypto::Hash> hashes;
  // The ancestors' hashes come first, so the list runs from older segments to newer ones. Within
  // one segment the hash index sets the order.
  if (parent != nullptr) {
    hashes = parent->getTransactionHashesByPaymentId(paymentId);
  }

  auto range = indexes->paymentIds.get<PaymentIdTag>().equal_range(paymentId);
  for (auto pair = range.first; pair != range.second; ++pair) {
    hashes.push_back(pair->transactionHash);
  }

  logger(Logging::DEBUG) << "Found " << hashes.size() << " transactions with payment id " << hex(paymentId);
  return hashes;
}

std::vector<Crypto::Hash> BlockchainCache::getBlockIndexesByTimestamp(uint64_t timestampBegin,
                                                                      uint64_t secondsCount) const {
  // Returns block hashes, not indexes. The ancestors' matches come first, and within a segment
  // they are ordered by timestamp, which need not be the order of the blocks.
  std::vector<Crypto::Hash> hashes;
  // An empty interval matches nothing, and leaving here also avoids asking the ancestors.
  if (secondsCount == 0) {
    return hashes;
  }

  if (parent != nullptr) {
    hashes = parent->getBlockIndexesByTimestamp(timestampBegin, secondsCount);
  }

  uint64_t timestampEnd = SegmentRules::timestampIntervalEnd(timestampBegin, secondsCount);
  const auto& byTimestamp = indexes->blockInfos.get<TimestampTag>();
  // The interval is half open. With an end of 1060, upper_bound(1059) takes in a block stamped
  // 1059 and leaves out one stamped 1060.
  auto last = byTimestamp.upper_bound(timestampEnd - 1);
  for (auto block = byTimestamp.lower_bound(timestampBegin); block != last; ++block) {
    hashes.push_back(block->blockHash);
  }

  logger(Logging::DEBUG) << "Found " << hashes.size() << " within timestamp interval "
                         << "[" << timestampBegin << ":" << timestampEnd << "]";
  return hashes;
}

uint32_t BlockchainCache::getTimestampLowerBoundBlockIndex(uint64_t timestamp) const {
  // Finds a block at or after timestamp, turning to the ancestors if even the first block here is
  // late enough. The answer is a chain index.
  const auto& blockInfos = indexes->blockInfos;
  // Judged by the last block alone: an earlier block with a larger timestamp does not prevent the
  // exception. A child segment relies on this exception to learn that its parent has no match.
  if (blockInfos.empty() || blockInfos.back().timestamp < timestamp) {
    throw std::runtime_error("no blocks for this timestamp, too large");
  }

  if (blockInfos.front().timestamp < timestamp) {
    // Timestamps only roughly grow with the index; this is the same halving search over
    // them as if they were sorted.
    size_t low = 0;
    size_t high = blockInfos.size();
    while (low < high) {
      // For timestamps 10, 20, 30 and a search for 15, middle 1 is late enough and becomes high,
      // middle 0 is too early, and low ends at 1.
      size_t middle = low + (high - low) / 2;
      if (blockInfos[middle].timestamp < timestamp) {
        low = middle + 1;
      } else {
        high = middle;
      }
    }
    // low is a valid position here. It could reach the size only if the last block had been found
    // too early, and that was ruled out at the start.
    return startIndex + static_cast<uint32_t>(low);
  }

  // The first block of the root, the genesis, is already late enough and nothing lies below it.
  if (parent == nullptr) {
    return 0;
  }

  try {
    // The first block here qualifies, but an ancestor may hold an earlier one that does too.
    uint32_t ancestorsIndex = parent->getTimestampLowerBoundBlockIndex(timestamp);
    // A parent that answers with NO_BLOCK_INDEX found nothing, which is treated like the exception
    // below: the first block of this segment is the answer.
    return ancestorsIndex == NO_BLOCK_INDEX ? startIndex : ancestorsIndex;
  } catch (const std::runtime_error&) {
    return startIndex;
  }
}

// Windows and difficulty

std::vector<uint64_t> BlockchainCache::getLastUnits(size_t count, uint32_t blockIndex, bool useGenesis,
                                                    BlockInfoSelector selector) const {
  // Returns selector's value for up to count blocks ending at blockIndex, oldest first, reaching
  // into the ancestors where this segment is too short. A chain with fewer blocks gives a shorter
  // list, which callers such as acceptedTimestamps test for.
  const auto& blockInfos = indexes->blockInfos;
  // An index above the top reads as the top.
  size_t ownEnd = 0;
  if (blockIndex >= startIndex) {
    // ownEnd is one past the last position wanted. It stays 0 when blockIndex lies below this
    // segment, so the whole window then comes from the parent.
    ownEnd = static_cast<size_t>(std::min<uint64_t>(uint64_t{blockIndex} - startIndex + 1, blockInfos.size()));
  }
  size_t ownCount = std::min(ownEnd, count);
  size_t ownFirst = ownEnd - ownCount;
  // Position 0 of a segment without a parent is the genesis. It is dropped and not replaced: in a
  // root segment, count 5 ending at index 4 gives the values of blocks 1 to 4.
  if (!useGenesis && ownFirst == 0 && ownCount != 0 && parent == nullptr) {
    ownFirst = 1;
    --ownCount;
  }

  std::vector<uint64_t> units;
  // With startIndex 100, blockIndex 102 and count 5, three blocks are found here and the parent
  // supplies 98 and 99. Its values are placed first, which keeps the list in chain order.
  if (ownCount < count && parent != nullptr) {
    units =
        parent->getLastUnits(count - ownCount, std::min(parent->getTopBlockIndex(), blockIndex), useGenesis, selector);
  }

  units.reserve(units.size() + (ownEnd - ownFirst));
  for (size_t position = ownFirst; position < ownEnd; ++position) {
    units.push_back(selector(blockInfos[position]));
  }

  return units;
}

std::vector<uint64_t> BlockchainCache::getLastTimestamps(size_t count, uint32_t blockIndex, bool useGenesis) const {
  // The three kinds of window differ in the selector alone, so a change to the walk affects
  // timestamps, sizes and difficulties alike.
  return getLastUnits(count, blockIndex, useGenesis, &timestampOf);
}

std::vector<uint64_t> BlockchainCache::getLastTimestamps(size_t count) const {
  // The short forms end the window at the top and leave out the genesis. A caller that has to
  // count it must use the full form.
  return getLastTimestamps(count, getTopBlockIndex(), false);
}

std::vector<uint64_t> BlockchainCache::getLastBlocksSizes(size_t count, uint32_t blockIndex, bool useGenesis) const {
  return getLastUnits(count, blockIndex, useGenesis, &blockSizeOf);
}

std::vector<uint64_t> BlockchainCache::getLastBlocksSizes(size_t count) const {
  return getLastBlocksSizes(count, getTopBlockIndex(), false);
}

std::vector<uint64_t> BlockchainCache::getLastCumulativeDifficulties(size_t count) const {
  return getLastCumulativeDifficulties(count, getTopBlockIndex(), false);
}

std::vector<uint64_t> BlockchainCache::getLastCumulativeDifficulties(size_t count, uint32_t blockIndex,
                                                                     bool useGenesis) const {
  return getLastUnits(count, blockIndex, useGenesis, &cumulativeDifficultyOf);
}

uint64_t BlockchainCache::getDifficultyForNextBlock(uint32_t blockIndex) const {
  // Only an index above the top is refused. One below startIndex is let through, as the windows
  // that the rule reads reach into the ancestors. An empty segment is refused even though it has a
  // parent.
  if (indexes->blockInfos.empty() || blockIndex > getTopBlockIndex()) {
    throw std::out_of_range("BlockchainCache::getDifficultyForNextBlock, block index " + std::to_string(blockIndex) +
                            " is above the top of the segment");
  }

  // The segment passes itself in, so the rule reads its windows through the same calls as other
  // users of the segment.
  return SegmentRules::nextBlockDifficulty(currency, *this, blockIndex);
}

uint64_t BlockchainCache::getDifficultyForNextBlock() const {
  return getDifficultyForNextBlock(getTopBlockIndex());
}

// Split, save and load

std::unique_ptr<IBlockchainCache> BlockchainCache::split(uint32_t splitBlockIndex) {
  // Cuts the segment in two: blocks from splitBlockIndex up move to a new segment whose parent is
  // this one. Global output indexes and chain totals stay valid, since the upper part carries on
  // the same numbering.
  const auto& blockInfos = indexes->blockInfos;
  // Both parts must keep at least one block. With 10 blocks from 100, the split index may be 101
  // to 109.
  if (splitBlockIndex <= startIndex || splitBlockIndex - startIndex >= blockInfos.size()) {
    throw std::out_of_range("BlockchainCache::split, block index " + std::to_string(splitBlockIndex) +
                            " does not lie above the first block of the segment of " +
                            std::to_string(blockInfos.size()) + " blocks from " + std::to_string(startIndex));
  }

  logger(Logging::DEBUG) << "Splitting at block index: " << splitBlockIndex
                         << ", top block index: " << getTopBlockIndex();

  // The upper part is copied first and removed from here only once everything is in place,
  // so a failure on the way leaves this segment whole.
  const size_t splitPosition = splitBlockIndex - startIndex;
  // Having a parent, the new segment pushes no genesis and starts empty, to be filled directly
  // below. None of its blocks goes through pushBlock.
  auto upper = std::make_unique<BlockchainCache>(filename, currency, loggerSink, this, splitBlockIndex);
  Indexes& upperIndexes = *upper->indexes;

  auto& spentByBlock = indexes->spentKeyImages.get<BlockIndexTag>();
  // Entries are ordered by block index, so those that move form one range up to the end. The
  // iterator is kept, because the same range is erased later.
  auto firstSpent = spentByBlock.lower_bound(splitBlockIndex);
  for (auto spent = firstSpent; spent != spentByBlock.end(); ++spent) {
    upperIndexes.spentKeyImages.insert(*spent);
  }

  auto& transactionsByBlock = indexes->transactions.get<BlockIndexTag>();
  const auto& paymentIdsByTransaction = indexes->paymentIds.get<TransactionHashTag>();
  auto firstTransaction = transactionsByBlock.lower_bound(splitBlockIndex);
  for (auto transaction = firstTransaction; transaction != transactionsByBlock.end(); ++transaction) {
    // Payment ids have no block index of their own, so those that move are found by way of their
    // transactions.
    auto paymentId = paymentIdsByTransaction.find(transaction->transactionHash);
    if (paymentId != paymentIdsByTransaction.end()) {
      upperIndexes.paymentIds.insert(*paymentId);
    }
    upperIndexes.transactions.insert(*transaction);
  }

  upperIndexes.blockInfos.insert(upperIndexes.blockInfos.end(), blockInfos.begin() + splitPosition, blockInfos.end());

  // Per amount, the index of the first output that moves.
  std::vector<std::pair<KeyOutputsContainer::iterator, size_t>> outputSplits;
  for (auto entry = indexes->keyOutputsGlobalIndexes.begin(); entry != indexes->keyOutputsGlobalIndexes.end();
       ++entry) {
    const std::vector<PackedOutIndex>& outputs = entry->second.outputs;
    auto firstMoving = std::partition_point(outputs.begin(), outputs.end(), [splitBlockIndex](PackedOutIndex output) {
      return output.blockIndex() < splitBlockIndex;
    });
    size_t staying = firstMoving - outputs.begin();
    // An amount with no moving output gets no entry above. Lookups there then pass to the parent,
    // which an empty entry would prevent.
    if (firstMoving != outputs.end()) {
      KeyOutputsForAmount& upperOutputs = upperIndexes.keyOutputsGlobalIndexes[entry->first];
      // Keeps every moved output at its global index. With startIndex 5 and 3 of 4 outputs
      // staying, the moved one had index 5 + 3 = 8, and 8 becomes the new startIndex.
      upperOutputs.startIndex = entry->second.startIndex + static_cast<uint32_t>(staying);
      upperOutputs.outputs.assign(firstMoving, outputs.end());
    }
    // Map iterators stay valid when other entries are erased, so they can be kept until the final
    // trimming.
    outputSplits.emplace_back(entry, staying);
  }

  // Made ahead of time because building the list allocates; later it is only swapped in.
  std::vector<IBlockchainCache*> ownChildren{upper.get()};
  // The storage is cut by position within the segment, not by chain index. This is the last step
  // that may fail.
  upper->storage = storage->splitStorage(static_cast<uint32_t>(splitPosition));

  // From here on nothing allocates.
  spentByBlock.erase(firstSpent, spentByBlock.end());
  logger(Logging::DEBUG) << "Spent key images split completed";

  auto& paymentIdsToErase = indexes->paymentIds.get<TransactionHashTag>();
  // As on a rollback, payment ids are erased while the transactions that lead to them still exist.
  for (auto transaction = firstTransaction; transaction != transactionsByBlock.end(); ++transaction) {
    paymentIdsToErase.erase(transaction->transactionHash);
  }
  transactionsByBlock.erase(firstTransaction, transactionsByBlock.end());
  logger(Logging::DEBUG) << "Transactions split completed";

  indexes->blockInfos.erase(indexes->blockInfos.begin() + splitPosition, indexes->blockInfos.end());
  logger(Logging::DEBUG) << "Blocks split completed";

  for (auto& [entry, staying] : outputSplits) {
    std::vector<PackedOutIndex>& outputs = entry->second.outputs;
    outputs.erase(outputs.begin() + staying, outputs.end());
    // An amount whose outputs have all moved is removed, so that lookups here go to the ancestors
    // and a later push asks them for the count again.
    if (outputs.empty()) {
      indexes->keyOutputsGlobalIndexes.erase(entry);
    }
  }
  logger(Logging::DEBUG) << "Key output global indexes split successfully completed";

  // Existing children now hang from the upper part, which holds the blocks just below them.
  for (IBlockchainCache* child : children) {
    child->setParent(upper.get());
  }
  // The order matters: the first swap gives the old children to the new segment and leaves this
  // list empty, the second puts the new segment in as the one child.
  upper->children.swap(children);
  children.swap(ownChildren);

  logger(Logging::DEBUG) << "Split successfully completed";
  // The caller becomes the owner. This segment and the former children keep plain pointers to the
  // new one, so it must stay alive as long as they use it.
  return upper;
}

void BlockchainCache::serialize(ISerializer& serializer) {
  // Writes or reads the indexes, depending on the serializer. The raw blocks and startIndex are
  // not part of the data, so the reading segment must have been made with the same startIndex.
  if (serializer.type() == SerializerType::OUTPUT) {
    uint32_t version = serializationVersion;
    serializer(version, "version");
    // The arrays must stay in the order in which readIndexes asks for them, because a binary
    // stream is read front to back.
    writeArray<CachedTransactionInfo>(indexes->transactions, "transactions", serializer);
    writeArray<SpentKeyImage>(indexes->spentKeyImages.get<BlockIndexTag>(), "spent_key_images", serializer);
    writeArray<CachedBlockInfo>(indexes->blockInfos, "block_hash_indexes", serializer);
    writeArray<PaymentIdTransactionHashPair>(indexes->paymentIds, "payment_id_indexes", serializer);

    size_t amountCount = indexes->keyOutputsGlobalIndexes.size();
    serializer.beginArray(amountCount, "key_outputs_global_indexes");
    // Written by hand in the layout of KeyOutputsEntry, which saves copying each list into such an
    // entry first.
    for (auto& [amount, keyOutputs] : indexes->keyOutputsGlobalIndexes) {
      uint64_t amountField = amount;
      serializer.beginObject("");
      serializer(amountField, "key");
      // The qualification is needed, as the member function named serialize hides the free ones
      // inside this class.
      Quorvane::serialize(keyOutputs, "value", serializer);
      serializer.endObject();
    }
    serializer.endArray();
    return;
  }

  // Assigned only after reading and checking have succeeded; an exception leaves the present
  // indexes in place.
  indexes = readIndexes(serializer);
}

std::unique_ptr<BlockchainCache::Indexes> BlockchainCache::readIndexes(ISerializer& serializer) const {
  // The writer only ever writes its own version; a file of another one is not understood.
  uint32_t version = 0;
  serializer(version, "version");
  // Tested before anything else is read, as the layout of what follows depends on the version.
  if (version != serializationVersion) {
    throw std::runtime_error("Segment file has version " + std::to_string(version) + ", expected " +
                             std::to_string(serializationVersion));
  }

  // Every container is keyed by what its elements hold; an element the container already holds
  // is one the writer never wrote twice.
  auto fresh = std::make_unique<Indexes>();
  // insert().second is false when a unique key is already present. A push passes over such an
  // entry, but in a file it is treated as damage and ends the load.
  auto insertOnce = [](auto& container, auto&& element, const char* what) {
    if (!container.insert(std::move(element)).second) {
      throw std::runtime_error(std::string("Segment file holds a ") + what + " twice");
    }
  };
  readArray<CachedTransactionInfo>("transactions", serializer, [&](CachedTransactionInfo&& transaction) {
    insertOnce(fresh->transactions, std::move(transaction), "transaction");
  });
  readArray<SpentKeyImage>("spent_key_images", serializer,
                           [&](SpentKeyImage&& spent) { insertOnce(fresh->spentKeyImages, spent, "spent key image"); });
  readArray<CachedBlockInfo>("block_hash_indexes", serializer, [&](CachedBlockInfo&& block) {
    // Appended instead of inserted by key, because the order of the blocks in the file gives them
    // their positions and thereby their chain indexes.
    if (!fresh->blockInfos.push_back(block).second) {
      throw std::runtime_error("Segment file holds a block twice");
    }
  });
  readArray<PaymentIdTransactionHashPair>("payment_id_indexes", serializer, [&](PaymentIdTransactionHashPair&& pair) {
    insertOnce(fresh->paymentIds, pair, "payment id of a transaction");
  });
  // Goes through KeyOutputsEntry, since the elements of a map have a const key and cannot be read
  // into directly.
  readArray<KeyOutputsEntry>("key_outputs_global_indexes", serializer, [&](KeyOutputsEntry&& entry) {
    insertOnce(fresh->keyOutputsGlobalIndexes, std::make_pair(entry.amount, std::move(entry.keyOutputs)), "amount");
  });

  // Checked before being returned, so neither serialize nor load can install indexes that fail the
  // checks.
  checkLoadedIndexes(*fresh);
  return fresh;
}

void BlockchainCache::checkLoadedIndexes(const Indexes& loaded) const {
  // Throws on every call, so code after a refuse runs only if the test before it passed. The later
  // use of blocks.back() depends on this.
  auto refuse = [](const std::string& reason) { throw std::runtime_error("Segment file " + reason); };
  const BlockInfoContainer& blocks = loaded.blockInfos;
  if (blocks.empty()) {
    refuse("holds no block");
  }

  // A segment always counts from its start index; every record must point into its blocks.
  const uint64_t end = uint64_t{startIndex} + blocks.size();
  // With startIndex 100 and 10 blocks, indexes 100 to 109 are accepted. The end is held in 64 bits
  // so that it cannot wrap.
  auto inSegment = [&](uint32_t blockIndex) { return blockIndex >= startIndex && blockIndex < end; };
  for (const CachedTransactionInfo& transaction : loaded.transactions) {
    if (!inSegment(transaction.blockIndex)) {
      refuse("holds a transaction of block " + std::to_string(transaction.blockIndex) + " outside its blocks");
    }
  }

  for (const SpentKeyImage& spent : loaded.spentKeyImages) {
    if (!inSegment(spent.blockIndex)) {
      refuse("holds a key image spent in block " + std::to_string(spent.blockIndex) + " outside its blocks");
    }
  }

  for (const PaymentIdTransactionHashPair& pair : loaded.paymentIds) {
    // Rollback and split reach payment ids through the transactions, so one without its
    // transaction could not be removed or moved again.
    if (loaded.transactions.find(pair.transactionHash) == loaded.transactions.end()) {
      refuse("holds a payment id of a transaction it does not hold");
    }
  }

  for (const auto& [amount, keyOutputs] : loaded.keyOutputsGlobalIndexes) {
    // Global indexes are 32-bit numbers, so the sum is formed in 64 bits and a list that would run
    // past their range is refused.
    if (uint64_t{keyOutputs.startIndex} + keyOutputs.outputs.size() > std::numeric_limits<uint32_t>::max()) {
      refuse("holds more outputs of amount " + std::to_string(amount) + " than global indexes can number");
    }

    for (PackedOutIndex output : keyOutputs.outputs) {
      if (!inSegment(output.blockIndex())) {
        refuse("holds an output of amount " + std::to_string(amount) + " in block " +
               std::to_string(output.blockIndex()) + " outside its blocks");
      }
    }
  }

  // The running transaction count of the blocks, miner transactions included, counts the
  // transactions of a root segment exactly and those of any segment at least.
  const uint64_t counted = blocks.back().alreadyGeneratedTransactions;
  // The last block's running count covers the whole chain. For a root that is just what the
  // segment holds: 10 blocks with 5 listed transactions must count 15. A higher segment's count
  // also includes its ancestors' transactions, so it may be larger but not smaller.
  if (startIndex == 0 ? counted != loaded.transactions.size() : counted < loaded.transactions.size()) {
    refuse("counts " + std::to_string(counted) + " transactions but holds " +
           std::to_string(loaded.transactions.size()));
  }
}

void BlockchainCache::save() {
  // A segment without a file has nowhere to write, and its temporary name would be
  // someone else's ".tmp".
  if (filename.empty()) {
    throw std::runtime_error("Failed to write to IOutputStream");
  }

  // Written beside the old file and swapped in, so a failed save keeps the last good one.
  const std::string temporaryName = filename + ".tmp";
  try {
    std::ofstream file(temporaryName, std::ios::binary | std::ios::trunc);
    Common::StdOutputStream stream(file);
    BinaryOutputStreamSerializer serializer(stream);
    serialize(serializer);
    // Closing flushes what is still buffered, so a full disk may show up only now. The stream is
    // tested after the close and before the old file is replaced.
    file.close();
    if (!file) {
      throw std::runtime_error("Failed to write to IOutputStream");
    }
  } catch (...) {
    // A half-written temporary file is removed, whatever went wrong, and the original exception
    // goes on to the caller.
    std::remove(temporaryName.c_str());
    throw;
  }

  // The data is complete at this point. If the swap fails, the temporary file is removed as well
  // and the old file stays.
  if (std::rename(temporaryName.c_str(), filename.c_str()) != 0) {
    std::remove(temporaryName.c_str());
    throw std::runtime_error("Failed to write to IOutputStream");
  }
}

void BlockchainCache::load() {
  std::ifstream file(filename, std::ios::binary);
  uint64_t fileSize = 0;
  // If the file cannot be opened, fileSize stays 0 and the reader has nothing to take the version
  // from.
  if (file) {
    file.seekg(0, std::ios::end);
    std::streamoff end = file.tellg();
    file.seekg(0, std::ios::beg);
    // tellg gives -1 on failure, which is turned into 0 here instead of a huge unsigned size.
    fileSize = end > 0 ? static_cast<uint64_t>(end) : 0;
  }

  // The size bounds every count read, so a damaged file cannot make the reader allocate
  // more than the file holds.
  Common::StdInputStream stream(file);
  BinaryInputStreamSerializer serializer(stream, fileSize);
  std::unique_ptr<Indexes> loaded = readIndexes(serializer);
  // peek looks for another byte without consuming it. Data beyond the last array means that the
  // file is not what save wrote, even if everything before it could be read.
  if (file.peek() != std::ifstream::traits_type::eof()) {
    throw std::runtime_error("Segment file holds bytes after its last record");
  }

  // The replacement is a pointer move after the last check, so a load that throws leaves the
  // segment's indexes as they were. The raw block storage is not changed by a load.
  indexes = std::move(loaded);
}

} // namespace Quorvane
