#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <limits>
#include <map>
#include <ostream>
#include <string>
#include <unordered_set>

#include "chain/ChainRecords.h"
#include "chain/ChainSerialization.h"
#include "chain/ISerializer.h"
#include "chain/SerializationOverloads.h"
#include "crypto/CryptoTypes.h"
#include "transfers/IStreamSerializable.h"
#include "wallet/WalletIndices.h"
#include "wallet/WalletTypes.h"

namespace Common {
class IInputStream;
class IOutputStream;
}

namespace Quorvane {

// Delayed transactions built but not yet relayed, by transaction index.
using UncommittedTransactionMap = std::map<size_t, Transaction>;

// Writes and reads the wallet cache: the plain byte string that the container file keeps
// encrypted in its suffix. It holds references to the engine's state and owns only the two
// key sets that a load reports. The transfers synchronizer's state is its saved stream,
// embedded as one string, so any IStreamSerializable (the engine's TransfersSyncronizer)
// serves. One object serves one save or one load, on one thread.
class WalletCacheSerializer {
public:
  static constexpr uint64_t UNKNOWN_SIZE = std::numeric_limits<uint64_t>::max();

  WalletCacheSerializer(uint64_t& actualBalance, uint64_t& pendingBalance, WalletRecordSet& walletRecords,
                        IStreamSerializable& transfersSynchronizer, UnlockJobSet& unlockJobs,
                        WalletTransactionSet& transactions, WalletTransferList& transfers,
                        UncommittedTransactionMap& uncommittedTransactions, std::string& extra);
  WalletCacheSerializer(const WalletCacheSerializer&) = delete;
  WalletCacheSerializer& operator=(const WalletCacheSerializer&) = delete;

  // Writes the whole cache of that level. A level other than the three is refused
  // (std::invalid_argument) before anything is written: no load could read it.
  void save(Common::IOutputStream& destination, WalletSaveLevel saveLevel);

  // Reads a whole cache, appending to the referenced state (the engine passes it empty,
  // with every record subscribed). Given the cache's size, every stored count is checked
  // against the bytes left before anything is reserved. A level above 2 is a damaged cache.
  // Every failure is thrown; what was inserted before it stays.
  void load(Common::IInputStream& source, uint64_t size = UNKNOWN_SIZE);

  // After a load: spend keys of records the cache does not mention, and keys the cache
  // mentions that no record has.
  const std::unordered_set<Crypto::PublicKey>& getAddedKeys() const { return addedKeys; }
  const std::unordered_set<Crypto::PublicKey>& getDeletedKeys() const { return deletedKeys; }

private:
  class Source;

  uint64_t& actualBalance;
  uint64_t& pendingBalance;
  WalletRecordSet& walletRecords;
  IStreamSerializable& transfersSynchronizer;
  UnlockJobSet& unlockJobs;
  WalletTransactionSet& transactions;
  WalletTransferList& transfers;
  UncommittedTransactionMap& uncommittedTransactions;
  std::string& extra;
  std::unordered_set<Crypto::PublicKey> addedKeys;
  std::unordered_set<Crypto::PublicKey> deletedKeys;

  void saveWallets(ISerializer& serializer, bool saveBalances);
  void saveTransactions(ISerializer& serializer);
  void saveTransfers(ISerializer& serializer);
  void saveTransfersSynchronizer(ISerializer& serializer);
  void saveUnlockTransactionsJobs(ISerializer& serializer);

  void loadWallets(ISerializer& serializer, Source& source, bool loadBalances);
  void loadTransactions(ISerializer& serializer, Source& source);
  void loadTransfers(ISerializer& serializer, Source& source);
  void loadTransfersSynchronizer(ISerializer& serializer);
  void loadUnlockTransactionsJobs(ISerializer& serializer, Source& source);
};

// The "transaction" object of the cache, both directions.
void serialize(WalletTransaction& transaction, ISerializer& serializer);

// The "transfer" object of the cache, both directions.
void serialize(TransactionTransfer& transfer, ISerializer& serializer);

// One "unlockTransactionsJob" object of the cache.
struct UnlockJobEntry {
  uint32_t blockHeight = 0;
  Crypto::Hash transactionHash = {};
  Crypto::PublicKey walletSpendPublicKey = {};
};
void serialize(UnlockJobEntry& entry, ISerializer& serializer);

// A map from transaction index to transaction as an array of ("key", "value") objects in
// ascending key order. On input an entry whose key the map already holds is dropped, so
// the first one stays; entries are added as they are read.
template <typename Map> void serializeTransactionMap(Map& map, Common::StringSpan name, ISerializer& serializer) {
  size_t count = map.size();
  serializer.beginArray(count, name);
  if (serializer.type() == SerializerType::OUTPUT) {
    for (auto& entry : map) {
      uint64_t key = entry.first;
      serializer.beginObject(Common::StringSpan());
      serializer(key, "key");
      serialize(entry.second, "value", serializer);
      serializer.endObject();
    }
  } else {
    for (size_t i = 0; i < count; ++i) {
      uint64_t key = 0;
      typename Map::mapped_type value;
      serializer.beginObject(Common::StringSpan());
      serializer(key, "key");
      serialize(value, "value", serializer);
      serializer.endObject();
      map.emplace(static_cast<typename Map::key_type>(key), std::move(value));
    }
  }
  serializer.endArray();
}

}
