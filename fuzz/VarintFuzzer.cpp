// The varint reader at every width. Only the shortest form is accepted, so what it reads
// must write back to exactly the bytes it consumed.

#include <cstring>
#include <exception>
#include <string>

#include "FuzzRecords.h"
#include "common/MemoryInputStream.h"
#include "common/StreamTools.h"

using namespace Quorvane::Fuzz;

namespace {

template <typename T> void readAll(const uint8_t* data, size_t size) {
  size_t offset = 0;
  while (offset < size) {
    Common::MemoryInputStream stream(data + offset, size - offset);
    T value = 0;
    try {
      Common::readVarint(stream, value);
    } catch (const std::exception&) {
      return;
    }
    std::string written = Common::encodeVarintToString(value);
    check(written.size() <= size - offset, "a varint is no longer than its input");
    check(std::memcmp(written.data(), data + offset, written.size()) == 0, "a varint writes back to its bytes");
    offset += written.size();
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  readAll<uint8_t>(data, size);
  readAll<uint16_t>(data, size);
  readAll<uint32_t>(data, size);
  readAll<uint64_t>(data, size);
  return 0;
}
