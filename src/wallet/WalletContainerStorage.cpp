/*
 * Keeps one wallet container file together with the key, password and path it was opened under,
 * and turns the engine's state into an encrypted cache and back. The file holds a prefix with the
 * view keys, one encrypted record per spend key, and a suffix with the cache. A load goes through
 * open, loadContainerKeys and then loadWalletCache, since each step needs the key or the records
 * that the one before it set up. Export and password change share the copy helpers, which decrypt
 * under one key and encrypt again under another.
 */
#include "wallet/WalletContainerStorage.h"

#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "common/MemoryInputStream.h"
#include "common/ScopeGuard.h"
#include "common/StringOutputStream.h"
#include "crypto/Keys.h"
#include "crypto/Random.h"
#include "system/PrivateFileCopy.h"
#include "wallet/WalletErrors.h"
#include "wallet/WalletUtils.h"

namespace Quorvane {

namespace {

// Compares raw bytes, so one set bit makes a key non-null. loadSpendKeys takes a null spend secret
// as the mark of a tracking record, which has only its public key.
bool isNullSecretKey(const Crypto::SecretKey& key) {
  static const Crypto::SecretKey nullKey = {};
  return std::memcmp(&key, &nullKey, sizeof(key)) == 0;
}

// The transactions a save keeps, and their transfers with the transaction indexes lowered by
// the count of those dropped before them.
void filterTransactions(const WalletLedger& ledger, WalletTransactionSet& transactions, WalletTransferList& transfers,
                        const std::function<bool(const WalletTransaction&)>& dropped) {
  // Transactions and transfers are walked together once, which needs the transfers sorted by
  // transaction index. With transactions 0, 1 and 2 and number 1 dropped, droppedCount is 0 at
  // index 0 and 1 at index 2, so the transfers of 2 are stored under 1, the same position
  // push_back gives that transaction.
  size_t droppedCount = 0;
  const WalletTransferList& ledgerTransfers = ledger.transfers();
  auto transfer = ledgerTransfers.begin();
  const auto& source = ledger.transactions().get<RandomAccessIndex>();
  for (size_t index = 0; index < source.size(); ++index) {
    const WalletTransaction& transaction = source[index];
    bool drop = dropped(transaction);
    if (!drop) {
      transactions.get<RandomAccessIndex>().push_back(transaction);
    }
    // The loop below consumes the whole run of one index, so this moves only when a transfer
    // carries an index lower than the current one. Such a transfer is left out instead of stalling
    // the walk.
    while (transfer != ledgerTransfers.end() && transfer->first < index) {
      ++transfer;
    }
    for (; transfer != ledgerTransfers.end() && transfer->first == index; ++transfer) {
      if (!drop) {
        transfers.emplace_back(index - droppedCount, transfer->second);
      }
    }
    if (drop) {
      ++droppedCount;
    }
  }
}

// The delayed transactions of kept transactions under the indexes those have in a save that
// drops the ones `dropped` accepts, so that a load finds each beside its own transaction. The
// others keep their index, where it is still free, as they always did.
UncommittedTransactionMap renumberUncommitted(const WalletLedger& ledger, const UncommittedTransactionMap& uncommitted,
                                              const std::function<bool(const WalletTransaction&)>& dropped) {
  // One forward pass: index and droppedCount carry over from entry to entry, so the entries must
  // come in ascending index order. With transactions 1 and 3 dropped, a delayed transaction at 2
  // moves to 1 and one at 4 moves to 2.
  const auto& source = ledger.transactions().get<RandomAccessIndex>();
  UncommittedTransactionMap renumbered;
  std::vector<const UncommittedTransactionMap::value_type*> others;
  size_t droppedCount = 0;
  size_t index = 0;
  for (const auto& entry : uncommitted) {
    // The second bound keeps an entry whose index lies past the ledger's end from reading beyond
    // it; that entry joins the others below.
    for (; index < entry.first && index < source.size(); ++index) {
      droppedCount += dropped(source[index]) ? 1 : 0;
    }
    if (entry.first < source.size() && !dropped(source[entry.first])) {
      renumbered.emplace(entry.first - droppedCount, entry.second);
    } else {
      others.push_back(&entry);
    }
  }
  // These come last because emplace does not replace a key already present, so a kept transaction
  // wins a clash. If 1 is dropped and 2 is kept, 2 has already become 1, and the entry of the
  // dropped 1 is left out.
  for (const auto* entry : others) {
    renumbered.emplace(entry->first, entry->second);
  }
  return renumbered;
}

}

WalletContainerStorage::WalletContainerStorage(Log log) : log(std::move(log)) {
}

WalletContainerStorage::~WalletContainerStorage() {
  secureWipe(password);
}

// ---- creating and opening

void WalletContainerStorage::create(const std::string& newPath, const std::string& newPassword,
                                    const Crypto::PublicKey& viewPublicKey, const Crypto::SecretKey& viewSecretKey,
                                    uint64_t creationTime) {
  std::error_code probe;
  // A path whose state cannot be read counts as existing, so the guard below removes a file only
  // when nothing was there before this call.
  bool existed = std::filesystem::exists(newPath, probe) || probe;
  ContainerFile newFile;
  // newFile is declared before this guard and therefore still exists when the guard runs. It is
  // closed before the removal because some platforms refuse to delete an open file.
  Common::ScopeGuard removeCreated([&newFile, &newPath, existed] {
    try {
      newFile.close();
    } catch (const std::exception&) {
    }
    if (!existed) {
      std::error_code ignored;
      std::filesystem::remove(newPath, ignored);
    }
  });
  newFile.openOrCreate(newPath, FileMappedVectorOpenMode::CREATE, CONTAINER_PREFIX_SIZE);

  ChaCha8Key newKey = deriveContainerKey(newPassword);
  writeContainerPrefix(newFile, newKey, viewPublicKey, viewSecretKey, creationTime);
  // The new file takes the member's place only once its prefix is written, and key, password and
  // path follow after that. A failed create therefore leaves the values this object held before.
  containerFile.swap(newFile);
  removeCreated.cancel();

  key = newKey;
  password = newPassword;
  path = newPath;
}

int WalletContainerStorage::open(const std::string& openedPath, const std::string& openedPassword) {
  // These members are set before the file is looked at. When a later step fails they stay until
  // close wipes the secrets, which WalletGreen::load does on its way out.
  key = deriveContainerKey(openedPassword);
  password = openedPassword;
  path = openedPath;
  cacheReset = false;

  // The lock and the ".bak" recovery come first: a wallet left only as its ".bak" has no
  // version byte at the path until the recovery put the file back.
  std::error_code ignored;
  if (std::filesystem::exists(path, ignored) || std::filesystem::exists(path + ".bak", ignored)) {
    containerFile.lockAndRecover(path);
  }

  int version = -1;
  std::ifstream in(path, std::ios::binary);
  if (in) {
    // peek gives the first byte as 0 to 255 without consuming it, so it cannot be confused with
    // end of file, and a reader of an old file still starts at byte zero. A missing or empty file
    // leaves version at -1 and ends in WRONG_VERSION.
    int byte = in.peek();
    if (byte != std::char_traits<char>::eof()) {
      version = byte;
    }
  }
  if (version < 0) {
    log(Logging::ERROR) << "Failed to read wallet version";
    error::throwWalletError(error::WRONG_VERSION, "Failed to read wallet version");
  }
  if (version > WALLET_CONTAINER_VERSION) {
    log(Logging::ERROR) << "Unsupported wallet version: " << version;
    error::throwWalletError(error::WRONG_VERSION, "Unsupported wallet version");
  }
  // For a file of the container version the stream simply closes at the end of this call, and
  // loadContainerKeys opens the file again through containerFile.
  if (version < WALLET_CONTAINER_VERSION) {
    oldWalletFile = std::move(in);
  }
  return version;
}

void WalletContainerStorage::loadContainerKeys(WalletRecordSet& records, const ViewKeysTaker& takeViewKeys) {
  try {
    openContainerFile(containerFile, path);
    // A wrong password decrypts to bytes that do not form a key pair, so it shows in the check of
    // the view keys, before takeViewKeys has changed anything in the caller.
    KeyRecord viewKeys = decryptKeyRecord(containerPrefix(containerFile).encryptedViewKeys, key);
    ensureKeysMatch(viewKeys.secretKey, viewKeys.publicKey,
                    "Restored view public key doesn't correspond to secret key");
    takeViewKeys(viewKeys);
    loadSpendKeys(records);
    log(Logging::DEBUG) << "Container keys were successfully loaded";
  } catch (const std::exception& error) {
    log(Logging::ERROR) << "Failed to load container keys: " << error.what();
    records.clear();
    // A second failure while closing is swallowed so that the bare throw below still passes on the
    // error that started this.
    try {
      containerFile.close();
    } catch (const std::exception&) {
    }
    throw;
  }
}

void WalletContainerStorage::loadSpendKeys(WalletRecordSet& records) {
  // The first record decides whether the whole container is tracking and the later ones must
  // agree. A null secret in record 0 followed by a real one in record 3 ends in BAD_ADDRESS.
  bool first = true;
  bool tracking = false;
  for (uint64_t i = 0; i < containerFile.size(); ++i) {
    KeyRecord keys = decryptKeyRecord(containerFile[i], key);
    bool isTracking = isNullSecretKey(keys.secretKey);
    if (first) {
      tracking = isTracking;
      first = false;
    } else if (tracking != isTracking) {
      error::throwWalletError(error::BAD_ADDRESS, "All addresses must be whether tracking or not");
    }
    // With a secret the public key is checked against it. A tracking record has none, so the only
    // test left is whether the public key is a valid curve point.
    if (!isTracking) {
      ensureKeysMatch(keys.secretKey, keys.publicKey, "Restored spend public key doesn't correspond to secret key");
    } else if (!Crypto::checkKey(keys.publicKey)) {
      error::throwWalletError(error::WRONG_PASSWORD, "Public spend key is incorrect");
    }

    WalletRecord record;
    record.spendPublicKey = keys.publicKey;
    record.spendSecretKey = keys.secretKey;
    // The position 0, 1, 2 and so on is stored as a pointer to give each record its own value
    // until the engine subscribes it and sets the real container. It must not be dereferenced
    // before that.
    record.container = reinterpret_cast<ITransfersContainer*>(static_cast<uintptr_t>(i));
    record.creationTimestamp = keys.creationTimestamp;
    if (!records.get<RandomAccessIndex>().push_back(record).second) {
      // Two records of one key cannot both be addresses of the container.
      secureWipe(&record.spendSecretKey, sizeof(record.spendSecretKey));
      throw std::system_error(make_error_code(error::ADDRESS_ALREADY_EXISTS),
                              "Container holds key record " + std::to_string(i) + " twice");
    }
    secureWipe(&record.spendSecretKey, sizeof(record.spendSecretKey));
  }
}

bool WalletContainerStorage::hasCache() const {
  return containerFile.suffixSize() != 0;
}

void WalletContainerStorage::loadWalletCache(const WalletCacheParts& parts, KeySet& addedKeys, KeySet& deletedKeys,
                                             std::string& extra) {
  // The guard follows the decryption at once, so the plain text is wiped whether the load returns
  // or throws. The serializer is given the engine's own balances, sets and ledger, so it writes
  // straight into them; the two key sets can be asked for only after load has compared the
  // records.
  std::string cache = loadContainerSuffix(containerFile, key);
  Common::ScopeGuard wipe([&cache] { secureWipe(cache); });
  WalletCacheSerializer serializer(parts.actualBalance, parts.pendingBalance, parts.walletRecords,
                                   parts.transfersSynchronizer, parts.unlockJobs, parts.ledger.transactions(),
                                   parts.ledger.transfers(), parts.uncommittedTransactions, extra);
  Common::MemoryInputStream stream(cache.data(), cache.size());
  serializer.load(stream, cache.size());
  addedKeys = serializer.getAddedKeys();
  deletedKeys = serializer.getDeletedKeys();
  log(Logging::DEBUG) << "Container cache loaded";
}

void WalletContainerStorage::keepDamagedFile() {
  // Set before the copy is tried, so cacheWasReset also tells of the loss when the copy fails.
  cacheReset = true;
  std::string target = path + ".damaged";
  try {
    System::copyFilePrivately(path, target);
    log(Logging::WARNING) << "The container as found was copied to " << target;
  } catch (const std::exception& error) {
    log(Logging::ERROR) << "Failed to keep a copy of the damaged container: " << error.what();
  }
}

void WalletContainerStorage::setExtra(const std::string& extra) {
  cacheExtra = extra;
}

// ---- saving, exporting, re-keying

void WalletContainerStorage::writeWalletCache(ContainerFile& file, const ChaCha8Key& fileKey, WalletSaveLevel saveLevel,
                                              const std::string& extra, const WalletCacheParts& parts) {
  log(Logging::DEBUG) << "Saving cache...";
  // The level decides what fills these sets. SAVE_TRANSACTIONS leaves out created and deleted
  // transactions, SAVE_EVERYTHING leaves out only the deleted ones and adds the delayed, and at
  // another level the sets stay empty, so the cache carries no history.
  WalletTransactionSet transactions;
  WalletTransferList transfers;
  // Only the highest level writes the delayed transactions.
  UncommittedTransactionMap uncommitted;
  if (saveLevel == WalletSaveLevel::SAVE_TRANSACTIONS) {
    filterTransactions(parts.ledger, transactions, transfers, [](const WalletTransaction& transaction) {
      return transaction.state == WalletTransactionState::CREATED ||
             transaction.state == WalletTransactionState::DELETED;
    });
    // Each kept transaction is stored as cancelled and unconfirmed, whatever its state in the
    // ledger; these are copies, so the ledger is not touched. The change goes through modify
    // because elements of the set are read-only in place and the height is a key of one of its
    // indexes.
    auto& index = transactions.get<RandomAccessIndex>();
    for (auto it = index.begin(); it != index.end(); ++it) {
      index.modify(it, [](WalletTransaction& transaction) {
        transaction.state = WalletTransactionState::CANCELLED;
        transaction.blockHeight = WALLET_UNCONFIRMED_TRANSACTION_HEIGHT;
      });
    }
  } else if (saveLevel == WalletSaveLevel::SAVE_EVERYTHING) {
    auto deleted = [](const WalletTransaction& transaction) {
      return transaction.state == WalletTransactionState::DELETED;
    };
    filterTransactions(parts.ledger, transactions, transfers, deleted);
    uncommitted = renumberUncommitted(parts.ledger, parts.uncommittedTransactions, deleted);
  }

  // The serializer takes the extra by non-const reference, since a load writes through the same
  // parameter, so the const argument has to be copied.
  std::string extraCopy = extra;
  std::string cache;
  Common::ScopeGuard wipe([&cache] { secureWipe(cache); });
  {
    WalletCacheSerializer serializer(parts.actualBalance, parts.pendingBalance, parts.walletRecords,
                                     parts.transfersSynchronizer, parts.unlockJobs, transactions, transfers,
                                     uncommitted, extraCopy);
    Common::StringOutputStream stream(cache);
    serializer.save(stream, saveLevel);
  }
  saveContainerSuffix(file, fileKey, cache);
  file.flush();
}

void WalletContainerStorage::saveWalletCache(WalletSaveLevel saveLevel, const std::string& extra,
                                             const WalletCacheParts& parts) {
  writeWalletCache(containerFile, key, saveLevel, extra, parts);
  // Changed only after the write has returned, so a failed save leaves the extra that a later
  // rescan would write as it was.
  cacheExtra = extra;
  log(Logging::DEBUG) << "Container saving finished";
}

void WalletContainerStorage::copyContainerPrefix(ContainerFile& source, const ChaCha8Key& sourceKey,
                                                 ContainerFile& destination, const ChaCha8Key& destinationKey) {
  KeyRecord viewKeys = decryptKeyRecord(containerPrefix(source).encryptedViewKeys, sourceKey);
  ContainerPrefix& prefix = containerPrefix(destination);
  prefix.version = containerPrefix(source).version;
  {
    // The generator is shared, so its mutex is held, but only for the draw itself.
    std::lock_guard<std::mutex> lock(Crypto::randomMutex);
    Crypto::generateRandomBytes(sizeof(prefix.nextIv), prefix.nextIv.data);
  }
  // The view keys take the drawn number N and nextIv becomes N + 1, so no record copied later
  // shares their IV. The fresh random start matters for an encrypted export, which keeps the
  // source's key: one IV used twice under one key would expose how two plain texts differ.
  uint64_t iv = ivToNumber(prefix.nextIv);
  prefix.encryptedViewKeys =
      encryptKeyRecord(viewKeys.publicKey, viewKeys.secretKey, viewKeys.creationTimestamp, destinationKey, iv);
  prefix.nextIv = numberToIv(iv + 1);
  destination.flushRange(&prefix, sizeof(prefix));
}

void WalletContainerStorage::copyContainerKeys(ContainerFile& source, const ChaCha8Key& sourceKey,
                                               ContainerFile& destination, const ChaCha8Key& destinationKey) {
  log(Logging::DEBUG) << "Copying wallet keys...";
  // Must run after copyContainerPrefix, since each record takes its IV from the destination's
  // counter, which that call sets. With automatic flushing off, the single flush after the loop
  // writes all the records; their order is the source's.
  destination.reserve(source.size());
  destination.setAutoFlush(false);
  // Only the flag: a flush that failed in a guard would end the process. A destination left
  // unflushed by a failure is discarded by the caller.
  Common::ScopeGuard restore([&destination] { destination.setAutoFlush(true); });
  for (uint64_t i = 0; i < source.size(); ++i) {
    KeyRecord keys = decryptKeyRecord(source[i], sourceKey);
    uint64_t iv = takeIvs(destination);
    destination.push_back(encryptKeyRecord(keys.publicKey, keys.secretKey, keys.creationTimestamp, destinationKey, iv));
    if ((i + 1) % 100 == 0) {
      log(Logging::DEBUG) << "Copied keys: " << (i + 1) << " / " << source.size();
    }
  }
  destination.flush();
  log(Logging::DEBUG) << "Keys copied";
}

void WalletContainerStorage::exportWallet(const std::string& exportPath, bool encrypt, WalletSaveLevel saveLevel,
                                          const std::string& extra, const WalletCacheParts& parts) {
  // As at creation: a file already at the path is never touched, and one that this call made
  // goes again on failure, also when the create itself made it and then failed.
  std::error_code probe;
  bool existed = std::filesystem::exists(exportPath, probe) || probe;
  ContainerFile newFile;
  Common::ScopeGuard removeCreated([&newFile, &exportPath, existed] {
    try {
      newFile.close();
    } catch (const std::exception&) {
    }
    if (!existed) {
      std::error_code ignored;
      std::filesystem::remove(exportPath, ignored);
    }
  });
  newFile.openOrCreate(exportPath, FileMappedVectorOpenMode::CREATE, containerFile.prefixSize());

  ChaCha8Key exportKey = encrypt ? key : deriveContainerKey("");
  if (!encrypt) {
    log(Logging::WARNING) << "Exported container " << exportPath << " is not encrypted: it opens without a password";
  }
  // The prefix goes first because it starts the IV counter the later steps draw from. The cache is
  // built from the live parts and not copied from the file, so the export shows the engine's
  // present state at the chosen level.
  copyContainerPrefix(containerFile, key, newFile, exportKey);
  copyContainerKeys(containerFile, key, newFile, exportKey);
  // The export's extra belongs to the export; this container keeps its own.
  writeWalletCache(newFile, exportKey, saveLevel, extra, parts);
  log(Logging::DEBUG) << "Container saving finished";

  // Cancelled only after the cache has been written and flushed, so a failure in one of the three
  // steps above removes the partial file.
  removeCreated.cancel();
  log(Logging::DEBUG) << "Container export finished";
  secureWipe(&exportKey.key, sizeof(exportKey.key));
  newFile.close();
}

bool WalletContainerStorage::hasPassword(const std::string& candidate) const {
  return candidate == password;
}

void WalletContainerStorage::changePassword(const std::string& newPassword) {
  ChaCha8Key newKey = deriveContainerKey(newPassword);
  // While the callback runs, key is still the old key and decrypts the source. It is replaced
  // together with the password only after the update has returned, so a throw leaves both matching
  // the old file.
  containerFile.atomicUpdate(containerFile.capacity(), containerFile.prefixSize(), containerFile.suffixSize(),
                             [&](ContainerFile& newFile) {
                               copyContainerPrefix(containerFile, key, newFile, newKey);
                               copyContainerKeys(containerFile, key, newFile, newKey);
                               // A container that was never saved has no suffix and so nothing to
                               // decrypt; skipping it keeps hasCache false for the new file too.
                               if (containerFile.suffixSize() != 0) {
                                 std::string cache = loadContainerSuffix(containerFile, key);
                                 Common::ScopeGuard wipe([&cache] { secureWipe(cache); });
                                 uint64_t iv = takeIvs(newFile);
                                 // Encoded before the resize, because the length of the suffix is
                                 // known only from the encoded text.
                                 std::string suffix = encodeContainerSuffix(cache, newKey, iv);
                                 newFile.resizeSuffix(suffix.size());
                                 std::memcpy(newFile.suffix(), suffix.data(), suffix.size());
                               }
                             });

  key = newKey;
  secureWipe(password);
  password = newPassword;
}

// ---- key records

void WalletContainerStorage::addKeyRecord(const Crypto::PublicKey& spendPublicKey,
                                          const Crypto::SecretKey& spendSecretKey, uint64_t creationTimestamp) {
  // The record goes to the end of the file, so the caller must append its own record last as well
  // to keep both orders the same.
  uint64_t iv = takeIvs(containerFile);
  containerFile.push_back(encryptKeyRecord(spendPublicKey, spendSecretKey, creationTimestamp, key, iv));
}

void WalletContainerStorage::removeLastKeyRecord() {
  containerFile.pop_back();
}

void WalletContainerStorage::eraseKeyRecord(uint64_t index) {
  // The range is half open. Erasing index 2 of five records moves 3 and 4 down to 2 and 3, as the
  // engine's own list does when it drops the same position.
  containerFile.erase(index, index + 1);
}

void WalletContainerStorage::setAutoFlush(bool autoFlush) {
  containerFile.setAutoFlush(autoFlush);
}

void WalletContainerStorage::flush() {
  containerFile.flush();
}

void WalletContainerStorage::close() {
  Common::ScopeGuard wipe([this] {
    cacheReset = false;
    secureWipe(password);
    secureWipe(&key.key, sizeof(key.key));
    if (oldWalletFile.is_open()) {
      oldWalletFile.close();
    }
  });
  containerFile.close();
}

}
