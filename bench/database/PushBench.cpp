// Pushing blocks into a fresh database root, beside writing batches of the same number and
// sizes of keys and values straight to a fresh store with the same options, block by block in
// turns.

#include <random>

#include <benchmark/benchmark.h>

#include "core/TestCoinParameters.h"
#include "database/BenchBlocks.h"
#include "database/BenchSupport.h"

namespace {

using namespace Quorvane;
using namespace Quorvane::Bench;

// Keeps the shape of every write: the sizes of its keys and values.
class ShapeRecorder : public IDataBase {
public:
  // Holds only a reference to inner, so the wrapped database must outlive the recorder.
  explicit ShapeRecorder(IDataBase& inner) : inner(inner) {}
  // Extracting moves the data out of the batch, so it can't be passed on after its sizes are read.
  // The pairs go into a Replay, which hands them to inner in its place. Removed keys are forwarded
  // but leave no trace in the shape, so a write of removals alone records an empty shape.
  std::error_code write(IWriteBatch& batch) override {
    auto puts = batch.extractRawDataToInsert();
    auto deletes = batch.extractRawKeysToRemove();
    std::vector<std::pair<size_t, size_t>> shape;
    for (const auto& put : puts) {
      shape.emplace_back(put.first.size(), put.second.size());
    }
    shapes.push_back(std::move(shape));
    Replay replay(std::move(puts), std::move(deletes));
    return inner.write(replay);
  }
  // Takes the same path as write, so a synchronous request reaches inner as an ordinary write, the
  // same kind of call the anchor gets.
  std::error_code writeSync(IWriteBatch& batch) override { return write(batch); }
  std::error_code read(IReadBatch& batch) override { return inner.read(batch); }

  // One entry per write, in call order. pushBlocks relies on that order to find the writes of a
  // single block by index.
  std::vector<std::vector<std::pair<size_t, size_t>>> shapes;

private:
  class Replay : public IWriteBatch {
  public:
    Replay(std::vector<std::pair<std::string, std::string>> puts, std::vector<std::string> deletes)
        : puts(std::move(puts)), deletes(std::move(deletes)) {}
    // Good for one call: the move leaves the member empty, so a second extraction would give no
    // pairs.
    std::vector<std::pair<std::string, std::string>> extractRawDataToInsert() override { return std::move(puts); }
    std::vector<std::string> extractRawKeysToRemove() override { return std::move(deletes); }

  private:
    std::vector<std::pair<std::string, std::string>> puts;
    std::vector<std::string> deletes;
  };
  IDataBase& inner;
};

// A batch with the sizes of a recorded write but random content, so the store gets the same volume
// without the structure of real records.
class RandomBatch : public IWriteBatch {
public:
  RandomBatch(const std::vector<std::pair<size_t, size_t>>& shape, std::mt19937_64& random) {
    for (const auto& [keySize, valueSize] : shape) {
      std::string key(keySize, '\0');
      std::string value(valueSize, '\0');
      for (char& c : key) {
        // Takes one draw per byte and keeps its low eight bits. This is slow, so batches are built
        // before the clock starts.
        c = static_cast<char>(random());
      }
      for (char& c : value) {
        c = static_cast<char>(random());
      }
      puts.emplace_back(std::move(key), std::move(value));
    }
  }
  std::vector<std::pair<std::string, std::string>> extractRawDataToInsert() override { return std::move(puts); }
  std::vector<std::string> extractRawKeysToRemove() override { return {}; }

private:
  std::vector<std::pair<std::string, std::string>> puts;
};

void pushBlocks(benchmark::State& state) {
  const uint32_t blocks = static_cast<uint32_t>(state.range(0));
  const uint32_t transactions = static_cast<uint32_t>(state.range(1));
  Logging::NullLogger logger;
  CoinParameters currency = Testing::makeTestCoinParameters(logger);

  for (auto _ : state) {
    BenchDatabase database(logger);
    ShapeRecorder recorder(database.counting);
    DatabaseBlockchainCacheFactory factory(recorder, logger);
    std::unique_ptr<IBlockchainCache> root = factory.createRootBlockchainCache(currency);
    // The anchor: the same shapes of writes, random bytes, straight to a fresh store. Each
    // block's writes go there right after the block is pushed, so both take turns on the
    // same machine.
    BenchDatabase anchor(logger);
    std::mt19937_64 random(1);
    // Creating the root may already have written. Clearing the shapes here and taking the two
    // counter snapshots below leaves that setup out of the figures.
    recorder.shapes.clear();
    uint64_t readsBefore = database.counting.reads;
    uint64_t bytesBefore = database.counting.bytesWritten;
    uint32_t keyImages = 1;
    double pushSeconds = 0;
    double anchorSeconds = 0;
    uint64_t blockBytes = 0;
    for (uint32_t i = 0; i < blocks; ++i) {
      PreparedBlock prepared = prepareBlock(*root, transactions, keyImages);
      blockBytes += prepared.size;
      // Marks where this block's writes begin. If earlier pushes left 3 shapes and this one adds
      // 2, the loop below replays indexes 3 and 4.
      const size_t shapesBefore = recorder.shapes.size();
      auto start = std::chrono::steady_clock::now();
      pushPrepared(*root, std::move(prepared));
      pushSeconds += secondsSince(start);

      std::vector<RandomBatch> batches;
      for (size_t shape = shapesBefore; shape < recorder.shapes.size(); ++shape) {
        batches.emplace_back(recorder.shapes[shape], random);
      }
      start = std::chrono::steady_clock::now();
      for (RandomBatch& batch : batches) {
        // Goes to the store itself, past the counting wrapper. The anchor rate therefore uses the
        // byte count of the pushes, whose put sizes it repeats.
        anchor.store.write(batch);
      }
      anchorSeconds += secondsSince(start);
    }
    // The root goes before the byte count is read, while the recorder and database it works on
    // still exist.
    root.reset();
    uint64_t bytes = database.counting.bytesWritten - bytesBefore;

    state.counters["blocks/s"] = blocks / pushSeconds;
    state.counters["written MB/s"] = bytes / pushSeconds / 1e6;
    state.counters["anchor MB/s"] = bytes / anchorSeconds / 1e6;
    // Both sides are credited with the same bytes, so the rates' quotient reduces to the inverse
    // quotient of the times: 4 s of pushing against 1 s of anchor gives 0.25.
    state.counters["ratio (ours/anchor)"] = anchorSeconds / pushSeconds;
    state.counters["reads/push"] = static_cast<double>(database.counting.reads - readsBefore) / blocks;
    state.counters["stored bytes/block"] = static_cast<double>(bytes) / blocks;
    state.counters["stored/block bytes"] = static_cast<double>(bytes) / static_cast<double>(blockBytes);
  }
}

// A single iteration already pushes 10000 blocks into a new database. The counters are assigned
// inside the loop, so with more iterations only the last would be reported.
BENCHMARK(pushBlocks)->Args({10000, 10})->Args({10000, 100})->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
