/*
 * Keeps the hashes of processed blocks in a list whose index is the height, and compares batches
 * of hashes with it. checkInterval only reports where a batch departs from the list or runs past
 * it; detach and addBlocks make the change. save and load share one layout, an object "state"
 * holding the array "blockchain", so a change to either must be matched in the other.
 */
#include "transfers/SynchronizationState.h"

#include <algorithm>
#include <cstring>

#include "chain/BinaryInputStreamSerializer.h"
#include "chain/BinaryOutputStreamSerializer.h"
#include "chain/SerializationOverloads.h"
#include "common/StdInputStream.h"
#include "common/StdOutputStream.h"
#include "transfers/StreamSize.h"

namespace Quorvane {

SynchronizationState::SynchronizationState(const Crypto::Hash& genesisBlockHash) : m_blockchain{genesisBlockHash} {
}

// Compares only the heights that the batch and the list share. With 100 known hashes and ten
// blocks from height 95, heights 95 to 99 are compared: a mismatch at 97 gives 97 as both the
// detach and the new block height, and full agreement gives new blocks from 100.
SynchronizationState::IntervalCheckResult
SynchronizationState::checkInterval(const BlockchainInterval& interval) const {
  IntervalCheckResult result;
  uint64_t start = interval.startHeight;
  uint64_t end = start + interval.blocks.size();
  uint64_t known = m_blockchain.size();
  uint64_t stop = std::min(end, known);
  for (uint64_t i = start; i < stop; ++i) {
    if (std::memcmp(m_blockchain[i].data, interval.blocks[i - start].data, sizeof(Crypto::Hash)) != 0) {
      result.detachRequired = true;
      result.detachHeight = static_cast<uint32_t>(i);
      result.hasNewBlocks = true;
      result.newBlockHeight = static_cast<uint32_t>(i);
      return result;
    }
  }
  if (end > known) {
    result.hasNewBlocks = true;
    result.newBlockHeight = static_cast<uint32_t>(known);
  }
  return result;
}

// Keeps heights 0 to height - 1. The height must not exceed getHeight(), since resize would then
// lengthen the list with hashes of no block.
void SynchronizationState::detach(uint32_t height) {
  m_blockchain.resize(height);
}

// The hashes must not point into m_blockchain, which is resized and grown here.
void SynchronizationState::addBlocks(const Crypto::Hash* blockHashes, uint32_t startHeight, uint32_t count) {
  if (m_blockchain.size() > startHeight) {
    m_blockchain.resize(startHeight);
  }
  m_blockchain.insert(m_blockchain.end(), blockHashes, blockHashes + count);
}

uint32_t SynchronizationState::getHeight() const {
  return static_cast<uint32_t>(m_blockchain.size());
}

std::vector<Crypto::Hash> SynchronizationState::getShortHistory(uint32_t localHeight) const {
  std::vector<Crypto::Hash> history;
  // Widened before adding 1, so the largest 32-bit height does not wrap to a count of zero.
  uint64_t count = std::min<uint64_t>(static_cast<uint64_t>(localHeight) + 1, m_blockchain.size());
  if (count == 0) {
    return history;
  }
  if (count == 1) {
    history.push_back(m_blockchain[0]);
    return history;
  }

  uint64_t offset = 1;
  uint64_t multiplier = 1;
  // With count 20 this takes heights 19 down to 9, then 7 and 3, after steps of 2 and 4; the next
  // step of 8 passes the end. The offset stays below count, so height 0 is not taken here and the
  // genesis hash appears once.
  for (uint64_t k = 0; offset < count; ++k) {
    history.push_back(m_blockchain[count - offset]);
    uint64_t step = 1;
    if (k >= 10) {
      multiplier *= 2;
      step = multiplier;
    }
    offset += step;
  }
  history.push_back(m_blockchain[0]);
  return history;
}

const std::vector<Crypto::Hash>& SynchronizationState::getKnownBlockHashes() const {
  return m_blockchain;
}

void SynchronizationState::save(std::ostream& out) {
  Common::StdOutputStream stream(out);
  BinaryOutputStreamSerializer s(stream);
  s.beginObject("state");
  serialize(m_blockchain, "blockchain", s);
  s.endObject();
}

void SynchronizationState::load(std::istream& in) {
  Common::StdInputStream stream(in);
  uint64_t available = remainingStreamBytes(in);
  BinaryInputStreamSerializer s(stream, available);
  std::vector<Crypto::Hash> blockchain;
  s.beginObject("state");
  size_t count = 0;
  s.beginArray(count, "blockchain");
  // Each hash takes 32 bytes: a count the stream cannot hold is refused before anything grows.
  if (count > available / sizeof(Crypto::Hash)) {
    throw std::runtime_error("Failed to read from IInputStream");
  }
  // A stream of unknown length grows the list only with the hashes that really arrive.
  blockchain.reserve(std::min<size_t>(count, 4096));
  for (size_t i = 0; i < count; ++i) {
    Crypto::Hash hash;
    serialize(hash, "", s);
    blockchain.push_back(hash);
  }
  s.endArray();
  s.endObject();
  // The member changes only here, after every read has succeeded; an exception above drops just
  // the local list.
  m_blockchain.swap(blockchain);
}

} // namespace Quorvane
