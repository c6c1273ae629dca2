/*
 * Keeps an ordered map from block index to the hash required there, and holds the parsing steps
 * that fill it from text. Text is cut into lines, a line into fields, and an index and a hex hash
 * end up in addFromText. Block checks then look an index up in that map, and its highest key marks
 * the end of the checkpoint zone.
 */
#include "chain/CheckpointTable.h"

#include <stdexcept>

#include "common/StringTools.h"

namespace Quorvane {

CheckpointTable::CheckpointTable(Logging::ILogger& logger) : m_logger(logger, "checkpoints") {
}

bool CheckpointTable::addFromText(uint32_t index, const std::string& hashHex) {
  Crypto::Hash hash;
  size_t size = 0;
  // Comparing the decoded size with the full hash size refuses hex that is valid but too short,
  // which would leave part of the hash unset.
  if (!Common::fromHex(hashHex, hash.data, sizeof(hash.data), size) || size != sizeof(hash.data)) {
    m_logger(Logging::ERROR, Logging::BRIGHT_RED) << "INVALID HASH IN CHECKPOINTS!";
    return false;
  }

  // emplace leaves an existing entry alone, so on a duplicate index the first hash stays in force.
  if (!m_points.emplace(index, hash).second) {
    m_logger(Logging::ERROR, Logging::BRIGHT_RED) << "CHECKPOINT ALREADY EXISTS!";
    return false;
  }

  return true;
}

bool CheckpointTable::checkBlock(uint32_t index, const Crypto::Hash& hash, bool& isCheckpoint) const {
  auto point = m_points.find(index);
  if (point == m_points.end()) {
    isCheckpoint = false;
    return true;
  }

  isCheckpoint = true;
  if (point->second != hash) {
    m_logger(Logging::WARNING, Logging::BRIGHT_YELLOW)
        << "CHECKPOINT FAILED FOR HEIGHT " << index
        << ". EXPECTED HASH: " << Common::toHex(point->second.data, sizeof(point->second.data))
        << ", FETCHED HASH: " << Common::toHex(hash.data, sizeof(hash.data));
    return false;
  }

  // Only indexes divisible by 100 log a pass, which keeps the log short during a sync; a mismatch
  // is logged at each index.
  if (index % 100 == 0) {
    m_logger(Logging::INFO, Logging::BRIGHT_GREEN)
        << "CHECKPOINT PASSED FOR INDEX " << index << " " << Common::toHex(hash.data, sizeof(hash.data));
  }

  return true;
}

bool CheckpointTable::checkBlock(uint32_t index, const Crypto::Hash& hash) const {
  // Needs no initial value, since the longer overload sets it on both of its paths.
  bool isCheckpoint;
  return checkBlock(index, hash, isCheckpoint);
}

bool CheckpointTable::isInCheckpointZone(uint32_t index) const {
  // The map is ordered by index, so its last key is the highest; the empty test must come first
  // because rbegin of an empty map cannot be read.
  return !m_points.empty() && index <= m_points.rbegin()->first;
}

std::vector<std::string> CheckpointTable::lineSeparator(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c != '\n' && c != '\r') {
      ++i;
      continue;
    }

    lines.emplace_back(text.substr(start, i - start));
    char pair = c == '\r' ? '\n' : '\r';
    // A two-character line end is consumed whole, while a repeated character counts as two ends:
    // "a\r\nb" gives "a" and "b", but "a\n\nb" gives "a", "" and "b".
    i += i + 1 < text.size() && text[i + 1] == pair ? 2 : 1;
    start = i;
  }

  if (start < text.size()) {
    lines.emplace_back(text.substr(start));
  }

  return lines;
}

std::vector<std::string> CheckpointTable::fieldSeparator(std::string_view line) {
  // A comma separates when the quotes after it are even in number, so one backward pass marks
  // the separating commas and one forward pass cuts there.
  std::vector<bool> separates(line.size(), false);
  // For 1,"a,b" the first comma has two quotes after it and separates, the second has one and does
  // not, so the fields are 1 and "a,b" with its quotes kept.
  bool evenQuotesAfter = true;
  for (size_t i = line.size(); i-- > 0;) {
    if (line[i] == '"') {
      evenQuotesAfter = !evenQuotesAfter;
    } else if (line[i] == ',') {
      separates[i] = evenQuotesAfter;
    }
  }

  std::vector<std::string> fields;
  size_t start = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    if (separates[i]) {
      fields.emplace_back(line.substr(start, i - start));
      start = i + 1;
    }
  }

  // A trailing comma adds no empty field: "5," yields the single field "5".
  if (start < line.size()) {
    fields.emplace_back(line.substr(start));
  }

  return fields;
}

uint32_t CheckpointTable::indexFromField(std::string_view field) {
  // Only the start of a field is quoted back: a field may be as long as the whole file.
  auto quoted = [&] { return "\"" + std::string(field.substr(0, 32)) + (field.size() > 32 ? "...\"" : "\""); };
  size_t i = 0;
  while (i < field.size() && (field[i] == ' ' || (field[i] >= '\t' && field[i] <= '\r'))) {
    ++i;
  }

  bool negative = false;
  if (i < field.size() && (field[i] == '+' || field[i] == '-')) {
    negative = field[i] == '-';
    ++i;
  }

  if (i == field.size() || field[i] < '0' || field[i] > '9') {
    throw std::invalid_argument("Checkpoint index is not a number: " + quoted());
  }

  // The magnitude is checked against the signed 32-bit range at every digit, so it never wraps.
  const uint64_t limit = negative ? uint64_t{1} << 31 : (uint64_t{1} << 31) - 1;
  uint64_t magnitude = 0;
  for (; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i) {
    magnitude = magnitude * 10 + static_cast<uint64_t>(field[i] - '0');
    // The magnitude was within the limit before this digit, so ten times it plus nine still fits
    // easily in 64 bits.
    if (magnitude > limit) {
      throw std::out_of_range("Checkpoint index is out of range: " + quoted());
    }
  }

  // The 64-bit step lets a magnitude of 2^31 be negated; "-1" comes out as 4294967295.
  int64_t value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  return static_cast<uint32_t>(static_cast<int32_t>(value));
}

} // namespace Quorvane
