#pragma once

#include <cstdint>

#include "chain/JsonInputValueSerializer.h"

namespace Common {
class IInputStream;
}

namespace Quorvane {

// Reads a whole key-value binary storage at construction, into a JSON value, and then
// answers the walk from it as the JSON reader does; blob fields are taken as raw bytes.
// Parse errors are thrown from the constructor. Sections and arrays nested deeper than
// MAX_NESTING are refused ("Storage nesting is too deep"). Given the number of bytes the
// stream holds, a length or count that those bytes cannot hold is refused before anything
// is allocated for it; without it, memory grows only with the bytes that really arrive.
// The parsed form may take at most about 8 bytes per byte read (beyond a fixed 1 MiB), so
// a storage of many tiny values is refused ("Binary storage holds too many small values for
// its size") rather than grown to many times its size.
class KVBinaryInputStreamSerializer : public JsonInputValueSerializer {
public:
  // Far deeper than any record of the system nests.
  static constexpr unsigned MAX_NESTING = 64;

  explicit KVBinaryInputStreamSerializer(Common::IInputStream& stream);
  KVBinaryInputStreamSerializer(Common::IInputStream& stream, uint64_t availableBytes);

  bool binary(std::string& value, Common::StringSpan name) override;
  bool binary(void* value, size_t size, Common::StringSpan name) override;
};

} // namespace Quorvane
