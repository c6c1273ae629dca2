#pragma once

#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

#include <boost/date_time/posix_time/ptime.hpp>

#include "logging/ILogger.h"

namespace Logging {

// One log statement: a stream that collects text and hands it to the logger on each flush
// (std::endl included) and, if anything is still unsent, with a final line feed when it is
// destroyed. Every message sent by one statement carries the time at which it was made;
// text after a flush goes out in the DEFAULT colour. Lives for one statement on one thread.
class LoggerMessage : private std::streambuf, public std::ostream {
public:
  // `color` is one of the colour tags; the text starts with it.
  LoggerMessage(ILogger& logger, const std::string& category, LogLevel level, std::string_view color);
  ~LoggerMessage() override;

  LoggerMessage(const LoggerMessage&) = delete;
  LoggerMessage& operator=(const LoggerMessage&) = delete;

private:
  using int_type = std::streambuf::int_type;
  using traits_type = std::streambuf::traits_type;

  // No put area: every character arrives through these two.
  int_type overflow(int_type character) override;
  std::streamsize xsputn(const char* characters, std::streamsize count) override;
  int sync() override;

  void send();

  std::string message;
  const std::string category;
  const LogLevel level;
  ILogger& logger;
  const boost::posix_time::ptime timestamp;
  bool textPending;
};

}
