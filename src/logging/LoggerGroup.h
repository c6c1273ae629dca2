#pragma once

#include <vector>

#include "logging/CommonLogger.h"

namespace Logging {

// Hands each message it accepts, unformatted, to every member in the order they were added;
// each member then filters and prefixes it by its own rules. Members are not owned and must
// outlive the group. Add members before other threads log through the group.
class LoggerGroup : public CommonLogger {
public:
  explicit LoggerGroup(LogLevel levelLimit);

  // A logger added twice receives each message twice.
  void addLogger(ILogger& logger);

  void operator()(const std::string& category, LogLevel level, const boost::posix_time::ptime& time,
                  const std::string& body) override;
  // A level passes when the group takes it and at least one member does.
  bool acceptsLevel(LogLevel level) const override;

protected:
  // Forgets every member, without destroying any.
  void removeLoggers();

private:
  std::vector<ILogger*> loggers;
};

}
