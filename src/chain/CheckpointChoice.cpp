/*
 * Picks the source of the starting checkpoints from one option string and hands the entries to the
 * table, which does the parsing and checking itself.
 */
#include "chain/CheckpointChoice.h"

#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

#include "chain/CheckpointTable.h"
#include "logging/LogChannel.h"

namespace Quorvane {

namespace {

// The delivered configuration has no built-in checkpoints.
const std::vector<std::pair<uint32_t, const char*>> DEFAULT_CHECKPOINTS;

} // namespace

void chooseCheckpoints(CheckpointTable& checkpoints, const std::string& option, bool testnet,
                       const Logging::LogChannel& log) {
  if (option.empty() || testnet) {
    return;
  }

  log(Logging::INFO) << "Loading Checkpoints for faster initial sync...";
  if (option == "default") {
    for (const auto& checkpoint : DEFAULT_CHECKPOINTS) {
      checkpoints.addFromText(checkpoint.first, checkpoint.second);
    }
    log(Logging::INFO) << "Loaded " << DEFAULT_CHECKPOINTS.size() << " default checkpoints";
  } else if (!checkpoints.loadFromCsvFile(option)) {
    // The throw keeps a caller from going on with a table that may hold only the lines before a
    // refused one. Index errors thrown while parsing pass through unchanged.
    throw std::runtime_error("Failed to load checkpoints");
  }
}

} // namespace Quorvane
