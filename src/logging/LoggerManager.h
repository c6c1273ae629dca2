#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "common/JsonValue.h"
#include "logging/LoggerGroup.h"

namespace Logging {

// The logger a program configures from a JSON document: a group that creates, owns and
// replaces its console and file members. Members added from outside with addLogger are
// never destroyed by it.
//
// The document: {"globalLevel": int (default 5), "globalDisabledCategories": [names],
// "loggers": [{"type": "console" | "file", "level": int (default 3), "filename": text (file
// only), "pattern": text, "disabledCategories": [names]}, ...]}.
//
// Any thread may log through it: messages, and so every member's output, are serialized by
// the same lock that applyConfiguration holds, so no message sees a half-built member list.
// setLevelLimit may be called while others log; category changes take the lock as well.
class LoggerManager : public LoggerGroup {
public:
  // No members, level limit DEBUG: every message is dropped until it is configured.
  LoggerManager();
  ~LoggerManager();

  LoggerManager(const LoggerManager&) = delete;
  LoggerManager& operator=(const LoggerManager&) = delete;

  // Destroys the owned members, forgets the others and builds the members the document
  // describes. A malformed document throws std::runtime_error; the members built before the
  // fault stay attached, while the global level and categories stay as they were.
  void applyConfiguration(const Common::JsonValue& configuration);

  void operator()(const std::string& category, LogLevel level, const boost::posix_time::ptime& time,
                  const std::string& body) override;
  bool acceptsLevel(LogLevel level) const override;
  void enableCategory(const std::string& category) override;
  void disableCategory(const std::string& category) override;

private:
  // Members in configuration order; shared_ptr because the loggers' destructors are reached
  // only through their own types.
  std::vector<std::shared_ptr<CommonLogger>> ownedLoggers;
  mutable std::mutex reconfigureLock;
};

}
