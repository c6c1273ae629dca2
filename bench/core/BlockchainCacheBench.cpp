// The memory segment on the core's hot paths: pushing blocks, drawing decoys, and what it
// holds per block. The figures include the segment's DEBUG log statements, which are built
// even when no logger takes them.

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include <benchmark/benchmark.h>

#include "chain/BinaryConversions.h"
#include "chain/CachedBlock.h"
#include "chain/CachedTransaction.h"
#include "chain/ChainSerialization.h"
#include "chain/CoinParametersBuilder.h"
#include "chain/TransactionExtra.h"
#include "core/BlockchainCache.h"
#include "core/TestBlocks.h"
#include "logging/LoggerGroup.h"

namespace {

// Live heap bytes of the whole process, for the bytes-per-block figure.
std::atomic<int64_t> liveHeapBytes{0};

} // namespace

// The replacement pair is malloc and free underneath, which the compiler cannot see.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(size_t size) {
  // malloc may return null for size 0, which would be taken for lack of memory below, so one byte
  // is requested.
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) {
    throw std::bad_alloc();
  }
  // Counts what the allocator really set aside, which may exceed size. operator delete asks
  // malloc_usable_size about the same block, so both sides agree without a stored size. Relaxed
  // order is enough for a plain total.
  liveHeapBytes.fetch_add(static_cast<int64_t>(malloc_usable_size(block)), std::memory_order_relaxed);
  return block;
}

void operator delete(void* block) noexcept {
  if (block != nullptr) {
    liveHeapBytes.fetch_sub(static_cast<int64_t>(malloc_usable_size(block)), std::memory_order_relaxed);
    std::free(block);
  }
}

void operator delete(void* block, size_t) noexcept {
  operator delete(block);
}

#pragma GCC diagnostic pop

namespace {

using namespace Quorvane;

// One block in the forms pushBlock takes, prepared ahead so that building it is not timed. The
// template sits behind a pointer, so its address stays the same when the PreparedBlock moves into
// the vector.
struct PreparedBlock {
  std::unique_ptr<BlockTemplate> block;
  std::vector<CachedTransaction> transactions;
  TransactionValidatorState validatorState;
  RawBlock rawBlock;
  uint32_t blockSize;
};

// A chain of blocks after the genesis block, each with a miner transaction of minerOutputs
// outputs of the amount and transactionCount ordinary transactions of one ring input of
// mixin 3 and two outputs.
class PreparedChain {
public:
  PreparedChain(const CoinParameters& currency, uint32_t blockCount, uint32_t transactionCount, uint32_t minerOutputs,
                uint64_t amount) {
    Crypto::Hash previousHash = currency.genesisBlockHash();
    // Every key and key image has an id of its own.
    uint32_t nextId = 1;
    // A block uses minerOutputs + 1 ids and 4 more for each ordinary transaction: with 1 output
    // and 10 transactions that is 42, or 420000 for 10000 blocks.
    for (uint32_t blockIndex = 1; blockIndex <= blockCount; ++blockIndex) {
      PreparedBlock prepared;
      prepared.block = std::make_unique<BlockTemplate>();
      BlockTemplate& block = *prepared.block;
      block.majorVersion = 1;
      block.timestamp = currency.genesisBlock().timestamp + 240 * blockIndex;
      block.previousBlockHash = previousHash;
      block.baseTransaction.version = 1;
      block.baseTransaction.unlockTime = blockIndex + 10;
      block.baseTransaction.inputs.push_back(BaseInput{blockIndex});
      for (uint32_t i = 0; i < minerOutputs; ++i) {
        block.baseTransaction.outputs.push_back(TransactionOutput{amount, KeyOutput{Testing::testPublicKey(nextId++)}});
      }
      addPublicKeyToExtra(block.baseTransaction.extra, Testing::testPublicKey(nextId++));

      for (uint32_t t = 0; t < transactionCount; ++t) {
        Transaction transaction;
        transaction.version = 1;
        KeyInput input;
        // Covers the two outputs exactly: with amount 100, 200 goes in and 200 comes out, leaving
        // no fee.
        input.amount = 2 * amount;
        input.keyOffsets = {1, 2, 3, 4};
        input.keyImage = Testing::testKeyImage(nextId++);
        transaction.inputs.push_back(input);
        transaction.signatures.emplace_back(4, Crypto::Signature{});
        for (int o = 0; o < 2; ++o) {
          transaction.outputs.push_back(TransactionOutput{amount, KeyOutput{Testing::testPublicKey(nextId++)}});
        }
        addPublicKeyToExtra(transaction.extra, Testing::testPublicKey(nextId++));
        prepared.validatorState.spentKeyImages.insert(input.keyImage);
        prepared.transactions.emplace_back(std::move(transaction));
        block.transactionHashes.push_back(prepared.transactions.back().getTransactionHash());
        prepared.rawBlock.transactions.push_back(prepared.transactions.back().getTransactionBinaryArray());
      }
      // The transaction hashes must all be in the template by now, since both these bytes and the
      // block hash below depend on them.
      prepared.rawBlock.block = makeBinaryArray(block);
      prepared.blockSize = static_cast<uint32_t>(prepared.rawBlock.block.size());
      previousHash = CachedBlock(block).getBlockHash();
      blocks.push_back(std::move(prepared));
    }
  }

  void pushInto(IBlockchainCache& segment) const {
    for (const PreparedBlock& prepared : blocks) {
      // The transactions and the raw block are moved into pushBlock, so each push works on copies
      // and the prepared chain can be used again. The copying is part of the time the callers
      // measure, and what the segment keeps of the copies counts as its memory.
      std::vector<CachedTransaction> transactions = prepared.transactions;
      RawBlock rawBlock = prepared.rawBlock;
      segment.pushBlock(CachedBlock(*prepared.block), std::move(transactions), prepared.validatorState,
                        prepared.blockSize, 100, 1, std::move(rawBlock));
    }
  }

  // Serialized size of the templates and ordinary transactions, the yardstick that
  // BM_BytesHeldPerBlock compares heap use with.
  size_t rawBytes() const {
    size_t bytes = 0;
    for (const PreparedBlock& prepared : blocks) {
      bytes += prepared.rawBlock.block.size();
      for (const BinaryArray& transaction : prepared.rawBlock.transactions) {
        bytes += transaction.size();
      }
    }
    return bytes;
  }

  std::vector<PreparedBlock> blocks;
};

Logging::LoggerGroup& quietLogger() {
  static Logging::LoggerGroup logger(Logging::ERROR);
  return logger;
}

const CoinParameters& benchCurrency() {
  static const CoinParameters currency = CoinParametersBuilder(quietLogger()).build();
  return currency;
}

const PreparedChain& tenTransactionChain() {
  // Built on the first call and shared by two benchmarks, which both ask for it before their
  // loops, so its cost is not timed. It holds 100000 ordinary transactions.
  static const PreparedChain chain(benchCurrency(), 10000, 10, 1, 100);
  return chain;
}

void BM_PushTenThousandBlocksOfTenTransactions(benchmark::State& state) {
  const PreparedChain& chain = tenTransactionChain();
  for (auto _ : state) {
    // A fresh segment in every round, since the chain starts right after the genesis block; its
    // destruction falls inside the timed round as well.
    BlockchainCache segment("", benchCurrency(), quietLogger(), nullptr);
    chain.pushInto(segment);
    benchmark::DoNotOptimize(segment.getTopBlockHash());
  }
  state.SetItemsProcessed(state.iterations() * chain.blocks.size());
  state.counters["blocks"] = static_cast<double>(chain.blocks.size());
}
BENCHMARK(BM_PushTenThousandBlocksOfTenTransactions)->Unit(benchmark::kMillisecond);

void BM_BytesHeldPerBlock(benchmark::State& state) {
  const PreparedChain& chain = tenTransactionChain();
  int64_t heldBytes = 0;
  for (auto _ : state) {
    // The chain, currency and logger exist by now, so the difference taken below leaves them out.
    int64_t before = liveHeapBytes.load();
    auto segment = std::make_unique<BlockchainCache>("", benchCurrency(), quietLogger(), nullptr);
    chain.pushInto(*segment);
    // Read while the segment is still alive. Later rounds overwrite the value, so the last one is
    // reported.
    heldBytes = liveHeapBytes.load() - before;
    benchmark::DoNotOptimize(segment.get());
  }
  const double blocks = static_cast<double>(chain.blocks.size());
  state.counters["bytes_per_block"] = static_cast<double>(heldBytes) / blocks;
  state.counters["raw_bytes_per_block"] = static_cast<double>(chain.rawBytes()) / blocks;
  state.counters["held_to_raw"] = static_cast<double>(heldBytes) / static_cast<double>(chain.rawBytes());
}
BENCHMARK(BM_BytesHeldPerBlock)->Unit(benchmark::kMillisecond)->Iterations(3);

// 100 000 outputs of one amount: 1 000 blocks paying 100 each.
const BlockchainCache& hundredThousandOutputs() {
  static const std::unique_ptr<BlockchainCache> segment = [] {
    auto cache = std::make_unique<BlockchainCache>("", benchCurrency(), quietLogger(), nullptr);
    // The chain is a temporary freed at the end of this statement, so the segment is what stays in
    // memory. The amount 500 has to match the one asked for in BM_RandomOutputsOfOneAmount.
    PreparedChain(benchCurrency(), 1000, 0, 100, 500).pushInto(*cache);
    return cache;
  }();
  return *segment;
}

void BM_RandomOutputsOfOneAmount(benchmark::State& state) {
  const BlockchainCache& segment = hundredThousandOutputs();
  const size_t count = static_cast<size_t>(state.range(0));
  const uint32_t top = segment.getTopBlockIndex();
  for (auto _ : state) {
    std::vector<uint32_t> outputs = segment.getRandomOutsByAmount(500, count, top);
    benchmark::DoNotOptimize(outputs.data());
  }
  // Items are outputs requested, so the rates for 1 and for 1000 at a time can be compared.
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_RandomOutputsOfOneAmount)->Arg(1)->Arg(10)->Arg(100)->Arg(1000);

} // namespace
