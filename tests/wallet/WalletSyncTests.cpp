// The engine following a chain through the real scan: a fake node serves blocks and pool
// transactions that pay the wallet, the transfers stack finds the outputs on its worker
// thread, and the wallet's handlers turn them into transactions, balances and events.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "chain/CoinParametersBuilder.h"
#include "chain/ITransaction.h"
#include "chain/TransactionExtra.h"
#include "common/StringTools.h"
#include "crypto/Keys.h"
#include "node_access/FakeNode.h"
#include "node_access/InProcessNodeSupport.h"
#include "support/RecordingLogger.h"
#include "system/Dispatcher.h"
#include "system/Event.h"
#include "system/EventGuard.h"
#include "system/SleepTimer.h"
#include "system/SpawnGroup.h"
#include "wallet/WalletErrors.h"
#include "wallet/WalletGreen.h"
#include "wallet/WalletTestSupport.h"

using namespace Quorvane;
using Quorvane::Testing::FakeNode;

namespace {

using WalletTest::coin;

// The recording logger that also prints each message when WALLET_SYNC_LOG is set, to follow
// a synchronization by hand.
class SyncLogger : public Tests::RecordingLogger {
public:
  void operator()(const std::string& category, Logging::LogLevel level, const boost::posix_time::ptime& time,
                  const std::string& body) override {
    if (std::getenv("WALLET_SYNC_LOG") != nullptr) {
      std::fprintf(stderr, "%s\n", body.c_str());
    }
    Tests::RecordingLogger::operator()(category, level, time, body);
  }
};

using InProcessTest::Watchdog;

class SyncedWallet : public WalletGreen {
public:
  using WalletGreen::addSynchronizerObserver;
  using WalletGreen::ledger;
  using WalletGreen::queuedEventCount;
  using WalletGreen::readyEvent;
  using WalletGreen::WalletGreen;

  ITransfersContainer* containerOf(size_t addressIndex) { return addressRecord(addressIndex).container; }

  // Counts, on the worker, the transaction notifications the wallet has posted to its dispatcher.
  void onTransactionUpdated(const Crypto::PublicKey& walletViewPublicKey, const Crypto::Hash& transactionHash,
                            const std::vector<ITransfersContainer*>& containers) override {
    WalletGreen::onTransactionUpdated(walletViewPublicKey, transactionHash, containers);
    std::lock_guard<std::mutex> lock(postedLock);
    posted.push_back(transactionHash);
  }

  bool hasPosted(const Crypto::Hash& transactionHash) {
    std::lock_guard<std::mutex> lock(postedLock);
    return std::find(posted.begin(), posted.end(), transactionHash) != posted.end();
  }

  std::vector<std::pair<std::string, int64_t>> transfersAt(size_t index) {
    std::vector<std::pair<std::string, int64_t>> result;
    for (const auto& entry : ledger().transfers()) {
      if (entry.first == index) {
        result.emplace_back(entry.second.address, entry.second.amount);
      }
    }
    return result;
  }

  // A record the wallet would have made itself (a payment it sent), known by hash only.
  size_t addOwnTransaction(const Crypto::Hash& hash, WalletTransactionState transactionState, bool delayed) {
    WalletTransaction transaction;
    transaction.hash = hash;
    transaction.state = transactionState;
    transaction.blockHeight = WALLET_UNCONFIRMED_TRANSACTION_HEIGHT;
    size_t index = addStoredTransaction(transaction, {});
    if (delayed) {
      addDelayedTransaction(index, Transaction());
    }
    return index;
  }

private:
  std::mutex postedLock;
  std::vector<Crypto::Hash> posted;
};

// Tells the test that a pass of the synchronizer has ended; added after the wallet, so the
// wallet's own notification of that pass has been posted by then.
class PassProbe : public IBlockchainSynchronizerObserver {
public:
  void synchronizationCompleted(std::error_code) override { ++passes; }
  std::atomic<int> passes{0};
};

uint64_t now() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// A transaction paying `amounts` to the address (view key, spend key), as a sender makes it:
// a fresh transaction key in the extra and one-time output keys derived from it. A base
// transaction has the coinbase input of `height`; any other spends one foreign output of
// `spent` atomic units.
Transaction paying(const Crypto::PublicKey& viewPublicKey, const Crypto::PublicKey& spendPublicKey,
                   const std::vector<uint64_t>& amounts, uint64_t unlockTime, uint32_t height, uint64_t spent = 0) {
  Transaction transaction;
  transaction.version = 1;
  transaction.unlockTime = unlockTime;
  if (spent == 0) {
    transaction.inputs.push_back(BaseInput{height});
  } else {
    KeyInput input;
    input.amount = spent;
    input.keyOffsets = {height + 1};
    Crypto::PublicKey imageKey;
    Crypto::SecretKey ignored;
    Crypto::generateKeys(imageKey, ignored);
    std::memcpy(input.keyImage.data, imageKey.data, sizeof(input.keyImage.data));
    transaction.inputs.push_back(input);
    transaction.signatures = {{Crypto::Signature{}}};
  }
  Crypto::PublicKey transactionPublicKey;
  Crypto::SecretKey transactionSecretKey;
  Crypto::generateKeys(transactionPublicKey, transactionSecretKey);
  addPublicKeyToExtra(transaction.extra, transactionPublicKey);
  Crypto::KeyDerivation derivation;
  EXPECT_TRUE(Crypto::generateKeyDerivation(viewPublicKey, transactionSecretKey, derivation));
  for (size_t i = 0; i < amounts.size(); ++i) {
    KeyOutput output;
    EXPECT_TRUE(Crypto::derivePublicKey(derivation, i, spendPublicKey, output.key));
    transaction.outputs.push_back(TransactionOutput{amounts[i], output});
  }
  return transaction;
}

Crypto::Hash hashOf(const Transaction& transaction) {
  return createTransactionPrefix(transaction)->getTransactionHash();
}

Crypto::Hash blockHash(uint32_t height, uint8_t branch = 0) {
  Crypto::Hash hash = {};
  hash.data[0] = 0xb1;
  hash.data[1] = branch;
  std::memcpy(hash.data + 2, &height, sizeof(height));
  return hash;
}

class WalletSyncTest : public ::testing::Test {
protected:
  void SetUp() override {
    BlockShortEntry genesis;
    genesis.blockHash = coin().genesisBlockHash();
    chain = {genesis};
    node.setBlocks(chain);
    node.init([](std::error_code) {});
    Crypto::SecretKey ignored;
    Crypto::generateKeys(miner, ignored);
    wallet = std::make_unique<SyncedWallet>(dispatcher, coin(), node, logger, 1);
  }

  void TearDown() override { wallet.reset(); }

  // A block whose body holds the transactions (the first one its base); without any, its base
  // pays a miner that is not the wallet. Every block has its body, as a node sends them from
  // the wallet's scan start on.
  void addBlock(std::vector<Transaction> transactions = {}) {
    uint32_t height = static_cast<uint32_t>(chain.size());
    if (transactions.empty()) {
      transactions.push_back(paying(miner, miner, {100}, height + 10, height));
    }
    BlockShortEntry entry;
    entry.blockHash = blockHash(height);
    entry.hasBlock = true;
    entry.block.timestamp = now();
    entry.block.previousBlockHash = chain.back().blockHash;
    entry.block.baseTransaction = transactions[0];
    for (size_t i = 0; i < transactions.size(); ++i) {
      Crypto::Hash hash = hashOf(transactions[i]);
      std::vector<uint32_t> indexes;
      for (size_t output = 0; output < transactions[i].outputs.size(); ++output) {
        indexes.push_back(static_cast<uint32_t>(height * 100 + i * 10 + output));
      }
      node.setGlobalIndexes(hash, indexes);
      if (i > 0) {
        entry.block.transactionHashes.push_back(hash);
        TransactionShortInfo info;
        info.transactionHash = hash;
        info.prefix = transactions[i];
        entry.transactions.push_back(info);
      }
    }
    chain.push_back(entry);
  }

  // Hands the chain as it now is to the node and lets the wallet see it.
  void publish() {
    node.setBlocks(chain);
    node.notifyLocalBlockchainUpdated();
  }

  // Runs the dispatcher (so posted handlers run) until the condition holds or time is up.
  bool pumpUntil(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(30)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    System::SleepTimer timer(dispatcher);
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) {
        return false;
      }
      timer.sleep(std::chrono::milliseconds(2));
    }
    return true;
  }

  // Returns once every handler the worker posted before this call has started: a handler of
  // the test's own, posted now, runs after them. A handler that meets a held guard is left
  // waiting there by then.
  void settle() {
    auto reached = std::make_shared<std::atomic<bool>>(false);
    dispatcher.remoteSpawn([reached] { *reached = true; });
    ASSERT_TRUE(pumpUntil([&] { return reached->load(); })) << "the dispatcher never ran a posted handler";
  }

  // The events up to and including the next SYNC_DONE.
  // A pass that failed (the node refused a request) says so in its SYNC_DONE.
  std::vector<WalletEvent> eventsOfPass() {
    std::vector<WalletEvent> events;
    bool done = false;
    pumpUntil([&] {
      while (!done && wallet->queuedEventCount() != 0) {
        events.push_back(wallet->getEvent());
        done = events.back().type == WalletEventKind::SYNC_DONE;
      }
      return done;
    });
    EXPECT_TRUE(done) << "no SYNC_DONE within the limit";
    if (done) {
      EXPECT_FALSE(events.back().synchronizationError) << events.back().synchronizationError.message();
    }
    return events;
  }

  std::string start() {
    wallet->initialize(directory.pathOf("wallet"), "pass");
    std::string address = wallet->createAddress();
    wallet->addSynchronizerObserver(probe);
    eventsOfPass();
    return address;
  }

  Crypto::PublicKey spendKeyOf(size_t index) { return wallet->getAddressSpendKey(index).publicKey; }

  Watchdog watchdog{std::chrono::seconds(90)};
  System::Dispatcher dispatcher;
  FakeNode node;
  SyncLogger logger;
  WalletTest::TemporaryDirectory directory;
  std::vector<BlockShortEntry> chain;
  Crypto::PublicKey miner;
  PassProbe probe;
  std::unique_ptr<SyncedWallet> wallet;
};

std::vector<WalletEventKind> kindsOf(const std::vector<WalletEvent>& events) {
  std::vector<WalletEventKind> kinds;
  for (const WalletEvent& event : events) {
    kinds.push_back(event.type);
  }
  return kinds;
}

size_t countOf(const std::vector<WalletEvent>& events, WalletEventKind kind) {
  size_t count = 0;
  for (const WalletEvent& event : events) {
    count += event.type == kind ? 1 : 0;
  }
  return count;
}

TEST_F(WalletSyncTest, scannedPaymentsAreLockedThenUnlockedWithTheirEventsInOrder) {
  std::string a = start();
  std::string b = wallet->createAddress();
  eventsOfPass();
  Crypto::PublicKey view = wallet->getViewKey().publicKey;

  // Block 50 pays A 7; block 100 pays A 5 and, in a transaction of its own spending 10 with a
  // fee of 1, B 3 locked until block 101 (its other 6 go to someone else).
  Crypto::PublicKey stranger;
  Crypto::SecretKey ignored;
  Crypto::generateKeys(stranger, ignored);
  Transaction toB = paying(view, spendKeyOf(1), {3}, 101, 100, 10);
  Transaction change = paying(view, stranger, {6}, 0, 100);
  toB.outputs.push_back(change.outputs[0]);
  for (uint32_t height = 1; height <= 100; ++height) {
    if (height == 50) {
      addBlock({paying(view, spendKeyOf(0), {7}, 0, height)});
    } else if (height == 100) {
      addBlock({paying(view, spendKeyOf(0), {5}, 0, height), toB});
    } else {
      addBlock();
    }
  }
  publish();
  std::vector<WalletEvent> events = eventsOfPass();

  ASSERT_EQ(3u, countOf(events, WalletEventKind::TRANSACTION_ADDED));
  std::vector<size_t> added;
  size_t firstAdded = events.size();
  size_t unlocked = events.size();
  for (size_t i = 0; i < events.size(); ++i) {
    if (events[i].type == WalletEventKind::TRANSACTION_ADDED) {
      added.push_back(events[i].transactionCreated.transactionIndex);
      firstAdded = std::min(firstAdded, i);
    }
    if (events[i].type == WalletEventKind::BALANCES_UNLOCKED) {
      unlocked = std::min(unlocked, i);
    }
  }
  EXPECT_EQ((std::vector<size_t>{0, 1, 2}), added);
  // Block 50's output unlocks within the pass (its job is at 51), after it was added.
  EXPECT_EQ(1u, countOf(events, WalletEventKind::BALANCES_UNLOCKED));
  EXPECT_LT(firstAdded, unlocked);
  EXPECT_LT(unlocked, events.size());
  EXPECT_EQ(WalletEventKind::SYNC_DONE, events.back().type);
  EXPECT_FALSE(events.back().synchronizationError);
  EXPECT_GE(countOf(events, WalletEventKind::SYNC_PROGRESS), 1u);

  EXPECT_EQ(101u, wallet->getBlockCount());
  EXPECT_EQ(7u, wallet->getActualBalance());
  EXPECT_EQ(8u, wallet->getPendingBalance());
  EXPECT_EQ(7u, wallet->getActualBalance(a));
  EXPECT_EQ(5u, wallet->getPendingBalance(a));
  EXPECT_EQ(0u, wallet->getActualBalance(b));
  EXPECT_EQ(3u, wallet->getPendingBalance(b));

  WalletTransaction first = wallet->getTransaction(size_t(0));
  EXPECT_EQ(50u, first.blockHeight);
  EXPECT_TRUE(first.isBase);
  EXPECT_EQ(7, first.totalAmount);
  EXPECT_EQ(WalletTransactionState::SUCCEEDED, first.state);
  WalletTransaction third = wallet->getTransaction(size_t(2));
  EXPECT_EQ(hashOf(toB), third.hash);
  EXPECT_FALSE(third.isBase);
  EXPECT_EQ(3, third.totalAmount);
  EXPECT_EQ(1u, third.fee);
  EXPECT_EQ(101u, third.unlockTime);
  // What B got, what was spent from outside, and what went elsewhere.
  using Transfers = std::vector<std::pair<std::string, int64_t>>;
  EXPECT_EQ((Transfers{{b, 3}, {"", -10}, {"", 6}}), wallet->transfersAt(2));
  EXPECT_EQ((Transfers{{a, 7}}), wallet->transfersAt(0));

  // Both jobs of block 100 (age and unlock time both give 101) run together at 102 blocks.
  ASSERT_EQ(2u, wallet->getUnlockJobs().heightJobs().size());
  for (const auto& job : wallet->getUnlockJobs().heightJobs()) {
    EXPECT_EQ(101u, job.blockHeight);
  }
  addBlock();
  publish();
  events = eventsOfPass();
  EXPECT_EQ(1u, countOf(events, WalletEventKind::BALANCES_UNLOCKED)) << events.size();
  EXPECT_EQ(0u, countOf(events, WalletEventKind::TRANSACTION_ADDED));
  bool progressTo102 = false;
  for (const WalletEvent& event : events) {
    progressTo102 = progressTo102 || (event.type == WalletEventKind::SYNC_PROGRESS &&
                                      event.synchronizationProgressUpdated.processedBlockCount == 102);
  }
  EXPECT_TRUE(progressTo102);
  EXPECT_TRUE(wallet->getUnlockJobs().heightJobs().empty());
  EXPECT_EQ(15u, wallet->getActualBalance());
  EXPECT_EQ(0u, wallet->getPendingBalance());
  EXPECT_EQ(3u, wallet->getActualBalance(b));
  EXPECT_EQ(102u, wallet->getBlockCount());

  // A stopped wallet refuses getEvent; started again, it reads what came meanwhile.
  wallet->stop();
  EXPECT_THROW(wallet->getEvent(), std::system_error);
  wallet->start();
  addBlock();
  publish();
  EXPECT_EQ(WalletEventKind::SYNC_DONE, eventsOfPass().back().type);
  EXPECT_EQ(103u, wallet->getBlockCount());
}

TEST_F(WalletSyncTest, poolTransactionsAreConfirmedOrCancelledByTheScan) {
  start();
  Crypto::PublicKey view = wallet->getViewKey().publicKey;
  Crypto::PublicKey spend = spendKeyOf(0);

  // The wallet's own delayed payment (its change comes back), one it recorded as failed, and a
  // stranger's payment to it: all three reach the pool.
  Transaction own = paying(view, spend, {4}, 0, 1, 5);
  Transaction failed = paying(view, spend, {2}, 0, 2, 3);
  Transaction incoming = paying(view, spend, {9}, 0, 3, 10);
  size_t ownIndex = wallet->addOwnTransaction(hashOf(own), WalletTransactionState::CREATED, true);
  size_t failedIndex = wallet->addOwnTransaction(hashOf(failed), WalletTransactionState::FAILED, false);
  node.setPool({own, failed, incoming});
  node.notifyPoolChanged();
  ASSERT_TRUE(pumpUntil([&] { return wallet->getTransactionCount() == 3 && wallet->getPendingBalance() == 15; }));
  size_t incomingIndex = 2;
  EXPECT_EQ(hashOf(incoming), wallet->getTransaction(incomingIndex).hash);
  EXPECT_EQ(WALLET_UNCONFIRMED_TRANSACTION_HEIGHT, wallet->getTransaction(incomingIndex).blockHeight);
  EXPECT_EQ(WalletTransactionState::CREATED, wallet->getTransaction(ownIndex).state);
  EXPECT_EQ(WalletTransactionState::FAILED, wallet->getTransaction(failedIndex).state);
  EXPECT_EQ(std::vector<size_t>{ownIndex}, wallet->getDelayedTransactionIds());
  // Only the stranger's payment counts as unconfirmed: the others are not (yet) successes.
  EXPECT_EQ(1u, wallet->getUnconfirmedTransactions().size());
  while (wallet->queuedEventCount() != 0) {
    wallet->getEvent();
  }

  // Then a block takes the delayed one and the pool drops the other two.
  addBlock({paying(view, miner, {50}, 0, 1), own});
  int passes = probe.passes;
  node.setPool({});
  publish();
  node.notifyPoolChanged();
  ASSERT_TRUE(pumpUntil([&] {
    return wallet->getTransaction(ownIndex).blockHeight == 1 &&
           wallet->getTransaction(incomingIndex).state == WalletTransactionState::CANCELLED;
  }));
  EXPECT_TRUE(pumpUntil([&] { return probe.passes > passes; }));
  std::vector<WalletEvent> events;
  while (wallet->queuedEventCount() != 0) {
    events.push_back(wallet->getEvent());
  }
  size_t ownChanges = 0;
  size_t incomingChanges = 0;
  size_t failedChanges = 0;
  for (const WalletEvent& event : events) {
    if (event.type == WalletEventKind::TRANSACTION_CHANGED) {
      ownChanges += event.transactionUpdated.transactionIndex == ownIndex ? 1 : 0;
      incomingChanges += event.transactionUpdated.transactionIndex == incomingIndex ? 1 : 0;
      failedChanges += event.transactionUpdated.transactionIndex == failedIndex ? 1 : 0;
    }
  }
  EXPECT_EQ(1u, ownChanges);
  EXPECT_EQ(1u, incomingChanges);
  EXPECT_EQ(0u, failedChanges);
  EXPECT_EQ(WalletTransactionState::SUCCEEDED, wallet->getTransaction(ownIndex).state);
  EXPECT_TRUE(wallet->getDelayedTransactionIds().empty());
  EXPECT_EQ(WalletTransactionState::FAILED, wallet->getTransaction(failedIndex).state);
  EXPECT_EQ(WALLET_UNCONFIRMED_TRANSACTION_HEIGHT, wallet->getTransaction(incomingIndex).blockHeight);
  EXPECT_TRUE(wallet->getUnconfirmedTransactions().empty());
  // Only the confirmed change is left, still within its spendable age.
  EXPECT_EQ(0u, wallet->getActualBalance());
  EXPECT_EQ(4u, wallet->getPendingBalance());
}

TEST_F(WalletSyncTest, timeLockedPaymentUnlocksByTheClockAlsoAfterALoad) {
  std::string address = start();
  Crypto::PublicKey view = wallet->getViewKey().publicKey;
  // The container counts a time lock by the system clock, so the lock ends a few seconds
  // from now; everything up to the reload happens before that.
  const uint64_t unlockTime = now() + coin().lockedTransactionTimeDelta() + 4;
  const uint64_t due = unlockTime - coin().lockedTransactionTimeDelta();
  addBlock({paying(view, spendKeyOf(0), {7}, unlockTime, 1)});
  addBlock();
  publish();
  eventsOfPass();
  ASSERT_EQ(1u, wallet->getTransactionCount());
  ASSERT_EQ(1u, wallet->getUnlockJobs().timeJobs().size());
  EXPECT_EQ(due, wallet->getUnlockJobs().timeJobs().begin()->first);
  EXPECT_TRUE(wallet->getUnlockJobs().heightJobs().empty()) << "the age part (block 2) has run";
  bool beforeDue = now() < due;
  if (beforeDue) {
    EXPECT_EQ(0u, wallet->getActualBalance());
    EXPECT_EQ(7u, wallet->getPendingBalance());
  }
  wallet->save(WalletSaveLevel::SAVE_EVERYTHING, "");
  wallet.reset();

  // The job is not in the cache: the load rebuilds it from the container's locked output.
  wallet = std::make_unique<SyncedWallet>(dispatcher, coin(), node, logger, 1);
  wallet->load(directory.pathOf("wallet"), "pass");
  ASSERT_EQ(1u, wallet->getUnlockJobs().timeJobs().size());
  EXPECT_EQ(due, wallet->getUnlockJobs().timeJobs().begin()->first);
  beforeDue = beforeDue && now() < due;
  if (beforeDue) {
    EXPECT_EQ(7u, wallet->getPendingBalance(address));
  }
  bool unlockedEvent = false;
  ASSERT_TRUE(pumpUntil(
      [&] {
        while (wallet->queuedEventCount() != 0) {
          unlockedEvent = unlockedEvent || wallet->getEvent().type == WalletEventKind::BALANCES_UNLOCKED;
        }
        return unlockedEvent && wallet->getActualBalance() == 7;
      },
      std::chrono::seconds(40)));
  EXPECT_TRUE(wallet->getUnlockJobs().timeJobs().empty());
  EXPECT_EQ(7u, wallet->getActualBalance(address));
  EXPECT_EQ(0u, wallet->getPendingBalance());
  if (!beforeDue) {
    std::printf("note: the reload ended after the unlock time; only the rebuilt job was checked\n");
  }
}

TEST_F(WalletSyncTest, notificationsFromTheWorkerWaitForTheGuardAndKeepTheirOrder) {
  std::string a = start();
  std::string b = wallet->createAddress();
  eventsOfPass();
  Crypto::PublicKey view = wallet->getViewKey().publicKey;
  std::vector<Crypto::Hash> payments;
  for (uint32_t height = 1; height <= 30; ++height) {
    Transaction payment = paying(view, spendKeyOf(height % 2), {height}, 0, height);
    payments.push_back(hashOf(payment));
    addBlock({payment});
  }
  std::vector<WalletEvent> events;
  {
    // A long operation of the wallet holds its guard while the worker scans and posts.
    System::EventGuard busy(wallet->readyEvent());
    publish();
    // Wait for the payments' own notifications: a pass that began before the blocks were
    // published may end first.
    ASSERT_TRUE(pumpUntil([&] {
      return std::all_of(payments.begin(), payments.end(),
                         [&](const Crypto::Hash& hash) { return wallet->hasPosted(hash); });
    }));
    // The posted handlers have started and wait at the guard.
    settle();
    EXPECT_EQ(0u, wallet->queuedEventCount());
    EXPECT_EQ(0u, wallet->getTransactionCount());
    EXPECT_EQ(0u, wallet->getPendingBalance());
  }
  // The SYNC_DONE of a pass that ended before the blocks came may precede the payments.
  for (int pass = 0; pass < 10 && countOf(events, WalletEventKind::TRANSACTION_ADDED) < 30; ++pass) {
    std::vector<WalletEvent> more = eventsOfPass();
    events.insert(events.end(), more.begin(), more.end());
  }
  ASSERT_EQ(30u, countOf(events, WalletEventKind::TRANSACTION_ADDED)) << events.size();
  size_t expected = 0;
  for (const WalletEvent& event : events) {
    if (event.type == WalletEventKind::TRANSACTION_ADDED) {
      EXPECT_EQ(expected++, event.transactionCreated.transactionIndex);
    }
  }
  for (size_t i = 0; i < 30; ++i) {
    EXPECT_EQ(i + 1, wallet->getTransaction(i).blockHeight);
    EXPECT_EQ(static_cast<int64_t>(i + 1), wallet->getTransaction(i).totalAmount);
  }
  EXPECT_EQ(WalletEventKind::SYNC_DONE, kindsOf(events).back());
  // 1 + ... + 30, the last block's 30 still within its spendable age.
  EXPECT_EQ(465u - 30u, wallet->getActualBalance());
  EXPECT_EQ(30u, wallet->getPendingBalance());
  EXPECT_EQ(2u + 4 + 6 + 8 + 10 + 12 + 14 + 16 + 18 + 20 + 22 + 24 + 26 + 28, wallet->getActualBalance(a));
  EXPECT_EQ(30u, wallet->getPendingBalance(a));
  EXPECT_EQ(225u, wallet->getActualBalance(b));
  EXPECT_EQ(31u, wallet->getBlockCount());
}

TEST_F(WalletSyncTest, getEventWaitsForTheWorkerAndFailsOnceStopped) {
  std::string a = start();
  Crypto::PublicKey view = wallet->getViewKey().publicKey;
  addBlock({paying(view, spendKeyOf(0), {7}, 0, 1)});
  publish();
  // Nothing is queued yet: getEvent waits until a handler posted from the worker has run.
  EXPECT_EQ(0u, wallet->queuedEventCount());
  // The SYNC_DONE of a pass that ended before the block came may come first; the watchdog
  // bounds the wait.
  std::vector<WalletEvent> events;
  do {
    events.push_back(wallet->getEvent());
  } while (events.back().type != WalletEventKind::SYNC_DONE ||
           countOf(events, WalletEventKind::TRANSACTION_ADDED) == 0);
  EXPECT_EQ(1u, countOf(events, WalletEventKind::TRANSACTION_ADDED));
  EXPECT_EQ(7u, wallet->getPendingBalance(a));

  // A caller waiting on an empty queue is woken by stop and refused. The stopper only gets
  // its turn once getEvent has gone to wait.
  System::SpawnGroup stopper(dispatcher);
  stopper.spawn([&] { wallet->stop(); });
  try {
    wallet->getEvent();
    ADD_FAILURE() << "getEvent returned on a stopped wallet";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error::OPERATION_CANCELLED, error.code().value());
  }
  stopper.wait();
  wallet->start();
}

TEST_F(WalletSyncTest, aFailedPassEndsWithItsCodeInSyncDone) {
  start();
  Crypto::PublicKey view = wallet->getViewKey().publicKey;
  addBlock({paying(view, spendKeyOf(0), {7}, 0, 1)});
  node.failNext("queryBlocks", std::make_error_code(std::errc::connection_reset));
  publish();
  WalletEvent done;
  ASSERT_TRUE(pumpUntil([&] {
    while (wallet->queuedEventCount() != 0) {
      done = wallet->getEvent();
      if (done.type == WalletEventKind::SYNC_DONE) {
        return true;
      }
    }
    return false;
  }));
  EXPECT_TRUE(done.synchronizationError);
  EXPECT_EQ(std::make_error_code(std::errc::connection_reset), done.synchronizationError)
      << done.synchronizationError.message();
  EXPECT_TRUE(logger.hasAnywhere("Synchronization failed: "));
  EXPECT_EQ(0u, wallet->getTransactionCount());
  // The synchronizer waits for the node's next notification; that pass brings the block.
  node.notifyLocalBlockchainUpdated();
  ASSERT_TRUE(pumpUntil([&] {
    while (wallet->queuedEventCount() != 0) {
      wallet->getEvent();
    }
    return wallet->getTransactionCount() == 1;
  }));
  EXPECT_EQ(7u, wallet->getPendingBalance());
}

TEST_F(WalletSyncTest, notificationsLeftWaitingAtAShutdownOnlyWriteTheirLogLines) {
  start();
  Crypto::PublicKey view = wallet->getViewKey().publicKey;
  Transaction payment = paying(view, spendKeyOf(0), {7}, 0, 1);
  addBlock({payment});
  {
    System::EventGuard busy(wallet->readyEvent());
    publish();
    // A pass that began before the block was published may end first: wait for the payment's
    // own notification to have been posted.
    ASSERT_TRUE(pumpUntil([&] { return wallet->hasPosted(hashOf(payment)); }));
    // Its handler has started and waits at the guard.
    settle();
    wallet->shutdown();
  }
  // The shutdown joined the worker, so nothing more is posted: once a handler of the test's
  // own has had its turn at the guard, every notification left waiting has had its own.
  auto reached = std::make_shared<std::atomic<bool>>(false);
  System::Event& ready = wallet->readyEvent();
  dispatcher.remoteSpawn([reached, &ready] {
    System::EventGuard last(ready);
    *reached = true;
  });
  ASSERT_TRUE(pumpUntil([&] { return reached->load(); }));
  EXPECT_TRUE(logger.hasAnywhere("transactionUpdated event, hash " + Common::toHex(hashOf(payment).data, 32)));
  EXPECT_EQ(0u, wallet->queuedEventCount());
  EXPECT_EQ(0u, wallet->ledger().transactions().size());
  EXPECT_THROW(wallet->getTransactionCount(), std::system_error);
}

}
