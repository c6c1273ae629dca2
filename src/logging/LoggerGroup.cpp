#include "logging/LoggerGroup.h"

namespace Logging {

LoggerGroup::LoggerGroup(LogLevel levelLimit) : CommonLogger(levelLimit) {
}

void LoggerGroup::addLogger(ILogger& logger) {
  loggers.push_back(&logger);
}

void LoggerGroup::removeLoggers() {
  loggers.clear();
}

void LoggerGroup::operator()(const std::string& category, LogLevel level, const boost::posix_time::ptime& time,
  const std::string& body) {
  if (!isAccepted(category, level)) {
    return;
  }

  for (ILogger* logger : loggers) {
    (*logger)(category, level, time, body);
  }
}

}
