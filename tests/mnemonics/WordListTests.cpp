/*
 * Checks the thirteen mnemonic word lists against a table of expected values. Each row of the
 * table drives two parameterised tests: one walks the whole list and compares its words, both
 * lookup maps and a digest with the row, the other checks that asking for the list twice gives one
 * object. The walk rebuilds the prefix map with its own helper, so the expected keys do not come
 * from the code being tested. Three standalone tests then look words up by hand-cut prefixes and
 * pin the byte lengths of two names. The tests read the shared list instances without changing
 * them, so they can run in any order.
 */
#include "mnemonics/WordLists.h"

#include <algorithm>
#include <array>
#include <ostream>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

#include "common/StringTools.h"
#include "crypto/Hash.h"
#include "mnemonics/WordListTestTools.h"

namespace {

using WordListTestTools::codePoints;
using WordListTestTools::prefixKey;

// An empty result from codePoints stands for an empty word or broken UTF-8. It has to be refused
// explicitly, because all_of is true for an empty range and would let such a word pass.
bool allPoints(const std::string& word, bool (*accepted)(uint32_t)) {
  std::vector<uint32_t> points = codePoints(word);
  return !points.empty() && std::all_of(points.begin(), points.end(), accepted);
}

// The lambda captures nothing, so it converts to the plain function pointer that allPoints takes.
// The same holds for the other predicates built this way.
bool lowerAscii(const std::string& word) {
  return allPoints(word, [](uint32_t c) { return c >= 'a' && c <= 'z'; });
}

// Both ends are included.
bool inRange(uint32_t c, uint32_t low, uint32_t high) {
  return c >= low && c <= high;
}

// Takes a single code point rather than a word, because german applies it to the first character
// and to the rest separately.
bool germanLower(uint32_t c) {
  return inRange(c, 'a', 'z') || c == 0xE4 || c == 0xF6 || c == 0xFC || c == 0xDF; // ä ö ü ß
}

// A capital may only begin a word.
bool german(const std::string& word) {
  std::vector<uint32_t> points = codePoints(word);
  if (points.empty()) {
    return false;
  }
  // The three code points are Ä, Ö and Ü. The index is valid because an empty result has already
  // returned.
  bool capital = inRange(points[0], 'A', 'Z') || points[0] == 0xC4 || points[0] == 0xD6 || points[0] == 0xDC;
  // The rest of the word starts at the second character and must be lower case: "Zündung" passes
  // with Z as the capital and ü as 0xFC, while a capital further in fails. A word of one character
  // leaves an empty rest, which passes.
  return (capital || germanLower(points[0])) && std::all_of(points.begin() + 1, points.end(), germanLower);
}

// The range holds the precomposed voiced letters, such as じ in "びじゅつかん". A word spelt with a
// separate combining voicing mark, 0x3099, falls outside it and fails, as does katakana.
bool hiragana(const std::string& word) {
  return allPoints(word, [](uint32_t c) { return inRange(c, 0x3041, 0x3096); });
}

// The apostrophe is a letter of these words, as in "noltruti'u", so lowerAscii would refuse the
// list.
bool lojban(const std::string& word) {
  return allPoints(word, [](uint32_t c) { return inRange(c, 'a', 'z') || c == '\''; });
}

// Covers а to я. The letter ё is 0x451, outside the range, so a word containing it is refused.
bool cyrillicLower(const std::string& word) {
  return allPoints(word, [](uint32_t c) { return inRange(c, 0x430, 0x44F); });
}

// Beyond a to z this accepts á, é, í, ñ, ó and ú as single code points. An accent stored as a
// separate combining character fails, which holds the list to one spelling of words such as
// "ábaco".
bool spanish(const std::string& word) {
  return allPoints(word, [](uint32_t c) {
    return inRange(c, 'a', 'z') || c == 0xE1 || c == 0xE9 || c == 0xED || c == 0xF1 || c == 0xF3 || c == 0xFA;
  });
}

// Counts code points, not bytes: a character in this range takes three bytes in UTF-8, which is
// why the Chinese row gives 3 as both its least and greatest byte length.
bool oneHanCharacter(const std::string& word) {
  std::vector<uint32_t> points = codePoints(word);
  return points.size() == 1 && points[0] >= 0x4E00 && points[0] <= 0x9FFF;
}

// Gives every list type a function of the same signature, so a row can store its address. Naming
// it in the table does not call it; the list is fetched when a test runs.
template <class List> Language::Base* instance() {
  return Mnemonics::languageInstance<List>();
}

// One row per committed list: what the list must hold, and a digest of its words in order
// so that a changed, moved or re-encoded word fails the suite.
struct ListCase {
  // Becomes the last part of the test name, so it must be unique and keep to ASCII letters, digits
  // and underscores. The displayed name is kept apart in languageName, which may hold spaces and
  // other scripts.
  const char* name;
  Language::Base* (*instance)();
  const char* languageName;
  // Counted in characters when the map keys are built, but compared with byte lengths when short
  // words are counted.
  uint32_t prefixLength;
  std::array<const char*, 3> first;
  std::array<const char*, 3> last;
  // Both byte bounds are inclusive and apply to each word.
  size_t minBytes;
  size_t maxBytes;
  bool (*characters)(const std::string&);
  // False skips the order check; it does not claim that the list is unordered.
  bool ascending;
  size_t shortWords;           // shorter in bytes than the prefix length
  size_t sharedPrefixWords;    // whose prefix an earlier word already has
  const char* digest;          // Keccak-256 of the words joined by line feeds
  // This field and those after it have defaults, so a row may stop at the digest. The count is
  // compared for every list, so leaving it out asserts that no word begins with a capital.
  size_t capitalised = 0;      // words beginning with a capital letter
  // False means not checked, rather than no collisions: EnglishOld leaves it false although many
  // of its words share their first four bytes.
  bool byteCollisions = false; // whether prefixes counted in bytes would collide
  size_t minCharacters = 0;    // 0: no bound given
  // This field alone switches the character bounds on. A row that gives minCharacters and leaves
  // this at 0 gets no check of either.
  size_t maxCharacters = 0;
};

// The order of the words matters, and the line feed keeps word boundaries in the digest: without
// it, moving a letter from the end of one word to the start of the next would go unnoticed.
std::string digestOf(const std::vector<std::string>& words) {
  std::string joined;
  for (const std::string& word : words) {
    joined += word;
    // The last word gets a line feed too, so a digest computed over text without a final one will
    // not match.
    joined += '\n';
  }
  // The hash covers the raw UTF-8 bytes. Its 32 bytes become the 64 hex digits that a row's digest
  // is compared with.
  Crypto::Hash hash = Crypto::fastHash(joined.data(), joined.size());
  return Common::toHex(hash.data, sizeof(hash.data));
}

// googletest finds this through argument-dependent lookup, so it must stay in the namespace of
// ListCase. Without it a failing test would describe its row as a dump of raw bytes.
void PrintTo(const ListCase& c, std::ostream* out) {
  *out << c.name;
}

// Has no state of its own; the tests get their row from GetParam.
class WordListTest : public ::testing::TestWithParam<ListCase> {};

// Gathers counts and two prefix tables in one pass over the words, then compares them with the row
// and with the list's maps. Most checks let the test go on, so one run can report several
// differences; the ASSERT forms guard a later index or dereference.
TEST_P(WordListTest, holdsItsWordsWithTheirProperties) {
  const ListCase& c = GetParam();
  const Language::Base& list = *c.instance();
  const std::vector<std::string>& words = list.wordList;

  EXPECT_EQ(c.languageName, list.languageName);
  EXPECT_EQ(c.prefixLength, list.uniquePrefixLength);
  // Must stop the test on failure, since the loop below reads up to index 1625 and a shorter list
  // would be read past its end.
  ASSERT_EQ(1626u, words.size());
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(c.first[i], words[i]);
    // 1623 is 1626 - 3, so the three steps read indices 1623, 1624 and 1625.
    EXPECT_EQ(c.last[i], words[1623 + i]);
  }
  // Sorting a copy brings repeated words next to each other for adjacent_find and leaves the real
  // order intact for the index checks. The copy also serves as the expected order for ascending
  // lists.
  std::vector<std::string> sorted = words;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted.end(), std::adjacent_find(sorted.begin(), sorted.end())) << "a word is repeated";
  if (c.ascending) {
    // Strings compare by unsigned byte value, not by the alphabet of a language. "Zyklop" sorts
    // before "abbilden" because Z is 0x5A and a is 0x61, and "ábaco" sorts after "zumbi" because á
    // starts with 0xC3, so German and Spanish are not marked ascending.
    EXPECT_EQ(sorted, words) << "not in ascending byte order";
  }

  size_t shortWords = 0;
  size_t sharedPrefixWords = 0;
  size_t capitalised = 0;
  // Keyed by the first prefixLength bytes. The stored words are not read; what counts is whether
  // an insertion finds its key taken.
  std::unordered_map<std::string, std::string> byBytePrefix;
  bool byteCollisions = false;
  // The expected prefix map: each key with the index of the last word that has it.
  std::unordered_map<std::string, uint32_t> lastWithPrefix;
  for (uint32_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    EXPECT_TRUE(c.characters(word)) << "word " << i << " has other characters: " << word;
    EXPECT_GE(word.size(), c.minBytes) << word;
    EXPECT_LE(word.size(), c.maxBytes) << word;
    // Measured in bytes. With a prefix length of 4 and no word under 3 bytes, the 31 Spanish and
    // 108 EnglishOld words counted here are exactly 3 bytes long.
    shortWords += word.size() < c.prefixLength ? 1 : 0;
    std::vector<uint32_t> points = codePoints(word);
    if (c.maxCharacters != 0) {
      EXPECT_GE(points.size(), c.minCharacters) << word;
      EXPECT_LE(points.size(), c.maxCharacters) << word;
    }
    // The second range takes in the accented Latin capitals such as Ä and Ü. Cyrillic capitals lie
    // outside both ranges; a Russian word beginning with one is caught by cyrillicLower instead.
    // The test for empty must come first, as points[0] does not exist for a word that failed to
    // decode.
    capitalised += !points.empty() && (inRange(points[0], 'A', 'Z') || inRange(points[0], 0xC0, 0xDE)) ? 1 : 0;
    // Cutting by bytes shows why prefixes are counted in characters. Four bytes of "абажур" and
    // "абзац" are both "аб", so the second insertion fails; prefixKey gives "абаж" and "абза",
    // which differ.
    auto inserted = byBytePrefix.emplace(word.substr(0, c.prefixLength), word);
    byteCollisions = byteCollisions || !inserted.second;
    std::string prefix = prefixKey(word, c.prefixLength);
    // Must come before the assignment below, or each word would find itself. count gives 0 or 1,
    // so a prefix held by three words adds 2 to the sum.
    sharedPrefixWords += lastWithPrefix.count(prefix);
    // Overwrites an earlier index, which leaves the last word with the prefix.
    lastWithPrefix[prefix] = i;
    auto found = list.wordMap.find(word);
    // Stops the test, because the iterator is dereferenced next.
    ASSERT_NE(list.wordMap.end(), found) << word;
    EXPECT_EQ(i, found->second);
  }
  EXPECT_EQ(c.shortWords, shortWords);
  EXPECT_EQ(c.capitalised, capitalised);
  // Checked in one direction: a row that expects collisions must see at least one, and a row with
  // false accepts either result.
  if (c.byteCollisions) {
    EXPECT_TRUE(byteCollisions) << "prefixes counted in bytes would not collide";
  }
  EXPECT_EQ(c.sharedPrefixWords, sharedPrefixWords);
  // Each word was found above and no word may repeat, so equal sizes mean the map holds these
  // words and no others.
  EXPECT_EQ(words.size(), list.wordMap.size());
  // Together with the lookups below this proves the key sets equal. The size is also the word
  // count less the shared ones: 1626 - 292 = 1334 for EnglishOld.
  EXPECT_EQ(lastWithPrefix.size(), list.prefixMap.size());
  for (const auto& entry : lastWithPrefix) {
    auto found = list.prefixMap.find(entry.first);
    ASSERT_NE(list.prefixMap.end(), found) << entry.first;
    EXPECT_EQ(entry.second, found->second) << "a prefix names the last word that has it";
  }
  // Covers the words between the first and last three, which are not compared by spelling anywhere
  // else in this test.
  EXPECT_EQ(c.digest, digestOf(words));
}

// Compares addresses, not contents: two equal copies of a list would fail.
TEST_P(WordListTest, instanceIsMadeOnce) {
  const ListCase& c = GetParam();
  EXPECT_EQ(c.instance(), c.instance());
}

// The values are matched to the fields by position, and neighbouring counts of the same type can
// be swapped without a compile error. The bounds can be checked against each other: Russian has 4
// to 8 letters of two bytes, hence 8 to 16 bytes, and Japanese 3 to 7 of three bytes, hence 9 to
// 21. The lambda at the end supplies the test names, such as
// Lists/WordListTest.instanceIsMadeOnce/Dutch. A digest must be renewed whenever its list is
// changed on purpose.
INSTANTIATE_TEST_SUITE_P(Lists, WordListTest,
                         ::testing::Values(ListCase{"Chinese_Simplified",
                                                    instance<Language::Chinese_Simplified>,
                                                    "简体中文 (中国)",
                                                    1,
                                                    {"的", "一", "是"},
                                                    {"秒", "浙", "貌"},
                                                    3,
                                                    3,
                                                    oneHanCharacter,
                                                    false,
                                                    0,
                                                    0,
                                                    "be44808cd6e51902acde9d95d1884e85d476a2dc39f90847cb320a81a2fb4876"},
                                           ListCase{"Dutch",
                                                    instance<Language::Dutch>,
                                                    "Nederlands",
                                                    4,
                                                    {"aalglad", "aalscholver", "aambeeld"},
                                                    {"zwiep", "zwijmel", "zworen"},
                                                    4,
                                                    16,
                                                    lowerAscii,
                                                    true,
                                                    0,
                                                    0,
                                                    "b0c3c65fcf82beca348ec85a367bdc1c7229d01edcf1ca11f81663afef49c66d"},
                                           ListCase{"English",
                                                    instance<Language::English>,
                                                    "English",
                                                    3,
                                                    {"abbey", "abducts", "ability"},
                                                    {"zombie", "zones", "zoom"},
                                                    4,
                                                    12,
                                                    lowerAscii,
                                                    true,
                                                    0,
                                                    0,
                                                    "ca2223a1e6da7fc124331149da33f098f4342da0c0ab362c78675834df582987"},
                                           ListCase{"EnglishOld",
                                                    instance<Language::EnglishOld>,
                                                    "EnglishOld",
                                                    4,
                                                    {"like", "just", "love"},
                                                    {"unseen", "weapon", "weary"},
                                                    3,
                                                    12,
                                                    lowerAscii,
                                                    false,
                                                    108,
                                                    292,
                                                    "b39d37f28446f9cc7c05ecdda71b9218d7d570c0027a0fc3b52de76a419151b0"},
                                           ListCase{"Esperanto",
                                                    instance<Language::Esperanto>,
                                                    "Esperanto",
                                                    4,
                                                    {"abako", "abdiki", "abelo"},
                                                    {"zorgi", "zukino", "zumilo"},
                                                    4,
                                                    13,
                                                    lowerAscii,
                                                    true,
                                                    0,
                                                    0,
                                                    "45b49bb6bcbaf61c5683da51f147ca5187d3b1a024c347a57234d07a68dde82d"},
                                           ListCase{"French",
                                                    instance<Language::French>,
                                                    "Français",
                                                    4,
                                                    {"abandon", "abattre", "aboi"},
                                                    {"zinc", "zone", "zoom"},
                                                    4,
                                                    10,
                                                    lowerAscii,
                                                    true,
                                                    0,
                                                    0,
                                                    "0a8aab8635d3b7c119c527f2c26665aa570eb4e6a984b9a8adb71e8b20cfbcd4"},
                                           ListCase{"German",
                                                    instance<Language::German>,
                                                    "Deutsch",
                                                    4,
                                                    {"Abakus", "Abart", "abbilden"},
                                                    {"Zündung", "Zweck", "Zyklop"},
                                                    4,
                                                    16,
                                                    german,
                                                    false,
                                                    0,
                                                    0,
                                                    "c083f60682d2e6a7cea96c637386eb56d06b08d9684a24b28932ddcae4a8ea04",
                                                    1453,
                                                    true,
                                                    4,
                                                    8},
                                           ListCase{"Italian",
                                                    instance<Language::Italian>,
                                                    "Italiano",
                                                    4,
                                                    {"abbinare", "abbonato", "abisso"},
                                                    {"zolfo", "zombie", "zucchero"},
                                                    4,
                                                    8,
                                                    lowerAscii,
                                                    true,
                                                    0,
                                                    0,
                                                    "53c0f43f13b96791e44ab4217fbc0f573f24d73955c697c691811f350f981175"},
                                           ListCase{"Japanese",
                                                    instance<Language::Japanese>,
                                                    "日本語",
                                                    3,
                                                    {"あいこくしん", "あいさつ", "あいだ"},
                                                    {"ひさん", "びじゅつかん", "ひしょ"},
                                                    9,
                                                    21,
                                                    hiragana,
                                                    false,
                                                    0,
                                                    0,
                                                    "24b89ce7b1f9a1f0d2b8d73ec5dbb990229463000487d733c24557da3c078118",
                                                    0,
                                                    true,
                                                    3,
                                                    7},
                                           ListCase{"Lojban",
                                                    instance<Language::Lojban>,
                                                    "Lojban",
                                                    4,
                                                    {"backi", "bacru", "badna"},
                                                    {"noltruti'u", "samtci", "snaxa'a"},
                                                    5,
                                                    13,
                                                    lojban,
                                                    false,
                                                    0,
                                                    0,
                                                    "f649f7023cf55d0f57a1a8c3729055af9e3471313bb4543738ba0263efddc13d"},
                                           ListCase{"Portuguese",
                                                    instance<Language::Portuguese>,
                                                    "Português",
                                                    4,
                                                    {"abaular", "abdominal", "abeto"},
                                                    {"zeloso", "zenite", "zumbi"},
                                                    4,
                                                    16,
                                                    lowerAscii,
                                                    false,
                                                    0,
                                                    0,
                                                    "923a771e0fbcd9781469eea7ed653c7237374ef56290799f591ac93a7dd23f6c"},
                                           ListCase{"Russian",
                                                    instance<Language::Russian>,
                                                    "русский язык",
                                                    4,
                                                    {"абажур", "абзац", "абонент"},
                                                    {"яхта", "ячейка", "ящик"},
                                                    8,
                                                    16,
                                                    cyrillicLower,
                                                    true,
                                                    0,
                                                    0,
                                                    "93d296849d66340b43cf0ec7bf4b0a09036f76ed58945de47f7c50229d4d7996",
                                                    0,
                                                    true,
                                                    4,
                                                    8},
                                           ListCase{"Spanish",
                                                    instance<Language::Spanish>,
                                                    "Español",
                                                    4,
                                                    {"ábaco", "abdomen", "abeja"},
                                                    {"risa", "ritmo", "rito"},
                                                    3,
                                                    16,
                                                    spanish,
                                                    false,
                                                    31,
                                                    0,
                                                    "c4846328079406df3d75852a79baa982a4b07b63a1743753c4770bae92009cc6",
                                                    0,
                                                    true,
                                                    3,
                                                    8}),
                         [](const ::testing::TestParamInfo<ListCase>& info) { return std::string(info.param.name); });

// Uses keys written out or cut directly from the words, so it does not depend on prefixKey.
TEST(WordListLookupTest, wordsAreFoundUnderTheirPrefixes) {
  const Language::Base& english = *Mnemonics::languageInstance<Language::English>();
  // Establishes that the key exists before at, which throws when it does not. The next word,
  // "abducts", has the prefix "abd", so "abb" leads to "abbey".
  ASSERT_EQ(1u, english.prefixMap.count("abb"));
  EXPECT_EQ("abbey", english.wordList[english.prefixMap.at("abb")]);

  // A list fits here if its words are plain ASCII, have at least four letters and share no prefix;
  // the rows for these three say so. German would not: the first four bytes of "Zündung" are
  // "Zün", while its key is "Zünd".
  const Language::Base* fourLetterLists[] = {Mnemonics::languageInstance<Language::Dutch>(),
                                             Mnemonics::languageInstance<Language::Esperanto>(),
                                             Mnemonics::languageInstance<Language::French>()};
  for (const Language::Base* list : fourLetterLists) {
    for (uint32_t i = 0; i < list->wordList.size(); ++i) {
      auto found = list->prefixMap.find(list->wordList[i].substr(0, 4));
      ASSERT_NE(list->prefixMap.end(), found) << list->languageName << ": " << list->wordList[i];
      // With no shared prefixes each word must get back its own index, not merely some word with
      // the same start.
      EXPECT_EQ(i, found->second);
    }
  }

  const Language::Base& chinese = *Mnemonics::languageInstance<Language::Chinese_Simplified>();
  // The prefix length is 1 character, so the key is the whole three-byte word; cutting one byte
  // would split the character. A missing key makes at throw, which googletest reports as a
  // failure.
  for (uint32_t i = 0; i < chinese.wordList.size(); ++i) {
    EXPECT_EQ(i, chinese.prefixMap.at(chinese.wordList[i])) << "a character is its own prefix";
  }
}

// EnglishOld is the list with both words shorter than its prefix length of 4 and prefixes held by
// several words, so it exercises both special cases of the prefix map.
TEST(WordListLookupTest, oldEnglishShortWordsAndSharedPrefixes) {
  const Language::Base& old = *Mnemonics::languageInstance<Language::EnglishOld>();
  size_t threeLetterWords = 0;
  std::unordered_map<std::string, std::vector<uint32_t>> byPrefix;
  for (uint32_t i = 0; i < old.wordList.size(); ++i) {
    const std::string& word = old.wordList[i];
    if (word.size() == 3) {
      ++threeLetterWords;
      // A short word is its own key. No longer word can take that key over, since a longer word's
      // key has four letters.
      EXPECT_EQ(i, old.prefixMap.at(word)) << word;
    }
    // Indices are added in rising order, so back() below is the last word with the prefix. For a
    // three-letter word substr returns the whole word.
    byPrefix[word.substr(0, 4)].push_back(i);
  }
  EXPECT_EQ(108u, threeLetterWords);
  size_t sharedPrefixes = 0;
  for (const auto& entry : byPrefix) {
    if (entry.second.size() > 1) {
      ++sharedPrefixes;
      EXPECT_EQ(entry.second.back(), old.prefixMap.at(entry.first)) << entry.first;
    }
  }
  // Counts prefixes, where the table row counts words: 292 words repeat a prefix held by an
  // earlier one, spread over 215 prefixes, so 215 + 292 = 507 words share their prefix with
  // another.
  EXPECT_EQ(215u, sharedPrefixes);
}

// Pins the UTF-8 encoding of two names by length. "Français" has 8 letters, with ç taking two
// bytes, which makes 9. The Chinese name has six characters of three bytes plus a space and two
// ASCII brackets: 18 + 3 = 21. Comparing with a literal could still succeed if both sides were
// re-encoded alike; these counts would not.
TEST(WordListLookupTest, namesAreCompared) {
  EXPECT_EQ(9u, Mnemonics::languageInstance<Language::French>()->languageName.size());
  EXPECT_EQ(21u, Mnemonics::languageInstance<Language::Chinese_Simplified>()->languageName.size());
}

}
