#pragma once

#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <unordered_set>

#include "crypto/CryptoTypes.h"
#include "logging/LogStatement.h"
#include "transfers/IStreamSerializable.h"
#include "wallet/WalletCacheSerializer.h"
#include "wallet/WalletContainer.h"
#include "wallet/WalletIndices.h"
#include "wallet/WalletLedger.h"
#include "wallet/WalletTypes.h"

namespace Quorvane {

struct LegacyWallet;

// The engine's state that a cache holds, by reference for one call: a save reads it, a load
// appends to it (the engine passes it empty, with every record subscribed).
struct WalletCacheParts {
  uint64_t& actualBalance;
  uint64_t& pendingBalance;
  WalletRecordSet& walletRecords;
  IStreamSerializable& transfersSynchronizer;
  UnlockJobSet& unlockJobs;
  WalletLedger& ledger;
  UncommittedTransactionMap& uncommittedTransactions;
};

// One wallet container on disk: the container file with its key, the password it was opened
// with, its path and the extra bytes of its cache; creating, opening, saving, exporting and
// re-keying it, and replacing an old wallet file by a container. It owns no engine state: the
// records and the cache's parts come with each call. It logs through the engine's channel, so
// that its lines carry the engine's category. Not thread-safe: the engine's dispatcher calls it.
class WalletContainerStorage {
public:
  // A statement in the owner's log at the level.
  using Log = std::function<Logging::LogStatement(Logging::LogLevel)>;
  // Takes the view keys read from a file, before its spend keys are read.
  using ViewKeysTaker = std::function<void(const KeyRecord&)>;
  using KeySet = std::unordered_set<Crypto::PublicKey>;

  explicit WalletContainerStorage(Log log);
  WalletContainerStorage(const WalletContainerStorage&) = delete;
  WalletContainerStorage& operator=(const WalletContainerStorage&) = delete;
  ~WalletContainerStorage();

  // A new container at the path with the view keys and no address. A file already at the path
  // is refused and never touched; a file this call made is removed again when a later step
  // fails, so that a retry can create it.
  void create(const std::string& path, const std::string& password, const Crypto::PublicKey& viewPublicKey,
              const Crypto::SecretKey& viewSecretKey, uint64_t creationTime);

  // The first step of a load: derives the password's key, takes the lock with the ".bak"
  // recovery, and returns the version byte of the file at the path (wallet error 16 when there
  // is none or it is above the container's). A file below the container's version stays open
  // for readOldWalletFile.
  int open(const std::string& path, const std::string& password);
  // Opens the container found by open and reads its keys: the view keys go to takeViewKeys,
  // then one record per key record is appended to records, its container a placeholder of its
  // position. A wrong password or damaged keys are thrown with the file closed and no record.
  void loadContainerKeys(WalletRecordSet& records, const ViewKeysTaker& takeViewKeys);
  bool hasCache() const;
  // Reads the file's cache into the parts and extra; the spend keys of records the cache does
  // not mention, and those it mentions that no record has, go to the two sets. Every failure is
  // thrown, with what was read before it left in the parts.
  void loadWalletCache(const WalletCacheParts& parts, KeySet& addedKeys, KeySet& deletedKeys, std::string& extra);
  // After a cache that could not be read: copies the file as found to path + ".damaged",
  // readable by its owner only, before any save replaces it. A failed copy is logged, not
  // thrown: the wallet opens either way.
  void keepDamagedFile();
  // True when the cache of the open container could not be read and the wallet opened
  // without it.
  bool cacheWasReset() const { return cacheReset; }
  // The extra bytes of the cache as last loaded or saved, which a save of the engine's own
  // (a rescan) writes again.
  const std::string& extra() const { return cacheExtra; }
  void setExtra(const std::string& extra);

  // Old wallet files (versions 0 to 5). Reads the file that open left open, with its key.
  void readOldWalletFile(LegacyWallet& legacy);
  // Writes a container of the view keys, the records' keys and a cache of the parts at the
  // highest level beside the old file, keeps the old file at path + ".backup" and moves the
  // container into its place; the path names a whole wallet at every moment. The container is
  // open afterwards. A ".backup" that is not the old file itself stops it before any file is made.
  void replaceOldWalletFile(const Crypto::PublicKey& viewPublicKey, const Crypto::SecretKey& viewSecretKey,
                            const WalletRecordSet& records, const WalletCacheParts& parts,
                            const std::function<uint64_t()>& clock);
  // Warns when the old file that a conversion kept still opens with the old password.
  void warnOfKeptOldWalletFile() const;

  // Writes the cache of the parts at the level into the container, replacing the whole file
  // by renames, so that a crash leaves the old cache or the new one.
  void saveWalletCache(WalletSaveLevel saveLevel, const std::string& extra, const WalletCacheParts& parts);
  // A complete copy of the container at another path (refused when a file is there; removed
  // again when a step fails), under the same key or, not encrypted, under the empty password's.
  // The container's own extra stays.
  void exportWallet(const std::string& path, bool encrypt, WalletSaveLevel saveLevel, const std::string& extra,
                    const WalletCacheParts& parts);
  // Byte comparison with the password the container was opened or created with.
  bool hasPassword(const std::string& password) const;
  // Re-encrypts keys and cache under the new password's key by one atomic rewrite: a failure
  // or a crash leaves the file under the old password.
  void changePassword(const std::string& newPassword);

  // The address key records, one per record of the engine in the same order.
  void addKeyRecord(const Crypto::PublicKey& spendPublicKey, const Crypto::SecretKey& spendSecretKey,
                    uint64_t creationTimestamp);
  void removeLastKeyRecord();
  void eraseKeyRecord(uint64_t index);
  // Batches of records: each write reaches the disk at once unless turned off; flush then
  // writes the whole file.
  void setAutoFlush(bool autoFlush);
  void flush();

  // Closes the container (and an old wallet file that open left open) and forgets the key,
  // the password and a reset cache; may throw what the file's close throws, with the secrets
  // wiped all the same. The extra stays.
  void close();

private:
  Log log;
  ContainerFile containerFile;
  ChaCha8Key key;
  std::string password;
  std::string path;
  std::string cacheExtra;
  bool cacheReset = false;
  // An old wallet file between open and its conversion.
  std::ifstream oldWalletFile;

  void loadSpendKeys(WalletRecordSet& records);
  // Writes the cache into a container file's suffix under the key, a save's or an export's.
  void writeWalletCache(ContainerFile& file, const ChaCha8Key& fileKey, WalletSaveLevel saveLevel,
                        const std::string& extra, const WalletCacheParts& parts);
  void copyContainerPrefix(ContainerFile& source, const ChaCha8Key& sourceKey, ContainerFile& destination,
                           const ChaCha8Key& destinationKey);
  void copyContainerKeys(ContainerFile& source, const ChaCha8Key& sourceKey, ContainerFile& destination,
                         const ChaCha8Key& destinationKey);
};

}
