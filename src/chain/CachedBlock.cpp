/*
 * Turns one block into the byte strings and hashes that identify it, each getter filling its own
 * optional and returning a reference into it. The transaction tree hash goes into the block
 * hashing blob, which feeds the auxiliary hash, the block hash and, for major version 1, the long
 * hash. From version 2 on, the block hash also takes the full parent form, and the long hash is
 * taken over the parent's header form alone. Getters call what they depend on, so callers may use
 * them in whatever order they like.
 */
#include "chain/CachedBlock.h"

#include <stdexcept>
#include <vector>

#include "chain/BinaryConversions.h"
#include "chain/ChainSerialization.h"
#include "common/StreamTools.h"
#include "crypto/SlowHash.h"
#include "crypto/TreeHash.h"

namespace Quorvane {

CachedBlock::CachedBlock(const BlockTemplate& block) : block(block) {
}

const BlockTemplate& CachedBlock::getBlock() const {
  return block;
}

const Crypto::Hash& CachedBlock::getTransactionTreeHash() const {
  if (!transactionTreeHash) {
    std::vector<Crypto::Hash> hashes;
    hashes.reserve(block.transactionHashes.size() + 1);
    // Slot 0 is kept for the miner transaction, so the list is never empty and two entries in
    // transactionHashes give three leaves. Leaf order decides the root.
    hashes.emplace_back();
    if (!computeObjectHash(block.baseTransaction, hashes.front())) {
      throw std::runtime_error("Can't serialize miner transaction.");
    }

    hashes.insert(hashes.end(), block.transactionHashes.begin(), block.transactionHashes.end());
    transactionTreeHash = Crypto::treeHash(hashes.data(), hashes.size());
  }

  return *transactionTreeHash;
}

const BinaryArray& CachedBlock::getBlockHashingBinaryArray() const {
  if (!blockHashingBinaryArray) {
    BinaryArray blob;
    // The cast picks the header walk, which leaves out the parent block and the transactions. From
    // version 2 on it also leaves out timestamp and nonce.
    if (!tryMakeBinaryArray(static_cast<const BlockHeader&>(block), blob)) {
      throw std::runtime_error("Can't serialize BlockHeader");
    }

    const Crypto::Hash& treeHash = getTransactionTreeHash();
    blob.insert(blob.end(), treeHash.data, treeHash.data + sizeof(treeHash.data));
    std::string count = Common::encodeVarintToString(block.transactionHashes.size() + 1);
    blob.insert(blob.end(), count.begin(), count.end());
    blockHashingBinaryArray = std::move(blob);
  }

  return *blockHashingBinaryArray;
}

const Crypto::Hash& CachedBlock::getBlockHash() const {
  if (!blockHash) {
    // A copy, because the parent bytes appended below must not reach the cached blob that
    // getAuxBlockHash hashes.
    BinaryArray blob = getBlockHashingBinaryArray();
    if (block.majorVersion >= BLOCK_MAJOR_VERSION_2) {
      const BinaryArray& parent = getParentBlockHashingBinaryArray(false);
      blob.insert(blob.end(), parent.begin(), parent.end());
    }

    Crypto::Hash hash;
    computeObjectHash(blob, hash);
    blockHash = hash;
  }

  return *blockHash;
}

const Crypto::Hash& CachedBlock::getAuxBlockHash() const {
  if (!auxBlockHash) {
    Crypto::Hash hash;
    computeObjectHash(getBlockHashingBinaryArray(), hash);
    auxBlockHash = hash;
  }

  return *auxBlockHash;
}

const Crypto::Hash& CachedBlock::getBlockLongHash(Crypto::SlowHashContext& context) const {
  // The context is not part of the cache: once the hash is kept, later calls ignore the one they
  // are given.
  if (!blockLongHash) {
    if (block.majorVersion == 0) {
      throw std::runtime_error("Unknown block major version.");
    }

    Crypto::Hash hash;
    if (block.majorVersion == BLOCK_MAJOR_VERSION_1) {
      const BinaryArray& blob = getBlockHashingBinaryArray();
      Crypto::slowHash(context, blob.data(), blob.size(), hash, 0, 0);
    } else {
      // From version 4 on the lite form with the variant tweak.
      const int modern = block.majorVersion >= BLOCK_MAJOR_VERSION_4 ? 1 : 0;
      // This header form carries the block's own timestamp and nonce, so the proof of work covers
      // them.
      const BinaryArray& blob = getParentBlockHashingBinaryArray(true);
      Crypto::slowHash(context, blob.data(), blob.size(), hash, modern, modern);
    }

    blockLongHash = hash;
  }

  return *blockLongHash;
}

const BinaryArray& CachedBlock::getParentBlockBinaryArray(bool headerOnly) const {
  return parentBlockForm(false, headerOnly);
}

const BinaryArray& CachedBlock::getParentBlockHashingBinaryArray(bool headerOnly) const {
  return parentBlockForm(true, headerOnly);
}

const BinaryArray& CachedBlock::parentBlockForm(bool hashing, bool headerOnly) const {
  // The flags index as 0 and 1, so (true, false) uses slot [1][0] and the four forms never
  // overwrite each other.
  std::optional<BinaryArray>& form = parentBlockForms[hashing][headerOnly];
  if (!form) {
    // The view only reads through its references on output.
    BlockTemplate& source = const_cast<BlockTemplate&>(block);
    MergeMiningParentBlockView view{source.parentBlock, source.timestamp, source.nonce, hashing, headerOnly};
    BinaryArray bytes;
    if (!tryMakeBinaryArray(view, bytes)) {
      static const char* const messages[2][2] = {
          {"Can't serialize parent block.", "Can't serialize parent block header."},
          {"Can't serialize parent block for hashing.", "Can't serialize parent block header for hashing."}};
      throw std::runtime_error(messages[hashing][headerOnly]);
    }

    form = std::move(bytes);
  }

  return *form;
}

uint32_t CachedBlock::getBlockIndex() const {
  if (!blockIndex) {
    const std::vector<TransactionInput>& inputs = block.baseTransaction.inputs;
    // Two inputs, or a single KeyInput, leave this null and the index becomes 0, the same value a
    // coinbase for block 0 gives.
    const BaseInput* coinbase = inputs.size() == 1 ? std::get_if<BaseInput>(&inputs.front()) : nullptr;
    blockIndex = coinbase != nullptr ? coinbase->blockIndex : 0;
  }

  return *blockIndex;
}

} // namespace Quorvane
