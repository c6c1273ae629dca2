/*
 * Parses a binary storage in one recursive pass into a JSON tree and then answers from that tree,
 * so the stream is not touched after construction. The public constructors lead to parse, where a
 * StorageReader checks the header and descends from the root through readSection, readArray and
 * readValue. Two totals run along with the descent, the bytes consumed and the memory charged for
 * the tree, and an exception ends it when the second outgrows what the first allows. Both totals
 * outlive the reader, so that chargeWalkMemory goes on charging against the same budget.
 */
#include "chain/KVBinaryInputStreamSerializer.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "chain/BoundedInputStream.h"
#include "chain/KVBinaryFormat.h"
#include "common/StreamTools.h"

namespace Quorvane {

using Common::JsonValue;
using namespace KVBinary;

namespace {

constexpr uint64_t MEMORY_PER_INPUT_BYTE = 8;
// Small storages are never refused for their memory.
constexpr uint64_t MEMORY_SLACK = 1024 * 1024;

// With 1000 bytes read, up to 8000 + 1048576 = 1056576 bytes may be charged.
bool withinMemoryRule(uint64_t charged, uint64_t inputBytes) {
  return charged <= MEMORY_PER_INPUT_BYTE * inputBytes + MEMORY_SLACK;
}

[[noreturn]] void refuseSmallValues() {
  throw std::runtime_error("Binary storage holds too many small values for its size");
}

class StorageReader {
public:
  StorageReader(Common::IInputStream& source, uint64_t availableBytes) : in(source, availableBytes) {}

  JsonValue readStorage() {
    uint8_t header[HEADER_SIZE];
    Common::read(in, header, sizeof(header));
    if (littleEndian(header, 4) != SIGNATURE_A || littleEndian(header + 4, 4) != SIGNATURE_B) {
      throw std::runtime_error("Invalid binary storage signature");
    }
    if (header[8] != FORMAT_VERSION) {
      throw std::runtime_error("Unknown binary storage format version");
    }
    // The root section counts as level 1, so a storage may nest to level 64 with the root
    // included, and level 65 is refused.
    return readSection(1);
  }

  uint64_t consumed() const { return in.consumed(); }

  uint64_t memoryCharged() const { return charged; }

private:
  static uint64_t littleEndian(const uint8_t* bytes, size_t width) {
    uint64_t value = 0;
    for (size_t i = width; i > 0; --i) {
      value = (value << 8) | bytes[i - 1];
    }
    return value;
  }

  // The width may not exceed 8, the size of the local buffer.
  uint64_t readLittleEndian(size_t width) {
    uint8_t bytes[8];
    Common::read(in, bytes, width);
    return littleEndian(bytes, width);
  }

  // The parsed form of a small value is far larger than its bytes (one byte of an array of
  // bytes becomes a whole JSON value), so the memory taken so far is kept against the bytes
  // read so far and a storage that would outgrow them is refused as it grows.
  void charge(uint64_t bytes) {
    charged += bytes;
    if (!withinMemoryRule(charged, in.consumed())) {
      refuseSmallValues();
    }
  }

  // Short strings live inside the value itself.
  void chargeText(const std::string& text) {
    if (text.size() >= sizeof(std::string)) {
      charge(text.size());
    }
  }

  static void checkDepth(unsigned depth) {
    if (depth > KVBinaryInputStreamSerializer::MAX_NESTING) {
      throw std::runtime_error("Storage nesting is too deep");
    }
  }

  // Every entry and every element takes at least one byte, so a count above the bytes
  // left cannot be honest.
  uint64_t readCount() {
    uint64_t count = readPackedSize(in);
    in.checkAvailable(count);
    return count;
  }

  JsonValue readSection(unsigned depth) {
    checkDepth(depth);
    uint64_t count = readCount();
    JsonValue section(JsonValue::OBJECT);
    for (uint64_t i = 0; i < count; ++i) {
      uint8_t nameLength;
      Common::read(in, nameLength);
      std::string name = in.readBytes(nameLength);
      // A map node holds the name and the value beside the tree's own links.
      charge(MAP_NODE_COST);
      chargeText(name);
      uint8_t type;
      Common::read(in, type);
      // An array sits one level below its section, while a plain value keeps the section's depth
      // and an object adds its own level in readValue. Type 0x8C in the root section, for example,
      // is an array of TYPE_OBJECT: the array is at level 2 and its objects are at level 3.
      JsonValue value = (type & ARRAY_FLAG) != 0 ? readArray(static_cast<uint8_t>(type & ~ARRAY_FLAG), depth + 1)
                                                 : readValue(type, depth);
      // A repeated name keeps its first value.
      section.insert(name, std::move(value));
    }
    return section;
  }

  // The element type is checked at the first element, so an empty array of any type passes.
  JsonValue readArray(uint8_t type, unsigned depth) {
    checkDepth(depth);
    uint64_t count = readCount();
    JsonValue array(JsonValue::ARRAY);
    JsonValue::Array& elements = array.getArray();
    for (uint64_t i = 0; i < count; ++i) {
      // The charge follows the vector's capacity, not its element count, so the spare room it
      // reserves is paid for too: growth from 4 to 8 places charges four JSON values at once, and
      // the pushes that fill them charge nothing for the array itself.
      const size_t capacity = elements.capacity();
      elements.push_back(readValue(type, depth));
      if (elements.capacity() != capacity) {
        charge((elements.capacity() - capacity) * sizeof(JsonValue));
      }
    }
    return array;
  }

  JsonValue readValue(uint8_t type, unsigned depth) {
    switch (type) {
    case TYPE_INT64:
      return JsonValue(static_cast<JsonValue::Integer>(readLittleEndian(8)));
    case TYPE_INT32:
      return JsonValue(static_cast<JsonValue::Integer>(static_cast<int32_t>(readLittleEndian(4))));
    case TYPE_INT16:
      // The cast to the signed type of the stored width must come before the widening, because it
      // is what carries the sign over: the bytes FF FF give -1 here and 65535 under TYPE_UINT16.
      return JsonValue(static_cast<JsonValue::Integer>(static_cast<int16_t>(readLittleEndian(2))));
    case TYPE_INT8:
      return JsonValue(static_cast<JsonValue::Integer>(static_cast<int8_t>(readLittleEndian(1))));
    case TYPE_UINT64:
      return JsonValue(static_cast<JsonValue::Integer>(readLittleEndian(8)));
    case TYPE_UINT32:
      return JsonValue(static_cast<JsonValue::Integer>(readLittleEndian(4)));
    case TYPE_UINT16:
      return JsonValue(static_cast<JsonValue::Integer>(readLittleEndian(2)));
    case TYPE_UINT8:
      return JsonValue(static_cast<JsonValue::Integer>(readLittleEndian(1)));
    case TYPE_DOUBLE: {
      uint64_t pattern = readLittleEndian(8);
      double value;
      std::memcpy(&value, &pattern, sizeof(value));
      return JsonValue(value);
    }
    case TYPE_STRING: {
      std::string bytes = in.readBytes(readPackedSize(in));
      chargeText(bytes);
      return JsonValue(std::move(bytes));
    }
    case TYPE_BOOL:
      return JsonValue(readLittleEndian(1) != 0);
    case TYPE_OBJECT:
      return readSection(depth + 1);
    case TYPE_ARRAY:
      // An array of arrays, down to empty ones.
      return readArray(TYPE_ARRAY, depth + 1);
    default:
      throw std::runtime_error("Unknown data type");
    }
  }

  static constexpr uint64_t MAP_NODE_COST = sizeof(JsonValue) + sizeof(std::string) + 4 * sizeof(void*);

  BoundedInputStream in;
  uint64_t charged = 0;
};

} // namespace

// Carries the tree and both totals together from parse to the private constructor, because the
// base class needs the tree before this class's own members can be set.
struct KVBinaryInputStreamSerializer::ParsedStorage {
  JsonValue value;
  uint64_t bytes;
  uint64_t charged;
};

KVBinaryInputStreamSerializer::ParsedStorage KVBinaryInputStreamSerializer::parse(Common::IInputStream& stream,
                                                                                  uint64_t availableBytes) {
  StorageReader reader(stream, availableBytes);
  JsonValue value = reader.readStorage();
  return ParsedStorage{std::move(value), reader.consumed(), reader.memoryCharged()};
}

KVBinaryInputStreamSerializer::KVBinaryInputStreamSerializer(Common::IInputStream& stream)
    : KVBinaryInputStreamSerializer(stream, BoundedInputStream::UNKNOWN_SIZE) {
}

KVBinaryInputStreamSerializer::KVBinaryInputStreamSerializer(Common::IInputStream& stream, uint64_t availableBytes)
    : KVBinaryInputStreamSerializer(parse(stream, availableBytes)) {
}

// The base is initialized first and moves out the tree alone; the two numbers are still intact
// when the members read them.
KVBinaryInputStreamSerializer::KVBinaryInputStreamSerializer(ParsedStorage&& parsed)
    : JsonInputValueSerializer(std::move(parsed.value)), storageBytes(parsed.bytes), chargedBytes(parsed.charged) {
}

// The first test keeps the sum from wrapping around, which would make a huge request look small.
// storageBytes no longer grows at this point, so repeated calls use up one fixed budget, and a
// refused request leaves chargedBytes as it was.
void KVBinaryInputStreamSerializer::chargeWalkMemory(uint64_t bytes) {
  if (bytes > UINT64_MAX - chargedBytes || !withinMemoryRule(chargedBytes + bytes, storageBytes)) {
    refuseSmallValues();
  }
  chargedBytes += bytes;
}

// An absent field returns false and leaves the caller's value untouched.
bool KVBinaryInputStreamSerializer::binary(std::string& value, Common::StringSpan name) {
  const JsonValue* found = lookup(name);
  if (found == nullptr) {
    return false;
  }
  value = found->getString();
  return true;
}

bool KVBinaryInputStreamSerializer::binary(void* value, size_t size, Common::StringSpan name) {
  const JsonValue* found = lookup(name);
  if (found == nullptr) {
    return false;
  }
  const std::string& bytes = found->getString();
  // The block must fill the caller's memory exactly; a shorter or longer one throws before a byte
  // of it is written.
  if (bytes.size() != size) {
    throw std::runtime_error("Binary block size mismatch");
  }
  // An empty block may come with a null pointer, which memcpy must not be given even for zero
  // bytes.
  if (size != 0) {
    std::memcpy(value, bytes.data(), size);
  }
  return true;
}

} // namespace Quorvane
