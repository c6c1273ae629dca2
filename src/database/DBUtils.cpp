#include "database/DBUtils.h"

#include <cstring>
#include <stdexcept>

#include "chain/KVBinaryFormat.h"

namespace Quorvane {
namespace DB {

namespace {

void appendVarint(std::string& out, uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7F) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

void appendBlob(std::string& out, const BinaryArray& blob) {
  appendVarint(out, blob.size());
  for (uint8_t byte : blob) {
    out.push_back(static_cast<char>(byte));
    if (byte >= 0x80) {
      // The varint of a byte of 80 or above: its low seven bits with the continuation
      // bit, then its top bit.
      out.push_back('\x01');
    }
  }
}

size_t blobEncodedSize(const BinaryArray& blob) {
  size_t size = blob.size() + 10;
  for (uint8_t byte : blob) {
    size += byte >> 7;
  }
  return size;
}

// Reads the record from a buffer with the binary reader's failure texts; every count is
// checked against the bytes left before anything is allocated for it.
class RawBlockReader {
public:
  explicit RawBlockReader(std::string_view blob)
      : data(reinterpret_cast<const uint8_t*>(blob.data())), size(blob.size()), position(0) {}

  BinaryArray readBlob() {
    uint64_t length = readVarint();
    // Each byte takes at least one byte of the record.
    if (length > size - position) {
      throwTruncated();
    }
    // Written in place through locals (stores through a byte pointer may alias the members):
    // this runs for every byte of every block read. While two record bytes are left, a byte
    // is taken without branching on its value and a bad second byte only noted; the checked
    // loop then runs again from the start to throw what it finds.
    const size_t count = static_cast<size_t>(length);
    BinaryArray blob(count);
    uint8_t* out = blob.data();
    const uint8_t* const first = data + position;
    const uint8_t* const end = data + size;
    const uint8_t* in = first;
    size_t i = 0;
    unsigned bad = 0;
    for (; i < count && end - in >= 2; ++i) {
      const uint8_t low = in[0];
      const unsigned wide = low >> 7;
      bad |= wide & static_cast<unsigned>(in[1] != 1);
      out[i] = low;
      in += 1 + wide;
    }
    if (bad != 0) {
      in = first;
      i = 0;
    }
    for (; i < count; ++i) {
      if (in == end) {
        throwTruncated();
      }
      const uint8_t low = *in++;
      if (low >= 0x80) {
        if (in == end) {
          throwTruncated();
        }
        const uint8_t high = *in++;
        if (high == 0) {
          throw std::runtime_error("readVarint, invalid value representation");
        }
        if (high != 1) {
          throw std::runtime_error("readVarint, value overflow");
        }
      }
      out[i] = low;
    }
    position = static_cast<size_t>(in - data);
    return blob;
  }

  uint64_t readVarint() {
    uint64_t value = 0;
    for (unsigned shift = 0;; shift += 7) {
      uint8_t byte = next();
      if (shift == 63 && (byte >> 1) != 0) {
        throw std::runtime_error("readVarint, value overflow");
      }
      value |= static_cast<uint64_t>(byte & 0x7F) << shift;
      if ((byte & 0x80) == 0) {
        if (byte == 0 && shift != 0) {
          throw std::runtime_error("readVarint, invalid value representation");
        }
        return value;
      }
    }
  }

  size_t remaining() const { return size - position; }

private:
  uint8_t next() {
    if (position == size) {
      throwTruncated();
    }
    return data[position++];
  }

  [[noreturn]] static void throwTruncated() { throw std::runtime_error("Failed to read from IInputStream"); }

  const uint8_t* data;
  size_t size;
  size_t position;
};

constexpr char byteOf(uint32_t value, unsigned index) {
  return static_cast<char>(static_cast<uint8_t>(value >> (8 * index)));
}

// The storage head of a key: signatures, version and its one entry.
constexpr char KEY_HEAD[] = {byteOf(KVBinary::SIGNATURE_A, 0),
                             byteOf(KVBinary::SIGNATURE_A, 1),
                             byteOf(KVBinary::SIGNATURE_A, 2),
                             byteOf(KVBinary::SIGNATURE_A, 3),
                             byteOf(KVBinary::SIGNATURE_B, 0),
                             byteOf(KVBinary::SIGNATURE_B, 1),
                             byteOf(KVBinary::SIGNATURE_B, 2),
                             byteOf(KVBinary::SIGNATURE_B, 3),
                             static_cast<char>(KVBinary::FORMAT_VERSION),
                             1 << 2};

char* writeBytes(char* out, const void* data, size_t size) {
  std::memcpy(out, data, size);
  return out + size;
}

template <typename Value> char* writeTyped(char* out, uint8_t type, Value value) {
  *out++ = static_cast<char>(type);
  for (size_t i = 0; i < sizeof(Value); ++i) {
    *out++ = static_cast<char>(static_cast<uint8_t>(value >> (8 * i)));
  }
  return out;
}

// Key sizes and counts fit the one-byte form; the others take the writer's own path.
size_t packedSizeLength(uint64_t size) {
  if (size <= 63) {
    return 1;
  }
  BinaryArray packed;
  KVBinary::writePackedSize(packed, size);
  return packed.size();
}

char* writePackedSize(char* out, uint64_t size) {
  if (size <= 63) {
    *out++ = static_cast<char>(static_cast<uint8_t>(size << 2));
    return out;
  }
  BinaryArray packed;
  KVBinary::writePackedSize(packed, size);
  return writeBytes(out, packed.data(), packed.size());
}

} // namespace

namespace KeyWriting {

size_t headSize(const std::string& prefix) {
  if (prefix.size() > 255) {
    throw std::runtime_error("Element name is too long");
  }
  return sizeof(KEY_HEAD) + 1 + prefix.size() + 2 + 6 + partSize(prefix) + 7;
}

char* writeHead(char* out, const std::string& prefix) {
  // One entry, the object named after the prefix.
  out = writeBytes(out, KEY_HEAD, sizeof(KEY_HEAD));
  out = writeName(out, prefix.data(), prefix.size());
  out = writeObjectOfTwo(out);
  out = writeName(out, "first", 5);
  out = writePart(out, prefix);
  return writeName(out, "second", 6);
}

char* writeName(char* out, const char* name, size_t size) {
  *out++ = static_cast<char>(static_cast<uint8_t>(size));
  return writeBytes(out, name, size);
}

size_t partSize(const std::string& value) {
  return 1 + packedSizeLength(value.size()) + value.size();
}

char* writePart(char* out, uint32_t value) {
  return writeTyped(out, KVBinary::TYPE_UINT32, value);
}

char* writePart(char* out, uint64_t value) {
  return writeTyped(out, KVBinary::TYPE_UINT64, value);
}

char* writePart(char* out, const std::string& value) {
  *out++ = static_cast<char>(KVBinary::TYPE_STRING);
  out = writePackedSize(out, value.size());
  return writeBytes(out, value.data(), value.size());
}

char* writePart(char* out, const Crypto::Hash& value) {
  *out++ = static_cast<char>(KVBinary::TYPE_STRING);
  out = writePackedSize(out, sizeof(value.data));
  return writeBytes(out, value.data, sizeof(value.data));
}

char* writePart(char* out, const Crypto::KeyImage& value) {
  *out++ = static_cast<char>(KVBinary::TYPE_STRING);
  out = writePackedSize(out, sizeof(value.data));
  return writeBytes(out, value.data, sizeof(value.data));
}

char* writeObjectOfTwo(char* out) {
  *out++ = static_cast<char>(KVBinary::TYPE_OBJECT);
  return writePackedSize(out, 2);
}

} // namespace KeyWriting

std::string serializeRawBlock(const RawBlock& rawBlock) {
  size_t size = blobEncodedSize(rawBlock.block) + 10;
  for (const BinaryArray& transaction : rawBlock.transactions) {
    size += blobEncodedSize(transaction);
  }

  std::string out;
  out.reserve(size);
  appendBlob(out, rawBlock.block);
  appendVarint(out, rawBlock.transactions.size());
  for (const BinaryArray& transaction : rawBlock.transactions) {
    appendBlob(out, transaction);
  }
  return out;
}

RawBlock deserializeRawBlock(std::string_view blob) {
  RawBlockReader reader(blob);
  RawBlock rawBlock;
  rawBlock.block = reader.readBlob();
  uint64_t transactionCount = reader.readVarint();
  // Each transaction takes at least its length byte.
  if (transactionCount > reader.remaining()) {
    throw std::runtime_error("Failed to read from IInputStream");
  }
  rawBlock.transactions.reserve(static_cast<size_t>(transactionCount));
  for (uint64_t i = 0; i < transactionCount; ++i) {
    rawBlock.transactions.push_back(reader.readBlob());
  }
  if (reader.remaining() != 0) {
    throw std::runtime_error("Raw block record has bytes after its end");
  }
  return rawBlock;
}

} // namespace DB
} // namespace Quorvane
