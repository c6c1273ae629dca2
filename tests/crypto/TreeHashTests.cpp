/*
 * Compares treeHash, treeDepth and treeHashFromBranch with trees built here from node and
 * leafHash. Small trees are written out in full, larger ones are folded by modelRoot. The branch
 * tests start from one leaf and its siblings and climb back to the root.
 */
#include "crypto/TreeHash.h"

#include <cstring>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "crypto/Hash.h"

using namespace Crypto;

namespace {

// The index is hashed as two bytes, low one first, so 300 becomes 44, 1.
Hash leafHash(size_t index) {
  uint8_t seed[2] = {uint8_t(index), uint8_t(index >> 8)};
  return fastHash(seed, sizeof(seed));
}

std::vector<Hash> leaves(size_t count) {
  std::vector<Hash> hashes;
  for (size_t i = 0; i < count; ++i) {
    hashes.push_back(leafHash(i));
  }
  return hashes;
}

// Order matters: swapping left and right hashes different bytes, which exposes exchanged sides.
Hash node(const Hash& left, const Hash& right) {
  uint8_t pair[64];
  std::memcpy(pair, left.data, 32);
  std::memcpy(pair + 32, right.data, 32);
  return fastHash(pair, sizeof(pair));
}

// An independent model of the tree: the unpaired hashes at the front, then full halving.
Hash modelRoot(std::vector<Hash> level) {
  while (level.size() > 1) {
    size_t power = 1;
    while (power * 2 <= level.size()) {
      power *= 2;
    }
    if (power != level.size()) {
      // Pair the tail so that exactly `power` nodes remain.
      size_t pairs = level.size() - power;
      // For 7 hashes power is 4 and pairs is 3: the first 7 - 6 = 1 stays and the last six become
      // three nodes, leaving 4. As the size is below 2 * power, at least one hash stays.
      std::vector<Hash> next(level.begin(), level.end() - 2 * pairs);
      for (size_t i = level.size() - 2 * pairs; i < level.size(); i += 2) {
        next.push_back(node(level[i], level[i + 1]));
      }
      level = next;
      continue;
    }
    std::vector<Hash> next;
    for (size_t i = 0; i < level.size(); i += 2) {
      next.push_back(node(level[i], level[i + 1]));
    }
    level = next;
  }
  return level[0];
}

} // namespace

TEST(TreeHashTest, smallTreesHaveTheirExactShape) {
  auto h = leaves(5);
  EXPECT_EQ(treeHash(h.data(), 1), h[0]);
  EXPECT_EQ(treeHash(h.data(), 2), node(h[0], h[1]));
  EXPECT_EQ(treeHash(h.data(), 3), node(h[0], node(h[1], h[2])));
  EXPECT_EQ(treeHash(h.data(), 4), node(node(h[0], h[1]), node(h[2], h[3])));
  EXPECT_EQ(treeHash(h.data(), 5), node(node(h[0], h[1]), node(h[2], node(h[3], h[4]))));
}

TEST(TreeHashTest, largerTreesMatchTheModelAndLeaveTheInputAlone) {
  for (size_t count : {6, 7, 8, 9, 15, 16, 17, 33, 100}) {
    auto h = leaves(count);
    auto copy = h;
    EXPECT_EQ(treeHash(h.data(), count), modelRoot(h)) << count;
    EXPECT_TRUE(h == copy);
  }
}

TEST(TreeHashTest, emptyListIsRefused) {
  Hash unused{};
  EXPECT_THROW(treeHash(&unused, 0), std::invalid_argument);
}

TEST(TreeHashTest, depthIsFloorOfLog2) {
  struct Case {
    size_t count;
    size_t depth;
  };
  // A count of 0 has depth 0 as well. The largest counts need a 64-bit size_t.
  const Case cases[] = {{0, 0},
                        {1, 0},
                        {2, 1},
                        {3, 1},
                        {4, 2},
                        {5, 2},
                        {7, 2},
                        {8, 3},
                        {9, 3},
                        {255, 7},
                        {256, 8},
                        {size_t(1) << 32, 32},
                        {(size_t(1) << 33) - 1, 32},
                        {~size_t(0), 63}};
  for (const Case& c : cases) {
    EXPECT_EQ(treeDepth(c.count), c.depth) << c.count;
  }
}

TEST(TreeHashTest, branchOfDepthZeroIsTheLeaf) {
  Hash leaf = leafHash(42);
  Hash root{};
  const uint8_t path = 0xFF;
  treeHashFromBranch(nullptr, 0, leaf, &path, root);
  EXPECT_EQ(root, leaf);
  treeHashFromBranch(nullptr, 0, leaf, nullptr, root);
  EXPECT_EQ(root, leaf);
}

TEST(TreeHashTest, firstLeafBranchRebuildsTheRootForEveryCount) {
  for (size_t count = 1; count <= 20; ++count) {
    auto h = leaves(count);
    const Hash expected = treeHash(h.data(), count);
    const size_t depth = treeDepth(count);

    // The first leaf's siblings, from the one just below the root down to its own.
    std::vector<Hash> branch;
    std::vector<Hash> level = h;
    size_t power = size_t(1) << depth;
    if (power != count) {
      size_t pairs = count - power;
      std::vector<Hash> next(level.begin(), level.end() - 2 * pairs);
      for (size_t i = count - 2 * pairs; i < count; i += 2) {
        next.push_back(node(level[i], level[i + 1]));
      }
      level = next;
    }
    while (level.size() > 1) {
      // The node above the first leaf stays at index 0, so level[1] is its sibling. The walk goes
      // upward while the branch runs from the root down, hence the insertion at the front. Five
      // leaves give node(h[2], node(h[3], h[4])), then h[1].
      branch.insert(branch.begin(), level[1]);
      std::vector<Hash> next;
      for (size_t i = 0; i < level.size(); i += 2) {
        next.push_back(node(level[i], level[i + 1]));
      }
      level = next;
    }
    // Must hold before the calls below, which are told to use depth hashes from branch.
    ASSERT_EQ(branch.size(), depth) << count;

    Hash root{};
    treeHashFromBranch(branch.data(), depth, h[0], nullptr, root);
    EXPECT_EQ(root, expected) << count;
    // One byte is enough, as 20 leaves have depth 4. Zero bits must act like a null path.
    const uint8_t zeroPath[1] = {0};
    treeHashFromBranch(branch.data(), depth, h[0], zeroPath, root);
    EXPECT_EQ(root, expected) << count;
  }
  auto h = leaves(4);
  const Hash branch[2] = {node(h[2], h[3]), h[1]};
  Hash root{};
  treeHashFromBranch(branch, 2, h[0], nullptr, root);
  EXPECT_EQ(root, treeHash(h.data(), 4));
}

TEST(TreeHashTest, pathBitsPutTheRunningNodeOnTheRight) {
  auto h = leaves(12);
  // Depth 10 crosses into the second path byte; bit s decides level s.
  const size_t depth = 10;
  const uint8_t path[2] = {0b10100110, 0b00000010};
  Hash expected = h[0];
  // Climbs from level 9, next to the leaf, to level 0 below the root. For s = 9 the bit is
  // (path[1] >> 1) & 1 = 1, so h[10] goes left and the leaf right; for s = 8 it is 0 and h[9] goes
  // right.
  for (size_t s = depth; s-- > 0;) {
    bool right = (path[s / 8] >> (s % 8)) & 1;
    expected = right ? node(h[1 + s], expected) : node(expected, h[1 + s]);
  }
  Hash root{};
  treeHashFromBranch(h.data() + 1, depth, h[0], path, root);
  EXPECT_EQ(root, expected);
}
