// The wallet service's answers on a container with 1,000 addresses: the whole-wallet and
// one-address balance and the address list, each a full call through the operation frame.

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <benchmark/benchmark.h>

#include "chain/CoinParametersBuilder.h"
#include "crypto/Keys.h"
#include "logging/NullLogger.h"
#include "node_access/FakeNode.h"
#include "payment_gate/WalletService.h"
#include "system/Dispatcher.h"
#include "wallet/WalletGreen.h"

using namespace Quorvane;

namespace {

// Generates a container in a temporary folder, opens a wallet and a service on it, then fills it
// up to addressCount addresses. The count must be at least 1, because the key vector is sized by
// addressCount - 1.
struct Fixture {
  explicit Fixture(size_t addressCount) : coin(CoinParametersBuilder(logger).build()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "service-bench-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so it needs a writable string, and folder
    // can be set only after it returns.
    if (mkdtemp(pattern.data()) == nullptr) {
      std::abort();
    }
    folder = pattern;
    settings.containerFile = (folder / "bench.wallet").string();
    settings.containerPassword = "bench";
    PaymentService::generateNewWallet(coin, settings, logger, dispatcher);
    wallet = std::make_unique<WalletGreen>(dispatcher, coin, node, logger, 1);
    service =
        std::make_unique<PaymentService::WalletService>(coin, dispatcher, node, *wallet, *wallet, settings, logger);
    service->init();
    // The generated container already has its first address, so 999 keys bring it to 1,000.
    std::vector<Crypto::SecretKey> keys(addressCount - 1);
    for (auto& key : keys) {
      Crypto::PublicKey ignored;
      Crypto::generateKeys(ignored, key);
    }
    wallet->createAddressList(keys);
    // An address from the middle of the list, index 500 of 1,000, so that a one-address query is
    // not measured on the first or last entry.
    address = wallet->getAddress(addressCount / 2);
  }
  // The service refers to the wallet and so goes first; the folder is removed once both are gone.
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  ~Fixture() {
    service.reset();
    wallet.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  // Members are initialized in this order, and the coin's builder uses the logger, so the logger
  // has to stay above coin.
  Logging::NullLogger logger;
  CoinParameters coin;
  System::Dispatcher dispatcher;
  Testing::FakeNode node;
  std::filesystem::path folder;
  PaymentService::WalletServiceSettings settings;
  std::unique_ptr<WalletGreen> wallet;
  std::unique_ptr<PaymentService::WalletService> service;
  std::string address;
};

// Built on the first call and then shared by the three benchmarks. Each one fetches it before its
// loop, which keeps the setup out of the measured time.
Fixture& fixture() {
  static Fixture instance(1000);
  return instance;
}

void BM_GetBalanceWholeWallet(benchmark::State& state) {
  Fixture& f = fixture();
  uint64_t available = 0;
  uint64_t locked = 0;
  for (auto _ : state) {
    f.service->getBalance(available, locked);
    benchmark::DoNotOptimize(available);
  }
}
BENCHMARK(BM_GetBalanceWholeWallet);

void BM_GetBalanceOneAddress(benchmark::State& state) {
  Fixture& f = fixture();
  uint64_t available = 0;
  uint64_t locked = 0;
  for (auto _ : state) {
    f.service->getBalance(f.address, available, locked);
    benchmark::DoNotOptimize(available);
  }
}
BENCHMARK(BM_GetBalanceOneAddress);

void BM_GetAddresses(benchmark::State& state) {
  Fixture& f = fixture();
  std::vector<std::string> addresses;
  for (auto _ : state) {
    f.service->getAddresses(addresses);
    benchmark::DoNotOptimize(addresses.data());
  }
}
BENCHMARK(BM_GetAddresses);

} // namespace
