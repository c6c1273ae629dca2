/*
 * Runs a TransfersSyncronizer on top of a real BlockchainSynchronizer and a fake node, and checks
 * how it groups subscriptions by view key, passes detach events to observers, and saves and loads
 * its state. The fixture's three accounts drive this: two share a view key and one stands apart.
 * What can't be read through the interface is told from the number of matching messages in the
 * shared logger. Saved forms are compared byte for byte, so a load that fails must leave a state
 * that saves exactly as before.
 */
#include <gtest/gtest.h>

#include "transfers/ScanTestSupport.h"
#include "transfers/SynchronizerTestSupport.h"
#include "transfers/TransfersSyncronizer.h"

namespace Quorvane {
namespace Testing {
namespace {

// Keeps each detach event with its view key, in order of arrival. The synchronizer is given a bare
// pointer, so the observer has to outlive the time in which events can come.
class CountingObserver : public ITransfersSynchronizerObserver {
public:
  void onBlockchainDetach(const Crypto::PublicKey& viewKey, uint32_t blockIndex) override {
    detaches.emplace_back(viewKey, blockIndex);
  }
  std::vector<std::pair<Crypto::PublicKey, uint32_t>> detaches;
};

class TransfersSyncronizerTest : public ::testing::Test {
protected:
  TransfersSyncronizerTest()
      : blockchain(node, logger, hashOf(0)), transfers(testCoinParameters(), logger, blockchain, node, 2) {
    // sodium_init returns 1 when the library is already running, as it is from the second test on,
    // so only a negative result counts as failure.
    if (sodium_init() < 0) {
      throw std::runtime_error("libsodium did not start");
    }
    // a1 and a2 are built from the same view secret key and therefore have one view public key
    // between them; b gets its own. The tests on sharing and skipping rest on this split.
    viewOne = randomScalar();
    a1 = accountKeys(viewOne);
    a2 = accountKeys(viewOne);
    b = accountKeys(randomScalar());
  }

  SubscriptionSettings settingsOf(const AccountKeys& keys) {
    SubscriptionSettings settings;
    settings.keys = keys;
    settings.transactionSpendableAge = 1;
    return settings;
  }

  // Gives a container a distinct content: one output at block 10.
  void fill(ITransfersSubscription& subscription, uint32_t number) {
    // The static cast gives access to addTransaction and holds only as long as the subscription's
    // container really is a TransfersContainer.
    auto& container = static_cast<TransfersContainer&>(subscription.getContainer());
    // The number serves as transaction hash number, amount, key image and global output index, so
    // fills with different numbers do not collide: fill(x, 3) adds transaction hash 3 with one
    // output of amount 3.
    container.addTransaction(inBlock(10), *TestTransaction(number, 0, {}, {number}).reader(),
                             {incoming(number, number, 0, number)});
  }

  // The address must be subscribed, because getSubscription gives a null pointer for an unknown
  // one and the result is dereferenced here.
  std::string stateOf(const AccountAddress& address) {
    return savedForm(transfers.getSubscription(address)->getContainer());
  }

  // Members are built in this order: the blockchain synchronizer takes the node and the logger,
  // and the transfers synchronizer takes all three, so moving a declaration would hand out objects
  // not yet constructed.
  Tests::RecordingLogger logger;
  FakeNode node;
  BlockchainSynchronizer blockchain;
  TransfersSyncronizer transfers;
  Crypto::SecretKey viewOne;
  AccountKeys a1, a2, b;
};

TEST_F(TransfersSyncronizerTest, AddressesOfOneViewKeyShareAConsumer) {
  ITransfersSubscription& first = transfers.addSubscription(settingsOf(a1));
  transfers.addSubscription(settingsOf(a2));
  // Adding the same keys again gives back the existing subscription, which is why three calls end
  // in two addresses and one consumer.
  EXPECT_EQ(&transfers.addSubscription(settingsOf(a1)), &first);
  EXPECT_EQ(logger.count("Consumer added"), 1u);
  std::vector<AccountAddress> addresses;
  transfers.getSubscriptions(addresses);
  EXPECT_EQ(addresses.size(), 2u);

  CountingObserver observer;
  EXPECT_TRUE(transfers.addViewKeyObserver(a1.address.viewPublicKey, &observer));
  EXPECT_FALSE(transfers.addViewKeyObserver(a1.address.viewPublicKey, &observer));
  // Before any synchronization the consumer knows just the genesis hash passed to the fixture's
  // constructor.
  EXPECT_EQ(transfers.getViewKeyKnownBlocks(a1.address.viewPublicKey), std::vector<Crypto::Hash>{hashOf(0)});

  EXPECT_FALSE(transfers.removeSubscription(b.address)) << "no consumer for that view key";
  // a2 still uses the consumer after this removal; it goes with the last address under the view
  // key.
  EXPECT_TRUE(transfers.removeSubscription(a1.address));
  EXPECT_EQ(transfers.getSubscription(a1.address), nullptr);
  EXPECT_NE(transfers.getSubscription(a2.address), nullptr);
  EXPECT_TRUE(transfers.removeSubscription(a2.address));
  EXPECT_EQ(logger.count("Consumer removed"), 1u);
  try {
    transfers.getViewKeyKnownBlocks(a1.address.viewPublicKey);
    FAIL();
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "Consumer not found");
  }
  try {
    // The same missing key gives a different exception type here: out_of_range, where
    // getViewKeyKnownBlocks throws invalid_argument.
    transfers.removeViewKeyObserver(a1.address.viewPublicKey, &observer);
    FAIL() << "the key's observer list goes with its consumer";
  } catch (const std::out_of_range& error) {
    EXPECT_STREQ(error.what(), "invalid unordered_map<K, T> key");
  }
}

TEST_F(TransfersSyncronizerTest, EventsReachTheObserversOfTheViewKey) {
  transfers.addSubscription(settingsOf(a1));
  transfers.addSubscription(settingsOf(b));
  CountingObserver observer;
  transfers.addViewKeyObserver(b.address.viewPublicKey, &observer);
  node.setBlocks(testChain(4));
  // The callback may come from another thread, so the test waits for it before starting the
  // synchronizer. A promise can be set once, so init must call back once.
  std::promise<void> ready;
  node.init([&](std::error_code) { ready.set_value(); });
  ready.get_future().wait();
  blockchain.start();
  // This message is the test's sign that the blocks are in. The synchronizer is then stopped
  // before the known blocks are read.
  ASSERT_TRUE(eventually([&] { return logger.count("Pool changes processed") >= 1; }));
  blockchain.stop();
  EXPECT_EQ(transfers.getViewKeyKnownBlocks(b.address.viewPublicKey), hashesOf(testChain(4)));
  // A detach raised by b's consumer reaches b's observers only; a1's events have no list.
  node.setBlocks(testChain(5, 2, 500));
  // The replaced chain makes b's consumer detach at block 2, the index expected below.
  blockchain.start();
  ASSERT_TRUE(eventually([&] { return !observer.detaches.empty(); }));
  blockchain.stop();
  EXPECT_EQ(observer.detaches[0].first, b.address.viewPublicKey);
  EXPECT_EQ(observer.detaches[0].second, 2u);
  EXPECT_TRUE(transfers.removeViewKeyObserver(b.address.viewPublicKey, &observer));
  EXPECT_FALSE(transfers.removeViewKeyObserver(b.address.viewPublicKey, &observer));
}

TEST_F(TransfersSyncronizerTest, EmptySaveIs34Bytes) {
  std::string saved = savedForm(transfers);
  // The layout is 32 bytes of genesis hash, one version byte and one byte for the consumer count,
  // both zero here: 32 + 1 + 1 = 34.
  EXPECT_EQ(saved, std::string(reinterpret_cast<const char*>(hashOf(0).data), 32) + std::string(2, '\0'));
  std::istringstream in(saved);
  transfers.load(in);

  std::string otherChain = saved;
  // One flipped bit in the genesis hash makes this the state of another chain, which load refuses.
  otherChain[0] ^= 1;
  std::istringstream other(otherChain);
  EXPECT_THROW(transfers.load(other), std::runtime_error);
  std::string otherVersion = saved;
  // Byte 32 follows the hash and is the version.
  otherVersion[32] = 1;
  std::istringstream version(otherVersion);
  try {
    transfers.load(version);
    FAIL();
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "TransfersSyncronizer version mismatch");
  }
}

TEST_F(TransfersSyncronizerTest, LoadSkipsUnknownViewKeysAndAddresses) {
  transfers.addSubscription(settingsOf(a1));
  transfers.addSubscription(settingsOf(a2));
  transfers.addSubscription(settingsOf(b));
  fill(*transfers.getSubscription(a1.address), 1);
  fill(*transfers.getSubscription(a2.address), 2);
  fill(*transfers.getSubscription(b.address), 3);
  std::string saved = savedForm(transfers);
  std::string a2Form = stateOf(a2.address);

  // A wallet that lost a1's address and a whole view key's consumer.
  FakeNode otherNode;
  BlockchainSynchronizer otherBlockchain(otherNode, logger, hashOf(0));
  TransfersSyncronizer fewer(testCoinParameters(), logger, otherBlockchain, otherNode, 1);
  fewer.addSubscription(settingsOf(a2));
  std::istringstream in(saved);
  fewer.load(in);
  EXPECT_EQ(savedForm(fewer.getSubscription(a2.address)->getContainer()), a2Form);
  // a1 is missing under a view key that is known, so its subscription is reported; b's view key is
  // missing altogether, so the consumer is. Both synchronizers write to this logger, so the counts
  // cover both.
  EXPECT_EQ(logger.count("Subscription not found: "), 1u);
  EXPECT_EQ(logger.count("Consumer not found: "), 1u);
}

// The second consumer's container blob is corrupt: every state and container the load began to
// replace is restored, then the error reaches the caller.
TEST_F(TransfersSyncronizerTest, CorruptBlobRestoresEverything) {
  transfers.addSubscription(settingsOf(a1));
  transfers.addSubscription(settingsOf(b));
  fill(*transfers.getSubscription(a1.address), 1);
  fill(*transfers.getSubscription(b.address), 3);
  std::string saved = savedForm(transfers);
  std::string a1Saved = stateOf(a1.address);
  std::string bSaved = stateOf(b.address);

  // New content, to see the restore.
  fill(*transfers.getSubscription(a1.address), 11);
  // These fills add to the first content, so each container now holds two transactions and differs
  // from what was saved.
  fill(*transfers.getSubscription(b.address), 13);
  std::string a1Before = stateOf(a1.address);
  std::string bBefore = stateOf(b.address);
  std::string full = savedForm(transfers);

  // The container blob met second in the saved state gets version 1, so that its load fails.
  std::string corrupt = saved;
  // The order of consumers in the state is not assumed; the larger position is the second blob. If
  // either blob is not found, npos is the larger value and the next check stops the test.
  size_t second = std::max(corrupt.find(a1Saved), corrupt.find(bSaved));
  ASSERT_NE(second, std::string::npos);
  ASSERT_EQ(corrupt[second], '\0');
  corrupt[second] = '\x01';
  std::istringstream in(corrupt);
  EXPECT_THROW(transfers.load(in), std::runtime_error);
  EXPECT_EQ(stateOf(a1.address), a1Before);
  EXPECT_EQ(stateOf(b.address), bBefore);
  EXPECT_EQ(savedForm(transfers), full);

  // A stream cut short inside the records restores as well.
  for (size_t length : {size_t(40), saved.size() / 2, saved.size() - 1}) {
    // Length 40 ends 6 bytes after the 34-byte header, and the last length lacks a single byte.
    std::istringstream cut(saved.substr(0, length));
    EXPECT_THROW(transfers.load(cut), std::runtime_error) << length;
    EXPECT_EQ(savedForm(transfers), full) << length;
  }
  std::istringstream good(saved);
  // The intact state still loads after the failures, and replaces the later content instead of
  // adding to it.
  transfers.load(good);
  EXPECT_EQ(savedForm(transfers), saved);
}

// A state that lists one consumer twice and then breaks off: the restore goes newest first, so
// the container ends as it was before the load, not as the first entry left it.
TEST_F(TransfersSyncronizerTest, ConsumerListedTwiceRestoresTheFirstState) {
  transfers.addSubscription(settingsOf(a1));
  fill(*transfers.getSubscription(a1.address), 1);
  std::string saved = savedForm(transfers);
  fill(*transfers.getSubscription(a1.address), 11);
  std::string before = savedForm(transfers);

  // Header of 32 hash bytes, version 0 and a count of one, then the one consumer's record.
  ASSERT_EQ(saved[32], '\0');
  // The slicing below depends on this layout, so it is checked first.
  ASSERT_EQ(saved[33], '\x01');
  std::string record = saved.substr(34);
  // The hash and version are kept and the count becomes 3, with two records behind it. The load
  // gets through both and breaks off where the third should start.
  std::string twice = saved.substr(0, 33) + '\x03' + record + record;
  std::istringstream in(twice);
  EXPECT_THROW(transfers.load(in), std::runtime_error);
  EXPECT_EQ(savedForm(transfers), before);
}

} // namespace
} // namespace Testing
} // namespace Quorvane
