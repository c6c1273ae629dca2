/*
 * Tests a block on top of its parent, and a transaction's amounts, inputs and signatures,
 * returning the error of the first rule found broken. validateBlock looks at no transaction but
 * the miner's; the others go through checkTransactionInputs, which runs checkTransactionSemantics
 * first and then fetches the ring members' keys from the segment. Both paths share checkOutputs,
 * which sums the outputs while testing them. Transactions checked with the same
 * TransactionValidatorState see one another's key images, so a double spend among them is caught
 * without asking the chain. When an InputCheckBatch is passed, success leaves the queued
 * cryptographic checks undecided.
 */
#include "core/ChainValidator.h"

#include <limits>
#include <unordered_set>

#include "chain/CachedBlock.h"
#include "chain/CachedTransaction.h"
#include "chain/ChainSerialization.h"
#include "chain/CoinParameters.h"
#include "chain/HashText.h"
#include "chain/IUpgradeManager.h"
#include "common/StringTools.h"
#include "core/BlockTimestampBounds.h"
#include "core/BlockValidationErrorCategory.h"
#include "core/IBlockchainCache.h"
#include "core/InputCheckBatch.h"
#include "core/TransactionValidationErrorCategory.h"
#include "core/TransactionValidatorState.h"
#include "crypto/Keys.h"
#include "crypto/RingSignature.h"

namespace Quorvane {

using error::BlockValidationError;
using error::TransactionValidationError;
using Logging::ERROR;

namespace {

// Compared with the serialized size of the parent block; exactly 2048 bytes still passes.
constexpr size_t MAX_PARENT_BLOCK_SIZE = 2048;

// Compares the amount with the room left above the sum, so the test itself cannot wrap. With a sum
// 5 below the maximum, an amount of 5 still fits and 6 would wrap.
bool addWouldWrap(uint64_t sum, uint64_t amount) {
  return amount > std::numeric_limits<uint64_t>::max() - sum;
}

// Key images are tested for the prime-order subgroup on top of every block but the genesis
// block.
bool checksKeyImageDomain(uint32_t blockIndex) {
  return blockIndex > 0;
}

// Every output pays a nonzero amount to a key on the curve, and the amounts sum without
// wrapping; the sum goes to outputSum.
std::error_code checkOutputs(const TransactionPrefix& transaction, uint64_t& outputSum) {
  // The loop adds to outputSum without resetting it, so callers pass in zero. After an error it
  // holds the sum of the outputs before the failing one.
  for (const TransactionOutput& output : transaction.outputs) {
    if (output.amount == 0) {
      return TransactionValidationError::ZERO_OUTPUT_AMOUNT;
    }

    const KeyOutput* keyOutput = std::get_if<KeyOutput>(&output.target);
    if (keyOutput == nullptr) {
      return TransactionValidationError::UNKNOWN_OUTPUT_TYPE;
    }

    if (!Crypto::checkKey(keyOutput->key)) {
      return TransactionValidationError::OUTPUT_INVALID_KEY;
    }

    // A wrapped sum would look small and let a transaction pay out more than its inputs bring in,
    // so the test comes before the addition.
    if (addWouldWrap(outputSum, output.amount)) {
      return TransactionValidationError::OUTPUTS_AMOUNT_OVERFLOW;
    }

    outputSum += output.amount;
  }

  return TransactionValidationError::VALIDATION_SUCCESS;
}

} // namespace

ChainValidator::ChainValidator(const CoinParameters& coinParameters, const IUpgradeManager& upgradeManager,
                               Logging::ILogger& logger)
    : coinParameters(coinParameters), upgradeManager(upgradeManager), logger(logger, "Core") {
}

std::error_code ChainValidator::validateBlock(const CachedBlock& cachedBlock, const IBlockchainCache& segment,
                                              uint64_t now, uint64_t& minerReward) const {
  const BlockTemplate& block = cachedBlock.getBlock();
  // The parent's index anchors the position checks below: with the parent at 99, the block belongs
  // at 100, and its timestamp bounds and miner input are judged for that index.
  const uint32_t previousIndex = segment.getBlockIndex(block.previousBlockHash);
  // Cleared because checkOutputs adds to it. An early error leaves it at zero, an output error may
  // leave a partial sum, so it is meaningful only on success.
  minerReward = 0;

  // This index comes from the cached block, not from previousIndex; the miner input is compared
  // with the parent's index further down.
  const uint8_t expectedVersion = upgradeManager.getBlockMajorVersion(cachedBlock.getBlockIndex());
  if (block.majorVersion != expectedVersion) {
    logger(ERROR, Logging::BRIGHT_RED) << "Expected block major version " << static_cast<unsigned>(expectedVersion)
                                       << ", got " << static_cast<unsigned>(block.majorVersion);
    return BlockValidationError::WRONG_VERSION;
  }

  // The parent version limit applies to major version 2 alone, the size limit from version 2
  // upwards. A version 3 block whose parent block has major version 2 passes the first and still
  // faces the second.
  if (block.majorVersion >= 2) {
    if (block.majorVersion == 2 && block.parentBlock.majorVersion > 1) {
      logger(ERROR, Logging::BRIGHT_RED) << "Parent block of block " << hashText(cachedBlock.getBlockHash())
                                         << " has wrong major version: "
                                         << static_cast<unsigned>(block.parentBlock.majorVersion) << ", at index "
                                         << cachedBlock.getBlockIndex() << " expected version is " << 1;
      return BlockValidationError::PARENT_BLOCK_WRONG_VERSION;
    }

    if (cachedBlock.getParentBlockBinaryArray(false).size() > MAX_PARENT_BLOCK_SIZE) {
      return BlockValidationError::PARENT_BLOCK_SIZE_TOO_BIG;
    }
  }

  // Both bounds are inclusive: a timestamp equal to the lowest or the highest is accepted.
  const TimestampBounds bounds = acceptedTimestamps(coinParameters, segment, previousIndex + 1, now);
  if (block.timestamp > bounds.highest) {
    return BlockValidationError::TIMESTAMP_TOO_FAR_IN_FUTURE;
  }

  if (block.timestamp < bounds.lowest) {
    return BlockValidationError::TIMESTAMP_TOO_FAR_IN_PAST;
  }

  const Transaction& minerTransaction = block.baseTransaction;
  if (minerTransaction.inputs.size() != 1) {
    return TransactionValidationError::WRONG_INPUT_COUNT;
  }

  // The count check above makes the access to the first input valid; get_if gives null when the
  // input is of another type.
  const BaseInput* baseInput = std::get_if<BaseInput>(&minerTransaction.inputs[0]);
  if (baseInput == nullptr) {
    return TransactionValidationError::WRONG_INPUT_TYPE;
  }

  if (baseInput->blockIndex != previousIndex + 1) {
    return TransactionValidationError::BASE_INPUT_WRONG_BLOCK_INDEX;
  }

  // The unlock time must match exactly; a later one is refused too. With the parent at 99 and a
  // window of 10, the value has to be 110.
  const uint32_t unlockIndex = previousIndex + 1 + static_cast<uint32_t>(coinParameters.minedMoneyUnlockWindow());
  if (minerTransaction.unlockTime != unlockIndex) {
    return TransactionValidationError::WRONG_UNLOCK_TIME;
  }

  // The outputs are summed straight into minerReward. Whether the miner may claim that much is not
  // decided here; the caller gets the sum.
  const std::error_code outputs = checkOutputs(minerTransaction, minerReward);
  if (outputs != TransactionValidationError::VALIDATION_SUCCESS) {
    return outputs;
  }

  return BlockValidationError::VALIDATION_SUCCESS;
}

std::error_code ChainValidator::checkTransactionSemantics(const Transaction& transaction, uint64_t& fee,
                                                          uint32_t blockIndex, InputCheckBatch* deferred,
                                                          size_t transactionPosition) {
  if (transaction.inputs.empty()) {
    return TransactionValidationError::NO_INPUTS;
  }

  uint64_t outputSum = 0;
  const std::error_code outputs = checkOutputs(transaction, outputSum);
  if (outputs != TransactionValidationError::VALIDATION_SUCCESS) {
    return outputs;
  }

  uint64_t inputSum = 0;
  std::unordered_set<Crypto::KeyImage> keyImages;
  for (const TransactionInput& input : transaction.inputs) {
    const KeyInput* keyInput = std::get_if<KeyInput>(&input);
    if (keyInput == nullptr) {
      return TransactionValidationError::INPUT_UNKNOWN_TYPE;
    }

    // This set catches a key image repeated within one transaction. Repeats across transactions
    // are caught by the state in checkTransactionInputs.
    if (!keyImages.insert(keyInput->keyImage).second) {
      return TransactionValidationError::IDENTICAL_KEY_IMAGES;
    }

    if (keyInput->keyOffsets.empty()) {
      return TransactionValidationError::INPUT_USES_EMPTY_OUTPUT;
    }

    if (checksKeyImageDomain(blockIndex)) {
      // A point lies in the prime-order subgroup exactly when multiplying it by the group order
      // gives the neutral element. With a batch the result is not known yet, so a bad key image
      // does not stop this loop.
      if (deferred != nullptr) {
        deferred->addKeyImageDomain(transactionPosition, keyInput->keyImage);
      } else if (Crypto::scalarmultKey(keyInput->keyImage, Crypto::GROUP_ORDER_SCALAR) != Crypto::NEUTRAL_ELEMENT) {
        return TransactionValidationError::KEY_IMAGE_NOT_IN_VALID_DOMAIN;
      }
    }

    // Offsets after the first are distances from the previous ring member, so a zero names the
    // same output twice: 5, 3, 0 stands for outputs 5, 8, 8. The first offset is an index itself
    // and may be zero.
    for (size_t position = 1; position < keyInput->keyOffsets.size(); ++position) {
      if (keyInput->keyOffsets[position] == 0) {
        return TransactionValidationError::IDENTICAL_OUTPUT_INDEXES;
      }
    }

    if (addWouldWrap(inputSum, keyInput->amount)) {
      return TransactionValidationError::INPUTS_SUM_OVERFLOW;
    }

    inputSum += keyInput->amount;
  }

  if (outputSum > inputSum) {
    return TransactionValidationError::WRONG_AMOUNT;
  }

  // The comparison above keeps this subtraction from wrapping. Inputs of 70 and 50 with outputs of
  // 115 leave a fee of 5; equal sums give a fee of zero.
  fee = inputSum - outputSum;
  return TransactionValidationError::VALIDATION_SUCCESS;
}

std::error_code ChainValidator::checkTransactionInputs(const CachedTransaction& cachedTransaction,
                                                       TransactionValidatorState& state,
                                                       const IBlockchainCache& segment, uint64_t& fee,
                                                       uint32_t blockIndex, bool vouchedByCheckpoint,
                                                       InputCheckBatch* deferred, size_t transactionPosition) const {
  const Transaction& transaction = cachedTransaction.getTransaction();
  // The fee is set as soon as the semantic checks pass, so it may already be written when an input
  // fails below.
  const std::error_code semantics =
      checkTransactionSemantics(transaction, fee, blockIndex, deferred, transactionPosition);
  if (semantics != TransactionValidationError::VALIDATION_SUCCESS) {
    return semantics;
  }

  // Shared by all inputs to reuse their memory; each is cleared before it is filled again.
  std::vector<uint32_t> globalIndexes;
  std::vector<Crypto::PublicKey> keys;
  std::vector<const Crypto::PublicKey*> ring;
  for (size_t inputIndex = 0; inputIndex < transaction.inputs.size(); ++inputIndex) {
    const KeyInput* keyInput = std::get_if<KeyInput>(&transaction.inputs[inputIndex]);
    if (keyInput == nullptr) {
      return TransactionValidationError::INPUT_UNKNOWN_TYPE;
    }

    // Runs before the checkpoint shortcut, so the state also collects the key images of vouched
    // blocks and still refuses a repeat among them.
    if (!state.spentKeyImages.insert(keyInput->keyImage).second) {
      return TransactionValidationError::ALREADY_PRESENT_IN_QUEUE;
    }

    // Inside the zone the checkpoint hash vouches for the block and everything it spends.
    if (vouchedByCheckpoint) {
      continue;
    }

    if (segment.checkIfSpent(keyInput->keyImage, blockIndex)) {
      return TransactionValidationError::ALREADY_PRESENT_IN_QUEUE;
    }

    // A ring whose offsets run past the last 32-bit index would wrap round to indexes out
    // of order, which no output numbering has.
    globalIndexes.clear();
    // Summed in 64 bits so that passing the 32-bit limit shows: 4294967290 plus 10 gives
    // 4294967300 and is refused, where 32 bits would wrap to 4.
    uint64_t globalIndex = 0;
    for (uint32_t offset : keyInput->keyOffsets) {
      globalIndex += offset;
      if (globalIndex > std::numeric_limits<uint32_t>::max()) {
        return TransactionValidationError::INPUT_INVALID_GLOBAL_INDEX;
      }

      globalIndexes.push_back(static_cast<uint32_t>(globalIndex));
    }

    keys.clear();
    switch (segment.extractKeyOutputKeys(keyInput->amount, blockIndex, globalIndexes, keys)) {
    case ExtractOutputKeysResult::SUCCESS:
      break;
    case ExtractOutputKeysResult::INVALID_GLOBAL_INDEX:
      return TransactionValidationError::INPUT_INVALID_GLOBAL_INDEX;
    case ExtractOutputKeysResult::OUTPUT_LOCKED:
      return TransactionValidationError::INPUT_USES_LOCKED_OUTPUT;
    }

    // One signature is needed for each ring member. The index is tested against the signature
    // lists before it is used, as a transaction may carry fewer lists than inputs.
    if (keys.size() != globalIndexes.size() || inputIndex >= transaction.signatures.size() ||
        transaction.signatures[inputIndex].size() != keys.size()) {
      return TransactionValidationError::INPUT_WRONG_SIGNATURES_COUNT;
    }

    // The semantic check above has already tested (or queued the test of) the key image's
    // subgroup for this index; the signature check need not repeat that scalar multiplication.
    if (deferred != nullptr) {
      deferred->addRingSignature(transactionPosition, cachedTransaction.getTransactionPrefixHash(), keyInput->keyImage,
                                 keys, transaction.signatures[inputIndex].data());
      continue;
    }

    ring.clear();
    // The ring points into keys, so keys must stay unchanged until the signature check returns,
    // and the ring is rebuilt for each input.
    for (const Crypto::PublicKey& key : keys) {
      ring.push_back(&key);
    }

    if (!Crypto::checkRingSignature(cachedTransaction.getTransactionPrefixHash(), keyInput->keyImage, ring.data(),
                                    ring.size(), transaction.signatures[inputIndex].data(), false)) {
      return TransactionValidationError::INPUT_INVALID_SIGNATURE;
    }
  }

  return TransactionValidationError::VALIDATION_SUCCESS;
}

} // namespace Quorvane
