#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/StringSpan.h"

namespace Quorvane {

enum class SerializerType { INPUT = 0, OUTPUT = 1 };

// One walk per record serves both directions: an OUTPUT serializer consumes the values
// the walk hands it, an INPUT serializer fills them. Field names are borrowed for the
// duration of the call that receives them; the empty name stands for array elements and
// for fields a format writes without a name.
//
// On input a value operation returns false when the field is absent and then leaves the
// value untouched; beginObject returns false for an absent object, and the caller then
// skips its fields and does not call endObject. Output operations always return true.
// Every failure is an exception. A serializer is used by one thread for one walk.
class ISerializer {
public:
  virtual ~ISerializer() = default;

  virtual SerializerType type() const = 0;

  virtual bool beginObject(Common::StringSpan name) = 0;
  virtual void endObject() = 0;
  // Output: size holds the element count. Input: size receives it.
  virtual bool beginArray(size_t& size, Common::StringSpan name) = 0;
  virtual void endArray() = 0;

  virtual bool operator()(std::string& value, Common::StringSpan name) = 0;
  virtual bool operator()(bool& value, Common::StringSpan name) = 0;
  virtual bool operator()(double& value, Common::StringSpan name) = 0;
  virtual bool operator()(uint64_t& value, Common::StringSpan name) = 0;
  virtual bool operator()(int64_t& value, Common::StringSpan name) = 0;
  virtual bool operator()(uint32_t& value, Common::StringSpan name) = 0;
  virtual bool operator()(int32_t& value, Common::StringSpan name) = 0;
  virtual bool operator()(uint16_t& value, Common::StringSpan name) = 0;
  virtual bool operator()(int16_t& value, Common::StringSpan name) = 0;
  virtual bool operator()(uint8_t& value, Common::StringSpan name) = 0;

  // A byte string of any length.
  virtual bool binary(std::string& value, Common::StringSpan name) = 0;
  // Exactly size bytes.
  virtual bool binary(void* value, size_t size, Common::StringSpan name) = 0;
};

} // namespace Quorvane
