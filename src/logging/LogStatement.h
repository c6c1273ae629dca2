#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "logging/LoggerMessage.h"

namespace Logging {

// What a log statement writes into: the message when its logger can write the level, and
// nothing at all otherwise, so that a statement below every logger's level costs the level
// check alone. No stream is built for it and no clock read; the values written into it are
// not formatted (those the statement computes as arguments still are). Lives for one
// statement, like the message it holds.
class LogStatement {
public:
  // A statement that discards what is written into it.
  LogStatement() = default;
  LogStatement(ILogger& logger, const std::string& category, LogLevel level, std::string_view color) {
    message.emplace(logger, category, level, color);
  }

  LogStatement(const LogStatement&) = delete;
  LogStatement& operator=(const LogStatement&) = delete;

  template <typename Value> LogStatement& operator<<(const Value& value) {
    if (message) {
      static_cast<std::ostream&>(*message) << value;
    }

    return *this;
  }

  // Manipulators such as std::endl, std::flush and std::hex, which are overloaded or
  // templates and so cannot be taken by the form above.
  LogStatement& operator<<(std::ostream& (*manipulator)(std::ostream&)) {
    if (message) {
      manipulator(*message);
    }

    return *this;
  }

  LogStatement& operator<<(std::ios_base& (*manipulator)(std::ios_base&)) {
    if (message) {
      manipulator(*message);
    }

    return *this;
  }

private:
  std::optional<LoggerMessage> message;
};

}
