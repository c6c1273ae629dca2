#pragma once

#include <atomic>
#include <set>
#include <string>

#include "logging/ILogger.h"

namespace Logging {

// The filter and prefix rules shared by the writing loggers: a message is accepted when its
// level is at most the limit and its category is not disabled; an accepted message gets the
// expanded pattern in front (after a leading colour tag, so the prefix takes its colour) and
// goes to writeText.
//
// The pattern knows "%D" (date, 2018-Mar-05), "%T" (time, 14:03:07.123456, without the
// fraction when it is zero), "%L" (level name padded to 7) and "%C" (category); "%" before
// any other character gives that character.
//
// Configuration (categories, pattern) is read without a lock: set it up before other threads
// log through the logger and leave it alone while they do. The level limit alone may change
// while others log (a console command does so).
class CommonLogger : public ILogger {
public:
  void operator()(const std::string& category, LogLevel level, const boost::posix_time::ptime& time,
                  const std::string& body) override;
  void enableCategory(const std::string& category) override;
  void disableCategory(const std::string& category) override;
  void setLevelLimit(LogLevel levelLimit) override;
  bool acceptsLevel(LogLevel level) const override;

  void setPattern(const std::string& pattern);

protected:
  explicit CommonLogger(LogLevel levelLimit);
  ~CommonLogger() = default;

  bool isAccepted(const std::string& category, LogLevel level) const;
  // The message as writeText receives it: the expanded pattern in front of the body.
  std::string prefixed(const std::string& category, LogLevel level, const boost::posix_time::ptime& time,
                       const std::string& body) const;

  // Outputs one finished message; may be called from several threads at once.
  virtual void writeText(const std::string& text);

private:
  std::set<std::string> disabledCategories;
  std::atomic<LogLevel> levelLimit;
  std::string pattern;
};

}
