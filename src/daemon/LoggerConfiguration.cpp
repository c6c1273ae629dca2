/*
 * Assembles the logger settings as a JSON object with a global level and an array of two loggers,
 * one for a file and one for the console.
 */
#include "daemon/LoggerConfiguration.h"

namespace Quorvane {

Common::JsonValue buildLoggerConfiguration(int globalLevel, const std::string& logFilePath) {
  Common::JsonValue configuration(Common::JsonValue::OBJECT);
  configuration.insert("globalLevel", static_cast<Common::JsonValue::Integer>(globalLevel));

  // The reference points into the configuration, so the loggers pushed below land in the returned
  // document without a second insert.
  Common::JsonValue& loggers = configuration.insert("loggers", Common::JsonValue(Common::JsonValue::ARRAY));

  Common::JsonValue fileLogger(Common::JsonValue::OBJECT);
  fileLogger.insert("type", "file");
  fileLogger.insert("filename", logFilePath);
  fileLogger.insert("level", static_cast<Common::JsonValue::Integer>(5));
  // Each logger is complete before it is moved into the array and is not touched afterwards.
  loggers.pushBack(std::move(fileLogger));

  Common::JsonValue consoleLogger(Common::JsonValue::OBJECT);
  consoleLogger.insert("type", "console");
  consoleLogger.insert("level", static_cast<Common::JsonValue::Integer>(5));
  consoleLogger.insert("pattern", "%D %T %L ");
  loggers.pushBack(std::move(consoleLogger));

  return configuration;
}

}
