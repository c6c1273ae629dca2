/*
 * Fills a log file up to an artificial size limit and checks that the logger carries on
 * afterwards, reporting the loss in the file and on std::cerr. A second test logs to a file that
 * never opened.
 */
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "logging/FileLogger.h"
#include "logging/LogChannel.h"
#include "support/FileSizeLimit.h"
#include "support/TemporaryFolder.h"

using namespace Logging;

namespace {

std::string contents(const std::string& file) {
  std::ifstream stream(file, std::ios::binary);
  std::ostringstream text;
  text << stream.rdbuf();
  return text.str();
}

TEST(FileLoggerTest, aRefusedWriteDoesNotEndTheLogAndTheLostLinesAreToldOnce) {
  Tests::TemporaryFolder folder("file-logger");
  const std::string path = folder.pathOf("node.log");
  FileLogger logger(TRACE);
  ASSERT_TRUE(logger.open(path));
  logger.setPattern("%L ");
  LogChannel log(logger, "c");
  std::ostringstream console;
  // Each way out has to put the old buffer back before console is destroyed, the skip included.
  std::streambuf* oldConsole = std::cerr.rdbuf(console.rdbuf());

  log(INFO) << "before";
  {
    // Room for 10 bytes of the next line: it is cut, and the two after it are refused.
    Tests::FileSizeLimit full(contents(path).size() + 10);
    if (!full.isSet()) {
      std::cerr.rdbuf(oldConsole);
      GTEST_SKIP() << "the file size limit cannot be set";
    }
    log(INFO) << "the line that is cut";
    log(INFO) << "lost";
    log(ERROR) << "lost too";
  }
  // The limit is gone, so this line brings out the notice first and then itself.
  log(INFO) << "after";
  log(INFO) << "and on";
  std::cerr.rdbuf(oldConsole);

  // The cut line counts as lost too, so one cut and two refused make 3. The padded level takes 8
  // of the 10 bytes, which leaves th, and a line feed then ends the stump before the notice.
  const std::string lost = "3 log lines were lost while " + path + " could not be written: File too large";
  EXPECT_EQ("INFO    before\nINFO    th\nWARNING " + lost + "\nINFO    after\nINFO    and on\n", contents(path));
  EXPECT_EQ("Cannot write to the log file " + path +
                ": File too large; its lines are counted until it can be written again\n" + lost + "\n",
            console.str());
}

TEST(FileLoggerTest, aLoggerWhoseFileDidNotOpenWritesNothingAndSaysNothing) {
  Tests::TemporaryFolder folder("file-logger");
  FileLogger logger(TRACE);
  // Nothing creates the folder named missing, so the open fails.
  EXPECT_FALSE(logger.open(folder.pathOf("missing/node.log")));
  std::ostringstream console;
  std::streambuf* oldConsole = std::cerr.rdbuf(console.rdbuf());
  LogChannel(logger, "c")(INFO) << "nowhere";
  std::cerr.rdbuf(oldConsole);
  EXPECT_EQ("", console.str());
}

}
