#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "common/AppendFile.h"
#include "logging/StreamLogger.h"

namespace Logging {

// A stream logger that owns its file, appended to. Open it before other threads log through
// it. A write the system refuses (a full disk) does not end the log: the lines are counted,
// every later message tries again, and the first one the file takes is preceded by a
// WARNING line with the count and the reason, also written to standard error. The start of
// the outage is said once on standard error as well.
class FileLogger : public StreamLogger {
public:
  explicit FileLogger(LogLevel levelLimit);

  // Opens the file for appending, creating it readable by its owner only when missing, and
  // writes into it from then on. Returns false when it cannot be opened; the logger then
  // writes nothing. Never throws.
  bool open(const std::string& fileName);

protected:
  void writeText(const std::string& text) override;

private:
  // False when the text did not go whole; the start of an outage is told on standard error.
  bool writeWhole(const std::string& text);

  std::mutex mutex;
  Common::AppendFile file;
  std::string fileName;
  // Messages not written whole since the file last took one.
  uint64_t lostLines = 0;
  // A refused write left part of a line at the file's end.
  bool lineCut = false;
  std::string lostReason;
};

// The warning a program gives at its start when its log file can be read by other users
// (the file holds addresses, keys and amounts); empty when it cannot.
std::string readableLogFileWarning(const std::string& fileName);

}
