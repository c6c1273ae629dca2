/*
 * Tests how a word list builds its lookup maps and how prefixes are cut by characters. TestList
 * passes made-up words through Base and buildMaps, which throws when there are not 1626 words, a
 * word is too short or two words share a prefix; flags can permit the last two. buildError turns
 * the exception into text, so the cases compare plain strings. firstCharacters has its own table,
 * which includes malformed UTF-8.
 */
#include "mnemonics/LanguageBase.h"

#include <algorithm>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "mnemonics/WordLists.h"

namespace {

// A list built from words given by the test.
class TestList : public Language::Base {
public:
  // Base takes the words first and buildMaps then checks them, so a refused list throws out of
  // this constructor.
  TestList(const std::vector<std::string>& words, uint32_t prefixLength, uint32_t flags, const char* name = "Testish")
      : Base(name, words, prefixLength) {
    buildMaps(flags);
  }
};

// 1626 distinct words "w0000" to "w1625" with distinct four-letter prefixes "0000"...
std::vector<std::string> numberedWords(size_t count) {
  std::vector<std::string> words;
  for (size_t i = 0; i < count; ++i) {
    // Adding 10000 and dropping the first digit pads to four digits: 7 becomes "10007", then
    // "0007", and the word is "0007x". The prefixes stay distinct for counts up to 10000.
    std::string digits = std::to_string(10000 + i).substr(1);
    words.push_back(digits + "x");
  }
  return words;
}

// Gives the refusal's text or "accepted". An exception other than a runtime_error passes through
// and fails the test.
std::string buildError(const std::vector<std::string>& words, uint32_t prefixLength, uint32_t flags,
                       const char* name = "Testish") {
  try {
    TestList list(words, prefixLength, flags, name);
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "accepted";
}

struct BuildCase {
  const char* name;
  std::vector<std::string> words;
  uint32_t prefixLength;
  uint32_t flags;
  const char* result;
};

// Replaces words at given positions and keeps the length at 1626, so a refusal comes from the
// changed words and not from the count.
std::vector<std::string> withWords(std::vector<std::pair<size_t, std::string>> changes) {
  std::vector<std::string> words = numberedWords(1626);
  for (const auto& change : changes) {
    words[change.first] = change.second;
  }
  return words;
}

class BuildMapsTest : public ::testing::TestWithParam<BuildCase> {};

TEST_P(BuildMapsTest, refusesWhatTheFlagsDoNotPermit) {
  const BuildCase& c = GetParam();
  EXPECT_EQ(c.result, buildError(c.words, c.prefixLength, c.flags));
}

const uint32_t BOTH = Language::ShortWordsPermitted | Language::SharedPrefixesPermitted;

// Word 899 is "0899x", so "0899yz" at position 900 repeats its prefix. Each я takes two bytes:
// "яяab" and "яяcd" agree in their first four bytes but differ at the third character. The first
// field becomes part of the test's name, so it holds letters only.
INSTANTIATE_TEST_SUITE_P(
    Cases, BuildMapsTest,
    ::testing::Values(
        BuildCase{"exact", numberedWords(1626), 4, 0, "accepted"},
        BuildCase{"oneTooFew", numberedWords(1625), 4, 0, "Wrong word list length for Testish"},
        BuildCase{"oneTooMany", numberedWords(1627), 4, 0, "Wrong word list length for Testish"},
        BuildCase{"tooFewEvenWithFlags", numberedWords(1625), 4, BOTH, "Wrong word list length for Testish"},
        BuildCase{"shortWord", withWords({{700, "abc"}}), 4, 0, "Too short word in Testish word list: abc"},
        BuildCase{"shortWordPermitted", withWords({{700, "abc"}}), 4, Language::ShortWordsPermitted, "accepted"},
        // Two characters but four bytes: long enough by the byte count, its own prefix.
        BuildCase{"bytesCountForLength", withWords({{700, "яя"}}), 4, 0, "accepted"},
        BuildCase{"duplicatePrefix", withWords({{900, "0899yz"}}), 4, 0, "Duplicate prefix in Testish word list: 0899"},
        BuildCase{"duplicatePrefixPermitted", withWords({{900, "0899yz"}}), 4, Language::SharedPrefixesPermitted,
                  "accepted"},
        // Prefixes count characters: these share four bytes but not four characters.
        BuildCase{"charactersNotBytes", withWords({{901, "яяab"}, {902, "яяcd"}}), 4, 0, "accepted"},
        BuildCase{"multiByteDuplicate", withWords({{901, "яяab"}, {902, "яяabc"}}), 4, 0,
                  "Duplicate prefix in Testish word list: яяab"}),
    [](const ::testing::TestParamInfo<BuildCase>& info) { return std::string(info.param.name); });

// The parameterised tests run as Cases/BuildMapsTest, so this plain test can use the same suite
// name.
TEST(BuildMapsTest, mapsWordsAndPrefixesToPositions) {
  std::vector<std::string> words = numberedWords(1626);
  words[10] = "abc"; // short: its own prefix
  words[11] = "zzzzone";
  words[12] = "zzzztwo"; // shares "zzzz" with the word before
  TestList list(words, 4, BOTH);
  EXPECT_EQ(10u, list.prefixMap.at("abc"));
  EXPECT_EQ(12u, list.prefixMap.at("zzzz")) << "a shared prefix names the last word";
  EXPECT_EQ(11u, list.wordMap.at("zzzzone"));
  EXPECT_EQ(1626u, list.wordMap.size());
  // Words 11 and 12 share one entry, which leaves one prefix fewer than there are words.
  EXPECT_EQ(1625u, list.prefixMap.size());
  EXPECT_EQ("Testish", list.languageName);
  EXPECT_EQ(4u, list.uniquePrefixLength);
}

TEST(BuildMapsTest, committedListsAreCheckedToo) {
  const Language::Base& spanish = *Mnemonics::languageInstance<Language::Spanish>();
  std::vector<std::string> words = spanish.wordList;
  // size() counts bytes, as the length check does. The first such word in list order is the one
  // the refusal must name.
  auto firstShort = std::find_if(words.begin(), words.end(), [](const std::string& word) { return word.size() < 4; });
  ASSERT_NE(words.end(), firstShort);
  EXPECT_EQ("Too short word in Español word list: " + *firstShort, buildError(words, 4, 0, "Español"));
  EXPECT_EQ("accepted", buildError(words, 4, Language::ShortWordsPermitted, "Español"));

  // Dropping a word leaves 1625; putting it back and adding another gives 1627. Permitting short
  // words does not relax the length rule.
  words.pop_back();
  EXPECT_EQ("Wrong word list length for Español", buildError(words, 4, Language::ShortWordsPermitted, "Español"));
  words.push_back(spanish.wordList.back());
  words.push_back("zzzzz");
  EXPECT_EQ("Wrong word list length for Español", buildError(words, 4, Language::ShortWordsPermitted, "Español"));
}

struct PrefixCase {
  std::string word;
  size_t count;
  std::string prefix;
};

class FirstCharactersTest : public ::testing::TestWithParam<PrefixCase> {};

TEST_P(FirstCharactersTest, countsCharactersNotBytes) {
  const PrefixCase& c = GetParam();
  EXPECT_EQ(c.prefix, Language::firstCharacters(c.word, c.count));
}

// A character is one byte plus the continuation bytes after it, so "\x80\x80" counts as one and
// "a" as the second. Its literals are split because in "\x80ab" the letters would be read as
// further hex digits.
INSTANTIATE_TEST_SUITE_P(Cases, FirstCharactersTest,
                         ::testing::Values(PrefixCase{"abbey", 3, "abb"}, PrefixCase{"abc", 4, "abc"},
                                           PrefixCase{"", 4, ""}, PrefixCase{"word", 0, ""},
                                           PrefixCase{"Zündung", 4, "Zünd"}, PrefixCase{"абажур", 4, "абаж"},
                                           PrefixCase{"あいこくしん", 3, "あいこ"}, PrefixCase{"的", 1, "的"},
                                           PrefixCase{"\xE7\x9A", 1, "\xE7\x9A"}, // a cut character stays whole
                                           PrefixCase{"\x80\x80"
                                                      "ab",
                                                      2,
                                                      "\x80\x80"
                                                      "a"})); // a stray continuation byte is a character

TEST(FirstCharactersTest, russianPrefixHasEightBytes) {
  // Cyrillic letters take two bytes each in UTF-8, so four characters make eight bytes.
  EXPECT_EQ(8u, Language::firstCharacters("абонент", 4).size());
}

}
