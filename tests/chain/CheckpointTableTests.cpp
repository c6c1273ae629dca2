#include "chain/CheckpointTable.h"

#include <boost/regex.hpp>
#include <gtest/gtest.h>

#include "chain/CapturingLogger.h"

using namespace Quorvane;

namespace {

const std::string HASH_A = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string HASH_B = "ffeeddccbbaa99887766554433221100ffeeddccbbaa99887766554433221100";

Crypto::Hash hashOf(const std::string& hex) {
  Crypto::Hash hash;
  for (size_t i = 0; i < 32; ++i) {
    hash.data[i] = static_cast<uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
  }
  return hash;
}

class CheckpointTableTest : public ::testing::Test {
protected:
  CapturingLogger logger;
  CheckpointTable table{logger};
};

struct TextCase {
  std::string name;
  std::string hashHex;
  bool accepted;
};

class CheckpointText : public CheckpointTableTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(CheckpointText, acceptsOnly32ByteHex) {
  const TextCase& c = GetParam();
  EXPECT_EQ(c.accepted, table.addFromText(7, c.hashHex));
  if (c.accepted) {
    EXPECT_TRUE(logger.messages.empty());
    EXPECT_TRUE(table.isInCheckpointZone(7));
  } else {
    ASSERT_EQ(1u, logger.messages.size());
    EXPECT_EQ("checkpoints", logger.messages[0].category);
    EXPECT_EQ(Logging::ERROR, logger.messages[0].level);
    EXPECT_EQ(std::string(Logging::BRIGHT_RED) + "INVALID HASH IN CHECKPOINTS!\n", logger.messages[0].body);
    EXPECT_FALSE(table.isInCheckpointZone(0));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, CheckpointText,
                         ::testing::Values(TextCase{"lowercase", HASH_A, true},
                                           TextCase{"uppercase", "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF", true},
                                           TextCase{"empty", "", false},
                                           TextCase{"short62", HASH_A.substr(0, 62), false},
                                           TextCase{"long66", HASH_A + "00", false},
                                           TextCase{"odd63", HASH_A.substr(0, 63), false},
                                           TextCase{"notHex", "g" + HASH_A.substr(1), false},
                                           TextCase{"quoted", "\"" + HASH_A.substr(2) + "\"", false}),
                         [](const ::testing::TestParamInfo<TextCase>& info) { return info.param.name; });

TEST_F(CheckpointTableTest, refusesSecondEntryForAnIndexEvenWithTheSameHash) {
  ASSERT_TRUE(table.addFromText(100, HASH_A));
  EXPECT_FALSE(table.addFromText(100, HASH_A));
  EXPECT_FALSE(table.addFromText(100, HASH_B));
  ASSERT_EQ(2u, logger.messages.size());
  EXPECT_EQ(std::string(Logging::BRIGHT_RED) + "CHECKPOINT ALREADY EXISTS!\n", logger.messages[1].body);
  EXPECT_TRUE(table.checkBlock(100, hashOf(HASH_A)));
}

TEST_F(CheckpointTableTest, checksOnlyExactIndexes) {
  ASSERT_TRUE(table.addFromText(100, HASH_A));
  ASSERT_TRUE(table.addFromText(250, HASH_A));
  ASSERT_TRUE(table.addFromText(300, HASH_B));
  logger.messages.clear();

  struct {
    uint32_t index;
    std::string hash;
    bool passes;
    bool isCheckpoint;
  } cases[] = {
      {99, HASH_B, true, false},  {100, HASH_A, true, true}, {100, HASH_B, false, true}, {101, HASH_B, true, false},
      {250, HASH_A, true, true},  {300, HASH_A, false, true}, {300, HASH_B, true, true}, {301, HASH_A, true, false},
  };

  for (const auto& c : cases) {
    bool isCheckpoint = !c.isCheckpoint;
    EXPECT_EQ(c.passes, table.checkBlock(c.index, hashOf(c.hash), isCheckpoint)) << c.index;
    EXPECT_EQ(c.isCheckpoint, isCheckpoint) << c.index;
    EXPECT_EQ(c.passes, table.checkBlock(c.index, hashOf(c.hash))) << c.index;
  }
}

TEST_F(CheckpointTableTest, logsFailuresAndEveryHundredthPass) {
  ASSERT_TRUE(table.addFromText(250, HASH_A));
  ASSERT_TRUE(table.addFromText(300, HASH_A));
  logger.messages.clear();

  EXPECT_TRUE(table.checkBlock(250, hashOf(HASH_A)));
  EXPECT_TRUE(logger.messages.empty());

  EXPECT_TRUE(table.checkBlock(300, hashOf(HASH_A)));
  ASSERT_EQ(1u, logger.messages.size());
  EXPECT_EQ(Logging::INFO, logger.messages[0].level);
  EXPECT_EQ(std::string(Logging::BRIGHT_GREEN) + "CHECKPOINT PASSED FOR INDEX 300 " + HASH_A + "\n",
            logger.messages[0].body);

  EXPECT_FALSE(table.checkBlock(250, hashOf(HASH_B)));
  ASSERT_EQ(2u, logger.messages.size());
  EXPECT_EQ(Logging::WARNING, logger.messages[1].level);
  EXPECT_EQ(std::string(Logging::BRIGHT_YELLOW) + "CHECKPOINT FAILED FOR HEIGHT 250. EXPECTED HASH: " + HASH_A +
                ", FETCHED HASH: " + HASH_B + "\n",
            logger.messages[1].body);
}

TEST_F(CheckpointTableTest, zoneEndsAtLastCheckpoint) {
  EXPECT_FALSE(table.isInCheckpointZone(0));
  ASSERT_TRUE(table.addFromText(500, HASH_A));
  ASSERT_TRUE(table.addFromText(20, HASH_B));
  EXPECT_TRUE(table.isInCheckpointZone(0));
  EXPECT_TRUE(table.isInCheckpointZone(500));
  EXPECT_FALSE(table.isInCheckpointZone(501));
}

struct SplitCase {
  std::string name;
  std::string text;
  std::vector<std::string> parts;
};

std::vector<std::string> split(const std::string& text, const boost::regex& pattern) {
  boost::sregex_token_iterator begin(text.begin(), text.end(), pattern, -1);
  return {begin, boost::sregex_token_iterator()};
}

class CheckpointLines : public ::testing::TestWithParam<SplitCase> {};

TEST_P(CheckpointLines, splitAtEveryLineBreakForm) {
  EXPECT_EQ(GetParam().parts, split(GetParam().text, CheckpointTable::lineSeparator()));
}

INSTANTIATE_TEST_SUITE_P(Cases, CheckpointLines,
                         ::testing::Values(SplitCase{"unix", "1,a\n2,b", {"1,a", "2,b"}},
                                           SplitCase{"windows", "1,a\r\n2,b", {"1,a", "2,b"}},
                                           SplitCase{"reversed", "1,a\n\r2,b", {"1,a", "2,b"}},
                                           SplitCase{"oldMac", "1,a\r2,b", {"1,a", "2,b"}},
                                           SplitCase{"blankLine", "1,a\n\n2,b", {"1,a", "", "2,b"}}),
                         [](const ::testing::TestParamInfo<SplitCase>& info) { return info.param.name; });

class CheckpointFields : public ::testing::TestWithParam<SplitCase> {};

TEST_P(CheckpointFields, splitAtCommasOutsideQuotes) {
  EXPECT_EQ(GetParam().parts, split(GetParam().text, CheckpointTable::fieldSeparator()));
}

INSTANTIATE_TEST_SUITE_P(Cases, CheckpointFields,
                         ::testing::Values(SplitCase{"plain", "100," + HASH_A, {"100", HASH_A}},
                                           SplitCase{"quoted", "\"100\",\"" + HASH_A + "\"", {"\"100\"", "\"" + HASH_A + "\""}},
                                           SplitCase{"commaInQuotes", "\"1,0\",x", {"\"1,0\"", "x"}},
                                           SplitCase{"three", "a,b,c", {"a", "b", "c"}}),
                         [](const ::testing::TestParamInfo<SplitCase>& info) { return info.param.name; });

TEST(CheckpointPatterns, haveTheirExactText) {
  EXPECT_EQ(R"(\r\n|\n\r|\n|\r)", CheckpointTable::lineSeparator().str());
  EXPECT_EQ(15u, CheckpointTable::lineSeparator().str().size());
  EXPECT_EQ(R"(,(?=(?:[^"]*"[^"]*")*(?![^"]*")))", CheckpointTable::fieldSeparator().str());
}

} // namespace
