#include "chain/CheckpointTable.h"

#include <stdexcept>
#include <vector>

#include <boost/regex.hpp>

#include "common/PathTools.h"

namespace Quorvane {

namespace {

// Enough to tell a good line (two fields) from a bad one; the rest is never looked at.
constexpr size_t MAX_FIELDS_NEEDED = 3;
// Bad indexes are quoted in the error, cut to this length.
constexpr size_t MAX_QUOTED_LENGTH = 64;

std::vector<std::string> splitText(const std::string& text, const boost::regex& separator, size_t maxParts) {
  std::vector<std::string> parts;
  boost::sregex_token_iterator part(text.begin(), text.end(), separator, -1);
  for (boost::sregex_token_iterator end; part != end && parts.size() < maxParts; ++part) {
    parts.push_back(*part);
  }

  return parts;
}

std::string quoted(const std::string& field) {
  if (field.size() <= MAX_QUOTED_LENGTH) {
    return "\"" + field + "\"";
  }

  return "\"" + field.substr(0, MAX_QUOTED_LENGTH) + "...\"";
}

// A decimal integer as the standard conversion reads it: leading blanks skipped, a sign
// allowed, digits up to the first other character.
int checkpointIndex(const std::string& field, const std::string& sourceName) {
  try {
    return std::stoi(field);
  } catch (const std::out_of_range&) {
    throw std::out_of_range("Checkpoint index out of range in " + sourceName + ": " + quoted(field));
  } catch (const std::invalid_argument&) {
    throw std::invalid_argument("Checkpoint index is not a number in " + sourceName + ": " + quoted(field));
  }
}

}

bool CheckpointTable::loadFromCsvFile(const std::string& fileName) {
  std::string text;
  if (!Common::loadFileToText(fileName, text)) {
    m_logger(Logging::ERROR, Logging::BRIGHT_RED) << "Could not load checkpoints file: " << fileName;
    return false;
  }

  return loadFromCsvText(text, fileName);
}

bool CheckpointTable::loadFromCsvText(const std::string& text, const std::string& sourceName) {
  std::string content = text.substr(0, text.find('\0'));
  size_t count = 0;
  boost::sregex_token_iterator line(content.begin(), content.end(), lineSeparator(), -1);
  for (boost::sregex_token_iterator end; line != end; ++line) {
    std::vector<std::string> fields = splitText(*line, fieldSeparator(), MAX_FIELDS_NEEDED);
    if (fields.size() != 2) {
      m_logger(Logging::ERROR, Logging::BRIGHT_RED) << "Invalid checkpoint file format";
      return false;
    }

    int index = checkpointIndex(fields[0], sourceName);
    // A negative index would otherwise wrap to one near 2^32 and guard a block that never
    // comes.
    if (index < 0) {
      m_logger(Logging::ERROR, Logging::BRIGHT_RED) << "Invalid checkpoint file format";
      return false;
    }

    if (!addFromText(static_cast<uint32_t>(index), fields[1])) {
      return false;
    }

    ++count;
  }

  m_logger(Logging::INFO) << "Loaded " << count << " checkpoints from " << sourceName;
  return true;
}

} // namespace Quorvane
