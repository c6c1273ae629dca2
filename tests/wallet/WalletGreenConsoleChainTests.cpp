// The console wallet's engine members over a real core and the node a wallet reaches in its
// own process: what the chain brings, a reset drops and a rescan brings back.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "chain/BinaryConversions.h"
#include "core/CoreHarness.h"
#include "crypto/Keys.h"
#include "logging/NullLogger.h"
#include "node_access/InProcessNode.h"
#include "node_access/InProcessNodeSupport.h"
#include "system/Dispatcher.h"
#include "wallet/WalletGreen.h"
#include "wallet/WalletTestSupport.h"

using namespace Quorvane;

namespace {

// Blocks 240 s apart within the last day keep the difficulty at 1, and a wallet scans from a
// day before its address was made.
constexpr uint64_t SPACING = 240;

// Wires a wallet to an in-process node over the harness core. The tests mine straight into that
// core and then wait for the wallet to catch up.
class ConsoleMembersOverChainTest : public ::testing::Test {
protected:
  // Chain time starts 80000 s back, inside the last 86400 s. At 240 s a block, about 333 blocks
  // fit before the timestamps reach the present.
  ConsoleMembersOverChainTest() : firstTimestamp(Testing::currentTime() - 80000) {
    node = std::make_unique<InProcessNode>(*harness.core, protocol, harness.dispatcher);
    // Preset to an error, so a callback that has not run by the time init returns counts as a
    // failed start.
    std::error_code initResult = make_error_code(std::errc::io_error);
    node->init([&](std::error_code result) { initResult = result; });
    if (initResult) {
      throw std::runtime_error("the node did not start: " + initResult.message());
    }
    wallet = std::make_unique<WalletGreen>(harness.dispatcher, harness.parameters, *node, logger, 1);
  }

  // The wallet holds a reference to the node, so it goes first. The node is then shut down and
  // freed while the core and protocol handler it was built on still exist.
  ~ConsoleMembersOverChainTest() override {
    wallet.reset();
    node->shutdown();
    node.reset();
  }

  // Mines on top of the current chain, so repeated calls extend it. A failed ASSERT leaves only
  // this helper, and the calling test runs on.
  void mine(const std::string& address, uint32_t count) {
    AccountAddress account;
    ASSERT_TRUE(harness.parameters.parseAccountAddress(address, account));
    for (uint32_t i = 0; i < count; ++i) {
      BlockTemplate block;
      uint64_t difficulty = 0;
      uint32_t height = 0;
      ASSERT_TRUE(harness.core->getBlockTemplate(block, account, {}, difficulty, height));
      // At difficulty 1 any hash meets the target, which is why the block is submitted with no
      // nonce search.
      ASSERT_EQ(1u, difficulty);
      // The time follows from the height, so spacing holds across calls: height 3 gets
      // firstTimestamp + 720.
      block.timestamp = firstTimestamp + SPACING * height;
      std::error_code result = harness.core->submitBlock(makeBinaryArray(block));
      ASSERT_EQ(make_error_code(error::AddBlockErrorCode::ADDED_TO_MAIN_CHAIN), result) << result.message();
    }
  }

  // The top index counts from zero, so a chain with only its genesis block gives 1.
  uint32_t chainBlockCount() const { return harness.core->getTopBlockIndex() + 1; }

  bool waitUntil(const std::function<bool()>& condition) {
    return InProcessTest::waitFor(harness.dispatcher, condition, std::chrono::seconds(60));
  }

  // Declared first, so it is constructed before the other members and destroyed after them.
  InProcessTest::Watchdog watchdog{std::chrono::seconds(180)};
  Testing::CoreHarness harness;
  InProcessTest::FakeProtocolHandler protocol;
  Logging::NullLogger logger;
  WalletTest::TemporaryDirectory directory;
  uint64_t firstTimestamp;
  std::unique_ptr<InProcessNode> node;
  std::unique_ptr<WalletGreen> wallet;
};

// Compares the pending balance before the reset with the one the rescan arrives at.
TEST_F(ConsoleMembersOverChainTest, resetDropsWhatTheChainBroughtAndTheRescanFindsItAgain) {
  const std::string path = directory.pathOf("reset.wallet");
  wallet->initialize(path, "pass");
  const std::string address = wallet->createAddress();
  mine(address, 3);
  // Both counts are awaited, since the balance is comparable only once the wallet has reached the
  // top of the chain.
  ASSERT_TRUE(
      waitUntil([&] { return wallet->getTransactionCount() == 3 && wallet->getBlockCount() == chainBlockCount(); }));
  const uint64_t pending = wallet->getPendingBalance();
  ASSERT_GT(pending, 0u);
  wallet->save();

  wallet->clearAndShutdown();
  wallet->load(path, "pass");
  // The keys survive the reset, while the history is empty and the one remaining block is the
  // genesis block. This is read before waitUntil gives the rescan time to run.
  EXPECT_EQ(address, wallet->getAddress(0));
  EXPECT_EQ(0u, wallet->getTransactionCount());
  EXPECT_EQ(0u, wallet->getPendingBalance());
  EXPECT_EQ(1u, wallet->getBlockCount());

  ASSERT_TRUE(
      waitUntil([&] { return wallet->getTransactionCount() == 3 && wallet->getBlockCount() == chainBlockCount(); }));
  EXPECT_EQ(pending, wallet->getPendingBalance());
}

TEST_F(ConsoleMembersOverChainTest, pollingWithQueuedEventsAloneSeesANewBlock) {
  wallet->initialize(directory.pathOf("poll.wallet"), "pass");
  const std::string address = wallet->createAddress();
  // Catching up first leaves the one block mined below as the only news.
  ASSERT_TRUE(waitUntil([&] { return wallet->getBlockCount() == chainBlockCount(); }));

  mine(address, 1);
  // A polling loop that never sleeps on the dispatcher itself: only the catch-up lets the
  // synchronizer's notifications in.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (wallet->getTransactionCount() == 0 && std::chrono::steady_clock::now() < deadline) {
    wallet->processQueuedEvents();
  }
  EXPECT_EQ(1u, wallet->getTransactionCount());
}

TEST_F(ConsoleMembersOverChainTest, viewOnlyWalletSeesWhatIsPaidToTheAddress) {
  AccountAddress account;
  Crypto::SecretKey spendSecretKey;
  Crypto::SecretKey viewSecretKey;
  Crypto::generateKeys(account.spendPublicKey, spendSecretKey);
  Crypto::generateKeys(account.viewPublicKey, viewSecretKey);
  const std::string address = harness.parameters.formatAccountAddress(account);

  // The wallet gets the address and the view secret only; spendSecretKey stays in the test.
  wallet->initializeViewOnly(directory.pathOf("view.wallet"), "pass", address, viewSecretKey);
  mine(address, 2);
  ASSERT_TRUE(
      waitUntil([&] { return wallet->getTransactionCount() == 2 && wallet->getBlockCount() == chainBlockCount(); }));
  EXPECT_GT(wallet->getTransaction(size_t(0)).totalAmount, 0);
}

} // namespace
