/*
 * Writes record fields to a stream as a bare sequence of values, with no names, type marks or
 * object bounds. Integers are varints, bools one byte, strings a varint length and their bytes, so
 * a reader must ask for the same fields in the same order. Nothing is held back here: when a walk
 * throws midway, the fields before it have already gone to the stream.
 */
#include "chain/BinaryOutputStreamSerializer.h"

#include <stdexcept>

#include "common/IOutputStream.h"
#include "common/StreamTools.h"

namespace Quorvane {

SerializerType BinaryOutputStreamSerializer::type() const {
  return SerializerType::OUTPUT;
}

bool BinaryOutputStreamSerializer::beginObject(Common::StringSpan) {
  return true;
}

void BinaryOutputStreamSerializer::endObject() {
}

bool BinaryOutputStreamSerializer::beginArray(size_t& size, Common::StringSpan) {
  // The count is all that marks an array, since endArray writes nothing, so the caller must write
  // exactly size elements after it.
  Common::writeVarint(stream, size);
  return true;
}

void BinaryOutputStreamSerializer::endArray() {
}

bool BinaryOutputStreamSerializer::operator()(std::string& value, Common::StringSpan) {
  Common::writeVarint(stream, value.size());
  Common::write(stream, value.data(), value.size());
  return true;
}

bool BinaryOutputStreamSerializer::operator()(bool& value, Common::StringSpan) {
  Common::write(stream, static_cast<uint8_t>(value ? 1 : 0));
  return true;
}

bool BinaryOutputStreamSerializer::operator()(double&, Common::StringSpan) {
  throw std::runtime_error("double serialization is not supported in BinaryOutputStreamSerializer");
}

// Signed values travel as their bit pattern of their own width, neither sign-extended nor
// zig-zag encoded: int16 -1 is FF FF 03.
bool BinaryOutputStreamSerializer::operator()(uint64_t& value, Common::StringSpan) {
  Common::writeVarint(stream, value);
  return true;
}

bool BinaryOutputStreamSerializer::operator()(int64_t& value, Common::StringSpan) {
  // The cast keeps the 64-bit pattern, so a negative value has its top bit set and takes the full
  // ten bytes.
  Common::writeVarint(stream, static_cast<uint64_t>(value));
  return true;
}

bool BinaryOutputStreamSerializer::operator()(uint32_t& value, Common::StringSpan) {
  Common::writeVarint(stream, value);
  return true;
}

bool BinaryOutputStreamSerializer::operator()(int32_t& value, Common::StringSpan) {
  Common::writeVarint(stream, static_cast<uint32_t>(value));
  return true;
}

bool BinaryOutputStreamSerializer::operator()(uint16_t& value, Common::StringSpan) {
  Common::writeVarint(stream, value);
  return true;
}

bool BinaryOutputStreamSerializer::operator()(int16_t& value, Common::StringSpan) {
  Common::writeVarint(stream, static_cast<uint16_t>(value));
  return true;
}

bool BinaryOutputStreamSerializer::operator()(uint8_t& value, Common::StringSpan) {
  // Values from 128 up take two bytes: 200 is written as C8 01.
  Common::writeVarint(stream, value);
  return true;
}

bool BinaryOutputStreamSerializer::binary(std::string& value, Common::StringSpan name) {
  return (*this)(value, name);
}

bool BinaryOutputStreamSerializer::binary(void* value, size_t size, Common::StringSpan) {
  // Only the bytes go out, without a length, unlike the string form above.
  Common::write(stream, value, size);
  return true;
}

} // namespace Quorvane
