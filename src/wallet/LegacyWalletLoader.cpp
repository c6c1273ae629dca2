/*
 * Turns an old wallet file into the plain records of a LegacyWallet. The loader reads the version
 * in the clear and then takes one of two paths: version 1 decrypts a single body and parses it,
 * the others decrypt field by field with a running IV. CountingStream sits beneath the outer
 * serializer on both paths, so the field-encrypted one can compare a stored count with the bytes
 * left before it reserves memory. The view keys are checked before any address or transaction is
 * accepted, because chacha8 itself does not reveal a wrong key. Marking coinbase transactions is a
 * separate, later pass that needs filled transfers containers.
 */
#include "wallet/LegacyWalletLoader.h"

#include <algorithm>
#include <cstring>
#include <system_error>

#include "chain/BinaryInputStreamSerializer.h"
#include "common/IInputStream.h"
#include "common/MemoryInputStream.h"
#include "crypto/Chacha8.h"
#include "crypto/Keys.h"
#include "transfers/ITransfersContainer.h"
#include "wallet/WalletErrors.h"
#include "wallet/WalletUtils.h"

namespace Quorvane {

namespace {

constexpr uint32_t VERSION_1 = 1;
constexpr uint32_t HIGHEST_VERSION = 5;
// From this version on a transfer stores its type.
constexpr uint32_t FIRST_VERSION_WITH_TRANSFER_TYPE = 3;
// Earlier versions also store a cache flag, but it is read and then ignored.
constexpr uint32_t FIRST_VERSION_WITH_CACHE = 5;

// The fewest bytes of the outer stream that one entry takes: an encrypted field is a string
// (a length byte at least) of the entry's plain form.
constexpr uint64_t MIN_WALLET_ENTRY_SIZE = 1 + 32 + 32 + 3;
// One length byte, then a 32-byte hash and eight other fields of at least one byte each: 32 + 8 =
// 40.
constexpr uint64_t MIN_TRANSACTION_SIZE = 1 + 40;
// Two encrypted fields: the transaction id takes a length byte and one more, the transfer a length
// byte, an address length and an amount. The type is not counted, since older versions lack it.
constexpr uint64_t MIN_TRANSFER_PAIR_SIZE = 2 + 3;
// One length byte, then the 32-byte hash, the height and the wallet index at one byte or more
// each.
constexpr uint64_t MIN_UNLOCK_JOB_SIZE = 1 + 34;

// Stored as the first transfer id of a version-1 transaction that has no transfers.
const uint64_t NO_TRANSFER = std::numeric_limits<uint64_t>::max();

// Passes reads through while counting the bytes that are left.
class CountingStream : public Common::IInputStream {
public:
  // Keeps a reference, so the source must outlive this object. Whether counts can be checked is
  // settled here, once, from the size given.
  CountingStream(Common::IInputStream& source, uint64_t size)
      : source(source), left(size), bounded(size != LegacyWalletLoader::UNKNOWN_SIZE) {}

  // Cuts each request to the declared size, so bytes that follow the wallet in the source are not
  // consumed. As count cannot exceed the cut size, left does not wrap below zero.
  size_t readSome(void* data, size_t size) override {
    size = static_cast<size_t>(std::min<uint64_t>(size, left));
    size_t count = source.readSome(data, size);
    left -= count;
    return count;
  }

  // Divides instead of multiplying, because count times entrySize could overflow and pass. With
  // 410 bytes left and entries of 41, a count of 10 is accepted and 11 throws. With an unknown
  // size there is nothing to compare with, so any count passes and reserveFor limits the damage.
  void checkCount(uint64_t count, uint64_t entrySize, const char* what) const {
    if (bounded && count > left / entrySize) {
      throw std::runtime_error(std::string("Old wallet file: ") + what + " count " + std::to_string(count) +
                               " needs more bytes than the " + std::to_string(left) + " left");
    }
  }

  // A bounded count has to go through checkCount first. An unbounded one is capped at 4096, so a
  // damaged count cannot request a huge allocation; the vectors grow past that as entries are
  // read.
  uint64_t reserveFor(uint64_t count) const { return bounded ? count : std::min<uint64_t>(count, 4096); }

private:
  Common::IInputStream& source;
  uint64_t left;
  bool bounded;
};

// The key block at the start of a version-1 body. It lives on the stack only until its values are
// copied into the LegacyWallet, and the destructor wipes the secrets on every way out, exceptions
// included.
struct LegacyKeys {
  uint64_t creationTimestamp = 0;
  Crypto::PublicKey spendPublicKey = {};
  Crypto::SecretKey spendSecretKey = {};
  Crypto::PublicKey viewPublicKey = {};
  Crypto::SecretKey viewSecretKey = {};

  ~LegacyKeys() {
    secureWipe(spendSecretKey.data, sizeof(spendSecretKey.data));
    secureWipe(viewSecretKey.data, sizeof(viewSecretKey.data));
  }
};

// A version-1 transaction. It does not hold its transfers but names a range of the file's flat
// transfer list by first id and count.
struct LegacyTransaction {
  uint64_t firstTransferId = NO_TRANSFER;
  uint64_t transferCount = 0;
  int64_t totalAmount = 0;
  uint64_t fee = 0;
  Crypto::Hash hash = {};
  bool isCoinbase = false;
  uint32_t blockHeight = 0;
  uint64_t timestamp = 0;
  uint64_t unlockTime = 0;
  std::string extra;
};

struct LegacyTransfer {
  std::string address;
  int64_t amount = 0;
};

// The order of these calls is the layout of the file, here and in the functions below; moving one
// would shift every field after it.
void serialize(LegacyKeys& keys, ISerializer& serializer) {
  serializer(keys.creationTimestamp, "creation_timestamp");
  serialize(keys.spendPublicKey, "spend_public_key", serializer);
  serialize(keys.spendSecretKey, "spend_secret_key", serializer);
  serialize(keys.viewPublicKey, "view_public_key", serializer);
  serialize(keys.viewSecretKey, "view_secret_key", serializer);
}

void serialize(LegacyTransaction& transaction, ISerializer& serializer) {
  serializer(transaction.firstTransferId, "first_transfer_id");
  serializer(transaction.transferCount, "transfer_count");
  serializer(transaction.totalAmount, "total_amount");
  serializer(transaction.fee, "fee");
  serialize(transaction.hash, "hash", serializer);
  serializer(transaction.isCoinbase, "is_coinbase");
  serializeIndex32(transaction.blockHeight, "block_height", serializer);
  serializer(transaction.timestamp, "timestamp");
  serializer(transaction.unlockTime, "unlock_time");
  serializer(transaction.extra, "extra");
}

void serialize(LegacyTransfer& transfer, ISerializer& serializer) {
  serializer(transfer.address, "address");
  serializer(transfer.amount, "amount");
}

void serialize(LegacyWalletEntry& entry, ISerializer& serializer) {
  serialize(entry.spendPublicKey, "spend_public_key", serializer);
  serialize(entry.spendSecretKey, "spend_secret_key", serializer);
  serializer(entry.pendingBalance, "pending_balance");
  serializer(entry.actualBalance, "actual_balance");
  serializer(entry.creationTimestamp, "creation_timestamp");
}

// A wallet transaction under its old field names, without the coinbase flag.
void serializeOldTransaction(WalletTransaction& transaction, ISerializer& serializer) {
  // The enum travels as one byte. The same function serves both directions, so the cast back
  // matters when reading and changes nothing when writing.
  uint8_t state = static_cast<uint8_t>(transaction.state);
  serializer(state, "state");
  transaction.state = static_cast<WalletTransactionState>(state);
  serializer(transaction.timestamp, "timestamp");
  serializeIndex32(transaction.blockHeight, "block_height", serializer);
  serialize(transaction.hash, "hash", serializer);
  serializer(transaction.totalAmount, "total_amount");
  serializer(transaction.fee, "fee");
  serializer(transaction.creationTime, "creation_time");
  serializer(transaction.unlockTime, "unlock_time");
  serializer(transaction.extra, "extra");
}

void serialize(LegacyUnlockJob& job, ISerializer& serializer) {
  serializer(job.blockHeight, "block_height");
  serialize(job.transactionHash, "transaction_hash", serializer);
  serializer(job.walletIndex, "wallet_index");
}

// Reads the fields of the field-encrypted format: each is a string holding the chacha8 of
// the value's binary form under the key and the current IV, which counts up per field.
class FieldReader {
public:
  // The key and the outer serializer are held by reference and must outlive the reader. The IV
  // given is the one for the first field read.
  FieldReader(const ChaCha8Key& key, ISerializer& outer, uint64_t iv) : key(key), outer(outer), iv(iv) {}

  // Reads and decrypts the next field and hands its plain bytes to `parse`; bytes that the
  // parse leaves are ignored.
  template <typename Parse> void read(Common::StringSpan name, Parse&& parse) {
    std::string field;
    outer(field, name);
    // Decrypts in place, which a stream cipher allows. An empty field has no first byte to point
    // at and is skipped.
    if (!field.empty()) {
      Crypto::chacha8(field.data(), field.size(), key.key, numberToIv(iv), &field[0]);
    }
    // Advances for an empty field too, so the IV depends only on how many fields have been read.
    ++iv;
    Common::MemoryInputStream stream(field.data(), field.size());
    // Bounded by the field's own size, so a damaged value fails inside its field instead of
    // running on.
    BinaryInputStreamSerializer plain(stream, field.size());
    try {
      parse(static_cast<ISerializer&>(plain));
    } catch (...) {
      // The plain bytes may be a secret key, so they are wiped on failure as well before the error
      // goes on.
      secureWipe(field);
      throw;
    }
    secureWipe(field);
  }

  // For types the serializer handles directly, such as integers, flags and strings. The name
  // belongs to the outer field; the value inside has none.
  template <typename Value> void readValue(Common::StringSpan name, Value& value) {
    read(name, [&value](ISerializer& plain) { plain(value, ""); });
  }

  template <typename Record> void readRecord(Common::StringSpan name, Record& record) {
    read(name, [&record](ISerializer& plain) { serialize(record, plain); });
  }

  // Keys go through the serialize overload that takes a name, unlike the records above.
  template <typename Key> void readKey(Common::StringSpan name, Key& value) {
    read(name, [&value](ISerializer& plain) { serialize(value, "", plain); });
  }

private:
  const ChaCha8Key& key;
  ISerializer& outer;
  uint64_t iv;
};

// The file has no separate flag for this, so the kind of an address is read off its spend secret
// key.
bool isTracking(const LegacyWalletEntry& entry) {
  static const Crypto::SecretKey none = {};
  return std::memcmp(entry.spendSecretKey.data, none.data, sizeof(none.data)) == 0;
}

// Takes the kind the whole wallet must have, then checks the keys in the way that kind permits.
void checkWalletEntry(const LegacyWalletEntry& entry, bool tracking) {
  if (isTracking(entry) != tracking) {
    throwWalletError(error::BAD_ADDRESS, "All addresses must be whether tracking or not");
  }

  // Without a secret key there is nothing to derive the public key from, so the test is only
  // whether it is a valid curve point. Noise from a wrong password can fail that test, hence the
  // error code.
  if (tracking) {
    if (!Crypto::checkKey(entry.spendPublicKey)) {
      throwWalletError(error::WRONG_PASSWORD, "Public spend key is incorrect");
    }
  } else {
    ensureKeysMatch(entry.spendSecretKey, entry.spendPublicKey,
                    "Restored spend public key doesn't correspond to secret key");
  }
}

// This is how a wrong password is noticed: decryption succeeds with any key, but the resulting
// pair almost never matches. The mismatch error is replaced, so the empty text passed here does
// not reach the caller.
void checkViewKeys(const LegacyWallet& wallet) {
  try {
    ensureKeysMatch(wallet.viewSecretKey, wallet.viewPublicKey, "");
  } catch (const std::system_error&) {
    throwWalletError(error::WRONG_PASSWORD);
  }
}

// Old files stored what an address spent as negative amounts and received as positive ones;
// only what was spent is kept, as a positive amount.
void normalizeTransferAmounts(WalletTransferList& transfers) {
  WalletTransferList kept;
  for (auto& entry : transfers) {
    if (entry.second.amount < 0) {
      // The smallest 64-bit value has no positive counterpart, and negating it would be signed
      // overflow.
      if (entry.second.amount == std::numeric_limits<int64_t>::min()) {
        throwWalletError(error::INTERNAL_WALLET_ERROR, "Old wallet file: a transfer amount out of range");
      }
      // Amounts of -500, 200 and -30 become a list of 500 and 30. Entries keep their relative
      // order, so a list sorted by transaction stays sorted.
      entry.second.amount = -entry.second.amount;
      kept.push_back(std::move(entry));
    }
  }
  transfers.swap(kept);
}

// Clears the balances of the addresses only. The wallet totals need no reset, as they are read
// only on the path that keeps the cache.
void resetBalances(LegacyWallet& wallet) {
  for (LegacyWalletEntry& entry : wallet.wallets) {
    entry.pendingBalance = 0;
    entry.actualBalance = 0;
  }
}

// The IV precedes the body in the clear and the whole body is decrypted in one go, so from there
// on an ordinary serializer over memory does the parsing.
void loadVersion1(const ChaCha8Key& key, ISerializer& outer, LegacyWallet& wallet) {
  Crypto::ChachaIv iv;
  serialize(iv, "iv", outer);
  std::string body;
  outer(body, "data");
  if (!body.empty()) {
    Crypto::chacha8(body.data(), body.size(), key.key, iv, &body[0]);
  }

  // Wipes the decrypted body on return and on any throw. It is declared after body and before the
  // stream over it, so it runs once the stream is gone and while the string still exists.
  struct Wipe {
    std::string& bytes;
    ~Wipe() { secureWipe(bytes); }
  } wipeBody{body};

  Common::MemoryInputStream stream(body.data(), body.size());
  BinaryInputStreamSerializer plain(stream, body.size());
  LegacyKeys keys;
  // With a wrong password the noise may also fail to parse, for instance by running out of bytes.
  // That is reported like a mismatch. std::system_error derives from std::runtime_error and is
  // caught here too.
  try {
    serialize(keys, "keys", plain);
  } catch (const std::runtime_error&) {
    throwWalletError(error::WRONG_PASSWORD);
  }

  wallet.viewPublicKey = keys.viewPublicKey;
  wallet.viewSecretKey = keys.viewSecretKey;
  checkViewKeys(wallet);
  LegacyWalletEntry entry;
  entry.spendPublicKey = keys.spendPublicKey;
  entry.spendSecretKey = keys.spendSecretKey;
  entry.creationTimestamp = keys.creationTimestamp;
  wallet.wallets.push_back(entry);

  // The last value when false: the wallet then has its one address and no history.
  plain(wallet.details, "has_details");
  if (!wallet.details) {
    return;
  }

  std::vector<LegacyTransaction> transactions;
  std::vector<LegacyTransfer> transfers;
  // Both lists have to be read in full before the loop, because transactions refer to transfers by
  // position.
  serialize(transactions, "transactions", plain);
  serialize(transfers, "transfers", plain);

  auto& byIndex = wallet.transactions.get<RandomAccessIndex>();
  byIndex.reserve(transactions.size());
  wallet.transfers.reserve(transfers.size());
  // The transaction's position in the file's list, used as the key of its transfers.
  size_t transactionIndex = 0;
  // Each stored transfer belongs to one transaction; ranges that together name more than
  // are stored would let a small damaged file expand into a huge transfer list.
  uint64_t transfersLeft = transfers.size();
  for (const LegacyTransaction& old : transactions) {
    WalletTransaction transaction;
    // Version 1 stores neither a state nor a creation time, so every transaction counts as
    // succeeded, with a creation time of 0.
    transaction.state = WalletTransactionState::SUCCEEDED;
    transaction.timestamp = old.timestamp;
    transaction.blockHeight = old.blockHeight;
    transaction.hash = old.hash;
    transaction.totalAmount = old.totalAmount;
    transaction.fee = old.fee;
    transaction.creationTime = 0;
    transaction.unlockTime = old.unlockTime;
    transaction.extra = old.extra;
    transaction.isBase = old.isCoinbase;
    byIndex.push_back(std::move(transaction));

    if (old.firstTransferId != NO_TRANSFER && old.transferCount != 0) {
      // Checked without wrap-around: first plus count may exceed 64 bits.
      if (old.firstTransferId > transfers.size() || old.transferCount > transfers.size() - old.firstTransferId) {
        throwWalletError(error::INTERNAL_WALLET_ERROR);
      }
      // With 10 stored transfers and two transactions naming 6 each, both ranges may lie inside
      // the list, yet the second is refused because only 4 are left.
      if (old.transferCount > transfersLeft) {
        throwWalletError(error::INTERNAL_WALLET_ERROR, "Old wallet file: the transactions name more than the " +
                                                           std::to_string(transfers.size()) + " stored transfers");
      }
      transfersLeft -= old.transferCount;
      // The sum cannot overflow after the range check above. With 10 transfers, first 8 and count
      // 2 copies entries 8 and 9, while count 3 has already been refused.
      for (uint64_t i = old.firstTransferId; i < old.firstTransferId + old.transferCount; ++i) {
        wallet.transfers.emplace_back(transactionIndex, TransactionTransfer{WalletTransferType::USUAL,
                                                                            transfers[i].address, transfers[i].amount});
      }
    }
    ++transactionIndex;
  }
}

// Reads the fields strictly in file order through one FieldReader. The counter is passed in
// addition to the serializer because only it knows how many raw bytes remain.
void loadFieldEncrypted(const ChaCha8Key& key, ISerializer& outer, CountingStream& counter, LegacyWallet& wallet) {
  Crypto::ChachaIv firstIv;
  serialize(firstIv, "chacha_iv", outer);
  FieldReader fields(key, outer, ivToNumber(firstIv));

  // Only the key fields turn a parse error into a wrong password. Once they match, the key is
  // known to be right and later errors are passed on as they are.
  try {
    fields.readKey("public_key", wallet.viewPublicKey);
    fields.readKey("secret_key", wallet.viewSecretKey);
  } catch (const std::runtime_error&) {
    throwWalletError(error::WRONG_PASSWORD);
  }
  checkViewKeys(wallet);

  uint64_t walletCount = 0;
  fields.readValue("wallets_count", walletCount);
  // Checked before the reserve, so a damaged count costs no memory.
  counter.checkCount(walletCount, MIN_WALLET_ENTRY_SIZE, "wallet");
  wallet.wallets.reserve(counter.reserveFor(walletCount));
  for (uint64_t i = 0; i < walletCount; ++i) {
    LegacyWalletEntry entry;
    fields.readRecord("", entry);
    // The first entry is compared with itself and so sets the kind; each later one must agree with
    // it. The entry is added only after the check, which is what makes the empty test work.
    checkWalletEntry(entry, wallet.wallets.empty() ? isTracking(entry) : isTracking(wallet.wallets.front()));
    wallet.wallets.push_back(entry);
  }

  bool cache = false;
  fields.readValue("details", wallet.details);
  // Read in all versions, even where it has no effect, to keep the position and the IV in step.
  fields.readValue("cache", cache);

  if (wallet.details) {
    uint64_t transactionCount = 0;
    fields.readValue("transactions_count", transactionCount);
    counter.checkCount(transactionCount, MIN_TRANSACTION_SIZE, "transaction");
    auto& byIndex = wallet.transactions.get<RandomAccessIndex>();
    byIndex.reserve(counter.reserveFor(transactionCount));
    for (uint64_t i = 0; i < transactionCount; ++i) {
      WalletTransaction transaction;
      // Uses its own function rather than readRecord, because the current serialize for a
      // WalletTransaction also expects a coinbase flag, which these files lack.
      fields.read("", [&transaction](ISerializer& plain) { serializeOldTransaction(transaction, plain); });
      byIndex.push_back(std::move(transaction));
    }

    uint64_t transferCount = 0;
    fields.readValue("transfers_count", transferCount);
    counter.checkCount(transferCount, MIN_TRANSFER_PAIR_SIZE, "transfer");
    wallet.transfers.reserve(counter.reserveFor(transferCount));
    const bool typed = wallet.version >= FIRST_VERSION_WITH_TRANSFER_TYPE;
    for (uint64_t i = 0; i < transferCount; ++i) {
      uint64_t transactionId = 0;
      TransactionTransfer transfer;
      fields.readValue("transaction_id", transactionId);
      fields.read("transfer", [&transfer, typed](ISerializer& plain) {
        plain(transfer.address, "address");
        uint64_t amount = 0;
        plain(amount, "amount");
        // The signed amount was stored as its unsigned bit pattern: 2^64 - 100 becomes -100. Below
        // version 5, normalizeTransferAmounts then turns that into 100.
        transfer.amount = static_cast<int64_t>(amount);
        // Without a stored type the transfer keeps its default one.
        if (typed) {
          uint8_t type = 0;
          plain(type, "type");
          transfer.type = static_cast<WalletTransferType>(type);
        }
      });
      wallet.transfers.emplace_back(static_cast<size_t>(transactionId), std::move(transfer));
    }
    // The engine finds a transaction's transfers by binary search and saves them walking the
    // transactions in order: transfers stored out of that order would be lost at the first save.
    std::stable_sort(wallet.transfers.begin(), wallet.transfers.end(),
                     [](const auto& first, const auto& second) { return first.first < second.first; });
  }

  if (wallet.version < FIRST_VERSION_WITH_CACHE) {
    normalizeTransferAmounts(wallet.transfers);
    resetBalances(wallet);
    return;
  }

  // A version-5 file without a cache has nothing to back its balances, so they are cleared, but
  // its transfers are left as stored.
  if (!cache) {
    resetBalances(wallet);
    return;
  }

  wallet.cache = true;
  fields.readValue("actual_balance", wallet.actualBalance);
  fields.readValue("pending_balance", wallet.pendingBalance);
  fields.readValue("transfers_synchronizer", wallet.transfersSynchronizerState);
  uint64_t jobCount = 0;
  fields.readValue("unlock_transactions_jobs_count", jobCount);
  counter.checkCount(jobCount, MIN_UNLOCK_JOB_SIZE, "unlock job");
  wallet.unlockJobs.reserve(counter.reserveFor(jobCount));
  for (uint64_t i = 0; i < jobCount; ++i) {
    LegacyUnlockJob job;
    fields.readRecord("", job);
    // The index is later used to look up an address, so it has to lie within the list read above:
    // with 3 addresses, 0 to 2 are valid.
    if (job.walletIndex >= wallet.wallets.size()) {
      throwWalletError(error::INTERNAL_WALLET_ERROR, "Old wallet file: an unlock job names wallet " +
                                                         std::to_string(job.walletIndex) + " of " +
                                                         std::to_string(wallet.wallets.size()));
    }
    wallet.unlockJobs.push_back(job);
  }
  // The whole map is one encrypted field, unlike the lists above with one or two fields per entry.
  fields.read("uncommited_transactions",
              [&wallet](ISerializer& plain) { serializeTransactionMap(wallet.uncommittedTransactions, "", plain); });
}

}

// Runs for every copy, including those a growing vector leaves behind: the declared copy
// constructor suppresses moves, so entries are copied and the old ones wiped.
LegacyWalletEntry::~LegacyWalletEntry() {
  secureWipe(spendSecretKey.data, sizeof(spendSecretKey.data));
}

// Covers the view key alone; the entries in wallets wipe their spend keys themselves.
LegacyWallet::~LegacyWallet() {
  secureWipe(viewSecretKey.data, sizeof(viewSecretKey.data));
}

// Fills the wallet as it reads, adding to its lists, so it expects a fresh one. After an exception
// the wallet may be partly filled and should be discarded.
void LegacyWalletLoader::load(const ChaCha8Key& key, Common::IInputStream& source, LegacyWallet& wallet,
                              uint64_t size) {
  CountingStream counter(source, size);
  // The two layers have their own constants for an unknown size, so one is translated into the
  // other.
  BinaryInputStreamSerializer outer(counter, size == UNKNOWN_SIZE ? BoundedInputStream::UNKNOWN_SIZE : size);
  outer.beginObject("wallet");
  // The version is not encrypted, so an unsupported file is refused before the key is used.
  outer(wallet.version, "version");
  if (wallet.version > HIGHEST_VERSION) {
    throwWalletError(error::WRONG_VERSION);
  }

  if (wallet.version == VERSION_1) {
    loadVersion1(key, outer, wallet);
  } else {
    // Takes version 0 as well as 2 to 5.
    loadFieldEncrypted(key, outer, counter, wallet);
  }
  outer.endObject();
}

// Replaces the flag of every transaction. One that no container knows ends up as not coinbase, and
// the search for a transaction stops at the first container that has it.
void LegacyWalletLoader::markBaseTransactions(const WalletRecordSet& records, WalletTransactionSet& transactions) {
  auto& byIndex = transactions.get<RandomAccessIndex>();
  for (auto it = byIndex.begin(); it != byIndex.end(); ++it) {
    bool isBase = false;
    for (const WalletRecord& record : records.get<RandomAccessIndex>()) {
      TransactionInfo info;
      if (record.container->getTransactionInformation(it->hash, info)) {
        isBase = info.totalAmountIn == 0;
        break;
      }
    }
    // Elements of a multi-index set are read-only through its iterators, so the change goes
    // through modify, which keeps the indices consistent.
    byIndex.modify(it, [isBase](WalletTransaction& transaction) { transaction.isBase = isBase; });
  }
}

}
