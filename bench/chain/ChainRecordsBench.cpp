/*
 * Times parsing and hashing of serialized transactions and blocks, with a hash-only run to compare
 * against. payment and blockOf build records from small seeds, so the bytes are the same in each
 * run, and makeBinaryArray serializes them before the timed loops begin. The loops rebuild objects
 * from those bytes and pass the hashes to DoNotOptimize, which keeps the work from being dropped.
 * The two transaction benchmarks must keep using the same payment to stay comparable.
 */
#include <benchmark/benchmark.h>

#include "chain/BinaryConversions.h"
#include "chain/CachedBlock.h"
#include "chain/CachedTransaction.h"
#include "chain/ChainSerialization.h"
#include "chain/TransactionExtra.h"
#include "crypto/Hash.h"

using namespace Quorvane;

namespace {

template <typename Value> Value filled(uint32_t seed) {
  Value value;
  for (size_t i = 0; i < sizeof(value.data); ++i) {
    // The cast keeps the low byte, so seed 2 gives 262, 269 and 276, stored as 6, 13 and 20. Since
    // 131 is odd, seeds below 256 all differ in their first byte.
    value.data[i] = static_cast<uint8_t>(seed * 131 + i * 7);
  }
  return value;
}

// An ordinary payment: 2 inputs with rings of 11, 2 outputs, a public key in the extra.
Transaction payment(uint32_t seed) {
  Transaction transaction;
  transaction.version = 1;
  for (uint32_t i = 0; i < 2; ++i) {
    KeyInput input;
    input.amount = 1000000 + seed + i;
    for (uint32_t k = 0; k < 11; ++k) {
      // The first offset is large and the other ten fall between 1 and 20000, never zero. For seed
      // 7 and k 1 the value is 1 + (217 + 977) % 20000, which is 1195.
      input.keyOffsets.push_back(k == 0 ? 250000 + seed : 1 + (seed * 31 + k * 977) % 20000);
    }
    input.keyImage = filled<Crypto::KeyImage>(seed * 2 + i);
    transaction.inputs.push_back(input);
    transaction.signatures.emplace_back(11, filled<Crypto::Signature>(seed + i));

    TransactionOutput output;
    output.amount = 400000 + i;
    output.target = KeyOutput{filled<Crypto::PublicKey>(seed * 3 + i)};
    transaction.outputs.push_back(output);
  }
  addPublicKeyToExtra(transaction.extra, filled<Crypto::PublicKey>(seed + 99));
  return transaction;
}

struct BlockFixture {
  BinaryArray block;
  std::vector<BinaryArray> transactions;
};

BlockFixture blockOf(size_t transactionCount) {
  BlockTemplate block;
  block.majorVersion = 1;
  block.timestamp = 1700000000;
  block.previousBlockHash = filled<Crypto::Hash>(1);
  block.baseTransaction.version = 1;
  block.baseTransaction.unlockTime = 1010;
  block.baseTransaction.inputs.push_back(BaseInput{1000});
  TransactionOutput reward;
  reward.amount = 5000000;
  reward.target = KeyOutput{filled<Crypto::PublicKey>(2)};
  block.baseTransaction.outputs.push_back(reward);
  addPublicKeyToExtra(block.baseTransaction.extra, filled<Crypto::PublicKey>(3));

  BlockFixture fixture;
  for (size_t i = 0; i < transactionCount; ++i) {
    fixture.transactions.push_back(makeBinaryArray(payment(static_cast<uint32_t>(i))));
    const BinaryArray& bytes = fixture.transactions.back();
    // The hash is taken over the serialized bytes kept in the fixture, so the block's list matches
    // its transactions in content and order.
    block.transactionHashes.push_back(Crypto::fastHash(bytes.data(), bytes.size()));
  }
  fixture.block = makeBinaryArray(block);
  return fixture;
}

void transactionParseAndHash(benchmark::State& state) {
  const BinaryArray bytes = makeBinaryArray(payment(7));
  for (auto _ : state) {
    // The constructor gets a fresh copy, so bytes survives for the next round; the copy is part of
    // the measured time.
    CachedTransaction transaction{BinaryArray(bytes)};
    benchmark::DoNotOptimize(transaction.getTransactionHash());
    benchmark::DoNotOptimize(transaction.getTransactionPrefixHash());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
  state.counters["bytes"] = static_cast<double>(bytes.size());
}

// The Keccak work alone on the same bytes, so the cost of parsing shows as the difference.
void transactionHashOnly(benchmark::State& state) {
  const BinaryArray bytes = makeBinaryArray(payment(7));
  // Serializing through the base class writes the prefix without the signatures, which gives the
  // length that the second hash below covers.
  const size_t prefixSize = makeBinaryArray(static_cast<const TransactionPrefix&>(payment(7))).size();
  for (auto _ : state) {
    benchmark::DoNotOptimize(Crypto::fastHash(bytes.data(), bytes.size()));
    benchmark::DoNotOptimize(Crypto::fastHash(bytes.data(), prefixSize));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void blockParseAndHash(benchmark::State& state) {
  const BlockFixture fixture = blockOf(100);
  for (auto _ : state) {
    BlockTemplate block = parseBinaryArray<BlockTemplate>(fixture.block);
    CachedBlock cachedBlock(block);
    benchmark::DoNotOptimize(cachedBlock.getBlockHash());
    for (const BinaryArray& bytes : fixture.transactions) {
      CachedTransaction transaction{BinaryArray(bytes)};
      benchmark::DoNotOptimize(transaction.getTransactionHash());
      benchmark::DoNotOptimize(transaction.getTransactionPrefixHash());
    }
  }
  // A round handles the template and all 100 transactions, so the rate counts both.
  size_t total = fixture.block.size();
  for (const BinaryArray& bytes : fixture.transactions) {
    total += bytes.size();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total));
}

} // namespace

BENCHMARK(transactionParseAndHash);
BENCHMARK(transactionHashOnly);
BENCHMARK(blockParseAndHash)->Unit(benchmark::kMicrosecond);
