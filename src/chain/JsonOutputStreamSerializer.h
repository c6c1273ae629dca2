#pragma once

#include <vector>

#include "chain/ISerializer.h"
#include "common/JsonValue.h"

namespace Quorvane {

// Builds a JSON object from a record's walk: integers as integers (a uint64 keeps its
// 64-bit pattern, so values from 2^63 up appear negative), fixed-size and blob fields as
// lowercase hex. Inside an object a name already present keeps its first value. Arrays of
// values and of objects are supported; an array directly inside an array is refused.
// Used for one walk, by one thread; read the result with getValue, or take it with takeValue.
class JsonOutputStreamSerializer : public ISerializer {
public:
  JsonOutputStreamSerializer();
  JsonOutputStreamSerializer(const JsonOutputStreamSerializer&) = delete;
  JsonOutputStreamSerializer& operator=(const JsonOutputStreamSerializer&) = delete;

  const Common::JsonValue& getValue() const { return root; }

  // The finished value, moved out at the end of the walk; the serializer is not used again.
  Common::JsonValue takeValue() {
    chain.clear();
    return std::move(root);
  }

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

private:
  // Appends to the current array, or inserts under the name into the current object.
  Common::JsonValue& place(Common::StringSpan name, Common::JsonValue&& value);

  Common::JsonValue root;
  // The open values from the root down; each points into its parent, which only grows
  // while a deeper value is open, so the pointers stay valid.
  std::vector<Common::JsonValue*> chain;
};

} // namespace Quorvane
