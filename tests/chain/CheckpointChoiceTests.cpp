/*
 * Feeds chooseCheckpoints the option values a start can carry and judges each by the log it leaves
 * and the checkpoints the table then knows. One RecordingLogger backs both the table and the
 * channel, so an empty message list proves that neither spoke. A file that cannot be loaded has to
 * surface as an exception, which is how the caller learns that the start must stop.
 */
#include "chain/CheckpointChoice.h"

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "chain/CheckpointTable.h"
#include "logging/LogChannel.h"
#include "support/RecordingLogger.h"
#include "support/TemporaryFolder.h"

using namespace Quorvane;

namespace {

const std::string HASH = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

std::vector<std::string> bodiesOf(const Tests::RecordingLogger& logger) {
  std::vector<std::string> bodies;
  for (const Tests::LoggedMessage& message : logger.messages) {
    bodies.push_back(message.body);
  }
  return bodies;
}

// checkBlock also passes for an index that has no checkpoint, so its result alone proves nothing;
// the flag must be set as well. The hex text must hold at least 64 digits.
bool isCheckpoint(const CheckpointTable& table, uint32_t index, const std::string& hex) {
  Crypto::Hash hash;
  for (size_t i = 0; i < 32; ++i) {
    hash.data[i] = static_cast<uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
  }
  bool checkpoint = false;
  return table.checkBlock(index, hash, checkpoint) && checkpoint;
}

TEST(CheckpointChoiceTest, NoValueOrTheTestNetworkLoadsNothingAndSaysNothing) {
  struct Case {
    std::string option;
    bool testnet;
  };
  for (const Case& c : {Case{"", false}, Case{"", true}, Case{"default", true}, Case{"/no/such/file.csv", true}}) {
    SCOPED_TRACE(c.option);
    Tests::RecordingLogger logger;
    Logging::LogChannel log(logger, "daemon");
    CheckpointTable table(logger);
    chooseCheckpoints(table, c.option, c.testnet, log);
    EXPECT_TRUE(logger.messages.empty());
  }
}

TEST(CheckpointChoiceTest, DefaultLoadsTheBuiltInListWhichIsEmpty) {
  Tests::RecordingLogger logger;
  Logging::LogChannel log(logger, "daemon");
  CheckpointTable table(logger);
  chooseCheckpoints(table, "default", false, log);
  ASSERT_EQ(2u, logger.messages.size());
  EXPECT_EQ("daemon", logger.messages[0].category);
  EXPECT_NE(std::string::npos, bodiesOf(logger)[0].find("Loading Checkpoints for faster initial sync..."));
  EXPECT_NE(std::string::npos, bodiesOf(logger)[1].find("Loaded 0 default checkpoints"));
}

TEST(CheckpointChoiceTest, AnyOtherValueIsACsvFile) {
  Tests::TemporaryFolder folder("checkpoint-choice");
  const std::string path = folder.path + "/points.csv";
  // The stream is a temporary that closes at the end of this statement, so the text is on disk
  // before the table reads it.
  std::ofstream(path) << "7," << HASH << "\n";

  Tests::RecordingLogger logger;
  Logging::LogChannel log(logger, "daemon");
  CheckpointTable table(logger);
  chooseCheckpoints(table, path, false, log);
  EXPECT_TRUE(isCheckpoint(table, 7, HASH));

  CheckpointTable missing(logger);
  try {
    // The same kind of path is ignored on the test network above; here it must throw.
    chooseCheckpoints(missing, folder.path + "/absent.csv", false, log);
    FAIL() << "a file that does not load must end the start";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ("Failed to load checkpoints", error.what());
  }
}

} // namespace
