// Split cost per moved block beside a memory segment's split of the same blocks, and the raw
// block files beside plain file writes and reads of the same bytes.

#include <fstream>

#include <benchmark/benchmark.h>

#include "core/TestBlockchainCacheFactory.h"
#include "core/TestCoinParameters.h"
#include "database/BenchBlocks.h"
#include "database/BenchSupport.h"
#include "database/MainChainStorage.h"

namespace {

using namespace Quorvane;
using namespace Quorvane::Bench;

// Keeps a database root and a memory root at equal height, splits both at the same index and then
// restores them, so every iteration starts from the same depth. The counters come from the
// steady_clock readings around the two splits, not from the benchmark's own timer.
void splitDepth(benchmark::State& state) {
  const uint32_t depth = static_cast<uint32_t>(state.range(0));
  Logging::NullLogger logger;
  CoinParameters currency = Testing::makeTestCoinParameters(logger);
  BenchDatabase database(logger);
  std::unique_ptr<IBlockchainCache> root = database.factory.createRootBlockchainCache(currency);
  Testing::TestRootBlockchainCache memory(currency, logger);
  uint32_t keyImages = 1;
  for (uint32_t i = 0; i < 200; ++i) {
    pushPrepared(*root, prepareBlock(*root, 5, keyImages));
    pushPrepared(memory, prepareBlock(memory, 5, keyImages));
  }

  double databaseSeconds = 0;
  double memorySeconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Each round moves the top depth blocks and puts them back.
    std::vector<PreparedBlock> again;
    // With the top at 200 and a depth of 10 this gives 191, so blocks 191 to 200 move. The depth
    // must not exceed the number of blocks, or the unsigned subtraction wraps.
    uint32_t first = root->getTopBlockIndex() - depth + 1;
    state.ResumeTiming();

    auto start = std::chrono::steady_clock::now();
    std::unique_ptr<IBlockchainCache> upper = root->split(first);
    databaseSeconds += secondsSince(start);
    start = std::chrono::steady_clock::now();
    std::unique_ptr<IBlockchainCache> memoryUpper = memory.split(first);
    memorySeconds += secondsSince(start);

    state.PauseTiming();
    // Rebuilds what pushPrepared needs while the upper segment still exists. Only the database's
    // segment is read back, and its blocks then go to both roots.
    for (uint32_t index = first; index < first + depth; ++index) {
      PushedBlockInfo info = upper->getPushedBlockInfo(index);
      PreparedBlock block;
      block.block = parseBinaryArray<BlockTemplate>(info.rawBlock.block);
      for (const BinaryArray& blob : info.rawBlock.transactions) {
        block.transactions.emplace_back(BinaryArray(blob));
      }
      block.validatorState = info.validatorState;
      block.raw = info.rawBlock;
      block.size = info.blockSize;
      again.push_back(std::move(block));
    }
    // Must come before the resets: afterwards get() would return null and the parents could not be
    // told which child to drop. The tops are clear again before the blocks are pushed back.
    root->deleteChild(upper.get());
    memory.deleteChild(memoryUpper.get());
    upper.reset();
    memoryUpper.reset();
    for (PreparedBlock& block : again) {
      // The first push consumes the block, so the copy for the memory root has to be taken before
      // the move.
      PreparedBlock copy = block;
      pushPrepared(*root, std::move(block));
      pushPrepared(memory, std::move(copy));
    }
    state.ResumeTiming();
  }
  // Five iterations at depth 10 move 50 blocks, so 0.05 s of splitting is reported as 1000 us per
  // block.
  double moved = static_cast<double>(state.iterations()) * depth;
  state.counters["database us/moved block"] = databaseSeconds / moved * 1e6;
  state.counters["memory us/moved block"] = memorySeconds / moved * 1e6;
  state.counters["ratio (database/memory)"] = databaseSeconds / memorySeconds;
}

void storageThroughput(benchmark::State& state) {
  Logging::NullLogger logger;
  std::vector<RawBlock> blocks(500);
  for (size_t i = 0; i < blocks.size(); ++i) {
    // Each block carries 10000 + 3 * 3000 = 19000 payload bytes, about 9.5 MB for all 500. The
    // fill byte wraps after 255, so blocks 0 and 256 have the same content.
    blocks[i].block.assign(10000, static_cast<uint8_t>(i));
    blocks[i].transactions.assign(3, BinaryArray(3000, static_cast<uint8_t>(i + 1)));
  }
  double pushSeconds = 0;
  double readSeconds = 0;
  double plainWriteSeconds = 0;
  double plainReadSeconds = 0;
  uint64_t bytes = 0;
  for (auto _ : state) {
    Testing::TemporaryDirectory directory;
    std::string items = directory.path() + "/blocks.bin";
    std::string indexes = directory.path() + "/blockindexes.bin";
    std::vector<BinaryArray> forms;
    // Starts over each iteration because total multiplies by the iteration count later. Summing
    // across iterations would count them twice.
    bytes = 0;
    for (const RawBlock& block : blocks) {
      // Serialized before any clock starts, so the plain writes pay nothing for encoding, while
      // pushBlock starts from the RawBlock.
      forms.push_back(makeBinaryArray(block));
      bytes += forms.back().size();
    }

    auto start = std::chrono::steady_clock::now();
    {
      // The inner scope puts the storage's destruction inside the timed part, as it does for the
      // plain stream below.
      MainChainStorage storage(items, indexes, logger);
      for (const RawBlock& block : blocks) {
        storage.pushBlock(block);
      }
    }
    pushSeconds += secondsSince(start);

    start = std::chrono::steady_clock::now();
    {
      // A new object on the same files, so nothing the pushing instance held in memory can serve
      // the reads. Opening counts as read time, and the operating system may still have the file
      // contents cached.
      MainChainStorage storage(items, indexes, logger);
      for (uint32_t i = 0; i < storage.getBlockCount(); ++i) {
        benchmark::DoNotOptimize(storage.getBlockByIndex(i).block.data());
      }
    }
    readSeconds += secondsSince(start);

    std::string plain = directory.path() + "/plain.bin";
    start = std::chrono::steady_clock::now();
    {
      std::ofstream out(plain, std::ios::binary);
      for (const BinaryArray& form : forms) {
        out.write(reinterpret_cast<const char*>(form.data()), static_cast<std::streamsize>(form.size()));
        // Hands each block to the operating system separately instead of letting the stream gather
        // several. It does not force the data to disk.
        out.flush();
      }
    }
    plainWriteSeconds += secondsSince(start);

    start = std::chrono::steady_clock::now();
    {
      std::ifstream in(plain, std::ios::binary);
      for (const BinaryArray& form : forms) {
        // A new buffer per block, so the plain read also pays for an allocation, as a reader
        // returning whole blocks would.
        BinaryArray buffer(form.size());
        in.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(buffer.size()));
        benchmark::DoNotOptimize(buffer.data());
      }
    }
    plainReadSeconds += secondsSince(start);
  }
  // The blocks never change, so the byte count of the last iteration holds for all of them. All
  // four rates share it.
  double total = static_cast<double>(state.iterations()) * bytes;
  state.counters["push MB/s"] = total / pushSeconds / 1e6;
  state.counters["uncached read MB/s"] = total / readSeconds / 1e6;
  state.counters["plain write MB/s"] = total / plainWriteSeconds / 1e6;
  state.counters["plain read MB/s"] = total / plainReadSeconds / 1e6;
  state.counters["ratio (push/plain write)"] = plainWriteSeconds / pushSeconds;
  state.counters["ratio (read/plain read)"] = plainReadSeconds / readSeconds;
}

BENCHMARK(splitDepth)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(storageThroughput)->Unit(benchmark::kMillisecond);

} // namespace
