#include <iostream>
#include <string>

#include "common/CommandLine.h"
#include "logging/ConsoleLogger.h"
#include "logging/LoggerGroup.h"
#include "miner/MinerManager.h"
#include "miner/MinerOptions.h"
#include "system/Dispatcher.h"

int main(int argc, char** argv) {
  try {
    Quorvane::MinerOptions options;
    try {
      options.parse(argc, argv);
    } catch (const Common::OptionError& error) {
      std::cerr << Common::optionErrorText(error.what()) << std::endl;
      return 1;
    } catch (const boost::program_options::error& error) {
      std::cerr << Common::optionErrorText(error.what()) << std::endl;
      return 1;
    }
    if (options.help) {
      options.printHelp();
      return 0;
    }
    if (options.version) {
      options.printVersion();
      return 0;
    }

    Logging::LoggerGroup loggerGroup(Logging::DEBUG);
    Logging::ConsoleLogger consoleLogger(static_cast<Logging::LogLevel>(options.logLevel));
    loggerGroup.addLogger(consoleLogger);
    System::Dispatcher dispatcher;
    {
      // Whatever the log level, the user learns of each block found and of the node's answer;
      // the lines go out whole beside the log lines of the search threads.
      Quorvane::MinerManager manager(dispatcher, options, loggerGroup, [&consoleLogger](const std::string& line) {
        consoleLogger.writeOutput(line + "\n");
      });
      manager.run();
    }
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "Fatal: " << error.what() << std::endl;
    return 1;
  }
}
