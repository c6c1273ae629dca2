// The cost of sending: a whole transfer (checks, selection, rings from the node, signing,
// store and relay) over wallets of 1,000 and 100,000 outputs and of 1 and 10,000 addresses at
// mixin 0, 3 and 10, beside its floor measured in the same run, ring signatures for the same
// input count and ring size; the selection alone against the outputs held; fusion
// transactions at mixin 0, 3, 10 and 34. The wallets scan a chain served by the fake node of
// the node access tests, so their outputs are real container entries.

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <unistd.h>

#include <benchmark/benchmark.h>

#include "chain/CachedTransaction.h"
#include "chain/CoinParametersBuilder.h"
#include "chain/TransactionExtra.h"
#include "crypto/Hash.h"
#include "crypto/Keys.h"
#include "crypto/RingSignature.h"
#include "logging/NullLogger.h"
#include "node_access/FakeNode.h"
#include "system/Dispatcher.h"
#include "system/SleepTimer.h"
#include "wallet/WalletGreen.h"

using namespace Quorvane;

namespace {

Crypto::Hash numberedHash(uint32_t number, uint8_t kind) {
  Crypto::Hash hash = {};
  hash.data[0] = kind;
  std::memcpy(hash.data + 1, &number, sizeof(number));
  return hash;
}

// A wallet of `addressCount` addresses holding `outputCount` unlocked outputs of `amount`, dealt
// round the addresses, after a real scan.
struct Fixture {
  Fixture(size_t outputCount, size_t addressCount, uint64_t amount) : coin(CoinParametersBuilder(logger).build()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "transfer-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      std::abort();
    }
    folder = pattern;

    Crypto::PublicKey viewPublic;
    Crypto::SecretKey viewSecret;
    Crypto::generateKeys(viewPublic, viewSecret);
    std::vector<Crypto::SecretKey> spendSecrets(addressCount);
    std::vector<Crypto::PublicKey> spendPublics(addressCount);
    for (size_t i = 0; i < addressCount; ++i) {
      Crypto::generateKeys(spendPublics[i], spendSecrets[i]);
    }

    serve(outputCount, amount, viewPublic, spendPublics);
    // Ring members: valid keys at global indexes far from the wallet's own.
    for (uint32_t i = 0; i < 64; ++i) {
      Crypto::PublicKey key;
      Crypto::SecretKey ignored;
      Crypto::generateKeys(key, ignored);
      decoys.push_back({10000000 + i * 1000, key});
    }
    node.setRandomOutputsAnswer(
        [this](const std::vector<uint64_t>& amounts, uint16_t count,
               std::vector<COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS_outs_for_amount>& result) {
          for (uint64_t requested : amounts) {
            COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS_outs_for_amount entry;
            entry.amount = requested;
            entry.outs.assign(decoys.begin(), decoys.begin() + std::min<size_t>(count, decoys.size()));
            result.push_back(std::move(entry));
          }
          return std::error_code();
        });
    std::promise<void> ready;
    node.init([&](std::error_code) { ready.set_value(); });
    ready.get_future().get();

    wallet = std::make_unique<WalletGreen>(dispatcher, coin, node, logger, 1);
    wallet->initializeWithViewKey((folder / "bench.wallet").string(), "bench", viewSecret);
    addresses = wallet->createAddressList(spendSecrets);
    System::SleepTimer timer(dispatcher);
    const uint64_t expected = amount * outputCount;
    while (wallet->getActualBalance() != expected) {
      timer.sleep(std::chrono::milliseconds(20));
    }
  }

  ~Fixture() {
    wallet->shutdown();
    wallet.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  void serve(size_t outputCount, uint64_t amount, const Crypto::PublicKey& viewPublic,
             const std::vector<Crypto::PublicKey>& spendPublics) {
    std::vector<BlockShortEntry> blocks;
    BlockShortEntry genesis;
    genesis.blockHash = coin.genesisBlockHash();
    blocks.push_back(genesis);

    // Block 1 holds the payments, at most 10,000 outputs a transaction; the blocks after it
    // unlock them.
    uint32_t globalIndex = 0;
    for (uint32_t height = 1; height <= 6; ++height) {
      BlockShortEntry entry;
      entry.blockHash = numberedHash(height, 1);
      entry.hasBlock = true;
      entry.block.majorVersion = 1;
      entry.block.timestamp = 1700000000 + height * 240;
      entry.block.previousBlockHash = blocks.back().blockHash;
      Transaction& base = entry.block.baseTransaction;
      base.version = 1;
      base.unlockTime = height + 10;
      base.inputs.push_back(BaseInput{height});
      Crypto::PublicKey key;
      Crypto::SecretKey ignored;
      Crypto::generateKeys(key, ignored);
      base.outputs.push_back(TransactionOutput{1000, KeyOutput{key}});
      Crypto::generateKeys(key, ignored);
      addPublicKeyToExtra(base.extra, key);
      node.setGlobalIndexes(CachedTransaction(Transaction(base)).getTransactionHash(), {height});

      for (size_t first = 0; height == 1 && first < outputCount; first += 10000) {
        size_t count = std::min<size_t>(10000, outputCount - first);
        TransactionPrefix prefix;
        prefix.version = 1;
        Crypto::PublicKey transactionPublic;
        Crypto::SecretKey transactionSecret;
        Crypto::generateKeys(transactionPublic, transactionSecret);
        addPublicKeyToExtra(prefix.extra, transactionPublic);
        KeyInput input;
        input.amount = amount * count + 1;
        input.keyOffsets = {7};
        input.keyImage.data[0] = 9;
        input.keyImage.data[1] = static_cast<uint8_t>(first / 10000);
        prefix.inputs.push_back(input);
        Crypto::KeyDerivation derivation;
        Crypto::generateKeyDerivation(viewPublic, transactionSecret, derivation);
        std::vector<uint32_t> indexes;
        for (size_t i = 0; i < count; ++i) {
          Crypto::PublicKey outputKey;
          Crypto::derivePublicKey(derivation, i, spendPublics[(first + i) % spendPublics.size()], outputKey);
          prefix.outputs.push_back(TransactionOutput{amount, KeyOutput{outputKey}});
          indexes.push_back(globalIndex++);
        }
        Crypto::Hash hash = numberedHash(static_cast<uint32_t>(first / 10000), 2);
        node.setGlobalIndexes(hash, indexes);
        entry.transactions.push_back({hash, prefix});
      }
      blocks.push_back(std::move(entry));
    }
    node.setBlocks(std::move(blocks));
  }

  Logging::NullLogger logger;
  CoinParameters coin;
  System::Dispatcher dispatcher;
  Testing::FakeNode node;
  std::filesystem::path folder;
  std::vector<COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS_out_entry> decoys;
  std::unique_ptr<WalletGreen> wallet;
  std::vector<std::string> addresses;
};

std::string strangerAddress(const CoinParameters& coin) {
  AccountAddress address;
  Crypto::SecretKey ignored;
  Crypto::generateKeys(address.spendPublicKey, ignored);
  Crypto::generateKeys(address.viewPublicKey, ignored);
  return coin.formatAccountAddress(address);
}

// Fixtures live for the whole run: a scan of 100,000 outputs is not part of any figure.
Fixture& fixtureOf(size_t outputs, size_t addresses, uint64_t amount) {
  static std::map<std::tuple<size_t, size_t, uint64_t>, std::unique_ptr<Fixture>> fixtures;
  auto& slot = fixtures[{outputs, addresses, amount}];
  if (!slot) {
    slot = std::make_unique<Fixture>(outputs, addresses, amount);
  }
  return *slot;
}

// Each transfer pays one output's worth less the fee from the first address: one input, its
// change sent back there.
void BM_Transfer(benchmark::State& state) {
  Fixture& f = fixtureOf(static_cast<size_t>(state.range(0)), static_cast<size_t>(state.range(1)), 1000);
  TransferRequest request;
  request.destinations = {{strangerAddress(f.coin), 500}};
  request.fee = 100;
  request.mixin = static_cast<uint16_t>(state.range(2));
  request.changeDestination = f.addresses[0];
  for (auto _ : state) {
    benchmark::DoNotOptimize(f.wallet->transfer(request));
  }
  state.SetLabel("1 input, ring of " + std::to_string(request.mixin + 1));
}

// The floor: the ring signature of the same single input and ring size.
void BM_RingSignature(benchmark::State& state) {
  const size_t ringSize = static_cast<size_t>(state.range(0)) + 1;
  std::vector<Crypto::PublicKey> keys(ringSize);
  Crypto::SecretKey realSecret;
  for (size_t i = 0; i < ringSize; ++i) {
    Crypto::SecretKey secret;
    Crypto::generateKeys(keys[i], secret);
    if (i == 0) {
      realSecret = secret;
    }
  }
  std::vector<const Crypto::PublicKey*> pointers;
  for (const auto& key : keys) {
    pointers.push_back(&key);
  }
  Crypto::KeyImage image;
  Crypto::generateKeyImage(keys[0], realSecret, image);
  Crypto::Hash prefixHash = numberedHash(1, 3);
  std::vector<Crypto::Signature> signatures(ringSize);
  for (auto _ : state) {
    bool ok =
        Crypto::generateRingSignature(prefixHash, image, pointers.data(), ringSize, realSecret, 0, signatures.data());
    benchmark::DoNotOptimize(ok);
  }
}

// Selection alone over synthetic outputs: one draw covers the need, whatever is held.
void BM_SelectTransfers(benchmark::State& state) {
  SpendableOutputs source;
  WalletRecord record;
  source.wallet = &record;
  for (int64_t i = 0; i < state.range(0); ++i) {
    OutputRecord output;
    output.amount = 1000;
    output.globalOutputIndex = static_cast<uint32_t>(i);
    source.outputs.push_back(output);
  }
  std::vector<SpendableOutputs> sources{source};
  for (auto _ : state) {
    std::vector<SelectedOutput> selected;
    benchmark::DoNotOptimize(WalletTransactionBuilder::selectTransfers(600, false, 1, sources, selected));
  }
}

// One fusion transaction of as many outputs of 100 as fit at the mixin.
void BM_Fusion(benchmark::State& state) {
  Fixture& f = fixtureOf(100000, 1, 100);
  const uint16_t mixin = static_cast<uint16_t>(state.range(0));
  for (auto _ : state) {
    size_t index = f.wallet->createFusionTransaction(1000, mixin, {}, "");
    if (index == WALLET_INVALID_TRANSACTION_ID) {
      state.SkipWithError("the wallet ran out of outputs to merge");
      break;
    }
  }
  state.SetLabel(std::to_string(f.coin.approximateMaximumInputCount(f.coin.fusionTransactionMaxSize(), 4, mixin)) +
                 " inputs");
}

}

BENCHMARK(BM_Transfer)
    ->ArgNames({"outputs", "addresses", "mixin"})
    ->Args({1000, 1, 0})
    ->Args({1000, 1, 3})
    ->Args({1000, 1, 10})
    ->Args({100000, 1, 0})
    ->Args({100000, 1, 3})
    ->Args({100000, 1, 10})
    ->Args({10000, 10000, 0})
    ->Args({10000, 10000, 3})
    ->Args({10000, 10000, 10})
    ->Iterations(100)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RingSignature)->ArgName("mixin")->Arg(0)->Arg(3)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SelectTransfers)->ArgName("outputs")->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Fusion)->ArgName("mixin")->Arg(0)->Arg(3)->Arg(10)->Arg(34)->Iterations(5)->Unit(benchmark::kMillisecond);
