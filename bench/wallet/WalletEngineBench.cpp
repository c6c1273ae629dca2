// The engine's synchronization at size: a first scan of a chain whose transactions each pay the
// wallet one output, through the real scan and handlers, beside the curve work it cannot avoid
// and beside the container's own balance call at the same size (every handler run asks it
// twice); and events per second through getEvent.

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <unistd.h>

#include <benchmark/benchmark.h>

#include "chain/CoinParametersBuilder.h"
#include "chain/ITransaction.h"
#include "chain/TransactionExtra.h"
#include "crypto/Keys.h"
#include "logging/LoggerGroup.h"
#include "logging/NullLogger.h"
#include "node_access/FakeNode.h"
#include "support/RecordingLogger.h"
#include "system/Dispatcher.h"
#include "system/SleepTimer.h"
#include "transfers/ScanFloor.h"
#include "wallet/WalletGreen.h"

using namespace Quorvane;

namespace {

const CoinParameters& coin() {
  static Tests::RecordingLogger logger;
  static const CoinParameters parameters = CoinParametersBuilder(logger).build();
  return parameters;
}

class BenchWallet : public WalletGreen {
public:
  using WalletGreen::pushEvent;
  using WalletGreen::queuedEventCount;
  using WalletGreen::WalletGreen;

  ITransfersContainer* container() { return addressRecord(0).container; }
};

uint64_t now() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

Transaction payingOne(const Crypto::PublicKey& view, const Crypto::PublicKey& spend, uint64_t amount, uint32_t height,
                      bool base) {
  Transaction transaction;
  transaction.version = 1;
  if (base) {
    transaction.inputs.push_back(BaseInput{height});
  } else {
    KeyInput input;
    input.amount = amount + 1;
    input.keyOffsets = {1};
    Crypto::PublicKey image;
    Crypto::SecretKey ignored;
    Crypto::generateKeys(image, ignored);
    std::memcpy(input.keyImage.data, image.data, sizeof(image.data));
    transaction.inputs.push_back(input);
    transaction.signatures = {{Crypto::Signature{}}};
  }
  Crypto::PublicKey transactionPublic;
  Crypto::SecretKey transactionSecret;
  Crypto::generateKeys(transactionPublic, transactionSecret);
  addPublicKeyToExtra(transaction.extra, transactionPublic);
  Crypto::KeyDerivation derivation;
  Crypto::generateKeyDerivation(view, transactionSecret, derivation);
  KeyOutput output;
  Crypto::derivePublicKey(derivation, 0, spend, output.key);
  transaction.outputs.push_back(TransactionOutput{amount, output});
  return transaction;
}

// The engine's keys, fixed so that the chains built for them serve every round.
struct EngineKeys {
  Crypto::SecretKey viewSecret;
  Crypto::PublicKey viewPublic;
  Crypto::SecretKey spendSecret;
  Crypto::PublicKey spendPublic;
};

const EngineKeys& engineKeys() {
  static const EngineKeys keys = [] {
    EngineKeys made;
    Crypto::generateKeys(made.viewPublic, made.viewSecret);
    Crypto::generateKeys(made.spendPublic, made.spendSecret);
    return made;
  }();
  return keys;
}

// The chain: genesis, then blocks of 100 transactions (the base one included) each paying
// the wallet one output, `outputs` in all; with each transaction's public key and output key
// for the floor, and its global indexes for the node.
struct PayingChain {
  std::vector<BlockShortEntry> blocks;
  std::vector<Crypto::PublicKey> transactionKeys;
  std::vector<Crypto::PublicKey> outputKeys;
  std::vector<std::pair<Crypto::Hash, uint32_t>> globalIndexes;
};

const PayingChain& payingChain(size_t outputs) {
  static std::map<size_t, PayingChain> chains;
  auto found = chains.find(outputs);
  if (found != chains.end()) {
    return found->second;
  }
  PayingChain& chain = chains[outputs];
  chain.blocks.resize(1);
  chain.blocks[0].blockHash = coin().genesisBlockHash();
  uint64_t timestamp = now();
  size_t made = 0;
  while (made < outputs) {
    uint32_t height = static_cast<uint32_t>(chain.blocks.size());
    BlockShortEntry entry;
    std::memcpy(entry.blockHash.data, &height, sizeof(height));
    entry.blockHash.data[31] = 0xbe;
    entry.hasBlock = true;
    entry.block.timestamp = timestamp;
    for (size_t i = 0; i < 100 && made < outputs; ++i, ++made) {
      Transaction transaction =
          payingOne(engineKeys().viewPublic, engineKeys().spendPublic, 1000 + made, height, i == 0);
      auto prefix = createTransactionPrefix(transaction);
      Crypto::Hash hash = prefix->getTransactionHash();
      chain.transactionKeys.push_back(prefix->getTransactionPublicKey());
      chain.outputKeys.push_back(std::get<KeyOutput>(transaction.outputs[0].target).key);
      chain.globalIndexes.emplace_back(hash, static_cast<uint32_t>(made));
      if (i == 0) {
        entry.block.baseTransaction = transaction;
      } else {
        TransactionShortInfo info;
        info.transactionHash = hash;
        info.prefix = transaction;
        entry.transactions.push_back(info);
        entry.block.transactionHashes.push_back(hash);
      }
    }
    chain.blocks.push_back(std::move(entry));
  }
  return chain;
}

bool pumpUntil(System::Dispatcher& dispatcher, const std::function<bool()>& condition) {
  System::SleepTimer timer(dispatcher);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(30);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    timer.sleep(std::chrono::milliseconds(1));
  }
  return true;
}

void drainUntilDone(System::Dispatcher& dispatcher, BenchWallet& wallet) {
  bool done = false;
  pumpUntil(dispatcher, [&] {
    while (!done && wallet.queuedEventCount() != 0) {
      done = wallet.getEvent().type == WalletEventKind::SYNC_DONE;
    }
    return done;
  });
}

// What the scan of one paying transaction cannot avoid: its derivation, the underive of its
// output, and the output's one-time secret and key image; on `threads` threads taking the
// transactions in turn, as the scan's pool does.
Bench::Spent floorOf(const PayingChain& chain, size_t threads) {
  const EngineKeys& keys = engineKeys();
  return Bench::floorInTurn(chain.transactionKeys.size(), threads, [&](size_t transaction) {
    Crypto::KeyDerivation derivation;
    Crypto::generateKeyDerivation(chain.transactionKeys[transaction], keys.viewSecret, derivation);
    Crypto::PublicKey spendKey;
    benchmark::DoNotOptimize(Crypto::underivePublicKey(derivation, 0, chain.outputKeys[transaction], spendKey));
    Crypto::SecretKey secret;
    Crypto::deriveSecretKey(derivation, 0, keys.spendSecret, secret);
    Crypto::KeyImage image;
    Crypto::generateKeyImage(chain.outputKeys[transaction], secret, image);
    benchmark::DoNotOptimize(image);
  });
}

// One first scan through the engine, from the node's notification until the wallet holds every
// transaction and its events are drained.
Bench::Spent engineScan(const PayingChain& chain, size_t outputs, Logging::LogLevel logLevel, double& balanceSeconds) {
  std::string path =
      (std::filesystem::temp_directory_path() / ("wallet-engine-bench-" + std::to_string(::getpid()))).string();
  std::filesystem::remove(path);
  std::filesystem::remove(path + ".lock");
  System::Dispatcher dispatcher;
  Testing::FakeNode node;
  // Every line the engine writes at the level is formatted, as for a log file, then dropped.
  Logging::NullLogger sink;
  Logging::LoggerGroup logger(logLevel);
  logger.addLogger(sink);
  node.setBlocks({chain.blocks[0]});
  for (const auto& [hash, index] : chain.globalIndexes) {
    node.setGlobalIndexes(hash, {index});
  }
  node.init([](std::error_code) {});
  Bench::Spent spent;
  {
    BenchWallet wallet(dispatcher, coin(), node, logger, 1);
    wallet.initializeWithViewKey(path, "bench", engineKeys().viewSecret);
    wallet.createAddress(engineKeys().spendSecret);
    drainUntilDone(dispatcher, wallet);
    node.setBlocks(chain.blocks);

    const double cpuStart = Bench::processCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    node.notifyLocalBlockchainUpdated();
    drainUntilDone(dispatcher, wallet);
    while (wallet.getTransactionCount() < outputs) {
      drainUntilDone(dispatcher, wallet);
    }
    spent.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    spent.cpuSeconds = Bench::processCpuSeconds() - cpuStart;

    auto started = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(wallet.container()->balance(0xFF01));
    balanceSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    wallet.shutdown();
  }
  node.shutdown();
  std::filesystem::remove(path);
  std::filesystem::remove(path + ".lock");
  return spent;
}

// A wallet's first scan with every output owned, through the engine (node access, both
// synchronizers, the consumer, the containers, the engine's handlers and events), beside its
// floor on as many threads as the engine's scan pool (one per hardware thread). Each iteration
// is one round of both, which goes first alternating; the figures are the medians over the
// rounds and the spread of the ratios, by wall time and by the process's processor time (the
// latter shows the work outside the floor whatever the machine's load).
void BM_InitialSyncThroughHandlers(benchmark::State& state) {
  const size_t outputs = static_cast<size_t>(state.range(0));
  const Logging::LogLevel logLevel = static_cast<Logging::LogLevel>(state.range(1));
  const size_t threads = std::max(1u, std::thread::hardware_concurrency());
  const PayingChain& chain = payingChain(outputs);
  double balanceSeconds = 0;
  std::vector<double> engineWall, floorWall, wallRatios, engineCpu, floorCpu, cpuRatios;
  bool floorFirst = false;
  for (auto _ : state) {
    Bench::Spent floor;
    if (floorFirst) {
      floor = floorOf(chain, threads);
    }
    Bench::Spent engine = engineScan(chain, outputs, logLevel, balanceSeconds);
    if (!floorFirst) {
      floor = floorOf(chain, threads);
    }
    floorFirst = !floorFirst;
    state.SetIterationTime(engine.wallSeconds);
    engineWall.push_back(engine.wallSeconds);
    floorWall.push_back(floor.wallSeconds);
    wallRatios.push_back(engine.wallSeconds / floor.wallSeconds);
    engineCpu.push_back(engine.cpuSeconds);
    floorCpu.push_back(floor.cpuSeconds);
    cpuRatios.push_back(engine.cpuSeconds / floor.cpuSeconds);
  }
  const double perOutput = 1e6 / static_cast<double>(outputs);
  state.counters["outputs"] = static_cast<double>(outputs);
  state.counters["threads"] = static_cast<double>(threads);
  state.counters["engine us/output"] = Bench::median(engineWall) * perOutput;
  state.counters["floor us/output"] = Bench::median(floorWall) * perOutput;
  state.counters["ratio"] = Bench::median(wallRatios);
  state.counters["ratio lo"] = *std::min_element(wallRatios.begin(), wallRatios.end());
  state.counters["ratio hi"] = *std::max_element(wallRatios.begin(), wallRatios.end());
  state.counters["engine cpu us/output"] = Bench::median(engineCpu) * perOutput;
  state.counters["floor cpu us/output"] = Bench::median(floorCpu) * perOutput;
  state.counters["cpu ratio"] = Bench::median(cpuRatios);
  state.counters["cpu ratio lo"] = *std::min_element(cpuRatios.begin(), cpuRatios.end());
  state.counters["cpu ratio hi"] = *std::max_element(cpuRatios.begin(), cpuRatios.end());
  // What the handlers' balance calls come to, from the anchor: two per transaction, on half
  // the final outputs on average.
  state.counters["balance_calls_s"] = balanceSeconds * static_cast<double>(outputs);
}
// The containers keep their balances running, so the time per output stays flat as N grows.
// At the wallet service's default log level (INFO, 3), and at TRACE (5), where every line of the
// scan is formatted.
BENCHMARK(BM_InitialSyncThroughHandlers)
    ->ArgNames({"outputs", "log_level"})
    ->Args({1000, Logging::INFO})
    ->Args({10000, Logging::INFO})
    ->Args({50000, Logging::INFO})
    ->Args({10000, Logging::TRACE})
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

void BM_GetEvent(benchmark::State& state) {
  std::string path =
      (std::filesystem::temp_directory_path() / ("wallet-event-bench-" + std::to_string(::getpid()))).string();
  std::filesystem::remove(path);
  System::Dispatcher dispatcher;
  Testing::FakeNode node;
  Logging::NullLogger logger;
  BlockShortEntry genesis;
  genesis.blockHash = coin().genesisBlockHash();
  node.setBlocks({genesis});
  {
    BenchWallet wallet(dispatcher, coin(), node, logger, 1);
    wallet.initialize(path, "bench");
    WalletEvent event;
    event.type = WalletEventKind::TRANSACTION_ADDED;
    const size_t batch = 1000;
    for (auto _ : state) {
      for (size_t i = 0; i < batch; ++i) {
        event.transactionCreated.transactionIndex = i;
        wallet.pushEvent(event);
      }
      while (wallet.queuedEventCount() != 0) {
        benchmark::DoNotOptimize(wallet.getEvent());
      }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * batch));
    wallet.shutdown();
  }
  std::filesystem::remove(path);
  std::filesystem::remove(path + ".lock");
}
BENCHMARK(BM_GetEvent);

}
