// Conversion of an old (version 5) wallet file beside a load of the container it becomes,
// both through the engine's load: the difference is the old format's decryption field by
// field and the writes of the new file and its backup.

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <unistd.h>

#include <benchmark/benchmark.h>

#include "chain/CoinParametersBuilder.h"
#include "crypto/Keys.h"
#include "logging/NullLogger.h"
#include "node_access/FakeNode.h"
#include "system/Dispatcher.h"
#include "wallet/LegacyWalletWriter.h"
#include "wallet/WalletGreen.h"

using namespace Quorvane;

namespace {

// Times two paths through one fixture, which builds the bytes of an old wallet once in memory and
// owns a temporary folder for the file. One benchmark puts those bytes back on disk before each
// timed load, so each iteration converts again. The other converts once, untimed, and then loads
// the result repeatedly. Both must call putOldFile before the first load, since the constructor
// writes no wallet file.
const char PASSWORD[] = "bench";
constexpr size_t TRANSACTIONS = 10000;
constexpr size_t ADDRESSES = 100;

struct ConversionFixture {
  ConversionFixture() : coin(CoinParametersBuilder(logger).build()) {
    // mkdtemp overwrites the trailing X characters in place, so the path has to be a mutable
    // string; each fixture gets its own folder.
    std::string pattern = (std::filesystem::temp_directory_path() / "conversion-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      std::abort();
    }
    folder = pattern;
    path = (folder / "old.wallet").string();

    WalletTest::LegacyFile file;
    file.version = 5;
    Crypto::generateKeys(file.viewPublicKey, file.viewSecretKey);
    for (size_t i = 0; i < ADDRESSES; ++i) {
      WalletTest::LegacyFile::Address address;
      Crypto::generateKeys(address.spendPublicKey, address.spendSecretKey);
      address.creationTimestamp = 1700000000 + i;
      file.addresses.push_back(address);
    }
    file.details = true;
    file.cache = true;
    for (size_t i = 0; i < TRANSACTIONS; ++i) {
      WalletTest::LegacyFile::Transaction transaction;
      // The index fills the leading bytes of the hash, which keeps the hashes distinct.
      std::memcpy(transaction.hash.data, &i, sizeof(i));
      transaction.blockHeight = static_cast<uint32_t>(i);
      transaction.timestamp = 1700000000 + i;
      // The cast comes before the minus because i is unsigned and negating it directly would wrap.
      transaction.totalAmount = -static_cast<int64_t>(i * 1000);
      transaction.extra = std::string(40, 'e');
      file.transactions.push_back(transaction);
      // For i = 205 the pair is -205000 to "address 5" and +184500 with an empty address.
      file.transfers.push_back({i, "address " + std::to_string(i % ADDRESSES), -static_cast<int64_t>(i * 1000), 0});
      file.transfers.push_back({i, "", static_cast<int64_t>(i * 900), 0});
    }
    // The state of a synchronizer that has seen nothing yet.
    {
      Testing::FakeNode node;
      BlockchainSynchronizer blockchain(node, logger, coin.genesisBlockHash());
      TransfersSyncronizer transfers(coin, logger, blockchain, node, 1);
      std::ostringstream state;
      transfers.save(state);
      file.transfersSynchronizerState = state.str();
    }
    // The key comes from the same password that load() passes, so the wallet can decrypt these
    // bytes.
    oldBytes = WalletTest::writeLegacyFile(file, deriveContainerKey(PASSWORD));
  }

  ~ConversionFixture() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  void putOldFile() {
    std::error_code ignored;
    std::filesystem::remove(path + ".backup", ignored);
    // The temporary stream closes at the end of the statement, so the bytes are flushed before
    // load() opens the path.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << oldBytes;
  }

  // A fresh wallet each time, so its construction, shutdown and destruction count in the measured
  // time too.
  void load() {
    WalletGreen wallet(dispatcher, coin, node, logger, 1);
    wallet.load(path, PASSWORD);
    wallet.shutdown();
  }

  // Declared before coin, whose initializer uses it: members are initialized in declaration order.
  Logging::NullLogger logger;
  CoinParameters coin;
  System::Dispatcher dispatcher;
  Testing::FakeNode node;
  std::filesystem::path folder;
  std::string path;
  std::string oldBytes;
};

void BM_ConvertVersion5File(benchmark::State& state) {
  ConversionFixture fixture;
  for (auto _ : state) {
    // Restoring the file stays off the clock; without it, later iterations would load the
    // container left by the first.
    state.PauseTiming();
    fixture.putOldFile();
    state.ResumeTiming();
    fixture.load();
  }
  state.counters["transactions"] = TRANSACTIONS;
  state.counters["addresses"] = ADDRESSES;
}
BENCHMARK(BM_ConvertVersion5File)->Unit(benchmark::kMillisecond);

void BM_LoadConvertedContainer(benchmark::State& state) {
  ConversionFixture fixture;
  fixture.putOldFile();
  fixture.load();
  for (auto _ : state) {
    fixture.load();
  }
  state.counters["transactions"] = TRANSACTIONS;
  state.counters["addresses"] = ADDRESSES;
}
BENCHMARK(BM_LoadConvertedContainer)->Unit(benchmark::kMillisecond);

}
