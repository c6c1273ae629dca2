#pragma once

#include <mutex>

#include "logging/CommonLogger.h"

namespace Logging {

// Writes accepted messages to standard output, in colour when it is a terminal and without
// the colour tags otherwise (see renderConsoleText). Each message is written whole under the
// logger's mutex, so lines from several threads never interleave.
class ConsoleLogger : public CommonLogger {
public:
  explicit ConsoleLogger(LogLevel levelLimit);

  // Writes a program's own output (not a message) to standard output as it is, whole and
  // under the same mutex, so it never runs into a message logged from another thread.
  void writeOutput(const std::string& text);

protected:
  void writeText(const std::string& text) override;

private:
  std::mutex mutex;
};

}
