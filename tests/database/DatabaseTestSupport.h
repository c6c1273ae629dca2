#pragma once

#include <string>
#include <vector>

#include "database/DataBaseConfig.h"
#include "logging/ILogger.h"
#include "support/TemporaryFolder.h"

namespace Quorvane {
namespace Testing {

// The database tests' own folder.
class TemporaryDirectory {
public:
  const std::string& path() const { return folder.path; }

private:
  Tests::TemporaryFolder folder{"vastrelon-db"};
};

// Small buffers and caches: tests write little, and many run at once.
inline DataBaseConfig makeTestDataBaseConfig(const std::string& dataDirectory) {
  DataBaseConfig config;
  config.setDataDir(dataDirectory);
  config.setDataDirDefaulted(false);
  config.setBackgroundThreadsCount(1);
  config.setMaxOpenFiles(50);
  config.setWriteBufferSize(uint64_t{4} << 20);
  config.setReadCacheSize(uint64_t{1} << 20);
  return config;
}

// Keeps every message, for tests that check log lines.
class RecordingDatabaseLogger : public Logging::ILogger {
public:
  struct Message {
    std::string category;
    Logging::LogLevel level;
    std::string body;
  };

  void operator()(const std::string& category, Logging::LogLevel level, const boost::posix_time::ptime&,
    const std::string& body) override {
    messages.push_back({category, level, body});
  }
  void enableCategory(const std::string&) override {}
  void disableCategory(const std::string&) override {}
  void setLevelLimit(Logging::LogLevel) override {}

  // Whether a message of that level holds the text.
  bool logged(Logging::LogLevel level, const std::string& text) const {
    for (const Message& message : messages) {
      if (message.level == level && message.body.find(text) != std::string::npos) {
        return true;
      }
    }
    return false;
  }

  std::vector<Message> messages;
};

} // namespace Testing
} // namespace Quorvane
