/*
 * Measures filling a transaction pool, listing its hashes and removing them one by one. Synthetic
 * payments and their validator states are built once, before the loop. An iteration then consumes
 * fresh copies of both, paired by position.
 */
#include <vector>

#include <benchmark/benchmark.h>

#include "chain/CachedTransaction.h"
#include "core/TransactionPool.h"
#include "logging/NullLogger.h"

using namespace Quorvane;

namespace {

// Payments with two ring-of-11 inputs and fees spread so that the priority order is busy.
std::vector<CachedTransaction> payments(size_t count) {
  std::vector<CachedTransaction> transactions;
  for (size_t seed = 0; seed < count; ++seed) {
    Transaction transaction;
    transaction.version = 1;
    for (size_t i = 0; i < 2; ++i) {
      KeyInput input;
      // Both inputs carry this amount against one output of 1000000, so the surplus is 1000000 + 2
      // * ((seed * 7919) % 100000): 1015838 for seed 1 but 1005894 for seed 13.
      input.amount = 1000000 + (seed * 7919) % 100000;
      input.keyOffsets.assign(11, static_cast<uint32_t>(seed + 1));
      for (size_t b = 0; b < sizeof(input.keyImage.data); ++b) {
        // Repeats the low 32 bits of seed * 2 + i, low byte first, so that inputs get distinct key
        // images: seed 1 yields 2 and 3.
        input.keyImage.data[b] = static_cast<uint8_t>((seed * 2 + i) >> (8 * (b % 4)));
      }
      transaction.inputs.push_back(input);
      transaction.signatures.emplace_back(11, Crypto::Signature{});
    }

    TransactionOutput output;
    output.amount = 1000000;
    output.target = KeyOutput{};
    transaction.outputs.push_back(output);
    transactions.emplace_back(std::move(transaction));
    // The results are dropped: the calls only get this work done here, ahead of the timed loop.
    transactions.back().getTransactionHash();
    transactions.back().getTransactionFee();
  }
  return transactions;
}

TransactionValidatorState stateOf(const CachedTransaction& transaction) {
  TransactionValidatorState state;
  for (const TransactionInput& input : transaction.getTransaction().inputs) {
    state.spentKeyImages.insert(std::get<KeyInput>(input).keyImage);
  }
  return state;
}

// Fills a pool, lists it in priority order and empties it again.
void BM_PoolFillListDrain(benchmark::State& state) {
  const std::vector<CachedTransaction> source = payments(static_cast<size_t>(state.range(0)));
  std::vector<TransactionValidatorState> states;
  for (const CachedTransaction& transaction : source) {
    states.push_back(stateOf(transaction));
  }

  Logging::NullLogger logger;
  for (auto _ : state) {
    state.PauseTiming();
    // Pushing moves the elements out, so the copies are renewed with the clock stopped and the
    // source stays whole.
    std::vector<CachedTransaction> transactions = source;
    std::vector<TransactionValidatorState> transactionStates = states;
    state.ResumeTiming();

    TransactionPool pool(logger);
    for (size_t i = 0; i < transactions.size(); ++i) {
      pool.pushTransaction(std::move(transactions[i]), std::move(transactionStates[i]));
    }

    // A list of its own, so removals cannot disturb the loop over it.
    std::vector<Crypto::Hash> hashes = pool.getTransactionHashes();
    benchmark::DoNotOptimize(hashes.data());
    for (const Crypto::Hash& hash : hashes) {
      pool.removeTransaction(hash);
    }
  }

  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

BENCHMARK(BM_PoolFillListDrain)->Arg(1000)->Arg(10000);

} // namespace
