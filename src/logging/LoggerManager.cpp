/*
 * Builds console and file loggers from a JSON document and logs through them as a group. The
 * manager owns the loggers through shared pointers while the base group holds plain pointers to
 * the same objects, so both lists must change together. One mutex guards reconfiguration, category
 * changes and delivery; methods that hold it call the LoggerGroup versions by qualified name,
 * because the manager's overrides would lock it again.
 */
#include "logging/LoggerManager.h"

#include <stdexcept>

#include "logging/ConsoleLogger.h"
#include "logging/FileLogger.h"

namespace Logging {

namespace {

// Levels are cut to 32 bits without a range check: a limit above TRACE lets everything pass.
LogLevel levelFrom(const Common::JsonValue& value) {
  return static_cast<LogLevel>(static_cast<int32_t>(value.getInteger()));
}

// Builds one member from its description. The level is INFO when absent, a type other than console
// or file throws, and entries of disabledCategories that are not strings are skipped.
std::shared_ptr<CommonLogger> makeLogger(const Common::JsonValue& description) {
  if (!description.isObject()) {
    throw std::runtime_error("loggers element must be objects");
  }

  LogLevel level = INFO;
  if (description.contains("level")) {
    level = levelFrom(description("level"));
  }

  const std::string& type = description("type").getString();
  std::shared_ptr<CommonLogger> logger;
  if (type == "console") {
    logger = std::make_shared<ConsoleLogger>(level);
  } else if (type == "file") {
    const std::string& fileName = description("filename").getString();
    auto fileLogger = std::make_shared<FileLogger>(level);
    // A file that cannot be opened leaves a silent member, as the document asks for it; a
    // program that must refuse an unwritable log checks the file itself first.
    fileLogger->open(fileName);
    logger = fileLogger;
  } else {
    throw std::runtime_error("Unknown logger type: " + type);
  }

  // Without this key the pattern from the CommonLogger constructor stays; an empty one turns the
  // prefix off.
  if (description.contains("pattern")) {
    logger->setPattern(description("pattern").getString());
  }

  if (description.contains("disabledCategories")) {
    const Common::JsonValue& categories = description("disabledCategories");
    for (size_t i = 0; i < categories.size(); ++i) {
      if (categories[i].isString()) {
        logger->disableCategory(categories[i].getString());
      }
    }
  }

  return logger;
}

}

LoggerManager::LoggerManager() : LoggerGroup(DEBUG) {
}

LoggerManager::~LoggerManager() {
  // The group's plain pointers go first, so none is left pointing at a destroyed logger.
  removeLoggers();
  ownedLoggers.clear();
}

void LoggerManager::applyConfiguration(const Common::JsonValue& configuration) {
  // Held to the end, so other threads cannot log into a half-built member list.
  std::lock_guard<std::mutex> lock(reconfigureLock);
  removeLoggers();
  ownedLoggers.clear();

  // Without globalLevel the group passes everything up to TRACE and leaves the choice to each
  // member.
  LogLevel globalLevel = TRACE;
  if (configuration.contains("globalLevel")) {
    const Common::JsonValue& value = configuration("globalLevel");
    if (value.getType() != Common::JsonValue::INTEGER) {
      throw std::runtime_error("parameter globalLevel has wrong type");
    }

    globalLevel = levelFrom(value);
  }

  // Collected here and applied last, so a wrong type further on throws before a category is
  // disabled.
  std::vector<std::string> globalDisabledCategories;
  if (configuration.contains("globalDisabledCategories")) {
    const Common::JsonValue& categories = configuration("globalDisabledCategories");
    if (!categories.isArray()) {
      throw std::runtime_error("parameter globalDisabledCategories has wrong type");
    }

    for (size_t i = 0; i < categories.size(); ++i) {
      if (categories[i].isString()) {
        globalDisabledCategories.push_back(categories[i].getString());
      }
    }
  }

  if (!configuration.contains("loggers")) {
    throw std::runtime_error("loggers parameter missing");
  }

  const Common::JsonValue& loggers = configuration("loggers");
  if (!loggers.isArray()) {
    throw std::runtime_error("loggers parameter has wrong type");
  }

  for (size_t i = 0; i < loggers.size(); ++i) {
    std::shared_ptr<CommonLogger> logger = makeLogger(loggers[i]);
    // The shared pointer is stored because the group keeps only the address; without it the logger
    // would die at the end of this pass.
    ownedLoggers.push_back(logger);
    addLogger(*logger);
  }

  setLevelLimit(globalLevel);
  for (const std::string& category : globalDisabledCategories) {
    LoggerGroup::disableCategory(category);
  }
}

void LoggerManager::operator()(const std::string& category, LogLevel level, const boost::posix_time::ptime& time,
                               const std::string& body) {
  // Held while the members write, so a reconfiguration cannot destroy one in the middle of a
  // message. Messages from several threads therefore pass one at a time.
  std::lock_guard<std::mutex> lock(reconfigureLock);
  LoggerGroup::operator()(category, level, time, body);
}

// With a global limit of WARNING (2), an INFO statement (3) is refused before the lock, even if a
// member would take TRACE.
bool LoggerManager::acceptsLevel(LogLevel level) const {
  // The global limit turns most statements away without the lock; only those it lets pass
  // ask the members, whose list a reconfiguration may be rebuilding.
  if (!CommonLogger::acceptsLevel(level)) {
    return false;
  }

  std::lock_guard<std::mutex> lock(reconfigureLock);
  return LoggerGroup::acceptsLevel(level);
}

void LoggerManager::enableCategory(const std::string& category) {
  std::lock_guard<std::mutex> lock(reconfigureLock);
  LoggerGroup::enableCategory(category);
}

void LoggerManager::disableCategory(const std::string& category) {
  std::lock_guard<std::mutex> lock(reconfigureLock);
  LoggerGroup::disableCategory(category);
}

}
