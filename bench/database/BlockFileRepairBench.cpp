// Restoring 10,000 blocks into deleted block files from the database, beside reading the same
// raw-block records from the database alone, and the check of intact files that every load
// makes.

#include <filesystem>

#include <benchmark/benchmark.h>

#include "core/MainChainStorageRepair.h"
#include "core/TestCoinParameters.h"
#include "database/BenchBlocks.h"
#include "database/BenchSupport.h"
#include "database/MainChainStorage.h"

namespace {

using namespace Quorvane;
using namespace Quorvane::Bench;

// Counts block 0 too, so the highest index is 9999 and the loops that start at index 1 cover 9999
// blocks.
constexpr uint32_t BLOCKS = 10000;
constexpr uint32_t READ_BATCH = 256;

// A database of 10,000 blocks of two transactions each, made once.
struct RepairFixture {
  RepairFixture() : currency(Testing::makeTestCoinParameters(logger)), database(logger) {
    root = database.factory.createRootBlockchainCache(currency);
    uint32_t keyImages = 1;
    // Each block is prepared on the current top and pushed at once, until the top index reaches
    // 9999.
    while (root->getTopBlockIndex() + 1 < BLOCKS) {
      pushPrepared(*root, prepareBlock(*root, 2, keyImages));
    }
  }

  std::filesystem::path blocksPath() const {
    return std::filesystem::path(database.directory.path()) / currency.blocksFileName();
  }
  std::filesystem::path indexesPath() const {
    return std::filesystem::path(database.directory.path()) / currency.blockIndexesFileName();
  }

  // The order matters: currency and database are built with logger, and root comes from the
  // database's factory. Destruction runs in reverse, so root goes before the store is shut down.
  Logging::NullLogger logger;
  CoinParameters currency;
  BenchDatabase database;
  std::unique_ptr<IBlockchainCache> root;
};

// The chain is built on the first call, which the benchmark makes before its loop, so the building
// stays out of the figures.
RepairFixture& fixture() {
  static RepairFixture made;
  return made;
}

void restoreDeletedBlockFiles(benchmark::State& state) {
  RepairFixture& made = fixture();
  Logging::LogChannel channel(made.logger, "Core");
  double restoreSeconds = 0;
  double readSeconds = 0;
  double checkSeconds = 0;
  double hashSeconds = 0;
  uint64_t bytes = 0;
  for (auto _ : state) {
    // The files go before the storage is created over their folder, so it starts without them.
    // Removing a file that does not exist is no error here, which lets the first round pass.
    std::filesystem::remove(made.blocksPath());
    std::filesystem::remove(made.indexesPath());
    std::unique_ptr<IMainChainStorage> storage =
        createSwappedMainChainStorage(made.database.directory.path(), made.currency, made.logger);

    auto start = std::chrono::steady_clock::now();
    MainChainStorageRepair(*made.root, *storage, made.currency.blocksFileName(), made.currency.blockIndexesFileName(),
                           channel)
        .run();
    restoreSeconds += secondsSince(start);
    // A short restore would make the time meaningless, so the run ends before any counter is set.
    if (storage->getBlockCount() != BLOCKS) {
      state.SkipWithError("the restore left blocks out");
      return;
    }

    // The same records in the same batches, and nothing else.
    start = std::chrono::steady_clock::now();
    // Reset each round, unlike the time sums, so at the end it holds the bytes of one round and is
    // divided by blocks only, not by iterations.
    bytes = 0;
    for (uint32_t first = 1; first < BLOCKS; first += READ_BATCH) {
      std::vector<uint32_t> indexes;
      // The upper bound trims the last batch: it starts at 9985 and holds the 15 indexes up to
      // 9999.
      for (uint32_t index = first; index < std::min(BLOCKS, first + READ_BATCH); ++index) {
        indexes.push_back(index);
      }
      for (const RawBlock& block : made.root->getBlocksByIndexes(indexes)) {
        bytes += block.block.size();
        benchmark::DoNotOptimize(block.block.data());
      }
    }
    readSeconds += secondsSince(start);

    start = std::chrono::steady_clock::now();
    // Times reading the block hashes alone, as a separate figure to set beside the full record
    // reads and the intact check.
    for (uint32_t first = 1; first < BLOCKS; first += READ_BATCH) {
      benchmark::DoNotOptimize(made.root->getBlockHashes(first, READ_BATCH).data());
    }
    hashSeconds += secondsSince(start);

    // A load over intact files: every block is compared, nothing is written.
    std::unique_ptr<IMainChainStorage> reopened =
        createSwappedMainChainStorage(made.database.directory.path(), made.currency, made.logger);
    // The clock starts after the storage has been opened on the restored files, so the figure
    // covers the repair's own work and not the opening.
    start = std::chrono::steady_clock::now();
    MainChainStorageRepair(*made.root, *reopened, made.currency.blocksFileName(), made.currency.blockIndexesFileName(),
                           channel)
        .run();
    checkSeconds += secondsSince(start);
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["restore ms"] = restoreSeconds / iterations * 1e3;
  state.counters["database read ms"] = readSeconds / iterations * 1e3;
  state.counters["hash read ms"] = hashSeconds / iterations * 1e3;
  state.counters["intact check ms"] = checkSeconds / iterations * 1e3;
  state.counters["ratio (restore/read)"] = restoreSeconds / readSeconds;
  // The mean seconds of a round, spread over 9999 blocks: a restore of 0.5 s gives about 50 us per
  // block.
  state.counters["restore us/block"] = restoreSeconds / iterations / (BLOCKS - 1) * 1e6;
  state.counters["block bytes"] = static_cast<double>(bytes) / (BLOCKS - 1);
}

// The count is fixed at five because a round does several jobs, each timed by hand into the
// counters; the library's own time column covers them all together.
BENCHMARK(restoreDeletedBlockFiles)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
