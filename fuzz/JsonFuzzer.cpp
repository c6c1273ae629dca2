// JSON text through the JSON value reader and the JSON serializer. A record it reads must
// write back to text that reads the same record.

#include <exception>
#include <string>

#include "FuzzRecords.h"
#include "chain/JsonInputValueSerializer.h"
#include "chain/JsonOutputStreamSerializer.h"
#include "common/JsonValue.h"

using namespace Quorvane;
using namespace Quorvane::Fuzz;

namespace {

bool readRecord(const std::string& text, NamedRecord& record) {
  return completes([&] {
    JsonInputValueSerializer input(Common::JsonValue::fromString(text));
    serialize(record, input);
  });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  // Any text either parses or is refused with an exception.
  try {
    Common::JsonValue value = Common::JsonValue::fromString(text);
    Common::JsonValue reparsed = Common::JsonValue::fromString(value.toString());
    check(reparsed.toString() == value.toString(), "a parsed value writes back to text that reads the same");
  } catch (const std::exception&) {
  }

  NamedRecord record;
  if (!readRecord(text, record)) {
    return 0;
  }
  JsonOutputStreamSerializer output;
  serialize(record, output);
  NamedRecord again;
  check(readRecord(output.getValue().toString(), again), "the written text parses");
  check(again == record, "the written text reads back the same record");
  return 0;
}
