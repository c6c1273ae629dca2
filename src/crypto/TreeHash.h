#pragma once

#include <cstddef>

#include "crypto/CryptoTypes.h"

namespace Crypto {

// The root of a block's transaction hashes, and the merge-mining branch proofs over the
// same tree. Every node is fastHash of its two children (64 bytes, left first).
// Stateless, safe from any thread.

// Root of count hashes. count is at least 1; 0 throws std::invalid_argument.
Hash treeHash(const Hash* hashes, size_t count);

// The number of branch hashes that a leaf of a tree of count leaves needs:
// floor(log2(count)), and 0 for count 0.
size_t treeDepth(size_t count);

// Rebuilds the root from leaf and its depth sibling hashes, branch[0] being the sibling
// just below the root. Bit s of path (least significant bit of byte 0 first) set means
// the running node is the right child at branch level s. path holds at least
// ceil(depth / 8) bytes, or is null for all zero bits.
void treeHashFromBranch(const Hash* branch, size_t depth, const Hash& leaf, const void* path, Hash& root);

} // namespace Crypto
