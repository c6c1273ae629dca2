// Keeping the tree of segments small while the node runs: alternative chains that fork too
// deep and no longer grow are dropped, and the main chain's segments go back into the root,
// so that memory stays flat and the root (the store that survives a crash) follows the top.

#include "core/ChainSegmentTree.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <string>

#include "chain/CoinParameters.h"
#include "chain/HashText.h"
#include "core/IBlockchainCache.h"
#include "core/SegmentBlockCopy.h"
#include "core/StorageWriteError.h"

namespace Quorvane {

using Logging::DEBUG;
using Logging::ERROR;
using Logging::INFO;
using Logging::WARNING;

namespace {

constexpr uint64_t SECONDS_PER_DAY = 24 * 60 * 60;

} // namespace

ChainSegmentTree::ChainSegmentTree(const CoinParameters& coinParameters, Logging::ILogger& logger)
    : coinParameters(coinParameters), logger(logger, "Core"), depth(defaultMemoryChainDepth(coinParameters)) {
}

ChainSegmentTree::~ChainSegmentTree() = default;

uint32_t ChainSegmentTree::defaultMemoryChainDepth(const CoinParameters& coinParameters) {
  const uint64_t target = std::max<uint64_t>(1, coinParameters.difficultyTarget());
  return static_cast<uint32_t>(std::max<uint64_t>(1, SECONDS_PER_DAY / target));
}

void ChainSegmentTree::setMemoryChainDepth(uint32_t blockCount) {
  depth = blockCount == 0 ? defaultMemoryChainDepth(coinParameters) : blockCount;
}

void ChainSegmentTree::plantRoot(std::unique_ptr<IBlockchainCache>&& root) {
  if (hasRoot()) {
    throw std::logic_error("The tree of chain segments has a root already");
  }

  mainChain.insert(root.get());
  leafList.push_back(root.get());
  owned.push_back(std::move(root));
}

// Lookups

IBlockchainCache* ChainSegmentTree::findSegmentByBlockHash(const Crypto::Hash& blockHash) const {
  for (IBlockchainCache* leaf : leafList) {
    for (IBlockchainCache* segment = leaf; segment != nullptr; segment = segment->getParent()) {
      if (segment->hasBlock(blockHash)) {
        return segment;
      }
    }
  }

  return nullptr;
}

IBlockchainCache* ChainSegmentTree::findMainChainSegmentByBlockIndex(uint32_t blockIndex) const {
  for (IBlockchainCache* segment = mainLeaf(); segment != nullptr; segment = segment->getParent()) {
    const uint64_t start = segment->getStartBlockIndex();
    if (start <= blockIndex && blockIndex < start + segment->getBlockCount()) {
      return segment;
    }
  }

  return nullptr;
}

IBlockchainCache* ChainSegmentTree::findSegmentByBlockIndex(uint32_t blockIndex) const {
  for (IBlockchainCache* leaf : leafList) {
    for (IBlockchainCache* segment = leaf; segment != nullptr; segment = segment->getParent()) {
      const uint64_t start = segment->getStartBlockIndex();
      if (start <= blockIndex && blockIndex < start + segment->getBlockCount()) {
        return segment;
      }
    }
  }

  return nullptr;
}

IBlockchainCache* ChainSegmentTree::findSegmentByTransactionHash(const Crypto::Hash& transactionHash) const {
  for (IBlockchainCache* segment = mainLeaf(); segment != nullptr; segment = segment->getParent()) {
    if (segment->hasTransaction(transactionHash)) {
      return segment;
    }
  }

  // The main chain was searched already.
  for (size_t leaf = 1; leaf < leafList.size(); ++leaf) {
    for (IBlockchainCache* segment = leafList[leaf]; segment != nullptr && !isOnMainChain(segment);
         segment = segment->getParent()) {
      if (segment->hasTransaction(transactionHash)) {
        return segment;
      }
    }
  }

  return nullptr;
}

bool ChainSegmentTree::findTransactionGlobalIndexes(const Crypto::Hash& transactionHash,
                                                    std::vector<uint32_t>& globalIndexes) const {
  // Each segment answers for its own transactions only.
  for (IBlockchainCache* segment = mainLeaf(); segment != nullptr; segment = segment->getParent()) {
    if (segment->getTransactionGlobalIndexes(transactionHash, globalIndexes)) {
      return true;
    }
  }

  for (size_t leaf = 1; leaf < leafList.size(); ++leaf) {
    for (IBlockchainCache* segment = leafList[leaf]; segment != nullptr && !isOnMainChain(segment);
         segment = segment->getParent()) {
      if (segment->getTransactionGlobalIndexes(transactionHash, globalIndexes)) {
        return true;
      }
    }
  }

  return false;
}

uint32_t ChainSegmentTree::highestLeafTop() const {
  uint32_t highestTop = 0;
  for (const IBlockchainCache* leaf : leafList) {
    highestTop = std::max(highestTop, leaf->getTopBlockIndex());
  }

  return highestTop;
}

uint32_t ChainSegmentTree::forkIndexOf(const IBlockchainCache& leaf) const {
  // The chains part below the first segment of the main chain met on the way up. For a
  // branch of a branch that lies below the leaf's own start.
  const IBlockchainCache* segment = &leaf;
  while (!isOnMainChain(segment->getParent())) {
    segment = segment->getParent();
  }

  return segment->getStartBlockIndex() - 1;
}

// Changes of the tree

void ChainSegmentTree::updateMainChainSegments() {
  mainChain.clear();
  for (IBlockchainCache* segment = mainLeaf(); segment != nullptr; segment = segment->getParent()) {
    mainChain.insert(segment);
  }
}

void ChainSegmentTree::split(IBlockchainCache& segment, uint32_t blockIndex) {
  std::unique_ptr<IBlockchainCache> upper = segment.split(blockIndex);
  IBlockchainCache* upperSegment = upper.get();
  owned.push_back(std::move(upper));
  if (upperSegment->getChildCount() == 0) {
    *std::find(leafList.begin(), leafList.end(), &segment) = upperSegment;
  }

  updateMainChainSegments();
}

void ChainSegmentTree::attachBranch(IBlockchainCache& parent, std::unique_ptr<IBlockchainCache>&& branch) {
  parent.addChild(branch.get());
  leafList.push_back(branch.get());
  owned.push_back(std::move(branch));
  updateMainChainSegments();
}

void ChainSegmentTree::makeMainLeaf(IBlockchainCache& leaf) {
  std::iter_swap(leafList.begin(), std::find(leafList.begin(), leafList.end(), &leaf));
  updateMainChainSegments();
}

void ChainSegmentTree::deleteLeaf(size_t leafIndex) {
  IBlockchainCache* leaf = leafList[leafIndex];
  IBlockchainCache* parent = leaf->getParent();
  parent->deleteChild(leaf);
  leafList.erase(leafList.begin() + leafIndex);
  owned.erase(std::find_if(owned.begin(), owned.end(),
                           [leaf](const std::unique_ptr<IBlockchainCache>& segment) { return segment.get() == leaf; }));
  if (parent->getChildCount() == 0) {
    leafList.push_back(parent);
  }
}

// Tidying after a placed block

bool ChainSegmentTree::tidy(const Crypto::Hash& placedBlockHash, bool placedOnAlternativeChain) {
  if (placedOnAlternativeChain) {
    alternativeGrowth[placedBlockHash] = mainLeaf()->getTopBlockIndex();
  }

  dropStaleAlternativeChains();
  bool merged = false;
  while (mergeNextMainChainSegment(merged)) {
  }

  return merged;
}

void ChainSegmentTree::dropStaleAlternativeChains() {
  const uint32_t mainTop = mainLeaf()->getTopBlockIndex();
  // A chain that took no block while the main chain took this many has stopped growing.
  // Half the depth, so that a chain abandoned by a switch of up to that depth is gone by the
  // time its fork lies deeper than the depth.
  const uint32_t growthWindow = std::max<uint32_t>(1, depth / 2);
  for (size_t position = 1; position < leafList.size();) {
    const IBlockchainCache& leaf = *leafList[position];
    const uint32_t forkIndex = forkIndexOf(leaf);
    const auto growth = alternativeGrowth.find(leaf.getTopBlockHash());
    const uint32_t lastGrowth = growth != alternativeGrowth.end() ? growth->second : leaf.getTopBlockIndex();
    const bool forksTooDeep = mainTop - forkIndex > depth;
    const bool stoppedGrowing = mainTop > lastGrowth && mainTop - lastGrowth >= growthWindow;
    if (forksTooDeep && stoppedGrowing) {
      logger(INFO) << "Dropping alternative chain with top block " << leaf.getTopBlockIndex() << " ("
                   << hashText(leaf.getTopBlockHash()) << "), forked at block index " << forkIndex << ": more than "
                   << depth << " blocks below the top and no longer growing";
      dropAlternativeChain(position);
      // The leaves have moved; a parent left without children may have become one.
      position = 1;
    } else {
      ++position;
    }
  }

  // Growth is remembered only for the tops of alternative leaves.
  for (auto entry = alternativeGrowth.begin(); entry != alternativeGrowth.end();) {
    const bool isLeafTop = std::any_of(leafList.begin() + 1, leafList.end(), [&](const IBlockchainCache* leaf) {
      return leaf->getTopBlockHash() == entry->first;
    });
    entry = isLeafTop ? std::next(entry) : alternativeGrowth.erase(entry);
  }
}

void ChainSegmentTree::dropAlternativeChain(size_t leafIndex) {
  IBlockchainCache* segment = leafList[leafIndex];
  for (;;) {
    IBlockchainCache* parent = segment->getParent();
    deleteLeaf(static_cast<size_t>(std::find(leafList.begin(), leafList.end(), segment) - leafList.begin()));
    // A parent with other children is shared with another chain; one of the main chain
    // always has a child.
    if (parent->getChildCount() != 0 || isOnMainChain(parent)) {
      return;
    }

    segment = parent;
  }
}

bool ChainSegmentTree::mergeNextMainChainSegment(bool& merged) {
  IBlockchainCache* rootSegment = &root();
  // Another child of the root is an alternative chain forking where the next segment
  // starts: it needs the root to end there.
  if (mainLeaf() == rootSegment || rootSegment->getChildCount() != 1) {
    return false;
  }

  IBlockchainCache* segment = mainLeaf();
  while (segment->getParent() != rootSegment) {
    segment = segment->getParent();
  }

  const uint32_t start = segment->getStartBlockIndex();
  const uint32_t end = start + segment->getBlockCount();
  logger(DEBUG) << "Merging main chain blocks " << start << " to " << end - 1 << " into the root segment";
  uint32_t index = start;
  try {
    for (; index < end; ++index) {
      mergeBlock(*rootSegment, *segment, index);
    }
  } catch (const std::exception& failure) {
    logger(ERROR) << "Merging main chain blocks " << start << " to " << end - 1
                  << " into the root segment failed at block index " << index << ": " << failure.what();
    // A disk that refused the write is the owner's to act on, once the tree is whole again.
    const bool storageFailed = dynamic_cast<const StorageWriteError*>(&failure) != nullptr;
    if (index == start) {
      if (storageFailed) {
        throw;
      }
      return false;
    }

    // Each block reached the root in one piece; the rest stays in memory above it.
    std::unique_ptr<IBlockchainCache> rest = segment->split(index);
    if (leafList.front() == segment) {
      leafList.front() = rest.get();
    }
    owned.push_back(std::move(rest));
    retireMergedSegment(segment);
    merged = true;
    if (storageFailed) {
      throw;
    }
    return false;
  }

  retireMergedSegment(segment);
  merged = true;
  return true;
}

void ChainSegmentTree::retireMergedSegment(IBlockchainCache* merged) {
  IBlockchainCache* rootSegment = merged->getParent();
  for (const std::unique_ptr<IBlockchainCache>& segment : owned) {
    if (segment->getParent() == merged) {
      segment->setParent(rootSegment);
      rootSegment->addChild(segment.get());
    }
  }

  rootSegment->deleteChild(merged);
  if (leafList.front() == merged) {
    leafList.front() = rootSegment;
  }

  owned.erase(std::find_if(owned.begin(), owned.end(), [merged](const std::unique_ptr<IBlockchainCache>& segment) {
    return segment.get() == merged;
  }));
  updateMainChainSegments();
}

// Merging the whole main chain

void ChainSegmentTree::mergeMainChainIntoRoot() {
  while (leafList.size() > 1) {
    deleteLeaf(1);
  }

  std::vector<IBlockchainCache*> chain;
  for (IBlockchainCache* segment = mainLeaf(); segment != nullptr; segment = segment->getParent()) {
    chain.push_back(segment);
  }

  IBlockchainCache* rootSegment = chain.back();
  for (size_t position = chain.size() - 1; position-- > 0;) {
    mergeSegments(*rootSegment, *chain[position]);
  }

  // The merged segments are about to go: nothing may keep pointing at them, neither the
  // root's child list (a later split or placement would follow it) nor the tree's sets.
  if (chain.size() > 1) {
    rootSegment->deleteChild(chain[chain.size() - 2]);
  }

  auto rootOwner =
      std::find_if(owned.begin(), owned.end(), [rootSegment](const std::unique_ptr<IBlockchainCache>& segment) {
        return segment.get() == rootSegment;
      });
  std::unique_ptr<IBlockchainCache> keptRoot = std::move(*rootOwner);
  owned.clear();
  owned.push_back(std::move(keptRoot));
  leafList.assign(1, rootSegment);
  updateMainChainSegments();
}

void ChainSegmentTree::mergeSegments(IBlockchainCache& target, IBlockchainCache& source) {
  const uint32_t start = source.getStartBlockIndex();
  const uint32_t end = start + source.getBlockCount();
  for (uint32_t index = start; index < end; ++index) {
    mergeBlock(target, source, index);
  }
}

void ChainSegmentTree::mergeBlock(IBlockchainCache& target, const IBlockchainCache& source, uint32_t blockIndex) {
  switch (copyBlockInto(target, source, blockIndex)) {
  case BlockCopyFault::NONE:
    break;
  case BlockCopyFault::BLOCK_UNREADABLE:
    logger(WARNING) << "mergeSegments error: Couldn't deserialize block";
    throw std::runtime_error("Couldn't deserialize block");
  case BlockCopyFault::TRANSACTIONS_UNREADABLE:
    logger(WARNING) << "mergeSegments error: Couldn't deserialize transactions";
    throw std::runtime_error("Couldn't deserialize transactions");
  }
}

} // namespace Quorvane
