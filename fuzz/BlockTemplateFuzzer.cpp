// A block template from bytes, as a peer or a miner hands it over. What parses must be the
// canonical form (up to one dropped field), and its hashes (all but the slow proof-of-work hash) must be computable.

#include <algorithm>

#include "FuzzRecords.h"
#include "chain/BinaryConversions.h"
#include "chain/CachedBlock.h"
#include "chain/ChainSerialization.h"

using namespace Quorvane;
using namespace Quorvane::Fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  BinaryArray input(data, data + size);

  RawBlock rawBlock;
  if (tryParseBinaryArray(input, rawBlock)) {
    check(makeBinaryArray(rawBlock) == input, "a parsed raw block writes back to its bytes");
  }

  BlockTemplate block;
  if (!tryParseBinaryArray(input, block)) {
    return 0;
  }

  // The one field read and dropped is the trailing value of a version-2 parent miner
  // transaction, which is written as 0; nothing hashed depends on it.
  const BinaryArray written = makeBinaryArray(block);
  const bool dropsField = block.majorVersion >= BLOCK_MAJOR_VERSION_2 && block.parentBlock.baseTransaction.version >= 2;
  check(dropsField || written == input, "a parsed block writes back to its bytes");
  BlockTemplate again;
  check(tryParseBinaryArray(written, again), "a written block parses");
  check(makeBinaryArray(again) == written, "writing a block is stable");

  CachedBlock cached(block);
  check(completes([&] { cached.getBlockHash(); }), "a parsed block has a hash");
  check(CachedBlock(again).getBlockHash() == cached.getBlockHash(), "the written block has the same hash");
  cached.getAuxBlockHash();
  cached.getBlockIndex();
  if (block.majorVersion >= BLOCK_MAJOR_VERSION_2) {
    for (bool headerOnly : {false, true}) {
      check(cached.getParentBlockBinaryArray(headerOnly).size() > 0, "a parsed parent block writes");
      cached.getParentBlockHashingBinaryArray(headerOnly);
    }
    BinaryArray parentForm = cached.getParentBlockBinaryArray(false);
    check(std::search(written.begin(), written.end(), parentForm.begin(), parentForm.end()) != written.end(),
          "the parent block's form is part of the block's");
  }
  return 0;
}
