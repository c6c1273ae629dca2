#pragma once

// The stored form of the chain database's records: every key is a key-value binary storage
// holding the pair (prefix, key part) under the prefix's name, every value (but the raw
// block record and the scheme version) a storage holding the item under the prefix's name.
// Every byte here is a stored format that the next run reads back.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

#include "chain/ChainRecords.h"
#include "chain/ISerializer.h"
#include "chain/KVBinaryInputStreamSerializer.h"
#include "chain/KVBinaryOutputStreamSerializer.h"
#include "chain/SerializationOverloads.h"
#include "common/MemoryInputStream.h"
#include "common/StringOutputStream.h"
#include "core/BlockchainCacheRecords.h"
#include "crypto/CryptoTypes.h"
#include "database/WrittenLayout.h"

namespace Quorvane {

// The two-part keys: (amount, global index) and (payment id, ordinal).
using KeyOutputKey = std::pair<uint64_t, uint32_t>;
using PaymentIdOrdinalKey = std::pair<Crypto::Hash, uint32_t>;

namespace DB {

const std::string SPENT_KEY_IMAGES_BY_BLOCK_PREFIX = "0";
const std::string TRANSACTION_HASHES_BY_BLOCK_PREFIX = "1";
const std::string RAW_BLOCK_BY_INDEX_PREFIX = "4";
const std::string BLOCK_INDEX_BY_HASH_PREFIX = "5";
const std::string CACHED_BLOCK_BY_INDEX_PREFIX = "6";
const std::string BLOCK_INDEX_BY_KEY_IMAGE_PREFIX = "7";
const std::string LAST_BLOCK_INDEX_PREFIX = "8";
const std::string TRANSACTION_BY_HASH_PREFIX = "a";
const std::string KEY_OUTPUT_GLOBAL_INDEXES_PREFIX = "b";
const std::string CLOSEST_TIMESTAMP_BLOCK_INDEX_PREFIX = "e";
const std::string PAYMENT_ID_TRANSACTIONS_PREFIX = "f";
const std::string TIMESTAMP_BLOCK_HASHES_PREFIX = "g";
const std::string KEY_OUTPUT_AMOUNTS_PREFIX = "h";
const std::string KEY_OUTPUT_INFO_PREFIX = "j";

const std::string LAST_BLOCK_INDEX_KEY = "last_block_index";
const std::string TRANSACTIONS_COUNT_KEY = "txs_count";
const std::string KEY_OUTPUT_AMOUNTS_COUNT_KEY = "key_amounts_count";

// Items as they travel under one name. Scalars and fixed texts are plain entries, hashes
// and key images 32-byte strings, records objects, lists arrays (left out when empty).
inline void serializeItem(uint32_t& value, Common::StringSpan name, ISerializer& serializer) {
  serializer(value, name);
}
inline void serializeItem(uint64_t& value, Common::StringSpan name, ISerializer& serializer) {
  serializer(value, name);
}
inline void serializeItem(std::string& value, Common::StringSpan name, ISerializer& serializer) {
  serializer(value, name);
}
inline void serializeItem(Crypto::Hash& value, Common::StringSpan name, ISerializer& serializer) {
  serialize(value, name, serializer);
}
inline void serializeItem(Crypto::KeyImage& value, Common::StringSpan name, ISerializer& serializer) {
  serialize(value, name, serializer);
}
inline void serializeItem(PackedOutIndex& value, Common::StringSpan name, ISerializer& serializer) {
  serializer(value.packedValue, name);
}
inline void serializeItem(CachedBlockInfo& value, Common::StringSpan name, ISerializer& serializer) {
  serialize(value, name, serializer);
}
inline void serializeItem(KeyOutputInfo& value, Common::StringSpan name, ISerializer& serializer) {
  serialize(value, name, serializer);
}
inline void serializeItem(ExtendedTransactionInfo& value, Common::StringSpan name, ISerializer& serializer) {
  serialize(value, name, serializer);
}
inline void serializeItem(std::vector<Crypto::Hash>& value, Common::StringSpan name, ISerializer& serializer) {
  serialize(value, name, serializer);
}
inline void serializeItem(std::vector<Crypto::KeyImage>& value, Common::StringSpan name, ISerializer& serializer) {
  serialize(value, name, serializer);
}
// A two-part key: an object of "first" and "second".
template <typename First, typename Second>
void serializeItem(std::pair<First, Second>& value, Common::StringSpan name, ISerializer& serializer) {
  serializer.beginObject(name);
  serializeItem(value.first, "first", serializer);
  serializeItem(value.second, "second", serializer);
  serializer.endObject();
}

// The raw block record is the binary serializer's form of a RawBlock with every blob
// written as an array of single-byte varints.
std::string serializeRawBlock(const RawBlock& rawBlock);
// Throws std::runtime_error for a value that is truncated, holds a non-minimal or
// overflowing varint, or carries bytes after the record.
RawBlock deserializeRawBlock(std::string_view blob);

// The key parts written straight into the key: the same bytes as the
// key-value binary writer gives for them, without its buffers per level. Every read and
// write builds its keys, one per record.
template <typename Key> struct IsDirectKeyPart : std::false_type {};
template <> struct IsDirectKeyPart<uint32_t> : std::true_type {};
template <> struct IsDirectKeyPart<uint64_t> : std::true_type {};
template <> struct IsDirectKeyPart<std::string> : std::true_type {};
template <> struct IsDirectKeyPart<Crypto::Hash> : std::true_type {};
template <> struct IsDirectKeyPart<Crypto::KeyImage> : std::true_type {};
template <typename First, typename Second> struct IsDirectKeyPart<std::pair<First, Second>>
    : std::integral_constant<bool, IsDirectKeyPart<First>::value && IsDirectKeyPart<Second>::value> {};

// The order in which the store keeps the written keys of one prefix, which it compares byte
// by byte: an integer part is written from its lowest byte up, so it compares as its bytes
// reversed. Defined for the key parts of a fixed size, whose keys of one prefix differ only
// in those bytes.
template <typename Key> struct WrittenKeyLess;
template <> struct WrittenKeyLess<uint32_t> {
  bool operator()(uint32_t left, uint32_t right) const { return __builtin_bswap32(left) < __builtin_bswap32(right); }
};
template <> struct WrittenKeyLess<uint64_t> {
  bool operator()(uint64_t left, uint64_t right) const { return __builtin_bswap64(left) < __builtin_bswap64(right); }
};
template <> struct WrittenKeyLess<Crypto::Hash> {
  bool operator()(const Crypto::Hash& left, const Crypto::Hash& right) const {
    return std::memcmp(left.data, right.data, sizeof(left.data)) < 0;
  }
};
template <typename First, typename Second> struct WrittenKeyLess<std::pair<First, Second>> {
  bool operator()(const std::pair<First, Second>& left, const std::pair<First, Second>& right) const {
    if (WrittenKeyLess<First>()(left.first, right.first)) {
      return true;
    }
    if (WrittenKeyLess<First>()(right.first, left.first)) {
      return false;
    }
    return WrittenKeyLess<Second>()(left.second, right.second);
  }
};

// A key is sized first, then written in place into a string of that size: one allocation,
// no growing. Each writer returns the end of what it wrote.
namespace KeyWriting {

// The storage head and the entry named after the prefix, opening its two-entry object and
// its "first" entry (the prefix); the "second" entry follows. Throws for a prefix longer
// than a name may be.
size_t headSize(const std::string& prefix);
char* writeHead(char* out, const std::string& prefix);

// An entry's name, then its type and value.
char* writeName(char* out, const char* name, size_t size);
constexpr size_t partSize(uint32_t) {
  return 1 + sizeof(uint32_t);
}
constexpr size_t partSize(uint64_t) {
  return 1 + sizeof(uint64_t);
}
size_t partSize(const std::string& value);
constexpr size_t partSize(const Crypto::Hash& value) {
  return 2 + sizeof(value.data);
}
constexpr size_t partSize(const Crypto::KeyImage& value) {
  return 2 + sizeof(value.data);
}
char* writePart(char* out, uint32_t value);
char* writePart(char* out, uint64_t value);
char* writePart(char* out, const std::string& value);
char* writePart(char* out, const Crypto::Hash& value);
char* writePart(char* out, const Crypto::KeyImage& value);
// An object of "first" and "second".
char* writeObjectOfTwo(char* out);

template <typename First, typename Second> size_t partSize(const std::pair<First, Second>& value) {
  return 2 + 6 + partSize(value.first) + 7 + partSize(value.second);
}

template <typename First, typename Second> char* writePart(char* out, const std::pair<First, Second>& value) {
  out = writeObjectOfTwo(out);
  out = writeName(out, "first", 5);
  out = writePart(out, value.first);
  out = writeName(out, "second", 6);
  return writePart(out, value.second);
}

} // namespace KeyWriting

// The item under its name, in a key-value binary storage of its own.
template <typename Item> std::string writtenStorage(Item& item, const std::string& name) {
  KVBinaryOutputStreamSerializer serializer;
  serializeItem(item, name, serializer);
  std::string blob;
  Common::StringOutputStream stream(blob);
  serializer.writeStorage(stream);
  return blob;
}

// The pair (prefix, key part) as an object named after the prefix, in a storage of its own.
template <typename Key> std::string serializeKey(const std::string& prefix, const Key& key) {
  if constexpr (IsDirectKeyPart<Key>::value) {
    std::string blob(KeyWriting::headSize(prefix) + KeyWriting::partSize(key), '\0');
    KeyWriting::writePart(KeyWriting::writeHead(blob.data(), prefix), key);
    return blob;
  } else {
    std::pair<std::string, Key> keyPair(prefix, key);
    return writtenStorage(keyPair, prefix);
  }
}

template <typename Value> std::string serializeValue(const Value& value, const std::string& name) {
  Value copy(value);
  return writtenStorage(copy, name);
}

// A set travels as a list in the set's own iteration order.
inline std::string serializeValue(const std::unordered_set<Crypto::KeyImage>& value, const std::string& name) {
  return serializeValue(std::vector<Crypto::KeyImage>(value.begin(), value.end()), name);
}

inline std::string serializeValue(const RawBlock& value, const std::string&) {
  return serializeRawBlock(value);
}

// The key-value binary reader: it takes every form of the storage, and throws its errors for
// a value that does not parse.
template <typename Value> void readByTheGeneralReader(std::string_view blob, Value& value, const std::string& name) {
  Common::MemoryInputStream stream(blob.data(), blob.size());
  KVBinaryInputStreamSerializer serializer(stream, blob.size());
  serializeItem(value, name, serializer);
}

// The records read most straight from their bytes when they are in the writer's layout,
// anything else by the general reader, which accepts or refuses it as it always has.
template <typename Value> void deserializeValue(std::string_view blob, Value& value, const std::string& name) {
  if constexpr (HasWrittenLayoutReader<Value>::value) {
    if (readWrittenLayout(blob, value, name)) {
      return;
    }
  }
  readByTheGeneralReader(blob, value, name);
}

// Two fields of a transaction record. Refused, and read, as the whole record.
inline void deserializeValue(std::string_view blob, TransactionUnlockInfo& value, const std::string& name) {
  if (readWrittenLayout(blob, value, name)) {
    return;
  }
  ExtendedTransactionInfo full;
  readByTheGeneralReader(blob, full, name);
  value.blockIndex = full.blockIndex;
  value.unlockTime = full.unlockTime;
}

inline void deserializeValue(std::string_view blob, RawBlock& value, const std::string&) {
  value = deserializeRawBlock(blob);
}

template <typename Key, typename Value>
std::pair<std::string, std::string> serializeKeyValue(const std::string& prefix, const Key& key, const Value& value) {
  return {serializeKey(prefix, key), serializeValue(value, prefix)};
}

} // namespace DB
} // namespace Quorvane
