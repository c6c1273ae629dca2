// Peak memory of parsing outside bytes, beside the bytes themselves: a block template of about
// 1 MB of miner inputs, and key-value documents of about 1 MB, of byte arrays (refused once
// their parsed form outgrows the bytes) and of one byte string. The ratio is the peak of live
// heap bytes during the parse over the input's size.

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>

#include <benchmark/benchmark.h>

#include "chain/BinaryConversions.h"
#include "chain/ChainRecords.h"
#include "chain/ChainSerialization.h"
#include "chain/KVBinaryFormat.h"
#include "chain/KVBinaryInputStreamSerializer.h"
#include "common/MemoryInputStream.h"

namespace {

// Live heap bytes of this program and their peak since the last reset; each block carries its
// size in front of it.
std::atomic<size_t> liveBytes{0};
std::atomic<size_t> peakBytes{0};
constexpr size_t HEADER = 16;

} // namespace

void* operator new(std::size_t size) {
  void* block = std::malloc(size + HEADER);
  if (block == nullptr) {
    throw std::bad_alloc();
  }

  *static_cast<size_t*>(block) = size;
  const size_t live = liveBytes.fetch_add(size) + size;
  for (size_t peak = peakBytes.load(); live > peak && !peakBytes.compare_exchange_weak(peak, live);) {
  }
  return static_cast<char*>(block) + HEADER;
}

// The matching release of the replaced operator new above, which GCC cannot see through.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* memory) noexcept {
  if (memory == nullptr) {
    return;
  }

  void* block = static_cast<char*>(memory) - HEADER;
  liveBytes.fetch_sub(*static_cast<size_t*>(block));
  std::free(block);
}

void operator delete(void* memory, std::size_t) noexcept {
  operator delete(memory);
}
#pragma GCC diagnostic pop

namespace {

using namespace Quorvane;

// The peak of live bytes a call adds.
template <typename Call> size_t peakOf(Call call) {
  const size_t baseline = liveBytes.load();
  peakBytes.store(baseline);
  call();
  return peakBytes.load() - baseline;
}

void reportRatio(benchmark::State& state, size_t peak, size_t inputSize) {
  state.counters["input_bytes"] = static_cast<double>(inputSize);
  state.counters["peak_bytes"] = static_cast<double>(peak);
  state.counters["peak_per_byte"] = static_cast<double>(peak) / static_cast<double>(inputSize);
}

void blockOfMinerInputs(benchmark::State& state) {
  BlockTemplate block;
  block.majorVersion = 1;
  block.baseTransaction.version = 1;
  block.baseTransaction.inputs.assign(512 * 1024, BaseInput{1});
  const BinaryArray bytes = makeBinaryArray(block);
  size_t peak = 0;
  for (auto _ : state) {
    BlockTemplate parsed;
    peak = std::max(peak, peakOf([&] { benchmark::DoNotOptimize(tryParseBinaryArray(bytes, parsed)); }));
  }
  reportRatio(state, peak, bytes.size());
}

BENCHMARK(blockOfMinerInputs)->Unit(benchmark::kMillisecond)->Iterations(3);

// A storage whose root holds one entry "v" of the type, then the value's bytes.
std::string storageWithEntry(uint8_t type, const std::string& value) {
  std::string bytes("\x01\x11\x01\x01\x01\x01\x02\x01\x01", 9);
  bytes += '\x04';
  bytes += "\x01v";
  bytes += static_cast<char>(type);
  return bytes + value;
}

std::string packedSize(uint64_t value) {
  BinaryArray packed;
  KVBinary::writePackedSize(packed, value);
  return std::string(packed.begin(), packed.end());
}

void parseStorage(benchmark::State& state, const std::string& bytes) {
  size_t peak = 0;
  bool refused = false;
  for (auto _ : state) {
    peak = std::max(peak, peakOf([&] {
                      try {
                        Common::MemoryInputStream stream(bytes.data(), bytes.size());
                        KVBinaryInputStreamSerializer serializer(stream, bytes.size());
                      } catch (const std::runtime_error&) {
                        refused = true;
                      }
                    }));
  }
  reportRatio(state, peak, bytes.size());
  state.counters["refused"] = refused ? 1 : 0;
}

void keyValueByteArrays(benchmark::State& state) {
  constexpr uint64_t COUNT = 1024 * 1024;
  parseStorage(state, storageWithEntry(KVBinary::TYPE_UINT8 | KVBinary::ARRAY_FLAG,
                                       packedSize(COUNT) + std::string(COUNT, '\x07')));
}

void keyValueByteString(benchmark::State& state) {
  constexpr uint64_t COUNT = 1024 * 1024;
  parseStorage(state, storageWithEntry(KVBinary::TYPE_STRING, packedSize(COUNT) + std::string(COUNT, 'b')));
}

BENCHMARK(keyValueByteArrays)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(keyValueByteString)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
