/*
 * Runs whole checkpoint texts through CheckpointTable and compares three results for each: how the
 * call ended, the last log line, and which checkpoints the table holds afterwards. Loading goes
 * line by line and is not undone on failure, so a refused text may leave the points of its earlier
 * lines behind. The table-driven part works on text in memory, and a separate test at the end
 * covers reading from disk.
 */
#include "chain/CheckpointTable.h"

#include <fstream>

#include <gtest/gtest.h>

#include "support/RecordingLogger.h"
#include "support/TemporaryFolder.h"

using namespace Quorvane;

namespace {

const std::string H1 = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
// Upper case on purpose: the loader has to accept both letter cases.
const std::string H2 = "FFEEDDCCBBAA99887766554433221100FFEEDDCCBBAA99887766554433221100";

const std::string FORMAT = "Invalid checkpoint file format";
const std::string BAD_HASH = "INVALID HASH IN CHECKPOINTS!";
const std::string DUPLICATE = "CHECKPOINT ALREADY EXISTS!";

Crypto::Hash hashOf(const std::string& hex) {
  Crypto::Hash hash;
  for (size_t i = 0; i < 32; ++i) {
    hash.data[i] = static_cast<uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
  }
  return hash;
}

// A malformed line or hash makes the load return false, whereas an index that cannot be converted
// lets the exception of the number conversion escape, hence two outcomes for throwing.
enum class Outcome { LOADED, REFUSED, NOT_A_NUMBER, OUT_OF_RANGE };

struct CsvCase {
  // Becomes part of the generated test's name, so it must be unique and made of letters and
  // digits.
  const char* name;
  std::string text;
  Outcome outcome;
  // The last log line, without its colour tag and line feed ("" when there is none).
  std::string lastMessage;
  // (index, hash) pairs that must be in the table afterwards.
  std::vector<std::pair<uint32_t, std::string>> points;
};

class CheckpointCsv : public ::testing::TestWithParam<CsvCase> {};

TEST_P(CheckpointCsv, loadsOrRefusesLineByLine) {
  const CsvCase& c = GetParam();
  Tests::RecordingLogger logger;
  CheckpointTable table(logger);
  // Each branch loads the text exactly once; a second load into the same table would run into the
  // duplicate check and spoil what is examined below.
  switch (c.outcome) {
  case Outcome::LOADED:
    EXPECT_TRUE(table.loadFromCsvText(c.text, "points.csv"));
    break;
  case Outcome::REFUSED:
    EXPECT_FALSE(table.loadFromCsvText(c.text, "points.csv"));
    break;
  case Outcome::NOT_A_NUMBER:
    EXPECT_THROW(table.loadFromCsvText(c.text, "points.csv"), std::invalid_argument);
    break;
  case Outcome::OUT_OF_RANGE:
    EXPECT_THROW(table.loadFromCsvText(c.text, "points.csv"), std::out_of_range);
    break;
  }

  // The log is examined before checkBlock is called, because a passing check can write a line of
  // its own, as CheckpointTableTests shows for index 300. The throwing cases expect no line at
  // all.
  if (c.lastMessage.empty()) {
    EXPECT_TRUE(logger.messages.empty());
  } else {
    ASSERT_FALSE(logger.messages.empty());
    const auto& last = logger.messages.back();
    EXPECT_EQ("checkpoints", last.category);
    bool isError = c.outcome == Outcome::REFUSED;
    EXPECT_EQ(isError ? Logging::ERROR : Logging::INFO, last.level);
    EXPECT_EQ((isError ? std::string(Logging::BRIGHT_RED) : std::string(Logging::DEFAULT)) + c.lastMessage + "\n",
              last.body);
  }

  // Also runs for refused texts: "negativeIndex" fails on its second line, yet the point at 1000
  // from the first line must still be there.
  for (const auto& point : c.points) {
    bool isCheckpoint = false;
    EXPECT_TRUE(table.checkBlock(point.first, hashOf(point.second), isCheckpoint)) << point.first;
    EXPECT_TRUE(isCheckpoint) << point.first;
  }

  // The rows list their points in ascending order, so the last one bounds the zone: with 1000 and
  // 2000, index 2000 is inside and 2001 is not. Without points even index 0 must be outside.
  uint32_t last = c.points.empty() ? 0 : c.points.back().first;
  EXPECT_EQ(!c.points.empty(), table.isInCheckpointZone(last));
  EXPECT_FALSE(table.isInCheckpointZone(last + 1));
}

// The zero byte is built with std::string(1, '\0') because a literal would end there and append
// nothing. In "commaInsideQuotes" the comma does not split, so the line has two fields and fails
// on its hash, not on its format. 3000000000 exceeds 2147483647, the largest signed 32-bit number,
// and therefore throws.
INSTANTIATE_TEST_SUITE_P(
    Files, CheckpointCsv,
    ::testing::Values(
        CsvCase{"empty", "", Outcome::LOADED, "Loaded 0 checkpoints from points.csv", {}},
        CsvCase{"lineFeeds",
                "1000," + H1 + "\n2000," + H2,
                Outcome::LOADED,
                "Loaded 2 checkpoints from points.csv",
                {{1000, H1}, {2000, H2}}},
        CsvCase{"finalSeparatorAddsNoLine",
                "1000," + H1 + "\r\n2000," + H2 + "\r\n",
                Outcome::LOADED,
                "Loaded 2 checkpoints from points.csv",
                {{1000, H1}, {2000, H2}}},
        CsvCase{"lineFeedCarriageReturn",
                "1000," + H1 + "\n\r2000," + H2,
                Outcome::LOADED,
                "Loaded 2 checkpoints from points.csv",
                {{1000, H1}, {2000, H2}}},
        CsvCase{"carriageReturnsAlone",
                "1000," + H1 + "\r2000," + H2 + "\r",
                Outcome::LOADED,
                "Loaded 2 checkpoints from points.csv",
                {{1000, H1}, {2000, H2}}},
        CsvCase{"textEndsAtZeroByte",
                "1000," + H1 + "\n" + std::string(1, '\0') + "garbage,,,",
                Outcome::LOADED,
                "Loaded 1 checkpoints from points.csv",
                {{1000, H1}}},
        CsvCase{"indexReadLikeAConversion",
                " 12x," + H1,
                Outcome::LOADED,
                "Loaded 1 checkpoints from points.csv",
                {{12, H1}}},
        CsvCase{"emptyLineInTheMiddle", "1000," + H1 + "\n\n2000," + H2, Outcome::REFUSED, FORMAT, {{1000, H1}}},
        CsvCase{"threeFields", "1000," + H1 + ",x", Outcome::REFUSED, FORMAT, {}},
        CsvCase{"oneField", "1000", Outcome::REFUSED, FORMAT, {}},
        CsvCase{"negativeIndex", "1000," + H1 + "\n-5," + H2, Outcome::REFUSED, FORMAT, {{1000, H1}}},
        CsvCase{"quotedHash", "1000,\"" + H1 + "\"", Outcome::REFUSED, BAD_HASH, {}},
        CsvCase{"commaInsideQuotes", "1000,\"" + H1 + "," + H2 + "\"", Outcome::REFUSED, BAD_HASH, {}},
        CsvCase{"blankBeforeHash", "1000, " + H1, Outcome::REFUSED, BAD_HASH, {}},
        CsvCase{"sameIndexTwice", "1000," + H1 + "\n1000," + H1, Outcome::REFUSED, DUPLICATE, {{1000, H1}}},
        CsvCase{"indexNotANumber", "abc," + H1, Outcome::NOT_A_NUMBER, "", {}},
        CsvCase{"indexAbove31Bits", "3000000000," + H1, Outcome::OUT_OF_RANGE, "", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CheckpointCsvFile, readsTheFileOrSaysItCannot) {
  Tests::TemporaryFolder directory("vastrelon-points");
  std::string path = directory.pathOf("points.csv");
  // Binary mode keeps the line feed as written on platforms that would translate it.
  std::ofstream(path, std::ios::binary) << "7," << H1 << "\n";

  Tests::RecordingLogger logger;
  CheckpointTable table(logger);
  EXPECT_TRUE(table.loadFromCsvFile(path));
  EXPECT_TRUE(table.checkBlock(7, hashOf(H1)));
  ASSERT_EQ(1u, logger.messages.size());
  EXPECT_EQ(std::string(Logging::DEFAULT) + "Loaded 1 checkpoints from " + path + "\n", logger.messages[0].body);

  // The same table is used again, so the error is the second message and the success line stays
  // first.
  std::string missing = directory.pathOf("missing.csv");
  EXPECT_FALSE(table.loadFromCsvFile(missing));
  ASSERT_EQ(2u, logger.messages.size());
  EXPECT_EQ(Logging::ERROR, logger.messages[1].level);
  EXPECT_EQ(std::string(Logging::BRIGHT_RED) + "Could not load checkpoints file: " + missing + "\n",
            logger.messages[1].body);
}

}
