#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/ptime.hpp>

#include "logging/ILogger.h"

namespace Tests {

struct LoggedMessage {
  std::string category;
  Logging::LogLevel level;
  boost::posix_time::ptime time;
  std::string body;
};

// Keeps every call it receives, unfiltered. Calls may come from any thread: the queries take
// the lock, while `messages` itself is read only once no other thread logs any more.
class RecordingLogger : public Logging::ILogger {
public:
  void operator()(const std::string& category, Logging::LogLevel level, const boost::posix_time::ptime& time,
                  const std::string& body) override {
    std::lock_guard<std::mutex> lock(mutex);
    messages.push_back({category, level, time, body});
  }

  void enableCategory(const std::string&) override {}

  void disableCategory(const std::string&) override {}

  void setLevelLimit(Logging::LogLevel) override {}

  // Whether a message of the level holds the text.
  bool has(Logging::LogLevel level, const std::string& text) const {
    std::lock_guard<std::mutex> lock(mutex);
    for (const LoggedMessage& message : messages) {
      if (message.level == level && message.body.find(text) != std::string::npos) {
        return true;
      }
    }
    return false;
  }

  // Whether a message of any level holds the text.
  bool hasAnywhere(const std::string& text) const { return count(text) != 0; }

  // How many messages hold the text.
  std::size_t count(const std::string& text) const {
    std::lock_guard<std::mutex> lock(mutex);
    std::size_t found = 0;
    for (const LoggedMessage& message : messages) {
      if (message.body.find(text) != std::string::npos) {
        ++found;
      }
    }
    return found;
  }

  // The messages that hold the text, one a line with their category, for a failure message.
  std::string linesWith(const std::string& text) const {
    std::lock_guard<std::mutex> lock(mutex);
    std::string result;
    for (const LoggedMessage& message : messages) {
      if (message.body.find(text) != std::string::npos) {
        result += message.category + " " + message.body + "\n";
      }
    }
    return result;
  }

  // Every message with its category, for a failure message.
  std::string all() const {
    std::lock_guard<std::mutex> lock(mutex);
    std::string text;
    for (const LoggedMessage& message : messages) {
      text += "[" + message.category + "] " + message.body;
    }
    return text;
  }

  void clear() {
    std::lock_guard<std::mutex> lock(mutex);
    messages.clear();
  }

  std::vector<LoggedMessage> messages;

private:
  mutable std::mutex mutex;
};

}
