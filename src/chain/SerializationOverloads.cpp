#include "chain/SerializationOverloads.h"

#include <limits>

namespace Quorvane {

void serializeIndex32(uint32_t& index, Common::StringSpan name, ISerializer& serializer) {
  if (serializer.type() == SerializerType::OUTPUT) {
    serializer(index, name);
    return;
  }

  // An absent field reads as 0, the index of the genesis block.
  uint64_t value = 0;
  serializer(value, name);
  if (value == std::numeric_limits<uint64_t>::max()) {
    index = std::numeric_limits<uint32_t>::max();
  } else if (value > std::numeric_limits<uint32_t>::max()) {
    throw std::runtime_error("Deserialization error: wrong value");
  } else {
    index = static_cast<uint32_t>(value);
  }
}

} // namespace Quorvane
