/*
 * Two in-memory sinks let a test read back what was logged: one stores the arguments of each call,
 * the other the text that reaches writeText. Both append to public vectors in call order and take
 * no lock, so concurrent callers must bring their own.
 */
#pragma once

#include <string>
#include <vector>

#include <boost/date_time/posix_time/ptime.hpp>

#include "logging/CommonLogger.h"

namespace Tests {

// The field order matters, because operator() fills this struct by position from a braced list.
struct LoggedMessage {
  std::string category;
  Logging::LogLevel level;
  boost::posix_time::ptime time;
  std::string body;
};

// Keeps every call it receives, unfiltered.
class RecordingLogger : public Logging::ILogger {
public:
  void operator()(const std::string& category, Logging::LogLevel level, const boost::posix_time::ptime& time,
    const std::string& body) override {
    messages.push_back({category, level, time, body});
  }

  void enableCategory(const std::string&) override {
  }

  void disableCategory(const std::string&) override {
  }

  void setLevelLimit(Logging::LogLevel) override {
  }

  std::vector<LoggedMessage> messages;
};

// A CommonLogger that keeps the finished texts, prefix and colour tags included.
class TextRecordingLogger : public Logging::CommonLogger {
public:
  explicit TextRecordingLogger(Logging::LogLevel levelLimit) : CommonLogger(levelLimit) {
  }

  std::vector<std::string> texts;

protected:
  void writeText(const std::string& text) override {
    texts.push_back(text);
  }
};

}
