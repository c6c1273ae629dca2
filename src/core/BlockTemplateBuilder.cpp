/*
 * Assembles the next block for a miner from a chain's top, the transaction pool and the coin's
 * rules. build fills in versions, parent hash and timestamp, then has selectTransactions pick pool
 * transactions by size, fee and key image. Their total size and fees feed the miner transaction,
 * which is made once for the transactions' size and then fitted, because its own bytes count
 * towards the block size that the reward depends on. The finished total is held against the size
 * limit again, and a failed step ends build with false.
 */
#include "core/BlockTemplateBuilder.h"

#include <algorithm>
#include <limits>
#include <string>

#include "chain/BinaryConversions.h"
#include "chain/CachedTransaction.h"
#include "chain/ChainSerialization.h"
#include "chain/CoinParameters.h"
#include "chain/HashText.h"
#include "chain/IUpgradeManager.h"
#include "chain/TransactionExtra.h"
#include "common/StringTools.h"
#include "core/BlockTimestampBounds.h"
#include "core/IBlockchainCache.h"
#include "core/ITransactionPool.h"
#include "core/Median.h"
#include "core/MinerTransactionFitting.h"
#include "core/TransactionValidatorState.h"

namespace Quorvane {

using Logging::BRIGHT_RED;
using Logging::ERROR;
using Logging::TRACE;

namespace {

// Compared with the results of upgradeHeight(): a version whose height equals this value counts as
// having no upgrade height, which decides the minor version in build.
constexpr uint32_t NO_UPGRADE_HEIGHT = std::numeric_limits<uint32_t>::max();
constexpr uint64_t MINER_TRANSACTION_MAX_OUTPUTS = 11;

// Adds the transaction's key images to the selection; false at the first one already
// there (those added before it stay).
bool takeKeyImages(const Transaction& transaction, TransactionValidatorState& selection) {
  for (const TransactionInput& input : transaction.inputs) {
    if (const KeyInput* keyInput = std::get_if<KeyInput>(&input)) {
      // insert().second is false when the key image is already in the set, so a transaction that
      // names one image twice is refused as well.
      if (!selection.spentKeyImages.insert(keyInput->keyImage).second) {
        return false;
      }
    }
  }

  return true;
}

} // namespace

BlockTemplateBuilder::BlockTemplateBuilder(const CoinParameters& coinParameters, const IUpgradeManager& upgradeManager,
                                           const ITransactionPool& pool, Logging::ILogger& logger)
    : coinParameters(coinParameters), upgradeManager(upgradeManager), pool(pool), logger(logger, "Core") {
}

bool BlockTemplateBuilder::templateTimestamp(const IBlockchainCache& leaf, uint32_t height, uint64_t now,
                                             uint64_t& timestamp) const {
  // The bounds of block validation, so that the template passes them as it is.
  const TimestampBounds bounds = acceptedTimestamps(coinParameters, leaf, height, now);
  // Takes the clock unless the median has run past it: with now at 1000 and a lowest bound of 1010
  // the template says 1010. As the highest bound is now plus a limit, it is the median that makes
  // the test below fail.
  timestamp = std::max(now, bounds.lowest);
  if (timestamp > bounds.highest) {
    logger(ERROR, BRIGHT_RED) << "The median timestamp " << timestamp << " of the latest blocks is more than "
                              << bounds.highest - now << " seconds ahead of the clock; no block can be made yet";
    return false;
  }

  return true;
}

void BlockTemplateBuilder::selectTransactions(BlockTemplate& block, uint64_t medianSize, uint64_t maxCumulativeSize,
                                              size_t& transactionsSize, uint64_t& fee) const {
  transactionsSize = 0;
  fee = 0;
  const uint64_t reserved = coinParameters.minerTransactionReservedSize();
  // No transaction may take the room the block size limit keeps for the miner transaction,
  // fusion transactions included.
  const uint64_t sizeLimit = maxCumulativeSize > reserved ? maxCumulativeSize - reserved : 0;
  // Raising the first term to at least reserved keeps the unsigned subtraction from wrapping. With
  // a median of 100000 and 600 reserved, paying transactions get 125000 - 600 = 124400 bytes,
  // unless sizeLimit is lower.
  const uint64_t paidLimit = std::min(sizeLimit, std::max<uint64_t>(125 * medianSize / 100, reserved) - reserved);
  const uint64_t fusionLimit = std::min(sizeLimit, medianSize);
  const uint64_t firstPassLimit = std::min(sizeLimit, coinParameters.fusionTransactionMaxSize());

  // References into the pool, which nothing changes while the template is built.
  const std::vector<Crypto::Hash> hashes = pool.getTransactionHashes();
  std::vector<const CachedTransaction*> transactions;
  transactions.reserve(hashes.size());
  for (const Crypto::Hash& hash : hashes) {
    transactions.push_back(&pool.getTransaction(hash));
  }

  // Shared by both passes, so no two chosen transactions spend the same key image.
  TransactionValidatorState selection;
  // Fusion transactions pay nothing and so come last in priority order; the first pass
  // takes them from the end, within their own size budget.
  for (auto entry = transactions.rbegin(); entry != transactions.rend(); ++entry) {
    const CachedTransaction& transaction = **entry;
    if (transaction.getTransactionFee() != 0) {
      break;
    }

    const size_t size = transaction.getTransactionBinaryArray().size();
    // The size is tested first: a transaction that does not fit must not leave its key images in
    // the selection, where they would shut out another that does.
    if (transactionsSize + size > firstPassLimit || !takeKeyImages(transaction.getTransaction(), selection)) {
      continue;
    }

    transactionsSize += size;
    block.transactionHashes.push_back(transaction.getTransactionHash());
    logger(TRACE) << "Fusion transaction " << hashText(transaction.getTransactionHash())
                  << " included to block template";
  }

  for (const CachedTransaction* entry : transactions) {
    const CachedTransaction& transaction = *entry;
    const uint64_t transactionFee = transaction.getTransactionFee();
    const size_t size = transaction.getTransactionBinaryArray().size();
    // Skipping instead of stopping lets a smaller transaction further down fill the remaining
    // room. Both limits are compared with the total so far, bytes from the first pass included.
    if (transactionsSize + size > (transactionFee != 0 ? paidLimit : fusionLimit)) {
      continue;
    }

    // This also keeps out the fusion transactions taken in the first pass: they come by again
    // here, and their key images are already in the selection.
    if (!takeKeyImages(transaction.getTransaction(), selection)) {
      logger(TRACE) << "Failed to include transaction " << hashText(transaction.getTransactionHash())
                    << " to block template";
      continue;
    }

    transactionsSize += size;
    fee += transactionFee;
    block.transactionHashes.push_back(transaction.getTransactionHash());
    logger(TRACE) << "Transaction " << hashText(transaction.getTransactionHash()) << " included to block template";
  }
}

bool BlockTemplateBuilder::build(const IBlockchainCache& leaf, uint64_t now, BlockTemplate& block,
                                 const AccountAddress& minerAddress, const BinaryArray& extraNonce,
                                 uint64_t& difficulty, uint32_t& height) const {
  const uint32_t topIndex = leaf.getTopBlockIndex();
  height = topIndex + 1;
  // Exactly what adding the block will demand of it.
  difficulty = leaf.getDifficultyForNextBlock(topIndex);
  if (difficulty == 0) {
    logger(ERROR, BRIGHT_RED) << "difficulty overhead.";
    return false;
  }

  // Drops whatever the caller's template held, since selectTransactions appends to its hash list.
  block = BlockTemplate();
  block.majorVersion = upgradeManager.getBlockMajorVersion(height);
  if (block.majorVersion == BLOCK_MAJOR_VERSION_1) {
    block.minorVersion = coinParameters.upgradeHeight(BLOCK_MAJOR_VERSION_2) == NO_UPGRADE_HEIGHT ? 1 : 0;
  } else {
    block.minorVersion = coinParameters.upgradeHeight(BLOCK_MAJOR_VERSION_3) == NO_UPGRADE_HEIGHT &&
                                 block.majorVersion == BLOCK_MAJOR_VERSION_2
                             ? 1
                             : 0;
    // Versions other than 1 carry a parent block. Its merge mining tag holds a null hash at this
    // point, before the template's contents are settled.
    MergeMiningParentBlock& parent = block.parentBlock;
    parent.majorVersion = 0;
    parent.minorVersion = 0;
    parent.previousBlockHash = Crypto::NULL_HASH;
    parent.transactionCount = 1;
    if (!appendMergeMiningTagToExtra(parent.baseTransaction.extra,
                                     TransactionExtraMergeMiningTag{0, Crypto::NULL_HASH})) {
      logger(ERROR, BRIGHT_RED) << "Failed to append merge mining tag to extra of the parent block miner transaction";
      return false;
    }
  }

  block.previousBlockHash = leaf.getTopBlockHash();
  if (!templateTimestamp(leaf, height, now, block.timestamp)) {
    return false;
  }

  // The reward of the block is computed by validation from these very values: the median
  // size of the blocks below it, genesis included, and the coins generated up to its parent.
  const uint64_t medianSize =
      std::max(median(leaf.getLastBlocksSizes(coinParameters.rewardBlocksWindow(), topIndex, true)),
               coinParameters.fullRewardZone(block.majorVersion));
  const uint64_t alreadyGeneratedCoins = leaf.getAlreadyGeneratedCoins(topIndex);
  const uint64_t maxCumulativeSize = coinParameters.maxBlockCumulativeSize(height);

  size_t transactionsSize = 0;
  uint64_t fee = 0;
  // Must run before the miner transaction is made, which needs both the size and the fees found
  // here.
  selectTransactions(block, medianSize, maxCumulativeSize, transactionsSize, fee);

  // The block size is the one input that varies between calls. The rest is captured, so repeated
  // attempts work from the same median, coins and fees.
  auto construct = [&](size_t blockSize, Transaction& minerTransaction) {
    return coinParameters.constructMinerTransaction(block.majorVersion, height, medianSize, alreadyGeneratedCoins,
                                                    blockSize, fee, minerAddress, minerTransaction, extraNonce,
                                                    MINER_TRANSACTION_MAX_OUTPUTS);
  };

  // The miner transaction's own size is not known yet, so the first attempt counts the pool
  // transactions alone: with 5000 bytes of them it is built for a block of 5000.
  if (!construct(transactionsSize, block.baseTransaction)) {
    logger(ERROR, BRIGHT_RED) << "Failed to construct miner tx, first chance";
    return false;
  }

  size_t cumulativeSize = 0;
  if (!fitMinerTransaction(transactionsSize, construct, block.baseTransaction, cumulativeSize, logger)) {
    return false;
  }

  // Selection merely left a reserved allowance for the miner transaction. The real one may be
  // larger, so the finished size is tested as well.
  if (cumulativeSize > maxCumulativeSize) {
    logger(ERROR, BRIGHT_RED) << "Block template cumulative size " << cumulativeSize << " exceeds the limit "
                              << maxCumulativeSize;
    return false;
  }

  // From version 5 on, a pool with nothing that fits means no template.
  if (block.majorVersion >= BLOCK_MAJOR_VERSION_5 && block.transactionHashes.empty()) {
    logger(ERROR, BRIGHT_RED) << "New block must have at least one transaction";
    return false;
  }

  return true;
}

} // namespace Quorvane
