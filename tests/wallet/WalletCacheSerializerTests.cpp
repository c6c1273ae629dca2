/*
 * Tests WalletCacheSerializer by saving a wallet's state to a string at one of three levels and
 * loading such strings into another state. WalletState owns what the serializer works on, and its
 * save and load build a fresh serializer over those members for one call, so a test reads the
 * result from the state itself. Some expectations are bytes written by hand, which pins the layout
 * and not just the round trip. Damaged input is checked by the exact text of the exception.
 */
#include "wallet/WalletCacheSerializer.h"

#include <cstring>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "common/MemoryInputStream.h"
#include "common/StringOutputStream.h"

using namespace Quorvane;

namespace {

Crypto::PublicKey keyOf(uint8_t value) {
  Crypto::PublicKey key;
  std::memset(key.data, value, sizeof(key.data));
  return key;
}

Crypto::Hash hashOf(uint8_t value) {
  Crypto::Hash hash;
  std::memset(hash.data, value, sizeof(hash.data));
  return hash;
}

// The pointer is a number in disguise with no object behind it: it may be compared, but must not
// be read through. Zero would give a null pointer.
ITransfersContainer* containerOf(uintptr_t value) {
  return reinterpret_cast<ITransfersContainer*>(value);
}

// Stands in for the transfers synchronizer: its state is one string.
struct TransfersStateStub : IStreamSerializable {
  std::string state;
  void save(std::ostream& out) override { out << state; }
  // Reads to the end of the stream, so the stream must hold this state alone; anything after it
  // would be swallowed into the string.
  void load(std::istream& in) override {
    state.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // This one word makes the load throw, which lets a test check that the synchronizer's own
    // error reaches the caller.
    if (state == "reject") {
      throw std::runtime_error("TransfersSyncronizer version mismatch");
    }
  }
};

// The engine's state that a cache is written from or read into.
struct WalletState {
  uint64_t actualBalance = 0;
  uint64_t pendingBalance = 0;
  WalletRecordSet records;
  TransfersStateStub transfersState;
  UnlockJobSet unlockJobs;
  WalletTransactionSet transactions;
  WalletTransferList transfers;
  UncommittedTransactionMap uncommitted;
  std::string extra;

  // Records of keys 1, 2, ... with containers 1, 2, ...
  explicit WalletState(int addresses) {
    // Counting from 1 keeps the containers non-null, so the record at index 0 has key 1.
    for (int i = 1; i <= addresses; ++i) {
      records.get<RandomAccessIndex>().push_back(
          WalletRecord{keyOf(static_cast<uint8_t>(i)), {}, containerOf(static_cast<uintptr_t>(i)), 0, 0, 0});
    }
  }

  std::string save(WalletSaveLevel level) {
    WalletCacheSerializer serializer(actualBalance, pendingBalance, records, transfersState, unlockJobs, transactions,
                                     transfers, uncommitted, extra);
    std::string cache;
    Common::StringOutputStream stream(cache);
    serializer.save(stream, level);
    return cache;
  }

  // Loads and returns (added keys, deleted keys) as counts.
  std::pair<size_t, size_t> load(const std::string& cache) {
    WalletCacheSerializer serializer(actualBalance, pendingBalance, records, transfersState, unlockJobs, transactions,
                                     transfers, uncommitted, extra);
    Common::MemoryInputStream stream(cache.data(), cache.size());
    // The size is passed so that counts can be checked against the bytes left; a test below calls
    // load without it.
    serializer.load(stream, cache.size());
    return {serializer.getAddedKeys().size(), serializer.getDeletedKeys().size()};
  }

  // The address is a zero-based index, one less than the value of the record's key. The change
  // goes through modify because the container gives its elements out as const, which keeps its
  // indexes correct.
  void setBalances(int address, uint64_t actual, uint64_t pending) {
    auto& byIndex = records.get<RandomAccessIndex>();
    byIndex.modify(byIndex.begin() + address, [&](WalletRecord& record) {
      record.actualBalance = actual;
      record.pendingBalance = pending;
    });
  }
};

// The value varies several fields at once: 1 gives timestamp 1001, total -1, extra "extra1" and
// isBase false. It must stay within 0 to 9 for the last character of extra to be a digit.
WalletTransaction transactionOf(uint8_t value, WalletTransactionState state, uint32_t height) {
  WalletTransaction transaction;
  transaction.state = state;
  transaction.timestamp = 1000 + value;
  transaction.blockHeight = height;
  transaction.hash = hashOf(value);
  transaction.totalAmount = -static_cast<int64_t>(value);
  transaction.fee = 10;
  transaction.creationTime = 2000;
  transaction.unlockTime = 5;
  transaction.extra = std::string("extra") + static_cast<char>('0' + value);
  transaction.isBase = value % 2 == 0;
  return transaction;
}

// A full state: two addresses with balances, two transactions and three transfers, an
// unlock job, a delayed transaction and the synchronizer's state.
WalletState fullState() {
  // The state's own totals stay 0 here, so totals seen after a load must have been summed from the
  // records.
  WalletState state(2);
  state.setBalances(0, 50, 7);
  state.setBalances(1, 60, 8);
  state.transactions.get<RandomAccessIndex>().push_back(transactionOf(1, WalletTransactionState::SUCCEEDED, 12));
  state.transactions.get<RandomAccessIndex>().push_back(
      transactionOf(2, WalletTransactionState::FAILED, WALLET_UNCONFIRMED_TRANSACTION_HEIGHT));
  state.transfers.push_back({0, TransactionTransfer{WalletTransferType::USUAL, "addressA", -1}});
  state.transfers.push_back({0, TransactionTransfer{WalletTransferType::CHANGE, "", 30}});
  state.transfers.push_back({1, TransactionTransfer{WalletTransferType::DONATION, "addressB", 4}});
  state.unlockJobs.insert(UnlockJob{40, containerOf(2), hashOf(1)});
  Transaction delayed;
  delayed.version = 1;
  delayed.unlockTime = 9;
  delayed.extra = {1, 2, 3};
  state.uncommitted.emplace(1, delayed);
  state.transfersState.state = "synchronizer state";
  state.extra = "caller's extra";
  return state;
}

// Returns the message so that a test can compare it with EXPECT_EQ; the fixed text marks a call
// that did not throw. An exception not derived from std::exception passes through.
std::string thrownText(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "(nothing thrown)";
}

TEST(WalletCacheSerializerTest, oneAddressKeysCacheIs35Bytes) {
  WalletState state(1);
  // Level 00, wallet count 01, 32 key bytes and an extra of length 00 make 1 + 1 + 32 + 1 = 35.
  // The explicit length is needed because a plain literal would end at its first zero byte.
  EXPECT_EQ(std::string("\x00\x01", 2) + std::string(32, '\x01') + std::string(1, '\0'),
            state.save(WalletSaveLevel::SAVE_KEYS));
}

TEST(WalletCacheSerializerTest, minusOneIsTenBytes) {
  WalletState state(0);
  state.transactions.get<RandomAccessIndex>().push_back(transactionOf(1, WalletTransactionState::SUCCEEDED, 3));
  // The amount -1 is stored as 2^64 - 1. A varint holds 7 bits per byte, so nine FF bytes carry 63
  // bits and a final 01 carries the last one. That 01 opens the second three-byte literal of the
  // tail.
  state.transfers.push_back({0, TransactionTransfer{WalletTransferType::USUAL, "", -1}});
  std::string cache = state.save(WalletSaveLevel::SAVE_TRANSACTIONS);
  // ... transferCount 1, transactionId 0, empty address, amount, type 0, empty extra.
  std::string tail = std::string("\x01\x00\x00", 3) + std::string(9, '\xff') + std::string("\x01\x00\x00", 3);
  EXPECT_EQ(tail, cache.substr(cache.size() - tail.size()));
}

TEST(WalletCacheSerializerTest, everyLevelRoundTripsWhatItHolds) {
  struct Case {
    WalletSaveLevel level;
    bool transactions;
    bool everything;
  };
  const Case cases[] = {
      {WalletSaveLevel::SAVE_KEYS, false, false},
      {WalletSaveLevel::SAVE_TRANSACTIONS, true, false},
      {WalletSaveLevel::SAVE_EVERYTHING, true, true},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(static_cast<int>(test.level));
    WalletState saved = fullState();
    std::string cache = saved.save(test.level);

    // Has the same two keys as the saved state, so no key counts as added or deleted. The
    // differing balances set next show which values a load replaces, clears or leaves alone.
    WalletState loaded(2);
    loaded.setBalances(0, 1, 2);
    loaded.actualBalance = 99;
    EXPECT_EQ((std::pair<size_t, size_t>(0, 0)), loaded.load(cache));
    // The extra was empty before the load, so it comes from the cache at all three levels.
    EXPECT_EQ("caller's extra", loaded.extra);
    const WalletRecord& first = loaded.records.get<RandomAccessIndex>()[0];
    if (test.everything) {
      // The totals are sums over the two records: 50 + 60 = 110 and 7 + 8 = 15.
      EXPECT_EQ(110u, loaded.actualBalance);
      EXPECT_EQ(15u, loaded.pendingBalance);
      EXPECT_EQ(50u, first.actualBalance);
      EXPECT_EQ(7u, first.pendingBalance);
    } else {
      // Balances of the records stay; the totals are cleared.
      EXPECT_EQ(0u, loaded.actualBalance);
      EXPECT_EQ(0u, loaded.pendingBalance);
      EXPECT_EQ(1u, first.actualBalance);
      EXPECT_EQ(2u, first.pendingBalance);
    }

    ASSERT_EQ(test.transactions ? 2u : 0u, loaded.transactions.size());
    if (test.transactions) {
      const WalletTransaction& a = loaded.transactions.get<RandomAccessIndex>()[0];
      const WalletTransaction& b = loaded.transactions.get<RandomAccessIndex>()[1];
      EXPECT_EQ(WalletTransactionState::SUCCEEDED, a.state);
      EXPECT_EQ(1001u, a.timestamp);
      EXPECT_EQ(12u, a.blockHeight);
      EXPECT_EQ(hashOf(1), a.hash);
      EXPECT_EQ(-1, a.totalAmount);
      EXPECT_EQ(10u, a.fee);
      EXPECT_EQ(2000u, a.creationTime);
      EXPECT_EQ(5u, a.unlockTime);
      EXPECT_EQ("extra1", a.extra);
      EXPECT_FALSE(a.isBase);
      EXPECT_TRUE(b.isBase);
      EXPECT_EQ(WALLET_UNCONFIRMED_TRANSACTION_HEIGHT, b.blockHeight);
      ASSERT_EQ(3u, loaded.transfers.size());
      EXPECT_EQ(-1, loaded.transfers[0].second.amount);
      EXPECT_EQ("addressA", loaded.transfers[0].second.address);
      EXPECT_EQ(WalletTransferType::CHANGE, loaded.transfers[1].second.type);
      EXPECT_EQ(1u, loaded.transfers[2].first);
      EXPECT_EQ(WalletTransferType::DONATION, loaded.transfers[2].second.type);
    }

    EXPECT_EQ(test.everything ? "synchronizer state" : "", loaded.transfersState.state);
    ASSERT_EQ(test.everything ? 1u : 0u, loaded.unlockJobs.size());
    ASSERT_EQ(test.everything ? 1u : 0u, loaded.uncommitted.size());
    if (test.everything) {
      const UnlockJob& job = *loaded.unlockJobs.begin();
      EXPECT_EQ(40u, job.blockHeight);
      EXPECT_EQ(containerOf(2), job.container);
      EXPECT_EQ(hashOf(1), job.transactionHash);
      EXPECT_EQ(9u, loaded.uncommitted.at(1).unlockTime);
      EXPECT_EQ((BinaryArray{1, 2, 3}), loaded.uncommitted.at(1).extra);
    }

    // What is read writes back to the same bytes.
    EXPECT_EQ(cache, loaded.save(test.level));
  }
}

TEST(WalletCacheSerializerTest, keysOfTheCacheAndTheRecordsAreCompared) {
  WalletState saved(2); // keys 1 and 2
  std::string cache = saved.save(WalletSaveLevel::SAVE_EVERYTHING);

  // Starts empty because the constructor would number the keys from 1, and this test needs 2 and
  // 3.
  WalletState loaded(0);
  for (uint8_t value : {2, 3}) {
    loaded.records.get<RandomAccessIndex>().push_back(WalletRecord{keyOf(value), {}, containerOf(value), 0, 0, 0});
  }
  WalletCacheSerializer serializer(loaded.actualBalance, loaded.pendingBalance, loaded.records, loaded.transfersState,
                                   loaded.unlockJobs, loaded.transactions, loaded.transfers, loaded.uncommitted,
                                   loaded.extra);
  Common::MemoryInputStream stream(cache.data(), cache.size());
  serializer.load(stream, cache.size());
  // Key 3 is in the records but not in the cache, so it is added. Key 1 is in the cache alone, so
  // it is deleted. Key 2 is in both and so in neither set.
  EXPECT_EQ((std::unordered_set<Crypto::PublicKey>{keyOf(3)}), serializer.getAddedKeys());
  EXPECT_EQ((std::unordered_set<Crypto::PublicKey>{keyOf(1)}), serializer.getDeletedKeys());
}

TEST(WalletCacheSerializerTest, unknownWalletJobsAreDroppedAndTheFirstDelayedEntryStays) {
  WalletState saved(2);
  saved.unlockJobs.insert(UnlockJob{5, containerOf(1), hashOf(5)});
  saved.unlockJobs.insert(UnlockJob{6, containerOf(2), hashOf(6)});
  Transaction first;
  first.version = 1;
  first.unlockTime = 1;
  saved.uncommitted.emplace(7, first);
  std::string cache = saved.save(WalletSaveLevel::SAVE_EVERYTHING);

  WalletState loaded(1); // only key 1: the job of key 2 is dropped
  loaded.load(cache);
  ASSERT_EQ(1u, loaded.unlockJobs.size());
  EXPECT_EQ(hashOf(5), loaded.unlockJobs.begin()->transactionHash);

  // Two entries under one key: the maps of two saves joined under the count 2.
  Transaction second = first;
  second.unlockTime = 2;
  {
    // One map cannot hold key 7 twice, so the two entries are saved from separate wallets and
    // their bytes joined.
    WalletState a(0);
    a.uncommitted.emplace(7, first);
    WalletState b(0);
    b.uncommitted.emplace(7, second);
    std::string cacheA = a.save(WalletSaveLevel::SAVE_EVERYTHING);
    std::string cacheB = b.save(WalletSaveLevel::SAVE_EVERYTHING);
    // Layout of an empty wallet at level 2: 02 00 00 00 "transfersSynchronizer" (len 0) 00,
    // jobs 00, then the map: count 01, key 07, transaction, then extra 00.
    size_t mapStart = 6;
    // Skips the 6 bytes before the map and its count byte, and leaves off the closing extra byte:
    // the start is 7 and the length is the size less 8.
    std::string entryA = cacheA.substr(mapStart + 1, cacheA.size() - mapStart - 2);
    std::string entryB = cacheB.substr(mapStart + 1, cacheB.size() - mapStart - 2);
    std::string joined = cacheA.substr(0, mapStart) + "\x02" + entryA + entryB + std::string(1, '\0');
    WalletState both(0);
    both.load(joined);
    ASSERT_EQ(1u, both.uncommitted.size());
    EXPECT_EQ(1u, both.uncommitted.at(7).unlockTime);
  }
}

TEST(WalletCacheSerializerTest, damagedCachesAreRefused) {
  std::string level2 = fullState().save(WalletSaveLevel::SAVE_EVERYTHING);
  std::string keysOnly = WalletState(1).save(WalletSaveLevel::SAVE_KEYS);
  // Eight FF bytes give 56 bits and 0F gives four more: 2^60 - 1 = 1152921504606846975.
  std::string huge = "\xff\xff\xff\xff\xff\xff\xff\xff\x0f";
  struct Case {
    const char* name;
    std::string cache;
    const char* error;
  };
  // Numbers are varints, lowest seven bits first: FF 01 is 255, 80 80 04 is 4 * 2^14 = 65536, 80
  // 01 is 128, and 80 80 80 80 10 is 16 * 2^28 = 2^32, one above the largest 32-bit height. The
  // zero padding sets the count of bytes left that the messages name; in the height case it lets
  // the transaction count of 1 pass, so that the height is reached.
  const Case cases[] = {
      {"level 3", std::string("\x03", 1) + keysOnly.substr(1), "Wallet cache: unknown save level 3"},
      {"level 255", "\xff\x01", "Wallet cache: unknown save level 255"},
      {"empty", "", "Failed to read from IInputStream"},
      {"cut short", level2.substr(0, level2.size() - 3), "Failed to read from IInputStream"},
      {"wallet count beyond the bytes", std::string("\x00", 1) + huge,
       "Wallet cache: wallet count 1152921504606846975 needs more bytes than the 0 left"},
      {"transaction count beyond the bytes", std::string("\x01\x00", 2) + "\x80\x80\x04" + std::string(100, '\0'),
       "Wallet cache: transaction count 65536 needs more bytes than the 100 left"},
      {"transfer count beyond the bytes", std::string("\x01\x00\x00", 3) + "\x80\x01" + std::string(100, '\0'),
       "Wallet cache: transfer count 128 needs more bytes than the 100 left"},
      {"height above 32 bits", std::string("\x01\x00\x01\x00\x00", 5) + "\x80\x80\x80\x80\x10" + std::string(60, '\0'),
       "Deserialization error: wrong value"},
      {"rejected synchronizer state", std::string("\x02\x00\x00\x00\x06reject\x00\x00\x00", 14),
       "TransfersSyncronizer version mismatch"},
  };
  for (const Case& test : cases) {
    WalletState loaded(1);
    EXPECT_EQ(test.error, thrownText([&] { loaded.load(test.cache); })) << test.name;
  }

  // Without the cache's size a count reserves little and the load fails as the bytes end.
  for (const std::string& cache :
       {std::string("\x01\x00", 2) + "\xff\xff\xff\xff\x0f" + std::string(50, '\0'),
        std::string("\x01\x00\x00", 3) + "\xff\xff\xff\xff\xff\x0f" + std::string(50, '\0')}) {
    // The counts are 2^32 - 1 transactions and 2^39 - 1 transfers, with 50 bytes behind them.
    // Reserving room for that many could exhaust memory before the missing bytes were noticed.
    WalletState loaded(1);
    WalletCacheSerializer serializer(loaded.actualBalance, loaded.pendingBalance, loaded.records, loaded.transfersState,
                                     loaded.unlockJobs, loaded.transactions, loaded.transfers, loaded.uncommitted,
                                     loaded.extra);
    Common::MemoryInputStream stream(cache.data(), cache.size());
    EXPECT_EQ("Failed to read from IInputStream", thrownText([&] { serializer.load(stream); }));
  }

  WalletState state(1);
  // The cast makes a level outside the three used above; save refuses it with the same text as
  // load.
  EXPECT_EQ("Wallet cache: unknown save level 3", thrownText([&] { state.save(static_cast<WalletSaveLevel>(3)); }));
}

}
