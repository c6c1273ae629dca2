// Adding a block: its checks, its place in the tree of segments, chain switches and what
// they do to the pool and to the raw block storage.

#include <algorithm>
#include <ctime>
#include <exception>
#include <functional>
#include <string>
#include <utility>

#include "chain/BinaryConversions.h"
#include "chain/CachedBlock.h"
#include "chain/CachedTransaction.h"
#include "chain/ChainSerialization.h"
#include "chain/CoinParameters.h"
#include "chain/HashText.h"
#include "common/StringTools.h"
#include "core/AddBlockErrorCategory.h"
#include "core/BlockValidationErrorCategory.h"
#include "core/Core.h"
#include "core/IBlockchainCache.h"
#include "core/IBlockchainCacheFactory.h"
#include "core/IMainChainStorage.h"
#include "core/ITransactionPoolCleanWrapper.h"
#include "core/InputCheckBatch.h"
#include "core/Median.h"
#include "core/StorageWriteError.h"
#include "core/TransactionValidationErrorCategory.h"
#include "core/TransactionValidatorState.h"

namespace Quorvane {

using error::AddBlockErrorCode;
using error::BlockValidationError;
using error::TransactionValidationError;
using Logging::DEBUG;
using Logging::ERROR;
using Logging::INFO;
using Logging::WARNING;

bool Core::carriesCommittedTransactions(const BlockTemplate& block,
                                        const std::vector<CachedTransaction>& transactions) {
  if (transactions.size() != block.transactionHashes.size()) {
    return false;
  }

  for (size_t position = 0; position < transactions.size(); ++position) {
    if (transactions[position].getTransactionHash() != block.transactionHashes[position]) {
      return false;
    }
  }

  return true;
}

uint64_t Core::largestAcceptableTemplateSize(size_t transactionCount) const {
  // The template holds the miner transaction, which counts in the cumulative size, beside a
  // header, the merge-mining parent (itself at most 2 KiB hashed) and one hash per
  // transaction, which do not; the allowance is far above what those can take.
  constexpr uint64_t HEADER_ALLOWANCE = 64 * 1024;
  return largestAcceptableBlockSize() + HEADER_ALLOWANCE + uint64_t{sizeof(Crypto::Hash)} * transactionCount;
}

uint64_t Core::largestAcceptableBlockSize() const {
  // A new block lies at most one above the highest leaf, and the limit only grows with the index.
  return coinParameters.maxBlockCumulativeSize(uint64_t{tree.highestLeafTop()} + 1);
}

std::error_code Core::addBlock(RawBlock&& rawBlock) {
  throwIfNotInitialized();
  // Parsing takes many times the bytes parsed, so what no height can accept is refused
  // before anything is parsed.
  uint64_t transactionsSize = 0;
  for (const BinaryArray& transaction : rawBlock.transactions) {
    transactionsSize += transaction.size();
  }

  if (transactionsSize > largestAcceptableBlockSize() ||
      rawBlock.block.size() > largestAcceptableTemplateSize(rawBlock.transactions.size())) {
    logger(DEBUG) << "Block of " << rawBlock.block.size() << " template bytes and " << transactionsSize
                  << " transaction bytes is too big for any index the chain can accept";
    return BlockValidationError::CUMULATIVE_BLOCK_SIZE_TOO_BIG;
  }

  BlockTemplate block;
  if (!tryParseBinaryArray(rawBlock.block, block)) {
    return AddBlockErrorCode::DESERIALIZATION_ERROR;
  }

  return addBlock(CachedBlock(block), std::move(rawBlock));
}

std::error_code Core::addBlock(const CachedBlock& cachedBlock, RawBlock&& rawBlock) {
  throwIfNotInitialized();
  const BlockTemplate& block = cachedBlock.getBlock();
  const Crypto::Hash& blockHash = cachedBlock.getBlockHash();
  const std::string blockText = std::to_string(cachedBlock.getBlockIndex()) + " (" + hashText(blockHash) + ")";
  logger(DEBUG) << "Request to add block " << blockText;
  if (storageFailed) {
    logger(DEBUG) << "Block " << blockText << " not stored: the chain can no longer be written";
    return AddBlockErrorCode::NOT_STORED;
  }

  if (tree.findSegmentByBlockHash(blockHash) != nullptr) {
    logger(DEBUG) << "Block " << blockText << " already exists";
    return AddBlockErrorCode::ALREADY_EXISTS;
  }

  IBlockchainCache* segment = tree.findSegmentByBlockHash(block.previousBlockHash);
  if (segment == nullptr) {
    logger(DEBUG) << "Block " << blockText << " rejected as orphaned";
    return AddBlockErrorCode::REJECTED_AS_ORPHANED;
  }

  const uint32_t previousIndex = segment->getBlockIndex(block.previousBlockHash);
  const bool addOnTop = segment->getTopBlockIndex() == previousIndex;
  const bool extendsMainChain = addOnTop && segment == tree.mainLeaf();
  // Inside the zone neither proof of work nor signatures are checked, so a branch there
  // would cost nothing to forge; only the main chain may grow there.
  if (!extendsMainChain && checkpoints.isInCheckpointZone(previousIndex + 1)) {
    logger(DEBUG) << "Block " << blockText << " would start or extend an alternative chain inside the checkpoint zone";
    return BlockValidationError::CHECKPOINT_BLOCK_HASH_MISMATCH;
  }

  if (rawBlock.transactions.size() != block.transactionHashes.size()) {
    logger(DEBUG) << "Couldn't deserialize raw block transactions in block " << blockText;
    return AddBlockErrorCode::DESERIALIZATION_ERROR;
  }

  // The cumulative size is that of the raw transactions and the miner transaction, so it is
  // known, and checked, before the transactions are parsed.
  uint64_t cumulativeSize = getObjectBinarySize(block.baseTransaction);
  for (const BinaryArray& transaction : rawBlock.transactions) {
    cumulativeSize += transaction.size();
  }

  if (cumulativeSize > coinParameters.maxBlockCumulativeSize(previousIndex + 1)) {
    logger(DEBUG) << "Block " << blockText << " has too big cumulative size";
    return BlockValidationError::CUMULATIVE_BLOCK_SIZE_TOO_BIG;
  }

  std::vector<CachedTransaction> transactions;
  uint64_t transactionsSize = 0;
  if (!parseBlockTransactions(rawBlock.transactions, transactions, transactionsSize)) {
    logger(DEBUG) << "Couldn't deserialize raw block transactions in block " << blockText;
    return AddBlockErrorCode::DESERIALIZATION_ERROR;
  }

  if (!carriesCommittedTransactions(block, transactions)) {
    logger(DEBUG) << "Block " << blockText << " carries transactions other than those its hash commits to";
    return AddBlockErrorCode::DESERIALIZATION_ERROR;
  }

  uint64_t minerReward = 0;
  const std::error_code blockResult =
      validator.validateBlock(cachedBlock, *segment, static_cast<uint64_t>(std::time(nullptr)), minerReward);
  if (blockResult != BlockValidationError::VALIDATION_SUCCESS) {
    logger(DEBUG) << "Failed to validate block " << blockText << ": " << blockResult.message();
    return blockResult;
  }

  if (block.majorVersion >= 5 && block.transactionHashes.empty()) {
    logger(WARNING) << "New block must have at least one transaction";
    return BlockValidationError::NO_TRANSACTIONS;
  }

  const uint64_t currentDifficulty = segment->getDifficultyForNextBlock(previousIndex);
  if (currentDifficulty == 0) {
    logger(DEBUG) << "Block " << blockText << " has difficulty overhead";
    return BlockValidationError::DIFFICULTY_OVERHEAD;
  }

  const uint32_t blockIndex = previousIndex + 1;
  const bool vouchedByCheckpoint = checkpoints.isInCheckpointZone(blockIndex);
  // What reads or changes chain state runs here in block order; the checks that read none
  // may be queued and run on the workers afterwards, the first failure in block order winning.
  TransactionValidatorState validatorState;
  uint64_t cumulativeFee = 0;
  InputCheckBatch batch;
  InputCheckBatch* deferred = inputCheckThreads > 1 ? &batch : nullptr;
  std::error_code inputsResult = TransactionValidationError::VALIDATION_SUCCESS;
  size_t failedPosition = 0;
  for (size_t position = 0; position < transactions.size(); ++position) {
    uint64_t fee = 0;
    inputsResult = validator.checkTransactionInputs(transactions[position], validatorState, *segment, fee,
                                                    previousIndex, vouchedByCheckpoint, deferred, position);
    if (inputsResult != TransactionValidationError::VALIDATION_SUCCESS) {
      failedPosition = position;
      break;
    }

    cumulativeFee += fee;
  }

  // The reward reads the chain and needs the fees the pass summed, so it is worked out here;
  // once it matches, the proof of work is all that is left, and it is hashed on the pool
  // alongside the queued checks instead of after them. What is returned keeps the order of
  // the checks: inputs, then reward, then proof of work.
  uint64_t reward = 0;
  int64_t emissionChange = 0;
  bool rewardFits = false;
  if (inputsResult == TransactionValidationError::VALIDATION_SUCCESS) {
    const uint64_t alreadyGenerated = segment->getAlreadyGeneratedCoins(previousIndex);
    const uint64_t sizeMedian =
        median(segment->getLastBlocksSizes(coinParameters.rewardBlocksWindow(), previousIndex, true));
    rewardFits = coinParameters.getBlockReward(block.majorVersion, sizeMedian, cumulativeSize, alreadyGenerated,
                                               cumulativeFee, reward, emissionChange);
  }

  const bool hashesAlongside = deferred != nullptr && rewardFits && minerReward == reward && !vouchedByCheckpoint;
  bool proofOfWorkPassed = false;
  if (deferred != nullptr) {
    std::function<void()> proofOfWork;
    if (hashesAlongside) {
      proofOfWork = [&] {
        proofOfWorkPassed = coinParameters.checkProofOfWork(hashContext, cachedBlock, currentDifficulty);
      };
    }

    if (const std::optional<InputCheckBatch::Failure> failure =
            batch.firstFailure(inputCheckPool(batch.size()), proofOfWork)) {
      inputsResult = failure->code;
      failedPosition = failure->transactionPosition;
    }
  }

  if (inputsResult != TransactionValidationError::VALIDATION_SUCCESS) {
    logger(DEBUG) << "Failed to validate transaction " << hashText(transactions[failedPosition].getTransactionHash())
                  << ": " << inputsResult.message();
    return inputsResult;
  }

  if (!rewardFits) {
    logger(DEBUG) << "Block " << blockText << " has too big cumulative size";
    return BlockValidationError::CUMULATIVE_BLOCK_SIZE_TOO_BIG;
  }

  if (minerReward != reward) {
    logger(DEBUG) << "Block reward mismatch for block " << blockText << ". Expected reward: " << reward
                  << ", got reward: " << minerReward;
    return BlockValidationError::BLOCK_REWARD_MISMATCH;
  }

  if (vouchedByCheckpoint) {
    if (!checkpoints.checkBlock(blockIndex, blockHash)) {
      logger(WARNING) << "Checkpoint block hash mismatch for block " << blockText;
      return BlockValidationError::CHECKPOINT_BLOCK_HASH_MISMATCH;
    }
  } else if (!(hashesAlongside ? proofOfWorkPassed
                               : coinParameters.checkProofOfWork(hashContext, cachedBlock, currentDifficulty))) {
    logger(WARNING) << "Proof of work too weak for block " << blockText;
    return BlockValidationError::PROOF_OF_WORK_TOO_WEAK;
  }

  // Checked after the rules, so that only a block that would be stored counts, and before
  // anything is written: the block files, the database, a split or a switch.
  if (const std::error_code refused = checkStorage()) {
    return refused;
  }

  const uint32_t blockSize = static_cast<uint32_t>(cumulativeSize);
  const uint64_t generatedCoins = static_cast<uint64_t>(emissionChange);
  auto pushOnto = [&](IBlockchainCache& target) {
    target.pushBlock(cachedBlock, std::move(transactions), validatorState, blockSize, generatedCoins, currentDifficulty,
                     std::move(rawBlock));
  };

  AddBlockErrorCode result = AddBlockErrorCode::ADDED_TO_MAIN_CHAIN;
  uint32_t commonRootIndex = 0;
  try {
    if (addOnTop && segment->getChildCount() == 0) {
      if (segment == tree.mainLeaf()) {
        mainChainStorage->pushBlock(rawBlock);
        try {
          pushOnto(*segment);
        } catch (...) {
          // The raw storage holds exactly the main chain: take back what the segment refused.
          mainChainStorage->popBlock();
          throw;
        }

        updateBlockSizeMedian();
        dropConflictingPoolTransactions(validatorState);
        logger(DEBUG) << "Block " << blockText << " added to main chain.";
        if (blockIndex % 100 == 0) {
          logger(INFO) << "Block " << blockText << " added to main chain";
        }

        notifyPoolDeletion({}, Messages::DeleteTransaction::Reason::IN_BLOCK);
      } else {
        pushOnto(*segment);
        logger(DEBUG) << "Block " << blockText << " added to alternative chain.";
        // On a tie the chain that was main stays main.
        if (segment->getCurrentCumulativeDifficulty() > tree.mainLeaf()->getCurrentCumulativeDifficulty()) {
          commonRootIndex = switchMainChain(segment, blockText);
          result = AddBlockErrorCode::CHAIN_SWITCHED;
        } else {
          result = AddBlockErrorCode::ADDED_TO_ALTERNATIVE_CHAIN;
        }
      }
    } else {
      // A second block on a parent that has a successor already: same difficulty as that
      // successor, so it never outweighs the main chain.
      logger(DEBUG) << "Adding alternative block: " << blockText;
      if (!addOnTop) {
        tree.split(*segment, blockIndex);
      }

      std::unique_ptr<IBlockchainCache> branch =
          segmentFactory->createBlockchainCache(coinParameters, segment, blockIndex);
      // Linked only once it holds the block, so a failed push leaves no empty leaf behind.
      pushOnto(*branch);
      tree.attachBranch(*segment, std::move(branch));
      updateBlockSizeMedian();
      result = AddBlockErrorCode::ADDED_TO_ALTERNATIVE_CHAIN;
    }
  } catch (const StorageWriteError& failure) {
    // What was written of the block has been taken back; the node stops before it writes more.
    failStorage(std::string("The chain could not be written: ") + failure.what());
    return AddBlockErrorCode::NOT_STORED;
  }

  logger(DEBUG) << "Block: " << blockText << " successfully added";
  switch (result) {
  case AddBlockErrorCode::ADDED_TO_MAIN_CHAIN:
    notifyObservers(BlockchainMessage(Messages::NewBlock{blockIndex, blockHash}));
    break;
  case AddBlockErrorCode::ADDED_TO_ALTERNATIVE_CHAIN:
    notifyObservers(BlockchainMessage(Messages::NewAlternativeBlock{blockIndex, blockHash}));
    break;
  default: {
    const uint32_t topIndex = tree.mainLeaf()->getTopBlockIndex();
    notifyObservers(BlockchainMessage(Messages::ChainSwitch{
        commonRootIndex, tree.mainLeaf()->getBlockHashes(commonRootIndex, topIndex - commonRootIndex + 1)}));
    break;
  }
  }

  try {
    if (tree.tidy(blockHash, result == AddBlockErrorCode::ADDED_TO_ALTERNATIVE_CHAIN)) {
      // The root's window queries count the genesis block, as on a node that never switched.
      updateBlockSizeMedian();
    }
  } catch (const StorageWriteError& failure) {
    // The block itself is stored; what stayed in memory is in the block files too.
    failStorage(std::string("The chain could not be written: ") + failure.what());
  }

  return result;
}

void Core::watchStorage(DiskSpaceFloor floor, std::function<void(const std::string&)> onFailure) {
  storageFloor = std::move(floor);
  storageFailureHandler = std::move(onFailure);
}

std::error_code Core::checkStorage() {
  if (storageFloor) {
    const std::string shortage = storageFloor->shortage();
    if (!shortage.empty()) {
      failStorage(shortage);
      return AddBlockErrorCode::NOT_STORED;
    }
  }

  return std::error_code();
}

void Core::failStorage(const std::string& reason) {
  if (storageFailed) {
    return;
  }

  storageFailed = true;
  logger(ERROR, Logging::BRIGHT_RED) << reason << "; the node stores no more blocks and stops";
  if (storageFailureHandler) {
    storageFailureHandler(reason);
  }
}

uint32_t Core::switchMainChain(IBlockchainCache* newLeaf, const std::string& blockText) {
  const uint32_t commonRootIndex = tree.forkIndexOf(*newLeaf);
  IBlockchainCache* oldLeaf = tree.mainLeaf();
  tree.makeMainLeaf(*newLeaf);
  updateBlockSizeMedian();
  // The storage first: nothing below may find it out of step with the chain.
  rewriteMainChainStorage(commonRootIndex + 1, *newLeaf);
  revalidatePool();
  returnTransactionsToPool(oldLeaf);
  logger(INFO) << "Switching to alt chain! New top block: " << blockText
               << ", previous top block: " << oldLeaf->getTopBlockIndex() << " ("
               << hashText(oldLeaf->getTopBlockHash()) << ")";
  return commonRootIndex;
}

void Core::rewriteMainChainStorage(uint32_t startIndex, IBlockchainCache& newLeaf) {
  while (mainChainStorage->getBlockCount() > startIndex) {
    mainChainStorage->popBlock();
  }

  const uint32_t topIndex = newLeaf.getTopBlockIndex();
  for (uint32_t index = startIndex; index <= topIndex; ++index) {
    mainChainStorage->pushBlock(newLeaf.getBlockByIndex(index));
  }
}

void Core::revalidatePool() {
  for (const Crypto::Hash& hash : pool->getTransactionHashes()) {
    CachedTransaction transaction = pool->getTransaction(hash);
    pool->removeTransaction(hash);
    if (!pushToPool(std::move(transaction))) {
      notifyPoolDeletion({hash}, Messages::DeleteTransaction::Reason::NO_LONGER_VALID);
    }
  }
}

void Core::dropConflictingPoolTransactions(const TransactionValidatorState& validatorState) {
  const uint64_t maximumSize = maximumPoolTransactionSize();
  for (const Crypto::Hash& hash : pool->getTransactionHashes()) {
    const CachedTransaction& transaction = pool->getTransaction(hash);
    bool conflicting = transaction.getTransactionBinaryArray().size() > maximumSize;
    for (const TransactionInput& input : transaction.getTransaction().inputs) {
      const KeyInput* keyInput = std::get_if<KeyInput>(&input);
      if (keyInput != nullptr && validatorState.spentKeyImages.count(keyInput->keyImage) != 0) {
        conflicting = true;
        break;
      }
    }

    if (conflicting) {
      pool->removeTransaction(hash);
      notifyPoolDeletion({hash}, Messages::DeleteTransaction::Reason::NO_LONGER_VALID);
    }
  }
}

void Core::returnTransactionsToPool(IBlockchainCache* oldLeaf) {
  for (IBlockchainCache* segment = oldLeaf; segment != nullptr && !tree.isOnMainChain(segment);
       segment = segment->getParent()) {
    for (const BinaryArray& transaction : segment->getRawTransactions(segment->getTransactionHashes())) {
      addTransactionToPool(transaction);
    }
  }
}

} // namespace Quorvane
