#pragma once

#include <string>

namespace Logging {
class LogChannel;
}

namespace Quorvane {

class CheckpointTable;

// Fills the table with the checkpoints a node starts with, by its "load-checkpoints" value:
// none for an empty value or on the test network (without a word), the built-in list for
// "default", otherwise the CSV file the value names. Logs what it loads through the caller's
// channel; throws std::runtime_error "Failed to load checkpoints" when the file does not load.
void chooseCheckpoints(CheckpointTable& checkpoints, const std::string& option, bool testnet,
                       const Logging::LogChannel& log);

} // namespace Quorvane
