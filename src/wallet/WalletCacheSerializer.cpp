/*
 * Writes and reads the wallet cache: balances, history, synchronizer state and pending jobs, in
 * one fixed order. A save level stored first tells the loader which sections follow, so save and
 * load must make the same choices in the same sequence. Loading works on address records that
 * already exist and matches them by spend public key, noting the keys found on one side only.
 * Unlock jobs are tied to an address by that key as well, since a container pointer means nothing
 * in a file.
 */
#include "wallet/WalletCacheSerializer.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>

#include "chain/BinaryInputStreamSerializer.h"
#include "chain/BinaryOutputStreamSerializer.h"
#include "common/IInputStream.h"

namespace Quorvane {

namespace {

// The fewest bytes one entry of each list takes in the cache, to refuse a count that the
// bytes left cannot hold before anything is reserved for it.
constexpr uint64_t MIN_WALLET_ENTRY_SIZE = 32;
// A 32-byte hash and nine other fields of at least one byte each.
constexpr uint64_t MIN_TRANSACTION_SIZE = 41;
// Transaction id, address length, amount and type, one byte each at the least.
constexpr uint64_t MIN_TRANSFER_SIZE = 4;
// Two 32-byte values, the hash and the key, and at least one byte for the height.
constexpr uint64_t MIN_UNLOCK_JOB_SIZE = 65;

// Without a known size a count reserves no more than this; the list then grows as its
// entries really arrive.
constexpr uint64_t UNBOUNDED_RESERVE_LIMIT = 4096;

// Both directions use this as the upper limit, and load also takes it to mean that everything was
// saved. A new level placed above it would need both uses looked at again.
constexpr uint8_t HIGHEST_SAVE_LEVEL = static_cast<uint8_t>(WalletSaveLevel::SAVE_EVERYTHING);

}

// Passes reads through while counting the bytes that are left.
class WalletCacheSerializer::Source : public Common::IInputStream {
public:
  // An unknown size switches the count check off for the life of the object. The stream is only
  // referenced and must outlive it.
  Source(Common::IInputStream& source, uint64_t size) : source(source), left(size), bounded(size != UNKNOWN_SIZE) {}

  // Limits each read to the declared size, so the cache cannot be read past its end and left does
  // not wrap below zero.
  size_t readSome(void* data, size_t size) override {
    size = static_cast<size_t>(std::min<uint64_t>(size, left));
    size_t count = source.readSome(data, size);
    left -= count;
    return count;
  }

  // The room to reserve for `count` entries of at least `entrySize` bytes each.
  size_t checkCount(uint64_t count, uint64_t entrySize, const char* what) const {
    // Returns the capped figure, not the count, so callers must still loop over the count itself.
    if (!bounded) {
      return static_cast<size_t>(std::min(count, UNBOUNDED_RESERVE_LIMIT));
    }

    // The division avoids an overflow in count times entrySize. With 130 bytes left and jobs of
    // 65, a count of 2 passes and 3 throws.
    if (count > left / entrySize) {
      throw std::runtime_error(std::string("Wallet cache: ") + what + " count " + std::to_string(count) +
                               " needs more bytes than the " + std::to_string(left) + " left");
    }
    return static_cast<size_t>(count);
  }

private:
  Common::IInputStream& source;
  uint64_t left;
  bool bounded;
};

// Serves saving and loading alike, so the order of the calls is the format. The state goes through
// a byte, and assigning it back has an effect only when loading.
void serialize(WalletTransaction& transaction, ISerializer& serializer) {
  uint8_t state = static_cast<uint8_t>(transaction.state);
  serializer(state, "state");
  transaction.state = static_cast<WalletTransactionState>(state);
  serializer(transaction.timestamp, "timestamp");
  serializeIndex32(transaction.blockHeight, "blockHeight", serializer);
  serialize(transaction.hash, "hash", serializer);
  serializer(transaction.totalAmount, "totalAmount");
  serializer(transaction.fee, "fee");
  serializer(transaction.creationTime, "creationTime");
  serializer(transaction.unlockTime, "unlockTime");
  serializer(transaction.extra, "extra");
  serializer(transaction.isBase, "isBase");
}

void serialize(TransactionTransfer& transfer, ISerializer& serializer) {
  serializer(transfer.address, "address");
  // The signed amount travels through the unsigned operation: its two's-complement pattern.
  uint64_t amount = static_cast<uint64_t>(transfer.amount);
  serializer(amount, "amount");
  // Restores the sign: an amount of -1 is written as 2^64 - 1 and cast back to -1.
  transfer.amount = static_cast<int64_t>(amount);
  uint8_t type = static_cast<uint8_t>(transfer.type);
  serializer(type, "type");
  transfer.type = static_cast<WalletTransferType>(type);
}

void serialize(UnlockJobEntry& entry, ISerializer& serializer) {
  serializer(entry.blockHeight, "blockHeight");
  serialize(entry.transactionHash, "transactionHash", serializer);
  serialize(entry.walletSpendPublicKey, "walletSpendPublicKey", serializer);
}

// Stores references only, so all the containers must outlive this object. Loading changes them
// directly, with no copy to fall back on if it throws halfway.
WalletCacheSerializer::WalletCacheSerializer(uint64_t& actualBalance, uint64_t& pendingBalance,
                                             WalletRecordSet& walletRecords, IStreamSerializable& transfersSynchronizer,
                                             UnlockJobSet& unlockJobs, WalletTransactionSet& transactions,
                                             WalletTransferList& transfers,
                                             UncommittedTransactionMap& uncommittedTransactions, std::string& extra)
    : actualBalance(actualBalance), pendingBalance(pendingBalance), walletRecords(walletRecords),
      transfersSynchronizer(transfersSynchronizer), unlockJobs(unlockJobs), transactions(transactions),
      transfers(transfers), uncommittedTransactions(uncommittedTransactions), extra(extra) {
}

void WalletCacheSerializer::save(Common::IOutputStream& destination, WalletSaveLevel saveLevel) {
  uint8_t level = static_cast<uint8_t>(saveLevel);
  // Tested before the first byte is written, so an invalid level leaves the destination untouched.
  if (level > HIGHEST_SAVE_LEVEL) {
    throw std::invalid_argument("Wallet cache: unknown save level " + std::to_string(level));
  }

  BinaryOutputStreamSerializer serializer(destination);
  serializer(level, "saveLevel");
  // Balances go only into a full save, where the synchronizer state that belongs to them is saved
  // too.
  saveWallets(serializer, saveLevel == WalletSaveLevel::SAVE_EVERYTHING);
  if (saveLevel != WalletSaveLevel::SAVE_KEYS) {
    saveTransactions(serializer);
    saveTransfers(serializer);
  }

  if (saveLevel == WalletSaveLevel::SAVE_EVERYTHING) {
    saveTransfersSynchronizer(serializer);
    saveUnlockTransactionsJobs(serializer);
    serializeTransactionMap(uncommittedTransactions, "uncommitedTransactions", serializer);
  }

  // Written at every level and last, so it follows directly after the wallets when only keys are
  // saved.
  serializer(extra, "extra");
}

// Mirrors save section by section. The counting source lies beneath the serializer, so the list
// loaders can test their counts against what is left.
void WalletCacheSerializer::load(Common::IInputStream& stream, uint64_t size) {
  Source source(stream, size);
  BinaryInputStreamSerializer serializer(source, size == UNKNOWN_SIZE ? BoundedInputStream::UNKNOWN_SIZE : size);
  uint8_t level = 0;
  serializer(level, "saveLevel");
  if (level > HIGHEST_SAVE_LEVEL) {
    throw std::runtime_error("Wallet cache: unknown save level " + std::to_string(level));
  }

  // Has to come before the unlock jobs, although those look up the existing records: it is first
  // in the file and carries the balances.
  loadWallets(serializer, source, level == HIGHEST_SAVE_LEVEL);
  if (level != static_cast<uint8_t>(WalletSaveLevel::SAVE_KEYS)) {
    loadTransactions(serializer, source);
    loadTransfers(serializer, source);
  }

  if (level == HIGHEST_SAVE_LEVEL) {
    loadTransfersSynchronizer(serializer);
    loadUnlockTransactionsJobs(serializer, source);
    serializeTransactionMap(uncommittedTransactions, "uncommitedTransactions", serializer);
  }

  serializer(extra, "extra");
}

void WalletCacheSerializer::saveWallets(ISerializer& serializer, bool saveBalances) {
  uint64_t count = walletRecords.size();
  serializer(count, "walletCount");
  for (const WalletRecord& record : walletRecords.get<RandomAccessIndex>()) {
    // Copied because serialize takes a non-const reference, while elements of the set are const.
    // The other save functions copy for the same reason.
    Crypto::PublicKey spendPublicKey = record.spendPublicKey;
    serialize(spendPublicKey, "spendPublicKey", serializer);
    if (saveBalances) {
      uint64_t actual = record.actualBalance;
      uint64_t pending = record.pendingBalance;
      serializer(actual, "actualBalance");
      serializer(pending, "pendingBalance");
    }
  }
}

// Reconciles the cache with the existing records. If the cache lists A and B and the records are B
// and C, then A goes into deletedKeys, C into addedKeys, and only B gets its balances back.
void WalletCacheSerializer::loadWallets(ISerializer& serializer, Source& source, bool loadBalances) {
  uint64_t count = 0;
  serializer(count, "walletCount");
  // Only the check matters here; the result is dropped because no list of this length is built.
  source.checkCount(count, MIN_WALLET_ENTRY_SIZE, "wallet");
  actualBalance = 0;
  pendingBalance = 0;
  deletedKeys.clear();

  std::unordered_set<Crypto::PublicKey> keysSeen;
  auto& recordsByKey = walletRecords.get<KeysIndex>();
  for (uint64_t i = 0; i < count; ++i) {
    Crypto::PublicKey spendPublicKey;
    uint64_t actual = 0;
    uint64_t pending = 0;
    serialize(spendPublicKey, "spendPublicKey", serializer);
    if (loadBalances) {
      serializer(actual, "actualBalance");
      serializer(pending, "pendingBalance");
    }

    keysSeen.insert(spendPublicKey);
    auto record = recordsByKey.find(spendPublicKey);
    if (record == recordsByKey.end()) {
      deletedKeys.insert(spendPublicKey);
    } else if (loadBalances) {
      // The totals are summed from matched addresses alone, so the balance of an address that is
      // gone does not linger in them.
      actualBalance += actual;
      pendingBalance += pending;
      // Changes through modify, as records in the set are const to a plain iterator.
      recordsByKey.modify(record, [actual, pending](WalletRecord& changed) {
        changed.actualBalance = actual;
        changed.pendingBalance = pending;
      });
    }
  }

  // Needs the complete set of cached keys, hence a second pass after the loop.
  for (const WalletRecord& record : walletRecords.get<RandomAccessIndex>()) {
    if (keysSeen.count(record.spendPublicKey) == 0) {
      addedKeys.insert(record.spendPublicKey);
    }
  }
}

void WalletCacheSerializer::saveTransactions(ISerializer& serializer) {
  uint64_t count = transactions.size();
  serializer(count, "transactionCount");
  for (const WalletTransaction& stored : transactions.get<RandomAccessIndex>()) {
    WalletTransaction transaction = stored;
    serialize(transaction, "transaction", serializer);
  }
}

void WalletCacheSerializer::loadTransactions(ISerializer& serializer, Source& source) {
  uint64_t count = 0;
  serializer(count, "transactionCount");
  auto& byIndex = transactions.get<RandomAccessIndex>();
  // Adds to the present size because the loop appends. The result of checkCount is the full count
  // when the size is known, otherwise at most 4096.
  byIndex.reserve(byIndex.size() + source.checkCount(count, MIN_TRANSACTION_SIZE, "transaction"));
  for (uint64_t i = 0; i < count; ++i) {
    WalletTransaction transaction;
    serialize(transaction, "transaction", serializer);
    // A hash the set already holds is not inserted again.
    byIndex.push_back(std::move(transaction));
  }
}

void WalletCacheSerializer::saveTransfers(ISerializer& serializer) {
  uint64_t count = transfers.size();
  serializer(count, "transferCount");
  for (const auto& entry : transfers) {
    // Widened to 64 bits, so the file does not depend on the size of size_t.
    uint64_t transactionId = entry.first;
    TransactionTransfer transfer = entry.second;
    serializer(transactionId, "transactionId");
    serialize(transfer, "transfer", serializer);
  }
}

void WalletCacheSerializer::loadTransfers(ISerializer& serializer, Source& source) {
  uint64_t count = 0;
  serializer(count, "transferCount");
  transfers.reserve(transfers.size() + source.checkCount(count, MIN_TRANSFER_SIZE, "transfer"));
  // Entries are appended in file order without sorting, so the order in which they were saved is
  // kept.
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t transactionId = 0;
    TransactionTransfer transfer;
    serializer(transactionId, "transactionId");
    serialize(transfer, "transfer", serializer);
    transfers.emplace_back(static_cast<size_t>(transactionId), std::move(transfer));
  }
}

// The synchronizer writes to a standard stream, so its output is collected in memory and stored as
// one string. Its length then lets the loader take it out whole, without knowing its format.
void WalletCacheSerializer::saveTransfersSynchronizer(ISerializer& serializer) {
  std::stringstream stream;
  transfersSynchronizer.save(stream);
  stream.flush();
  std::string state = stream.str();
  serializer(state, "transfersSynchronizer");
}

void WalletCacheSerializer::loadTransfersSynchronizer(ISerializer& serializer) {
  std::string state;
  serializer(state, "transfersSynchronizer");
  // The synchronizer reads from its own copy of the state and so cannot consume the sections that
  // follow.
  std::istringstream stream(state);
  transfersSynchronizer.load(stream);
}

void WalletCacheSerializer::saveUnlockTransactionsJobs(ISerializer& serializer) {
  // A job whose container belongs to no record cannot name its wallet; the engine never
  // keeps one, and skipping it keeps the save (and everything else in it) possible.
  auto& recordsByContainer = walletRecords.get<TransfersContainerIndex>();
  // Collected first because the count precedes the entries in the file, and skipped jobs must not
  // be included in it.
  std::vector<UnlockJobEntry> entries;
  entries.reserve(unlockJobs.size());
  // Walks the jobs through their block height index, which sets their order in the file.
  for (const UnlockJob& job : unlockJobs.get<BlockHeightIndex>()) {
    auto record = recordsByContainer.find(job.container);
    if (record != recordsByContainer.end()) {
      entries.push_back(UnlockJobEntry{job.blockHeight, job.transactionHash, record->spendPublicKey});
    }
  }

  uint64_t count = entries.size();
  serializer(count, "unlockTransactionsJobsCount");
  for (UnlockJobEntry& entry : entries) {
    serialize(entry, "unlockTransactionsJob", serializer);
  }
}

void WalletCacheSerializer::loadUnlockTransactionsJobs(ISerializer& serializer, Source& source) {
  uint64_t count = 0;
  serializer(count, "unlockTransactionsJobsCount");
  // Refuses an impossible count early; nothing is reserved, as the jobs go into a set.
  source.checkCount(count, MIN_UNLOCK_JOB_SIZE, "unlock job");
  auto& recordsByKey = walletRecords.get<KeysIndex>();
  for (uint64_t i = 0; i < count; ++i) {
    UnlockJobEntry entry;
    serialize(entry, "unlockTransactionsJob", serializer);
    auto record = recordsByKey.find(entry.walletSpendPublicKey);
    // A job of an address that no longer has a record is dropped, since there is no container to
    // attach it to. Its entry has still been read, which keeps the stream in place.
    if (record != recordsByKey.end()) {
      // The container comes from the current record, so the records must have theirs before load
      // is called.
      unlockJobs.insert(UnlockJob{entry.blockHeight, record->container, entry.transactionHash});
    }
  }
}

}
