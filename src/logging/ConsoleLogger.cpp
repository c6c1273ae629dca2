#include "logging/ConsoleLogger.h"

#include <iostream>

#include "logging/ColorTags.h"

namespace Logging {

ConsoleLogger::ConsoleLogger(LogLevel levelLimit) : CommonLogger(levelLimit) {
}

void ConsoleLogger::writeText(const std::string& text) {
  // Colour sequences travel in the same write as the text, so they keep their order with it.
  std::string shown = renderConsoleText(text, Common::isStdoutTerminal());
  std::lock_guard<std::mutex> lock(mutex);
  std::cout.write(shown.data(), static_cast<std::streamsize>(shown.size()));
  std::cout.flush();
}

void ConsoleLogger::writeOutput(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex);
  std::cout.write(text.data(), static_cast<std::streamsize>(text.size()));
  std::cout.flush();
}

}
