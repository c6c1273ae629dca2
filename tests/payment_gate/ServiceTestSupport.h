#pragma once

// What the wallet service tests share: a logger that keeps every line for inspection and a
// temporary folder of the test's own.

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "logging/ILogger.h"
#include "support/TemporaryFolder.h"

namespace ServiceTest {

// Collects every line at every level; the wallet engine may log from a worker thread.
class RecordingLogger : public Logging::ILogger {
public:
  void operator()(const std::string& category, Logging::LogLevel level, const boost::posix_time::ptime&,
      const std::string& body) override {
    std::lock_guard<std::mutex> lock(mutex);
    lines.push_back({level, category + " " + body});
  }
  void enableCategory(const std::string&) override {}
  void disableCategory(const std::string&) override {}
  void setLevelLimit(Logging::LogLevel) override {}

  bool has(Logging::LogLevel level, const std::string& text) const {
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& line : lines) {
      if (line.first == level && line.second.find(text) != std::string::npos) {
        return true;
      }
    }
    return false;
  }
  bool hasAnywhere(const std::string& text) const {
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& line : lines) {
      if (line.second.find(text) != std::string::npos) {
        return true;
      }
    }
    return false;
  }
  // The lines that hold the text, for a failure message.
  std::string linesWith(const std::string& text) const {
    std::lock_guard<std::mutex> lock(mutex);
    std::string result;
    for (const auto& line : lines) {
      if (line.second.find(text) != std::string::npos) {
        result += line.second + "\n";
      }
    }
    return result;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex);
    lines.clear();
  }

private:
  mutable std::mutex mutex;
  std::vector<std::pair<Logging::LogLevel, std::string>> lines;
};

// The tests' own folder.
class TemporaryFolder : public Tests::TemporaryFolder {
public:
  TemporaryFolder() : Tests::TemporaryFolder("service") {}
};

} // namespace ServiceTest
