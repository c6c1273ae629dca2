// Blocks, templates and transactions too big for the chain are refused before they are
// parsed: parsing a list of miner inputs takes dozens of bytes per byte read.

#include <algorithm>
#include <cstdlib>
#include <new>

#include <gtest/gtest.h>

#include "chain/BinaryConversions.h"
#include "core/AddBlockErrorCategory.h"
#include "core/BlockValidationErrorCategory.h"
#include "core/CoreHarness.h"

namespace {

thread_local bool measuring = false;
thread_local size_t largestAllocation = 0;

} // namespace

void* operator new(std::size_t size) {
  if (measuring) {
    largestAllocation = std::max(largestAllocation, size);
  }

  if (void* memory = std::malloc(size == 0 ? 1 : size)) {
    return memory;
  }

  throw std::bad_alloc();
}

// The replaced operator new takes its memory from malloc, so free is its matching release;
// GCC cannot see that through the inlined replacement.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* memory) noexcept {
  std::free(memory);
}

void operator delete(void* memory, std::size_t) noexcept {
  std::free(memory);
}
#pragma GCC diagnostic pop

namespace {

using namespace Quorvane;
using namespace Quorvane::Testing;

// The largest single allocation the call makes.
template <typename Call> size_t largestAllocationOf(Call call) {
  largestAllocation = 0;
  measuring = true;
  call();
  measuring = false;
  return largestAllocation;
}

// Exactly size bytes that begin like a transaction of as many miner inputs as fit: parsed,
// each input of two bytes would become a record of dozens.
BinaryArray minerInputsBlob(size_t size) {
  BinaryArray blob = {1, 0};
  const uint64_t inputs = (size - 8) / 2;
  for (uint64_t rest = inputs;; rest >>= 7) {
    if (rest < 0x80) {
      blob.push_back(static_cast<uint8_t>(rest));
      break;
    }
    blob.push_back(static_cast<uint8_t>((rest & 0x7f) | 0x80));
  }
  for (uint64_t i = 0; i < inputs; ++i) {
    blob.push_back(0xff);
    blob.push_back(0);
  }
  blob.resize(size, 0x7f);
  return blob;
}

class SizeBeforeParseTest : public testing::Test {
protected:
  CoreHarness harness;

  // The next block listing one transaction whose raw form is the given bytes.
  RawBlock blockCarrying(BinaryArray transaction) {
    TestBlock next = harness.chain.nextBlock();
    next.block.transactionHashes = {Crypto::Hash{}};
    RawBlock raw{makeBinaryArray(next.block), {std::move(transaction)}};
    return raw;
  }

  uint64_t transactionRoomOfNextBlock() {
    TestBlock next = harness.chain.nextBlock();
    const uint64_t limit = harness.parameters.maxBlockCumulativeSize(next.index);
    return limit - getObjectBinarySize(next.block.baseTransaction);
  }
};

TEST_F(SizeBeforeParseTest, aBlockOneByteOverTheLimitIsRefusedBeforeItsTransactionsAreParsed) {
  const uint64_t room = transactionRoomOfNextBlock();
  std::error_code result;
  RawBlock over = blockCarrying(minerInputsBlob(room + 1));
  size_t largest = largestAllocationOf([&] { result = harness.core->addBlock(std::move(over)); });
  EXPECT_EQ(error::BlockValidationError::CUMULATIVE_BLOCK_SIZE_TOO_BIG, result);
  EXPECT_LT(largest, room / 4);

  // One byte less is parsed, at the cost of many times its bytes, and found not to be the
  // listed transaction.
  RawBlock atLimit = blockCarrying(minerInputsBlob(room));
  largest = largestAllocationOf([&] { result = harness.core->addBlock(std::move(atLimit)); });
  EXPECT_EQ(error::AddBlockErrorCode::DESERIALIZATION_ERROR, result);
  EXPECT_GT(largest, room);
}

TEST_F(SizeBeforeParseTest, aTemplateNoIndexCanAcceptIsRefusedUnparsed) {
  // Larger than any block the chain can take, whatever its header holds.
  const size_t size = 2 * harness.parameters.maxBlockCumulativeSize(harness.chain.topIndex() + 1) + 128 * 1024;
  BinaryArray bloated = minerInputsBlob(size);
  std::error_code result;
  RawBlock block{bloated, {}};
  size_t largest = largestAllocationOf([&] { result = harness.core->addBlock(std::move(block)); });
  EXPECT_EQ(error::BlockValidationError::CUMULATIVE_BLOCK_SIZE_TOO_BIG, result);
  EXPECT_LT(largest, size / 4);

  largest = largestAllocationOf([&] { result = harness.core->submitBlock(std::move(bloated)); });
  EXPECT_EQ(error::BlockValidationError::CUMULATIVE_BLOCK_SIZE_TOO_BIG, result);
  EXPECT_LT(largest, size / 4);
}

TEST_F(SizeBeforeParseTest, aPoolTransactionOneByteOverTheLimitIsRefusedUnparsed) {
  // The pool takes at most twice the median size less the miner transaction's reserve.
  const size_t limit = 19400;
  const BinaryArray over = minerInputsBlob(limit + 1);
  bool added = true;
  size_t largest = largestAllocationOf([&] { added = harness.core->addTransactionToPool(over); });
  EXPECT_FALSE(added);
  EXPECT_LT(largest, limit / 4);
  EXPECT_TRUE(harness.logged(Logging::WARNING, "is not valid. Reason: transaction is too big (19401). "
                                               "Maximum allowed size is 19400"));

  const BinaryArray atLimit = minerInputsBlob(limit);
  largest = largestAllocationOf([&] { added = harness.core->addTransactionToPool(atLimit); });
  EXPECT_FALSE(added);
  EXPECT_GT(largest, limit);
}

} // namespace
