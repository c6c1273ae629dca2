#pragma once

#include "chain/BoundedInputStream.h"
#include "chain/ISerializer.h"

namespace Quorvane {

// Reads the canonical binary form written by BinaryOutputStreamSerializer. It never reports
// a field as absent: every field is read in walk order. The stream must outlive it.
//
// Given the number of bytes the stream still holds, a string length, blob size or array
// count that those bytes cannot hold fails at once ("Failed to read from IInputStream",
// the error the short read would give) and nothing is allocated for it; every element of
// an array takes at least one byte in this form. Without that number, memory still grows
// only with the bytes actually read. Reads made on the stream behind the serializer's back
// only make the check looser, never wrong.
class BinaryInputStreamSerializer : public ISerializer {
public:
  explicit BinaryInputStreamSerializer(Common::IInputStream& stream) : stream(stream) {}
  BinaryInputStreamSerializer(Common::IInputStream& stream, uint64_t availableBytes) : stream(stream, availableBytes) {}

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
  BoundedInputStream stream;
};

} // namespace Quorvane
