/*
 * Tests CheckpointTable piece by piece: adding hashes from text, checking blocks against them, the
 * zone they span, and the helpers that cut a CSV text into lines and fields and read an index. The
 * fixture gives each table test a fresh table and logger, while the helpers are called as static
 * functions. The splitting is compared with regular expressions that serve as the reference, both
 * on chosen samples and on an exhaustive set of short texts. Long inputs then check that the
 * splitting stays fast.
 */
#include "chain/CheckpointTable.h"

#include <chrono>

#include <boost/regex.hpp>
#include <gtest/gtest.h>

#include "support/RecordingLogger.h"

using namespace Quorvane;

namespace {

const std::string HASH_A = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string HASH_B = "ffeeddccbbaa99887766554433221100ffeeddccbbaa99887766554433221100";

// Reads two hex digits per byte, so the text must have 64 digits; std::stoul takes either letter
// case.
Crypto::Hash hashOf(const std::string& hex) {
  Crypto::Hash hash;
  for (size_t i = 0; i < 32; ++i) {
    hash.data[i] = static_cast<uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
  }
  return hash;
}

class CheckpointTableTest : public ::testing::Test {
protected:
  // Declared before the table, which is constructed from it: members are built in this order and
  // destroyed in reverse, so the logger outlives the table.
  Tests::RecordingLogger logger;
  CheckpointTable table{logger};
};

struct TextCase {
  std::string name;
  std::string hashHex;
  bool accepted;
};

// Joins the fixture with a parameter source, so each row starts with an empty table and an empty
// log.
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
    // Index 0 lies in the zone as soon as one checkpoint exists, so this shows that the refused
    // text added nothing.
    EXPECT_FALSE(table.isInCheckpointZone(0));
  }
}

// "notHex" and "quoted" are still 64 characters long, so they fail on their characters and not on
// their length. The 62 and 66 digit rows are even and would decode to 31 and 33 bytes, which
// isolates the size rule from the odd-length one.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckpointText,
    ::testing::Values(TextCase{"lowercase", HASH_A, true},
                      TextCase{"uppercase", "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF", true},
                      TextCase{"empty", "", false}, TextCase{"short62", HASH_A.substr(0, 62), false},
                      TextCase{"long66", HASH_A + "00", false}, TextCase{"odd63", HASH_A.substr(0, 63), false},
                      TextCase{"notHex", "g" + HASH_A.substr(1), false},
                      TextCase{"quoted", "\"" + HASH_A.substr(2) + "\"", false}),
    [](const ::testing::TestParamInfo<TextCase>& info) { return info.param.name; });

// Both repeats are refused and logged, and the first hash stays: the final check would fail if
// HASH_B had replaced it.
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

  // An index between checkpoints, such as 101, passes with whatever hash it is given. At 300 the
  // wrong hash fails but the index is still reported as a checkpoint, so callers can tell the two
  // situations apart.
  struct {
    uint32_t index;
    std::string hash;
    bool passes;
    bool isCheckpoint;
  } cases[] = {
      {99, HASH_B, true, false}, {100, HASH_A, true, true},  {100, HASH_B, false, true}, {101, HASH_B, true, false},
      {250, HASH_A, true, true}, {300, HASH_A, false, true}, {300, HASH_B, true, true},  {301, HASH_A, true, false},
  };

  for (const auto& c : cases) {
    // Starts as the opposite of the expected value, so a call that forgets to write the flag is
    // caught.
    bool isCheckpoint = !c.isCheckpoint;
    EXPECT_EQ(c.passes, table.checkBlock(c.index, hashOf(c.hash), isCheckpoint)) << c.index;
    EXPECT_EQ(c.isCheckpoint, isCheckpoint) << c.index;
    EXPECT_EQ(c.passes, table.checkBlock(c.index, hashOf(c.hash))) << c.index;
  }
}

// A pass at 250 is silent and a pass at 300 is logged, which keeps a long sync from flooding the
// log. A failure is reported even at 250.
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

  // The message names the stored hash first and the hash of the checked block second.
  EXPECT_FALSE(table.checkBlock(250, hashOf(HASH_B)));
  ASSERT_EQ(2u, logger.messages.size());
  EXPECT_EQ(Logging::WARNING, logger.messages[1].level);
  EXPECT_EQ(std::string(Logging::BRIGHT_YELLOW) + "CHECKPOINT FAILED FOR HEIGHT 250. EXPECTED HASH: " + HASH_A +
                ", FETCHED HASH: " + HASH_B + "\n",
            logger.messages[1].body);
}

// Adding 500 before 20 shows that the highest index bounds the zone, not the latest one added.
// Index 0 is inside although the lowest checkpoint is 20.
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

// The patterns that define the two separators; the hand-made splitting must cut exactly where
// they do.
std::vector<std::string> splitByPattern(const std::string& text, const char* pattern) {
  // The -1 selects the stretches between matches. An empty stretch at the very end is not
  // produced, so "a,b," gives two parts and an empty text gives none; the hand-made splitting has
  // to follow that.
  boost::regex separator(pattern);
  boost::sregex_token_iterator begin(text.begin(), text.end(), separator, -1);
  return {begin, boost::sregex_token_iterator()};
}

// The two-character breaks come first. If a single \r were tried before them, "\r\n" would be cut
// twice and leave an empty line in between.
const char* LINE_PATTERN = R"(\r\n|\n\r|\n|\r)";
// A comma separates when an even number of quotes follows it. In "1,0",x with its quotes, the
// first comma has one quote after it and stays, while the second has none and cuts. An unbalanced
// quote before a comma therefore does not protect it.
const char* FIELD_PATTERN = R"(,(?=(?:[^"]*"[^"]*")*(?![^"]*")))";

class CheckpointLines : public ::testing::TestWithParam<SplitCase> {};

TEST_P(CheckpointLines, splitAtEveryLineBreakForm) {
  EXPECT_EQ(GetParam().parts, CheckpointTable::lineSeparator(GetParam().text));
}

INSTANTIATE_TEST_SUITE_P(Cases, CheckpointLines,
                         ::testing::Values(SplitCase{"unix", "1,a\n2,b", {"1,a", "2,b"}},
                                           SplitCase{"windows", "1,a\r\n2,b", {"1,a", "2,b"}},
                                           SplitCase{"reversed", "1,a\n\r2,b", {"1,a", "2,b"}},
                                           SplitCase{"oldMac", "1,a\r2,b", {"1,a", "2,b"}},
                                           SplitCase{"blankLine", "1,a\n\n2,b", {"1,a", "", "2,b"}},
                                           SplitCase{"finalBreak", "1,a\r\n", {"1,a"}},
                                           SplitCase{"leadingBreak", "\n1,a", {"", "1,a"}}, SplitCase{"empty", "", {}}),
                         [](const ::testing::TestParamInfo<SplitCase>& info) { return info.param.name; });

class CheckpointFields : public ::testing::TestWithParam<SplitCase> {};

TEST_P(CheckpointFields, splitAtCommasOutsideQuotes) {
  EXPECT_EQ(GetParam().parts, CheckpointTable::fieldSeparator(GetParam().text));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CheckpointFields,
    ::testing::Values(SplitCase{"plain", "100," + HASH_A, {"100", HASH_A}},
                      SplitCase{"quoted", "\"100\",\"" + HASH_A + "\"", {"\"100\"", "\"" + HASH_A + "\""}},
                      SplitCase{"commaInQuotes", "\"1,0\",x", {"\"1,0\"", "x"}},
                      SplitCase{"three", "a,b,c", {"a", "b", "c"}}, SplitCase{"finalComma", "a,b,", {"a", "b"}},
                      SplitCase{"leadingComma", ",a", {"", "a"}},
                      SplitCase{"unbalancedQuote", "a\"b,c", {"a\"b", "c"}}),
    [](const ::testing::TestParamInfo<SplitCase>& info) { return info.param.name; });

// Every text of up to six characters over the characters that matter is cut where the
// patterns cut it.
TEST(CheckpointSeparators, cutWhereThePatternsCut) {
  const char alphabet[] = {',', '"', 'a', '\r', '\n'};
  std::vector<std::string> texts{""};
  // Grows the list by length: each round appends every character to the texts of the previous
  // length, which sit between first and last. Round one turns the empty text into 5 texts, round
  // two adds 25, and after six rounds there are 19531.
  for (size_t length = 1, first = 0; length <= 6; ++length) {
    size_t last = texts.size();
    for (size_t i = first; i < last; ++i) {
      for (char c : alphabet) {
        texts.push_back(texts[i] + c);
      }
    }
    first = last;
  }

  for (const std::string& text : texts) {
    // PrintToString escapes the line breaks, so a failing text can be read in the output.
    ASSERT_EQ(splitByPattern(text, LINE_PATTERN), CheckpointTable::lineSeparator(text)) << testing::PrintToString(text);
    ASSERT_EQ(splitByPattern(text, FIELD_PATTERN), CheckpointTable::fieldSeparator(text))
        << testing::PrintToString(text);
  }
}

// Lines that made a backtracking matcher take quadratic time or run out of stack.
TEST(CheckpointSeparators, hostileLinesSplitInLinearTime) {
  std::string commas(256 * 1024, ',');
  auto start = std::chrono::steady_clock::now();
  // 262144 commas give 262144 empty fields, not one more, because nothing after the final comma
  // counts as a field.
  EXPECT_EQ(commas.size(), CheckpointTable::fieldSeparator(commas).size());
  EXPECT_EQ(1u, CheckpointTable::lineSeparator(commas).size());

  std::string quoted;
  while (quoted.size() < 1497) {
    quoted += "\"a\",";
  }
  // 1497 is 374 groups of four characters plus one opening quote. The odd quote leaves an odd
  // number after each comma, which makes a matcher look through to the end each time.
  quoted.resize(1497);
  EXPECT_NO_THROW(CheckpointTable::fieldSeparator(quoted));
  // The pattern is run on the first 200 characters only, fifty whole groups, since the full text
  // is the kind that exhausts it.
  EXPECT_EQ(splitByPattern(quoted.substr(0, 200), FIELD_PATTERN),
            CheckpointTable::fieldSeparator(quoted.substr(0, 200)));

  std::string breaks(256 * 1024, '\r');
  EXPECT_EQ(breaks.size(), CheckpointTable::lineSeparator(breaks).size());
  // Loose on purpose: the quadratic form took seconds for far less.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

struct IndexCase {
  std::string field;
  uint32_t index;
  // Names the expected exception, or is null when the field must be accepted; index has a meaning
  // only in that case.
  const char* refusal;
};

TEST(CheckpointIndex, readAsASigned32BitNumberAndNeverCut) {
  // Reading stops at the first character that does not fit, so " 12a" is 12. Negative numbers are
  // accepted here and wrap to unsigned, -1 becoming 4294967295; refusing them is left to the
  // loading of the text. 4294967306 would turn into 10 if it were cut to 32 bits, so it must throw
  // instead.
  const IndexCase cases[] = {
      {"1000", 1000, nullptr},
      {" 12a", 12, nullptr},
      {"\t+7", 7, nullptr},
      {"0", 0, nullptr},
      {"2147483647", 2147483647u, nullptr},
      {"-1", 4294967295u, nullptr},
      {"-2147483648", 2147483648u, nullptr},
      {"2147483648", 0, "out_of_range"},
      {"4294967296", 0, "out_of_range"},
      {"4294967306", 0, "out_of_range"},
      {"-2147483649", 0, "out_of_range"},
      {"99999999999999999999999999", 0, "out_of_range"},
      {"", 0, "invalid_argument"},
      {"abc", 0, "invalid_argument"},
      {"\"1000\"", 0, "invalid_argument"},
      {"-", 0, "invalid_argument"},
      {" ", 0, "invalid_argument"},
  };
  for (const IndexCase& c : cases) {
    SCOPED_TRACE(c.field);
    if (c.refusal == nullptr) {
      EXPECT_EQ(c.index, CheckpointTable::indexFromField(c.field));
    } else if (std::string(c.refusal) == "out_of_range") {
      EXPECT_THROW(CheckpointTable::indexFromField(c.field), std::out_of_range);
    } else {
      EXPECT_THROW(CheckpointTable::indexFromField(c.field), std::invalid_argument);
    }
  }
}

} // namespace
