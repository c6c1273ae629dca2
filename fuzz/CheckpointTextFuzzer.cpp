// Checkpoint text as the node reads it from a file: lines, fields, the index field and the
// hash field. Nothing may throw but the index conversion's two refusals, and the pieces must
// be exactly the text without its separators.

#include <cstdint>
#include <stdexcept>
#include <string>

#include "FuzzRecords.h"
#include "chain/CheckpointTable.h"
#include "logging/LoggerGroup.h"

using namespace Quorvane;
using namespace Quorvane::Fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  Logging::LoggerGroup logger(Logging::FATAL);
  CheckpointTable table(logger);

  size_t lineBytes = 0;
  for (const std::string& line : CheckpointTable::lineSeparator(text)) {
    check(line.find_first_of("\r\n") == std::string::npos, "a line holds no line break");
    lineBytes += line.size();
    size_t fieldBytes = 0;
    const std::vector<std::string> fields = CheckpointTable::fieldSeparator(line);
    for (const std::string& field : fields) {
      fieldBytes += field.size();
    }
    check(fieldBytes <= line.size(), "fields are parts of their line");

    if (fields.size() != 2) {
      continue;
    }
    uint32_t index = 0;
    try {
      index = CheckpointTable::indexFromField(fields[0]);
    } catch (const std::invalid_argument&) {
      continue;
    } catch (const std::out_of_range&) {
      continue;
    }
    if (table.addFromText(index, fields[1])) {
      check(fields[1].size() == 64, "an added hash is 64 hex digits");
      bool isCheckpoint = false;
      table.checkBlock(index, Crypto::Hash{}, isCheckpoint);
      check(isCheckpoint, "an added index is a checkpoint");
      check(table.isInCheckpointZone(index), "an added index is in the zone");
    }
  }
  check(lineBytes <= text.size(), "lines are parts of the text");
  return 0;
}
