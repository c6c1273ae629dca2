#include <iostream>

#include "logging/ConsoleLogger.h"
#include "logging/LoggerGroup.h"
#include "miner/MinerManager.h"
#include "miner/MinerOptions.h"
#include "system/Dispatcher.h"

int main(int argc, char** argv) {
  try {
    Quorvane::MinerOptions options;
    options.parse(argc, argv);
    if (options.help) {
      options.printHelp();
      return 0;
    }

    Logging::LoggerGroup loggerGroup(Logging::DEBUG);
    Logging::ConsoleLogger consoleLogger(static_cast<Logging::LogLevel>(options.logLevel));
    loggerGroup.addLogger(consoleLogger);
    System::Dispatcher dispatcher;
    {
      Quorvane::MinerManager manager(dispatcher, options, loggerGroup);
      manager.run();
    }
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "Fatal: " << error.what() << std::endl;
    return 1;
  }
}
