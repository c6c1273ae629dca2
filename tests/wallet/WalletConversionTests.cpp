/*
 * Writes wallet files of the old versions 0 to 5 and has WalletGreen load them, which converts
 * each to a version 6 container and keeps the old file as ".backup". A Variant picks the version
 * and the parts, legacyFileOf builds the file from it, and expectContent with expectedTransfers
 * states what must come out, both right after the conversion and after a plain reload. Later tests
 * take refused files, a backup that already exists, a failed rename and a kill at each file step;
 * in each of them the path must still hold a wallet that can be loaded.
 */
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "LegacyWalletWriter.h"
#include "chain/CoinParametersBuilder.h"
#include "common/JsonValue.h"
#include "common/StringTools.h"
#include "crypto/Keys.h"
#include "node_access/FakeNode.h"
#include "support/RecordingLogger.h"
#include "system/Dispatcher.h"
#include "system/MemoryMappedFile.h"
#include "transfers/TransfersSubscription.h"
#include "transfers/TransfersTestSupport.h"
#include "wallet/WalletErrors.h"
#include "wallet/WalletGreen.h"
#include "wallet/WalletTestSupport.h"

using namespace Quorvane;
using Quorvane::Testing::FakeNode;
using WalletTest::LegacyFile;

namespace {

using WalletTest::expectWalletError;

using Tests::RecordingLogger;
using WalletTest::coin;

// Makes inherited members public for the checks and inherits the constructors, so makeWallet can
// build it with the engine's own arguments.
class TestWallet : public WalletGreen {
public:
  using WalletGreen::addressRecord;
  using WalletGreen::delayedTransactions;
  using WalletGreen::WalletGreen;

  ITransfersContainer* containerOf(size_t addressIndex) { return addressRecord(addressIndex).container; }

  // The static_cast is unchecked: it relies on the engine's subscriptions being
  // TransfersSubscription objects.
  SyncStart syncStartOf(size_t addressIndex) {
    return static_cast<TransfersSubscription*>(subscriptionOf(addressIndex))->getSyncStart();
  }
};

const char PASSWORD[] = "old pass";

// Takes the size from the array member, so the same code serves keys and hashes.
template <typename Key> std::string hexOf(const Key& key) {
  return Common::toHex(key.data, sizeof(key.data));
}

// Derived once and kept for the process, since the slow hash behind it is costly and the tests
// need the key again and again.
const ChaCha8Key& passwordKey() {
  static const ChaCha8Key key = deriveContainerKey(PASSWORD);
  return key;
}

// A tracking address is a generated pair whose secret half is dropped, so its public key stays a
// real one.
LegacyFile::Address addressOf(bool tracking, uint64_t created, uint64_t actual, uint64_t pending) {
  LegacyFile::Address address;
  Crypto::generateKeys(address.spendPublicKey, address.spendSecretKey);
  if (tracking) {
    address.spendSecretKey = {};
  }
  address.creationTimestamp = created;
  address.actualBalance = actual;
  address.pendingBalance = pending;
  return address;
}

// A transaction of the old file whose hash is the one the transfers containers of the
// test give the hand-made transaction of the same number.
LegacyFile::Transaction transactionOf(uint32_t number, uint8_t state) {
  LegacyFile::Transaction transaction;
  // Timestamp, height, amount and creation time differ within one transaction, so swapped fields
  // show: number 2 gives 1002, 12, -14 and 502.
  transaction.state = state;
  transaction.timestamp = 1000 + number;
  transaction.blockHeight = 10 + number;
  transaction.hash = Testing::hashOf(number);
  // The cast makes the product signed; in uint32_t it would wrap to a large positive value.
  transaction.totalAmount = -7 * static_cast<int64_t>(number);
  transaction.fee = number;
  transaction.creationTime = 500 + number;
  transaction.unlockTime = number;
  transaction.extra = "extra " + std::to_string(number);
  return transaction;
}

// Describes one old file to try. The flags details and cache say which parts it was saved with,
// and tracking says that its addresses lack secret keys. What a load should bring back depends on
// these together with the version.
struct Variant {
  uint32_t version;
  bool details;
  bool cache;
  bool tracking;
  size_t addressCount;
};

// Serves as trace text and as part of the file name, so two variants of the table must not
// describe alike, or the second would find the backup of the first.
std::string describe(const Variant& v) {
  return "version " + std::to_string(v.version) + (v.details ? " details" : "") + (v.cache ? " cache" : "") +
         (v.tracking ? " tracking" : " spending") + " x" + std::to_string(v.addressCount);
}

// The saved state of a transfers synchronizer that knows the file's addresses: the first
// address's container holds transaction 1 (no inputs: a coinbase) and transaction 2
// (a key input of 5).
std::string synchronizerStateFor(const LegacyFile& file) {
  // The bytes come from a real TransfersSyncronizer, so they follow whatever format its save has
  // and need no copy of that format here.
  Tests::RecordingLogger logger;
  FakeNode node;
  BlockchainSynchronizer blockchain(node, logger, coin().genesisBlockHash());
  TransfersSyncronizer transfers(coin(), logger, blockchain, node, 1);
  std::vector<ITransfersSubscription*> subscriptions;
  // One subscription per address, in file order and with the file's view keys, so the saved state
  // has a container for each address the wallet will load.
  for (const LegacyFile::Address& address : file.addresses) {
    SubscriptionSettings settings;
    settings.keys.address.spendPublicKey = address.spendPublicKey;
    settings.keys.address.viewPublicKey = file.viewPublicKey;
    settings.keys.spendSecretKey = address.spendSecretKey;
    settings.keys.viewSecretKey = file.viewSecretKey;
    settings.transactionSpendableAge = 1;
    subscriptions.push_back(&transfers.addSubscription(settings));
  }
  // front() needs a file with at least one address. The cast to the concrete container gives
  // access to addTransaction.
  auto& container = static_cast<TransfersContainer&>(subscriptions.front()->getContainer());
  // Blocks 11 and 12 agree with the heights that transactionOf gives the transactions 1 and 2, so
  // the container and the transaction list tell the same story.
  container.addTransaction(Testing::inBlock(11), *Testing::TestTransaction(1, 0, {}, {40}).reader(),
                           {Testing::incoming(40, 1, 0, 1)});
  container.addTransaction(Testing::inBlock(12), *Testing::TestTransaction(2, 0, {{5, 77}}, {3}).reader(),
                           {Testing::incoming(3, 2, 0, 2)});
  return Testing::savedForm(transfers);
}

LegacyFile legacyFileOf(const Variant& v) {
  LegacyFile file;
  file.version = v.version;
  Crypto::generateKeys(file.viewPublicKey, file.viewSecretKey);
  // The balances count up from 30 and 4, so one that lands under the wrong address shows. With
  // three addresses the totals are 30 + 31 + 32 = 93 and 4 + 5 + 6 = 15.
  for (size_t i = 0; i < v.addressCount; ++i) {
    // The first address was made in the chain's first day: it scans from time 0.
    file.addresses.push_back(addressOf(v.tracking, i == 0 ? 3600 : 200000 + i, 30 + i, 4 + i));
  }
  file.details = v.details;
  file.cache = v.cache;
  // The old state 4 is DELETED.
  file.transactions = {transactionOf(1, 0), transactionOf(2, 0), transactionOf(3, 4)};
  // Version 1 ties transfers to transactions from the transaction's side, by a first index and a
  // count. Transaction 0 owns transfers 0 and 1, and transaction 2 owns transfer 2. The first
  // field of each transfer is 0 here and does not place it: C still has to come out under
  // transaction 2.
  if (v.version == 1) {
    file.transactions[0].isCoinbase = true;
    file.transactions[0].firstTransferId = 0;
    file.transactions[0].transferCount = 2;
    // All ones names no transfer, whatever the count says.
    file.transactions[1].firstTransferId = ~0ull;
    file.transactions[1].transferCount = 5;
    file.transactions[2].firstTransferId = 2;
    file.transactions[2].transferCount = 1;
    file.transfers = {{0, "A", -10, 0}, {0, "B", 10, 0}, {0, "C", -3, 0}};
  } else {
    // Outside version 1 the transfer names its transaction in the first field. The last field is
    // its type: from version 3 on, 2 is expected back as CHANGE, 1 as DONATION and 0 as USUAL.
    file.transfers = {{0, "A", -10, 2}, {0, "B", 10, 0}, {2, "C", -3, 1}};
  }
  if (v.version == 5 && v.cache) {
    // The totals agree with the addresses: a reload sums the addresses' balances.
    for (const LegacyFile::Address& address : file.addresses) {
      file.actualBalance += address.actualBalance;
      file.pendingBalance += address.pendingBalance;
    }
    file.transfersSynchronizerState = synchronizerStateFor(file);
    // The job names its address by index, here the last one, which the load must turn into that
    // address's container.
    file.unlockJobs = {{44, Testing::hashOf(2), v.addressCount - 1}};
    Transaction delayed;
    delayed.version = 1;
    delayed.unlockTime = 3;
    file.uncommittedTransactions = {{2, delayed}};
  }
  return file;
}

struct ExpectedTransfer {
  size_t transaction;
  std::string address;
  int64_t amount;
  WalletTransferType type;
};

std::vector<ExpectedTransfer> expectedTransfers(const Variant& v) {
  using T = WalletTransferType;
  // Transfers belong to the details, so a file saved without them yields none.
  if (!v.details) {
    return {};
  }
  if (v.version == 1) {
    return {{0, "A", -10, T::USUAL}, {0, "B", 10, T::USUAL}, {2, "C", -3, T::USUAL}};
  }
  // This takes in version 0 as well. In this branch and the next a negative amount comes out
  // positive and a positive one is left out: A's -10 becomes 10 and B is gone. Before version 3
  // the stored type is not used either, so A is USUAL here and CHANGE in the next branch.
  if (v.version < 3) {
    return {{0, "A", 10, T::USUAL}, {2, "C", 3, T::USUAL}};
  }
  if (v.version < 5) {
    return {{0, "A", 10, T::CHANGE}, {2, "C", 3, T::DONATION}};
  }
  return {{0, "A", -10, T::CHANGE}, {0, "B", 10, T::USUAL}, {2, "C", -3, T::DONATION}};
}

class WalletConversionTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The node is given the genesis block alone, so the transactions a loaded wallet shows come
    // from its file and not from the chain.
    BlockShortEntry genesis;
    genesis.blockHash = coin().genesisBlockHash();
    node.setBlocks({genesis});
  }

  // The wallet works with the fixture's dispatcher, node and logger, so it must be gone before the
  // fixture is.
  std::unique_ptr<TestWallet> makeWallet() { return std::make_unique<TestWallet>(dispatcher, coin(), node, logger, 1); }

  // What the converted engine holds, the same after the conversion and after a plain load.
  void expectContent(TestWallet& wallet, const LegacyFile& file, const Variant& v, bool reloaded) {
    EXPECT_EQ(hexOf(file.viewPublicKey), hexOf(wallet.getViewKey().publicKey));
    ASSERT_EQ(file.addresses.size(), wallet.getAddressCount());
    // Of the old formats, version 5 with a cache is the one whose balances are carried over. In
    // the other cases they start at 0, even if the file had a cache.
    const bool keptBalances = v.version == 5 && v.cache;
    for (size_t i = 0; i < file.addresses.size(); ++i) {
      KeyPair keys = wallet.getAddressSpendKey(i);
      EXPECT_EQ(0, std::memcmp(&file.addresses[i].spendPublicKey, &keys.publicKey, sizeof(keys.publicKey)));
      EXPECT_EQ(0, std::memcmp(&file.addresses[i].spendSecretKey, &keys.secretKey, sizeof(keys.secretKey)));
      const WalletRecord& record = wallet.addressRecord(i);
      EXPECT_EQ(keptBalances ? file.addresses[i].actualBalance : 0u, record.actualBalance) << i;
      EXPECT_EQ(keptBalances ? file.addresses[i].pendingBalance : 0u, record.pendingBalance) << i;
      EXPECT_EQ(file.addresses[i].creationTimestamp, record.creationTimestamp);
      // A day before the creation, never before time 0.
      uint64_t start = file.addresses[i].creationTimestamp < 86400 ? 0 : file.addresses[i].creationTimestamp - 86400;
      // The second address, created at 200001, is to be scanned from 200001 - 86400 = 113601.
      EXPECT_EQ(start, wallet.syncStartOf(i).timestamp) << i;
    }
    EXPECT_EQ(keptBalances ? file.actualBalance : 0u, wallet.getActualBalance());
    EXPECT_EQ(keptBalances ? file.pendingBalance : 0u, wallet.getPendingBalance());

    if (!v.details) {
      EXPECT_EQ(0u, wallet.getTransactionCount());
    } else {
      // A DELETED transaction is not saved, so after a reload neither it nor its transfers
      // are there. Version 1 stores no states: all succeeded.
      const size_t count = reloaded && v.version != 1 && file.transactions[2].state == 4 ? 2 : 3;
      // The DELETED transaction is the last of the three, so its loss does not shift the indexes
      // of the others, by which the loop compares them.
      ASSERT_EQ(count, wallet.getTransactionCount());
      for (size_t i = 0; i < count; ++i) {
        WalletTransaction transaction = wallet.getTransaction(i);
        const LegacyFile::Transaction& old = file.transactions[i];
        EXPECT_EQ(hexOf(old.hash), hexOf(transaction.hash));
        EXPECT_EQ(v.version == 1 ? 0 : old.state, static_cast<int>(transaction.state));
        EXPECT_EQ(old.timestamp, transaction.timestamp);
        EXPECT_EQ(old.blockHeight, transaction.blockHeight);
        EXPECT_EQ(old.totalAmount, transaction.totalAmount);
        EXPECT_EQ(old.fee, transaction.fee);
        EXPECT_EQ(v.version == 1 ? 0u : old.creationTime, transaction.creationTime);
        EXPECT_EQ(old.unlockTime, transaction.unlockTime);
        EXPECT_EQ(old.extra, transaction.extra);
        // Version 1 stores the flag; version 5 with its cache learns it from the containers
        // (transaction 1 has no inputs there, transaction 2 has one).
        bool base = i == 0 && (v.version == 1 || (v.version == 5 && v.cache));
        EXPECT_EQ(base, transaction.isBase) << i;
      }
      std::vector<ExpectedTransfer> expected = expectedTransfers(v);
      std::vector<ExpectedTransfer> kept;
      // Leaves out the transfers of a transaction that the reload has dropped.
      for (const ExpectedTransfer& transfer : expected) {
        if (transfer.transaction < count) {
          kept.push_back(transfer);
        }
      }
      // The index seen walks one flat list across all transactions, which works because that list
      // is sorted by transaction. The assertion in the loop guards the access, and the comparison
      // after it catches transfers that are missing at the end.
      size_t seen = 0;
      for (size_t i = 0; i < count; ++i) {
        for (size_t j = 0; j < wallet.getTransactionTransferCount(i); ++j) {
          TransactionTransfer transfer = wallet.getTransactionTransfer(i, j);
          ASSERT_LT(seen, kept.size());
          EXPECT_EQ(kept[seen].transaction, i);
          EXPECT_EQ(kept[seen].address, transfer.address);
          EXPECT_EQ(kept[seen].amount, transfer.amount);
          EXPECT_EQ(kept[seen].type, transfer.type);
          ++seen;
        }
      }
      EXPECT_EQ(kept.size(), seen);
    }

    if (keptBalances) {
      ASSERT_EQ(1u, wallet.getUnlockJobs().heightJobs().size());
      const UnlockJob& job = *wallet.getUnlockJobs().heightJobs().begin();
      EXPECT_EQ(44u, job.blockHeight);
      // The index stored in the old file has become a pointer to this wallet's own container of
      // that address.
      EXPECT_EQ(wallet.containerOf(v.addressCount - 1), job.container);
      EXPECT_EQ(hexOf(Testing::hashOf(2)), hexOf(job.transactionHash));
      ASSERT_EQ(1u, wallet.delayedTransactions().size());
      EXPECT_EQ(3u, wallet.delayedTransactions().at(2).unlockTime);
      TransactionInfo info;
      // Finding transaction 1 shows that the saved synchronizer state was loaded, since the node
      // has no such transaction to offer.
      EXPECT_TRUE(wallet.containerOf(0)->getTransactionInformation(Testing::hashOf(1), info));
    } else {
      EXPECT_TRUE(wallet.getUnlockJobs().heightJobs().empty());
      EXPECT_TRUE(wallet.delayedTransactions().empty());
      // The transfers state starts empty: the wallet rescans from the creation times.
      TransactionInfo info;
      EXPECT_FALSE(wallet.containerOf(0)->getTransactionInformation(Testing::hashOf(1), info));
    }
  }

  System::Dispatcher dispatcher;
  FakeNode node;
  Tests::RecordingLogger logger;
  WalletTest::TemporaryDirectory directory;
};

TEST_F(WalletConversionTest, everyOldFormatConvertsAndThenOpensDirectly) {
  // The columns are version, details, cache, tracking and address count. Three rows join version 5
  // with a cache, the case in which balances, unlock jobs, delayed transactions and the transfers
  // state must survive.
  const Variant variants[] = {
      {1, true, false, false, 1}, {1, false, false, false, 1}, {0, true, false, false, 2}, {2, true, true, false, 1},
      {3, true, false, true, 2},  {4, true, true, false, 3},   {4, false, false, true, 1}, {5, true, false, false, 2},
      {5, true, true, false, 3},  {5, true, true, true, 2},    {5, false, true, false, 1},
  };
  for (const Variant& v : variants) {
    SCOPED_TRACE(describe(v));
    const std::string path = directory.pathOf("wallet " + describe(v));
    LegacyFile file = legacyFileOf(v);
    const std::string old = WalletTest::writeLegacyFile(file, passwordKey());
    WalletTest::writeFile(path, old);

    auto wallet = makeWallet();
    wallet->load(path, PASSWORD);
    // Passes false because the DELETED transaction is still in memory here; it goes missing with
    // the reload further down.
    expectContent(*wallet, file, v, false);
    EXPECT_TRUE(logger.has(Logging::INFO, "Wallet file converted! Previous version: \"" + path + ".backup\""));
    EXPECT_EQ(old, WalletTest::readFile(path + ".backup"));
    const std::string converted = WalletTest::readFile(path);
    ASSERT_FALSE(converted.empty());
    EXPECT_EQ(6, converted[0]);

    // Read from the layout alone: the keys and a cache at the highest level with no extra.
    std::string json = WalletTest::readWithIndependentReader(path, passwordKey());
    // Where the Python reader cannot run, this part is left out and the rest of the test goes on.
    if (!json.empty()) {
      Common::JsonValue result = Common::JsonValue::fromString(json);
      EXPECT_EQ(6, result("version").getInteger());
      EXPECT_EQ(hexOf(file.viewPublicKey), result("view")("public").getString());
      EXPECT_EQ(hexOf(file.viewSecretKey), result("view")("secret").getString());
      ASSERT_EQ(static_cast<int64_t>(file.addresses.size()), result("size").getInteger());
      for (size_t i = 0; i < file.addresses.size(); ++i) {
        const Common::JsonValue& record = result("records")[i];
        EXPECT_EQ(hexOf(file.addresses[i].spendPublicKey), record("public").getString());
        EXPECT_EQ(hexOf(file.addresses[i].spendSecretKey), record("secret").getString());
        EXPECT_EQ(std::to_string(file.addresses[i].creationTimestamp), record("timestamp").getString());
      }
      const std::string cache = result("cache").getString();
      EXPECT_EQ("02", cache.substr(0, 2));
      EXPECT_EQ("00", cache.substr(cache.size() - 2));
      EXPECT_TRUE(result("suffix_fully_read").getBool());
    }

    // The engine's file keeps working: a save rewrites it in place.
    wallet->save(WalletSaveLevel::SAVE_EVERYTHING, "");
    // Shut down first, so that the lock is free for the second wallet.
    wallet->shutdown();

    auto reopened = makeWallet();
    reopened->load(path, PASSWORD);
    expectContent(*reopened, file, v, true);
    reopened->shutdown();
    // Neither the save nor the reload may touch the backup.
    EXPECT_EQ(old, WalletTest::readFile(path + ".backup"));
  }
  std::vector<std::string> names = directory.names();
  for (const std::string& name : names) {
    EXPECT_EQ(std::string::npos, name.find(".tmp.")) << name;
  }
}

TEST_F(WalletConversionTest, refusalsLeaveTheOldFileAndMakeNoBackup) {
  // Each case starts from a sound version 5 file with one spending address, and change spoils it
  // in one way or leaves it alone when the password is what is wrong.
  struct Case {
    const char* name;
    std::function<void(LegacyFile&)> change;
    std::string password;
    int code;
    std::string text;
  };
  // A first index of 1 plus a count of 2^64 - 1 wraps to 0, which a check of the sum against the
  // two stored transfers would let pass. The unlock job names index 1 in a file whose one address
  // has index 0.
  const Case cases[] = {
      {"wrong password", [](LegacyFile&) {}, "other", error::WRONG_PASSWORD, "The password is wrong"},
      {"version 1 wrong password", [](LegacyFile& f) { f.version = 1; }, "other", error::WRONG_PASSWORD,
       "The password is wrong"},
      {"version 1 range that wraps",
       [](LegacyFile& f) {
         f.version = 1;
         f.details = true;
         f.transactions = {transactionOf(1, 0)};
         f.transactions[0].firstTransferId = 1;
         f.transactions[0].transferCount = ~0ull;
         f.transfers = {{0, "A", 1, 0}, {0, "B", 2, 0}};
       },
       PASSWORD, error::INTERNAL_WALLET_ERROR, "Internal error occurred"},
      {"unlock job of an unknown address",
       [](LegacyFile& f) {
         f.cache = true;
         f.transfersSynchronizerState = synchronizerStateFor(f);
         f.unlockJobs = {{4, Testing::hashOf(1), 1}};
       },
       PASSWORD, error::INTERNAL_WALLET_ERROR,
       "Old wallet file: an unlock job names wallet 1 of 1: Internal error occurred"},
      {"mixed tracking and spending", [](LegacyFile& f) { f.addresses.push_back(addressOf(true, 0, 0, 0)); }, PASSWORD,
       error::BAD_ADDRESS, "All addresses must be whether tracking or not: Bad address"},
      // Kept once, the second copy would shift the address indexes of the unlock jobs.
      {"one address twice", [](LegacyFile& f) { f.addresses.push_back(f.addresses[0]); }, PASSWORD,
       error::ADDRESS_ALREADY_EXISTS, "Old wallet file holds address 1 twice: Address already exists"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WalletTest::TemporaryDirectory own;
    const std::string path = own.pathOf("wallet");
    LegacyFile file;
    file.version = 5;
    Crypto::generateKeys(file.viewPublicKey, file.viewSecretKey);
    file.addresses = {addressOf(false, 100000, 0, 0)};
    // Runs after the keys and the address are set, because the unlock job case builds its
    // synchronizer state from them.
    c.change(file);
    const std::string old = WalletTest::writeLegacyFile(file, passwordKey());
    WalletTest::writeFile(path, old);

    auto wallet = makeWallet();
    expectWalletError([&] { wallet->load(path, c.password); }, c.code, c.text);
    EXPECT_EQ(old, WalletTest::readFile(path));
    // The lock file may stay behind; a backup or a temporary file may not.
    EXPECT_EQ((std::vector<std::string>{"wallet", "wallet.lock"}), own.names());
    // A refused load leaves the wallet unopened, so its getters throw.
    EXPECT_THROW(wallet->getAddressCount(), std::system_error);
  }
}

TEST_F(WalletConversionTest, existingBackupStopsBeforeAnyFileIsMadeUnlessItIsTheOldFileItself) {
  const std::string path = directory.pathOf("wallet");
  const Variant v{3, true, false, false, 2};
  LegacyFile file = legacyFileOf(v);
  const std::string old = WalletTest::writeLegacyFile(file, passwordKey());
  WalletTest::writeFile(path, old);
  WalletTest::writeFile(path + ".backup", "the user's own file");

  auto wallet = makeWallet();
  try {
    wallet->load(path, PASSWORD);
    ADD_FAILURE() << "converted over an existing backup";
  } catch (const std::system_error& error) {
    EXPECT_EQ(std::make_error_code(std::errc::file_exists), error.code());
    // The first 27 characters are the message itself; std::system_error puts the text of its code
    // behind it.
    EXPECT_EQ(".backup file already exists", std::string(error.what()).substr(0, 27));
  }
  EXPECT_EQ(old, WalletTest::readFile(path));
  EXPECT_EQ("the user's own file", WalletTest::readFile(path + ".backup"));
  EXPECT_EQ((std::vector<std::string>{"wallet", "wallet.backup", "wallet.lock"}), directory.names());

  // A second name of the old file (what a conversion killed before its move leaves) is the
  // old file: the conversion goes on and keeps it.
  std::filesystem::remove(path + ".backup");
  // A hard link is the same file under a second name, so it keeps the old bytes when a rename puts
  // another file at the path.
  std::filesystem::create_hard_link(path, path + ".backup");
  // Uses the wallet whose load was refused above: a failed load must leave it able to load again.
  wallet->load(path, PASSWORD);
  expectContent(*wallet, file, v, false);
  EXPECT_EQ(old, WalletTest::readFile(path + ".backup"));
  wallet->shutdown();

  // A symbolic link to the old file is not the old file: after the move it would name the
  // new container.
  WalletTest::writeFile(path, old);
  std::filesystem::remove(path + ".backup");
  std::filesystem::create_symlink(path, path + ".backup");
  EXPECT_THROW(wallet->load(path, PASSWORD), std::system_error);
  EXPECT_EQ(old, WalletTest::readFile(path));
}

TEST_F(WalletConversionTest, transfersStoredOutOfTransactionOrderAreAllKept) {
  const std::string path = directory.pathOf("wallet");
  const Variant v{3, true, false, false, 1};
  LegacyFile file = legacyFileOf(v);
  // State 0 replaces DELETED, so that the reload keeps this transaction and its transfer as well.
  file.transactions[2].state = 0;
  // Stored in the order of transactions 2, 0, 1, 0. The load has to group them by transaction and
  // keep A before B within transaction 0; a single pass that expects sorted input would lose some.
  // The amounts are all negative, so in version 3 each comes out positive and none is left out.
  file.transfers = {{2, "C", -3, 1}, {0, "A", -10, 2}, {1, "D", -6, 0}, {0, "B", -4, 0}};
  WalletTest::writeFile(path, WalletTest::writeLegacyFile(file, passwordKey()));

  using T = WalletTransferType;
  const std::vector<std::vector<ExpectedTransfer>> expected = {
      {{0, "A", 10, T::CHANGE}, {0, "B", 4, T::USUAL}}, {{1, "D", 6, T::USUAL}}, {{2, "C", 3, T::DONATION}}};
  // Used on the converted and on the reloaded wallet, which must agree.
  auto expectTransfers = [&expected](WalletGreen& wallet) {
    ASSERT_EQ(3u, wallet.getTransactionCount());
    for (size_t i = 0; i < expected.size(); ++i) {
      ASSERT_EQ(expected[i].size(), wallet.getTransactionTransferCount(i)) << i;
      for (size_t j = 0; j < expected[i].size(); ++j) {
        TransactionTransfer transfer = wallet.getTransactionTransfer(i, j);
        EXPECT_EQ(expected[i][j].address, transfer.address);
        EXPECT_EQ(expected[i][j].amount, transfer.amount);
        EXPECT_EQ(expected[i][j].type, transfer.type);
      }
    }
  };

  auto wallet = makeWallet();
  wallet->load(path, PASSWORD);
  expectTransfers(*wallet);
  wallet->shutdown();
  // What the conversion saved: every transfer, under its own transaction.
  auto reopened = makeWallet();
  reopened->load(path, PASSWORD);
  expectTransfers(*reopened);
  reopened->shutdown();
}

// A global because failFinalMove is a plain function and its arguments do not tell it which wallet
// is being converted.
std::string failedMoveSource;

// Fails the move of the new container into place: the rename of the temporary file once the
// backup exists.
int failFinalMove(System::MemoryMappedFile::Step step, const std::string& path) {
  // A temporary name is the path, then ".tmp." and nine more characters, 14 in all. The last
  // condition lets earlier renames pass and picks the moment when the backup exists but the new
  // container is not yet in place.
  if (step == System::MemoryMappedFile::Step::RENAME && path.size() == failedMoveSource.size() + 14 &&
      path.compare(0, failedMoveSource.size() + 5, failedMoveSource + ".tmp.") == 0 &&
      std::filesystem::exists(failedMoveSource + ".backup")) {
    return EIO;
  }
  return 0;
}

TEST_F(WalletConversionTest, failedMoveLeavesTheOldFileInPlace) {
  const std::string path = directory.pathOf("wallet");
  const Variant v{5, true, false, false, 1};
  LegacyFile file = legacyFileOf(v);
  const std::string old = WalletTest::writeLegacyFile(file, passwordKey());
  WalletTest::writeFile(path, old);

  auto wallet = makeWallet();
  failedMoveSource = path;
  System::MemoryMappedFile::setFaultInjector(failFinalMove);
  try {
    wallet->load(path, PASSWORD);
    ADD_FAILURE() << "the move was to fail";
  } catch (const std::system_error& error) {
    EXPECT_EQ(EIO, error.code().value());
    EXPECT_EQ("Failed to replace wallet file", std::string(error.what()).substr(0, 29));
  }
  // Cleared before the second load, which would otherwise fail at the same rename.
  System::MemoryMappedFile::setFaultInjector(nullptr);
  // Searched in two pieces, because the test does not know the characters that follow ".tmp." in
  // the name.
  EXPECT_TRUE(logger.has(Logging::ERROR, "Failed to rename \"" + path + ".tmp."));
  EXPECT_TRUE(logger.has(Logging::ERROR, "\" to " + path));
  EXPECT_EQ(old, WalletTest::readFile(path));
  // The backup that existed when the move failed has been taken away again, and so has the
  // temporary file.
  EXPECT_EQ((std::vector<std::string>{"wallet", "wallet.lock"}), directory.names());

  wallet->load(path, PASSWORD);
  expectContent(*wallet, file, v, false);
}

TEST_F(WalletConversionTest, convertedWalletGrowsAndWarnsOfTheOldFileOnPasswordChange) {
  const std::string path = directory.pathOf("wallet");
  const Variant v{2, true, false, false, 1};
  LegacyFile file = legacyFileOf(v);
  WalletTest::writeFile(path, WalletTest::writeLegacyFile(file, passwordKey()));

  auto wallet = makeWallet();
  wallet->load(path, PASSWORD);
  // Growth past the first capacity rewrites the file under its own path.
  for (int i = 0; i < 12; ++i) {
    wallet->createAddress();
  }
  wallet->changePassword(PASSWORD, "new pass");
  EXPECT_TRUE(logger.has(Logging::WARNING, "The old wallet file " + path +
                                               ".backup kept by the conversion still opens with the old password"));
  wallet->shutdown();

  auto reopened = makeWallet();
  reopened->load(path, "new pass");
  EXPECT_EQ(13u, reopened->getAddressCount());
  // The backup still begins with its old version, 2: growth and password change work on the new
  // container.
  EXPECT_EQ(file.version, static_cast<uint32_t>(WalletTest::readFile(path + ".backup")[0]));
}

// In a child: the file step (msync, fsync or rename of a mapped file) at which the process
// kills itself, counted from 1.
int killAtStep = 0;
// Counted in the child alone, because the injector is installed there. The parent's copy stays 0,
// so each new child starts its count from 0.
int stepsSeen = 0;

int killAtChosenStep(System::MemoryMappedFile::Step, const std::string&) {
  // SIGKILL cannot be caught, so no destructor or handler tidies up and the files stay as this
  // step found them.
  if (++stepsSeen == killAtStep) {
    ::raise(SIGKILL);
  }
  return 0;
}

TEST_F(WalletConversionTest, killedDuringConversionThePathAlwaysOpens) {
  const std::string path = directory.pathOf("wallet");
  const Variant v{4, true, false, false, 3};
  LegacyFile file = legacyFileOf(v);
  // Nothing that a reload drops: the content is the same whoever converted the file.
  file.transactions[2].state = 0;
  const std::string old = WalletTest::writeLegacyFile(file, passwordKey());

  // The child dies at each file step of the conversion in turn, until one runs to its end.
  bool completed = false;
  int step = 1;
  // The bound of 200 ends the loop if no child ever gets through the conversion.
  for (; step < 200 && !completed; ++step) {
    SCOPED_TRACE(step);
    // The backup of the round before has to go: once the path is written anew it would be a
    // separate file, and the conversion would refuse.
    std::filesystem::remove(path + ".backup");
    WalletTest::writeFile(path, old);
    WalletTest::ChildOutcome outcome = WalletTest::runChild(
        [&](WalletTest::Reporter& reporter) {
          killAtStep = step;
          System::MemoryMappedFile::setFaultInjector(killAtChosenStep);
          // The child builds its own dispatcher, node and logger instead of working with those of
          // the parent's fixture.
          System::Dispatcher childDispatcher;
          FakeNode childNode;
          Tests::RecordingLogger childLogger;
          WalletGreen child(childDispatcher, coin(), childNode, childLogger, 1);
          child.load(path, PASSWORD);
          reporter.report("converted");
          // Removed before the child's wallet is destroyed, so file steps of the closing are not
          // counted and cannot kill a child that has already converted.
          System::MemoryMappedFile::setFaultInjector(nullptr);
        },
        std::chrono::microseconds(-1));
    // A child that exits has met fewer steps than the number it was to die at, so by then a kill
    // has been tried at each of them.
    completed = outcome.exited;
    if (outcome.exited) {
      EXPECT_EQ(0, outcome.exitCode) << (outcome.reports.empty() ? "" : outcome.reports.back());
    }

    // Either the old file (converted now) or the new container: never nothing.
    auto wallet = makeWallet();
    wallet->load(path, PASSWORD);
    expectContent(*wallet, file, v, true);
    wallet->shutdown();
    EXPECT_EQ(6, WalletTest::readFile(path)[0]);
    EXPECT_EQ(old, WalletTest::readFile(path + ".backup"));
    // Whatever temporary file the killed child left must be gone after this load.
    EXPECT_EQ((std::vector<std::string>{"wallet", "wallet.backup", "wallet.lock"}), directory.names());
  }
  // A conversion of n steps dies in rounds 1 to n and completes in round n + 1, after which the
  // loop still adds one. So step ends at n + 2, and a value above 5 means at least 4 file steps.
  EXPECT_TRUE(completed);
  // The conversion has file steps of its own to die at.
  EXPECT_GT(step, 5);
}

}
