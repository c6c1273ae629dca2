#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "crypto/CryptoTypes.h"
#include "logging/LogChannel.h"

namespace Quorvane {

class CoinParameters;
class IBlockchainCache;

// The tree of chain segments under the core: the root over the node's storage, memory
// segments for the branches above it, which of them end a chain (the leaves) and which lie
// on the main chain. It keeps the tree small while the node runs: alternative chains that
// fork deeper than the memory chain depth and stopped growing are dropped, and the main
// chain's segments go back into the root.
//
// Invariants: every segment is owned once; the leaves are exactly the segments without a
// child, mainLeaf() first; the main-chain set is exactly the path from the main leaf up to
// the root. It checks no block: the core decides what goes where.
//
// Not thread-safe: used on the core's dispatcher thread, like the segments it owns.
class ChainSegmentTree {
public:
  // The coin parameters and the logger must outlive the tree.
  ChainSegmentTree(const CoinParameters& coinParameters, Logging::ILogger& logger);
  ~ChainSegmentTree();

  // One day of blocks at the coin's block target.
  static uint32_t defaultMemoryChainDepth(const CoinParameters& coinParameters);
  // 0 restores the default.
  void setMemoryChainDepth(uint32_t blockCount);
  uint32_t memoryChainDepth() const { return depth; }

  bool hasRoot() const { return !owned.empty(); }
  // The first segment, which becomes the root, the main leaf and the whole main chain.
  void plantRoot(std::unique_ptr<IBlockchainCache>&& root);

  // Only with a root.
  IBlockchainCache& root() const { return *owned.front(); }
  IBlockchainCache* mainLeaf() const { return leafList.front(); }
  // The main leaf first; empty before the root is planted.
  const std::vector<IBlockchainCache*>& leaves() const { return leafList; }
  const std::vector<std::unique_ptr<IBlockchainCache>>& segments() const { return owned; }
  bool isOnMainChain(const IBlockchainCache* segment) const { return mainChain.count(segment) != 0; }

  // Main chain first, then the other leaves' paths; null when no segment has it.
  IBlockchainCache* findSegmentByBlockHash(const Crypto::Hash& blockHash) const;
  IBlockchainCache* findSegmentByBlockIndex(uint32_t blockIndex) const;
  IBlockchainCache* findMainChainSegmentByBlockIndex(uint32_t blockIndex) const;
  IBlockchainCache* findSegmentByTransactionHash(const Crypto::Hash& transactionHash) const;
  // The global output indexes of a transaction of any chain, searched in the same order;
  // false when no segment holds it.
  bool findTransactionGlobalIndexes(const Crypto::Hash& transactionHash, std::vector<uint32_t>& globalIndexes) const;
  // The highest top block index of all leaves.
  uint32_t highestLeafTop() const;
  // The index of the last block the leaf's chain shares with the main chain.
  uint32_t forkIndexOf(const IBlockchainCache& leaf) const;

  // Splits the segment at the block index; the upper part takes the segment's place as a leaf
  // when it has no child.
  void split(IBlockchainCache& segment, uint32_t blockIndex);
  // A new segment on the parent, holding its first block already, becomes a leaf.
  void attachBranch(IBlockchainCache& parent, std::unique_ptr<IBlockchainCache>&& branch);
  // The leaf becomes the main leaf, the former one an alternative leaf.
  void makeMainLeaf(IBlockchainCache& leaf);

  // Run after every placed block: drops the alternative chains that fork deeper than the
  // memory chain depth and have stopped growing, then merges the main chain's segments into
  // the root while no alternative chain forks inside them. A failed merge is logged and the
  // tree stays consistent; only a StorageWriteError is passed on then, as the store refused
  // the write. True when the main chain's segments changed.
  bool tidy(const Crypto::Hash& placedBlockHash, bool placedOnAlternativeChain);

  // Drops every alternative chain and merges the whole main chain into the root, which is
  // then the only segment. Throws what merging a block into the root throws; segments merged
  // before stay merged.
  void mergeMainChainIntoRoot();

private:
  void updateMainChainSegments();
  void deleteLeaf(size_t leafIndex);
  void dropStaleAlternativeChains();
  void dropAlternativeChain(size_t leafIndex);
  // Merges the main-chain segment just above the root into it when the root has no other
  // child; false when there was nothing to merge or the merge failed. merged tells whether a
  // segment left the tree.
  bool mergeNextMainChainSegment(bool& merged);
  // Hands the merged segment's children to the root and destroys it.
  void retireMergedSegment(IBlockchainCache* merged);
  void mergeSegments(IBlockchainCache& target, IBlockchainCache& source);
  // Pushes one block of the source onto the target; throws std::runtime_error, logged, when
  // the block no longer parses, and lets the target's failures through.
  void mergeBlock(IBlockchainCache& target, const IBlockchainCache& source, uint32_t blockIndex);

  const CoinParameters& coinParameters;
  Logging::LogChannel logger;
  // Owns every segment of the tree; the root first.
  std::vector<std::unique_ptr<IBlockchainCache>> owned;
  // The segments without children; the first ends the main chain.
  std::vector<IBlockchainCache*> leafList;
  // Exactly the segments from the main leaf up to the root, rebuilt whenever that path changes.
  std::unordered_set<const IBlockchainCache*> mainChain;
  uint32_t depth;
  // By the top block hash of an alternative leaf: the main chain's top index when that leaf
  // last received a block. A leaf not listed last grew when the main chain ended at its top
  // (a former main chain).
  std::unordered_map<Crypto::Hash, uint32_t> alternativeGrowth;
};

} // namespace Quorvane
