// JSON text through the JSON value reader and the JSON serializer. A record it reads must
// write back to text that reads the same record (its real up to the written decimals).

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
  std::string written = output.getValue().toString();
  NamedRecord again;
  check(readRecord(written, again), "the written text parses");
  check(again.record == record.record, "the written text reads back the same record");
  // Reals are written with eleven decimals, so the double may lose digits once; what it
  // reads back as must write the same text again.
  JsonOutputStreamSerializer rewritten;
  serialize(again, rewritten);
  check(rewritten.getValue().toString() == written, "a record read back writes the same text");
  return 0;
}
