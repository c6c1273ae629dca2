/*
 * Turns the values of a record's walk into JsonValue nodes of one growing tree; no text is written
 * here. The chain of pointers marks the path from the root to the innermost open object or array:
 * a begin call stores an empty container and pushes it, value calls store into the last one, and
 * an end call pops back to its parent. Begin and end calls must be paired for later fields to land
 * in the right parent.
 */
#include "chain/JsonOutputStreamSerializer.h"

#include <stdexcept>

#include "common/StringTools.h"

namespace Quorvane {

using Common::JsonValue;

JsonOutputStreamSerializer::JsonOutputStreamSerializer() : root(JsonValue::OBJECT) {
  // The root object is open from the start, so top-level fields need no beginObject.
  chain.push_back(&root);
}

SerializerType JsonOutputStreamSerializer::type() const {
  return SerializerType::OUTPUT;
}

// Returns the value as it stands in the tree, not the argument, because beginObject keeps its
// address to fill it later.
JsonValue& JsonOutputStreamSerializer::place(Common::StringSpan name, JsonValue&& value) {
  JsonValue& current = *chain.back();
  if (current.isArray()) {
    return current.pushBack(std::move(value));
  }
  return current.insert(name.toString(), std::move(value));
}

bool JsonOutputStreamSerializer::beginObject(Common::StringSpan name) {
  chain.push_back(&place(name, JsonValue(JsonValue::OBJECT)));
  return true;
}

void JsonOutputStreamSerializer::endObject() {
  // A chain of one holds just the root; popping it would leave chain.back() without an element for
  // the next field.
  if (chain.size() < 2) {
    throw std::runtime_error("JsonOutputStreamSerializer: endObject without beginObject");
  }
  chain.pop_back();
}

bool JsonOutputStreamSerializer::beginArray(size_t&, Common::StringSpan name) {
  // An array inside an array has no name to go under; insert refuses it with the value's
  // "JsonValue type is not OBJECT".
  chain.push_back(&chain.back()->insert(name.toString(), JsonValue(JsonValue::ARRAY)));
  return true;
}

void JsonOutputStreamSerializer::endArray() {
  if (chain.size() < 2) {
    throw std::runtime_error("JsonOutputStreamSerializer: endArray without beginArray");
  }
  chain.pop_back();
}

bool JsonOutputStreamSerializer::operator()(std::string& value, Common::StringSpan name) {
  place(name, JsonValue(value));
  return true;
}

bool JsonOutputStreamSerializer::operator()(bool& value, Common::StringSpan name) {
  place(name, JsonValue(value));
  return true;
}

bool JsonOutputStreamSerializer::operator()(double& value, Common::StringSpan name) {
  place(name, JsonValue(value));
  return true;
}

bool JsonOutputStreamSerializer::operator()(uint64_t& value, Common::StringSpan name) {
  // For example, 18446744073709551615 is stored as -1, and JsonInputValueSerializer casts it back
  // to the same value.
  place(name, JsonValue(static_cast<JsonValue::Integer>(value)));
  return true;
}

bool JsonOutputStreamSerializer::operator()(int64_t& value, Common::StringSpan name) {
  place(name, JsonValue(static_cast<JsonValue::Integer>(value)));
  return true;
}

bool JsonOutputStreamSerializer::operator()(uint32_t& value, Common::StringSpan name) {
  place(name, JsonValue(static_cast<JsonValue::Integer>(value)));
  return true;
}

bool JsonOutputStreamSerializer::operator()(int32_t& value, Common::StringSpan name) {
  place(name, JsonValue(static_cast<JsonValue::Integer>(value)));
  return true;
}

bool JsonOutputStreamSerializer::operator()(uint16_t& value, Common::StringSpan name) {
  place(name, JsonValue(static_cast<JsonValue::Integer>(value)));
  return true;
}

bool JsonOutputStreamSerializer::operator()(int16_t& value, Common::StringSpan name) {
  place(name, JsonValue(static_cast<JsonValue::Integer>(value)));
  return true;
}

bool JsonOutputStreamSerializer::operator()(uint8_t& value, Common::StringSpan name) {
  place(name, JsonValue(static_cast<JsonValue::Integer>(value)));
  return true;
}

bool JsonOutputStreamSerializer::binary(std::string& value, Common::StringSpan name) {
  place(name, JsonValue(Common::toHex(value.data(), value.size())));
  return true;
}

bool JsonOutputStreamSerializer::binary(void* value, size_t size, Common::StringSpan name) {
  // Two digits per byte: 32 bytes become 64 digits, the length the reader demands for a 32-byte
  // field.
  place(name, JsonValue(Common::toHex(value, size)));
  return true;
}

} // namespace Quorvane
