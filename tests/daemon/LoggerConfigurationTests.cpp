/*
 * Checks the logging configuration that the daemon builds from a level and a file path, first as
 * JSON text and then by its effect. The parameterised test applies it to a real LoggerManager,
 * logs one message at each level, and compares what arrived in the file and on the captured
 * console.
 */
#include "daemon/LoggerConfiguration.h"

#include <fstream>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "common/ConsoleTools.h"
#include "common/StreamCapture.h"
#include "logging/LogChannel.h"
#include "logging/LoggerManager.h"
#include "support/TemporaryFolder.h"

namespace {

using namespace Logging;

TEST(LoggerConfiguration, isTheNodesDocument) {
  // Both loggers stand at level 5, so globalLevel is what decides which messages are dropped.
  EXPECT_EQ(R"({"globalLevel":3,"loggers":[{"filename":"/var/log/node.log","level":5,"type":"file"},)"
            R"({"level":5,"pattern":"%D %T %L ","type":"console"}]})",
            Quorvane::buildLoggerConfiguration(3, "/var/log/node.log").toString());
}

struct LevelCase {
  unsigned logLevel;
  // Expected in logging order, from FATAL on. A logLevel of 2 gives global level 3, which lets the
  // four levels from FATAL to INFO through.
  std::vector<std::string> fileLevels;
};

class DaemonLogLevel : public ::testing::TestWithParam<LevelCase> {};

// "log-level" + 1 is the global level; the file keeps the category, the console does not.
TEST_P(DaemonLogLevel, decidesWhatReachesTheFileAndTheConsole) {
  Tests::TemporaryFolder directory("vastrelon-daemonlog");
  std::string path = directory.pathOf("vastrelond.log");
  Tests::StreamCapture console(std::cout);
  {
    // The inner scope destroys the manager before the file is read, so the file is closed and
    // complete.
    LoggerManager manager;
    manager.applyConfiguration(Quorvane::buildLoggerConfiguration(static_cast<int>(GetParam().logLevel + 1), path));
    LogChannel channel(manager, "daemon");
    for (int level = FATAL; level <= TRACE; ++level) {
      channel(static_cast<LogLevel>(level)) << "message";
    }
  }

  std::ifstream file(path);
  std::string line;
  std::vector<std::string> levels;
  const std::regex fileLine(R"(\d{4}-[A-Z][a-z]{2}-\d{2} \d{2}:\d{2}:\d{2}(\.\d{6})? ([A-Z]+) *\[daemon\] message)");
  while (std::getline(file, line)) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, fileLine)) << line;
    levels.push_back(match[2]);
  }
  EXPECT_EQ(GetParam().fileLevels, levels);

  // Placed after the file checks, so that those still run when the output is a terminal.
  if (Common::isStdoutTerminal()) {
    GTEST_SKIP() << "console output would carry colour sequences";
  }

  std::istringstream consoleText(console.text());
  size_t consoleLines = 0;
  const std::regex consoleLine(R"(\d{4}-[A-Z][a-z]{2}-\d{2} \d{2}:\d{2}:\d{2}(\.\d{6})? [A-Z]+ *message)");
  while (std::getline(consoleText, line)) {
    EXPECT_TRUE(std::regex_match(line, consoleLine)) << line;
    ++consoleLines;
  }
  EXPECT_EQ(GetParam().fileLevels.size(), consoleLines);
}

INSTANTIATE_TEST_SUITE_P(Levels, DaemonLogLevel,
                         ::testing::Values(LevelCase{0, {"FATAL", "ERROR"}},
                                           LevelCase{2, {"FATAL", "ERROR", "WARNING", "INFO"}},
                                           LevelCase{4, {"FATAL", "ERROR", "WARNING", "INFO", "DEBUG", "TRACE"}}));

}
