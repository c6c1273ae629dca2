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

protected:
  void writeText(const std::string& text) override;

private:
  std::mutex mutex;
};

}
