#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include "common/StreamCapture.h"
#include "logging/ConsoleLogger.h"
#include "logging/LogChannel.h"
#include "logging/LoggerGroup.h"
#include "logging/StreamLogger.h"

using namespace Logging;

namespace {

// A program's set-up: one group, a console logger and a file logger with the programs'
// pattern, components logging through channels.
TEST(ConsoleAndFileTest, programLogsToConsoleAndFile) {
  if (Common::isStdoutTerminal()) {
    GTEST_SKIP() << "console output would carry colour sequences";
  }

  auto path = boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("vastrelon-log-%%%%%%%%.log");
  std::string consoleText;
  {
    std::ofstream file(path.string());
    ASSERT_TRUE(file.good());
    LoggerGroup group(TRACE);
    ConsoleLogger console(INFO);
    console.setPattern("%D %T %L ");
    StreamLogger fileLogger(DEBUG);
    fileLogger.setPattern("%D %T %L [%C] ");
    fileLogger.attachStream(file);
    group.addLogger(console);
    group.addLogger(fileLogger);

    Tests::StreamCapture capture(std::cout);
    LogChannel core(group, "Core");
    core(INFO, BRIGHT_WHITE) << "Loading blockchain...";
    core(DEBUG) << "BlockchainCache with start block index: " << 0 << " created";
    core(ERROR, BRIGHT_RED) << "Failed to load";
    consoleText = capture.text();
  }

  std::ifstream file(path.string());
  std::string fileText((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  boost::filesystem::remove(path);

  const std::string stamp = R"(\d{4}-[A-Z][a-z]{2}-\d{2} \d{2}:\d{2}:\d{2}(\.\d{6})? )";
  EXPECT_TRUE(std::regex_match(consoleText, std::regex(
    stamp + "INFO    Loading blockchain...\n" +
    stamp + "ERROR   Failed to load\n"))) << consoleText;
  EXPECT_TRUE(std::regex_match(fileText, std::regex(
    stamp + R"(INFO    \[Core\] Loading blockchain...\n)" +
    stamp + R"(DEBUG   \[Core\] BlockchainCache with start block index: 0 created\n)" +
    stamp + R"(ERROR   \[Core\] Failed to load\n)"))) << fileText;
}

}
