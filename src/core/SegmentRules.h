#pragma once

#include <cstdint>
#include <ctime>
#include <limits>
#include <variant>
#include <vector>

#include "chain/CoinParameters.h"
#include "core/BlockchainCacheRecords.h"

namespace Quorvane {

class IBlockchainCache;

// The rules every chain segment applies to what it stores, whatever it stores it in: a
// memory segment and a database segment must judge one output alike. They are called per
// output on the query paths, so they stay inline and take the clock reading as an argument.
namespace SegmentRules {

inline uint64_t saturatingAdd(uint64_t left, uint64_t right) {
  return left > std::numeric_limits<uint64_t>::max() - right ? std::numeric_limits<uint64_t>::max() : left + right;
}

// The reading the segments pass to the rules below when their caller gives no time.
inline uint64_t wallClockNow() {
  return static_cast<uint64_t>(std::time(nullptr));
}

// An unlock time below maxBlockNumber is a block index, any other a Unix time; each is met
// with its slack. Saturating, so that no unlock time wraps round to unlocked.
inline bool isSpendTimeUnlocked(const CoinParameters& coinParameters, uint64_t unlockTime, uint32_t blockIndex,
                                uint64_t now) {
  if (unlockTime < coinParameters.maxBlockNumber()) {
    return saturatingAdd(blockIndex, coinParameters.lockedTransactionBlockDelta()) >= unlockTime;
  }

  return saturatingAdd(now, coinParameters.lockedTransactionTimeDelta()) >= unlockTime;
}

// A key image spent in a block counts as spent for that block and every later one.
inline bool isSpentAt(uint32_t spentBlockIndex, uint32_t blockIndex) {
  return spentBlockIndex <= blockIndex;
}

// An output of a block above the reference block lies on a chain the caller is not on: a
// block of a branch must not use outputs of the competing branch above the fork.
inline bool liesAboveReference(PackedOutIndex output, uint32_t referenceBlockIndex) {
  return output.blockIndex() > referenceBlockIndex;
}

// A random output offered as a decoy at blockIndex must be at least the mined-money unlock
// window old; below the window no output is.
inline bool isDecoyCandidate(const CoinParameters& coinParameters, uint32_t outputBlockIndex, uint32_t blockIndex) {
  return uint64_t{outputBlockIndex} + coinParameters.minedMoneyUnlockWindow() <= blockIndex;
}

// The key of one output for a ring at blockIndex: refused while the output is locked, and
// as an invalid index when the transaction has no such output.
inline ExtractOutputKeysResult takeOutputKey(const CoinParameters& coinParameters,
                                             const CachedTransactionInfo& transaction, PackedOutIndex index,
                                             uint32_t blockIndex, uint64_t now,
                                             std::vector<Crypto::PublicKey>& publicKeys) {
  if (!isSpendTimeUnlocked(coinParameters, transaction.unlockTime, blockIndex, now)) {
    return ExtractOutputKeysResult::OUTPUT_LOCKED;
  }
  if (index.outputIndex() >= transaction.outputs.size()) {
    return ExtractOutputKeysResult::INVALID_GLOBAL_INDEX;
  }

  publicKeys.push_back(std::get<KeyOutput>(transaction.outputs[index.outputIndex()]).key);
  return ExtractOutputKeysResult::SUCCESS;
}

// The end of the timestamps t with begin <= t < begin + seconds, held at the largest time.
inline uint64_t timestampIntervalEnd(uint64_t timestampBegin, uint64_t secondsCount) {
  return saturatingAdd(timestampBegin, secondsCount);
}

// The difficulty of the block after blockIndex on the segment's chain. Versions 4 and 5 do
// not change the difficulty rules, so only the upgrades to 2 and 3 count.
uint64_t nextBlockDifficulty(const CoinParameters& coinParameters, const IBlockchainCache& segment,
                             uint32_t blockIndex);

} // namespace SegmentRules

} // namespace Quorvane
