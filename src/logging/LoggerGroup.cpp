/*
 * Passes a message on to several loggers once the group's own level and category filter lets it
 * through. The member list has no lock here, so changing it while others log needs one in the
 * derived class.
 */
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

bool LoggerGroup::acceptsLevel(LogLevel level) const {
  if (!CommonLogger::acceptsLevel(level)) {
    return false;
  }

  for (const ILogger* logger : loggers) {
    if (logger->acceptsLevel(level)) {
      return true;
    }
  }

  // A group without members refuses every level.
  return false;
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
