/*
 * Checks what the console prints when it shows a wallet's private keys. Each test opens a
 * WalletGreen over a fake node, gives it keys the test knows, captures standard output and
 * compares it with text built from those same keys. A mnemonic seed is expected only when the view
 * key was derived from the spend key, because the seed words hold the spend key alone and must be
 * enough to get the other back.
 */
#include <mutex>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "chain/CoinParametersBuilder.h"
#include "cli_wallet/PrivateKeys.h"
#include "common/StreamCapture.h"
#include "common/StringTools.h"
#include "crypto/Keys.h"
#include "logging/NullLogger.h"
#include "mnemonics/Mnemonics.h"
#include "node_access/FakeNode.h"
#include "support/RecordingLogger.h"
#include "support/TemporaryFolder.h"
#include "system/Dispatcher.h"
#include "wallet/WalletGreen.h"

namespace {

using namespace Quorvane;

std::string hexOf(const Crypto::SecretKey& key) {
  return Common::toHex(key.data, sizeof(key.data));
}

class PrivateKeysTest : public ::testing::Test {
protected:
  // The node holds the genesis block of the same coin parameters before the wallet is built over
  // it.
  void SetUp() override {
    BlockShortEntry genesis;
    genesis.blockHash = coin.genesisBlockHash();
    node.setBlocks({genesis});
    wallet = std::make_unique<WalletGreen>(dispatcher, coin, node, logger, 1);
    Crypto::generateKeys(spendPublicKey, spendSecretKey);
  }

  void TearDown() override { wallet.reset(); }

  // The listing without colour sequences, which appear when the tests run on a terminal.
  std::string listing(bool viewOnly) {
    Tests::StreamCapture capture(std::cout);
    showPrivateKeys(*wallet, viewOnly);
    return std::regex_replace(capture.text(), std::regex("\x1b\\[[0-9;]*m"), "");
  }

  std::string pathOf(const std::string& name) const { return folder.pathOf(name); }

  // Declaration order matters: coin is built from coinLogger, and the wallet comes after the
  // objects its constructor receives.
  Tests::RecordingLogger coinLogger;
  CoinParameters coin = CoinParametersBuilder(coinLogger).build();
  System::Dispatcher dispatcher;
  Testing::FakeNode node;
  Logging::NullLogger logger;
  Tests::TemporaryFolder folder{"private-keys"};
  std::unique_ptr<WalletGreen> wallet;
  Crypto::PublicKey spendPublicKey;
  Crypto::SecretKey spendSecretKey;
};

TEST_F(PrivateKeysTest, aWalletWhoseViewKeyCameFromItsSpendKeyShowsItsSeed) {
  Crypto::SecretKey viewSecretKey;
  Crypto::generateDeterministicKeys(spendSecretKey, viewSecretKey);
  wallet->initializeWithViewKey(pathOf("seed.wallet"), "pw", viewSecretKey);
  wallet->createAddress(spendSecretKey);

  const std::string text = listing(false);
  const std::string head = "Private spend key:\n" + hexOf(spendSecretKey) + "\n\nPrivate view key:\n" +
                           hexOf(viewSecretKey) + "\n\nMnemonic seed:\n";
  ASSERT_EQ(head, text.substr(0, head.size()));
  // What follows the head must be the seed and one newline, which is cut off before decoding.
  // Turning the words back into the key proves them right without a fixed word list for a random
  // key.
  std::string seed = text.substr(head.size());
  ASSERT_FALSE(seed.empty());
  ASSERT_EQ('\n', seed.back());
  seed.pop_back();
  Crypto::SecretKey decoded;
  std::string language;
  ASSERT_TRUE(Mnemonics::wordsToBytes(seed, decoded, language)) << seed;
  EXPECT_EQ("English", language);
  EXPECT_EQ(spendSecretKey, decoded);
}

TEST_F(PrivateKeysTest, unrelatedKeysShowNoSeedAndAViewWalletOnlyItsViewKey) {
  Crypto::PublicKey viewPublicKey;
  Crypto::SecretKey viewSecretKey;
  // This view key is drawn on its own, so it cannot be rebuilt from the spend key. Comparing the
  // whole listing shows that the seed heading is left out too.
  Crypto::generateKeys(viewPublicKey, viewSecretKey);
  wallet->initializeWithViewKey(pathOf("keys.wallet"), "pw", viewSecretKey);
  wallet->createAddress(spendSecretKey);
  EXPECT_EQ("Private spend key:\n" + hexOf(spendSecretKey) + "\n\nPrivate view key:\n" + hexOf(viewSecretKey) + "\n",
            listing(false));
  // The same wallet object is opened again below, so it is shut down first.
  wallet->shutdown();

  // The address joins the public halves of both keys, so the view key handed over belongs to it.
  AccountAddress address{spendPublicKey, viewPublicKey};
  wallet->initializeViewOnly(pathOf("view.wallet"), "pw", coin.formatAccountAddress(address), viewSecretKey);
  EXPECT_EQ("Private view key:\n" + hexOf(viewSecretKey) + "\n", listing(true));
}

} // namespace
