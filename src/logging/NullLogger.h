#pragma once

#include "logging/ILogger.h"

namespace Logging {

// Drops every message: for code that needs a logger where nobody reads the log. Holds no
// state, so any number of threads may log through one at once.
class NullLogger : public ILogger {
public:
  void operator()(const std::string&, LogLevel, const boost::posix_time::ptime&, const std::string&) override {}
  void enableCategory(const std::string&) override {}
  void disableCategory(const std::string&) override {}
  void setLevelLimit(LogLevel) override {}
};

}
