#pragma once

#include <cstddef>
#include <cstdint>

#include "p2p/P2pBodyBudget.h"

namespace Quorvane {

// Receive limits on packet bodies, by command id and connection state. Only the messages
// that carry blocks or transactions may be large, and those are sized from the largest
// block the chain accepts now; every other record has a small honest size, and nothing but
// a handshake is expected before the handshake.
constexpr uint64_t P2P_SMALL_BODY_LIMIT = 16384;
// An object request: at most 100 block ids, with room for the header and names.
constexpr uint64_t P2P_OBJECT_REQUEST_BODY_LIMIT = 65536;
// A chain request: a sparse chain holds about two ids per doubling of the height.
constexpr uint64_t P2P_CHAIN_REQUEST_BODY_LIMIT = 65536;
// A chain answer: at most 10000 ids of 32 bytes.
constexpr uint64_t P2P_CHAIN_ENTRY_BODY_LIMIT = 524288;
// A pool request: the ids of the transactions a peer holds in its pool.
constexpr uint64_t P2P_TX_POOL_REQUEST_BODY_LIMIT = 4194304;
// Beside a block's cumulative size (its transactions with the miner transaction): the rest
// of the template (header, merge-mining parent, counts) and the record's names and numbers.
constexpr uint64_t P2P_BLOCK_RECORD_ALLOWANCE = 65536;
// The default receive budget holds this many object answers of the largest blocks.
constexpr uint64_t P2P_RECEIVE_BUDGET_OBJECT_ANSWERS = 4;
// One peer's body may hold at most this part of the receive budget.
constexpr uint32_t P2P_RECEIVE_BUDGET_PEER_SHARES = 4;

// The largest body of one block with its transactions as the notifications carry it, for
// blocks of at most the cumulative size. Each transaction adds its 32-byte hash in the
// template and its length in the record, under half the bytes of the smallest valid one.
uint64_t blockRecordBodyLimit(uint64_t maxBlockCumulativeSize);
// An object answer with the blocks requested, their missed ids and the current height.
uint64_t objectAnswerBodyLimit(uint64_t maxBlockCumulativeSize, size_t requestedBlocks);
// The budget for all connections' unfinished bodies when the settings leave it open.
uint64_t defaultReceiveBudget(uint64_t maxBlockCumulativeSize);
// What an answer to our own request may always hold, whatever other peers hold: one block
// of the largest size, or an object answer of many small blocks.
uint64_t answerFloor(uint64_t maxBlockCumulativeSize);

// What the node expects of one connection, as far as its body limits depend on it.
struct P2pReceiveState {
  bool handshaken = false;
  // Synchronizing from the peer: an answer to a chain request may be on its way.
  bool synchronizing = false;
  // Blocks requested from the peer and not yet received, and the largest cumulative size
  // of a block at the greatest index of the chain they were named in (0: the size the
  // limits are sized from); a chain far ahead may hold larger blocks than ours accepts now.
  size_t requestedBlocks = 0;
  uint64_t requestedBlockSize = 0;
};

// The largest body accepted for the command on a connection in the state, with the chain
// accepting blocks of at most the cumulative size. A block notification holds one block, a
// transactions notification at most one block's worth (pool answers are sent in parts of
// that size), an object answer the blocks requested; a large chain answer comes only while
// the node synchronizes from the peer.
uint64_t p2pBodyLimit(uint32_t command, const P2pReceiveState& state, uint64_t maxBlockCumulativeSize);

// Answers to the node's own requests (objects, chain: their limits let them be large only
// when asked for) and small bodies may fill the whole receive budget; the rest only its
// unsolicited part.
P2pBodyBudget::Kind p2pBodyKind(uint32_t command, uint64_t bodySize);

} // namespace Quorvane
