// The wallet service's transaction list by block range on a container with 1,000 transactions
// (one reward per block, every other one carrying a payment id), unfiltered and with an
// address or a payment-id filter: each a full call through the operation frame.

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "chain/BinaryConversions.h"
#include "common/StringTools.h"
#include "core/CoreHarness.h"
#include "logging/NullLogger.h"
#include "node_access/InProcessNode.h"
#include "node_access/InProcessNodeSupport.h"
#include "payment_gate/ServiceTestSupport.h"
#include "payment_gate/WalletService.h"
#include "wallet/WalletGreen.h"

using namespace Quorvane;

namespace {

// Kept even, so that exactly half of the rewards, 500, carry the payment id that the filtered
// query counts.
constexpr uint32_t kTransactions = 1000;
const std::string kPaymentId = "5eed5eed5eed5eed5eed5eed5eed5eed5eed5eed5eed5eed5eed5eed5eed5eed";

// Mines the rewards to the wallet's own address and waits until the wallet has seen them all. Any
// setup step that is checked and fails aborts the process, since timings on a partly filled
// container would mean nothing.
struct Fixture {
  Fixture() {
    node = std::make_unique<InProcessNode>(*harness.core, protocol, harness.dispatcher);
    node->init([](std::error_code result) {
      if (result) {
        std::abort();
      }
    });
    settings.containerFile = folder.pathOf("bench.wallet");
    settings.containerPassword = "bench";
    PaymentService::generateNewWallet(harness.parameters, settings, logger, harness.dispatcher);
    wallet = std::make_unique<WalletGreen>(harness.dispatcher, harness.parameters, *node, logger, 1);
    service = std::make_unique<PaymentService::WalletService>(harness.parameters, harness.dispatcher, *node, *wallet,
                                                              *wallet, settings, logger);
    service->init();
    address = wallet->getAddress(0);

    // The payment id travels in the rewards' extra nonce, where a payment's would be.
    BinaryArray paymentIdNonce{0x00};
    // The id's bytes follow the leading zero byte. They come from the same text that the filtered
    // query passes later, so both sides name the same id.
    std::vector<uint8_t> id = Common::fromHex(kPaymentId);
    paymentIdNonce.insert(paymentIdNonce.end(), id.begin(), id.end());
    AccountAddress account;
    // The rewards are paid to the wallet's first address, which is also the one used as the
    // address filter.
    harness.parameters.parseAccountAddress(address, account);
    // Puts the start 1,100 steps of 240 seconds back, so the block at height 1,000 is stamped
    // 24,000 seconds before now and no block lies in the future.
    const uint64_t firstTimestamp = Testing::currentTime() - 240 * (kTransactions + 100);
    for (uint32_t i = 0; i < kTransactions; ++i) {
      BlockTemplate block;
      uint64_t difficulty = 0;
      uint32_t height = 0;
      // Even values of i get the payment id and odd ones an empty nonce. The difficulty has to be
      // 1 because no proof-of-work search follows: the block is submitted as it was built, and at
      // difficulty 1 any hash is enough.
      if (!harness.core->getBlockTemplate(block, account, i % 2 == 0 ? paymentIdNonce : BinaryArray(), difficulty,
                                          height) ||
          difficulty != 1) {
        std::abort();
      }
      // Set before the block is serialized below, since the submitted bytes carry the timestamp.
      block.timestamp = firstTimestamp + 240 * height;
      if (harness.core->submitBlock(makeBinaryArray(block)) != error::AddBlockErrorCode::ADDED_TO_MAIN_CHAIN) {
        std::abort();
      }
      // A known count above the local one would keep the synchronizer busy during the runs.
      protocol.raiseObservedHeight(height + 1);
    }
    // The wallet learns of the blocks through the node, after they were submitted, so the count is
    // awaited for up to five minutes.
    if (!InProcessTest::waitFor(
            harness.dispatcher, [&] { return wallet->getTransactionCount() == kTransactions; },
            std::chrono::minutes(5))) {
      std::abort();
    }
  }

  // Users go before what they use: the service, then the wallet, then the node, which is shut down
  // before it is destroyed. The harness and the protocol handler are declared first and so outlive
  // the node that refers to them.
  ~Fixture() {
    service.reset();
    wallet.reset();
    node->shutdown();
    node.reset();
  }

  Testing::CoreHarness harness;
  InProcessTest::FakeProtocolHandler protocol;
  Logging::NullLogger logger;
  ServiceTest::TemporaryFolder folder;
  std::unique_ptr<InProcessNode> node;
  PaymentService::WalletServiceSettings settings;
  std::unique_ptr<WalletGreen> wallet;
  std::unique_ptr<PaymentService::WalletService> service;
  std::string address;
};

Fixture& fixture() {
  static Fixture instance;
  return instance;
}

// Runs one query per iteration and checks the number of transactions over all returned blocks
// against expected, so a filter that matches too much or too little stops the run instead of
// giving a misleading time. The counting is part of the measured time.
void listTransactions(benchmark::State& state, const std::vector<std::string>& addresses, const std::string& paymentId,
                      size_t expected) {
  Fixture& f = fixture();
  for (auto _ : state) {
    std::vector<PaymentService::RpcBlockTransactions> blocks;
    // A set error code means failure. The range is 1,001, one more than the rewards, because the
    // genesis block lies below them.
    if (f.service->getTransactions(addresses, 0, kTransactions + 1, paymentId, blocks)) {
      state.SkipWithError("the query failed");
      break;
    }
    size_t count = 0;
    for (const auto& block : blocks) {
      count += block.transactions.size();
    }
    if (count != expected) {
      state.SkipWithError("unexpected transaction count");
      break;
    }
    benchmark::DoNotOptimize(blocks);
  }
  // Counts the container's transactions and not those returned: the payment-id query yields 500
  // but is still credited with 1,000, so the three rates compare the same amount of stored data.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kTransactions);
}

void BM_GetTransactionsUnfiltered(benchmark::State& state) {
  listTransactions(state, {}, "", kTransactions);
}

// Every reward pays this address, so the filter has to let all 1,000 through.
void BM_GetTransactionsByAddress(benchmark::State& state) {
  listTransactions(state, {fixture().address}, "", kTransactions);
}

void BM_GetTransactionsByPaymentId(benchmark::State& state) {
  listTransactions(state, {}, kPaymentId, kTransactions / 2);
}

BENCHMARK(BM_GetTransactionsUnfiltered)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetTransactionsByAddress)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetTransactionsByPaymentId)->Unit(benchmark::kMicrosecond);

} // namespace
