// The key-value binary reader, with and without the stream size, and a record walk over
// what it parsed. A record it reads must write back to a storage that reads the same.

#include <string>

#include "FuzzRecords.h"
#include "chain/KVBinaryInputStreamSerializer.h"
#include "chain/KVBinaryOutputStreamSerializer.h"
#include "common/MemoryInputStream.h"
#include "common/StringOutputStream.h"

using namespace Quorvane;
using namespace Quorvane::Fuzz;

namespace {

bool readRecord(const void* data, size_t size, bool sizeKnown, NamedRecord& record) {
  return completes([&] {
    Common::MemoryInputStream stream(data, size);
    if (sizeKnown) {
      KVBinaryInputStreamSerializer input(stream, size);
      serialize(record, input);
    } else {
      KVBinaryInputStreamSerializer input(stream);
      serialize(record, input);
    }
  });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  NamedRecord record;
  bool parsed = readRecord(data, size, true, record);
  NamedRecord unbounded;
  check(readRecord(data, size, false, unbounded) == parsed, "the stream size changes no verdict");
  if (!parsed) {
    return 0;
  }
  check(unbounded == record, "the stream size changes no result");

  KVBinaryOutputStreamSerializer output;
  serialize(record, output);
  std::string storage;
  Common::StringOutputStream stream(storage);
  output.writeStorage(stream);

  NamedRecord again;
  check(readRecord(storage.data(), storage.size(), true, again), "the written storage parses");
  check(again == record, "the written storage reads back the same record");
  return 0;
}
