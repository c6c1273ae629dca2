#pragma once

#include "chain/ISerializer.h"

namespace Common {
class IOutputStream;
}

namespace Quorvane {

// Writes the canonical binary form: fields in walk order with no names, no framing and no
// type tags; integers, lengths and counts as LEB128 varints, fixed-size values as raw bytes.
// Each field goes straight to the stream, which must outlive the serializer.
class BinaryOutputStreamSerializer : public ISerializer {
public:
  explicit BinaryOutputStreamSerializer(Common::IOutputStream& stream) : stream(stream) {}
  BinaryOutputStreamSerializer& operator=(const BinaryOutputStreamSerializer&) = delete;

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
  Common::IOutputStream& stream;
};

} // namespace Quorvane
