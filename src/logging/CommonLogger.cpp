/*
 * Decides whether a message passes, puts the expanded pattern in front of it and hands the result
 * to a virtual output method. The call operator checks level and category first, so a refused
 * message costs no formatting; prefixed then builds one string, to which the pattern helpers
 * append directly, and writeText receives it whole.
 */
#include "logging/CommonLogger.h"

#include <boost/date_time/posix_time/posix_time.hpp>

namespace Logging {

namespace {

constexpr std::string_view LEVEL_NAMES[] = {"FATAL", "ERROR", "WARNING", "INFO", "DEBUG", "TRACE"};
// The length of WARNING, the longest name. A longer name in the table needs a larger width, since
// the padding is an unsigned subtraction that would wrap round.
constexpr size_t LEVEL_NAME_WIDTH = 7;

// A level from outside the enumeration takes the name of the nearest one.
std::string_view levelName(LogLevel level) {
  if (level < FATAL) {
    return LEVEL_NAMES[FATAL];
  }

  if (level > TRACE) {
    return LEVEL_NAMES[TRACE];
  }

  return LEVEL_NAMES[level];
}

constexpr std::string_view MONTH_NAMES[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Digits come out lowest first, are padded with zeros and then copied backwards: 7 at width 2 is
// stored as '7', '0' and appended as 07. A value wider than the width is written in full. The
// buffer fits the largest 64-bit value, 20 digits, so the width must not exceed 20.
void appendDigits(std::string& text, uint64_t value, size_t width) {
  char digits[20];
  size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);

  for (; count < width; ++count) {
    digits[count] = '0';
  }

  while (count > 0) {
    text += digits[--count];
  }
}

// Formats by hand what Boost's simple string forms give ("%Y-%b-%d" and "%O:%M:%S%F"):
// a prefix per message is too hot a path for its stream-based formatters.
void appendDate(std::string& text, const boost::posix_time::ptime& time) {
  // Not-a-date and infinite times have no calendar fields to take apart, so Boost names them.
  if (time.is_special()) {
    text += boost::gregorian::to_simple_string(time.date());
    return;
  }

  auto date = time.date().year_month_day();
  appendDigits(text, date.year, 4);
  text += '-';
  // Boost counts months from 1, the table from 0.
  text += MONTH_NAMES[date.month - 1];
  text += '-';
  appendDigits(text, date.day, 2);
}

void appendTime(std::string& text, const boost::posix_time::ptime& time) {
  if (time.is_special()) {
    text += boost::posix_time::to_simple_string(time.time_of_day());
    return;
  }

  auto timeOfDay = time.time_of_day();
  appendDigits(text, static_cast<uint64_t>(timeOfDay.hours()), 2);
  text += ':';
  appendDigits(text, static_cast<uint64_t>(timeOfDay.minutes()), 2);
  text += ':';
  appendDigits(text, static_cast<uint64_t>(timeOfDay.seconds()), 2);
  auto fraction = timeOfDay.fractional_seconds();
  if (fraction != 0) {
    text += '.';
    // The zeros in front matter: with six fractional digits a fraction of 1234 must read .001234.
    appendDigits(text, static_cast<uint64_t>(fraction),
                 static_cast<size_t>(boost::posix_time::time_duration::num_fractional_digits()));
  }
}

void expandPattern(std::string& text, const std::string& pattern, const std::string& category, LogLevel level,
                   const boost::posix_time::ptime& time) {
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%') {
      text += pattern[i];
      continue;
    }

    // Steps onto the character after the percent sign; a lone one at the end of the pattern is
    // dropped.
    if (++i == pattern.size()) {
      break;
    }

    switch (pattern[i]) {
    case 'C':
      // Goes to the output and not back into the pattern, so a percent sign in a category is not
      // expanded.
      text += category;
      break;
    case 'D':
      appendDate(text, time);
      break;
    case 'T':
      appendTime(text, time);
      break;
    case 'L': {
      std::string_view name = levelName(level);
      text += name;
      text.append(LEVEL_NAME_WIDTH - name.size(), ' ');
      break;
    }
    default:
      text += pattern[i];
      break;
    }
  }
}

}

CommonLogger::CommonLogger(LogLevel levelLimit) : levelLimit(levelLimit), pattern("%D %T %L [%C] ") {
}

void CommonLogger::operator()(const std::string& category, LogLevel level, const boost::posix_time::ptime& time,
                              const std::string& body) {
  if (!isAccepted(category, level)) {
    return;
  }

  writeText(prefixed(category, level, time, body));
}

std::string CommonLogger::prefixed(const std::string& category, LogLevel level, const boost::posix_time::ptime& time,
                                   const std::string& body) const {
  if (pattern.empty()) {
    return body;
  }

  // For a body that starts with the RED tag the closing delimiter is at index 4, so the prefix
  // goes in at 5. A first delimiter that is not closed leaves the prefix at 0.
  size_t prefixAt = 0;
  if (!body.empty() && body.front() == COLOR_DELIMITER) {
    size_t tagEnd = body.find(COLOR_DELIMITER, 1);
    if (tagEnd != std::string::npos) {
      prefixAt = tagEnd + 1;
    }
  }

  std::string text;
  text.reserve(body.size() + pattern.size() + category.size() + 32);
  text.append(body, 0, prefixAt);
  expandPattern(text, pattern, category, level, time);
  text.append(body, prefixAt, std::string::npos);
  return text;
}

void CommonLogger::enableCategory(const std::string& category) {
  disabledCategories.erase(category);
}

void CommonLogger::disableCategory(const std::string& category) {
  disabledCategories.insert(category);
}

void CommonLogger::setLevelLimit(LogLevel levelLimit) {
  // Relaxed order is enough because no other data is published through the limit.
  this->levelLimit.store(levelLimit, std::memory_order_relaxed);
}

void CommonLogger::setPattern(const std::string& pattern) {
  this->pattern = pattern;
}

bool CommonLogger::acceptsLevel(LogLevel level) const {
  return level <= levelLimit.load(std::memory_order_relaxed);
}

// The caller may already hold a derived logger's lock: LoggerManager delivers under
// reconfigureLock, and its acceptsLevel would take that mutex again. The qualified call below
// avoids the virtual one.
bool CommonLogger::isAccepted(const std::string& category, LogLevel level) const {
  // This logger's own limit, not what a group's override adds to it.
  return CommonLogger::acceptsLevel(level) && disabledCategories.count(category) == 0;
}

void CommonLogger::writeText(const std::string&) {
}

}
