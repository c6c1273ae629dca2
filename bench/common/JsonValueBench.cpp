/*
 * Measures turning a JSON text into a JsonValue tree and the tree back into text. Both benchmarks
 * start from sampleDocument, which builds the same document each time outside the timed loop, so
 * their rates refer to the same content.
 */
#include <string>

#include <benchmark/benchmark.h>

#include "common/JsonValue.h"

namespace {

using Common::JsonValue;

// About 1 MiB shaped like an RPC answer: an array of block-like objects with hashes,
// integers, reals, flags and escaped text.
std::string sampleDocument() {
  JsonValue blocks(JsonValue::ARRAY);
  size_t size = 0;
  for (int64_t i = 0; size < (1 << 20); ++i) {
    JsonValue block(JsonValue::OBJECT);
    block.set("hash", JsonValue(std::string(64, static_cast<char>('a' + i % 6))));
    block.set("height", JsonValue(i));
    block.set("timestamp", JsonValue(JsonValue::Integer(1500000000 + i * 120)));
    block.set("difficulty", JsonValue(1234.5 + static_cast<double>(i)));
    block.set("orphan", JsonValue(i % 7 == 0));
    // The newline and the quotes have to be escaped on writing and unescaped on parsing.
    block.set("note", JsonValue("line one\nline \"two\""));
    JsonValue transactions(JsonValue::ARRAY);
    for (int t = 0; t < 4; ++t) {
      transactions.pushBack(JsonValue(std::string(64, static_cast<char>('0' + t))));
    }
    block.set("transactions", std::move(transactions));
    // Measured before the move below gives the block away; the extra 1 stands for the comma
    // between array elements. The loop stops after the first block that brings the sum to 1048576
    // or more.
    size += block.toString().size() + 1;
    blocks.pushBack(std::move(block));
  }
  JsonValue root(JsonValue::OBJECT);
  root.set("blocks", std::move(blocks));
  return root.toString();
}

void BM_JsonParse(benchmark::State& state) {
  std::string text = sampleDocument();
  for (auto _ : state) {
    JsonValue value = JsonValue::fromString(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

void BM_JsonWrite(benchmark::State& state) {
  JsonValue value = JsonValue::fromString(sampleDocument());
  size_t size = 0;
  for (auto _ : state) {
    std::string text = value.toString();
    // value does not change, so every round writes the same length and the last one stands for
    // all.
    size = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
}

BENCHMARK(BM_JsonParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonWrite)->Unit(benchmark::kMillisecond);

} // namespace
