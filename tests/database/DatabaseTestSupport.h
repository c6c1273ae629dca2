#pragma once

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "database/DataBaseConfig.h"
#include "logging/ILogger.h"

namespace Quorvane {
namespace Testing {

// A fresh directory under the system's temporary folder, removed with everything in it.
class TemporaryDirectory {
public:
  TemporaryDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vastrelon-db-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("cannot create a temporary directory");
    }
    directory = pattern;
  }

  ~TemporaryDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
  }

  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

  const std::string& path() const { return directory; }

private:
  std::string directory;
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

  // How many messages of any level hold the text.
  size_t countLogged(const std::string& text) const {
    size_t count = 0;
    for (const Message& message : messages) {
      count += message.body.find(text) != std::string::npos ? 1 : 0;
    }
    return count;
  }

  std::vector<Message> messages;
};

} // namespace Testing
} // namespace Quorvane
