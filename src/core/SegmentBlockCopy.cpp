/*
 * Parses blocks back out of a segment's stored bytes, either to return the template alone or to
 * replay the whole block onto another segment. The replay parses everything first and pushes last,
 * so a parse fault leaves the target as it was. The template reader throws on such a fault, while
 * the replay returns a code.
 */
#include "core/SegmentBlockCopy.h"

#include <exception>
#include <stdexcept>
#include <utility>
#include <vector>

#include "chain/BinaryConversions.h"
#include "chain/CachedBlock.h"
#include "chain/CachedTransaction.h"
#include "chain/ChainSerialization.h"
#include "core/IBlockchainCache.h"

namespace Quorvane {

BlockTemplate readBlockTemplate(const IBlockchainCache& segment, uint32_t blockIndex) {
  BlockTemplate block;
  if (!tryParseBinaryArray(segment.getBlockByIndex(blockIndex).block, block)) {
    throw std::runtime_error("Coulnd't deserialize BlockTemplate");
  }

  return block;
}

BlockCopyFault copyBlockInto(IBlockchainCache& target, const IBlockchainCache& source, uint32_t blockIndex) {
  PushedBlockInfo info = source.getPushedBlockInfo(blockIndex);
  BlockTemplate block;
  if (!tryParseBinaryArray(info.rawBlock.block, block)) {
    return BlockCopyFault::BLOCK_UNREADABLE;
  }

  std::vector<CachedTransaction> transactions;
  transactions.reserve(info.rawBlock.transactions.size());
  for (const BinaryArray& rawTransaction : info.rawBlock.transactions) {
    try {
      transactions.emplace_back(BinaryArray(rawTransaction));
    } catch (const std::exception&) {
      return BlockCopyFault::TRANSACTIONS_UNREADABLE;
    }
  }

  // Only rawBlock is moved from; the other info fields in this call are separate members and keep
  // their values.
  target.pushBlock(CachedBlock(block), std::move(transactions), info.validatorState, info.blockSize,
                   info.generatedCoins, info.blockDifficulty, std::move(info.rawBlock));
  return BlockCopyFault::NONE;
}

} // namespace Quorvane
