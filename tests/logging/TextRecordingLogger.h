#pragma once

#include <string>
#include <vector>

#include "logging/CommonLogger.h"

namespace Tests {

// A CommonLogger that keeps the finished texts, prefix and colour tags included.
class TextRecordingLogger : public Logging::CommonLogger {
public:
  explicit TextRecordingLogger(Logging::LogLevel levelLimit) : CommonLogger(levelLimit) {}

  std::vector<std::string> texts;

protected:
  void writeText(const std::string& text) override { texts.push_back(text); }
};

}
