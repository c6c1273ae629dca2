/*
 * Derives the packet body limits from the largest block size the chain accepts. The limit of one
 * block record is the base: an object answer multiplies it by the blocks asked for, the default
 * budget multiplies that answer, and the answer floor equals one record. The limit for a packet is
 * then picked by command and connection state, and its kind decides how much of the budget it may
 * fill.
 */
#include "p2p/P2pBodyLimits.h"

#include <algorithm>

#include "p2p/LevinHeader.h"
#include "p2p/QuorvaneProtocolMessages.h"

namespace Quorvane {

namespace {

// Sums past the frame limit are cut to it, so no product of chain sizes can wrap.
uint64_t capped(uint64_t value) {
  return std::min(value, LEVIN_MAX_BODY_SIZE);
}

} // namespace

uint64_t blockRecordBodyLimit(uint64_t maxBlockCumulativeSize) {
  // A size of 1000000 gives 1000000 + 500000 + 65536 = 1565536, if the frame limit allows that
  // much.
  uint64_t size = capped(maxBlockCumulativeSize);
  return capped(size + size / 2 + P2P_BLOCK_RECORD_ALLOWANCE);
}

uint64_t objectAnswerBodyLimit(uint64_t maxBlockCumulativeSize, size_t requestedBlocks) {
  uint64_t blocks = std::min<uint64_t>(requestedBlocks, MAX_BLOCKS_PER_OBJECT_REQUEST);
  return capped(blocks * blockRecordBodyLimit(maxBlockCumulativeSize) + P2P_SMALL_BODY_LIMIT);
}

uint64_t defaultReceiveBudget(uint64_t maxBlockCumulativeSize) {
  // With the budget split into four peer shares, one share is exactly one full object answer.
  return P2P_RECEIVE_BUDGET_OBJECT_ANSWERS *
         objectAnswerBodyLimit(maxBlockCumulativeSize, MAX_BLOCKS_PER_OBJECT_REQUEST);
}

uint64_t answerFloor(uint64_t maxBlockCumulativeSize) {
  return blockRecordBodyLimit(maxBlockCumulativeSize);
}

uint64_t p2pBodyLimit(uint32_t command, const P2pReceiveState& state, uint64_t maxBlockCumulativeSize) {
  if (!state.handshaken) {
    return P2P_SMALL_BODY_LIMIT;
  }

  switch (command) {
  case NOTIFY_NEW_BLOCK::ID:
  case NOTIFY_NEW_TRANSACTIONS::ID:
    return blockRecordBodyLimit(maxBlockCumulativeSize);
  case NOTIFY_RESPONSE_GET_OBJECTS::ID:
    return objectAnswerBodyLimit(std::max(maxBlockCumulativeSize, state.requestedBlockSize), state.requestedBlocks);
  case NOTIFY_REQUEST_GET_OBJECTS::ID:
    return P2P_OBJECT_REQUEST_BODY_LIMIT;
  case NOTIFY_REQUEST_CHAIN::ID:
    return P2P_CHAIN_REQUEST_BODY_LIMIT;
  case NOTIFY_RESPONSE_CHAIN_ENTRY::ID:
    return state.synchronizing ? P2P_CHAIN_ENTRY_BODY_LIMIT : P2P_SMALL_BODY_LIMIT;
  case NOTIFY_REQUEST_TX_POOL::ID:
    return P2P_TX_POOL_REQUEST_BODY_LIMIT;
  default:
    return P2P_SMALL_BODY_LIMIT;
  }
}

P2pBodyBudget::Kind p2pBodyKind(uint32_t command, uint64_t bodySize) {
  // A block notification of 16384 bytes still counts as requested; one byte more and it may fill
  // only half the budget.
  if (bodySize <= P2P_SMALL_BODY_LIMIT || command == NOTIFY_RESPONSE_GET_OBJECTS::ID ||
      command == NOTIFY_RESPONSE_CHAIN_ENTRY::ID) {
    return P2pBodyBudget::REQUESTED;
  }
  return P2pBodyBudget::UNSOLICITED;
}

} // namespace Quorvane
