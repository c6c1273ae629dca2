#include "chain/JsonInputValueSerializer.h"

#include <cstring>
#include <limits>
#include <stdexcept>
#include <type_traits>

#include "common/StringTools.h"

namespace Quorvane {

using Common::JsonValue;

namespace {

const JsonValue& checkRoot(const JsonValue& value) {
  if (!value.isObject()) {
    throw std::runtime_error("Serializer doesn't support this type of serialization: Object expected.");
  }
  return value;
}

} // namespace

JsonInputValueSerializer::JsonInputValueSerializer(JsonValue&& value) : ownValue(std::move(value)) {
  chain.push_back(&checkRoot(ownValue));
}

JsonInputValueSerializer::JsonInputValueSerializer(const JsonValue& value) {
  chain.push_back(&checkRoot(value));
}

SerializerType JsonInputValueSerializer::type() const {
  return SerializerType::INPUT;
}

const JsonValue* JsonInputValueSerializer::lookup(Common::StringSpan name) {
  const JsonValue& current = *chain.back();
  if (current.isArray()) {
    // Past the last element is a fault of the walk, reported by the bounds-tested access.
    return &current[positions.back()++];
  }
  const JsonValue::Object& members = current.getObject();
  auto member = members.find(name.toString());
  return member == members.end() ? nullptr : &member->second;
}

bool JsonInputValueSerializer::beginObject(Common::StringSpan name) {
  const JsonValue* value = lookup(name);
  if (value == nullptr) {
    return false;
  }
  // Only an object may become current here: an array would be read by positions that no
  // beginArray opened.
  if (!value->isObject()) {
    throw std::runtime_error("JsonValue type is not OBJECT");
  }
  chain.push_back(value);
  return true;
}

void JsonInputValueSerializer::endObject() {
  if (chain.size() < 2) {
    throw std::runtime_error("JsonInputValueSerializer: endObject without beginObject");
  }
  chain.pop_back();
}

bool JsonInputValueSerializer::beginArray(size_t& size, Common::StringSpan name) {
  // Arrays are only looked up by name: an array directly inside an array is refused with
  // the value's "JsonValue type is not OBJECT".
  const JsonValue::Object& members = chain.back()->getObject();
  auto member = members.find(name.toString());
  if (member == members.end()) {
    size = 0;
    return false;
  }
  size = member->second.size();
  chain.push_back(&member->second);
  positions.push_back(0);
  return true;
}

void JsonInputValueSerializer::endArray() {
  if (positions.empty()) {
    throw std::runtime_error("JsonInputValueSerializer: endArray without beginArray");
  }
  chain.pop_back();
  positions.pop_back();
}

template <typename T> bool JsonInputValueSerializer::readInteger(T& value, Common::StringSpan name) {
  const JsonValue* found = lookup(name);
  if (found == nullptr) {
    return false;
  }
  JsonValue::Integer number = found->getInteger();
  // 64-bit fields take every integer: a uint64 travels as its 64-bit pattern.
  if constexpr (sizeof(T) < sizeof(JsonValue::Integer)) {
    if (number < static_cast<JsonValue::Integer>(std::numeric_limits<T>::min()) ||
        number > static_cast<JsonValue::Integer>(std::numeric_limits<T>::max())) {
      throw std::runtime_error("Integer value is out of range");
    }
  }
  value = static_cast<T>(number);
  return true;
}

bool JsonInputValueSerializer::operator()(std::string& value, Common::StringSpan name) {
  const JsonValue* found = lookup(name);
  if (found == nullptr) {
    return false;
  }
  value = found->getString();
  return true;
}

bool JsonInputValueSerializer::operator()(bool& value, Common::StringSpan name) {
  const JsonValue* found = lookup(name);
  if (found == nullptr) {
    return false;
  }
  value = found->getBool();
  return true;
}

bool JsonInputValueSerializer::operator()(double& value, Common::StringSpan name) {
  const JsonValue* found = lookup(name);
  if (found == nullptr) {
    return false;
  }
  // The writer gives a double as a real, so a real is read back; an integer is taken too.
  value = found->getType() == JsonValue::REAL ? found->getReal() : static_cast<double>(found->getInteger());
  return true;
}

bool JsonInputValueSerializer::operator()(uint64_t& value, Common::StringSpan name) {
  return readInteger(value, name);
}

bool JsonInputValueSerializer::operator()(int64_t& value, Common::StringSpan name) {
  return readInteger(value, name);
}

bool JsonInputValueSerializer::operator()(uint32_t& value, Common::StringSpan name) {
  return readInteger(value, name);
}

bool JsonInputValueSerializer::operator()(int32_t& value, Common::StringSpan name) {
  return readInteger(value, name);
}

bool JsonInputValueSerializer::operator()(uint16_t& value, Common::StringSpan name) {
  return readInteger(value, name);
}

bool JsonInputValueSerializer::operator()(int16_t& value, Common::StringSpan name) {
  return readInteger(value, name);
}

bool JsonInputValueSerializer::operator()(uint8_t& value, Common::StringSpan name) {
  return readInteger(value, name);
}

bool JsonInputValueSerializer::binary(std::string& value, Common::StringSpan name) {
  const JsonValue* found = lookup(name);
  if (found == nullptr) {
    return false;
  }
  std::vector<uint8_t> bytes = Common::fromHex(found->getString());
  value.assign(bytes.begin(), bytes.end());
  return true;
}

bool JsonInputValueSerializer::binary(void* value, size_t size, Common::StringSpan name) {
  const JsonValue* found = lookup(name);
  if (found == nullptr) {
    return false;
  }
  const std::string& text = found->getString();
  if (text.size() % 2 != 0) {
    throw std::runtime_error("fromHex: invalid string size");
  }
  if (text.size() / 2 > size) {
    throw std::runtime_error("fromHex: invalid buffer size");
  }
  // A shorter text would leave the field partly filled: a short hash or key is refused.
  if (text.size() / 2 < size) {
    throw std::runtime_error("Binary block size mismatch");
  }
  // Decoded aside, so that a bad digit leaves the field as it was.
  std::vector<uint8_t> bytes = Common::fromHex(text);
  if (size != 0) {
    std::memcpy(value, bytes.data(), size);
  }
  return true;
}

} // namespace Quorvane
