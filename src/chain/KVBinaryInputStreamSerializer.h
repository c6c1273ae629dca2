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

  // The bytes the storage took.
  uint64_t storageSize() const { return storageBytes; }

  // A record that makes elements from a count it reads as a field reads the same entries on
  // every pass, so the parse's memory rule does not see them: the record charges their memory
  // here before it allocates it, and the same refusal as for the parse follows when the
  // storage is too small to account for it.
  void chargeWalkMemory(uint64_t bytes);

private:
  struct ParsedStorage;
  static ParsedStorage parse(Common::IInputStream& stream, uint64_t availableBytes);
  explicit KVBinaryInputStreamSerializer(ParsedStorage&& parsed);

  uint64_t storageBytes;
  uint64_t chargedBytes;
};

} // namespace Quorvane
