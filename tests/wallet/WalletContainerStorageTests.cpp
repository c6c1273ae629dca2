/*
 * Drives the container storage against real files in a temporary directory and judges each
 * operation by what a second storage object reads back afterwards. Most tests write and close a
 * container, reopen it with its keys loaded into an engine state, then save, export, rekey or load
 * the cache through that state. Keys are loaded before the cache throughout, and a storage is
 * closed before another one opens the same path. The tests of failing and killed saves install a
 * hook that is called at each file step and share a global step counter, which has to be zeroed
 * before each round. Log messages are part of the checked behaviour, and those of all storages in
 * one test collect in the fixture's logger.
 */
#include "wallet/WalletContainerStorage.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <tuple>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "LegacyWalletWriter.h"
#include "crypto/Keys.h"
#include "logging/LogChannel.h"
#include "node_access/FakeNode.h"
#include "support/RecordingLogger.h"
#include "system/MemoryMappedFile.h"
#include "transfers/BlockchainSynchronizer.h"
#include "transfers/TransfersSyncronizer.h"
#include "wallet/LegacyWalletLoader.h"
#include "wallet/WalletErrors.h"
#include "wallet/WalletTestSupport.h"

using namespace Quorvane;
using Quorvane::Testing::FakeNode;

namespace {

using WalletTest::expectWalletError;

using WalletTest::coin;

const char PASSWORD[] = "storage pass";

// Different numbers give different hashes, since the number is byte 0 and the last byte is fixed:
// hashOf(2) is 02, thirty zero bytes, then 3c. The tests use the number to recognise a transaction
// after its index has moved.
Crypto::Hash hashOf(uint8_t value) {
  Crypto::Hash hash = {};
  hash.data[0] = value;
  hash.data[31] = 0x3c;
  return hash;
}

// What one key record of a container is written from, kept by the tests to compare with the record
// that is read back.
struct Address {
  Crypto::PublicKey spendPublicKey = {};
  Crypto::SecretKey spendSecretKey = {};
  uint64_t creationTimestamp = 0;
};

// The pair is generated anew at each call, so two calls with the same time still give different
// addresses. The public and secret key belong together, which the load of the keys checks.
Address spendingAddress(uint64_t created) {
  Address address;
  Crypto::generateKeys(address.spendPublicKey, address.spendSecretKey);
  address.creationTimestamp = created;
  return address;
}

// Starts from a real pair so that the public key is still a valid curve point; only the secret key
// is cleared.
Address trackingAddress(uint64_t created) {
  Address address = spendingAddress(created);
  address.spendSecretKey = {};
  return address;
}

// A public key that is no curve point: what a tracking record of a damaged file may hold.
Crypto::PublicKey invalidPublicKey() {
  Crypto::PublicKey key = {};
  // Tries keys of 32 equal bytes, 01 repeated, then 02 repeated and so on, and returns the first
  // that the curve check refuses. The loop has no bound of its own: it ends because about half of
  // all encodings are no point.
  for (unsigned value = 1;; ++value) {
    std::memset(key.data, static_cast<int>(value), sizeof(key.data));
    if (!Crypto::checkKey(key)) {
      return key;
    }
  }
}

// The engine's state that a cache is written from and read into, with a real transfers
// synchronizer over a node that knows nothing.
struct EngineState {
  // The order of these members matters: they are initialised from top to bottom, and the two
  // synchronizers below take the node and the logger, so those must exist first and be destroyed
  // last.
  FakeNode node;
  Tests::RecordingLogger logger;
  BlockchainSynchronizer blockchain{node, logger, coin().genesisBlockHash()};
  TransfersSyncronizer transfers{coin(), logger, blockchain, node, 1};
  uint64_t actualBalance = 0;
  uint64_t pendingBalance = 0;
  WalletRecordSet records;
  UnlockJobSet unlockJobs;
  WalletLedger ledger;
  UncommittedTransactionMap uncommitted;

  // Both directions go through this: a save reads the members, and a load fills them, so a test
  // passes parts() and then looks at the ledger, the unlock jobs and the delayed transactions of
  // the same state. The state has to outlive the call.
  WalletCacheParts parts() {
    return WalletCacheParts{actualBalance, pendingBalance, records, transfers, unlockJobs, ledger, uncommitted};
  }

  // Derives all that can be told apart from the number: number 2 gets hashOf(2), height 12, "extra
  // 2" and transfers to "address 2". Returns the index in the ledger, which is the key for a
  // delayed body. An empty amounts list makes a transaction without transfers.
  size_t addTransaction(uint8_t number, WalletTransactionState state, const std::vector<int64_t>& amounts) {
    WalletTransaction transaction;
    transaction.hash = hashOf(number);
    transaction.state = state;
    transaction.blockHeight = 10 + number;
    // Stays zero whatever the transfers add up to; the tests compare the transfers themselves and
    // not this total.
    transaction.totalAmount = 0;
    transaction.extra = "extra " + std::to_string(number);
    std::vector<TransactionTransfer> transactionTransfers;
    for (int64_t amount : amounts) {
      TransactionTransfer transfer;
      transfer.address = "address " + std::to_string(number);
      transfer.amount = amount;
      transactionTransfers.push_back(transfer);
    }
    return ledger.addTransaction(transaction, transactionTransfers);
  }
};

class WalletContainerStorageTest : public ::testing::Test {
protected:
  // The storage keeps a callback into this fixture's channel, so it must not outlive the fixture.
  // Messages of earlier storages and earlier cases stay in the logger, so a message found there
  // may come from any of them.
  std::unique_ptr<WalletContainerStorage> makeStorage() {
    return std::make_unique<WalletContainerStorage>([this](Logging::LogLevel level) { return channel(level); });
  }

  // A container at the path with the addresses' key records, closed again.
  void createContainer(const std::string& path, const std::vector<Address>& addresses) {
    auto storage = makeStorage();
    // 777 is the creation time stored with the view keys, which the key record test expects back
    // from the load. View keys are the fixture's, so each container of one test has the same ones.
    storage->create(path, PASSWORD, viewPublicKey, viewSecretKey, 777);
    for (const Address& address : addresses) {
      storage->addKeyRecord(address.spendPublicKey, address.spendSecretKey, address.creationTimestamp);
    }
    // Closing here lets another storage object open the path next.
    storage->close();
  }

  // Opens the container with its keys into the state's records.
  std::unique_ptr<WalletContainerStorage> openContainer(const std::string& path, EngineState& state,
                                                        const std::string& password = PASSWORD) {
    auto storage = makeStorage();
    // An EXPECT and not an ASSERT, because the fatal form returns without a value and cannot be
    // used in a function that returns the storage.
    EXPECT_EQ(WALLET_CONTAINER_VERSION, storage->open(path, password));
    // The view keys are handed to a callback that drops them; tests that check them load the keys
    // on their own. Nothing here reads the cache, so the storage's extra is not taken from the
    // file.
    storage->loadContainerKeys(state.records, [](const KeyRecord&) {});
    return storage;
  }

  // Four transactions: a deleted one before a delayed one and another, whose transfers and
  // delayed body a save moves to the indexes they then have. An unlock job of the last address.
  void fillState(EngineState& state) {
    // The hash numbers run 1, 3, 2, 4 at indexes 0 to 3, so number and index differ. Once the
    // deleted number 3 at index 1 is dropped, number 2 moves from index 2 to 1 and number 4 from 3
    // to 2.
    state.addTransaction(1, WalletTransactionState::SUCCEEDED, {50});
    state.addTransaction(3, WalletTransactionState::DELETED, {-7});
    size_t created = state.addTransaction(2, WalletTransactionState::CREATED, {-5, 2});
    state.addTransaction(4, WalletTransactionState::SUCCEEDED, {8, -1});
    Transaction delayed;
    delayed.version = 1;
    delayed.unlockTime = 9;
    // Keyed by the ledger index, here 2, and not by the hash. A save that drops the deleted
    // transaction must therefore move this key to 1, or the body would belong to number 4 after
    // the load.
    state.uncommitted.emplace(created, delayed);
    UnlockJob job;
    job.blockHeight = 44;
    // Needs at least one record, so the container's keys have to be loaded before the state is
    // filled. The job names its address by the record's container pointer.
    job.container = state.records.get<RandomAccessIndex>().back().container;
    job.transactionHash = hashOf(1);
    state.unlockJobs.insert(job);
  }

  // Declared before the channel, which is constructed from it.
  Tests::RecordingLogger logger;
  Logging::LogChannel channel{logger, "WalletGreen/test"};
  WalletTest::TemporaryDirectory directory;
  Crypto::PublicKey viewPublicKey;
  Crypto::SecretKey viewSecretKey;

  void SetUp() override { Crypto::generateKeys(viewPublicKey, viewSecretKey); }
};

TEST_F(WalletContainerStorageTest, keyRecordsOpenAsRecordsInFileOrder) {
  struct Case {
    const char* name;
    std::vector<Address> written;
    // Applied to the open storage before it closes, and to the expected list.
    std::function<void(WalletContainerStorage&, std::vector<Address>&)> change;
  };
  const Case cases[] = {
      {"no address", {}, nullptr},
      {"spending", {spendingAddress(100), spendingAddress(0), spendingAddress(300)}, nullptr},
      {"tracking", {trackingAddress(5)}, nullptr},
      {"first erased",
       {spendingAddress(1), spendingAddress(2), spendingAddress(3)},
       [](WalletContainerStorage& storage, std::vector<Address>& expected) {
         // Erasing the first of three must leave the second and third in their order, now at
         // positions 0 and 1.
         storage.eraseKeyRecord(0);
         expected.erase(expected.begin());
       }},
      {"last removed in a batch",
       {spendingAddress(1), spendingAddress(2)},
       [](WalletContainerStorage& storage, std::vector<Address>& expected) {
         // Traced with addresses 1 and 2: the add gives 1, 2, 9, the first removal 1, 2 and the
         // second 1. So the batch takes away one record that was in the file before it as well as
         // the one it added, and the expected list loses one entry.
         storage.setAutoFlush(false);
         Address added = spendingAddress(9);
         storage.addKeyRecord(added.spendPublicKey, added.spendSecretKey, added.creationTimestamp);
         storage.removeLastKeyRecord();
         storage.removeLastKeyRecord();
         storage.setAutoFlush(true);
         // The explicit flush ends the batch after auto flush is back on, before the storage is
         // closed and the file read by another object.
         storage.flush();
         expected.pop_back();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = directory.pathOf(c.name);
    std::vector<Address> expected = c.written;
    createContainer(path, c.written);
    // A case without a change has an empty function, which tests false, and goes straight on to
    // the reading below.
    if (c.change) {
      auto storage = makeStorage();
      ASSERT_EQ(WALLET_CONTAINER_VERSION, storage->open(path, PASSWORD));
      EngineState state;
      // The keys are loaded before the change, so the edits work on a storage in the state an
      // engine would have it in.
      storage->loadContainerKeys(state.records, [](const KeyRecord&) {});
      c.change(*storage, expected);
      storage->close();
    }

    auto storage = makeStorage();
    ASSERT_EQ(WALLET_CONTAINER_VERSION, storage->open(path, PASSWORD));
    EngineState state;
    // Counted so that a load which skipped the callback would not pass unnoticed: the checks
    // inside it would then not run at all.
    int viewKeysTaken = 0;
    storage->loadContainerKeys(state.records, [&](const KeyRecord& viewKeys) {
      ++viewKeysTaken;
      EXPECT_EQ(viewPublicKey, viewKeys.publicKey);
      EXPECT_EQ(viewSecretKey, viewKeys.secretKey);
      EXPECT_EQ(777u, viewKeys.creationTimestamp);
      // The view keys come before any record.
      EXPECT_TRUE(state.records.empty());
    });
    EXPECT_EQ(1, viewKeysTaken);
    EXPECT_TRUE(logger.has(Logging::DEBUG, "Container keys were successfully loaded"));
    EXPECT_FALSE(storage->hasCache());
    // Fatal on a mismatch, because the loop below indexes the records by the expected count.
    ASSERT_EQ(expected.size(), state.records.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      const WalletRecord& record = state.records.get<RandomAccessIndex>()[i];
      EXPECT_EQ(expected[i].spendPublicKey, record.spendPublicKey) << i;
      EXPECT_EQ(expected[i].spendSecretKey, record.spendSecretKey) << i;
      EXPECT_EQ(expected[i].creationTimestamp, record.creationTimestamp) << i;
      // At this stage no real transfers container exists. A freshly loaded record carries its own
      // position cast to a pointer, 0 for the first and 1 for the second, as a distinct value that
      // must not be dereferenced.
      EXPECT_EQ(reinterpret_cast<ITransfersContainer*>(i), record.container) << i;
    }
    storage->close();
  }
}

TEST_F(WalletContainerStorageTest, refusedKeysLeaveNoRecordAndTheFileFreeForARetry) {
  const Address first = spendingAddress(10);
  Address mismatched = spendingAddress(11);
  // Both halves are valid keys but come from different pairs, so only the check of one against the
  // other can refuse the record.
  mismatched.spendSecretKey = spendingAddress(0).spendSecretKey;
  Address offCurve = trackingAddress(12);
  offCurve.spendPublicKey = invalidPublicKey();
  struct Case {
    const char* name;
    std::vector<Address> records;
    std::string password;
    int code;
    std::string text;
  };
  const Case cases[] = {
      {"wrong password",
       {first},
       "other",
       error::WRONG_PASSWORD,
       "Restored view public key doesn't correspond to secret key: The password is wrong"},
      {"mixed tracking and spending",
       {first, trackingAddress(3)},
       PASSWORD,
       error::BAD_ADDRESS,
       "All addresses must be whether tracking or not: Bad address"},
      {"one key twice",
       {first, first},
       PASSWORD,
       error::ADDRESS_ALREADY_EXISTS,
       "Container holds key record 1 twice: Address already exists"},
      {"spend keys that do not match",
       {mismatched},
       PASSWORD,
       error::WRONG_PASSWORD,
       "Restored spend public key doesn't correspond to secret key: The password is wrong"},
      {"tracking key off the curve",
       {offCurve},
       PASSWORD,
       error::WRONG_PASSWORD,
       "Public spend key is incorrect: The password is wrong"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = directory.pathOf(c.name);
    createContainer(path, c.records);
    // The bytes are compared after the close, so neither the refused load nor the close may write
    // to the file.
    const std::string before = WalletTest::readFile(path);

    auto storage = makeStorage();
    // Opening succeeds even with the wrong password. The password is first put to the test when
    // the view keys are decrypted and their halves compared, in the load below.
    ASSERT_EQ(WALLET_CONTAINER_VERSION, storage->open(path, c.password));
    EngineState state;
    expectWalletError([&] { storage->loadContainerKeys(state.records, [](const KeyRecord&) {}); }, c.code, c.text);
    // In the mixed and the duplicate case the first record is good by itself, so a load that
    // failed on the second must also take back the first.
    EXPECT_TRUE(state.records.empty());
    EXPECT_TRUE(logger.has(Logging::ERROR, "Failed to load container keys: " + c.text));
    storage->close();
    EXPECT_EQ(before, WalletTest::readFile(path));

    // Nothing holds the file: another object opens it.
    if (c.password != PASSWORD) {
      // Only the wrong password case can be retried with success, since its file is sound; in the
      // other cases the records themselves are refused whatever password is given.
      EngineState other;
      auto reopened = openContainer(path, other);
      EXPECT_EQ(1u, other.records.size());
    }
  }
}

TEST_F(WalletContainerStorageTest, versionByteDecidesWhatTheLoadReads) {
  const std::string container = directory.pathOf("container");
  createContainer(container, {spendingAddress(1)});
  // A crash between the two renames of a rewrite leaves only the ".bak": the recovery comes
  // before the version byte is read.
  std::filesystem::rename(container, container + ".bak");
  // The storage is a temporary that is gone at the end of this statement. Returning the version
  // shows that the file was back under its own name by the time its first byte was read.
  EXPECT_EQ(WALLET_CONTAINER_VERSION, makeStorage()->open(container, PASSWORD));
  EXPECT_TRUE(std::filesystem::exists(container));

  struct Case {
    const char* name;
    // Held with an explicit size because the bytes include zeros: the version 0 case starts with
    // one and would be cut to nothing as a C string. A null pointer means that no file is made.
    const char* bytes;
    size_t size;
    int version;
    std::string text;
  };
  const Case cases[] = {
      {"missing", nullptr, 0, -1, "Failed to read wallet version"},
      {"empty", "", 0, -1, "Failed to read wallet version"},
      {"version 7", "\x07\x00\x00", 3, -1, "Unsupported wallet version"},
      {"version 0", "\x00\x01", 2, 0, ""},
      {"version 5", "\x05\x01", 2, 5, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = directory.pathOf(c.name);
    if (c.bytes != nullptr) {
      WalletTest::writeFile(path, std::string(c.bytes, c.size));
    }
    auto storage = makeStorage();
    // A version of -1 marks a file that open must refuse.
    if (c.version < 0) {
      expectWalletError([&] { storage->open(path, PASSWORD); }, error::WRONG_VERSION, c.text + ": Wrong version");
      EXPECT_TRUE(logger.has(Logging::ERROR, c.text));
    } else {
      // Two bytes are far too few for a wallet, yet open returns the version: for an old format it
      // reports the number and leaves reading the rest to a later call.
      EXPECT_EQ(c.version, storage->open(path, PASSWORD));
    }
    storage->close();
  }
}

TEST_F(WalletContainerStorageTest, cacheSavedAtEachLevelLoadsBackAndExportsWriteTheSame) {
  const std::string path = directory.pathOf("wallet");
  createContainer(path, {spendingAddress(1), spendingAddress(2)});
  EngineState state;
  // This storage stays open on the original file for the whole test and serves the exports. The
  // saves run on copies, so the original is not changed by them and each level starts from a
  // container without a cache.
  auto storage = openContainer(path, state);
  fillState(state);

  struct Case {
    // The level is also part of the file names and the extra, so each round has files of its own
    // and an extra that cannot be confused with another round's.
    WalletSaveLevel level;
    // (hash number, state, transfer amounts) of each loaded transaction.
    std::vector<std::tuple<uint8_t, WalletTransactionState, std::vector<int64_t>>> transactions;
    bool delayedKept;
  };
  using S = WalletTransactionState;
  const Case cases[] = {
      {WalletSaveLevel::SAVE_KEYS, {}, false},
      // The deleted transaction goes, with its transfers; the created one is not saved here.
      {WalletSaveLevel::SAVE_TRANSACTIONS, {{1, S::CANCELLED, {50}}, {4, S::CANCELLED, {8, -1}}}, false},
      {WalletSaveLevel::SAVE_EVERYTHING,
       {{1, S::SUCCEEDED, {50}}, {2, S::CREATED, {-5, 2}}, {4, S::SUCCEEDED, {8, -1}}},
       true},
  };
  for (const Case& c : cases) {
    const std::string level = std::to_string(static_cast<int>(c.level));
    SCOPED_TRACE(level);
    const std::string saved = directory.pathOf("saved " + level);
    const std::string exported = directory.pathOf("exported " + level);
    std::filesystem::copy_file(path, saved);
    {
      // A state of its own for the copy, filled the same way, in a scope that closes the copy
      // before the reader opens it.
      EngineState copyState;
      auto copy = openContainer(saved, copyState);
      fillState(copyState);
      copy->saveWalletCache(c.level, "extra " + level, copyState.parts());
      EXPECT_EQ("extra " + level, copy->extra());
      copy->close();
    }
    // Set to a value unlike the exported one, so the check after the export shows that the extra
    // given for the target does not replace the storage's own.
    storage->setExtra("own");
    storage->exportWallet(exported, true, c.level, "extra " + level, state.parts());
    EXPECT_EQ("own", storage->extra());

    // The saved and the exported file are held to the same expectations, which is how the two ways
    // of writing are shown to agree.
    for (const std::string& file : {saved, exported}) {
      SCOPED_TRACE(file);
      EngineState loaded;
      auto reader = openContainer(file, loaded);
      ASSERT_TRUE(reader->hasCache());
      WalletContainerStorage::KeySet added;
      WalletContainerStorage::KeySet deleted;
      std::string extra;
      reader->loadWalletCache(loaded.parts(), added, deleted, extra);
      EXPECT_EQ("extra " + level, extra);
      EXPECT_TRUE(added.empty());
      // Both sets stay empty because the cache was written from the same records that the file
      // holds.
      EXPECT_TRUE(deleted.empty());
      EXPECT_TRUE(logger.has(Logging::DEBUG, "Container cache loaded"));

      const auto& transactions = loaded.ledger.transactions().get<RandomAccessIndex>();
      ASSERT_EQ(c.transactions.size(), transactions.size());
      // Sums the transfers found through the transactions, to be compared with the ledger's total.
      // At the full level that is 1 + 2 + 2 = 5. A leftover transfer of the deleted transaction
      // would make the total 6 without showing in any run.
      size_t transfers = 0;
      for (size_t i = 0; i < transactions.size(); ++i) {
        EXPECT_EQ(hashOf(std::get<0>(c.transactions[i])), transactions[i].hash) << i;
        EXPECT_EQ(std::get<1>(c.transactions[i]), transactions[i].state) << i;
        // The transactions level loads back with the unconfirmed height and the cancelled state,
        // as nothing else is known of them. At the full level the height is the one from the
        // state, 12 for number 2.
        EXPECT_EQ(c.level == WalletSaveLevel::SAVE_TRANSACTIONS ? WALLET_UNCONFIRMED_TRANSACTION_HEIGHT
                                                                : 10u + std::get<0>(c.transactions[i]),
                  transactions[i].blockHeight);
        std::vector<int64_t> amounts;
        // A begin and end pair over the transfers of the transaction at this index; each element's
        // second is the transfer.
        auto run = loaded.ledger.transferRunOf(i);
        for (auto it = run.first; it != run.second; ++it) {
          amounts.push_back(it->second.amount);
          ++transfers;
        }
        EXPECT_EQ(std::get<2>(c.transactions[i]), amounts) << i;
      }
      EXPECT_EQ(transfers, loaded.ledger.transfers().size());
      EXPECT_EQ(c.delayedKept ? 1u : 0u, loaded.uncommitted.size());
      EXPECT_EQ(c.delayedKept ? 1u : 0u, loaded.unlockJobs.size());
      if (c.delayedKept) {
        // Beside its own transaction, which the deleted one no longer precedes.
        ASSERT_EQ(1u, loaded.uncommitted.count(1));
        EXPECT_EQ(hashOf(2), transactions[1].hash);
        EXPECT_EQ(9u, loaded.uncommitted.at(1).unlockTime);
        // The job was given the last of two addresses, so it must come back with the container of
        // record 1. The loaded records have containers of their own, so the link has to be
        // restored through the address.
        EXPECT_EQ(loaded.records.get<RandomAccessIndex>()[1].container, loaded.unlockJobs.begin()->container);
        EXPECT_EQ(44u, loaded.unlockJobs.begin()->blockHeight);
      }
      reader->close();
    }
  }
  EXPECT_TRUE(logger.has(Logging::DEBUG, "Container export finished"));
}

TEST_F(WalletContainerStorageTest, delayedTransactionsFollowTheIndexesOfTheirTransactions) {
  using S = WalletTransactionState;
  // A body's unlock time equals its transaction's hash number, which is the original index plus
  // one, so the pair alone tells which transaction a body found after the reload belonged to.
  struct Case {
    const char* name;
    // The states in index order; a delayed body (its unlock time the hash number) for those marked.
    std::vector<std::pair<S, bool>> transactions;
    // Index after the reload to the unlock time of the body found there.
    std::map<size_t, uint64_t> expected;
  };
  // In "around a deleted one" the bodies start at indexes 0 and 2 with times 1 and 3; the drop of
  // index 1 gives 0 to 1 and 1 to 3. In "before and of a deleted one" the created transaction
  // moves from 1 to 0, while the deleted one's body stays at 2. In the last case both bodies claim
  // index 0 and the kept transaction's wins.
  const Case cases[] = {
      {"after a deleted one", {{S::DELETED, false}, {S::CREATED, true}}, {{0, 2}}},
      {"around a deleted one", {{S::CREATED, true}, {S::DELETED, false}, {S::CREATED, true}}, {{0, 1}, {1, 3}}},
      // The body of a deleted transaction keeps its index, as it always did...
      {"of a deleted one", {{S::SUCCEEDED, false}, {S::DELETED, true}}, {{1, 2}}},
      {"before and of a deleted one", {{S::DELETED, false}, {S::CREATED, true}, {S::DELETED, true}}, {{0, 2}, {2, 3}}},
      // ...unless a kept transaction now has it.
      {"deleted one's index taken", {{S::DELETED, true}, {S::CREATED, true}}, {{0, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = directory.pathOf(c.name);
    createContainer(path, {spendingAddress(1)});
    {
      EngineState state;
      auto storage = openContainer(path, state);
      for (size_t i = 0; i < c.transactions.size(); ++i) {
        // Numbers start at 1, so index 0 has hash number 1. No transfers are needed here.
        size_t index = state.addTransaction(static_cast<uint8_t>(i + 1), c.transactions[i].first, {});
        if (c.transactions[i].second) {
          Transaction body;
          body.unlockTime = i + 1;
          state.uncommitted.emplace(index, body);
        }
      }
      storage->saveWalletCache(WalletSaveLevel::SAVE_EVERYTHING, "", state.parts());
      storage->close();
    }
    EngineState loaded;
    auto reader = openContainer(path, loaded);
    WalletContainerStorage::KeySet added;
    WalletContainerStorage::KeySet deleted;
    std::string extra;
    reader->loadWalletCache(loaded.parts(), added, deleted, extra);
    // Copied to an ordered map of plain numbers so that it can be compared with the expected one
    // as a whole.
    std::map<size_t, uint64_t> found;
    for (const auto& entry : loaded.uncommitted) {
      found.emplace(entry.first, entry.second.unlockTime);
    }
    EXPECT_EQ(c.expected, found);
    const auto& transactions = loaded.ledger.transactions().get<RandomAccessIndex>();
    for (const auto& entry : found) {
      // The body of a deleted transaction can sit past the end of the loaded list: in "of a
      // deleted one" it is at index 1 with a single transaction left. Such a body has no hash to
      // be compared with.
      if (entry.first < transactions.size()) {
        EXPECT_EQ(hashOf(static_cast<uint8_t>(entry.second)), transactions[entry.first].hash) << entry.first;
      }
    }
  }
}

TEST_F(WalletContainerStorageTest, cacheNamesAddressesTheFileDoesNotHoldAndMissesOnesItHolds) {
  const std::string path = directory.pathOf("wallet");
  const Address kept = spendingAddress(1);
  const Address dropped = spendingAddress(2);
  createContainer(path, {kept, dropped});
  {
    EngineState state;
    auto storage = openContainer(path, state);
    // The cache is written while both first addresses are in the file. The records are then edited
    // without another save, so file and cache disagree in both directions.
    storage->saveWalletCache(WalletSaveLevel::SAVE_EVERYTHING, "", state.parts());
    // Index 1 is the dropped address. The one added next takes position 1 in the file.
    storage->eraseKeyRecord(1);
    const Address added = spendingAddress(3);
    storage->addKeyRecord(added.spendPublicKey, added.spendSecretKey, added.creationTimestamp);
    storage->close();
  }
  EngineState state;
  auto storage = openContainer(path, state);
  WalletContainerStorage::KeySet added;
  WalletContainerStorage::KeySet deleted;
  std::string extra;
  storage->loadWalletCache(state.parts(), added, deleted, extra);
  // An address of the file that the cache does not know is reported as added, and one that only
  // the cache knows as deleted. The kept address is in neither set.
  ASSERT_EQ(1u, added.size());
  // The new address went out of scope with the block above, so its key is taken from the record
  // loaded at position 1.
  EXPECT_EQ(state.records.get<RandomAccessIndex>()[1].spendPublicKey, *added.begin());
  ASSERT_EQ(1u, deleted.size());
  EXPECT_EQ(dropped.spendPublicKey, *deleted.begin());
}

// In a fault test: fails the file step (msync, fsync or rename) of the chosen number.
int failAtStep = 0;
// Shared by the failing and the killing hook. It counts from the moment it was last zeroed, so a
// round that forgot to reset it would act at the wrong step or at none.
int stepsSeen = 0;

// The returned value is an error number that the step then fails with; 0 lets it go on. With
// failAtStep at 3, two steps pass, the third fails with EIO and later ones pass again, so the
// cleanup after a failure can do its work.
int failChosenStep(System::MemoryMappedFile::Step, const std::string&) {
  return ++stepsSeen == failAtStep ? EIO : 0;
}

TEST_F(WalletContainerStorageTest, interruptedSaveLeavesTheCacheBefore) {
  const std::string path = directory.pathOf("wallet");
  createContainer(path, {spendingAddress(1)});
  {
    EngineState state;
    auto storage = openContainer(path, state);
    // Saved from a state without transactions, so this cache differs from the later one in the
    // number of transactions, 0 against 3, as well as in the extra.
    storage->saveWalletCache(WalletSaveLevel::SAVE_EVERYTHING, "before", state.parts());
    storage->close();
  }

  // Each round fails one more step of the save, until a save runs through without reaching it.
  bool completed = false;
  int step = 1;
  // The limit of 100 only ends the loop if no save ever completes; the check after the loop then
  // fails.
  for (; step < 100 && !completed; ++step) {
    SCOPED_TRACE(step);
    EngineState state;
    auto storage = openContainer(path, state);
    fillState(state);
    failAtStep = step;
    stepsSeen = 0;
    // Installed after the open and removed before the close, so the steps counted are those of the
    // save alone.
    System::MemoryMappedFile::setFaultInjector(failChosenStep);
    bool failed = false;
    try {
      storage->saveWalletCache(WalletSaveLevel::SAVE_EVERYTHING, "after", state.parts());
    } catch (const std::exception&) {
      failed = true;
    }
    System::MemoryMappedFile::setFaultInjector(nullptr);
    // The keys were loaded but not the cache, so after a failed save the storage's extra is still
    // empty although the file holds "before".
    completed = !failed;
    // A failed save keeps the extra of the cache the file still holds.
    EXPECT_EQ(failed ? "" : "after", storage->extra());
    // After a failed save the close may throw as well. That is tolerated, because what counts is
    // what the next object reads from the path.
    try {
      storage->close();
    } catch (const std::exception&) {
    }

    EngineState loaded;
    auto reader = openContainer(path, loaded);
    WalletContainerStorage::KeySet added;
    WalletContainerStorage::KeySet deleted;
    std::string extra;
    reader->loadWalletCache(loaded.parts(), added, deleted, extra);
    EXPECT_EQ(failed ? "before" : "after", extra);
    // Three of the four transactions, as the deleted one is not saved. Together with the extra
    // this tells a whole old cache from a whole new one.
    EXPECT_EQ(failed ? 0u : 3u, loaded.ledger.transactions().size());
    reader->close();
    if (failed) {
      // The next round starts from the cache before.
      EXPECT_EQ((std::vector<std::string>{"wallet", "wallet.lock"}), directory.names());
    }
  }
  // The counter is raised once more after the round that completes: if round 3 completes, it ends
  // at 4. More than 3 therefore means that at least two rounds failed at a step.
  EXPECT_TRUE(completed);
  // The save has file steps of its own to fail at.
  EXPECT_GT(step, 3);
}

// In a child: the file step at which the process kills itself, counted from 1.
int killAtStep = 0;

// SIGKILL cannot be caught, so no destructor, handler or cleanup code runs, unlike after a step
// that fails with an error. What is on disk at that moment is all the next open has to work with.
int killAtChosenStep(System::MemoryMappedFile::Step, const std::string&) {
  if (++stepsSeen == killAtStep) {
    ::raise(SIGKILL);
  }
  return 0;
}

TEST_F(WalletContainerStorageTest, killedDuringASaveTheFileOpensWithOneOfItsCaches) {
  const std::string path = directory.pathOf("wallet");
  createContainer(path, {spendingAddress(1), spendingAddress(2)});
  {
    EngineState state;
    auto storage = openContainer(path, state);
    storage->saveWalletCache(WalletSaveLevel::SAVE_EVERYTHING, "before", state.parts());
    storage->close();
  }

  // The child dies at each file step of the save in turn, until one runs to its end.
  bool completed = false;
  int step = 1;
  for (; step < 100 && !completed; ++step) {
    SCOPED_TRACE(step);
    // The body runs in a process of its own, so the step counter and the hook set there do not
    // reach this one, and the reopening below runs without a hook.
    WalletTest::ChildOutcome outcome = WalletTest::runChild(
        [&](WalletTest::Reporter& reporter) {
          EngineState state;
          // Opened in the child, so that the death of the child also ends its hold on the file and
          // the parent can open it.
          auto storage = openContainer(path, state);
          fillState(state);
          killAtStep = step;
          stepsSeen = 0;
          System::MemoryMappedFile::setFaultInjector(killAtChosenStep);
          storage->saveWalletCache(WalletSaveLevel::SAVE_EVERYTHING, "after", state.parts());
          System::MemoryMappedFile::setFaultInjector(nullptr);
          reporter.report("saved");
        },
        std::chrono::microseconds(-1));
    // A child killed by the signal has not exited, so this is true only when the save ran past its
    // last step without reaching the chosen one.
    completed = outcome.exited;
    // An exit with another code than 0 is shown with the child's last report, if it sent one.
    if (outcome.exited) {
      EXPECT_EQ(0, outcome.exitCode) << (outcome.reports.empty() ? "" : outcome.reports.back());
    }

    EngineState loaded;
    auto reader = openContainer(path, loaded);
    // The addresses must survive a kill at any step, whichever cache the file ends up with.
    EXPECT_EQ(2u, loaded.records.size());
    WalletContainerStorage::KeySet added;
    WalletContainerStorage::KeySet deleted;
    std::string extra;
    reader->loadWalletCache(loaded.parts(), added, deleted, extra);
    // The file is not set back between rounds. Once a child dies late enough for its new cache to
    // be in place, the following rounds start from "after", so both are accepted until the last
    // round.
    EXPECT_TRUE(extra == "before" || extra == "after") << extra;
    // The extra and the transactions must come from the same save; a mix of the two would fail
    // here.
    EXPECT_EQ(extra == "after" ? 3u : 0u, loaded.ledger.transactions().size());
    if (completed) {
      EXPECT_EQ("after", extra);
    }
    reader->close();
    // The recovery at the open removed what the killed save left.
    EXPECT_EQ((std::vector<std::string>{"wallet", "wallet.lock"}), directory.names());
  }
  EXPECT_TRUE(completed);
  EXPECT_GT(step, 3);
}

TEST_F(WalletContainerStorageTest, damagedCacheIsKeptBesideTheFile) {
  struct Case {
    const char* name;
    bool targetTaken;
  };
  const Case cases[] = {{"kept", false}, {"target taken", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = directory.pathOf(c.name);
    createContainer(path, {spendingAddress(1)});
    {
      EngineState state;
      auto storage = openContainer(path, state);
      storage->saveWalletCache(WalletSaveLevel::SAVE_EVERYTHING, "", state.parts());
      storage->close();
    }
    // Flip a byte of the last two of the cache (no delayed transaction, no extra): it no
    // longer decodes.
    std::string bytes = WalletTest::readFile(path);
    // An exclusive or with a nonzero value changes the byte whatever it was, so the damage does
    // not depend on the keys of this run.
    bytes[bytes.size() - 2] = static_cast<char>(bytes[bytes.size() - 2] ^ 0x55);
    WalletTest::writeFile(path, bytes);
    if (c.targetTaken) {
      // A directory under the name of the copy makes it impossible to write the file there.
      std::filesystem::create_directory(path + ".damaged");
    }

    EngineState state;
    // Opening and loading the keys still succeed, since the damage is confined to the cache at the
    // end of the file.
    auto storage = openContainer(path, state);
    WalletContainerStorage::KeySet added;
    WalletContainerStorage::KeySet deleted;
    std::string extra;
    EXPECT_THROW(storage->loadWalletCache(state.parts(), added, deleted, extra), std::exception);
    // The failed load does not set the flag by itself; it is keepDamagedFile that records the
    // reset.
    EXPECT_FALSE(storage->cacheWasReset());
    storage->keepDamagedFile();
    EXPECT_TRUE(storage->cacheWasReset());
    if (c.targetTaken) {
      // Failing to make the copy is logged and not thrown, and the cache counts as reset all the
      // same, so a wallet can go on without the copy.
      EXPECT_TRUE(logger.has(Logging::ERROR, "Failed to keep a copy of the damaged container: "));
      EXPECT_TRUE(std::filesystem::is_directory(path + ".damaged"));
    } else {
      EXPECT_TRUE(logger.has(Logging::WARNING, "The container as found was copied to " + path + ".damaged"));
      EXPECT_EQ(bytes, WalletTest::readFile(path + ".damaged"));
      // The copy holds the same key records as the container, so only its owner may read or write
      // it. The mask leaves out the file type bits.
      struct stat status;
      ASSERT_EQ(0, ::stat((path + ".damaged").c_str(), &status));
      EXPECT_EQ(0600u, status.st_mode & 0777);
    }
    // The file itself is left as found until a save.
    EXPECT_EQ(bytes, WalletTest::readFile(path));
    storage->close();
    // The flag belongs to the open file and is cleared with the close.
    EXPECT_FALSE(storage->cacheWasReset());
  }
}

TEST_F(WalletContainerStorageTest, exportsOpenWithTheirKeyAndNeverReplaceAFile) {
  const std::string path = directory.pathOf("wallet");
  const Address address = spendingAddress(5);
  createContainer(path, {address});
  EngineState state;
  auto storage = openContainer(path, state);

  struct Case {
    const char* name;
    bool encrypt;
    std::string password;
  };
  const Case cases[] = {{"encrypted", true, PASSWORD}, {"plain", false, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = directory.pathOf(c.name);
    storage->exportWallet(target, c.encrypt, WalletSaveLevel::SAVE_EVERYTHING, c.name, state.parts());
    // The warning is expected exactly when the export is not encrypted; its absence for the
    // encrypted one is checked too. The target's name in the text keeps the cases apart in the
    // shared log.
    EXPECT_EQ(!c.encrypt, logger.has(Logging::WARNING, "Exported container " + target +
                                                           " is not encrypted: it opens without a password"));
    {
      EngineState exported;
      auto reader = openContainer(target, exported, c.password);
      ASSERT_EQ(1u, exported.records.size());
      EXPECT_EQ(address.spendSecretKey, exported.records.get<RandomAccessIndex>()[0].spendSecretKey);
      reader->close();
    }

    const std::string before = WalletTest::readFile(target);
    // Given another level and another extra than the first export, so an overwrite would change
    // the bytes compared below.
    EXPECT_THROW(storage->exportWallet(target, c.encrypt, WalletSaveLevel::SAVE_KEYS, "", state.parts()),
                 std::exception);
    EXPECT_EQ(before, WalletTest::readFile(target));
  }

  // An export that fails at any of its file steps, the create's own among them, leaves no file
  // at its path, so that a retry can make it.
  bool completed = false;
  int step = 1;
  for (; step < 100 && !completed; ++step) {
    SCOPED_TRACE(step);
    // A new path for each round, so a round cannot fail merely because an earlier one left
    // something at its target.
    const std::string target = directory.pathOf("failed " + std::to_string(step));
    failAtStep = step;
    stepsSeen = 0;
    System::MemoryMappedFile::setFaultInjector(failChosenStep);
    try {
      storage->exportWallet(target, true, WalletSaveLevel::SAVE_EVERYTHING, "", state.parts());
      completed = true;
    } catch (const std::exception&) {
    }
    System::MemoryMappedFile::setFaultInjector(nullptr);
    // Checks both directions: a failed export must have removed what it had begun, and a completed
    // one must have left its file.
    EXPECT_EQ(completed, std::filesystem::exists(target));
  }
  EXPECT_TRUE(completed);
  EXPECT_GT(step, 3);
}

TEST_F(WalletContainerStorageTest, passwordChangeRekeysKeysAndCacheOrLeavesTheOldPassword) {
  const std::string path = directory.pathOf("wallet");
  createContainer(path, {spendingAddress(5)});
  EngineState state;
  auto storage = openContainer(path, state);
  storage->saveWalletCache(WalletSaveLevel::SAVE_EVERYTHING, "kept", state.parts());
  EXPECT_TRUE(storage->hasPassword(PASSWORD));
  // One character short of the password, to show that the comparison is with the whole of it.
  EXPECT_FALSE(storage->hasPassword("storage pas"));

  // The rewrite fails at its rename: the file and the storage keep the old password.
  System::MemoryMappedFile::setFaultInjector([](System::MemoryMappedFile::Step step, const std::string&) {
    return step == System::MemoryMappedFile::Step::RENAME ? EIO : 0;
  });
  EXPECT_THROW(storage->changePassword("new pass"), std::exception);
  System::MemoryMappedFile::setFaultInjector(nullptr);
  EXPECT_TRUE(storage->hasPassword(PASSWORD));

  // The same storage object is used again after the failed attempt, so that attempt must have left
  // it able to rewrite the file.
  storage->changePassword("new pass");
  EXPECT_TRUE(storage->hasPassword("new pass"));
  EXPECT_FALSE(storage->hasPassword(PASSWORD));
  storage->close();

  {
    auto refused = makeStorage();
    // The old password does not prevent the open; it is refused by the load of the keys, as any
    // wrong one is.
    ASSERT_EQ(WALLET_CONTAINER_VERSION, refused->open(path, PASSWORD));
    EngineState other;
    expectWalletError([&] { refused->loadContainerKeys(other.records, [](const KeyRecord&) {}); },
                      error::WRONG_PASSWORD,
                      "Restored view public key doesn't correspond to secret key: The password is wrong");
    refused->close();
  }
  EngineState loaded;
  auto reader = openContainer(path, loaded, "new pass");
  EXPECT_EQ(1u, loaded.records.size());
  WalletContainerStorage::KeySet added;
  WalletContainerStorage::KeySet deleted;
  std::string extra;
  // The cache is read with the new password too, so the change has to encrypt it again along with
  // the key records.
  reader->loadWalletCache(loaded.parts(), added, deleted, extra);
  EXPECT_EQ("kept", extra);
}

TEST_F(WalletContainerStorageTest, oldWalletFileIsReplacedAndKeptAsItsBackup) {
  // The old file is encrypted with the key that the same password gives for a container, so one
  // password opens both the file before and the one after the conversion.
  const ChaCha8Key key = deriveContainerKey(PASSWORD);
  WalletTest::LegacyFile file;
  file.version = 4;
  file.viewPublicKey = viewPublicKey;
  file.viewSecretKey = viewSecretKey;
  for (uint64_t created : {100000u, 200000u}) {
    Address address = spendingAddress(created);
    WalletTest::LegacyFile::Address old;
    old.spendPublicKey = address.spendPublicKey;
    old.spendSecretKey = address.spendSecretKey;
    old.creationTimestamp = created;
    file.addresses.push_back(old);
  }
  // The bytes are made once and used for each case, and serve as the reference for what must be
  // found at the path or in the backup.
  const std::string old = WalletTest::writeLegacyFile(file, key);

  struct Case {
    const char* name;
    // What stands at path + ".backup" before the conversion: nothing, the user's own file, or
    // the old file's second name left by an interrupted conversion.
    const char* backup;
    bool converts;
  };
  const Case cases[] = {
      {"no backup", nullptr, true}, {"user's backup", "the user's", false}, {"leftover backup", "", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = directory.pathOf(c.name);
    WalletTest::writeFile(path, old);
    if (c.backup != nullptr) {
      // An entry without text stands for the old file's own content, as an interrupted conversion
      // would leave it.
      WalletTest::writeFile(path + ".backup", *c.backup != '\0' ? std::string(c.backup) : old);
    }

    auto storage = makeStorage();
    // An old version means that the keys are read with readOldWalletFile in place of
    // loadContainerKeys.
    ASSERT_EQ(4, storage->open(path, PASSWORD));
    EngineState state;
    LegacyWallet legacy;
    storage->readOldWalletFile(legacy);
    EXPECT_EQ(viewPublicKey, legacy.viewPublicKey);
    ASSERT_EQ(2u, legacy.wallets.size());
    uintptr_t placeholder = 0;
    for (const LegacyWalletEntry& entry : legacy.wallets) {
      WalletRecord record;
      record.spendPublicKey = entry.spendPublicKey;
      record.spendSecretKey = entry.spendSecretKey;
      record.container = reinterpret_cast<ITransfersContainer*>(placeholder++);
      record.creationTimestamp = entry.creationTimestamp;
      state.records.get<RandomAccessIndex>().push_back(record);
    }
    auto replace = [&] {
      // The function passed last supplies the creation time of the view keys, which the old format
      // is not asked for here; 4242 is looked for in the new container below.
      storage->replaceOldWalletFile(legacy.viewPublicKey, legacy.viewSecretKey, state.records, state.parts(),
                                    [] { return uint64_t(4242); });
    };
    if (!c.converts) {
      // Caught by hand because the error code is checked as well as the type.
      try {
        replace();
        ADD_FAILURE() << "converted over the user's backup";
      } catch (const std::system_error& error) {
        EXPECT_EQ(std::make_error_code(std::errc::file_exists), error.code());
      }
      // A refused conversion leaves both files byte for byte as they were.
      EXPECT_EQ(old, WalletTest::readFile(path));
      EXPECT_EQ(c.backup, WalletTest::readFile(path + ".backup"));
      storage->close();
      continue;
    }
    replace();
    EXPECT_TRUE(logger.has(Logging::INFO, "Wallet file converted! Previous version: \"" + path + ".backup\""));
    // Expected when a leftover was found and not otherwise. The path in the text differs for each
    // case, so earlier warnings do not count.
    EXPECT_EQ(c.backup != nullptr, logger.has(Logging::WARNING, "Found \"" + path + ".backup\" from an interrupted"));
    EXPECT_EQ(old, WalletTest::readFile(path + ".backup"));
    EXPECT_EQ("", storage->extra());
    // The storage works on the new container at once.
    EXPECT_TRUE(storage->hasCache());
    storage->warnOfKeptOldWalletFile();
    EXPECT_TRUE(logger.has(Logging::WARNING, "The old wallet file " + path +
                                                 ".backup kept by the conversion still opens with the old password"));
    storage->close();

    EngineState loaded;
    auto reader = makeStorage();
    ASSERT_EQ(WALLET_CONTAINER_VERSION, reader->open(path, PASSWORD));
    uint64_t created = 0;
    reader->loadContainerKeys(loaded.records, [&](const KeyRecord& viewKeys) { created = viewKeys.creationTimestamp; });
    EXPECT_EQ(4242u, created);
    ASSERT_EQ(2u, loaded.records.size());
    for (size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(file.addresses[i].spendSecretKey, loaded.records.get<RandomAccessIndex>()[i].spendSecretKey);
      EXPECT_EQ(file.addresses[i].creationTimestamp, loaded.records.get<RandomAccessIndex>()[i].creationTimestamp);
    }
    reader->close();
  }
  // Taken after all cases, so the check at the end sees whether one more call adds a warning,
  // which a plain search of the log could not tell.
  const size_t warnings = logger.count("kept by the conversion");
  // A backup that is no old wallet file is not warned of.
  const std::string path = directory.pathOf("no backup");
  // Overwrites the backup that the first case left beside its converted container. The length is
  // given so that the file is exactly this one byte.
  WalletTest::writeFile(path + ".backup", std::string("\x06", 1));
  EngineState state;
  auto storage = openContainer(path, state);
  storage->warnOfKeptOldWalletFile();
  EXPECT_EQ(warnings, logger.count("kept by the conversion"));
}

}
