#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <thread>

#include "chain/CoinParametersBuilder.h"
#include "chain/TransactionExtra.h"
#include "crypto/Keys.h"
#include "logging/LoggerGroup.h"
#include "node_access/FakeNode.h"
#include "transfers/BlockchainSynchronizer.h"
#include "transfers/ScanFloor.h"
#include "transfers/TransfersConsumer.h"

namespace {

using namespace Quorvane;

Logging::LoggerGroup& silentLogger() {
  static Logging::LoggerGroup logger(Logging::ERROR);
  return logger;
}

const CoinParameters& coinParameters() {
  static const CoinParameters parameters = CoinParametersBuilder(silentLogger()).build();
  return parameters;
}

Crypto::Hash numberedHash(uint32_t number) {
  Crypto::Hash hash = {};
  hash.data[0] = 0x44;
  std::memcpy(hash.data + 1, &number, sizeof(number));
  return hash;
}

AccountKeys newAccount(const Crypto::SecretKey& viewSecret) {
  AccountKeys keys;
  keys.viewSecretKey = viewSecret;
  Crypto::generateKeys(keys.address.spendPublicKey, keys.spendSecretKey);
  Crypto::secretKeyToPublicKey(viewSecret, keys.address.viewPublicKey);
  return keys;
}

// A transaction with two outputs; the first pays `payee` when given, the other goes to nobody.
TransactionPrefix paymentPrefix(const AccountKeys* payee) {
  Crypto::PublicKey transactionPublic;
  Crypto::SecretKey transactionSecret;
  Crypto::generateKeys(transactionPublic, transactionSecret);
  TransactionPrefix prefix;
  prefix.version = 1;
  addPublicKeyToExtra(prefix.extra, transactionPublic);
  for (size_t index = 0; index < 2; ++index) {
    TransactionOutput output;
    output.amount = 100;
    KeyOutput key;
    Crypto::PublicKey unused;
    Crypto::SecretKey unusedSecret;
    Crypto::generateKeys(unused, unusedSecret);
    key.key = unused;
    if (index == 0 && payee != nullptr) {
      Crypto::KeyDerivation derivation;
      Crypto::generateKeyDerivation(payee->address.viewPublicKey, transactionSecret, derivation);
      Crypto::derivePublicKey(derivation, index, payee->address.spendPublicKey, key.key);
    }
    output.target = key;
    prefix.outputs.push_back(output);
  }
  return prefix;
}

struct ScanChain {
  std::vector<ConsumerBlock> blocks;
};

// blockCount blocks of transactionsPerBlock transactions; with `payee` each pays it once.
ScanChain makeScanChain(uint32_t blockCount, uint32_t transactionsPerBlock, const AccountKeys* payee,
                        Testing::FakeNode& node) {
  ScanChain chain;
  uint32_t number = 0;
  for (uint32_t height = 0; height < blockCount; ++height) {
    ConsumerBlock block;
    block.blockHash = numberedHash(1000000 + height);
    block.block = BlockTemplate();
    block.block->timestamp = 1000 + height;
    for (uint32_t t = 0; t < transactionsPerBlock; ++t) {
      Crypto::Hash hash = numberedHash(number++);
      block.transactions.emplace_back(createTransactionPrefix(paymentPrefix(payee), hash));
      if (payee != nullptr) {
        node.setGlobalIndexes(hash, {number, number + 1});
      }
    }
    chain.blocks.push_back(std::move(block));
  }
  return chain;
}

// Transactions scanned per second by one consumer with the given number of scan tasks; range(1)
// tells whether every transaction pays the wallet once (one global-index request each).
void BM_ScanTransactions(benchmark::State& state) {
  Testing::FakeNode node;
  std::promise<void> ready;
  node.init([&](std::error_code) { ready.set_value(); });
  ready.get_future().wait();
  Crypto::PublicKey viewPublic;
  Crypto::SecretKey viewSecret;
  Crypto::generateKeys(viewPublic, viewSecret);
  AccountKeys wallet = newAccount(viewSecret);
  ScanChain chain = makeScanChain(20, 50, state.range(1) != 0 ? &wallet : nullptr, node);
  size_t workers = state.range(0) == 0 ? std::thread::hardware_concurrency() : static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    TransfersConsumer consumer(coinParameters(), node, silentLogger(), viewSecret, workers);
    SubscriptionSettings settings;
    settings.keys = wallet;
    consumer.addSubscription(settings);
    state.ResumeTiming();
    benchmark::DoNotOptimize(consumer.onNewBlocks(chain.blocks.data(), 0, static_cast<uint32_t>(chain.blocks.size())));
  }
  state.SetItemsProcessed(state.iterations() * 20 * 50);
  state.counters["threads"] = static_cast<double>(workers);
  node.shutdown();
}
BENCHMARK(BM_ScanTransactions)
    ->ArgsProduct({{1, 2, 8, 0}, {0, 1}})
    ->ArgNames({"workers", "owned"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A wallet's first scan: a fresh consumer takes a chain of `outputs` outputs (two per
// transaction, ten transactions per block) in one batch, in two workloads: one transaction in a
// hundred pays the wallet once ("owned" 0), or every output is the wallet's ("owned" 1, one
// global-index request per transaction). Each iteration runs the scan and its floor on the same
// transactions and the same number of threads, in turns (which goes first alternates): one key
// derivation per transaction and one underive per output, and for each owned output its one-time
// secret and key image, nothing else. The figures: microseconds per output of both, their ratio
// (goal at most 1.3, the same at every size), and with more scan threads the speed-up over one
// scan thread divided by the threads (goal at least 0.7). Each iteration is one round of both;
// the figures are medians over the rounds, with the lowest and highest ratio of a round.
struct FirstScanChain {
  std::vector<ConsumerBlock> blocks;
  std::vector<Crypto::PublicKey> transactionKeys;
  std::vector<Crypto::PublicKey> outputKeys;
  std::vector<bool> owned; // by output, in chain order
};

constexpr uint32_t FIRST_SCAN_TRANSACTIONS_PER_BLOCK = 10;
constexpr size_t FIRST_SCAN_OUTPUTS_PER_TRANSACTION = 2;

// A transaction of two outputs that pays `payee` at the first `paid` of them, nobody at the rest.
TransactionPrefix firstScanPrefix(const AccountKeys& payee, size_t paid) {
  Crypto::PublicKey transactionPublic;
  Crypto::SecretKey transactionSecret;
  Crypto::generateKeys(transactionPublic, transactionSecret);
  Crypto::KeyDerivation derivation;
  Crypto::generateKeyDerivation(payee.address.viewPublicKey, transactionSecret, derivation);
  TransactionPrefix prefix;
  prefix.version = 1;
  addPublicKeyToExtra(prefix.extra, transactionPublic);
  for (size_t index = 0; index < FIRST_SCAN_OUTPUTS_PER_TRANSACTION; ++index) {
    KeyOutput key;
    if (index < paid) {
      Crypto::derivePublicKey(derivation, index, payee.address.spendPublicKey, key.key);
    } else {
      Crypto::SecretKey unusedSecret;
      Crypto::generateKeys(key.key, unusedSecret);
    }
    TransactionOutput output;
    output.amount = 100;
    output.target = key;
    prefix.outputs.push_back(output);
  }
  return prefix;
}

const FirstScanChain& firstScanChain(size_t outputs, bool everyOutputOwned, const AccountKeys& wallet) {
  static std::map<std::pair<size_t, bool>, FirstScanChain> chains;
  auto found = chains.find({outputs, everyOutputOwned});
  if (found != chains.end()) {
    return found->second;
  }
  FirstScanChain& chain = chains[{outputs, everyOutputOwned}];
  const size_t transactions = outputs / FIRST_SCAN_OUTPUTS_PER_TRANSACTION;
  uint32_t number = 0;
  for (size_t first = 0; first < transactions; first += FIRST_SCAN_TRANSACTIONS_PER_BLOCK) {
    ConsumerBlock block;
    const uint32_t height = static_cast<uint32_t>(chain.blocks.size());
    block.blockHash = numberedHash(2000000 + height);
    block.block = BlockTemplate();
    block.block->timestamp = 1000 + height;
    for (size_t t = first; t < std::min(transactions, first + FIRST_SCAN_TRANSACTIONS_PER_BLOCK); ++t) {
      const Crypto::Hash hash =
          numberedHash(5000000 + number++ + static_cast<uint32_t>(outputs) * 16 + (everyOutputOwned ? 1u << 30 : 0));
      const size_t paid = everyOutputOwned ? FIRST_SCAN_OUTPUTS_PER_TRANSACTION : t % 100 == 0 ? 1 : 0;
      block.transactions.emplace_back(createTransactionPrefix(firstScanPrefix(wallet, paid), hash));
      const ITransactionReader& reader = *block.transactions.back();
      chain.transactionKeys.push_back(reader.getTransactionPublicKey());
      for (size_t output = 0; output < reader.getOutputCount(); ++output) {
        KeyOutput key;
        uint64_t amount = 0;
        reader.getOutput(output, key, amount);
        chain.outputKeys.push_back(key.key);
        chain.owned.push_back(output < paid);
      }
    }
    chain.blocks.push_back(std::move(block));
  }
  return chain;
}

// The floor of one transaction: what a scan cannot avoid.
void firstScanFloor(const FirstScanChain& chain, const AccountKeys& wallet, size_t transaction) {
  Crypto::KeyDerivation derivation;
  Crypto::generateKeyDerivation(chain.transactionKeys[transaction], wallet.viewSecretKey, derivation);
  for (size_t index = 0; index < FIRST_SCAN_OUTPUTS_PER_TRANSACTION; ++index) {
    const size_t output = transaction * FIRST_SCAN_OUTPUTS_PER_TRANSACTION + index;
    Crypto::PublicKey spendKey;
    benchmark::DoNotOptimize(Crypto::underivePublicKey(derivation, index, chain.outputKeys[output], spendKey));
    if (chain.owned[output]) {
      Crypto::SecretKey secret;
      Crypto::deriveSecretKey(derivation, index, wallet.spendSecretKey, secret);
      Crypto::KeyImage image;
      Crypto::generateKeyImage(chain.outputKeys[output], secret, image);
      benchmark::DoNotOptimize(image);
    }
  }
}

// Seconds per output of one scan thread, by chain size and workload; the one-thread runs come
// first.
std::map<std::pair<int64_t, int64_t>, double> firstScanOneThread;

void BM_FirstScan(benchmark::State& state) {
  const size_t outputs = static_cast<size_t>(state.range(0));
  const size_t threads = static_cast<size_t>(state.range(1));
  const bool everyOutputOwned = state.range(2) != 0;
  Testing::FakeNode node;
  std::promise<void> ready;
  node.init([&](std::error_code) { ready.set_value(); });
  ready.get_future().wait();
  // One wallet for every size, so the chains built for it can be kept between runs.
  static const Crypto::SecretKey viewSecret = [] {
    Crypto::PublicKey viewPublic;
    Crypto::SecretKey secret;
    Crypto::generateKeys(viewPublic, secret);
    return secret;
  }();
  static const AccountKeys wallet = newAccount(viewSecret);
  const FirstScanChain& chain = firstScanChain(outputs, everyOutputOwned, wallet);
  // The chain is kept between runs, the node is not: it learns the global indexes again.
  uint32_t globalIndex = 0;
  for (const ConsumerBlock& block : chain.blocks) {
    for (const auto& transaction : block.transactions) {
      node.setGlobalIndexes(transaction->getTransactionHash(), {globalIndex, globalIndex + 1});
      globalIndex += 2;
    }
  }

  std::vector<double> scanRounds, floorRounds, ratios, cpuRatios;
  bool floorFirst = false;
  for (auto _ : state) {
    state.PauseTiming();
    Bench::Spent floor;
    auto runFloor = [&] {
      floor = Bench::floorInTurn(chain.transactionKeys.size(), threads,
                                 [&](size_t transaction) { firstScanFloor(chain, wallet, transaction); });
    };
    if (floorFirst) {
      runFloor();
    }
    auto consumer = std::make_unique<TransfersConsumer>(coinParameters(), node, silentLogger(), viewSecret, threads);
    SubscriptionSettings settings;
    settings.keys = wallet;
    consumer->addSubscription(settings);
    state.ResumeTiming();

    const double cpuStart = Bench::processCpuSeconds();
    auto start = std::chrono::steady_clock::now();
    const uint32_t processed =
        consumer->onNewBlocks(chain.blocks.data(), 0, static_cast<uint32_t>(chain.blocks.size()));
    const double scanSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double scanCpuSeconds = Bench::processCpuSeconds() - cpuStart;

    state.PauseTiming();
    if (processed != chain.blocks.size()) {
      state.SkipWithError("the scan stopped early");
      break;
    }
    consumer.reset();
    if (!floorFirst) {
      runFloor();
    }
    floorFirst = !floorFirst;
    cpuRatios.push_back(scanCpuSeconds / floor.cpuSeconds);
    scanRounds.push_back(scanSeconds);
    floorRounds.push_back(floor.wallSeconds);
    ratios.push_back(scanSeconds / floor.wallSeconds);
    state.ResumeTiming();
  }
  if (ratios.empty()) {
    node.shutdown();
    return;
  }

  const double perOutput = Bench::median(scanRounds) / static_cast<double>(outputs);
  const double floorPerOutput = Bench::median(floorRounds) / static_cast<double>(outputs);
  state.counters["scan us/output"] = perOutput * 1e6;
  state.counters["floor us/output"] = floorPerOutput * 1e6;
  state.counters["ratio (scan/floor)"] = Bench::median(ratios);
  state.counters["ratio lo"] = *std::min_element(ratios.begin(), ratios.end());
  state.counters["ratio hi"] = *std::max_element(ratios.begin(), ratios.end());
  // Processor time of the whole process (the node's answering thread included): what the scan
  // does beyond its floor, whether or not the machine's load lets its threads run.
  state.counters["cpu ratio"] = Bench::median(cpuRatios);
  state.counters["threads"] = static_cast<double>(threads);
  const std::pair<int64_t, int64_t> run{state.range(0), state.range(2)};
  if (threads == 1) {
    firstScanOneThread[run] = perOutput;
  }
  auto base = firstScanOneThread.find(run);
  if (base != firstScanOneThread.end() && threads > 1) {
    state.counters["speedup/threads"] = base->second / perOutput / static_cast<double>(threads);
  }
  node.shutdown();
}
BENCHMARK(BM_FirstScan)
    ->ArgNames({"outputs", "threads", "owned"})
    ->Apply([](benchmark::internal::Benchmark* benchmark) {
      const int64_t hardware = static_cast<int64_t>(std::max(1u, std::thread::hardware_concurrency()));
      for (int64_t owned : {0, 1}) {
        for (int64_t outputs : {1000, 10000, 50000}) {
          benchmark->Args({outputs, 1, owned});
          benchmark->Args({outputs, std::min<int64_t>(4, hardware), owned});
          benchmark->Args({outputs, hardware, owned});
        }
      }
    })
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The floor of a scan: one derivation per transaction and one underive per output.
void BM_GenerateKeyDerivation(benchmark::State& state) {
  Crypto::PublicKey transactionPublic, viewPublic;
  Crypto::SecretKey transactionSecret, viewSecret;
  Crypto::generateKeys(transactionPublic, transactionSecret);
  Crypto::generateKeys(viewPublic, viewSecret);
  for (auto _ : state) {
    Crypto::KeyDerivation derivation;
    benchmark::DoNotOptimize(Crypto::generateKeyDerivation(transactionPublic, viewSecret, derivation));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GenerateKeyDerivation);

void BM_UnderivePublicKey(benchmark::State& state) {
  Crypto::PublicKey transactionPublic, viewPublic, outputKey;
  Crypto::SecretKey transactionSecret, viewSecret, outputSecret;
  Crypto::generateKeys(transactionPublic, transactionSecret);
  Crypto::generateKeys(viewPublic, viewSecret);
  Crypto::generateKeys(outputKey, outputSecret);
  Crypto::KeyDerivation derivation;
  Crypto::generateKeyDerivation(transactionPublic, viewSecret, derivation);
  for (auto _ : state) {
    Crypto::PublicKey spendKey;
    benchmark::DoNotOptimize(Crypto::underivePublicKey(derivation, 0, outputKey, spendKey));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UnderivePublicKey);

// One view key with 1 or 10 000 addresses: every transaction is applied to every subscription.
void BM_ScanWithManyAddresses(benchmark::State& state) {
  Testing::FakeNode node;
  std::promise<void> ready;
  node.init([&](std::error_code) { ready.set_value(); });
  ready.get_future().wait();
  Crypto::PublicKey viewPublic;
  Crypto::SecretKey viewSecret;
  Crypto::generateKeys(viewPublic, viewSecret);
  std::vector<AccountKeys> wallets;
  for (int64_t i = 0; i < state.range(0); ++i) {
    wallets.push_back(newAccount(viewSecret));
  }
  ScanChain chain = makeScanChain(5, 20, &wallets[0], node);
  TransfersConsumer consumer(coinParameters(), node, silentLogger(), viewSecret);
  for (const AccountKeys& wallet : wallets) {
    SubscriptionSettings settings;
    settings.keys = wallet;
    consumer.addSubscription(settings);
  }
  for (auto _ : state) {
    state.PauseTiming();
    consumer.onBlockchainDetach(0);
    state.ResumeTiming();
    benchmark::DoNotOptimize(consumer.onNewBlocks(chain.blocks.data(), 0, static_cast<uint32_t>(chain.blocks.size())));
  }
  state.SetItemsProcessed(state.iterations() * 5 * 20);
  node.shutdown();
}
BENCHMARK(BM_ScanWithManyAddresses)->Arg(1)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

// A wallet at the chain's tip: batches of one block of 10 transactions, one of which pays it.
void BM_OneBlockBatchesAtTheTip(benchmark::State& state) {
  Testing::FakeNode node;
  std::promise<void> ready;
  node.init([&](std::error_code) { ready.set_value(); });
  ready.get_future().wait();
  Crypto::PublicKey viewPublic;
  Crypto::SecretKey viewSecret;
  Crypto::generateKeys(viewPublic, viewSecret);
  AccountKeys wallet = newAccount(viewSecret);
  ScanChain chain = makeScanChain(200, 10, &wallet, node);
  TransfersConsumer consumer(coinParameters(), node, silentLogger(), viewSecret);
  SubscriptionSettings settings;
  settings.keys = wallet;
  consumer.addSubscription(settings);
  uint32_t height = 0;
  for (auto _ : state) {
    if (height == chain.blocks.size()) {
      state.PauseTiming();
      consumer.onBlockchainDetach(0);
      height = 0;
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(consumer.onNewBlocks(&chain.blocks[height], height, 1));
    ++height;
  }
  state.SetItemsProcessed(state.iterations());
  node.shutdown();
}
BENCHMARK(BM_OneBlockBatchesAtTheTip)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A consumer that takes every block at once, for the synchronizer's own cost.
class AcceptingConsumer : public IObservableImpl<IBlockchainConsumerObserver, IBlockchainConsumer> {
public:
  SyncStart getSyncStart() override { return SyncStart{}; }
  const std::unordered_set<Crypto::Hash>& getKnownPoolTxIds() const override { return known; }
  void onBlockchainDetach(uint32_t) override {}
  uint32_t onNewBlocks(const ConsumerBlock*, uint32_t startHeight, uint32_t count) override {
    taken = startHeight + count;
    return count;
  }
  std::error_code onPoolUpdated(const std::vector<std::unique_ptr<ITransactionReader>>&,
                                const std::vector<Crypto::Hash>&) override {
    return {};
  }
  std::error_code addUnconfirmedTransaction(const ITransactionReader&) override { return {}; }
  void removeUnconfirmedTransaction(const Crypto::Hash&) override {}
  std::unordered_set<Crypto::Hash> known;
  std::atomic<uint32_t> taken{0};
};

std::vector<BlockShortEntry> synchronizerChain(uint32_t count, uint32_t transactionsPerBlock) {
  std::vector<BlockShortEntry> blocks;
  for (uint32_t i = 0; i < count; ++i) {
    BlockShortEntry entry;
    entry.blockHash = numberedHash(i);
    if (transactionsPerBlock != 0) {
      entry.hasBlock = true;
      entry.block.timestamp = 1000 + i;
      entry.block.baseTransaction.version = 1;
      entry.block.baseTransaction.inputs.push_back(BaseInput{i});
      TransactionOutput reward;
      reward.amount = 1000;
      reward.target = KeyOutput{};
      entry.block.baseTransaction.outputs.push_back(reward);
      for (uint32_t t = 1; t < transactionsPerBlock; ++t) {
        TransactionShortInfo info;
        info.transactionHash = numberedHash(100000000 + i * 100 + t);
        info.prefix = paymentPrefix(nullptr);
        entry.transactions.push_back(info);
      }
    }
    blocks.push_back(std::move(entry));
  }
  return blocks;
}

// One blockchain pass over the whole chain in one answer; items are blocks.
void BM_BlockchainPass(benchmark::State& state) {
  const uint32_t count = static_cast<uint32_t>(state.range(0));
  const uint32_t transactions = static_cast<uint32_t>(state.range(1));
  Testing::FakeNode node;
  node.setBlocks(synchronizerChain(count, transactions));
  node.setMaxBlocksPerAnswer(count);
  std::promise<void> ready;
  node.init([&](std::error_code) { ready.set_value(); });
  ready.get_future().wait();
  for (auto _ : state) {
    BlockchainSynchronizer synchronizer(node, silentLogger(), numberedHash(0));
    AcceptingConsumer consumer;
    synchronizer.addConsumer(&consumer);
    synchronizer.start();
    while (consumer.taken < count) {
      std::this_thread::yield();
    }
    synchronizer.stop();
  }
  state.SetItemsProcessed(state.iterations() * count);
  node.shutdown();
}
BENCHMARK(BM_BlockchainPass)->Args({10000, 0})->Args({1000, 10})->Unit(benchmark::kMillisecond)->UseRealTime();

// What a pass cannot avoid: the consumer blocks and their transaction readers, built alone.
void BM_BuildConsumerBlocks(benchmark::State& state) {
  std::vector<BlockShortEntry> entries =
      synchronizerChain(static_cast<uint32_t>(state.range(0)), static_cast<uint32_t>(state.range(1)));
  for (auto _ : state) {
    std::vector<ConsumerBlock> blocks;
    for (const BlockShortEntry& entry : entries) {
      ConsumerBlock block;
      block.blockHash = entry.blockHash;
      if (entry.hasBlock) {
        block.block = entry.block;
        block.transactions.push_back(createTransactionPrefix(entry.block.baseTransaction));
        for (const TransactionShortInfo& info : entry.transactions) {
          block.transactions.push_back(createTransactionPrefix(info.prefix, info.transactionHash));
        }
      }
      blocks.push_back(std::move(block));
    }
    benchmark::DoNotOptimize(blocks.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BuildConsumerBlocks)->Args({10000, 0})->Args({1000, 10})->Unit(benchmark::kMillisecond);

} // namespace
