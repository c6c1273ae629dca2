#pragma once

#include <string>

#include "common/ConsoleTools.h"

namespace boost {
namespace posix_time {
class ptime;
}
}

namespace Logging {

enum LogLevel : int { FATAL = 0, ERROR = 1, WARNING = 2, INFO = 3, DEBUG = 4, TRACE = 5 };

using TextColor = Common::ConsoleColor;

// Colour tags: a colour name between two delimiters, written into message text so that any
// component can colour a line without knowing where it ends up. Console loggers turn them
// into colours, stream loggers drop them.
constexpr char COLOR_DELIMITER = '\x1F';

#define VASTRELON_COLOR_TAG(name) "\x1F" #name "\x1F"
inline constexpr char DEFAULT[] = VASTRELON_COLOR_TAG(DEFAULT);
inline constexpr char BLUE[] = VASTRELON_COLOR_TAG(BLUE);
inline constexpr char GREEN[] = VASTRELON_COLOR_TAG(GREEN);
inline constexpr char RED[] = VASTRELON_COLOR_TAG(RED);
inline constexpr char YELLOW[] = VASTRELON_COLOR_TAG(YELLOW);
inline constexpr char WHITE[] = VASTRELON_COLOR_TAG(WHITE);
inline constexpr char CYAN[] = VASTRELON_COLOR_TAG(CYAN);
inline constexpr char MAGENTA[] = VASTRELON_COLOR_TAG(MAGENTA);
inline constexpr char BRIGHT_BLUE[] = VASTRELON_COLOR_TAG(BRIGHT_BLUE);
inline constexpr char BRIGHT_GREEN[] = VASTRELON_COLOR_TAG(BRIGHT_GREEN);
inline constexpr char BRIGHT_RED[] = VASTRELON_COLOR_TAG(BRIGHT_RED);
inline constexpr char BRIGHT_YELLOW[] = VASTRELON_COLOR_TAG(BRIGHT_YELLOW);
inline constexpr char BRIGHT_WHITE[] = VASTRELON_COLOR_TAG(BRIGHT_WHITE);
inline constexpr char BRIGHT_CYAN[] = VASTRELON_COLOR_TAG(BRIGHT_CYAN);
inline constexpr char BRIGHT_MAGENTA[] = VASTRELON_COLOR_TAG(BRIGHT_MAGENTA);
#undef VASTRELON_COLOR_TAG

// Receives finished log messages. Loggers are destroyed through their own type, never
// through this interface, hence the protected destructor.
class ILogger {
public:
  // `time` is the local time at which the message was made, with microseconds.
  virtual void operator()(const std::string& category, LogLevel level, const boost::posix_time::ptime& time,
                          const std::string& body) = 0;
  virtual void enableCategory(const std::string& category) = 0;
  virtual void disableCategory(const std::string& category) = 0;
  // The highest level still accepted.
  virtual void setLevelLimit(LogLevel levelLimit) = 0;
  // False only when no message of this level could be written, whatever its category: a
  // statement then neither formats its text nor reads the clock. A logger that cannot tell
  // says true and filters in operator().
  virtual bool acceptsLevel(LogLevel) const { return true; }

protected:
  ~ILogger() = default;
};

}
