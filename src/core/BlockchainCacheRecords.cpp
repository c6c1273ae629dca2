/*
 * Walks each record field by field under fixed names, with one function for both directions: the
 * serializer either writes the field it is given or fills it. The names and the order of the calls
 * are the stored form, so changing either can make existing data unreadable. The extended record
 * nests the plain transaction record as one object and adds its amount map as an array of key and
 * value pairs.
 */
#include "core/BlockchainCacheRecords.h"

#include "chain/ChainSerialization.h"
#include "chain/SerializationOverloads.h"

namespace Quorvane {

namespace {

// False means the entry could not be opened; nothing was then read or written, and endObject must
// not be called.
bool serializeAmountEntry(uint64_t& amount, std::vector<uint32_t>& indexes, ISerializer& serializer) {
  if (!serializer.beginObject("")) {
    return false;
  }
  serializer(amount, "key");
  serialize(indexes, "value", serializer);
  serializer.endObject();
  return true;
}

} // namespace

void serialize(CachedBlockInfo& info, ISerializer& serializer) {
  serialize(info.blockHash, "block_hash", serializer);
  serializer(info.timestamp, "timestamp");
  serializer(info.blockSize, "block_size");
  serializer(info.cumulativeDifficulty, "cumulative_difficulty");
  serializer(info.alreadyGeneratedCoins, "already_generated_coins");
  serializer(info.alreadyGeneratedTransactions, "already_generated_transaction_count");
}

void serialize(CachedTransactionInfo& info, ISerializer& serializer) {
  serializer(info.blockIndex, "block_index");
  serializer(info.transactionIndex, "transaction_index");
  serialize(info.transactionHash, "transaction_hash", serializer);
  serializer(info.unlockTime, "unlock_time");
  serialize(info.outputs, "outputs", serializer);
  serialize(info.globalIndexes, "global_indexes", serializer);
}

void serialize(KeyOutputInfo& info, ISerializer& serializer) {
  serialize(info.publicKey, "public_key", serializer);
  serialize(info.transactionHash, "transaction_hash", serializer);
  serializer(info.unlockTime, "unlock_time");
  serializer(info.outputIndex, "output_index");
}

void serialize(ExtendedTransactionInfo& info, ISerializer& serializer) {
  serialize(static_cast<CachedTransactionInfo&>(info), "cached_transaction", serializer);

  size_t count = info.amountToKeyIndexes.size();
  // With no array to open, a read still empties the map, so a reused record keeps no amounts from
  // before.
  if (!serializer.beginArray(count, "key_indexes")) {
    if (serializer.type() == SerializerType::INPUT) {
      info.amountToKeyIndexes.clear();
    }
    return;
  }

  if (serializer.type() == SerializerType::OUTPUT) {
    for (auto& entry : info.amountToKeyIndexes) {
      // A map key is const, while the walk takes a reference it may write to, hence the copy.
      uint64_t amount = entry.first;
      serializeAmountEntry(amount, entry.second, serializer);
    }
  } else {
    info.amountToKeyIndexes.clear();
    for (size_t i = 0; i < count; ++i) {
      uint64_t amount = 0;
      std::vector<uint32_t> indexes;
      if (serializeAmountEntry(amount, indexes, serializer)) {
        // An amount that occurs twice in the input keeps the later list.
        info.amountToKeyIndexes[amount] = std::move(indexes);
      }
    }
  }

  serializer.endArray();
}

} // namespace Quorvane
