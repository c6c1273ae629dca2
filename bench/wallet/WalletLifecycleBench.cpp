// The engine's load and save at size beside the one password key derivation that every load
// pays; adding addresses one call at a time against one list; the peak memory of a save.

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <benchmark/benchmark.h>

#include "chain/CoinParametersBuilder.h"
#include "crypto/Keys.h"
#include "logging/NullLogger.h"
#include "node_access/FakeNode.h"
#include "support/RecordingLogger.h"
#include "system/Dispatcher.h"
#include "wallet/WalletContainer.h"
#include "wallet/WalletGreen.h"

using namespace Quorvane;

namespace {

// Times whole wallets working on a temporary file, over a fake node that serves a single block.
// Fixture owns what a wallet is built from, and SizedWallet adds a way to fill in history without
// scanning. The load and save benchmarks get their file from makeWallet and open it again with the
// same password; the others start from a new wallet. A wallet is shut down before its fixture goes
// away or another wallet opens the file. The coin parameters are built once and shared, and their
// logger is declared first so that it is destroyed after them.
const CoinParameters& coin() {
  static Tests::RecordingLogger logger;
  static const CoinParameters parameters = CoinParametersBuilder(logger).build();
  return parameters;
}

class SizedWallet : public WalletGreen {
public:
  using WalletGreen::WalletGreen;

  // Confirmed history as a scan would leave it: two transfers per transaction.
  void addHistory(size_t count) {
    // Needs an existing address at index 0, so callers create addresses before adding history.
    const std::string address = getAddress(0);
    for (size_t i = 0; i < count; ++i) {
      WalletTransaction transaction;
      std::memcpy(transaction.hash.data, &i, sizeof(i));
      // The index fills the leading bytes and this fixed last byte keeps the hash of index 0 from
      // being all zeros.
      transaction.hash.data[31] = 0x77;
      transaction.state = WalletTransactionState::SUCCEEDED;
      // Ten transactions share a block, starting at height 1: indexes 0 to 9 give 1, index 10
      // gives 2 and index 99,999 gives 10,000.
      transaction.blockHeight = static_cast<uint32_t>(i / 10 + 1);
      transaction.timestamp = 1700000000 + i;
      transaction.totalAmount = 1000 + static_cast<int64_t>(i);
      transaction.extra = std::string(40, 'e');
      TransactionTransfer in;
      in.address = address;
      in.amount = transaction.totalAmount;
      TransactionTransfer out;
      out.amount = -1;
      addStoredTransaction(transaction, {in, out});
    }
  }
};

// Wallets are built over these members, so a fixture is declared before its wallet and thus
// destroyed after it. The path depends on the process id alone, so successive fixtures reuse it
// and must not overlap; cleaning at both ends gives the next one a fresh start.
struct Fixture {
  Fixture()
      : path((std::filesystem::temp_directory_path() / ("wallet-life-bench-" + std::to_string(::getpid()))).string()) {
    BlockShortEntry genesis;
    genesis.blockHash = coin().genesisBlockHash();
    node.setBlocks({genesis});
    node.init([](std::error_code) {});
    clean();
  }
  ~Fixture() { clean(); }
  void clean() {
    for (const char* suffix : {"", ".lock", ".bak", ".tmp"}) {
      // Removing a file that does not exist is not an error, so this also works before anything
      // was saved.
      std::filesystem::remove(path + suffix);
    }
  }
  std::vector<Crypto::SecretKey> secrets(size_t count) {
    std::vector<Crypto::SecretKey> keys(count);
    for (auto& key : keys) {
      Crypto::PublicKey ignored;
      Crypto::generateKeys(ignored, key);
    }
    return keys;
  }

  std::string path;
  System::Dispatcher dispatcher;
  Testing::FakeNode node;
  Logging::NullLogger logger;
};

// The wallet of the load and save figures: 1 000 addresses, `transactions` transactions.
void makeWallet(Fixture& fixture, size_t transactions) {
  SizedWallet wallet(fixture.dispatcher, coin(), fixture.node, fixture.logger, 1);
  wallet.initialize(fixture.path, "bench");
  wallet.createAddressList(fixture.secrets(1000));
  wallet.addHistory(transactions);
  // Writes the added history to the file, which is what the callers then load and measure.
  wallet.save(WalletSaveLevel::SAVE_EVERYTHING, "");
  wallet.shutdown();
}

void BM_DeriveContainerKey(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(deriveContainerKey("bench"));
  }
}
BENCHMARK(BM_DeriveContainerKey)->Unit(benchmark::kMillisecond);

void BM_Load(benchmark::State& state) {
  Fixture fixture;
  makeWallet(fixture, static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    SizedWallet wallet(fixture.dispatcher, coin(), fixture.node, fixture.logger, 1);
    wallet.load(fixture.path, "bench");
    // Shutdown is kept off the clock but must still happen here, because the next pass loads the
    // same file.
    state.PauseTiming();
    wallet.shutdown();
    state.ResumeTiming();
  }
  state.counters["file_bytes"] = static_cast<double>(std::filesystem::file_size(fixture.path));
}
BENCHMARK(BM_Load)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_Save(benchmark::State& state) {
  Fixture fixture;
  makeWallet(fixture, static_cast<size_t>(state.range(0)));
  SizedWallet wallet(fixture.dispatcher, coin(), fixture.node, fixture.logger, 1);
  // Loaded once outside the loop, so the key derivation of a load is not part of the save figure.
  wallet.load(fixture.path, "bench");
  for (auto _ : state) {
    wallet.save(WalletSaveLevel::SAVE_EVERYTHING, "");
  }
  wallet.shutdown();
}
BENCHMARK(BM_Save)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_CreateAddressOneByOne(benchmark::State& state) {
  const size_t count = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    // The fixture, the empty wallet and the key generation are set up off the clock, leaving the
    // createAddress calls to be timed.
    state.PauseTiming();
    Fixture fixture;
    SizedWallet wallet(fixture.dispatcher, coin(), fixture.node, fixture.logger, 1);
    wallet.initialize(fixture.path, "bench");
    std::vector<Crypto::SecretKey> keys = fixture.secrets(count);
    state.ResumeTiming();
    for (const auto& key : keys) {
      wallet.createAddress(key);
    }
    state.PauseTiming();
    wallet.shutdown();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_CreateAddressOneByOne)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_CreateAddressList(benchmark::State& state) {
  const size_t count = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    Fixture fixture;
    SizedWallet wallet(fixture.dispatcher, coin(), fixture.node, fixture.logger, 1);
    wallet.initialize(fixture.path, "bench");
    std::vector<Crypto::SecretKey> keys = fixture.secrets(count);
    state.ResumeTiming();
    // The same number of keys as in the one-by-one case, handed over in a single call.
    wallet.createAddressList(keys);
    state.PauseTiming();
    wallet.shutdown();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_CreateAddressList)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);

// Returns the number of a /proc/self/status field, or 0 if the file or the field is absent. For a
// line "VmRSS:   5120 kB", the text after the colon goes to stoull, which skips the blanks and
// stops before the unit, giving 5120.
uint64_t statusKib(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) {
      return std::stoull(line.substr(field.size() + 1));
    }
  }
  return 0;
}

// The peak resident memory a save adds (the kernel's peak is reset just before it).
void BM_SavePeakMemory(benchmark::State& state) {
  Fixture fixture;
  SizedWallet wallet(fixture.dispatcher, coin(), fixture.node, fixture.logger, 1);
  wallet.initialize(fixture.path, "bench");
  wallet.createAddress();
  wallet.addHistory(static_cast<size_t>(state.range(0)));
  uint64_t added = 0;
  for (auto _ : state) {
    // Writing 5 makes Linux reset the peak (VmHWM) to the current resident size. The temporary
    // stream is closed at the end of this statement, so the reset has taken place before the next
    // line reads the baseline.
    std::ofstream("/proc/self/clear_refs") << "5";
    uint64_t before = statusKib("VmRSS");
    wallet.save(WalletSaveLevel::SAVE_EVERYTHING, "");
    uint64_t peak = statusKib("VmHWM");
    // The guard avoids unsigned wraparound when the peak reads below the baseline: 90 against 100
    // gives 0. The largest pass is kept, so 500, 300 and 450 report 500.
    added = std::max(added, peak > before ? peak - before : 0);
  }
  state.counters["peak_added_kib"] = static_cast<double>(added);
  state.counters["file_bytes"] = static_cast<double>(std::filesystem::file_size(fixture.path));
  wallet.shutdown();
}
BENCHMARK(BM_SavePeakMemory)->Arg(100000)->Iterations(3)->Unit(benchmark::kMillisecond);

}
