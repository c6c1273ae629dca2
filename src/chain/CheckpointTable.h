#pragma once

#include <cstdint>
#include <map>
#include <string>

#include <boost/regex_fwd.hpp>

#include "crypto/CryptoTypes.h"
#include "logging/LogChannel.h"

namespace Quorvane {

// The block hashes that given block indexes must have. Filled during start-up, before the chain
// loads, and only read afterwards, from the Core's thread; no locking.
class CheckpointTable {
public:
  explicit CheckpointTable(Logging::ILogger& logger);

  // The hash as 64 hex digits; false (with an ERROR line) for bad hex or an index already present.
  bool addFromText(uint32_t index, const std::string& hashHex);

  // True when the index has no checkpoint or its checkpoint matches the hash.
  bool checkBlock(uint32_t index, const Crypto::Hash& hash, bool& isCheckpoint) const;
  bool checkBlock(uint32_t index, const Crypto::Hash& hash) const;

  // True up to and including the last checkpoint's index.
  bool isInCheckpointZone(uint32_t index) const;

  // The patterns of the checkpoint text: line breaks, and commas outside double quotes.
  static const boost::regex& lineSeparator();
  static const boost::regex& fieldSeparator();

private:
  std::map<uint32_t, Crypto::Hash> m_points;
  mutable Logging::LogChannel m_logger;
};

} // namespace Quorvane
