/*
 * Checks that old encrypted wallet files of versions 0 to 5 load into a LegacyWallet, and that
 * damaged or inconsistent ones are refused with the right error. Each test describes a wallet as a
 * LegacyFile, has writeLegacyFile encrypt it under a test key, and loads the bytes back. fileOf
 * supplies the common content, which tests then alter in one place. What should come back depends
 * on the version, since the formats differ in the fields they hold and in how transfers are
 * stored.
 */
#include "wallet/LegacyWalletLoader.h"

#include <cstring>
#include <functional>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "LegacyWalletWriter.h"
#include "WalletTestSupport.h"
#include "common/MemoryInputStream.h"
#include "common/StreamTools.h"
#include "crypto/Chacha8.h"
#include "crypto/Keys.h"
#include "wallet/WalletErrors.h"

using namespace Quorvane;
using WalletTest::LegacyFile;

namespace {

Crypto::Hash hashOf(uint8_t value) {
  Crypto::Hash hash;
  std::memset(hash.data, value, sizeof(hash.data));
  return hash;
}

// The key pair is real and new on each call, because the loader compares a spend secret key with
// its public key. Tests must compare with the file they built, not with fixed keys.
LegacyFile::Address spendingAddress(uint64_t created, uint64_t actual = 0, uint64_t pending = 0) {
  LegacyFile::Address address;
  Crypto::generateKeys(address.spendPublicKey, address.spendSecretKey);
  address.creationTimestamp = created;
  address.actualBalance = actual;
  address.pendingBalance = pending;
  return address;
}

// Keeps the public key of a fresh pair and drops the secret one.
LegacyFile::Address trackingAddress() {
  LegacyFile::Address address = spendingAddress(0);
  address.spendSecretKey = {};
  return address;
}

// All varying fields follow from the value, so expectations can be worked out: 2 gives state 2,
// timestamp 102, total -10, fee 2 and extra "x2". The remainder by 3 keeps the state between 0 and
// 2.
LegacyFile::Transaction transactionOf(uint8_t value) {
  LegacyFile::Transaction transaction;
  transaction.state = value % 3;
  transaction.timestamp = 100 + value;
  transaction.blockHeight = value;
  transaction.hash = hashOf(value);
  transaction.totalAmount = -5 * value;
  transaction.fee = value;
  transaction.creationTime = 7;
  transaction.unlockTime = 9;
  transaction.extra = "x" + std::to_string(value);
  return transaction;
}

// Two spending addresses with balances, two transactions and three transfers (spent,
// received, spent), the cache fields of version 5.
LegacyFile fileOf(uint32_t version, bool details, bool cache) {
  LegacyFile file;
  file.version = version;
  Crypto::generateKeys(file.viewPublicKey, file.viewSecretKey);
  file.addresses = {spendingAddress(50000, 30, 4), spendingAddress(90000, 20, 6)};
  file.details = details;
  file.cache = cache;
  file.transactions = {transactionOf(1), transactionOf(2)};
  file.transfers = {{0, "A", -10, 2}, {0, "B", 10, 0}, {1, "C", -3, 1}};
  // The totals match the addresses: 30 + 20 = 50 actual and 4 + 6 = 10 pending.
  file.actualBalance = 50;
  file.pendingBalance = 10;
  file.transfersSynchronizerState = "state blob";
  file.unlockJobs = {{44, hashOf(1), 1}};
  Transaction delayed;
  delayed.version = 1;
  delayed.unlockTime = 3;
  // Both entries use key 1; unlock time 3 marks the first, so a test can tell which one was kept.
  file.uncommittedTransactions = {{1, delayed}, {1, Transaction()}};
  return file;
}

void load(const std::string& bytes, const ChaCha8Key& key, LegacyWallet& wallet) {
  Common::MemoryInputStream stream(bytes.data(), bytes.size());
  LegacyWalletLoader::load(key, stream, wallet, bytes.size());
}

// Gives the error text, or "(loaded)" if nothing was thrown. The code is written just for a
// std::system_error, with -1 for a category other than the wallet's, so callers should set it
// beforehand. That handler must come first, as system_error is itself a std::exception.
std::string failureOf(const std::string& bytes, const ChaCha8Key& key, int* code = nullptr) {
  LegacyWallet wallet;
  try {
    load(bytes, key, wallet);
  } catch (const std::system_error& error) {
    if (code != nullptr) {
      *code = error.code().category() == error::WalletErrorCategory::INSTANCE ? error.code().value() : -1;
    }
    return error.what();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "(loaded)";
}

TEST(LegacyWalletLoaderTest, fieldEncryptedVersions) {
  struct Case {
    uint32_t version;
    bool details;
    bool cache;
    // Transfers left, as (transaction, amount, type).
    std::vector<std::tuple<size_t, int64_t, WalletTransferType>> transfers;
    // Balances and the cache fields come back together, and just for version 5 written with a
    // cache. A cache flag in versions 2 and 4 changes nothing here.
    bool balancesKept;
    bool cacheRead;
  };
  using T = WalletTransferType;
  // The file stores -10 of type 2, 10 of type 0 and -3 of type 1. Versions 3 and 4 drop the
  // received 10 and turn the spent amounts positive, giving 10 CHANGE and 3 DONATION. Versions 0
  // and 2 give the same amounts, all USUAL. Version 5 keeps the three transfers with their signs
  // and types.
  const Case cases[] = {
      {0, true, false, {{0, 10, T::USUAL}, {1, 3, T::USUAL}}, false, false},
      {2, true, true, {{0, 10, T::USUAL}, {1, 3, T::USUAL}}, false, false},
      {3, true, false, {{0, 10, T::CHANGE}, {1, 3, T::DONATION}}, false, false},
      {4, true, true, {{0, 10, T::CHANGE}, {1, 3, T::DONATION}}, false, false},
      {4, false, true, {}, false, false},
      {5, true, false, {{0, -10, T::CHANGE}, {0, 10, T::USUAL}, {1, -3, T::DONATION}}, false, false},
      {5, true, true, {{0, -10, T::CHANGE}, {0, 10, T::USUAL}, {1, -3, T::DONATION}}, true, true},
      {5, false, true, {}, true, true},
  };
  ChaCha8Key key = WalletTest::testKey();
  for (const Case& test : cases) {
    SCOPED_TRACE("version " + std::to_string(test.version) + (test.details ? " details" : "") +
                 (test.cache ? " cache" : ""));
    LegacyFile file = fileOf(test.version, test.details, test.cache);
    LegacyWallet wallet;
    load(WalletTest::writeLegacyFile(file, key), key, wallet);

    EXPECT_EQ(test.version, wallet.version);
    EXPECT_EQ(file.viewPublicKey, wallet.viewPublicKey);
    EXPECT_TRUE(file.viewSecretKey == wallet.viewSecretKey);
    ASSERT_EQ(2u, wallet.wallets.size());
    EXPECT_EQ(file.addresses[1].spendPublicKey, wallet.wallets[1].spendPublicKey);
    EXPECT_TRUE(file.addresses[1].spendSecretKey == wallet.wallets[1].spendSecretKey);
    EXPECT_EQ(90000u, wallet.wallets[1].creationTimestamp);
    // The address balances 20 and 6 are in the description for every version, so a zero here shows
    // that the loader did not take them over.
    EXPECT_EQ(test.balancesKept ? 20u : 0u, wallet.wallets[1].actualBalance);
    EXPECT_EQ(test.balancesKept ? 6u : 0u, wallet.wallets[1].pendingBalance);
    EXPECT_EQ(test.details, wallet.details);

    ASSERT_EQ(test.details ? 2u : 0u, wallet.transactions.size());
    if (test.details) {
      // The random access index gives transactions in file order, so position 1 is
      // transactionOf(2).
      const WalletTransaction& second = wallet.transactions.get<RandomAccessIndex>()[1];
      EXPECT_EQ(WalletTransactionState::CANCELLED, second.state);
      EXPECT_EQ(102u, second.timestamp);
      EXPECT_EQ(2u, second.blockHeight);
      EXPECT_EQ(hashOf(2), second.hash);
      EXPECT_EQ(-10, second.totalAmount);
      EXPECT_EQ(2u, second.fee);
      EXPECT_EQ(7u, second.creationTime);
      EXPECT_EQ(9u, second.unlockTime);
      EXPECT_EQ("x2", second.extra);
      EXPECT_FALSE(second.isBase);
    }
    // Flattened into tuples so that order, amount and type are compared at once.
    std::vector<std::tuple<size_t, int64_t, WalletTransferType>> transfers;
    for (const auto& entry : wallet.transfers) {
      transfers.emplace_back(entry.first, entry.second.amount, entry.second.type);
    }
    EXPECT_EQ(test.transfers, transfers);

    EXPECT_EQ(test.cacheRead, wallet.cache);
    EXPECT_EQ(test.cacheRead ? 50u : 0u, wallet.actualBalance);
    EXPECT_EQ(test.cacheRead ? 10u : 0u, wallet.pendingBalance);
    EXPECT_EQ(test.cacheRead ? "state blob" : "", wallet.transfersSynchronizerState);
    ASSERT_EQ(test.cacheRead ? 1u : 0u, wallet.unlockJobs.size());
    ASSERT_EQ(test.cacheRead ? 1u : 0u, wallet.uncommittedTransactions.size());
    if (test.cacheRead) {
      EXPECT_EQ(44u, wallet.unlockJobs[0].blockHeight);
      EXPECT_EQ(hashOf(1), wallet.unlockJobs[0].transactionHash);
      // The job names the second of the two addresses by its position.
      EXPECT_EQ(1u, wallet.unlockJobs[0].walletIndex);
      // Of two entries under one key the first stays.
      EXPECT_EQ(3u, wallet.uncommittedTransactions.at(1).unlockTime);
    }
  }
}

TEST(LegacyWalletLoaderTest, versionOne) {
  ChaCha8Key key = WalletTest::testKey();
  LegacyFile file = fileOf(1, true, false);
  file.addresses.resize(1);
  // Version 1 ties transfers to a transaction by a range. Start 1 and count 2 select "B" and "C"
  // for the first transaction, although the description lists "C" under the second. "A" lies in no
  // range and is not loaded.
  file.transactions[0].firstTransferId = 1;
  file.transactions[0].transferCount = 2;
  file.transactions[0].isCoinbase = true;
  // No range: all ones, even with a count.
  file.transactions[1].firstTransferId = ~0ull;
  file.transactions[1].transferCount = 3;
  LegacyWallet wallet;
  load(WalletTest::writeLegacyFile(file, key), key, wallet);

  ASSERT_EQ(1u, wallet.wallets.size());
  EXPECT_EQ(file.addresses[0].spendPublicKey, wallet.wallets[0].spendPublicKey);
  EXPECT_EQ(50000u, wallet.wallets[0].creationTimestamp);
  EXPECT_EQ(0u, wallet.wallets[0].actualBalance);
  ASSERT_EQ(2u, wallet.transactions.size());
  const WalletTransaction& first = wallet.transactions.get<RandomAccessIndex>()[0];
  EXPECT_EQ(WalletTransactionState::SUCCEEDED, first.state);
  // The description has creation time 7, but a version 1 load leaves 0.
  EXPECT_EQ(0u, first.creationTime);
  EXPECT_TRUE(first.isBase);
  EXPECT_EQ(-5, first.totalAmount);
  ASSERT_EQ(2u, wallet.transfers.size());
  EXPECT_EQ(0u, wallet.transfers[0].first);
  EXPECT_EQ("B", wallet.transfers[0].second.address);
  EXPECT_EQ(10, wallet.transfers[0].second.amount);
  // "C" was described with type 1 and still comes back as USUAL. Its amount stays -3, unlike in
  // versions 0 and 2 to 4, where the sign is turned.
  EXPECT_EQ(WalletTransferType::USUAL, wallet.transfers[1].second.type);
  EXPECT_EQ(-3, wallet.transfers[1].second.amount);

  // The same file without details still loads, with no transactions.
  file.details = false;
  LegacyWallet keysOnly;
  load(WalletTest::writeLegacyFile(file, key), key, keysOnly);
  EXPECT_EQ(0u, keysOnly.transactions.size());
}

TEST(LegacyWalletLoaderTest, refusals) {
  ChaCha8Key key = WalletTest::testKey();
  // Starts from a complete file and changes one aspect, so that a refusal can be put down to that
  // change.
  auto variant = [](uint32_t version, const std::function<void(LegacyFile&)>& change) {
    LegacyFile file = fileOf(version, true, true);
    change(file);
    return file;
  };
  const std::string mixed = "All addresses must be whether tracking or not: Bad address";
  struct Case {
    const char* name;
    LegacyFile file;
    int code;
    std::string error;
  };
  const Case cases[] = {
      {"version 6", variant(6, [](LegacyFile&) {}), 16, "Wrong version"},
      {"view keys that do not match", variant(5, [](LegacyFile& f) { f.viewPublicKey.data[0] ^= 1; }), 4,
       "The password is wrong"},
      {"version 1 view keys that do not match", variant(1, [](LegacyFile& f) { f.viewPublicKey.data[0] ^= 1; }), 4,
       "The password is wrong"},
      {"spend keys that do not match", variant(3, [](LegacyFile& f) { f.addresses[1].spendPublicKey.data[0] ^= 1; }), 4,
       "Restored spend public key doesn't correspond to secret key: The password is wrong"},
      {"tracking beside spending", variant(5, [](LegacyFile& f) { f.addresses.push_back(trackingAddress()); }), 7,
       mixed},
      {"tracking key off the curve",
       variant(5,
               [](LegacyFile& f) {
                 // Replaces the whole list, so that the check against mixing tracking and spending
                 // addresses does not fire first.
                 f.addresses = {trackingAddress()};
                 std::memset(f.addresses[0].spendPublicKey.data, 0xff, 32);
               }),
       4, "Public spend key is incorrect: The password is wrong"},
      {"version 1 range past the transfers",
       variant(1,
               [](LegacyFile& f) {
                 f.addresses.resize(1);
                 // Start 2 and count 2 would end at 4, past the 3 stored transfers.
                 f.transactions[0].firstTransferId = 2;
                 f.transactions[0].transferCount = 2;
               }),
       5, "Internal error occurred"},
      {"version 1 range that wraps",
       variant(1,
               [](LegacyFile& f) {
                 f.addresses.resize(1);
                 // The count is 2^64 - 2, so start plus count wraps to 0. A check on the plain sum
                 // would let it through.
                 f.transactions[0].firstTransferId = 2;
                 f.transactions[0].transferCount = ~0ull - 1;
               }),
       5, "Internal error occurred"},
      {"version 1 ranges naming more transfers than stored",
       variant(1,
               [](LegacyFile& f) {
                 f.addresses.resize(1);
                 // The ranges 0 to 2 and 1 to 3 each fit into the 3 transfers, but together they
                 // name 4. The overlap is refused by the total.
                 f.transactions[0].firstTransferId = 0;
                 f.transactions[0].transferCount = 2;
                 f.transactions[1].firstTransferId = 1;
                 f.transactions[1].transferCount = 2;
               }),
       5, "Old wallet file: the transactions name more than the 3 stored transfers: Internal error occurred"},
      {"unlock job of an unknown address", variant(5, [](LegacyFile& f) { f.unlockJobs[0].walletIndex = 2; }), 5,
       "Old wallet file: an unlock job names wallet 2 of 2: Internal error occurred"},
  };
  for (const Case& test : cases) {
    // Set to 0 for each case, so an error that carries no code cannot pass with the code of the
    // case before.
    int code = 0;
    EXPECT_EQ(test.error, failureOf(WalletTest::writeLegacyFile(test.file, key), key, &code)) << test.name;
    EXPECT_EQ(test.code, code) << test.name;
  }

  // A wrong password: the keys decrypt to bytes that do not match.
  for (uint32_t version : {1u, 2u, 5u}) {
    int code = 0;
    std::string bytes = WalletTest::writeLegacyFile(fileOf(version, true, true), key);
    // Another key still decrypts to something, as the cipher itself does not detect it. The
    // mismatch of the view keys is what reveals the wrong password.
    EXPECT_EQ("The password is wrong", failureOf(bytes, WalletTest::testKey(2), &code)) << version;
    EXPECT_EQ(4, code);
    // A cut file.
    std::string cut = bytes.substr(0, bytes.size() - 5);
    // The right key is used here, so the failure comes from the 5 missing bytes. The text is left
    // open, because it depends on the field the cut falls in.
    EXPECT_NE("(loaded)", failureOf(cut, key)) << version;
  }
}

// Each field is encrypted under its own IV, one higher than that of the field before. The loader
// has to wrap from 2^64 - 1 to 0 just as the writer does, or the fields after the wrap would
// decrypt to garbage.
TEST(LegacyWalletLoaderTest, fieldIvCountsFromAllOnesToZero) {
  ChaCha8Key key = WalletTest::testKey();
  LegacyFile file = fileOf(5, true, true);
  // The view keys take the last two IVs below the wrap; the wallets count takes IV 0.
  file.firstIv = ~0ull - 1;
  LegacyWallet wallet;
  load(WalletTest::writeLegacyFile(file, key), key, wallet);
  EXPECT_EQ(0, std::memcmp(&file.viewSecretKey, &wallet.viewSecretKey, sizeof(wallet.viewSecretKey)));
  ASSERT_EQ(2u, wallet.wallets.size());
  // The view secret key lies before the wrap and the spend keys after it, so both sides are
  // checked.
  EXPECT_EQ(0, std::memcmp(&file.addresses[1].spendPublicKey, &wallet.wallets[1].spendPublicKey, 32));
  EXPECT_EQ(1u, wallet.unlockJobs.size());
  EXPECT_EQ(1u, wallet.uncommittedTransactions.size());
}

TEST(LegacyWalletLoaderTest, countsBeyondTheBytesLeftAreRefused) {
  ChaCha8Key key = WalletTest::testKey();
  // The wallets count field of a version-2 file holding a huge count and nothing after it.
  LegacyFile file = fileOf(2, false, false);
  // With no addresses, the fields after the view keys are the count 0 and the two flags, each
  // stored as a length byte and one encrypted byte. That makes the 6 bytes cut off below.
  file.addresses.clear();
  std::string bytes = WalletTest::writeLegacyFile(file, key);
  // Replace the last three fields (count 0, details, cache) by a count of 2^40.
  std::string head = bytes.substr(0, bytes.size() - 6);
  // 2^40 has 41 bits and takes 6 varint bytes at 7 bits each.
  std::string plain = Common::encodeVarintToString(1ull << 40);
  std::string cipher(plain.size(), '\0');
  // The count is the third field, after the two view keys, hence first IV plus 2. With another IV
  // the loader would decrypt a different number.
  Crypto::chacha8(plain.data(), plain.size(), key.key, numberToIv(file.firstIv + 2), &cipher[0]);
  std::string hostile = head + Common::encodeVarintToString(cipher.size()) + cipher;
  // The number in the text is 2^40. The data ends with the count, so 0 bytes are left and the load
  // stops before it reads a single address.
  EXPECT_EQ("Old wallet file: wallet count 1099511627776 needs more bytes than the 0 left", failureOf(hostile, key));
}

}
