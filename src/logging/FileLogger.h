#pragma once

#include <fstream>
#include <string>

#include "logging/StreamLogger.h"

namespace Logging {

// A stream logger that owns its stream: a file, appended to. Open it before other threads
// log through it.
class FileLogger : public StreamLogger {
public:
  explicit FileLogger(LogLevel levelLimit);

  // Opens the file for appending, creating it readable by its owner only when missing, and
  // writes into it from then on. Returns false when it cannot be opened; the logger then
  // writes nothing. Never throws.
  bool open(const std::string& fileName);

private:
  std::ofstream fileStream;
};

// The warning a program gives at its start when its log file can be read by other users
// (the file holds addresses, keys and amounts); empty when it cannot.
std::string readableLogFileWarning(const std::string& fileName);

}
