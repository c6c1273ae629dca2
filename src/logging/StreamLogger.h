#pragma once

#include <iosfwd>
#include <mutex>

#include "logging/CommonLogger.h"

namespace Logging {

// Writes accepted messages, without their colour tags, to an attached stream (a log file,
// for example) and flushes after each. Writes nothing while no stream is attached or the
// stream has failed. The stream is not owned and must outlive the logger or be replaced
// first. Each message is written whole under the logger's mutex.
class StreamLogger : public CommonLogger {
public:
  explicit StreamLogger(LogLevel levelLimit);

  void attachStream(std::ostream& stream);

protected:
  void writeText(const std::string& text) override;

private:
  std::ostream* stream;
  std::mutex mutex;
};

}
