/*
 * Checks the level once, up front, and returns either a live statement or one that discards its
 * input.
 */
#include "logging/LogChannel.h"

namespace Logging {

LogChannel::LogChannel(ILogger& logger, const std::string& category) : logger(logger), category(category) {
}

LogStatement LogChannel::operator()(LogLevel level, std::string_view color) const {
  if (!logger.acceptsLevel(level)) {
    return LogStatement();
  }

  return LogStatement(logger, category, level, color);
}

}
