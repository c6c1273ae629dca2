/*
 * Tests the wallet engine against a fake node: state guards and their texts, key and cache files,
 * address changes, event handlers, time locks and survival of a killed process. A subclass opens
 * up the engine's handlers and plants transactions, so a test can play the part of the
 * synchronizer without a chain. Most file tests follow one path: initialize, change, save, shut
 * down, load again and compare, often with a second engine on an exported copy. Handler tests call
 * a notification and then take the resulting events from the queue in order, so leftovers must be
 * drained first. Disk failures come from a fault injector that is set through a static call and
 * has to be removed again.
 */
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "chain/CoinParametersBuilder.h"
#include "common/JsonValue.h"
#include "common/StringTools.h"
#include "crypto/Keys.h"
#include "node_access/FakeNode.h"
#include "support/RecordingLogger.h"
#include "system/Dispatcher.h"
#include "system/MemoryMappedFile.h"
#include "system/SleepTimer.h"
#include "wallet/WalletErrors.h"
#include "wallet/WalletGreen.h"
#include "wallet/WalletTestSupport.h"

using namespace Quorvane;
using Quorvane::Testing::FakeNode;

namespace {

using WalletTest::expectWalletError;

using Tests::RecordingLogger;
using WalletTest::coin;

// Sets up transactions that only the chain or a payment would otherwise bring, and calls the
// handlers the synchronizer would.
class TestWallet : public WalletGreen {
public:
  using WalletGreen::addDelayedTransaction;
  using WalletGreen::blocksAdded;
  using WalletGreen::blocksRollback;
  using WalletGreen::ledger;
  using WalletGreen::onSynchronizationCompleted;
  using WalletGreen::onSynchronizationProgressUpdated;
  using WalletGreen::queuedEventCount;
  using WalletGreen::transactionDeleted;
  using WalletGreen::transactionUpdated;
  using WalletGreen::WalletGreen;

  // The handlers identify an address by its container, so tests need the real pointer to build the
  // updates they pass in.
  ITransfersContainer* containerOf(size_t addressIndex) { return addressRecord(addressIndex).container; }

  // Plants a row and returns its index without queuing an event, so later events come from the
  // handlers under test. The fixed extra lets a test see whether that field survives a save or
  // reset.
  size_t addTransaction(const Crypto::Hash& hash, WalletTransactionState transactionState, uint32_t height,
                        int64_t total, const std::vector<TransactionTransfer>& transfers) {
    WalletTransaction transaction;
    transaction.hash = hash;
    transaction.state = transactionState;
    transaction.blockHeight = height;
    transaction.totalAmount = total;
    transaction.extra = "extra bytes";
    return addStoredTransaction(transaction, transfers);
  }
};

// The last byte keeps the hash nonzero even for value 0, and the first byte tells the hashes
// apart.
Crypto::Hash hashOf(uint8_t value) {
  Crypto::Hash hash = {};
  hash.data[0] = value;
  hash.data[31] = 0x5a;
  return hash;
}

// An empty address marks a transfer that belongs to no known address; the log printer shows it as
// <UNKNOWN>.
TransactionTransfer transferOf(const std::string& address, int64_t amount,
                               WalletTransferType type = WalletTransferType::USUAL) {
  TransactionTransfer transfer;
  transfer.type = type;
  transfer.address = address;
  transfer.amount = amount;
  return transfer;
}

// Most tests use the fixture's own wallet; the ones that compare file contents add a second engine
// on the same dispatcher and node.
class WalletGreenTest : public WalletTest::EngineTest<TestWallet> {
protected:
  // A failing load throws out of this helper, so a returned wallet is an open one.
  std::unique_ptr<TestWallet> reopen(const std::string& path, const std::string& password) {
    auto other = std::make_unique<TestWallet>(dispatcher, coin(), node, logger, 1);
    other->load(path, password);
    return other;
  }
};

// Walks one wallet through its states: not initialized, open, stopped and started again. In each
// state it checks the code and text of the refusals, then those caused by bad arguments.
TEST_F(WalletGreenTest, guardsRefuseWithExactTexts) {
  const std::string notInitialized = "Object was not initialized";
  const std::string cancelled = "The operation you've requested has been cancelled";
  // Captured by reference: empty in the first round and a real address in the second, so
  // deleteAddress is refused for the wallet's state in both.
  std::string address;
  // The table is run twice, once before initialization and once while stopped, and each call must
  // fail on the state before it looks at its arguments.
  std::vector<std::pair<const char*, std::function<void()>>> calls = {
      {"shutdown", [&] { wallet->shutdown(); }},
      {"save", [&] { wallet->save(WalletSaveLevel::SAVE_EVERYTHING, ""); }},
      {"exportWallet", [&] { wallet->exportWallet(directory.pathOf("export"), true); }},
      {"changePassword", [&] { wallet->changePassword("a", "b"); }},
      {"getAddressCount", [&] { wallet->getAddressCount(); }},
      {"getAddress", [&] { wallet->getAddress(0); }},
      {"getAddressSpendKey", [&] { wallet->getAddressSpendKey(size_t(0)); }},
      {"getViewKey", [&] { wallet->getViewKey(); }},
      {"createAddress", [&] { wallet->createAddress(); }},
      {"deleteAddress", [&] { wallet->deleteAddress(address); }},
      {"getActualBalance", [&] { wallet->getActualBalance(); }},
      {"getPendingBalance", [&] { wallet->getPendingBalance(); }},
      {"getTransactionCount", [&] { wallet->getTransactionCount(); }},
      {"getTransaction", [&] { wallet->getTransaction(size_t(0)); }},
      {"getTransactionTransferCount", [&] { wallet->getTransactionTransferCount(0); }},
      {"getTransactions", [&] { wallet->getTransactions(0u, 1); }},
      {"getBlockHashes", [&] { wallet->getBlockHashes(0, 1); }},
      {"getBlockCount", [&] { wallet->getBlockCount(); }},
      {"getUnconfirmedTransactions", [&] { wallet->getUnconfirmedTransactions(); }},
      {"getDelayedTransactionIds", [&] { wallet->getDelayedTransactionIds(); }},
      {"getEvent", [&] { wallet->getEvent(); }},
      {"isFusionTransaction", [&] { static_cast<IFusionManager&>(*wallet).isFusionTransaction(0); }},
      {"estimate", [&] { static_cast<IFusionManager&>(*wallet).estimate(10, {}); }},
  };
  for (const auto& call : calls) {
    SCOPED_TRACE(call.first);
    expectWalletError(call.second, error::NOT_INITIALIZED, notInitialized);
  }
  EXPECT_TRUE(logger.has(Logging::ERROR, "WalletGreen is not initialized. Current state: NOT_INITIALIZED (1)"));

  const std::string path = directory.pathOf("wallet");
  wallet->initialize(path, "pass");
  address = wallet->createAddress();
  // An open wallet refuses both calls but with different codes: initialize says it is already
  // initialized, load says the state is wrong.
  expectWalletError([&] { wallet->initialize(directory.pathOf("other"), "pass"); }, error::ALREADY_INITIALIZED,
                    "The object is already initialized");
  expectWalletError([&] { wallet->load(path, "pass"); }, error::WRONG_STATE,
                    "The wallet is in wrong state (maybe loading or saving), try again later");

  wallet->stop();
  // Starts at 1 to leave out shutdown, because the same open wallet is needed again after start().
  for (size_t i = 1; i < calls.size(); ++i) {
    SCOPED_TRACE(calls[i].first);
    expectWalletError(calls[i].second, error::OPERATION_CANCELLED, cancelled);
  }
  EXPECT_TRUE(logger.has(Logging::ERROR, "WalletGreen is already stopped"));
  wallet->start();
  EXPECT_EQ(1u, wallet->getAddressCount());

  // Address errors, with the texts the front ends compare.
  expectWalletError([&] { wallet->createAddress(wallet->getAddressSpendKey(size_t(0)).secretKey); },
                    error::ADDRESS_ALREADY_EXISTS, "Address already exists");
  // This key is already in the wallet, yet the answer is not ADDRESS_ALREADY_EXISTS: a public key
  // alone does not fit a wallet that holds spend secrets, and that is reported first.
  expectWalletError([&] { wallet->createAddress(wallet->getAddressSpendKey(size_t(0)).publicKey); },
                    error::WRONG_PARAMETERS, "Wrong parameters passed");
  Crypto::PublicKey notAPoint = {};
  notAPoint.data[0] = 2;
  notAPoint.data[31] = 0x80;
  // checkKey is asked first, so the refusal is expected only if the bytes really are no valid key.
  if (!Crypto::checkKey(notAPoint)) {
    expectWalletError([&] { wallet->createAddress(notAPoint); }, error::WRONG_PARAMETERS,
                      "Wrong public key format: Wrong parameters passed");
  }
  expectWalletError([&] { wallet->getAddressSpendKey(std::string("nonsense")); }, error::BAD_ADDRESS, "Bad address");
  // A well-formed address with this wallet's view key but a foreign spend key. It passes parsing,
  // so the lookup itself has to refuse it.
  AccountAddress stranger;
  Crypto::SecretKey ignored;
  Crypto::generateKeys(stranger.spendPublicKey, ignored);
  stranger.viewPublicKey = wallet->getViewKey().publicKey;
  std::string strangerText = coin().formatAccountAddress(stranger);
  expectWalletError([&] { wallet->getActualBalance(strangerText); }, error::WALLET_NOT_FOUND,
                    "Requested wallet not found");
  // The same unknown address gives a different code here than in the balance query above, and
  // callers can tell the two apart.
  expectWalletError([&] { wallet->deleteAddress(strangerText); }, error::OBJECT_NOT_FOUND, "Object not found");
  expectWalletError([&] { wallet->getTransaction(hashOf(1)); }, error::OBJECT_NOT_FOUND,
                    "Transaction not found: Object not found");
  expectWalletError([&] { wallet->getTransaction(size_t(0)); }, error::INDEX_OUT_OF_RANGE, "Index is out of range");
  expectWalletError([&] { wallet->getTransactions(0u, 0); }, error::WRONG_PARAMETERS,
                    "blocks count must be greater than zero: Wrong parameters passed");
  expectWalletError([&] { wallet->changePassword("wrong", "new"); }, error::WRONG_PASSWORD, "The password is wrong");
  // This refusal carries a standard errc code rather than a wallet one, so expectWalletError does
  // not fit.
  try {
    wallet->getAddress(1);
    ADD_FAILURE() << "index 1 of one address";
  } catch (const std::system_error& error) {
    EXPECT_EQ(std::make_error_code(std::errc::invalid_argument), error.code());
  }
  EXPECT_TRUE(logger.has(Logging::ERROR, "Failed to get address: invalid address index 1"));
}

// The first address decides the mode: adding a bare public key makes this a tracking wallet, and
// from then on an address with a spend secret is refused.
TEST_F(WalletGreenTest, trackingWalletRefusesSpendingAddressesAndDelayedQueries) {
  wallet->initialize(directory.pathOf("wallet"), "pass");
  Crypto::PublicKey spendPublic;
  Crypto::SecretKey spendSecret;
  Crypto::generateKeys(spendPublic, spendSecret);
  wallet->createAddress(spendPublic);
  expectWalletError([&] { wallet->createAddress(); }, error::WRONG_PARAMETERS, "Wrong parameters passed");
  EXPECT_TRUE(
      logger.has(Logging::ERROR,
                 "Failed to add wallet: incompatible tracking mode and spend secret key, tracking mode=TRACKING (0), "
                 "spendSecretKey is not null"));
  expectWalletError([&] { wallet->getDelayedTransactionIds(); }, error::TRACKING_MODE,
                    "The wallet is in tracking mode");
  // The refused createAddress left no half-added record.
  EXPECT_EQ(1u, wallet->getAddressCount());
}

// Plants four transactions that differ in state and height, then checks which of them each save
// level carries over to a fresh engine.
TEST_F(WalletGreenTest, savedAtEachLevelLoadsWithTheSameQueries) {
  const std::string path = directory.pathOf("wallet");
  wallet->initialize(path, "secret");
  std::string first = wallet->createAddress();
  std::string second = wallet->createAddress();
  KeyPair view = wallet->getViewKey();
  KeyPair firstKeys = wallet->getAddressSpendKey(first);
  wallet->addTransaction(hashOf(1), WalletTransactionState::SUCCEEDED, 0, 50, {transferOf(first, 50)});
  wallet->addTransaction(hashOf(2), WalletTransactionState::SUCCEEDED, WALLET_UNCONFIRMED_TRANSACTION_HEIGHT, -20,
                         {transferOf(second, -30), transferOf("", 10)});
  wallet->addTransaction(hashOf(3), WalletTransactionState::CREATED, WALLET_UNCONFIRMED_TRANSACTION_HEIGHT, -5,
                         {transferOf(first, -5)});
  wallet->addTransaction(hashOf(4), WalletTransactionState::DELETED, WALLET_UNCONFIRMED_TRANSACTION_HEIGHT, 0, {});

  // Besides the row count, a case gives the state and height expected of the first row; both are
  // ignored when no rows are expected.
  struct Case {
    WalletSaveLevel level;
    size_t transactions;
    WalletTransactionState firstState;
    uint32_t firstHeight;
  };
  // SAVE_KEYS drops the history. SAVE_TRANSACTIONS keeps the two SUCCEEDED rows but loads them as
  // cancelled and without a height. SAVE_EVERYTHING also keeps the CREATED row and the original
  // states; the DELETED row is not carried over by any level.
  const Case cases[] = {
      {WalletSaveLevel::SAVE_KEYS, 0, WalletTransactionState::SUCCEEDED, 0},
      {WalletSaveLevel::SAVE_TRANSACTIONS, 2, WalletTransactionState::CANCELLED, WALLET_UNCONFIRMED_TRANSACTION_HEIGHT},
      {WalletSaveLevel::SAVE_EVERYTHING, 3, WalletTransactionState::SUCCEEDED, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.level));
    // An export writes the cache exactly as a save of that level would, to a file a second
    // object can open while this one holds its own.
    std::string copy = directory.pathOf("level" + std::to_string(static_cast<int>(c.level)));
    wallet->exportWallet(copy, true, c.level, "extra-" + std::to_string(static_cast<int>(c.level)));
    TestWallet loaded(dispatcher, coin(), node, logger, 1);
    // Filled by load. The text differs per level, so a value from another round would be noticed.
    std::string extra;
    loaded.load(copy, "secret", extra);
    EXPECT_EQ("extra-" + std::to_string(static_cast<int>(c.level)), extra);
    EXPECT_FALSE(loaded.cacheWasReset());
    ASSERT_EQ(2u, loaded.getAddressCount());
    EXPECT_EQ(first, loaded.getAddress(0));
    EXPECT_EQ(second, loaded.getAddress(1));
    EXPECT_EQ(view.publicKey, loaded.getViewKey().publicKey);
    EXPECT_EQ(view.secretKey, loaded.getViewKey().secretKey);
    EXPECT_EQ(firstKeys.secretKey, loaded.getAddressSpendKey(size_t(0)).secretKey);
    ASSERT_EQ(c.transactions, loaded.getTransactionCount());
    if (c.transactions > 0) {
      WalletTransaction transaction = loaded.getTransaction(size_t(0));
      EXPECT_EQ(c.firstState, transaction.state);
      EXPECT_EQ(c.firstHeight, transaction.blockHeight);
      EXPECT_EQ("extra bytes", transaction.extra);
      // Lookup by hash has to work on loaded rows, and the transfers must keep their order: -30
      // first, then 10, which add up to the planted total of -20.
      TransactionAndTransfers byHash = loaded.getTransaction(hashOf(2));
      ASSERT_EQ(2u, byHash.transfers.size());
      EXPECT_EQ(second, byHash.transfers[0].address);
      EXPECT_EQ(-30, byHash.transfers[0].amount);
      EXPECT_EQ(2u, loaded.getTransactionTransferCount(1));
      EXPECT_EQ(10, loaded.getTransactionTransfer(1, 1).amount);
    }
    if (c.level == WalletSaveLevel::SAVE_EVERYTHING) {
      EXPECT_EQ(WalletTransactionState::CREATED, loaded.getTransaction(size_t(2)).state);
      // Two loaded rows have no height, but only the SUCCEEDED one counts as unconfirmed; the
      // CREATED one has not been sent.
      EXPECT_EQ(1u, loaded.getUnconfirmedTransactions().size());
    }
  }

  // The same level through save instead of an export, read back by the engine that wrote it.
  wallet->save(WalletSaveLevel::SAVE_TRANSACTIONS, "own");
  wallet->shutdown();
  std::string extra;
  wallet->load(path, "secret", extra);
  EXPECT_EQ("own", extra);
  EXPECT_EQ(2u, wallet->getAddressCount());
  ASSERT_EQ(2u, wallet->getTransactionCount());
  // Row 1 had no height to lose, and it comes back as cancelled just like the confirmed row 0.
  EXPECT_EQ(WalletTransactionState::CANCELLED, wallet->getTransaction(size_t(1)).state);
}

// A failed load must leave the engine closed but usable, so the next attempt on the same object
// can succeed.
TEST_F(WalletGreenTest, wrongPasswordThenTheRightOneOnOneObject) {
  const std::string path = directory.pathOf("wallet");
  wallet->initialize(path, "right");
  std::string address = wallet->createAddress();
  wallet->save(WalletSaveLevel::SAVE_EVERYTHING, "");
  wallet->shutdown();

  // The wrong password shows up when the restored view secret does not match its public key, hence
  // the wording of the text.
  expectWalletError([&] { wallet->load(path, "wrong"); }, error::WRONG_PASSWORD,
                    "Restored view public key doesn't correspond to secret key: The password is wrong");
  EXPECT_TRUE(logger.has(Logging::ERROR, "Failed to load container keys: "));
  wallet->load(path, "right");
  EXPECT_EQ(address, wallet->getAddress(0));

  // The password change holds across a reload; the old password no longer opens it.
  wallet->changePassword("right", "changed");
  // There is no save between the change and the shutdown: changePassword has to bring the file
  // over to the new password itself.
  wallet->shutdown();
  expectWalletError([&] { wallet->load(path, "right"); }, error::WRONG_PASSWORD,
                    "Restored view public key doesn't correspond to secret key: The password is wrong");
  wallet->load(path, "changed");
  EXPECT_EQ(address, wallet->getAddress(0));
}

// Loading first restores a file left under its backup name and only then reads the version, so a
// missing main file is not an error by itself.
TEST_F(WalletGreenTest, versionByteIsCheckedAfterTheBackupRecovery) {
  const std::string path = directory.pathOf("wallet");
  wallet->initialize(path, "pass");
  std::string address = wallet->createAddress();
  wallet->save(WalletSaveLevel::SAVE_EVERYTHING, "");
  wallet->shutdown();

  // A crash between the two renames of a rewrite leaves only the ".bak".
  std::filesystem::rename(path, path + ".bak");
  // Only the backup exists at this point, so opening with the right address means it was taken as
  // the wallet file.
  wallet->load(path, "pass");
  EXPECT_EQ(address, wallet->getAddress(0));
  wallet->shutdown();

  struct Case {
    const char* name;
    std::string bytes;
    std::string text;
  };
  // A missing file and an empty one give the same text, as neither has a version byte. The third
  // case passes length 3 explicitly, since the zero bytes would otherwise end the string after the
  // 7.
  const Case cases[] = {
      {"missing", std::string(), "Failed to read wallet version: Wrong version"},
      {"empty", std::string(), "Failed to read wallet version: Wrong version"},
      {"version 7", std::string("\x07\x00\x00", 3), "Unsupported wallet version: Wrong version"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string other = directory.pathOf(c.name);
    // The missing case differs from the empty one only in that no file is created.
    if (std::string(c.name) != "missing") {
      WalletTest::writeFile(other, c.bytes);
    }
    expectWalletError([&] { wallet->load(other, "pass"); }, error::WRONG_VERSION, c.text);
  }
  // Three failed loads later, the same engine still opens the good file.
  wallet->load(path, "pass");
  EXPECT_EQ(1u, wallet->getAddressCount());
}

// A nonzero return is the errno that the step fails with, and 0 lets the step go on, so only the
// flush to disk is hit.
int failEveryMsync(System::MemoryMappedFile::Step step, const std::string&) {
  return step == System::MemoryMappedFile::Step::MSYNC ? EIO : 0;
}

// Creating the file succeeds and flushing it fails, so initialize has something to remove before
// it reports the error. A leftover would block the retry, because initialize refuses an existing
// path.
TEST_F(WalletGreenTest, failedInitializeLeavesNoFileSoARetryWorks) {
  const std::string path = directory.pathOf("wallet");
  System::MemoryMappedFile::setFaultInjector(failEveryMsync);
  EXPECT_THROW(wallet->initialize(path, "pass"), std::exception);
  // Must be cleared before the retry, or the second initialize would fail on the same step.
  System::MemoryMappedFile::setFaultInjector(nullptr);
  EXPECT_FALSE(std::filesystem::exists(path));
  wallet->initialize(path, "pass");
  EXPECT_EQ(0u, wallet->getAddressCount());
  // A new wallet already counts the genesis block.
  EXPECT_EQ(1u, wallet->getBlockCount());

  // An existing file is never overwritten.
  TestWallet other(dispatcher, coin(), node, logger, 1);
  // Whole contents are compared, so even a partial write by the refused initialize would show.
  std::string before = WalletTest::readFile(path);
  EXPECT_THROW(other.initialize(path, "pass"), std::exception);
  EXPECT_EQ(before, WalletTest::readFile(path));
  // The refused engine stays uninitialized instead of half open.
  EXPECT_THROW(other.getAddressCount(), std::system_error);
}

// An imported key may have older transactions on the chain, so the wallet rescans from the start.
// The rescan cannot bring back a transaction that was never sent, which is why delayed ones have
// to be carried over.
TEST_F(WalletGreenTest, resetAfterAddingKeysKeepsDelayedTransactions) {
  const std::string path = directory.pathOf("wallet");
  wallet->initialize(path, "pass");
  std::string first = wallet->createAddress();
  wallet->addTransaction(hashOf(1), WalletTransactionState::SUCCEEDED, 0, 50, {transferOf(first, 50)});
  size_t delayed = wallet->addTransaction(hashOf(2), WalletTransactionState::CREATED,
                                          WALLET_UNCONFIRMED_TRANSACTION_HEIGHT, -5, {transferOf(first, -5)});
  // The empty transaction body is enough, because only the bookkeeping of the index is checked.
  wallet->addDelayedTransaction(delayed, Transaction());
  wallet->save(WalletSaveLevel::SAVE_EVERYTHING, "kept extra");

  Crypto::PublicKey spendPublic;
  Crypto::SecretKey spendSecret;
  Crypto::generateKeys(spendPublic, spendSecret);
  // A key supplied from outside triggers the reset, as the log line below confirms.
  std::vector<std::string> added = wallet->createAddressList({spendSecret});
  ASSERT_EQ(1u, added.size());
  EXPECT_TRUE(logger.has(Logging::DEBUG, "Reset is required"));

  // Run on the live engine and again on one loaded from the file, so memory and disk must agree
  // after the reset.
  auto check = [&](TestWallet& w) {
    EXPECT_EQ(2u, w.getAddressCount());
    // The delayed transaction keeps its index, so an id a caller remembers still points to the
    // same row.
    EXPECT_EQ(std::vector<size_t>{delayed}, w.getDelayedTransactionIds());
    ASSERT_EQ(2u, w.getTransactionCount());
    EXPECT_EQ(WalletTransactionState::CREATED, w.getTransaction(delayed).state);
    EXPECT_EQ("extra bytes", w.getTransaction(delayed).extra);
    // Chain-derived state is rebuilt by the rescan.
    EXPECT_EQ(WalletTransactionState::CANCELLED, w.getTransaction(size_t(0)).state);
    // Back to the genesis block alone: the scan starts over.
    EXPECT_EQ(1u, w.getBlockCount());
  };
  check(*wallet);
  // Closes the file so that the second engine can open it. The test calls no save after adding the
  // key, yet the new address, the delayed row and the extra are expected in the file.
  wallet.reset();
  std::string extra;
  TestWallet loaded(dispatcher, coin(), node, logger, 1);
  loaded.load(path, "pass", extra);
  EXPECT_EQ("kept extra", extra);
  check(loaded);
}

// Damage to the cache must not cost the keys: the load succeeds with an empty history, and the
// file is first set aside unchanged.
TEST_F(WalletGreenTest, damagedCacheOpensWithTheResetReportedAndTheFileKept) {
  const std::string path = directory.pathOf("wallet");
  wallet->initialize(path, "pass");
  std::string address = wallet->createAddress();
  wallet->addTransaction(hashOf(1), WalletTransactionState::SUCCEEDED, 0, 50, {transferOf(address, 50)});
  wallet->save(WalletSaveLevel::SAVE_EVERYTHING, "");
  wallet->shutdown();

  // Flip the last byte of the suffix: the cache no longer decodes.
  std::string bytes = WalletTest::readFile(path);
  // XOR with a nonzero value is certain to change the byte, whatever it was.
  bytes[bytes.size() - 2] = static_cast<char>(bytes[bytes.size() - 2] ^ 0x55);
  WalletTest::writeFile(path, bytes);

  // No exception is expected; cacheWasReset is how the caller learns that the history is gone.
  wallet->load(path, "pass");
  EXPECT_TRUE(wallet->cacheWasReset());
  EXPECT_TRUE(logger.has(Logging::ERROR, "Failed to load cache: "));
  EXPECT_EQ(address, wallet->getAddress(0));
  EXPECT_EQ(0u, wallet->getTransactionCount());
  ASSERT_TRUE(std::filesystem::exists(path + ".damaged"));
  // The copy equals the damaged file byte for byte, so nothing was repaired or cut before it was
  // made.
  EXPECT_EQ(bytes, WalletTest::readFile(path + ".damaged"));
  struct stat status;
  ASSERT_EQ(0, ::stat((path + ".damaged").c_str(), &status));
  // The copy still holds the wallet's keys, so only the owner may read or write it.
  EXPECT_EQ(0600u, status.st_mode & 0777);

  wallet->save(WalletSaveLevel::SAVE_EVERYTHING, "");
  wallet->shutdown();
  wallet->load(path, "pass");
  // The save wrote a cache that decodes, so the flag belongs to one load and is not remembered.
  EXPECT_FALSE(wallet->cacheWasReset());
  // Later saves and loads leave the set-aside copy alone.
  EXPECT_EQ(bytes, WalletTest::readFile(path + ".damaged"));
}

// Exports once under the wallet's password and once without one, and opens each copy both with the
// engine and with a reader that does not use it.
TEST_F(WalletGreenTest, exportsOpenWithTheirKeyAndAreReadIndependently) {
  const std::string path = directory.pathOf("wallet");
  wallet->initialize(path, "pass");
  std::string address = wallet->createAddress();
  KeyPair keys = wallet->getAddressSpendKey(size_t(0));

  struct Case {
    const char* name;
    bool encrypt;
    std::string password;
  };
  // The plain export is opened with the empty password, so it is not a different file format.
  const Case cases[] = {{"encrypted", true, "pass"}, {"plain", false, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string target = directory.pathOf(c.name);
    wallet->exportWallet(target, c.encrypt, WalletSaveLevel::SAVE_EVERYTHING, "export extra");
    auto exported = reopen(target, c.password);
    EXPECT_EQ(address, exported->getAddress(0));

    // The reader needs the container key, which is derived from the password. An empty result
    // skips the comparison instead of failing the test.
    std::string json = WalletTest::readWithIndependentReader(target, deriveContainerKey(c.password));
    if (!json.empty()) {
      Common::JsonValue read = Common::JsonValue::fromString(json);
      ASSERT_EQ(1, read("size").getInteger());
      // The secret is compared as hex against the key taken from the live wallet, not against
      // another engine's reading of the file.
      EXPECT_EQ(Common::toHex(keys.secretKey.data, 32), read("records")[0]("secret").getString());
    }
    // A second export to the same path is refused and keeps the file.
    std::string before = WalletTest::readFile(target);
    // The refusal must come before the target is opened for writing, which the byte comparison
    // confirms.
    EXPECT_THROW(wallet->exportWallet(target, c.encrypt), std::exception);
    EXPECT_EQ(before, WalletTest::readFile(target));
  }
  EXPECT_TRUE(logger.has(Logging::WARNING, "opens without a password"));
  // The exports carried their own extra; the wallet's file has to come back with the one given
  // here.
  wallet->save(WalletSaveLevel::SAVE_EVERYTHING, "own");
  std::string extra;
  wallet->shutdown();
  wallet->load(path, "pass", extra);
  EXPECT_EQ("own", extra);
}

// Bad keys inside a batch have to be reported without damaging the records already stored.
TEST_F(WalletGreenTest, addressErrorsLeaveTheFileAsItWas) {
  const std::string path = directory.pathOf("wallet");
  wallet->initialize(path, "pass");
  wallet->createAddress();
  KeyPair keys = wallet->getAddressSpendKey(size_t(0));
  // All bytes 0xff make a secret that the wallet cannot turn into a key pair, which gives the key
  // generation error below.
  Crypto::SecretKey bad;
  std::memset(bad.data, 0xff, sizeof(bad.data));
  Crypto::PublicKey good;
  Crypto::SecretKey goodSecret;
  Crypto::generateKeys(good, goodSecret);

  // The bad secret stands behind a valid one, so the call cannot pass by looking only at the first
  // key.
  expectWalletError(
      [&] {
        wallet->createAddressList({goodSecret, bad});
      },
      error::KEY_GENERATION_ERROR, "Cannot generate new key");
  expectWalletError(
      [&] {
        wallet->createAddressList({goodSecret, keys.secretKey});
      },
      error::ADDRESS_ALREADY_EXISTS, "Address already exists");
  // The batch stopped at the duplicate: the first of it was added, the file holds two records.
  EXPECT_EQ(2u, wallet->getAddressCount());
  // Saving and loading again shows that the file agrees with the count of 2 in memory: the
  // original address plus goodSecret.
  wallet->save(WalletSaveLevel::SAVE_EVERYTHING, "");
  wallet->shutdown();
  wallet->load(path, "pass");
  EXPECT_EQ(2u, wallet->getAddressCount());
  EXPECT_FALSE(logger.has(Logging::ERROR, "Requested wallet not found"));
}

// With flushing broken, both adding the record and cleaning up after it fail. The second failure
// must not escape during the handling of the first, or the process would end instead of throwing.
TEST_F(WalletGreenTest, failedWriteOfABatchOfAddressesIsAnErrorNotACrash) {
  const std::string path = directory.pathOf("wallet");
  wallet->initialize(path, "pass");
  wallet->createAddress();
  // The public halves are thrown away; only the secrets are needed, and the same two are used
  // again for the retry.
  std::vector<Crypto::SecretKey> secrets(2);
  for (auto& secret : secrets) {
    Crypto::PublicKey unused;
    Crypto::generateKeys(unused, secret);
  }
  // The first record's counter cannot reach the disk: the record is taken back, and the flush
  // of the batch on its way out fails too.
  System::MemoryMappedFile::setFaultInjector(failEveryMsync);
  // The caller sees one ordinary exception, and the log line checked below records the failure.
  EXPECT_THROW(wallet->createAddressList(secrets), std::system_error);
  System::MemoryMappedFile::setFaultInjector(nullptr);
  EXPECT_TRUE(logger.has(Logging::ERROR, "Failed to add wallets: "));
  // Neither secret stayed behind. A leftover would make the retry below fail as a duplicate.
  EXPECT_EQ(1u, wallet->getAddressCount());
  wallet->createAddressList(secrets);
  wallet->save(WalletSaveLevel::SAVE_EVERYTHING, "");
  wallet->shutdown();
  wallet->load(path, "pass");
  // The original address plus the two of the retry.
  EXPECT_EQ(3u, wallet->getAddressCount());
}

// Deleting an address rewrites the transactions it took part in. A row that still concerns another
// address stays with a reduced total, and one that does not is marked deleted.
TEST_F(WalletGreenTest, deleteAddressDetachesItsTransfers) {
  wallet->initialize(directory.pathOf("wallet"), "pass");
  std::string kept = wallet->createAddress();
  std::string removed = wallet->createAddress();
  // 0: the removed address received and sent; 1: both addresses received; 2: a delayed one
  // of the removed address alone.
  wallet->addTransaction(hashOf(1), WalletTransactionState::SUCCEEDED, 0, 20,
                         {transferOf(removed, -30), transferOf("", -3), transferOf(removed, 50), transferOf("", -7)});
  wallet->addTransaction(hashOf(2), WalletTransactionState::SUCCEEDED, 0, 100,
                         {transferOf(kept, 60), transferOf(removed, 40)});
  size_t delayed = wallet->addTransaction(hashOf(3), WalletTransactionState::CREATED,
                                          WALLET_UNCONFIRMED_TRANSACTION_HEIGHT, -5, {transferOf(removed, -5)});
  wallet->addDelayedTransaction(delayed, Transaction());

  wallet->deleteAddress(removed);
  EXPECT_EQ(1u, wallet->getAddressCount());
  EXPECT_EQ(kept, wallet->getAddress(0));

  // The removed address had -30 and 50, a net of 20, so the total goes from 20 to 0. Its spending
  // of -30 loses the address and merges with the unknown -3 and -7 into one transfer of -40, while
  // the received 50 stays under the old address.
  TransactionAndTransfers first = wallet->getTransaction(hashOf(1));
  EXPECT_EQ(WalletTransactionState::DELETED, first.transaction.state);
  EXPECT_EQ(0, first.transaction.totalAmount);
  ASSERT_EQ(2u, first.transfers.size());
  EXPECT_EQ("", first.transfers[0].address);
  EXPECT_EQ(-40, first.transfers[0].amount);
  EXPECT_EQ(removed, first.transfers[1].address);
  EXPECT_EQ(50, first.transfers[1].amount);

  TransactionAndTransfers second = wallet->getTransaction(hashOf(2));
  EXPECT_EQ(WalletTransactionState::SUCCEEDED, second.transaction.state);
  // Only the share of the removed address is taken off: 100 - 40 = 60. The kept address still has
  // its 60, so the state does not change.
  EXPECT_EQ(60, second.transaction.totalAmount);

  // The delayed transaction spent from the removed address alone, so it can no longer be sent and
  // leaves the list as well.
  EXPECT_TRUE(wallet->getDelayedTransactionIds().empty());
  EXPECT_EQ(WalletTransactionState::DELETED, wallet->getTransaction(delayed).state);

  // Collects the changed rows in the order they were announced.
  std::vector<size_t> changed;
  while (wallet->queuedEventCount() != 0) {
    // The synchronizer's own progress events may be queued among them.
    WalletEvent event = wallet->getEvent();
    if (event.type == WalletEventKind::TRANSACTION_CHANGED) {
      changed.push_back(event.transactionUpdated.transactionIndex);
    }
  }
  // Each affected row is announced once and in index order.
  EXPECT_EQ((std::vector<size_t>{0, 1, 2}), changed);

  wallet->deleteAddress(kept);
  EXPECT_EQ(0u, wallet->getAddressCount());
  // Without addresses there is nothing to scan for, and the block list falls back to genesis: ten
  // hashes are asked for and the genesis hash is the first.
  EXPECT_EQ(1u, wallet->getBlockCount());
  EXPECT_EQ(coin().genesisBlockHash(), wallet->getBlockHashes(0, 10).at(0));
}

TEST_F(WalletGreenTest, transactionsByBlock) {
  wallet->initialize(directory.pathOf("wallet"), "pass");
  std::string address = wallet->createAddress();
  // Rolling back to 0 removes the genesis block too, so that block i has the hash hashOf(100 + i)
  // in the checks below.
  wallet->blocksRollback(0);
  wallet->blocksAdded({hashOf(100), hashOf(101), hashOf(102), hashOf(103)});
  wallet->addTransaction(hashOf(1), WalletTransactionState::SUCCEEDED, 1, 10, {transferOf(address, 10)});
  // Same height as the row before it but FAILED, so block 1 must still list one transaction.
  wallet->addTransaction(hashOf(2), WalletTransactionState::FAILED, 1, 10, {});
  wallet->addTransaction(hashOf(3), WalletTransactionState::SUCCEEDED, 3, 10, {transferOf(address, 10)});
  wallet->addTransaction(hashOf(4), WalletTransactionState::CANCELLED, WALLET_UNCONFIRMED_TRANSACTION_HEIGHT, 1, {});
  // Rows 4 and 5 have no height and belong to no block; they matter only for the unconfirmed list.
  wallet->addTransaction(hashOf(5), WalletTransactionState::SUCCEEDED, WALLET_UNCONFIRMED_TRANSACTION_HEIGHT, 1, {});

  // perBlock holds one entry per returned block, with the number of transactions expected in it.
  struct Case {
    uint32_t from;
    size_t count;
    std::vector<size_t> perBlock;
  };
  // A count past the end is cut: from 3 with count 10 gives one block. A start at or past the end,
  // 4 or 100 here, gives an empty list and no error.
  const Case cases[] = {
      {0, 10, {0, 1, 0, 1}}, {1, 2, {1, 0}}, {3, 10, {1}}, {4, 10, {}}, {100, 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from);
    std::vector<BlockTransactions> blocks = wallet->getTransactions(c.from, c.count);
    ASSERT_EQ(c.perBlock.size(), blocks.size());
    for (size_t i = 0; i < blocks.size(); ++i) {
      // From 1, the second block (i = 1) must be hashOf(102).
      EXPECT_EQ(hashOf(static_cast<uint8_t>(100 + c.from + i)), blocks[i].blockHash);
      EXPECT_EQ(c.perBlock[i], blocks[i].transactions.size());
    }
  }
  // Block 102 has index 2 of four, so asking for five returns blocks 2 and 3.
  EXPECT_EQ(2u, wallet->getTransactions(hashOf(102), 5).size());
  // An unknown hash gives an empty list even with count 0, while a known one throws for it: the
  // hash is looked up before the count is checked.
  EXPECT_TRUE(wallet->getTransactions(hashOf(77), 0).empty());
  EXPECT_THROW(wallet->getTransactions(hashOf(102), 0), std::system_error);
  EXPECT_EQ(1u, wallet->getTransactions(hashOf(101), 1).at(0).transactions.at(0).transfers.size());
  // Of the two rows without a height, the cancelled one is left out.
  std::vector<TransactionAndTransfers> unconfirmed = wallet->getUnconfirmedTransactions();
  ASSERT_EQ(1u, unconfirmed.size());
  EXPECT_EQ(hashOf(5), unconfirmed[0].transaction.hash);
  EXPECT_EQ(4u, wallet->getBlockHashes(0, 100).size());
  EXPECT_EQ(std::vector<Crypto::Hash>{hashOf(103)}, wallet->getBlockHashes(3, 5));
  // An unknown transaction has zero transfers when counted, but reading one of its transfers
  // throws.
  EXPECT_EQ(0u, wallet->getTransactionTransferCount(99));
  EXPECT_THROW(wallet->getTransactionTransfer(99, 0), std::system_error);
}

// Builds the chain's side of an update. A totalIn of 0 describes a transaction that spends
// nothing, which the wallet records as a base transaction.
TransactionInfo infoOf(const Crypto::Hash& hash, uint32_t height, uint64_t totalIn, uint64_t totalOut,
                       uint64_t unlockTime = 0) {
  TransactionInfo info;
  info.transactionHash = hash;
  info.blockHeight = height;
  info.timestamp = 1000;
  info.totalAmountIn = totalIn;
  info.totalAmountOut = totalOut;
  info.unlockTime = unlockTime;
  return info;
}

// Calls the synchronizer's handlers one at a time. After each, it takes the expected events and
// checks that the queue is empty, so an extra event fails near its cause.
TEST_F(WalletGreenTest, handlersQueueEventsAndKeepTheLists) {
  wallet->initialize(directory.pathOf("wallet"), "pass");
  std::string a = wallet->createAddress();
  ITransfersContainer* container = wallet->containerOf(0);
  // Let the synchronizer finish its first pass over the one-block chain, then start clean.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  bool done = false;
  // yield lets the wallet's pending tasks run on this thread; the deadline keeps a missing
  // SYNC_DONE from hanging the test.
  while (!done && std::chrono::steady_clock::now() < deadline) {
    dispatcher.yield();
    while (wallet->queuedEventCount() != 0) {
      // getEvent stands on the left so that it runs each time. With done first, the call would be
      // skipped once done is true, and the inner loop would never empty the queue.
      done = wallet->getEvent().type == WalletEventKind::SYNC_DONE || done;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(done);

  // A delayed transaction seen in the pool, then in a block.
  size_t delayed = wallet->addTransaction(hashOf(1), WalletTransactionState::CREATED,
                                          WALLET_UNCONFIRMED_TRANSACTION_HEIGHT, -6, {transferOf(a, -6)});
  wallet->addDelayedTransaction(delayed, Transaction());
  // The hash matches the planted row, so that row is updated in place: it keeps its index, turns
  // from CREATED to SUCCEEDED and leaves the delayed list.
  wallet->transactionUpdated(infoOf(hashOf(1), 100, 6, 5), {{container, -6, 0}});
  WalletEvent event = wallet->getEvent();
  EXPECT_EQ(WalletEventKind::TRANSACTION_CHANGED, event.type);
  EXPECT_EQ(delayed, event.transactionUpdated.transactionIndex);
  EXPECT_EQ(WalletTransactionState::SUCCEEDED, wallet->getTransaction(delayed).state);
  EXPECT_TRUE(wallet->getDelayedTransactionIds().empty());
  EXPECT_EQ(0u, wallet->queuedEventCount());

  // A new chain transaction: added, with an unlock job at max(height + age, unlock time).
  wallet->transactionUpdated(infoOf(hashOf(2), 100, 0, 7, 101), {{container, 0, 7}});
  event = wallet->getEvent();
  EXPECT_EQ(WalletEventKind::TRANSACTION_ADDED, event.type);
  EXPECT_EQ(1u, event.transactionCreated.transactionIndex);
  // This update had totalIn 0.
  EXPECT_TRUE(wallet->getTransaction(size_t(1)).isBase);
  EXPECT_TRUE(logger.has(Logging::INFO, "New transaction received, ID 1"));
  // Both updates left a job. The first is due at max(100 + 1, 0) = 101, the second at max(100 + 1,
  // 101) = 101.
  std::vector<uint32_t> jobHeights;
  for (const auto& job : wallet->getUnlockJobs().heightJobs()) {
    jobHeights.push_back(job.blockHeight);
  }
  EXPECT_EQ((std::vector<uint32_t>{101, 101}), jobHeights);
  // Height 102 is past 101, so both jobs run. They share one BALANCES_UNLOCKED event, which comes
  // after the progress event.
  wallet->onSynchronizationProgressUpdated(102, 200);
  EXPECT_EQ(WalletEventKind::SYNC_PROGRESS, wallet->getEvent().type);
  EXPECT_EQ(WalletEventKind::BALANCES_UNLOCKED, wallet->getEvent().type);
  EXPECT_TRUE(wallet->getUnlockJobs().heightJobs().empty());
  EXPECT_EQ(0u, wallet->queuedEventCount());

  // A deleted pool transaction is cancelled; a failed one stays failed.
  size_t failed =
      wallet->addTransaction(hashOf(3), WalletTransactionState::FAILED, WALLET_UNCONFIRMED_TRANSACTION_HEIGHT, -1, {});
  size_t pool = wallet->addTransaction(hashOf(4), WalletTransactionState::SUCCEEDED,
                                       WALLET_UNCONFIRMED_TRANSACTION_HEIGHT, -1, {});
  // Both rows are reported as deleted, but only the second may change.
  wallet->transactionDeleted(nullptr, hashOf(3));
  wallet->transactionDeleted(nullptr, hashOf(4));
  EXPECT_EQ(WalletTransactionState::FAILED, wallet->getTransaction(failed).state);
  EXPECT_EQ(WalletTransactionState::CANCELLED, wallet->getTransaction(pool).state);
  // The first event in the queue already belongs to the pool row, so the failed row produced none.
  event = wallet->getEvent();
  EXPECT_EQ(pool, event.transactionUpdated.transactionIndex);
  EXPECT_EQ(0u, wallet->queuedEventCount());

  // Blocks, and a pass that failed says so.
  wallet->blocksAdded({hashOf(200), hashOf(201)});
  // Genesis plus the two added blocks.
  EXPECT_EQ(3u, wallet->getBlockCount());
  // The argument is the first index to drop, so blocks 0 and 1 remain.
  wallet->blocksRollback(2);
  EXPECT_EQ(2u, wallet->getBlockCount());
  wallet->onSynchronizationCompleted(std::make_error_code(std::errc::connection_refused));
  event = wallet->getEvent();
  EXPECT_EQ(WalletEventKind::SYNC_DONE, event.type);
  // The event carries the error itself, so a listener can tell a failed pass from a finished one.
  EXPECT_EQ(std::make_error_code(std::errc::connection_refused), event.synchronizationError);
  EXPECT_TRUE(logger.has(Logging::ERROR, "Synchronization failed: "));
  // A pass that a stop cut short is no failure: its event comes without an error line.
  wallet->onSynchronizationCompleted(std::make_error_code(std::errc::interrupted));
  event = wallet->getEvent();
  EXPECT_EQ(WalletEventKind::SYNC_DONE, event.type);
  EXPECT_EQ(std::make_error_code(std::errc::interrupted), event.synchronizationError);
  EXPECT_FALSE(logger.has(Logging::ERROR, "Interrupted system call"));

  // Events queued while stopped stay for after the start.
  wallet->onSynchronizationCompleted(std::error_code());
  // The event is already queued at this point; stopping makes getEvent refuse but does not discard
  // it.
  wallet->stop();
  expectWalletError([&] { wallet->getEvent(); }, error::OPERATION_CANCELLED,
                    "The operation you've requested has been cancelled");
  wallet->start();
  // An empty error code identifies the event queued before the stop.
  EXPECT_FALSE(wallet->getEvent().synchronizationError);

  // After a shutdown a late notification only writes its log line.
  wallet->shutdown();
  // The wallet is closed, so the handler must return before it touches the ledger or the queue.
  wallet->transactionUpdated(infoOf(hashOf(9), 5, 0, 1), {{container, 0, 1}});
  EXPECT_TRUE(logger.hasAnywhere("transactionUpdated event, hash " + Common::toHex(hashOf(9).data, 32)));
  EXPECT_EQ(0u, wallet->queuedEventCount());
  // Read through the ledger directly, since getTransactionCount would throw on a closed wallet.
  EXPECT_EQ(0u, wallet->ledger().transactions().size());
}

// Compares the printers' output character by character, including padding, separators and the
// empty list.
TEST_F(WalletGreenTest, printersWriteTheLogForms) {
  std::string address = coin().formatAccountAddress(AccountAddress{});
  // One transfer with an address and one without, to cover both ways the address column is filled.
  WalletTransferList transfers = {{0, transferOf(address, -1234)}, {0, transferOf("", 5, WalletTransferType::CHANGE)}};
  std::ostringstream text;
  text << TransferListPrinter{coin(), transfers.begin(), transfers.end()};
  // Amounts are right-aligned to 21 characters: a text of 5 gets 16 spaces in front. Each transfer
  // begins with a line break, so none follows the last one.
  std::string expected = "\n" + std::string(21 - coin().formatAmount(int64_t(-1234)).size(), ' ') +
                         coin().formatAmount(int64_t(-1234)) + " " + address + " USUAL (0)\n" +
                         std::string(21 - coin().formatAmount(int64_t(5)).size(), ' ') +
                         coin().formatAmount(int64_t(5)) + " <UNKNOWN> CHANGE (2)";
  EXPECT_EQ(expected, text.str());

  // The address "x" is not valid and is still printed as it stands, so the printer does not parse
  // what it logs.
  std::vector<TransferOrder> orders = {{address, 100}, {"x", 1}};
  std::ostringstream orderText;
  orderText << OrderListPrinter{coin(), orders};
  EXPECT_EQ("{<" + coin().formatAmount(uint64_t(100)) + ", " + address + "><" + coin().formatAmount(uint64_t(1)) +
                ", x>}",
            orderText.str());
  std::vector<TransferOrder> none;
  std::ostringstream empty;
  empty << OrderListPrinter{coin(), none};
  EXPECT_EQ("{}", empty.str());

  EXPECT_FALSE(isValidAddress("", coin()));
  EXPECT_FALSE(isValidAddress("nonsense", coin()));
}

// A child process changes the password and saves in an endless loop until it is killed. After each
// kill the parent must open the file with one of two passwords and find the key and cache intact.
TEST_F(WalletGreenTest, killedDuringPasswordChangesAndSavesTheFileStillOpens) {
  const std::string path = directory.pathOf("wallet");
  wallet->initialize(path, "p0");
  wallet->createAddress();
  wallet->save(WalletSaveLevel::SAVE_EVERYTHING, "round 0");
  wallet->shutdown();

  // With the variable set, the count is a quarter of it plus one: 100 gives 26, while 0 or text
  // that is no number gives 1. Without it, ten rounds are run.
  const char* configured = std::getenv("VASTRELON_CRASH_ROUNDS");
  int rounds = configured != nullptr ? std::max(1, std::atoi(configured)) / 4 + 1 : 10;
  std::string password = "p0";
  size_t changesSeen = 0;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE(round);
    // Each load and each change costs one key derivation: the kill comes after a few of them,
    // measured now, since a busy machine slows them down.
    auto started = std::chrono::steady_clock::now();
    deriveContainerKey("probe");
    auto derivation = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    // Three to seven derivations plus up to 20 ms that vary by round, so the kills land at
    // different points. Round 3 gets six derivations and 23757 % 20000 = 3757 microseconds.
    std::chrono::microseconds life = derivation * (3 + round % 5) + std::chrono::microseconds((round * 7919) % 20000);
    WalletTest::ChildOutcome outcome = WalletTest::runChild(
        [&](WalletTest::Reporter& reporter) {
          // The child builds its own dispatcher, node and wallet, so what passes between the
          // processes is the file and the reported lines.
          System::Dispatcher childDispatcher;
          FakeNode childNode;
          Tests::RecordingLogger childLogger;
          WalletGreen child(childDispatcher, coin(), childNode, childLogger, 1);
          child.load(path, password);
          std::string current = password;
          // No end condition: the loop stops when the child is killed or a call throws.
          for (int step = 0;; ++step) {
            std::string other = current == "p0" ? "p1" : "p0";
            // The report follows the finished call, so a reported password is one that
            // changePassword had completed.
            child.changePassword(current, other);
            current = other;
            reporter.report("password " + current);
            child.save(WalletSaveLevel::SAVE_EVERYTHING, "step " + std::to_string(step));
            reporter.report("saved " + std::to_string(step));
          }
        },
        life);
    // A child that ended by itself failed in one of its calls; its last report shows how far it
    // got.
    ASSERT_FALSE(outcome.exited) << (outcome.reports.empty() ? "" : outcome.reports.back());

    // Starts from the password the round began with, for a child killed before its first report.
    std::string last = password;
    for (const auto& line : outcome.reports) {
      // rfind with position 0 tests for the prefix. "password " has 9 characters, so substr(9) is
      // the password itself.
      if (line.rfind("password ", 0) == 0) {
        last = line.substr(9);
      }
    }
    // The change in flight may or may not have reached the disk: the file opens with the
    // last reported password or with the one that followed it.
    std::string after = last == "p0" ? "p1" : "p0";
    bool opened = false;
    // Trying both is enough, as the child alternates between two passwords and has at most one
    // change in flight.
    for (const std::string& candidate : {last, after}) {
      try {
        wallet->load(path, candidate);
        opened = true;
        password = candidate;
        break;
      } catch (const std::system_error& error) {
        // A wrong password is the only acceptable reason for a failed attempt; a damaged file
        // would give another code.
        EXPECT_EQ(error::WRONG_PASSWORD, error.code().value()) << error.what();
      }
    }
    ASSERT_TRUE(opened) << "neither " << last << " nor " << after << " opens the file";
    // A kill in the middle of a save must leave a complete cache, either the old one or the new
    // one.
    EXPECT_FALSE(wallet->cacheWasReset());
    EXPECT_EQ(1u, wallet->getAddressCount());
    // Closes the file so that the next child can open it.
    wallet->shutdown();
    // Counts password and save lines alike; a save line comes only after a password line, so a
    // nonzero sum means a change was completed.
    changesSeen += outcome.reports.size();
  }
  // The kills must have landed among the changes, not all before the first one.
  EXPECT_GT(changesSeen, 0u);
  // Backups and temporary files of interrupted rewrites must be gone, with only the wallet and its
  // lock file left.
  EXPECT_EQ((std::vector<std::string>{"wallet", "wallet.lock"}), directory.names());
}

// Uses a fake clock to bring a time lock due without new blocks, so only the wallet's own timer
// can notice it.
TEST_F(WalletGreenTest, timeLockedOutputsUnlockWhenTheClockPasses) {
  uint64_t now = 1000;
  wallet->initialize(directory.pathOf("wallet"), "pass");
  // The lambda reads the local variable by reference, so assigning now moves the wallet's clock.
  wallet->setClock([&now] { return now; });
  wallet->createAddress();
  ITransfersContainer* container = wallet->containerOf(0);
  // A value above the highest block number is taken as a time and not as a height, which puts the
  // job into the time list.
  const uint64_t unlockTime = coin().maxBlockNumber() + 5000;
  // The wallet counts the output as unlocked this much ahead of the stated time, so the job is due
  // earlier than unlockTime.
  const uint64_t due = unlockTime - coin().lockedTransactionTimeDelta();

  wallet->transactionUpdated(infoOf(hashOf(2), 100, 0, 7, unlockTime), {{container, 0, 7}});
  ASSERT_EQ(1u, wallet->getUnlockJobs().timeJobs().size());
  // Time jobs are keyed by the moment they fall due.
  EXPECT_EQ(due, wallet->getUnlockJobs().timeJobs().begin()->first);
  // The blocks part of the lock runs by height as before; the time part waits.
  wallet->onSynchronizationProgressUpdated(102, 102);
  EXPECT_TRUE(wallet->getUnlockJobs().heightJobs().empty());
  EXPECT_EQ(1u, wallet->getUnlockJobs().timeJobs().size());

  // Empties the queue and tells whether an unlock was among the events. As in the drain loop of
  // the handler test, getEvent must come first in the condition or the loop would not end.
  auto unlockedSeen = [&] {
    bool seen = false;
    while (wallet->queuedEventCount() != 0) {
      seen = wallet->getEvent().type == WalletEventKind::BALANCES_UNLOCKED || seen;
    }
    return seen;
  };
  // Throws away the unlock event of the height job, so that the next one seen can only come from
  // the time job.
  unlockedSeen();
  // Exactly the due time, not later: the job must run as soon as the clock reaches it.
  now = due;
  // No block comes: the wallet's timer notices the time.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  bool seen = false;
  while (!seen && std::chrono::steady_clock::now() < deadline) {
    // Sleeping on the dispatcher, unlike a thread sleep, lets the wallet's timer run in the
    // meantime.
    System::SleepTimer(dispatcher).sleep(std::chrono::milliseconds(50));
    seen = unlockedSeen();
  }
  EXPECT_TRUE(seen);
  // The job is removed once it has run, so it cannot announce the same unlock again.
  EXPECT_TRUE(wallet->getUnlockJobs().timeJobs().empty());
}

}
