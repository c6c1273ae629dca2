#pragma once

#include <vector>

#include "chain/ISerializer.h"
#include "common/JsonValue.h"

namespace Quorvane {

// Answers a record's walk from a JSON object. Inside an object a field is looked up by
// name, and a missing one is reported absent; inside an array the name is ignored and the
// elements are taken in order. Integers must fit the field's type (a uint64 also takes the
// negative integers that stand for its upper half); fixed-size fields take exactly twice
// their size in hex digits. Used for one walk, by one thread.
class JsonInputValueSerializer : public ISerializer {
public:
  // Takes the value over.
  explicit JsonInputValueSerializer(Common::JsonValue&& value);
  // Reads the caller's value in place; it must outlive the serializer.
  explicit JsonInputValueSerializer(const Common::JsonValue& value);
  JsonInputValueSerializer(const JsonInputValueSerializer&) = delete;
  JsonInputValueSerializer& operator=(const JsonInputValueSerializer&) = delete;

  SerializerType type() const override;

  bool beginObject(Common::StringSpan name) override;
  void endObject() override;
  bool beginArray(size_t& size, Common::StringSpan name) override;
  void endArray() override;

  bool operator()(std::string& value, Common::StringSpan name) override;
  bool operator()(bool& value, Common::StringSpan name) override;
  bool operator()(double& value, Common::StringSpan name) override;
  bool operator()(uint64_t& value, Common::StringSpan name) override;
  bool operator()(int64_t& value, Common::StringSpan name) override;
  bool operator()(uint32_t& value, Common::StringSpan name) override;
  bool operator()(int32_t& value, Common::StringSpan name) override;
  bool operator()(uint16_t& value, Common::StringSpan name) override;
  bool operator()(int16_t& value, Common::StringSpan name) override;
  bool operator()(uint8_t& value, Common::StringSpan name) override;

  bool binary(std::string& value, Common::StringSpan name) override;
  bool binary(void* value, size_t size, Common::StringSpan name) override;

protected:
  // The next value of the walk, or null when the field is absent.
  const Common::JsonValue* lookup(Common::StringSpan name);

private:
  template <typename T> bool readInteger(T& value, Common::StringSpan name);

  Common::JsonValue ownValue;
  // The open values from the root down.
  std::vector<const Common::JsonValue*> chain;
  // The next element of each open array.
  std::vector<size_t> positions;
};

} // namespace Quorvane
