// Encoding and decoding of the stored values, each beside memcpy of the same bytes.

#include <cstring>

#include <benchmark/benchmark.h>

#include "database/BenchSupport.h"
#include "database/DBUtils.h"

namespace {

using namespace Quorvane;
using namespace Quorvane::DB;
using Bench::secondsSince;

// Times three operations in turn within each iteration, with its own clock readings. The same
// prefix must serve both directions, since decoding works on the string that encoding produced
// here.
template <typename Value> void measure(benchmark::State& state, const Value& value, const std::string& prefix) {
  std::string encoded = serializeValue(value, prefix);
  // Allocated once, so the memcpy figure is pure copying, while each encode also pays for a new
  // string.
  std::string copy(encoded.size(), '\0');
  double encodeSeconds = 0;
  double decodeSeconds = 0;
  double copySeconds = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    std::string bytes = serializeValue(value, prefix);
    benchmark::DoNotOptimize(bytes.data());
    encodeSeconds += secondsSince(start);

    start = std::chrono::steady_clock::now();
    // Constructed inside the timed part, so decoding starts from a fresh value each round and its
    // construction counts as decode time.
    Value decoded;
    deserializeValue(encoded, decoded, prefix);
    benchmark::DoNotOptimize(&decoded);
    decodeSeconds += secondsSince(start);

    start = std::chrono::steady_clock::now();
    std::memcpy(copy.data(), encoded.data(), encoded.size());
    benchmark::DoNotOptimize(copy.data());
    copySeconds += secondsSince(start);
  }
  // Every rate uses the encoded size, also for decoding: 1000 iterations of a 50-byte value count
  // as 50000 bytes.
  double bytes = static_cast<double>(state.iterations()) * encoded.size();
  state.counters["value bytes"] = static_cast<double>(encoded.size());
  state.counters["encode MB/s"] = bytes / encodeSeconds / 1e6;
  state.counters["decode MB/s"] = bytes / decodeSeconds / 1e6;
  state.counters["memcpy MB/s"] = bytes / copySeconds / 1e6;
  // The bytes cancel out, leaving the times inverted. A ratio of 0.1 means encoding takes ten
  // times as long as memcpy.
  state.counters["ratio (encode/memcpy)"] = copySeconds / encodeSeconds;
  state.counters["ratio (decode/memcpy)"] = copySeconds / decodeSeconds;
}

Crypto::Hash filled(uint8_t byte) {
  Crypto::Hash hash;
  std::memset(hash.data, byte, sizeof(hash.data));
  return hash;
}

void uint32Value(benchmark::State& state) {
  measure(state, uint32_t{123456}, LAST_BLOCK_INDEX_PREFIX);
}

void hashList(benchmark::State& state) {
  std::vector<Crypto::Hash> hashes;
  // Each hash repeats a different byte, 0 to 19, so no two in the list are equal.
  for (uint8_t i = 0; i < 20; ++i) {
    hashes.push_back(filled(i));
  }
  measure(state, hashes, TRANSACTION_HASHES_BY_BLOCK_PREFIX);
}

void cachedBlock(benchmark::State& state) {
  CachedBlockInfo info;
  info.blockHash = filled(7);
  info.timestamp = 1700000000;
  info.cumulativeDifficulty = 1234567890123;
  measure(state, info, CACHED_BLOCK_BY_INDEX_PREFIX);
}

void keyOutput(benchmark::State& state) {
  KeyOutputInfo info;
  info.publicKey.data[0] = 1;
  info.transactionHash = filled(2);
  measure(state, info, KEY_OUTPUT_INFO_PREFIX);
}

void extendedTransaction(benchmark::State& state) {
  ExtendedTransactionInfo info;
  info.transactionHash = filled(3);
  // Gives four outputs with global indexes 1000 to 1003. The amounts are 100, 200, 300 and 400, so
  // the map gets four keys with one index each.
  for (uint32_t i = 0; i < 4; ++i) {
    KeyOutput output;
    output.key.data[0] = static_cast<uint8_t>(i);
    info.outputs.push_back(OutputTarget(output));
    info.globalIndexes.push_back(1000 + i);
    info.amountToKeyIndexes[100 * (i + 1)].push_back(1000 + i);
  }
  measure(state, info, TRANSACTION_BY_HASH_PREFIX);
}

// The payload is 2000 + 49 * 2048 = 102352 bytes, just under the 102400 of 100 KiB.
void rawBlock100KiB(benchmark::State& state) {
  RawBlock block;
  block.block.resize(2000);
  for (size_t i = 0; i < block.block.size(); ++i) {
    block.block[i] = static_cast<uint8_t>(i * 37);
  }
  for (int t = 0; t < 49; ++t) {
    BinaryArray transaction(2048);
    for (size_t i = 0; i < transaction.size(); ++i) {
      // Adding t shifts the pattern, so the 49 transactions all differ, though each repeats itself
      // every 256 bytes.
      transaction[i] = static_cast<uint8_t>(i * 13 + t);
    }
    block.transactions.push_back(transaction);
  }
  size_t blockLength = block.block.size();
  for (const BinaryArray& transaction : block.transactions) {
    blockLength += transaction.size();
  }
  measure(state, block, RAW_BLOCK_BY_INDEX_PREFIX);
  // Compares the serialized block with its bare payload. Above 1 is the overhead of the format,
  // below 1 would mean it is stored smaller.
  state.counters["stored/length"] =
      static_cast<double>(serializeRawBlock(block).size()) / static_cast<double>(blockLength);
}

BENCHMARK(uint32Value);
BENCHMARK(hashList);
BENCHMARK(cachedBlock);
BENCHMARK(keyOutput);
BENCHMARK(extendedTransaction);
BENCHMARK(rawBlock100KiB);

} // namespace
