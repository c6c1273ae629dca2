#include "database/WrittenLayout.h"

#include <cstring>
#include <utility>

#include "chain/ChainSerialization.h"
#include "chain/KVBinaryFormat.h"

namespace Quorvane {
namespace DB {

namespace {

using namespace KVBinary;

constexpr uint8_t HASH_SIZE = sizeof(Crypto::Hash::data);

// Matches a blob against the writer's layout, byte by byte. A name that does not match
// leaves the position where it was, so that an optional entry can be tried by its name.
class LayoutCursor {
public:
  explicit LayoutCursor(std::string_view blob)
      : data(reinterpret_cast<const uint8_t*>(blob.data())), size(blob.size()) {}

  size_t bytesLeft() const { return size - position; }

  bool atEnd() const { return position == size; }

  bool byte(uint8_t expected) {
    if (position == size || data[position] != expected) {
      return false;
    }
    ++position;
    return true;
  }

  // A name as the writer puts it before an entry: its length, then its bytes.
  bool name(const char* text, size_t length) {
    if (length > 255 || bytesLeft() < length + 1 || data[position] != length ||
        std::memcmp(data + position + 1, text, length) != 0) {
      return false;
    }
    position += length + 1;
    return true;
  }

  template <typename Value> bool littleEndian(Value& value) {
    if (bytesLeft() < sizeof(Value)) {
      return false;
    }
    Value read = 0;
    for (size_t i = 0; i < sizeof(Value); ++i) {
      read = static_cast<Value>(read | static_cast<Value>(static_cast<Value>(data[position + i]) << (8 * i)));
    }
    position += sizeof(Value);
    value = read;
    return true;
  }

  // The next `length` bytes, which the caller has checked are there.
  const uint8_t* skip(size_t length) {
    const uint8_t* taken = data + position;
    position += length;
    return taken;
  }

  bool bytes(void* out, size_t length) {
    if (bytesLeft() < length) {
      return false;
    }
    std::memcpy(out, data + position, length);
    position += length;
    return true;
  }

  // A count or length in the shortest of the packed forms, the one the writer gives.
  bool packedSize(uint64_t& value) {
    if (position == size) {
      return false;
    }
    const unsigned mark = data[position] & 3;
    const size_t width = size_t{1} << mark;
    if (bytesLeft() < width) {
      return false;
    }
    uint64_t raw = 0;
    for (size_t i = 0; i < width; ++i) {
      raw |= static_cast<uint64_t>(data[position + i]) << (8 * i);
    }
    static constexpr uint64_t SHORTEST_FROM[4] = {0, 64, 16384, 1073741824};
    if ((raw >> 2) < SHORTEST_FROM[mark]) {
      return false;
    }
    position += width;
    value = raw >> 2;
    return true;
  }

  // The storage head with its count of entries.
  bool storageHead(uint64_t& entries) {
    uint32_t signatureA = 0;
    uint32_t signatureB = 0;
    return littleEndian(signatureA) && signatureA == SIGNATURE_A && littleEndian(signatureB) &&
           signatureB == SIGNATURE_B && byte(FORMAT_VERSION) && packedSize(entries);
  }

  // The storage head and its one entry, named after the prefix, up to the entry's type.
  bool head(const std::string& prefix) {
    uint64_t entries = 0;
    return storageHead(entries) && entries == 1 && name(prefix.data(), prefix.size());
  }

  // A name known when compiling, compared as constants.
  template <size_t Size> bool name(const char (&text)[Size]) {
    constexpr size_t length = Size - 1;
    static_assert(length <= 255, "a name's length is one byte");
    if (bytesLeft() < length + 1 || data[position] != length || std::memcmp(data + position + 1, text, length) != 0) {
      return false;
    }
    position += length + 1;
    return true;
  }

  template <size_t Size, typename Value> bool entry(const char (&entryName)[Size], uint8_t type, Value& value) {
    return name(entryName) && byte(type) && littleEndian(value);
  }

  // A 32-byte value as the writer gives a hash or a key: a string of exactly its bytes.
  bool fixedBytes(uint8_t* out) { return byte(HASH_SIZE << 2) && bytes(out, HASH_SIZE); }

  template <size_t Size> bool fixedBytesEntry(const char (&entryName)[Size], uint8_t* out) {
    return name(entryName) && byte(TYPE_STRING) && fixedBytes(out);
  }

  // An array's type and count; the writer leaves out empty arrays, so a count is at least 1,
  // and each element takes at least `elementSize` bytes.
  bool arrayHead(uint8_t elementType, size_t elementSize, uint64_t& count) {
    return byte(static_cast<uint8_t>(elementType | ARRAY_FLAG)) && packedSize(count) && count != 0 &&
           count <= bytesLeft() / elementSize;
  }

  bool uint32Array(std::vector<uint32_t>* out) {
    uint64_t count = 0;
    if (!arrayHead(TYPE_UINT32, sizeof(uint32_t), count)) {
      return false;
    }
    if (out != nullptr) {
      out->resize(static_cast<size_t>(count));
      for (uint32_t& value : *out) {
        littleEndian(value);
      }
    } else {
      position += static_cast<size_t>(count) * sizeof(uint32_t);
    }
    return true;
  }

private:
  const uint8_t* data;
  size_t size;
  size_t position = 0;
};

// The element of "outputs" up to its key: an object of two entries, "type" (a string of one
// byte, the variant's tag) and "data" (an object of one entry, "key", a string of 32 bytes).
// Another tag is refused by the general reader, with its own text.
constexpr char OUTPUT_ELEMENT_HEAD[] = "\x08"
                                       "\x04type\x0A\x04\x02"
                                       "\x04"
                                       "data\x0C\x04"
                                       "\x03key\x0A\x80";
constexpr size_t OUTPUT_ELEMENT_HEAD_SIZE = sizeof(OUTPUT_ELEMENT_HEAD) - 1;
static_assert(KEY_OUTPUT_TAG == 0x02 && TYPE_STRING == 0x0A && TYPE_OBJECT == 0x0C && HASH_SIZE << 2 == 0x80,
              "the element head spells the writer's bytes");
constexpr size_t OUTPUT_ELEMENT_SIZE = OUTPUT_ELEMENT_HEAD_SIZE + HASH_SIZE;
static_assert(OUTPUT_ELEMENT_HEAD_SIZE >= 16, "three words cover the element head");

template <typename Byte> uint64_t load64(const Byte* bytes) {
  uint64_t word;
  std::memcpy(&word, bytes, sizeof(word));
  return word;
}

// The element of "key_indexes", at its smallest: an object of the "key" alone.
constexpr size_t AMOUNT_ELEMENT_SIZE = 1 + 4 + 1 + 8;

// The transaction record: an object of "cached_transaction" (four fields, then "outputs" and
// "global_indexes" when not empty) and "key_indexes" when not empty. Fills `full` when given.
bool readTransactionLayout(std::string_view blob, const std::string& prefix, TransactionUnlockInfo& unlock,
                           ExtendedTransactionInfo* full) {
  LayoutCursor cursor(blob);
  uint64_t entries = 0;
  uint64_t fields = 0;
  uint32_t blockIndex = 0;
  uint32_t transactionIndex = 0;
  Crypto::Hash transactionHash;
  uint64_t unlockTime = 0;
  if (!cursor.head(prefix) || !cursor.byte(TYPE_OBJECT) || !cursor.packedSize(entries) || entries < 1 || entries > 2 ||
      !cursor.name("cached_transaction") || !cursor.byte(TYPE_OBJECT) || !cursor.packedSize(fields) || fields < 4 ||
      fields > 6 || !cursor.entry("block_index", TYPE_UINT32, blockIndex) ||
      !cursor.entry("transaction_index", TYPE_UINT32, transactionIndex) ||
      !cursor.fixedBytesEntry("transaction_hash", transactionHash.data) ||
      !cursor.entry("unlock_time", TYPE_UINT64, unlockTime)) {
    return false;
  }

  std::vector<OutputTarget> outputs;
  std::vector<uint32_t> globalIndexes;
  uint64_t optionalFields = fields - 4;
  if (optionalFields != 0 && cursor.name("outputs")) {
    uint64_t count = 0;
    if (!cursor.arrayHead(TYPE_OBJECT, OUTPUT_ELEMENT_SIZE, count)) {
      return false;
    }
    if (full != nullptr) {
      outputs.reserve(static_cast<size_t>(count));
    }
    // The elements are all there (the array's head checked their size) and of one size: each
    // head is matched in three overlapping words, the mismatches gathered without a branch.
    const uint8_t* element = cursor.skip(static_cast<size_t>(count) * OUTPUT_ELEMENT_SIZE);
    const uint64_t head0 = load64(OUTPUT_ELEMENT_HEAD);
    const uint64_t head1 = load64(OUTPUT_ELEMENT_HEAD + 8);
    const uint64_t head2 = load64(OUTPUT_ELEMENT_HEAD + OUTPUT_ELEMENT_HEAD_SIZE - 8);
    uint64_t mismatch = 0;
    for (uint64_t i = 0; i < count; ++i, element += OUTPUT_ELEMENT_SIZE) {
      mismatch |= (load64(element) ^ head0) | (load64(element + 8) ^ head1) |
                  (load64(element + OUTPUT_ELEMENT_HEAD_SIZE - 8) ^ head2);
      if (full != nullptr) {
        KeyOutput keyOutput;
        std::memcpy(keyOutput.key.data, element + OUTPUT_ELEMENT_HEAD_SIZE, HASH_SIZE);
        outputs.emplace_back(keyOutput);
      }
    }
    if (mismatch != 0) {
      return false;
    }
    --optionalFields;
  }
  if (optionalFields != 0) {
    if (!cursor.name("global_indexes") || !cursor.uint32Array(full != nullptr ? &globalIndexes : nullptr)) {
      return false;
    }
    --optionalFields;
  }
  if (optionalFields != 0) {
    return false;
  }

  std::map<uint64_t, std::vector<uint32_t>> amountToKeyIndexes;
  if (entries == 2) {
    uint64_t count = 0;
    if (!cursor.name("key_indexes") || !cursor.arrayHead(TYPE_OBJECT, AMOUNT_ELEMENT_SIZE, count)) {
      return false;
    }
    for (uint64_t i = 0; i < count; ++i) {
      uint64_t amountFields = 0;
      uint64_t amount = 0;
      if (!cursor.packedSize(amountFields) || amountFields < 1 || amountFields > 2 ||
          !cursor.entry("key", TYPE_UINT64, amount)) {
        return false;
      }
      std::vector<uint32_t> indexes;
      if (amountFields == 2 && (!cursor.name("value") || !cursor.uint32Array(full != nullptr ? &indexes : nullptr))) {
        return false;
      }
      if (full != nullptr) {
        // As the general reader keeps them: a repeated amount takes its last list.
        amountToKeyIndexes[amount] = std::move(indexes);
      }
    }
  }
  if (!cursor.atEnd()) {
    return false;
  }

  unlock.blockIndex = blockIndex;
  unlock.unlockTime = unlockTime;
  if (full != nullptr) {
    full->blockIndex = blockIndex;
    full->transactionIndex = transactionIndex;
    full->transactionHash = transactionHash;
    full->unlockTime = unlockTime;
    full->outputs = std::move(outputs);
    full->globalIndexes = std::move(globalIndexes);
    full->amountToKeyIndexes = std::move(amountToKeyIndexes);
  }
  return true;
}

// A list of hashes or key images; the writer gives an empty list as a storage of no entry.
template <typename Item>
bool readFixedBytesList(std::string_view blob, std::vector<Item>& value, const std::string& prefix) {
  LayoutCursor cursor(blob);
  uint64_t entries = 0;
  if (!cursor.storageHead(entries) || entries > 1) {
    return false;
  }
  if (entries == 0) {
    if (!cursor.atEnd()) {
      return false;
    }
    value.clear();
    return true;
  }
  uint64_t count = 0;
  if (!cursor.name(prefix.data(), prefix.size()) || !cursor.arrayHead(TYPE_STRING, 1 + HASH_SIZE, count)) {
    return false;
  }
  std::vector<Item> read(static_cast<size_t>(count));
  for (Item& item : read) {
    if (!cursor.fixedBytes(item.data)) {
      return false;
    }
  }
  if (!cursor.atEnd()) {
    return false;
  }
  value = std::move(read);
  return true;
}

} // namespace

bool readWrittenLayout(std::string_view blob, uint32_t& value, const std::string& name) {
  LayoutCursor cursor(blob);
  uint32_t read = 0;
  if (!cursor.head(name) || !cursor.byte(TYPE_UINT32) || !cursor.littleEndian(read) || !cursor.atEnd()) {
    return false;
  }
  value = read;
  return true;
}

bool readWrittenLayout(std::string_view blob, PackedOutIndex& value, const std::string& name) {
  LayoutCursor cursor(blob);
  uint64_t read = 0;
  if (!cursor.head(name) || !cursor.byte(TYPE_UINT64) || !cursor.littleEndian(read) || !cursor.atEnd()) {
    return false;
  }
  value.packedValue = read;
  return true;
}

bool readWrittenLayout(std::string_view blob, CachedBlockInfo& value, const std::string& name) {
  LayoutCursor cursor(blob);
  CachedBlockInfo read;
  // An object of six entries in the order the record writes them.
  if (!cursor.head(name) || !cursor.byte(TYPE_OBJECT) || !cursor.byte(6 << 2) ||
      !cursor.fixedBytesEntry("block_hash", read.blockHash.data) ||
      !cursor.entry("timestamp", TYPE_UINT64, read.timestamp) ||
      !cursor.entry("block_size", TYPE_UINT32, read.blockSize) ||
      !cursor.entry("cumulative_difficulty", TYPE_UINT64, read.cumulativeDifficulty) ||
      !cursor.entry("already_generated_coins", TYPE_UINT64, read.alreadyGeneratedCoins) ||
      !cursor.entry("already_generated_transaction_count", TYPE_UINT64, read.alreadyGeneratedTransactions) ||
      !cursor.atEnd()) {
    return false;
  }
  value = read;
  return true;
}

bool readWrittenLayout(std::string_view blob, KeyOutputInfo& value, const std::string& name) {
  LayoutCursor cursor(blob);
  KeyOutputInfo read;
  if (!cursor.head(name) || !cursor.byte(TYPE_OBJECT) || !cursor.byte(4 << 2) ||
      !cursor.fixedBytesEntry("public_key", read.publicKey.data) ||
      !cursor.fixedBytesEntry("transaction_hash", read.transactionHash.data) ||
      !cursor.entry("unlock_time", TYPE_UINT64, read.unlockTime) ||
      !cursor.entry("output_index", TYPE_UINT16, read.outputIndex) || !cursor.atEnd()) {
    return false;
  }
  value = read;
  return true;
}

bool readWrittenLayout(std::string_view blob, ExtendedTransactionInfo& value, const std::string& name) {
  TransactionUnlockInfo unlock;
  return readTransactionLayout(blob, name, unlock, &value);
}

bool readWrittenLayout(std::string_view blob, std::vector<Crypto::Hash>& value, const std::string& name) {
  return readFixedBytesList(blob, value, name);
}

bool readWrittenLayout(std::string_view blob, std::vector<Crypto::KeyImage>& value, const std::string& name) {
  return readFixedBytesList(blob, value, name);
}

bool readWrittenLayout(std::string_view blob, TransactionUnlockInfo& value, const std::string& name) {
  return readTransactionLayout(blob, name, value, nullptr);
}

} // namespace DB
} // namespace Quorvane
