#pragma once

// Whole-object conversions between a record and its binary form. Each needs the record's
// `serialize(Record&, ISerializer&)` walk. Every call serializes afresh; callers that need
// a form or a hash repeatedly keep it.

#include <cstddef>
#include <exception>
#include <limits>
#include <stdexcept>
#include <utility>

#include "chain/BinaryArray.h"
#include "chain/BinaryInputStreamSerializer.h"
#include "chain/BinaryOutputStreamSerializer.h"
#include "common/MemoryInputStream.h"
#include "common/VectorOutputStream.h"
#include "crypto/Hash.h"

namespace Quorvane {

template <typename Record> BinaryArray makeBinaryArray(const Record& object) {
  BinaryArray bytes;
  Common::VectorOutputStream stream(bytes);
  BinaryOutputStreamSerializer serializer(stream);
  // An output walk only reads the record.
  serialize(const_cast<Record&>(object), serializer);
  return bytes;
}

// On failure out is left as it was.
template <typename Record> bool tryMakeBinaryArray(const Record& object, BinaryArray& out) {
  try {
    out = makeBinaryArray(object);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// The whole array must be one record: trailing bytes fail with "failed to unpack type".
template <typename Record> Record parseBinaryArray(const BinaryArray& bytes) {
  Common::MemoryInputStream stream(bytes.data(), bytes.size());
  BinaryInputStreamSerializer serializer(stream, bytes.size());
  Record object;
  serialize(object, serializer);
  if (!stream.endOfStream()) {
    throw std::runtime_error("failed to unpack type");
  }
  return object;
}

// On failure out is left as it was.
template <typename Record> bool tryParseBinaryArray(const BinaryArray& bytes, Record& out) {
  try {
    out = parseBinaryArray<Record>(bytes);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// The all-ones size when the record cannot be written.
template <typename Record> size_t getObjectBinarySize(const Record& object) {
  BinaryArray bytes;
  if (!tryMakeBinaryArray(object, bytes)) {
    return std::numeric_limits<size_t>::max();
  }
  return bytes.size();
}

// The Keccak-256 of the record's binary form; the all-zero hash and false when the record
// cannot be written.
template <typename Record> bool computeObjectHash(const Record& object, Crypto::Hash& out) {
  BinaryArray bytes;
  if (!tryMakeBinaryArray(object, bytes)) {
    out = Crypto::NULL_HASH;
    return false;
  }
  out = Crypto::fastHash(bytes.data(), bytes.size());
  return true;
}

// A byte array taken as an object is one string: its varint length, then its bytes. This
// differs from the plain hash of the bytes.
bool computeObjectHash(const BinaryArray& object, Crypto::Hash& out);

} // namespace Quorvane
