#include "chain/CheckpointTable.h"

#include <boost/regex.hpp>

#include "common/StringTools.h"

namespace Quorvane {

CheckpointTable::CheckpointTable(Logging::ILogger& logger) : m_logger(logger, "checkpoints") {
}

bool CheckpointTable::addFromText(uint32_t index, const std::string& hashHex) {
  Crypto::Hash hash;
  size_t size = 0;
  if (!Common::fromHex(hashHex, hash.data, sizeof(hash.data), size) || size != sizeof(hash.data)) {
    m_logger(Logging::ERROR, Logging::BRIGHT_RED) << "INVALID HASH IN CHECKPOINTS!";
    return false;
  }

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
        << "CHECKPOINT FAILED FOR HEIGHT " << index << ". EXPECTED HASH: " << Common::toHex(point->second.data, sizeof(point->second.data))
        << ", FETCHED HASH: " << Common::toHex(hash.data, sizeof(hash.data));
    return false;
  }

  if (index % 100 == 0) {
    m_logger(Logging::INFO, Logging::BRIGHT_GREEN)
        << "CHECKPOINT PASSED FOR INDEX " << index << " " << Common::toHex(hash.data, sizeof(hash.data));
  }

  return true;
}

bool CheckpointTable::checkBlock(uint32_t index, const Crypto::Hash& hash) const {
  bool isCheckpoint;
  return checkBlock(index, hash, isCheckpoint);
}

bool CheckpointTable::isInCheckpointZone(uint32_t index) const {
  return !m_points.empty() && index <= m_points.rbegin()->first;
}

const boost::regex& CheckpointTable::lineSeparator() {
  static const boost::regex pattern(R"(\r\n|\n\r|\n|\r)");
  return pattern;
}

const boost::regex& CheckpointTable::fieldSeparator() {
  static const boost::regex pattern(R"(,(?=(?:[^"]*"[^"]*")*(?![^"]*")))");
  return pattern;
}

} // namespace Quorvane
