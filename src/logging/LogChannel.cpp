#include "logging/LogChannel.h"

namespace Logging {

LogChannel::LogChannel(ILogger& logger, const std::string& category) : logger(logger), category(category) {
}

LoggerMessage LogChannel::operator()(LogLevel level, std::string_view color) const {
  return LoggerMessage(logger, category, level, color);
}

}
