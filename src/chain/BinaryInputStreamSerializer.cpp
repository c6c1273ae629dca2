/*
 * Reads record fields back from a byte stream in the order the record's walk asks for them. Names
 * and the bounds of objects leave no trace in the bytes, so those calls read nothing and the walk
 * must match the one that wrote the data. Integers are varints, while bools and fixed-size blobs
 * are taken raw; array counts and blob sizes are checked against the bounded stream before use.
 */
#include "chain/BinaryInputStreamSerializer.h"

#include <stdexcept>

#include "common/StreamTools.h"

namespace Quorvane {

SerializerType BinaryInputStreamSerializer::type() const {
  return SerializerType::INPUT;
}

bool BinaryInputStreamSerializer::beginObject(Common::StringSpan) {
  return true;
}

void BinaryInputStreamSerializer::endObject() {
}

bool BinaryInputStreamSerializer::beginArray(size_t& size, Common::StringSpan) {
  static_assert(sizeof(size_t) == sizeof(uint64_t), "array counts are 64-bit");
  uint64_t count;
  Common::readVarint(stream, count);
  // The count is checked before the caller gets it and can size a container by it.
  stream.checkAvailable(count);
  size = static_cast<size_t>(count);
  return true;
}

void BinaryInputStreamSerializer::endArray() {
}

bool BinaryInputStreamSerializer::operator()(std::string& value, Common::StringSpan) {
  uint64_t length;
  Common::readVarint(stream, length);
  if (length == 0) {
    value.clear();
    return true;
  }
  value = stream.readBytes(length);
  return true;
}

bool BinaryInputStreamSerializer::operator()(bool& value, Common::StringSpan) {
  uint8_t byte;
  Common::read(stream, byte);
  // Any nonzero byte reads as true, but the writer puts only 1, so a byte of 2 comes back as 1
  // when the record is written again.
  value = byte != 0;
  return true;
}

bool BinaryInputStreamSerializer::operator()(double&, Common::StringSpan) {
  throw std::runtime_error("double serialization is not supported in BinaryInputStreamSerializer");
}

bool BinaryInputStreamSerializer::operator()(uint64_t& value, Common::StringSpan) {
  Common::readVarint(stream, value);
  return true;
}

bool BinaryInputStreamSerializer::operator()(int64_t& value, Common::StringSpan) {
  uint64_t pattern;
  Common::readVarint(stream, pattern);
  value = static_cast<int64_t>(pattern);
  return true;
}

bool BinaryInputStreamSerializer::operator()(uint32_t& value, Common::StringSpan) {
  Common::readVarint(stream, value);
  return true;
}

bool BinaryInputStreamSerializer::operator()(int32_t& value, Common::StringSpan) {
  // The varint is read at the field's own width, so FF FF FF FF 0F gives the pattern 4294967295
  // and then -1.
  uint32_t pattern;
  Common::readVarint(stream, pattern);
  value = static_cast<int32_t>(pattern);
  return true;
}

bool BinaryInputStreamSerializer::operator()(uint16_t& value, Common::StringSpan) {
  Common::readVarint(stream, value);
  return true;
}

bool BinaryInputStreamSerializer::operator()(int16_t& value, Common::StringSpan) {
  uint16_t pattern;
  Common::readVarint(stream, pattern);
  value = static_cast<int16_t>(pattern);
  return true;
}

bool BinaryInputStreamSerializer::operator()(uint8_t& value, Common::StringSpan) {
  Common::readVarint(stream, value);
  return true;
}

bool BinaryInputStreamSerializer::binary(std::string& value, Common::StringSpan name) {
  return (*this)(value, name);
}

bool BinaryInputStreamSerializer::binary(void* value, size_t size, Common::StringSpan) {
  // No length stands in the bytes: size comes from the caller and must equal the size written.
  stream.checkAvailable(size);
  Common::read(stream, value, size);
  return true;
}

} // namespace Quorvane
