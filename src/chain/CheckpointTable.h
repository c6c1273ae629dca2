#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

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

  // Adds the checkpoints of a CSV file, one "index,hash" per line (see loadFromCsvText).
  // False, with an ERROR line, when the file cannot be read or a line is refused.
  bool loadFromCsvFile(const std::string& fileName);
  // The same for text in memory; `sourceName` names it in the log lines. Lines end at CR LF,
  // LF CR, LF or CR, the text at its first zero byte. A line is refused (false) unless it has
  // exactly two fields, a non-negative index and a hash that addFromText takes; lines before
  // it stay added. An index that is not a number or does not fit 31 bits throws
  // std::invalid_argument or std::out_of_range.
  bool loadFromCsvText(const std::string& text, const std::string& sourceName);

  // True when the index has no checkpoint or its checkpoint matches the hash.
  bool checkBlock(uint32_t index, const Crypto::Hash& hash, bool& isCheckpoint) const;
  bool checkBlock(uint32_t index, const Crypto::Hash& hash) const;

  // True up to and including the last checkpoint's index.
  bool isInCheckpointZone(uint32_t index) const;

  // The checkpoint text split at its line separators ("\r\n", "\n\r", "\n" or "\r", the
  // longer forms first), and a line split at its commas outside double quotes (a comma with an
  // even number of quotes after it on the line). Every piece before a separator is kept, even
  // an empty one; the text after the last separator only when it is not empty. Linear in the
  // text's length; they never throw but for memory.
  static std::vector<std::string> lineSeparator(std::string_view text);
  static std::vector<std::string> fieldSeparator(std::string_view line);

  // The index field of a checkpoint line read as a signed 32-bit decimal number taken as
  // unsigned: leading white space is skipped, a sign is allowed and reading stops at the first
  // character that is not a digit. Throws std::invalid_argument when the field holds no number
  // and std::out_of_range when the number does not fit; a number is never cut to fit.
  static uint32_t indexFromField(std::string_view field);

private:
  std::map<uint32_t, Crypto::Hash> m_points;
  mutable Logging::LogChannel m_logger;
};

} // namespace Quorvane
