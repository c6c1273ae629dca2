#pragma once

// The field helpers every record walk is built from. A record type R provides
// `serialize(R&, ISerializer&)` in namespace Quorvane; these overloads then let it travel as
// a named field, as an element of a vector, or inside another record.

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "chain/BinaryArray.h"
#include "chain/ISerializer.h"
#include "crypto/Chacha8.h"
#include "crypto/CryptoTypes.h"

namespace Quorvane {

// Value fields. Record walks call the serializer's operators directly; these exist so that
// generic code (the vector helper) serializes any element by the same call.
inline bool serialize(std::string& value, Common::StringSpan name, ISerializer& serializer) {
  return serializer(value, name);
}
inline bool serialize(bool& value, Common::StringSpan name, ISerializer& serializer) {
  return serializer(value, name);
}
inline bool serialize(double& value, Common::StringSpan name, ISerializer& serializer) {
  return serializer(value, name);
}
inline bool serialize(uint64_t& value, Common::StringSpan name, ISerializer& serializer) {
  return serializer(value, name);
}
inline bool serialize(int64_t& value, Common::StringSpan name, ISerializer& serializer) {
  return serializer(value, name);
}
inline bool serialize(uint32_t& value, Common::StringSpan name, ISerializer& serializer) {
  return serializer(value, name);
}
inline bool serialize(int32_t& value, Common::StringSpan name, ISerializer& serializer) {
  return serializer(value, name);
}
inline bool serialize(uint16_t& value, Common::StringSpan name, ISerializer& serializer) {
  return serializer(value, name);
}
inline bool serialize(int16_t& value, Common::StringSpan name, ISerializer& serializer) {
  return serializer(value, name);
}
inline bool serialize(uint8_t& value, Common::StringSpan name, ISerializer& serializer) {
  return serializer(value, name);
}

inline bool serializeField(uint64_t& value, Common::StringSpan name, ISerializer& serializer) {
  return serializer(value, name);
}

// Fixed-size values travel as their raw bytes.
inline bool serialize(Crypto::Hash& value, Common::StringSpan name, ISerializer& serializer) {
  return serializer.binary(value.data, sizeof(value.data), name);
}
inline bool serialize(Crypto::PublicKey& value, Common::StringSpan name, ISerializer& serializer) {
  return serializer.binary(value.data, sizeof(value.data), name);
}
inline bool serialize(Crypto::SecretKey& value, Common::StringSpan name, ISerializer& serializer) {
  return serializer.binary(value.data, sizeof(value.data), name);
}
inline bool serialize(Crypto::KeyImage& value, Common::StringSpan name, ISerializer& serializer) {
  return serializer.binary(value.data, sizeof(value.data), name);
}
inline bool serialize(Crypto::Signature& value, Common::StringSpan name, ISerializer& serializer) {
  return serializer.binary(value.data, sizeof(value.data), name);
}
inline bool serialize(Crypto::ChachaIv& value, Common::StringSpan name, ISerializer& serializer) {
  return serializer.binary(value.data, sizeof(value.data), name);
}

// A nested record as a named object (also an object element of an array, with the empty
// name). An absent object on input leaves the record unchanged and gives false.
template <typename Record> bool serialize(Record& record, Common::StringSpan name, ISerializer& serializer) {
  if (!serializer.beginObject(name)) {
    return false;
  }
  serialize(record, serializer);
  serializer.endObject();
  return true;
}

// A vector as an array of its elements. An absent array on input clears the vector.
// On input the vector grows only as elements are actually read, so an announced count
// never allocates by itself.
template <typename T> bool serialize(std::vector<T>& values, Common::StringSpan name, ISerializer& serializer) {
  static_assert(!std::is_same<T, bool>::value, "std::vector<bool> has no addressable elements");
  size_t count = values.size();
  if (!serializer.beginArray(count, name)) {
    if (serializer.type() == SerializerType::INPUT) {
      values.clear();
    }
    return false;
  }

  if (serializer.type() == SerializerType::INPUT) {
    if (count <= values.size()) {
      values.resize(count);
    } else {
      // Enough for every ordinary record; longer arrays grow geometrically as they arrive.
      constexpr size_t reserveLimit = 4096;
      values.reserve(std::min(count, std::max(values.size(), reserveLimit)));
    }
    for (size_t i = 0; i < count; ++i) {
      if (i == values.size()) {
        values.emplace_back();
      }
      serialize(values[i], Common::StringSpan(), serializer);
    }
  } else {
    for (T& value : values) {
      serialize(value, Common::StringSpan(), serializer);
    }
  }

  serializer.endArray();
  return true;
}

// A byte vector as one blob (the other form, an array of uint8 values, is the vector
// helper above). An absent field on input gives an empty vector.
inline bool serializeAsBinary(BinaryArray& bytes, Common::StringSpan name, ISerializer& serializer) {
  std::string blob;
  if (serializer.type() == SerializerType::OUTPUT) {
    blob.assign(bytes.begin(), bytes.end());
    return serializer.binary(blob, name);
  }
  bool present = serializer.binary(blob, name);
  bytes.assign(blob.begin(), blob.end());
  return present;
}

// A vector of plain fixed-size values as one blob of their concatenated bytes. On input a
// blob that does not split into whole elements is refused rather than cut.
template <typename T> bool serializeAsBinary(std::vector<T>& values, Common::StringSpan name, ISerializer& serializer) {
  static_assert(std::is_trivially_copyable<T>::value, "only plain byte records travel as one blob");
  std::string blob;
  if (serializer.type() == SerializerType::OUTPUT) {
    if (!values.empty()) {
      blob.assign(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T));
    }
    return serializer.binary(blob, name);
  }
  bool present = serializer.binary(blob, name);
  if (blob.size() % sizeof(T) != 0) {
    throw std::runtime_error("Binary block size mismatch");
  }
  values.resize(blob.size() / sizeof(T));
  if (!blob.empty()) {
    std::memcpy(values.data(), blob.data(), blob.size());
  }
  return present;
}

// A 32-bit block index or height that older records stored in a 64-bit field; the 64-bit
// all-ones value stands for the 32-bit one.
void serializeIndex32(uint32_t& index, Common::StringSpan name, ISerializer& serializer);

} // namespace Quorvane
