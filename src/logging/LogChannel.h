#pragma once

#include <string>
#include <string_view>

#include "logging/LogStatement.h"

namespace Logging {

// What a component logs through: a logger and the component's category. A statement reads
//   logger(ERROR, BRIGHT_RED) << "Failed to load " << name;
// and sends one line when it ends; a level the logger cannot write costs only the check. The
// logger is not owned and must outlive the channel.
class LogChannel {
public:
  LogChannel(ILogger& logger, const std::string& category);

  LogStatement operator()(LogLevel level, std::string_view color = DEFAULT) const;

private:
  ILogger& logger;
  const std::string category;
};

}
