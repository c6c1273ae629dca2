// Checkpoint file text through the loader. Any text either loads, is refused, or throws one
// of the index conversion errors; whatever it loads must be in the table afterwards.

#include <stdexcept>
#include <string>

#include "chain/CheckpointTable.h"
#include "logging/NullLogger.h"

namespace {} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  Logging::NullLogger logger;
  Quorvane::CheckpointTable table(logger);
  try {
    if (table.loadFromCsvText(text, "fuzz.csv") && text.find(',') != std::string::npos && !text.empty() &&
        text.front() != '\0') {
      // A loaded line put its index into the zone.
      std::string first = text.substr(0, text.find(','));
      int index = std::stoi(first);
      if (index < 0 || !table.isInCheckpointZone(static_cast<uint32_t>(index))) {
        __builtin_trap();
      }
    }
  } catch (const std::invalid_argument&) {
  } catch (const std::out_of_range&) {
  }

  return 0;
}
