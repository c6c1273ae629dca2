#pragma once

#include <cstddef>
#include <cstdint>
#include <system_error>

#include "chain/ChainRecords.h"
#include "logging/LogChannel.h"

namespace Quorvane {

class CachedBlock;
class CachedTransaction;
class CoinParameters;
class IBlockchainCache;
class IUpgradeManager;
class InputCheckBatch;
struct TransactionValidatorState;

// The rules a block and its transactions meet against the chain segment that holds the
// block's parent; it reads only that segment's chain and changes nothing but the key-image
// state it is given. The order of the checks decides which error a block that breaks several
// rules gets.
//
// Not thread-safe: used on the core's dispatcher thread, like the segments it reads.
class ChainValidator {
public:
  // The coin parameters, the upgrade manager and the logger must outlive the validator.
  ChainValidator(const CoinParameters& coinParameters, const IUpgradeManager& upgradeManager, Logging::ILogger& logger);

  // The rules a block meets on its own, on top of its parent in the segment, the clock reading
  // now (seconds since the epoch): header, timestamps, merge-mining parent and miner
  // transaction. minerReward gets the sum of the miner transaction's outputs.
  std::error_code validateBlock(const CachedBlock& cachedBlock, const IBlockchainCache& segment, uint64_t now,
                                uint64_t& minerReward) const;

  // The rules of a transaction on top of the block at blockIndex of the segment's chain; its
  // key images go into the state (also when a later check fails). fee is written on success.
  // With vouchedByCheckpoint (a block inside the checkpoint zone) spends, rings and signatures
  // are left to the checkpoint hash.
  // With a batch, the subgroup tests of key images and the ring signature checks are queued
  // there under the transaction's position instead of being run; the caller runs the batch.
  std::error_code checkTransactionInputs(const CachedTransaction& cachedTransaction, TransactionValidatorState& state,
                                         const IBlockchainCache& segment, uint64_t& fee, uint32_t blockIndex,
                                         bool vouchedByCheckpoint, InputCheckBatch* deferred = nullptr,
                                         size_t transactionPosition = 0) const;

  // The rules that need no chain; fee is written on success. A batch as above.
  static std::error_code checkTransactionSemantics(const Transaction& transaction, uint64_t& fee, uint32_t blockIndex,
                                                   InputCheckBatch* deferred = nullptr, size_t transactionPosition = 0);

private:
  const CoinParameters& coinParameters;
  const IUpgradeManager& upgradeManager;
  Logging::LogChannel logger;
};

} // namespace Quorvane
