/*
 * Exercises the wallet calls a console front end relies on, using a fake node and therefore no
 * chain. One group opens view-only wallets and checks which keys they keep and which input they
 * refuse. Another clears a wallet's history and reloads the file to see that the keys remain. The
 * last drains tasks posted to the dispatcher from another thread. History rows are planted
 * directly through a small subclass, and the tests reopen files with a second engine to tell what
 * is on disk from what is in memory.
 */
#include <atomic>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>

#include "chain/AccountAddressText.h"
#include "chain/CoinParametersBuilder.h"
#include "crypto/Keys.h"
#include "logging/NullLogger.h"
#include "node_access/FakeNode.h"
#include "support/RecordingLogger.h"
#include "system/Dispatcher.h"
#include "wallet/WalletErrors.h"
#include "wallet/WalletGreen.h"
#include "wallet/WalletTestSupport.h"

using namespace Quorvane;
using Quorvane::Testing::FakeNode;

namespace {

using WalletTest::coin;

// Gives the wallet a history without a chain.
class HistoryWallet : public WalletGreen {
public:
  using WalletGreen::WalletGreen;

  // Stores a finished transaction without transfers at height 1. Only the first hash byte is set,
  // so each tag must be used once to keep the hashes distinct.
  void addTransaction(uint8_t tag, int64_t total) {
    WalletTransaction transaction;
    transaction.hash.data[0] = tag;
    transaction.state = WalletTransactionState::SUCCEEDED;
    transaction.blockHeight = 1;
    transaction.totalAmount = total;
    addStoredTransaction(transaction, {});
  }
};

// Both secrets stay next to the address, so a test can hand over the view secret and check that
// the spend secret is absent.
struct AddressKeys {
  AccountAddress address;
  Crypto::SecretKey spendSecretKey;
  Crypto::SecretKey viewSecretKey;
};

// The two pairs are generated independently, so the view key cannot be derived from the spend key.
AddressKeys freshKeys() {
  AddressKeys keys;
  Crypto::generateKeys(keys.address.spendPublicKey, keys.spendSecretKey);
  Crypto::generateKeys(keys.address.viewPublicKey, keys.viewSecretKey);
  return keys;
}

class WalletGreenConsoleTest : public WalletTest::EngineTest<HistoryWallet, Logging::NullLogger> {};

// Address text is compared in the coin's own format, which shows that the foreign prefix 18 was
// read for its keys and then dropped.
TEST_F(WalletGreenConsoleTest, viewOnlyWalletOfAnyPrefixTracksTheSpendKey) {
  const AddressKeys keys = freshKeys();
  const std::string path = directory.pathOf("view.wallet");
  // The prefix is not the coin's: only the keys are taken.
  wallet->initializeViewOnly(path, "pass", getAccountAddressAsString(18, keys.address), keys.viewSecretKey);

  ASSERT_EQ(1u, wallet->getAddressCount());
  EXPECT_EQ(coin().formatAccountAddress(keys.address), wallet->getAddress(0));
  KeyPair spend = wallet->getAddressSpendKey(size_t(0));
  EXPECT_EQ(keys.address.spendPublicKey, spend.publicKey);
  // An all-zero spend secret is how the wallet reports that it can track but not spend.
  EXPECT_EQ(Crypto::SecretKey{}, spend.secretKey);
  EXPECT_EQ(keys.viewSecretKey, wallet->getViewKey().secretKey);
  wallet->shutdown();

  // A second engine reads the file, so the missing spend secret is confirmed on disk as well.
  HistoryWallet loaded(dispatcher, coin(), node, logger, 1);
  loaded.load(path, "pass");
  EXPECT_EQ(coin().formatAccountAddress(keys.address), loaded.getAddress(0));
  EXPECT_EQ(Crypto::SecretKey{}, loaded.getAddressSpendKey(size_t(0)).secretKey);
}

TEST_F(WalletGreenConsoleTest, viewOnlyRefusalsTouchNoFile) {
  const AddressKeys keys = freshKeys();
  const AddressKeys other = freshKeys();
  std::string brokenChecksum = coin().formatAccountAddress(keys.address);
  // The replacement differs from the original in each case: a final '1' becomes '2', anything else
  // becomes '1'.
  brokenChecksum.back() = brokenChecksum.back() == '1' ? '2' : '1';

  struct Case {
    std::string address;
    Crypto::SecretKey viewSecretKey;
    std::string message;
  };
  const Case cases[] = {
      {brokenChecksum, keys.viewSecretKey, "Failed to parse address!"},
      {"", keys.viewSecretKey, "Failed to parse address!"},
      {coin().formatAccountAddress(keys.address), other.viewSecretKey,
       "The private view key does not belong to this address!"},
  };
  const std::string path = directory.pathOf("refused.wallet");
  // One engine goes through all three refusals, so each also shows that the one before left it
  // usable.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    try {
      wallet->initializeViewOnly(path, "pass", c.address, c.viewSecretKey);
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& error) {
      // std::system_error derives from std::runtime_error and would land here too; the exact
      // message tells the refusals apart.
      EXPECT_EQ(c.message, error.what());
    }
    // The directory is still empty, so the arguments were refused before a wallet file was
    // created.
    EXPECT_TRUE(directory.names().empty());
    EXPECT_THROW(wallet->getAddressCount(), std::system_error);
  }

  // Nothing was left half made: the same engine takes the right pair.
  wallet->initializeViewOnly(path, "pass", coin().formatAccountAddress(keys.address), keys.viewSecretKey);
  EXPECT_EQ(1u, wallet->getAddressCount());
}

TEST_F(WalletGreenConsoleTest, clearAndShutdownKeepsTheKeysAndDropsTheHistory) {
  const std::string path = directory.pathOf("reset.wallet");
  wallet->initialize(path, "pass");
  const std::string address = wallet->createAddress();
  const KeyPair spend = wallet->getAddressSpendKey(size_t(0));
  const KeyPair view = wallet->getViewKey();
  wallet->addTransaction(1, 500);
  wallet->addTransaction(2, -120);
  wallet->save();
  {
    // Opening an exported copy proves that both rows reach a file, so the zero count after the
    // reset means they were removed and not that they were never written.
    const std::string copy = directory.pathOf("before.wallet");
    wallet->exportWallet(copy);
    HistoryWallet before(dispatcher, coin(), node, logger, 1);
    before.load(copy, "pass");
    ASSERT_EQ(2u, before.getTransactionCount());
  }

  // Clears and closes in one call; the wallet must be loaded again before it answers queries.
  wallet->clearAndShutdown();
  EXPECT_THROW(wallet->getAddressCount(), std::system_error);

  wallet->load(path, "pass");
  ASSERT_EQ(1u, wallet->getAddressCount());
  EXPECT_EQ(address, wallet->getAddress(0));
  EXPECT_EQ(spend.secretKey, wallet->getAddressSpendKey(size_t(0)).secretKey);
  EXPECT_EQ(view.secretKey, wallet->getViewKey().secretKey);
  EXPECT_EQ(0u, wallet->getTransactionCount());
  // The planted totals of 500 and -120 leave no trace in the balance.
  EXPECT_EQ(0u, wallet->getActualBalance());
  wallet->shutdown();

  // The file itself holds the empty history, not only this engine.
  HistoryWallet other(dispatcher, coin(), node, logger, 1);
  other.load(path, "pass");
  EXPECT_EQ(0u, other.getTransactionCount());
}

// A wallet that was never opened has nothing to clear and answers with the ordinary
// not-initialized error.
TEST_F(WalletGreenConsoleTest, clearAndShutdownOfAClosedWalletIsRefused) {
  try {
    wallet->clearAndShutdown();
    ADD_FAILURE() << "accepted";
  } catch (const std::system_error& error) {
    EXPECT_EQ(make_error_code(error::NOT_INITIALIZED), error.code());
  }
}

TEST_F(WalletGreenConsoleTest, processQueuedEventsRunsWhatWasPostedBefore) {
  // Nothing queued: the call returns once the empty task has run.
  wallet->processQueuedEvents();

  std::atomic<int> ran{0};
  // remoteSpawn is called from a foreign thread, and the join makes sure all three tasks are
  // queued before the count is read.
  std::thread poster([&] {
    for (int i = 0; i < 3; ++i) {
      dispatcher.remoteSpawn([&ran] { ++ran; });
    }
  });
  poster.join();
  // Posting runs nothing by itself; the tasks wait until this thread enters the dispatcher.
  EXPECT_EQ(0, ran.load());
  wallet->processQueuedEvents();
  EXPECT_EQ(3, ran.load());
}

} // namespace
