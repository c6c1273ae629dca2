// The engine's synchronization handlers at size: an initial sync of a chain whose
// transactions each pay the wallet one output, through the real scan, beside the container's
// own balance call at the same size (every handler run asks it twice); and events per second
// through getEvent.

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <benchmark/benchmark.h>

#include "chain/CoinParametersBuilder.h"
#include "chain/ITransaction.h"
#include "chain/TransactionExtra.h"
#include "crypto/Keys.h"
#include "logging/NullLogger.h"
#include "node_access/FakeNode.h"
#include "support/RecordingLogger.h"
#include "system/Dispatcher.h"
#include "system/SleepTimer.h"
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

// The chain: genesis, then blocks of 100 transactions (the base one included) each paying
// the wallet one output, `outputs` in all.
std::vector<BlockShortEntry> payingChain(Testing::FakeNode& node, const Crypto::PublicKey& view,
                                         const Crypto::PublicKey& spend, size_t outputs) {
  std::vector<BlockShortEntry> chain(1);
  chain[0].blockHash = coin().genesisBlockHash();
  uint64_t timestamp = now();
  size_t made = 0;
  while (made < outputs) {
    uint32_t height = static_cast<uint32_t>(chain.size());
    BlockShortEntry entry;
    std::memcpy(entry.blockHash.data, &height, sizeof(height));
    entry.blockHash.data[31] = 0xbe;
    entry.hasBlock = true;
    entry.block.timestamp = timestamp;
    for (size_t i = 0; i < 100 && made < outputs; ++i, ++made) {
      Transaction transaction = payingOne(view, spend, 1000 + made, height, i == 0);
      Crypto::Hash hash = createTransactionPrefix(transaction)->getTransactionHash();
      node.setGlobalIndexes(hash, {static_cast<uint32_t>(made)});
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
    chain.push_back(std::move(entry));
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

void BM_InitialSyncThroughHandlers(benchmark::State& state) {
  const size_t outputs = static_cast<size_t>(state.range(0));
  double balanceSeconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::string path =
        (std::filesystem::temp_directory_path() / ("wallet-engine-bench-" + std::to_string(::getpid()))).string();
    std::filesystem::remove(path);
    std::filesystem::remove(path + ".lock");
    System::Dispatcher dispatcher;
    Testing::FakeNode node;
    Logging::NullLogger logger;
    BlockShortEntry genesis;
    genesis.blockHash = coin().genesisBlockHash();
    node.setBlocks({genesis});
    node.init([](std::error_code) {});
    {
      BenchWallet wallet(dispatcher, coin(), node, logger, 1);
      wallet.initialize(path, "bench");
      wallet.createAddress();
      drainUntilDone(dispatcher, wallet);
      std::vector<BlockShortEntry> chain =
          payingChain(node, wallet.getViewKey().publicKey, wallet.getAddressSpendKey(size_t(0)).publicKey, outputs);
      node.setBlocks(std::move(chain));
      state.ResumeTiming();

      node.notifyLocalBlockchainUpdated();
      drainUntilDone(dispatcher, wallet);
      while (wallet.getTransactionCount() < outputs) {
        drainUntilDone(dispatcher, wallet);
      }

      state.PauseTiming();
      auto started = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(wallet.container()->balance(0xFF01));
      balanceSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      wallet.shutdown();
    }
    std::filesystem::remove(path);
    std::filesystem::remove(path + ".lock");
    state.ResumeTiming();
  }
  state.counters["outputs"] = static_cast<double>(outputs);
  state.counters["per_output"] = benchmark::Counter(
      static_cast<double>(outputs), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["balance_call_s"] = balanceSeconds;
  // What the handlers' balance calls come to, from the anchor: two per transaction, on half
  // the final outputs on average.
  state.counters["balance_calls_s"] = balanceSeconds * static_cast<double>(outputs);
}
// The containers keep their balances running, so the time per output stays flat as N grows.
BENCHMARK(BM_InitialSyncThroughHandlers)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(50000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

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
