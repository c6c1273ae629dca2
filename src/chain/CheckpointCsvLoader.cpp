#include "chain/CheckpointTable.h"

#include "common/PathTools.h"

namespace Quorvane {

bool CheckpointTable::loadFromCsvFile(const std::string& fileName) {
  std::string text;
  if (!Common::loadFileToText(fileName, text)) {
    m_logger(Logging::ERROR, Logging::BRIGHT_RED) << "Could not load checkpoints file: " << fileName;
    return false;
  }

  return loadFromCsvText(text, fileName);
}

bool CheckpointTable::loadFromCsvText(const std::string& text, const std::string& sourceName) {
  std::string_view content(text.data(), std::min(text.size(), text.find('\0')));
  size_t count = 0;
  for (const std::string& line : lineSeparator(content)) {
    std::vector<std::string> fields = fieldSeparator(line);
    if (fields.size() != 2) {
      m_logger(Logging::ERROR, Logging::BRIGHT_RED) << "Invalid checkpoint file format";
      return false;
    }

    uint32_t index = indexFromField(fields[0]);
    // The field fits 31 bits or was refused, so an index with the top bit set was negative;
    // taken as it stands it would guard a block near 2^32 that never comes.
    if (static_cast<int32_t>(index) < 0) {
      m_logger(Logging::ERROR, Logging::BRIGHT_RED) << "Invalid checkpoint file format";
      return false;
    }

    if (!addFromText(index, fields[1])) {
      return false;
    }

    ++count;
  }

  m_logger(Logging::INFO) << "Loaded " << count << " checkpoints from " << sourceName;
  return true;
}

} // namespace Quorvane
