/*
 * Reduces a list of hashes to one Merkle root, and rebuilds such a root from one leaf and its
 * sibling hashes. Both directions hash pairs with the left child first. The functions keep no
 * state between calls.
 */
#include "crypto/TreeHash.h"

#include <cstring>
#include <stdexcept>
#include <vector>

#include "crypto/Hash.h"

namespace Crypto {

namespace {

Hash hashPair(const Hash& left, const Hash& right) {
  uint8_t pair[2 * sizeof(Hash)];
  std::memcpy(pair, left.data, sizeof(Hash));
  std::memcpy(pair + sizeof(Hash), right.data, sizeof(Hash));
  return fastHash(pair, sizeof(pair));
}

} // namespace

Hash treeHash(const Hash* hashes, size_t count) {
  if (count == 0) {
    throw std::invalid_argument("treeHash, empty list");
  }
  if (count == 1) {
    return hashes[0];
  }
  if (count == 2) {
    return hashPair(hashes[0], hashes[1]);
  }

  // c: the largest power of two below count. The first 2c - count hashes stay unpaired
  // at the lowest level; the tail is paired into the rest of the c positions.
  size_t width = 1;
  while (width * 2 < count) {
    width *= 2;
  }
  std::vector<Hash> work(width);
  // With count 5, width is 4 and unpaired is 3: three hashes are copied unchanged and the last two
  // become work[3].
  const size_t unpaired = 2 * width - count;
  std::memcpy(work.data(), hashes, unpaired * sizeof(Hash));
  for (size_t i = unpaired, j = unpaired; j < width; i += 2, ++j) {
    work[j] = hashPair(hashes[i], hashes[i + 1]);
  }
  while (width > 2) {
    width /= 2;
    for (size_t k = 0; k < width; ++k) {
      // Writing in place works because k never exceeds 2k, so no input is overwritten before it is
      // read.
      work[k] = hashPair(work[2 * k], work[2 * k + 1]);
    }
  }
  return hashPair(work[0], work[1]);
}

size_t treeDepth(size_t count) {
  size_t depth = 0;
  // Binary search for the highest set bit: count 5 passes only the test for shift 2, giving depth
  // 2.
  for (unsigned shift = 32; shift > 0; shift /= 2) {
    if (shift < sizeof(size_t) * 8 && (count >> shift) != 0) {
      count >>= shift;
      depth += shift;
    }
  }
  return depth;
}

void treeHashFromBranch(const Hash* branch, size_t depth, const Hash& leaf, const void* path, Hash& root) {
  if (depth == 0) {
    root = leaf;
    return;
  }
  const uint8_t* pathBytes = static_cast<const uint8_t*>(path);
  Hash pair[2];
  Hash node = leaf;
  for (size_t s = depth; s-- > 0;) {
    // Hashes the pair filled one level further from the root; the first pass has none yet.
    if (s + 1 < depth) {
      node = fastHash(pair, sizeof(pair));
    }
    bool right = pathBytes != nullptr && ((pathBytes[s / 8] >> (s % 8)) & 1) != 0;
    pair[right ? 1 : 0] = node;
    pair[right ? 0 : 1] = branch[s];
  }
  root = fastHash(pair, sizeof(pair));
}

} // namespace Crypto
