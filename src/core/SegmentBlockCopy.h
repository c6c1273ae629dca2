#pragma once

#include <cstdint>

#include "chain/ChainRecords.h"

namespace Quorvane {

class IBlockchainCache;

// The template of the block at blockIndex of the segment; throws std::runtime_error when its
// stored form does not parse.
BlockTemplate readBlockTemplate(const IBlockchainCache& segment, uint32_t blockIndex);

// Why a block a segment holds could not be pushed again.
enum class BlockCopyFault { NONE, BLOCK_UNREADABLE, TRANSACTIONS_UNREADABLE };

// Pushes the block at blockIndex of the source onto the target's top with the arguments it
// was first pushed with (getPushedBlockInfo), as when the main chain's segments are merged
// into the root. The block must follow the target's top. Lets the target's failures through;
// a block or transaction that no longer parses is reported and nothing is pushed.
BlockCopyFault copyBlockInto(IBlockchainCache& target, const IBlockchainCache& source, uint32_t blockIndex);

} // namespace Quorvane
