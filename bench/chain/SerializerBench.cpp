// Throughput of the three serializer families on records shaped like chain data: inputs
// with ring offsets and key images, outputs with keys, an extra blob and signatures.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "chain/BinaryConversions.h"
#include "chain/JsonInputValueSerializer.h"
#include "chain/JsonOutputStreamSerializer.h"
#include "chain/KVBinaryInputStreamSerializer.h"
#include "chain/KVBinaryOutputStreamSerializer.h"
#include "chain/SerializationOverloads.h"
#include "common/JsonValue.h"
#include "common/MemoryInputStream.h"
#include "common/StringOutputStream.h"

namespace Quorvane {
namespace Bench {

struct Input {
  uint64_t amount = 0;
  std::vector<uint32_t> keyOffsets;
  Crypto::KeyImage keyImage = {};
};

// The same function reads and writes: a writing serializer takes the fields, a reading one fills
// them. Hence the non-const reference, and any change to names or order affects both directions at
// once.
inline void serialize(Input& input, ISerializer& s) {
  s(input.amount, "amount");
  serialize(input.keyOffsets, "key_offsets", s);
  serialize(input.keyImage, "k_image", s);
}

struct Output {
  uint64_t amount = 0;
  Crypto::PublicKey key = {};
};

inline void serialize(Output& output, ISerializer& s) {
  s(output.amount, "amount");
  serialize(output.key, "key", s);
}

struct Transfer {
  uint8_t version = 1;
  uint64_t unlockTime = 0;
  std::vector<Input> inputs;
  std::vector<Output> outputs;
  BinaryArray extra;
  std::vector<Crypto::Signature> signatures;
  std::string note;
};

inline void serialize(Transfer& transfer, ISerializer& s) {
  s(transfer.version, "version");
  s(transfer.unlockTime, "unlock_time");
  serialize(transfer.inputs, "vin", s);
  serialize(transfer.outputs, "vout", s);
  // The byte vector goes through serializeAsBinary, not the overload used for the other vectors,
  // and is handled as one blob.
  serializeAsBinary(transfer.extra, "extra", s);
  serialize(transfer.signatures, "signatures", s);
  s(transfer.note, "note");
}

// hashes and transfers run in parallel: makeBatch adds one hash for each transfer.
struct Batch {
  uint64_t height = 0;
  std::vector<Crypto::Hash> hashes;
  std::vector<Transfer> transfers;
};

inline void serialize(Batch& batch, ISerializer& s) {
  s(batch.height, "height");
  serialize(batch.hashes, "hashes", s);
  serialize(batch.transfers, "transfers", s);
}

template <typename T> void fill(T& value, uint32_t seed) {
  for (size_t i = 0; i < sizeof(value.data); ++i) {
    value.data[i] = static_cast<uint8_t>(seed * 131 + i * 7);
  }
}

// With 2 inputs, 8 signatures and 10 outputs fixed, transfers differ mainly in their values, which
// lets makeBatch judge the size of all of them from one.
Transfer makeTransfer(uint32_t seed) {
  Transfer transfer;
  transfer.unlockTime = 1000 + seed;
  for (uint32_t i = 0; i < 2; ++i) {
    Input input;
    input.amount = 1000000ull * (seed + i + 1);
    for (uint32_t k = 0; k < 4; ++k) {
      input.keyOffsets.push_back(seed * 977 + k * 31337);
    }
    fill(input.keyImage, seed + i);
    transfer.inputs.push_back(input);
    for (uint32_t k = 0; k < 4; ++k) {
      Crypto::Signature signature;
      fill(signature, seed + k);
      transfer.signatures.push_back(signature);
    }
  }
  for (uint32_t i = 0; i < 10; ++i) {
    Output output;
    // Shifting by 5 more bits a step spreads the amounts from 7, which needs 3 bits, to 7 << 45,
    // which needs 48, so small and large integers both occur.
    output.amount = 7ull << (i * 5);
    fill(output.key, seed + i);
    transfer.outputs.push_back(output);
  }
  transfer.extra.assign(44, static_cast<uint8_t>(seed));
  transfer.note = "payment " + std::to_string(seed);
  return transfer;
}

std::string keyValueForm(Batch& batch);

enum class Form { BINARY, KEY_VALUE };

// A batch whose binary or key-value form is close to targetBytes.
Batch makeBatch(size_t targetBytes, Form form = Form::BINARY) {
  Batch batch;
  batch.height = 123456;
  batch.transfers.push_back(makeTransfer(0));
  // The sample holds one transfer and no hashes, so the estimate counts the batch's own overhead
  // and leaves out the hash that comes with each transfer; the final size is near the target, not
  // equal to it.
  size_t perTransfer = form == Form::BINARY ? makeBinaryArray(batch).size() : keyValueForm(batch).size();
  // Adding half the divisor rounds to the nearest count: for a target of 2048 and 1000 bytes a
  // transfer, 2548 / 1000 is 2. A target under half a transfer would round to 0, so max keeps at
  // least one.
  size_t count = std::max<size_t>(1, (targetBytes + perTransfer / 2) / perTransfer);
  // Without this the sample would stay in front of the batch as a second transfer of seed 0, with
  // no hash to match.
  batch.transfers.clear();
  for (uint32_t i = 0; i < count; ++i) {
    batch.transfers.push_back(makeTransfer(i));
    Crypto::Hash hash;
    fill(hash, i);
    batch.hashes.push_back(hash);
  }
  return batch;
}

std::string keyValueForm(Batch& batch) {
  KVBinaryOutputStreamSerializer output;
  serialize(batch, output);
  std::string bytes;
  Common::StringOutputStream stream(bytes);
  // The fields gathered by serialize become bytes here, so this must come after it.
  output.writeStorage(stream);
  return bytes;
}

std::string jsonForm(Batch& batch) {
  JsonOutputStreamSerializer output;
  serialize(batch, output);
  return output.getValue().toString();
}

// Takes the bytes of one round. Call it after the loop, when state.iterations() holds the number
// of rounds that ran.
void setSize(benchmark::State& state, size_t bytes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["bytes"] = static_cast<double>(bytes);
}

void binaryWrite(benchmark::State& state) {
  Batch batch = makeBatch(static_cast<size_t>(state.range(0)));
  size_t size = makeBinaryArray(batch).size();
  for (auto _ : state) {
    BinaryArray bytes = makeBinaryArray(batch);
    benchmark::DoNotOptimize(bytes.data());
  }
  setSize(state, size);
}

void binaryParse(benchmark::State& state) {
  BinaryArray bytes = makeBinaryArray(makeBatch(static_cast<size_t>(state.range(0))));
  for (auto _ : state) {
    Batch batch = parseBinaryArray<Batch>(bytes);
    benchmark::DoNotOptimize(batch.transfers.data());
  }
  setSize(state, bytes.size());
}

// The floor any parser of the same bytes stands on.
void memoryCopy(benchmark::State& state) {
  BinaryArray bytes = makeBinaryArray(makeBatch(static_cast<size_t>(state.range(0))));
  BinaryArray copy(bytes.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), bytes.data(), bytes.size());
    benchmark::DoNotOptimize(copy.data());
    // Makes the compiler treat the copied memory as read, so the memcpy cannot be removed.
    benchmark::ClobberMemory();
  }
  setSize(state, bytes.size());
}

void keyValueWrite(benchmark::State& state) {
  Batch batch = makeBatch(static_cast<size_t>(state.range(0)), Form::KEY_VALUE);
  size_t size = keyValueForm(batch).size();
  for (auto _ : state) {
    std::string bytes = keyValueForm(batch);
    benchmark::DoNotOptimize(bytes.data());
  }
  setSize(state, size);
}

void keyValueParse(benchmark::State& state) {
  Batch source = makeBatch(static_cast<size_t>(state.range(0)), Form::KEY_VALUE);
  std::string bytes = keyValueForm(source);
  for (auto _ : state) {
    // Reading uses up the stream, so each round starts a new one over the same bytes, which must
    // outlive it.
    Common::MemoryInputStream stream(bytes.data(), bytes.size());
    KVBinaryInputStreamSerializer input(stream, bytes.size());
    Batch batch;
    serialize(batch, input);
    benchmark::DoNotOptimize(batch.transfers.data());
  }
  setSize(state, bytes.size());
}

void jsonWrite(benchmark::State& state) {
  // Sized by the key-value form, so the JSON benchmarks get the same records as the key-value
  // ones. Times per round compare directly; bytes per second use the JSON text's own length.
  Batch batch = makeBatch(static_cast<size_t>(state.range(0)), Form::KEY_VALUE);
  size_t size = jsonForm(batch).size();
  for (auto _ : state) {
    std::string text = jsonForm(batch);
    benchmark::DoNotOptimize(text.data());
  }
  setSize(state, size);
}

void jsonParse(benchmark::State& state) {
  Batch source = makeBatch(static_cast<size_t>(state.range(0)), Form::KEY_VALUE);
  std::string text = jsonForm(source);
  for (auto _ : state) {
    JsonInputValueSerializer input(Common::JsonValue::fromString(text));
    Batch batch;
    serialize(batch, input);
    benchmark::DoNotOptimize(batch.transfers.data());
  }
  setSize(state, text.size());
}

// The arguments are target sizes in bytes: 2048 for a small batch, 1048576 for a large one.
BENCHMARK(binaryWrite)->Arg(2 << 10)->Arg(1 << 20);
BENCHMARK(binaryParse)->Arg(2 << 10)->Arg(1 << 20);
BENCHMARK(memoryCopy)->Arg(2 << 10)->Arg(1 << 20);
// A batch whose key-value form is about 100 KB, in the key-value and JSON forms.
BENCHMARK(keyValueWrite)->Arg(100 << 10);
BENCHMARK(keyValueParse)->Arg(100 << 10);
BENCHMARK(jsonWrite)->Arg(100 << 10);
BENCHMARK(jsonParse)->Arg(100 << 10);

} // namespace Bench
} // namespace Quorvane
