// Keeping the tree of segments small while the node runs: alternative chains that fork too
// deep and no longer grow are dropped, and the main chain's segments go back into the root,
// so that memory stays flat and the root (the store that survives a crash) follows the top.

#include <algorithm>
#include <exception>
#include <string>

#include "chain/CachedBlock.h"
#include "chain/CoinParameters.h"
#include "chain/HashText.h"
#include "common/StringTools.h"
#include "core/Core.h"
#include "core/IBlockchainCache.h"

namespace Quorvane {

using Logging::DEBUG;
using Logging::ERROR;
using Logging::INFO;

namespace {

constexpr uint64_t SECONDS_PER_DAY = 24 * 60 * 60;

} // namespace

uint32_t Core::defaultMemoryChainDepth(const CoinParameters& coinParameters) {
  const uint64_t target = std::max<uint64_t>(1, coinParameters.difficultyTarget());
  return static_cast<uint32_t>(std::max<uint64_t>(1, SECONDS_PER_DAY / target));
}

void Core::setMemoryChainDepth(uint32_t blockCount) {
  memoryChainDepth = blockCount == 0 ? defaultMemoryChainDepth(coinParameters) : blockCount;
}

uint32_t Core::getMemoryChainDepth() const {
  return memoryChainDepth;
}

void Core::tidySegmentTree(const CachedBlock& placedBlock, bool placedOnAlternativeChain) {
  if (placedOnAlternativeChain) {
    alternativeGrowth[placedBlock.getBlockHash()] = leaves[0]->getTopBlockIndex();
  }

  dropStaleAlternativeChains();
  while (mergeNextMainChainSegment()) {
  }
}

uint32_t Core::forkIndexOf(const IBlockchainCache& alternativeLeaf) const {
  const IBlockchainCache* segment = &alternativeLeaf;
  while (mainChainSegments.count(segment->getParent()) == 0) {
    segment = segment->getParent();
  }

  return segment->getStartBlockIndex() - 1;
}

void Core::dropStaleAlternativeChains() {
  const uint32_t mainTop = leaves[0]->getTopBlockIndex();
  // A chain that took no block while the main chain took this many has stopped growing.
  // Half the depth, so that a chain abandoned by a switch of up to that depth is gone by the
  // time its fork lies deeper than the depth.
  const uint32_t growthWindow = std::max<uint32_t>(1, memoryChainDepth / 2);
  for (size_t position = 1; position < leaves.size();) {
    const IBlockchainCache& leaf = *leaves[position];
    const uint32_t forkIndex = forkIndexOf(leaf);
    const auto growth = alternativeGrowth.find(leaf.getTopBlockHash());
    const uint32_t lastGrowth = growth != alternativeGrowth.end() ? growth->second : leaf.getTopBlockIndex();
    const bool forksTooDeep = mainTop - forkIndex > memoryChainDepth;
    const bool stoppedGrowing = mainTop > lastGrowth && mainTop - lastGrowth >= growthWindow;
    if (forksTooDeep && stoppedGrowing) {
      logger(INFO) << "Dropping alternative chain with top block " << leaf.getTopBlockIndex() << " ("
                   << hashText(leaf.getTopBlockHash()) << "), forked at block index " << forkIndex
                   << ": more than " << memoryChainDepth << " blocks below the top and no longer growing";
      dropAlternativeChain(position);
      // The leaves have moved; a parent left without children may have become one.
      position = 1;
    } else {
      ++position;
    }
  }

  // Growth is remembered only for the tops of alternative leaves.
  for (auto entry = alternativeGrowth.begin(); entry != alternativeGrowth.end();) {
    const bool isLeafTop = std::any_of(leaves.begin() + 1, leaves.end(), [&](const IBlockchainCache* leaf) {
      return leaf->getTopBlockHash() == entry->first;
    });
    entry = isLeafTop ? std::next(entry) : alternativeGrowth.erase(entry);
  }
}

void Core::dropAlternativeChain(size_t leafIndex) {
  IBlockchainCache* segment = leaves[leafIndex];
  for (;;) {
    IBlockchainCache* parent = segment->getParent();
    deleteLeaf(static_cast<size_t>(std::find(leaves.begin(), leaves.end(), segment) - leaves.begin()));
    // A parent with other children is shared with another chain; one of the main chain
    // always has a child.
    if (parent->getChildCount() != 0 || mainChainSegments.count(parent) != 0) {
      return;
    }

    segment = parent;
  }
}

bool Core::mergeNextMainChainSegment() {
  IBlockchainCache* root = segments.front().get();
  // Another child of the root is an alternative chain forking where the next segment
  // starts: it needs the root to end there.
  if (leaves[0] == root || root->getChildCount() != 1) {
    return false;
  }

  IBlockchainCache* segment = leaves[0];
  while (segment->getParent() != root) {
    segment = segment->getParent();
  }

  const uint32_t start = segment->getStartBlockIndex();
  const uint32_t end = start + segment->getBlockCount();
  logger(DEBUG) << "Merging main chain blocks " << start << " to " << end - 1 << " into the root segment";
  uint32_t index = start;
  try {
    for (; index < end; ++index) {
      mergeBlock(*root, *segment, index);
    }
  } catch (const std::exception& failure) {
    logger(ERROR) << "Merging main chain blocks " << start << " to " << end - 1
                  << " into the root segment failed at block index " << index << ": " << failure.what();
    if (index == start) {
      return false;
    }

    // Each block reached the root in one piece; the rest stays in memory above it.
    std::unique_ptr<IBlockchainCache> rest = segment->split(index);
    if (leaves[0] == segment) {
      leaves[0] = rest.get();
    }
    segments.push_back(std::move(rest));
    retireMergedSegment(segment);
    return false;
  }

  retireMergedSegment(segment);
  return true;
}

void Core::retireMergedSegment(IBlockchainCache* merged) {
  IBlockchainCache* root = merged->getParent();
  for (const std::unique_ptr<IBlockchainCache>& owned : segments) {
    if (owned->getParent() == merged) {
      owned->setParent(root);
      root->addChild(owned.get());
    }
  }

  root->deleteChild(merged);
  if (leaves[0] == merged) {
    leaves[0] = root;
  }

  segments.erase(std::find_if(segments.begin(), segments.end(), [merged](const std::unique_ptr<IBlockchainCache>& owned) {
    return owned.get() == merged;
  }));
  updateMainChainSegments();
  // The root's window queries count the genesis block, as on a node that never switched.
  updateBlockSizeMedian();
}

} // namespace Quorvane
