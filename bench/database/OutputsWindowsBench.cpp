// Ring members, decoys, windows and difficulty from the database root beside its anchors: raw
// RocksDB reads (MultiGet on read-only handles of the same files) of the keys the root read,
// and a memory root holding the same chain: 2000 blocks whose miner transactions pay 50 outputs
// of one amount (100 000 outputs). The raw anchor reads twice per call, on two handles with
// block caches of the store's size: warm, the keys the root has just read, whose file pages and
// blocks are still in the processor's caches; cold, the keys the root read 64 calls back, on a
// handle that reads nothing else and so holds in its block cache what the root's held then,
// with bytes as far out of the processor's caches as the fresh keys a query draws. All take
// turns in every call. A query the root answers from memory reads no key, and has no raw
// figure. The cold figure is also printed with one pass over the values read, the least any
// reader of them does.

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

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

  // The anchors' read-only handles on the store's files, each with a block cache of its own
  // as large as the store's: the cold one reads only the keys the root read, in the order it
  // read them, so that its block cache holds what the root's held as many calls back.
  std::unique_ptr<rocksdb::DB> warmRaw;
  std::unique_ptr<rocksdb::DB> coldRaw;

  TwoChains() {
    uint32_t keyImages = 1;
    for (uint32_t i = 0; i < BLOCKS; ++i) {
      pushPrepared(*root, prepareBlock(*root, 0, keyImages, OUTPUTS_PER_BLOCK, AMOUNT));
      pushPrepared(memory, prepareBlock(memory, 0, keyImages, OUTPUTS_PER_BLOCK, AMOUNT));
    }
    // Reopened, the store holds the chain in its files rather than in a stack of write buffers,
    // as a node's store does after a start; read-only handles on the same files (they take no
    // lock) then read the same state.
    root.reset();
    database.reopen();
    root = database.factory.createRootBlockchainCache(currency);
    warmRaw = openRaw();
    coldRaw = openRaw();
  }

  std::unique_ptr<rocksdb::DB> openRaw() const {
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
    return std::unique_ptr<rocksdb::DB>(handle);
  }

  // The database root as right after a start: only what loading it fills is cached.
  void restart() { root = database.factory.createRootBlockchainCache(currency); }

  // One MultiGet per list of keys, as the root's reads were made. MultiGet pins the values in
  // the block cache without touching their bytes, which any reader of them must bring into
  // the processor's caches: one pass over every value, folding its words, is timed apart into
  // `passSeconds`.
  static void readRaw(rocksdb::DB& raw, const std::vector<std::vector<std::string>>& reads, double& passSeconds) {
    for (const std::vector<std::string>& keys : reads) {
      std::vector<rocksdb::Slice> slices(keys.begin(), keys.end());
      std::vector<rocksdb::PinnableSlice> values(keys.size());
      std::vector<rocksdb::Status> statuses(keys.size());
      // Keys already in the store's order are said to be, as the root's reads say it.
      const bool ascending =
          std::is_sorted(keys.begin(), keys.end()) && std::adjacent_find(keys.begin(), keys.end()) == keys.end();
      raw.MultiGet(rocksdb::ReadOptions(), raw.DefaultColumnFamily(), keys.size(), slices.data(), values.data(),
                   statuses.data(), ascending);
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
void readRawTimed(rocksdb::DB& raw, const std::vector<std::vector<std::string>>& reads, double& rawSeconds,
                  double& passSeconds) {
  double pass = 0;
  auto start = std::chrono::steady_clock::now();
  TwoChains::readRaw(raw, reads, pass);
  rawSeconds += secondsSince(start) - pass;
  passSeconds += pass;
}

// Subject and anchors take turns in every call; the calls are cut into ROUNDS rounds of equal
// length, and each ratio is printed as the median of its rounds with the lowest and highest.
constexpr size_t ROUNDS = 9;
// The cold anchor reads the keys the root read this many calls back: by then the processor's
// caches have seen as many calls since, as the root's own reads of fresh keys find them.
constexpr size_t COLD_DISTANCE = 64;

struct CallTimes {
  std::vector<double> database;
  std::vector<double> warmRaw;
  std::vector<double> coldRaw;
  std::vector<double> coldPass;
  std::vector<double> memory;

  void reserve(size_t calls) {
    for (std::vector<double>* times : {&database, &warmRaw, &coldRaw, &coldPass, &memory}) {
      times->reserve(calls);
    }
  }
};

double sumOf(const std::vector<double>& times, size_t begin, size_t end) {
  double sum = 0;
  for (size_t i = begin; i < end; ++i) {
    sum += times[i];
  }
  return sum;
}

// Median, lowest and highest over the rounds of subject / anchor.
void setRoundRatios(benchmark::State& state, const std::string& name, const std::vector<double>& subject,
                    const std::vector<double>& anchor, const std::vector<double>* anchorExtra = nullptr) {
  const size_t calls = subject.size();
  const size_t rounds = std::min(ROUNDS, calls);
  if (rounds == 0) {
    return;
  }
  std::vector<double> ratios;
  for (size_t round = 0; round < rounds; ++round) {
    const size_t begin = calls * round / rounds;
    const size_t end = calls * (round + 1) / rounds;
    double anchorSeconds = sumOf(anchor, begin, end) + (anchorExtra != nullptr ? sumOf(*anchorExtra, begin, end) : 0);
    ratios.push_back(sumOf(subject, begin, end) / anchorSeconds);
  }
  std::sort(ratios.begin(), ratios.end());
  state.counters[name] = ratios[ratios.size() / 2];
  state.counters[name + " lowest"] = ratios.front();
  state.counters[name + " highest"] = ratios.back();
}

// `query` asks the segment it is given; `nextCall` (untimed) prepares the question of the next
// call, the same for the database and the memory root.
template <typename Query, typename NextCall>
void compare(benchmark::State& state, Query query, NextCall nextCall, bool restartEachCall = false) {
  TwoChains& both = chains();
  CountingDataBase& counting = both.database.counting;
  auto recordedQuery = [&both, &counting, &query]() {
    counting.readKeys.clear();
    counting.recordingSeconds = 0;
    counting.recordKeys = true;
    auto start = std::chrono::steady_clock::now();
    query(*both.root);
    double seconds = secondsSince(start) - counting.recordingSeconds;
    counting.recordKeys = false;
    return seconds;
  };

  // The keys of the last COLD_DISTANCE calls, the oldest at `coldNext`; filled before timing.
  std::vector<std::vector<std::vector<std::string>>> history(COLD_DISTANCE);
  size_t coldNext = 0;
  for (std::vector<std::vector<std::string>>& keys : history) {
    nextCall();
    recordedQuery();
    keys = counting.readKeys;
  }

  CallTimes times;
  times.reserve(state.max_iterations);
  size_t keysRead = 0;
  // The warm anchor reads the keys the root read in this call or, every other call and before
  // it, in the previous one, so that neither side always finds the other's blocks in the
  // processor's caches. The cold anchor reads the keys of COLD_DISTANCE calls back, before the
  // root every other call.
  std::vector<std::vector<std::string>> previousKeys = history[(coldNext + COLD_DISTANCE - 1) % COLD_DISTANCE];
  bool anchorsFirst = false;
  for (auto _ : state) {
    state.PauseTiming();
    nextCall();
    if (restartEachCall) {
      both.restart();
    }
    state.ResumeTiming();
    double warmRaw = 0;
    double warmPass = 0;
    double coldRaw = 0;
    double coldPass = 0;
    if (anchorsFirst) {
      readRawTimed(*both.warmRaw, previousKeys, warmRaw, warmPass);
      readRawTimed(*both.coldRaw, history[coldNext], coldRaw, coldPass);
    }
    times.database.push_back(recordedQuery());
    for (const std::vector<std::string>& keys : counting.readKeys) {
      keysRead += keys.size();
    }
    if (!anchorsFirst) {
      readRawTimed(*both.warmRaw, counting.readKeys, warmRaw, warmPass);
      readRawTimed(*both.coldRaw, history[coldNext], coldRaw, coldPass);
    }
    times.warmRaw.push_back(warmRaw);
    times.coldRaw.push_back(coldRaw);
    times.coldPass.push_back(coldPass);
    previousKeys = counting.readKeys;
    history[coldNext] = counting.readKeys;
    coldNext = (coldNext + 1) % COLD_DISTANCE;
    anchorsFirst = !anchorsFirst;
    auto start = std::chrono::steady_clock::now();
    query(static_cast<IBlockchainCache&>(both.memory));
    times.memory.push_back(secondsSince(start));
  }
  // The cold handle reads the calls it has not yet, untimed, so that it has seen every call
  // the root made when the next run of this or another query starts.
  for (size_t i = 0; i < COLD_DISTANCE; ++i) {
    double unused = 0;
    TwoChains::readRaw(*both.coldRaw, history[(coldNext + i) % COLD_DISTANCE], unused);
  }
  double calls = static_cast<double>(state.iterations());
  double databaseSeconds = sumOf(times.database, 0, times.database.size());
  state.counters["database us/call"] = databaseSeconds / calls * 1e6;
  state.counters["keys/call"] = static_cast<double>(keysRead) / calls;
  state.counters["memory us/call"] = sumOf(times.memory, 0, times.memory.size()) / calls * 1e6;
  setRoundRatios(state, "database/memory", times.database, times.memory);
  if (keysRead != 0) {
    state.counters["cold raw us/call"] = sumOf(times.coldRaw, 0, times.coldRaw.size()) / calls * 1e6;
    state.counters["warm raw us/call"] = sumOf(times.warmRaw, 0, times.warmRaw.size()) / calls * 1e6;
    setRoundRatios(state, "database/cold raw", times.database, times.coldRaw);
    setRoundRatios(state, "database/warm raw", times.database, times.warmRaw);
    setRoundRatios(state, "database/cold raw with a pass", times.database, times.coldRaw, &times.coldPass);
  }
}

template <typename Query> void compare(benchmark::State& state, Query query, bool restartEachCall = false) {
  compare(
      state, query, [] {}, restartEachCall);
}

void randomOutputs(benchmark::State& state) {
  size_t count = static_cast<size_t>(state.range(0));
  compare(state, [count](IBlockchainCache& segment) {
    benchmark::DoNotOptimize(segment.getRandomOutsByAmount(AMOUNT, count, BLOCKS));
  });
}

// A ring of 11 members every call: fixed, as the figure was first taken, or drawn afresh each
// call from all the amount's outputs, as the rings of the transactions a node checks are.
void ringKeys(benchmark::State& state) {
  const bool fresh = state.range(0) != 0;
  std::vector<uint32_t> ring;
  for (uint32_t i = 0; i < 11; ++i) {
    ring.push_back(i * 9000 + 17);
  }
  std::mt19937 random(11);
  std::uniform_int_distribution<uint32_t> member(0, BLOCKS * OUTPUTS_PER_BLOCK - 1);
  auto nextRing = [&] {
    if (!fresh) {
      return;
    }
    std::set<uint32_t> drawn;
    while (drawn.size() < 11) {
      drawn.insert(member(random));
    }
    ring.assign(drawn.begin(), drawn.end());
  };
  compare(
      state,
      [&ring](IBlockchainCache& segment) {
        std::vector<Crypto::PublicKey> keys;
        segment.extractKeyOutputKeys(AMOUNT, BLOCKS, ring, keys);
        benchmark::DoNotOptimize(keys.data());
      },
      nextRing);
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
BENCHMARK(ringKeys)->ArgName("fresh")->Arg(0)->Arg(1);
BENCHMARK(nextDifficulty)->ArgName("afterRestart")->Arg(0)->Arg(1);
BENCHMARK(window1200)->ArgName("afterRestart")->Arg(0)->Arg(1);

} // namespace
