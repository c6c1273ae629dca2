/*
 * Measures a wallet's transfers container as it is queried, filled, saved and loaded, and sets two
 * of these costs beside simpler floors. Synthetic transactions with numbered keys fill the
 * containers, so no cryptography enters the figures. The query, save and load runs build their
 * container before the timing starts, while the sync run times the filling itself. A plain vector
 * walk stands against the queries and a raw varint read against the load. The last benchmark is
 * separate and times the short history of a long list of block hashes.
 */
#include <benchmark/benchmark.h>

#include <sstream>

#include "chain/BinaryInputStreamSerializer.h"
#include "chain/CoinParametersBuilder.h"
#include "common/MemoryInputStream.h"
#include "logging/LoggerGroup.h"
#include "transfers/SynchronizationState.h"
#include "transfers/TransfersContainer.h"

namespace {

using namespace Quorvane;

// Made at the first call and shared by every container here; the ERROR level keeps log output from
// weighing on the figures.
Logging::LoggerGroup& silentLogger() {
  static Logging::LoggerGroup logger(Logging::ERROR);
  return logger;
}

const CoinParameters& coinParameters() {
  static const CoinParameters parameters = CoinParametersBuilder(silentLogger()).build();
  return parameters;
}

// Builds a distinct key without computing one: the kind in byte 0, the number in bytes 1 to 4 in
// the machine's byte order, zeros after that. Number 5 of kind 3 is 03 05 00 00 00 on a
// little-endian machine. Hashes use kind 1, key images 2 and output keys 3, so equal numbers of
// different kinds still differ.
template <typename Key> Key numbered(uint32_t number, uint8_t kind) {
  Key key = {};
  key.data[0] = kind;
  std::memcpy(key.data + 1, &number, sizeof(number));
  return key;
}

// A transaction reader with one output and nothing else; the hash names it.
std::unique_ptr<ITransactionReader> transactionWithOneOutput(uint32_t number, uint64_t amount) {
  TransactionPrefix prefix;
  prefix.version = 1;
  TransactionOutput output;
  output.amount = amount;
  // The same number and kind as in incomingOutput, so the transaction and the record describing
  // its output agree on the key; the amounts must agree too.
  output.target = KeyOutput{numbered<Crypto::PublicKey>(number, 3)};
  prefix.outputs.push_back(output);
  return createTransactionPrefix(prefix, numbered<Crypto::Hash>(number, 1));
}

IncomingOutput incomingOutput(uint32_t number, uint64_t amount) {
  IncomingOutput output;
  output.type = KEY_OUTPUT_TYPE;
  output.amount = amount;
  // The number doubles as the global index, which makes it unique across the container.
  output.globalOutputIndex = number;
  output.outputKey = numbered<Crypto::PublicKey>(number, 3);
  output.keyImage = numbered<Crypto::KeyImage>(number, 2);
  return output;
}

// One confirmed output per transaction, one transaction per block.
std::unique_ptr<TransfersContainer> containerWith(uint32_t outputs) {
  auto container = std::make_unique<TransfersContainer>(coinParameters(), silentLogger(), 10);
  for (uint32_t i = 0; i < outputs; ++i) {
    TransactionPosition position{i, 1000 + i, 1};
    container->addTransaction(position, *transactionWithOneOutput(i, 100 + i), {incomingOutput(i, 100 + i)});
  }
  // Moves the height far enough for all outputs to count as unlocked. With 1000 outputs the last
  // one sits at height 999, and 999 + 10 is below the new height of 1020.
  container->advanceHeight(outputs + 20);
  return container;
}

void BM_ContainerBalance(benchmark::State& state) {
  auto container = containerWith(static_cast<uint32_t>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(container->balance(TransferFlags::AllTypes | TransferFlags::StateUnlocked));
  }
  // Items are outputs, not calls, so the rates for different sizes can be compared with each other
  // and with the vector walk.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ContainerBalance)->Arg(1000)->Arg(10000)->Arg(50000);

void BM_ContainerGetOutputs(benchmark::State& state) {
  auto container = containerWith(static_cast<uint32_t>(state.range(0)));
  for (auto _ : state) {
    // A fresh vector each time, so its growth is part of the measured cost.
    std::vector<OutputRecord> outputs;
    container->getOutputs(outputs, TransferFlags::TypeKey | TransferFlags::StateUnlocked);
    benchmark::DoNotOptimize(outputs.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ContainerGetOutputs)->Arg(1000)->Arg(10000)->Arg(50000);

// The same records in a plain vector, walked with the same state test: the cost of the indexes
// and the lock is the difference to the two above.
void BM_PlainVectorWalk(benchmark::State& state) {
  // The fields not set below, such as visible and unlockTime, keep their defaults, and the test in
  // the loop reads them.
  std::vector<ContainerOutput> outputs(static_cast<size_t>(state.range(0)));
  for (size_t i = 0; i < outputs.size(); ++i) {
    outputs[i].type = KEY_OUTPUT_TYPE;
    outputs[i].amount = 100 + i;
    outputs[i].blockHeight = static_cast<uint32_t>(i);
  }
  // The same height that containerWith advances to, so the age test passes for every record here
  // as well.
  uint32_t currentHeight = static_cast<uint32_t>(outputs.size()) + 20;
  for (auto _ : state) {
    uint64_t sum = 0;
    for (const ContainerOutput& output : outputs) {
      if (output.visible && output.type == KEY_OUTPUT_TYPE && output.unlockTime <= currentHeight + 1 &&
          currentHeight >= output.blockHeight + 10) {
        sum += output.amount;
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PlainVectorWalk)->Arg(1000)->Arg(10000)->Arg(50000);

// The pattern of an initial sync: outputs arrive one at a time and the wallet asks for its
// balance after each. Quadratic by design.
void BM_AddOutputsWithBalanceAfterEach(benchmark::State& state) {
  const uint32_t outputs = static_cast<uint32_t>(state.range(0));
  for (auto _ : state) {
    // Each iteration starts from an empty container, and making the transactions is timed along
    // with adding them.
    TransfersContainer container(coinParameters(), silentLogger(), 10);
    for (uint32_t i = 0; i < outputs; ++i) {
      TransactionPosition position{i, 1000 + i, 1};
      container.addTransaction(position, *transactionWithOneOutput(i, 100 + i), {incomingOutput(i, 100 + i)});
      benchmark::DoNotOptimize(container.balance(0xff01));
    }
  }
  state.SetItemsProcessed(state.iterations() * outputs);
}
// One iteration is enough: if each balance visits every output held so far, 50000 outputs make
// about 1.25 billion visits.
BENCHMARK(BM_AddOutputsWithBalanceAfterEach)->Arg(50000)->Iterations(1)->Unit(benchmark::kMillisecond);

std::string savedContainer(uint32_t outputs) {
  std::ostringstream out;
  // The temporary container lives until the end of this statement, so it outlasts the save.
  containerWith(outputs)->save(out);
  return out.str();
}

void BM_ContainerSave(benchmark::State& state) {
  auto container = containerWith(static_cast<uint32_t>(state.range(0)));
  size_t bytes = 0;
  for (auto _ : state) {
    // A new stream per iteration, so that the size taken below is that of one save. Copying the
    // string out is timed too.
    std::ostringstream out;
    container->save(out);
    bytes = out.str().size();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_ContainerSave)->Arg(50000)->Unit(benchmark::kMillisecond);

void BM_ContainerLoad(benchmark::State& state) {
  std::string saved = savedContainer(static_cast<uint32_t>(state.range(0)));
  // One container takes all the loads, so from the second iteration on it already holds the
  // records of the one before.
  TransfersContainer container(coinParameters(), silentLogger(), 10);
  for (auto _ : state) {
    std::istringstream in(saved);
    container.load(in);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * saved.size()));
}
BENCHMARK(BM_ContainerLoad)->Arg(50000)->Unit(benchmark::kMillisecond);

// The binary reader's raw rate over as many bytes of one-byte varints as the saved container
// above holds: the floor any loader of that form stands on.
void BM_RawVarintRead(benchmark::State& state) {
  // The byte 0x05 has its high bit clear and is therefore a complete varint by itself. That lets
  // the loop below make one read per byte and end exactly at the end of the buffer.
  std::string bytes(savedContainer(static_cast<uint32_t>(state.range(0))).size(), '\x05');
  for (auto _ : state) {
    Common::MemoryInputStream stream(bytes.data(), bytes.size());
    BinaryInputStreamSerializer serializer(stream);
    uint64_t value = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
      serializer(value, "");
    }
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_RawVarintRead)->Arg(50000)->Unit(benchmark::kMillisecond);

void BM_ShortHistoryOfAMillionHashes(benchmark::State& state) {
  // The same hash as number 0 in the list below, so the block added at height 0 matches the one
  // the state was created with.
  SynchronizationState synchronizationState(numbered<Crypto::Hash>(0, 1));
  std::vector<Crypto::Hash> hashes;
  for (uint32_t i = 0; i < 1000000; ++i) {
    hashes.push_back(numbered<Crypto::Hash>(i, 1));
  }
  synchronizationState.addBlocks(hashes.data(), 0, static_cast<uint32_t>(hashes.size()));
  for (auto _ : state) {
    // Asks from the last height held, as the million hashes occupy heights 0 to 999999.
    benchmark::DoNotOptimize(synchronizationState.getShortHistory(999999));
  }
}
BENCHMARK(BM_ShortHistoryOfAMillionHashes);

} // namespace
