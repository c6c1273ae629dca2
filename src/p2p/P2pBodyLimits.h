#pragma once

#include <cstdint>

namespace Quorvane {

// Receive limits on packet bodies, by command id and connection state. Only the messages
// that carry blocks or transactions may be large; every other record has a small honest
// size, and nothing but a handshake is expected before the handshake.
constexpr uint64_t P2P_SMALL_BODY_LIMIT = 16384;
// Blocks and transactions: new block, new transactions, objects answer.
constexpr uint64_t P2P_BLOCK_BODY_LIMIT = 100000000;
// An object request: at most 100 block ids, with room for the header and names.
constexpr uint64_t P2P_OBJECT_REQUEST_BODY_LIMIT = 65536;
// A chain request: a sparse chain holds about two ids per doubling of the height.
constexpr uint64_t P2P_CHAIN_REQUEST_BODY_LIMIT = 65536;
// A chain answer: at most 10000 ids of 32 bytes.
constexpr uint64_t P2P_CHAIN_ENTRY_BODY_LIMIT = 524288;
// A pool request: the ids of the transactions a peer holds in its pool.
constexpr uint64_t P2P_TX_POOL_REQUEST_BODY_LIMIT = 4194304;

// The largest body accepted for the command on a connection that has (or has not yet)
// completed its handshake.
uint64_t p2pBodyLimit(uint32_t command, bool handshaken);

} // namespace Quorvane
