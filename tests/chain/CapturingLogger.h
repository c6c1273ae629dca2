/*
 * Appends each log call to a list in call order, so a test can run code against this logger and
 * then read the messages back.
 */
#pragma once

#include <string>
#include <vector>

#include "logging/ILogger.h"

namespace Quorvane {

// Keeps every message it receives, tags included, for tests to inspect.
class CapturingLogger : public Logging::ILogger {
public:
  struct Message {
    std::string category;
    Logging::LogLevel level;
    std::string body;
  };

  // The timestamp is not kept.
  void operator()(const std::string& category, Logging::LogLevel level, const boost::posix_time::ptime&,
                  const std::string& body) override {
    messages.push_back({category, level, body});
  }

  // Filtering calls have no effect, so disabled categories are still recorded.
  void enableCategory(const std::string&) override {}
  void disableCategory(const std::string&) override {}
  void setLevelLimit(Logging::LogLevel) override {}

  std::vector<Message> messages;
};

} // namespace Quorvane
