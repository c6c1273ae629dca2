// Ring members, decoys, windows and difficulty from the database root beside two anchors: raw
// RocksDB reads (MultiGet on a read-only handle of the same files) of exactly the keys the root
// read for the same query, and a memory root holding the same chain: 2000 blocks whose miner
// transactions pay 50 outputs of one amount (100 000 outputs). The three take turns in every
// iteration. A query the root answers from memory reads no key, and has no raw figure. The raw
// figure is printed twice: the reads alone, and with one pass over the values read, the least
// any reader of them does.

#include <cstring>

#include <benchmark/benchmark.h>
#include <rocksdb/cache.h>
#include <rocksdb/db.h>
#include <rocksdb/options.h>
#include <rocksdb/table.h>

#include "core/TestBlockchainCacheFactory.h"
#include "core/TestCoinParameters.h"
#include "database/BenchBlocks.h"
#include "database/BenchSupport.h"

namespace {

using namespace Quorvane;
using namespace Quorvane::Bench;

constexpr uint32_t BLOCKS = 2000;
constexpr size_t OUTPUTS_PER_BLOCK = 50;
constexpr uint64_t AMOUNT = 500;

struct TwoChains {
  Logging::NullLogger logger;
  CoinParameters currency = Testing::makeTestCoinParameters(logger);
  BenchDatabase database{logger};
  std::unique_ptr<IBlockchainCache> root = database.factory.createRootBlockchainCache(currency);
  Testing::TestRootBlockchainCache memory{currency, logger};

  std::unique_ptr<rocksdb::DB> raw;

  TwoChains() {
    uint32_t keyImages = 1;
    for (uint32_t i = 0; i < BLOCKS; ++i) {
      pushPrepared(*root, prepareBlock(*root, 0, keyImages, OUTPUTS_PER_BLOCK, AMOUNT));
      pushPrepared(memory, prepareBlock(memory, 0, keyImages, OUTPUTS_PER_BLOCK, AMOUNT));
    }
    // Reopened, the store holds the chain in its files rather than in a stack of write buffers,
    // as a node's store does after a start; a read-only handle on the same files (it takes no
    // lock), with a block cache of the same size, then reads the same state.
    root.reset();
    database.reopen();
    root = database.factory.createRootBlockchainCache(currency);
    rocksdb::Options options;
    rocksdb::BlockBasedTableOptions tableOptions;
    tableOptions.block_cache = rocksdb::NewLRUCache(database.config.getReadCacheSize());
    options.table_factory.reset(rocksdb::NewBlockBasedTableFactory(tableOptions));
    rocksdb::DB* handle = nullptr;
    rocksdb::Status status =
        rocksdb::DB::OpenForReadOnly(options, RocksDBWrapper::getDataDir(database.config), &handle);
    if (!status.ok()) {
      throw std::runtime_error("cannot open the raw anchor: " + status.ToString());
    }
    raw.reset(handle);
  }

  // The database root as right after a start: only what loading it fills is cached.
  void restart() { root = database.factory.createRootBlockchainCache(currency); }

  // One MultiGet per list of keys, as the root's reads were made. MultiGet pins the values in
  // the block cache without touching their bytes, which any reader of them must bring into
  // the processor's caches: one pass over every value, folding its words, is timed apart into
  // `passSeconds`.
  void readRaw(const std::vector<std::vector<std::string>>& reads, double& passSeconds) {
    for (const std::vector<std::string>& keys : reads) {
      std::vector<rocksdb::Slice> slices(keys.begin(), keys.end());
      std::vector<rocksdb::PinnableSlice> values(keys.size());
      std::vector<rocksdb::Status> statuses(keys.size());
      raw->MultiGet(rocksdb::ReadOptions(), raw->DefaultColumnFamily(), keys.size(), slices.data(), values.data(),
                    statuses.data());
      benchmark::DoNotOptimize(values.data());
      auto start = std::chrono::steady_clock::now();
      uint64_t folded = 0;
      for (const rocksdb::PinnableSlice& value : values) {
        size_t offset = 0;
        for (; offset + sizeof(uint64_t) <= value.size(); offset += sizeof(uint64_t)) {
          uint64_t word;
          std::memcpy(&word, value.data() + offset, sizeof(word));
          folded ^= word;
        }
        for (; offset < value.size(); ++offset) {
          folded ^= static_cast<uint8_t>(value.data()[offset]);
        }
      }
      benchmark::DoNotOptimize(folded);
      passSeconds += secondsSince(start);
    }
  }
};

TwoChains& chains() {
  static TwoChains instance;
  return instance;
}

// The raw reads' time, without that of their pass over the values, which goes to `passSeconds`.
void readRawTimed(TwoChains& both, const std::vector<std::vector<std::string>>& reads, double& rawSeconds,
                  double& passSeconds) {
  double pass = 0;
  auto start = std::chrono::steady_clock::now();
  both.readRaw(reads, pass);
  rawSeconds += secondsSince(start) - pass;
  passSeconds += pass;
}

template <typename Query> void compare(benchmark::State& state, Query query, bool restartEachCall = false) {
  TwoChains& both = chains();
  double databaseSeconds = 0;
  double rawSeconds = 0;
  double passSeconds = 0;
  double memorySeconds = 0;
  size_t keysRead = 0;
  // The keys the root read in the previous iteration: every other iteration the raw reads come
  // first, of those keys, so neither side always finds the other's blocks in the processor's
  // caches.
  std::vector<std::vector<std::string>> previousKeys;
  bool rawFirst = false;
  for (auto _ : state) {
    if (restartEachCall) {
      state.PauseTiming();
      both.restart();
      state.ResumeTiming();
    }
    if (rawFirst) {
      readRawTimed(both, previousKeys, rawSeconds, passSeconds);
    }
    both.database.counting.readKeys.clear();
    both.database.counting.recordingSeconds = 0;
    both.database.counting.recordKeys = true;
    auto start = std::chrono::steady_clock::now();
    query(*both.root);
    databaseSeconds += secondsSince(start) - both.database.counting.recordingSeconds;
    both.database.counting.recordKeys = false;
    for (const std::vector<std::string>& keys : both.database.counting.readKeys) {
      keysRead += keys.size();
    }
    if (!rawFirst) {
      readRawTimed(both, both.database.counting.readKeys, rawSeconds, passSeconds);
    }
    previousKeys = both.database.counting.readKeys;
    rawFirst = !rawFirst;
    start = std::chrono::steady_clock::now();
    query(static_cast<IBlockchainCache&>(both.memory));
    memorySeconds += secondsSince(start);
  }
  double calls = static_cast<double>(state.iterations());
  state.counters["database us/call"] = databaseSeconds / calls * 1e6;
  state.counters["keys/call"] = static_cast<double>(keysRead) / calls;
  state.counters["memory us/call"] = memorySeconds / calls * 1e6;
  state.counters["ratio (database/memory)"] = databaseSeconds / memorySeconds;
  if (keysRead != 0) {
    state.counters["raw us/call"] = rawSeconds / calls * 1e6;
    state.counters["ratio (database/raw)"] = databaseSeconds / rawSeconds;
    state.counters["ratio (database/raw with a pass over the values)"] = databaseSeconds / (rawSeconds + passSeconds);
  }
}

void randomOutputs(benchmark::State& state) {
  size_t count = static_cast<size_t>(state.range(0));
  compare(state, [count](IBlockchainCache& segment) {
    benchmark::DoNotOptimize(segment.getRandomOutsByAmount(AMOUNT, count, BLOCKS));
  });
}

void ringKeys(benchmark::State& state) {
  std::vector<uint32_t> ring;
  for (uint32_t i = 0; i < 11; ++i) {
    ring.push_back(i * 9000 + 17);
  }
  compare(state, [&ring](IBlockchainCache& segment) {
    std::vector<Crypto::PublicKey> keys;
    segment.extractKeyOutputKeys(AMOUNT, BLOCKS, ring, keys);
    benchmark::DoNotOptimize(keys.data());
  });
}

void nextDifficulty(benchmark::State& state) {
  bool restart = state.range(0) != 0;
  compare(
      state, [](IBlockchainCache& segment) { benchmark::DoNotOptimize(segment.getDifficultyForNextBlock()); }, restart);
}

void window1200(benchmark::State& state) {
  bool restart = state.range(0) != 0;
  compare(
      state,
      [](IBlockchainCache& segment) { benchmark::DoNotOptimize(segment.getLastTimestamps(1200, BLOCKS, false)); },
      restart);
}

BENCHMARK(randomOutputs)->Arg(10)->Arg(100);
BENCHMARK(ringKeys);
BENCHMARK(nextDifficulty)->ArgName("afterRestart")->Arg(0)->Arg(1);
BENCHMARK(window1200)->ArgName("afterRestart")->Arg(0)->Arg(1);

} // namespace
