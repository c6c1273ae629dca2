/*
 * Checks the codec between 32-byte keys and seed phrases in both directions, with recorded vectors
 * and with random keys in each selectable language. encode and decode wrap bytesToWords and
 * wordsToBytes so that tests compare strings, and a refused phrase reads as "failed". A full
 * phrase has 24 data words, three for every four bytes, and a checksum word; 24 words alone, or 12
 * for half a key, are taken too. Further tests cover detectLanguage, the messages of
 * validateEnglishSeed and the first use of the lists by several threads.
 */
#include "mnemonics/Mnemonics.h"

#include <atomic>
#include <cstring>
#include <iostream>
#include <ostream>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/StreamCapture.h"
#include "common/StringTools.h"
#include "mnemonics/SeedVectors.h"

namespace {

using SeedVectors::SeedVector;

Crypto::SecretKey keyFromHex(const std::string& hex) {
  Crypto::SecretKey key;
  Common::fromHex(hex, key.data, sizeof(key.data));
  return key;
}

std::string keyHex(const Crypto::SecretKey& key) {
  return Common::toHex(key.data, sizeof(key.data));
}

// Splits at each single space and keeps empty tokens: "a  b" gives "a", "" and "b". The loop runs
// one past the end so that the last word is pushed too.
std::vector<std::string> splitWords(const std::string& phrase) {
  std::vector<std::string> words;
  size_t start = 0;
  for (size_t i = 0; i <= phrase.size(); ++i) {
    if (i == phrase.size() || phrase[i] == ' ') {
      words.push_back(phrase.substr(start, i - start));
      start = i + 1;
    }
  }
  return words;
}

std::string joinWords(const std::vector<std::string>& words, const std::string& separator = " ") {
  std::string phrase;
  for (size_t i = 0; i < words.size(); ++i) {
    phrase += (i == 0 ? "" : separator) + words[i];
  }
  return phrase;
}

template <class List> Language::Base* instance() {
  return Mnemonics::languageInstance<List>();
}

// Holds a function and not a list pointer, so that filling the table at start-up makes no word
// list.
struct SelectableCase {
  const char* name;
  Language::Base* (*instance)();
};

const SelectableCase SELECTABLE[] = {
    {"English", instance<Language::English>},      {"Nederlands", instance<Language::Dutch>},
    {"Français", instance<Language::French>},      {"Español", instance<Language::Spanish>},
    {"Português", instance<Language::Portuguese>}, {"日本語", instance<Language::Japanese>},
    {"Italiano", instance<Language::Italian>},     {"Deutsch", instance<Language::German>},
    {"русский язык", instance<Language::Russian>}, {"简体中文 (中国)", instance<Language::Chinese_Simplified>},
    {"Esperanto", instance<Language::Esperanto>},  {"Lojban", instance<Language::Lojban>},
};

// A fixed seed gives the same keys in each run, since the standard fixes the output of mt19937.
// Each byte is the low eight bits of one draw.
std::vector<Crypto::SecretKey> randomKeys(size_t count, uint32_t seed) {
  std::mt19937 generator(seed);
  std::vector<Crypto::SecretKey> keys(count);
  for (Crypto::SecretKey& key : keys) {
    for (uint8_t& byte : key.data) {
      byte = static_cast<uint8_t>(generator());
    }
  }
  return keys;
}

// EXPECT is used because ASSERT cannot stand in a function that returns a value. After a refusal
// the test is marked as failed and goes on.
std::string encode(const Crypto::SecretKey& key, const std::string& languageName) {
  std::string phrase;
  EXPECT_TRUE(Mnemonics::bytesToWords(key, phrase, languageName)) << languageName;
  return phrase;
}

// Decodes into a key; "failed" when the codec refuses, else the key in hex.
std::string decode(const std::string& phrase, std::string* languageName = nullptr) {
  Crypto::SecretKey key = {};
  std::string name;
  if (!Mnemonics::wordsToBytes(phrase, key, name)) {
    return "failed";
  }
  // The name is handed out only on success; after "failed" the caller's string is unchanged.
  if (languageName != nullptr) {
    *languageName = name;
  }
  return keyHex(key);
}

}

namespace SeedVectors {

// googletest finds this function by argument-dependent lookup, so it must stand in the namespace
// of SeedVector. It names a failing case by language and key.
void PrintTo(const SeedVector& v, std::ostream* out) {
  *out << v.languageName << " " << v.keyHex;
}

}

namespace {

class SeedVectorTest : public ::testing::TestWithParam<SeedVector> {};

TEST_P(SeedVectorTest, encodesAndDecodesAsTheIndependentCodec) {
  const SeedVector& v = GetParam();
  Crypto::SecretKey key = keyFromHex(v.keyHex);
  // EnglishOld cannot be chosen for encoding, so its vectors are only decoded.
  if (std::string(v.languageName) != "EnglishOld") {
    EXPECT_EQ(v.phrase, encode(key, v.languageName));
  }
  // A repeated word whose prefix an earlier list holds is that list's phrase; the vectors
  // record what the search finds.
  std::string languageName;
  EXPECT_EQ(v.decodedKeyHex, decode(v.phrase, &languageName));
  EXPECT_EQ(v.decodedName, languageName);
}

INSTANTIATE_TEST_SUITE_P(Vectors, SeedVectorTest, ::testing::ValuesIn(SeedVectors::VECTORS));

TEST(SeedCodecTest, zeroAndOnesKeysRepeatTheFirstAndSecondWord) {
  Crypto::SecretKey ones;
  // Sets the first byte of each group of four, so each group reads as the number 1 in
  // little-endian order.
  for (size_t i = 0; i < sizeof(ones.data); ++i) {
    ones.data[i] = i % 4 == 0 ? 1 : 0;
  }
  for (const SelectableCase& c : SELECTABLE) {
    const std::vector<std::string>& words = c.instance()->wordList;
    EXPECT_EQ(joinWords(std::vector<std::string>(25, words[0])), encode(Crypto::NULL_SECRET_KEY, c.name));
    // The value 1 gives word 1 three times, because the second and third words of a triple are
    // offsets from the word before, and both offsets are 0. The checksum word repeats one of the
    // 24 data words, so it is the same word again.
    EXPECT_EQ(joinWords(std::vector<std::string>(25, words[1])), encode(ones, c.name));
  }
}

TEST(SeedCodecTest, randomKeysInTheVectorsRoundTrip) {
  for (const SeedVector& v : SeedVectors::VECTORS) {
    std::string key = v.keyHex;
    // Keys whose hex has only the digits 0 and 1 give repeated words, which an earlier list may
    // claim. The others must come back in their own language.
    if (key.find_first_not_of("01") != std::string::npos) {
      EXPECT_EQ(v.keyHex, std::string(v.decodedKeyHex)) << v.languageName;
      EXPECT_EQ(v.languageName, std::string(v.decodedName));
    }
  }
}

TEST(SeedCodecTest, randomKeysRoundTripInEveryList) {
  for (const SelectableCase& c : SELECTABLE) {
    for (const Crypto::SecretKey& key : randomKeys(20, 7)) {
      std::string phrase = encode(key, c.name);
      std::string languageName;
      ASSERT_EQ(keyHex(key), decode(phrase, &languageName)) << c.name << ": " << phrase;
      EXPECT_EQ(c.name, languageName);
    }
  }
}

TEST(SeedCodecTest, wordsMayBeGivenByTheirPrefixes) {
  for (const SelectableCase& c : SELECTABLE) {
    const Language::Base& list = *c.instance();
    Crypto::SecretKey key = randomKeys(1, 11)[0];
    std::vector<std::string> words = splitWords(encode(key, c.name));
    std::vector<std::string> prefixes;
    std::vector<std::string> extended;
    for (const std::string& word : words) {
      std::string prefix = Language::firstCharacters(word, list.uniquePrefixLength);
      prefixes.push_back(prefix);
      // A word shorter than the prefix length is its own prefix: a letter more would change it.
      extended.push_back(prefix == word && word.size() < list.uniquePrefixLength ? word : prefix + "xq");
    }
    // With a checksum word present, words are looked up by prefix alone, so cut and lengthened
    // ones both decode.
    EXPECT_EQ(keyHex(key), decode(joinWords(prefixes))) << c.name;
    EXPECT_EQ(keyHex(key), decode(joinWords(extended))) << c.name;

    // Without the checksum word every word must be whole.
    words.pop_back();
    prefixes.pop_back();
    EXPECT_EQ(keyHex(key), decode(joinWords(words))) << c.name;
    // If each word is its own prefix, as in a list of one-character words, the phrases are equal
    // and there is nothing to refuse.
    if (words != prefixes) {
      EXPECT_EQ("failed", decode(joinWords(prefixes))) << c.name;
    }
  }
}

TEST(SeedCodecTest, aWrongChecksumWordFails) {
  for (const SelectableCase& c : SELECTABLE) {
    const Language::Base& list = *c.instance();
    std::vector<std::string> words = splitWords(encode(randomKeys(1, 13)[0], c.name));
    // Picks the next word of the list, and position 1625 wraps to 0. The new word is still a real
    // one, so the checksum is what fails.
    uint32_t checksum = list.wordMap.at(words.back());
    words.back() = list.wordList[(checksum + 1) % list.wordList.size()];
    EXPECT_EQ("failed", decode(joinWords(words))) << c.name;
  }
}

TEST(SeedCodecTest, aTriplePastTwoToTheThirtySecondFails) {
  const std::vector<std::string>& english = Mnemonics::languageInstance<Language::English>()->wordList;
  // 0 + 1626 * 1625 + 1626^2 * 1625 exceeds 2^32.
  std::vector<std::string> words(24, english[0]);
  // The later words of a triple count by their distance from the word before, modulo 1626. From 0
  // to 1625 is 1625, and from 1625 to 1624 is 1625 again, the largest digit. The sum is
  // 4298940750, just past 4294967296.
  words[1] = english[1625];
  words[2] = english[1624];
  EXPECT_EQ("failed", decode(joinWords(words)));
  words.push_back(words[Mnemonics::checksumIndex(words, 3)]);
  EXPECT_EQ("failed", decode(joinWords(words))) << "with a valid checksum word too";

  // The same number of words without the overflow decodes, so the first refusal was not due to the
  // absent checksum word.
  words = std::vector<std::string>(24, english[0]);
  EXPECT_EQ(keyHex(Crypto::NULL_SECRET_KEY), decode(joinWords(words)));
}

TEST(SeedCodecTest, germanWordsNeedTheirCapitals) {
  Crypto::SecretKey key = randomKeys(1, 17)[0];
  std::string phrase = encode(key, "Deutsch");
  std::string lowered;
  for (size_t i = 0; i < phrase.size(); ++i) {
    char c = phrase[i];
    // Lowers the ASCII capitals and, after the lead byte C3, the umlauts: 84 becomes A4, 96
    // becomes B6 and 9C becomes BC.
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    } else if (i > 0 && phrase[i - 1] == '\xC3' && (c == '\x84' || c == '\x96' || c == '\x9C')) {
      c = static_cast<char>(c + 0x20); // Ä, Ö, Ü to ä, ö, ü
    }
    lowered += c;
  }
  // A phrase without capitals would prove nothing, so the test stops if lowering changed no
  // letter.
  ASSERT_NE(phrase, lowered);
  EXPECT_EQ(keyHex(key), decode(phrase));
  EXPECT_EQ("failed", decode(lowered));
}

TEST(SeedCodecTest, twelveWordsGiveTheDoubledKey) {
  Crypto::SecretKey key = randomKeys(1, 19)[0];
  for (const SelectableCase& c : SELECTABLE) {
    std::vector<std::string> words = splitWords(encode(key, c.name));
    // Twelve words are four triples of four bytes each, so they hold bytes 0 to 15. Decoding into
    // a full key repeats these as bytes 16 to 31.
    words.resize(12);
    Crypto::SecretKey doubled = key;
    std::memcpy(doubled.data + 16, key.data, 16);
    std::string languageName;
    EXPECT_EQ(keyHex(doubled), decode(joinWords(words), &languageName)) << c.name;
    EXPECT_EQ(c.name, languageName);

    std::string half;
    EXPECT_TRUE(Mnemonics::wordsToBytes(joinWords(words), half, 32, false, languageName));
    EXPECT_EQ(16u, half.size()) << "without duplicate only half a key comes out";
    // Eleven is neither a multiple of three nor one more than such a multiple, so it fits no
    // phrase with or without a checksum word.
    EXPECT_EQ("failed", decode(joinWords(std::vector<std::string>(words.begin(), words.begin() + 11))));
  }
}

TEST(SeedCodecTest, onlyTheTwelveNamesSelectAnEncoding) {
  // Names are compared exactly: other case, a trailing space or a missing accent makes a name
  // unknown.
  const char* refused[] = {"EnglishOld", "english", "ENGLISH", "", "Klingon", "English ", "Francais"};
  for (const char* name : refused) {
    std::string words = "kept";
    EXPECT_FALSE(Mnemonics::bytesToWords(Crypto::NULL_SECRET_KEY, words, name)) << name;
    EXPECT_EQ("kept", words);
  }
  std::string words = "kept ";
  EXPECT_TRUE(Mnemonics::bytesToWords(Crypto::NULL_SECRET_KEY, words, "English"));
  EXPECT_EQ(0u, words.find("kept abbey abbey")) << "the phrase is appended";
}

TEST(SeedCodecTest, everyLengthButThirtyTwoBytesIsRefused) {
  const char bytes[36] = {};
  const std::vector<std::string>& english = Mnemonics::languageInstance<Language::English>()->wordList;
  // Integer division rounds the word counts down: 36 bytes give 27, 28 and 13. A length of 33
  // gives 24, 25 and 12, which are good counts for 32 bytes, so the length itself must be refused.
  for (size_t len : {0, 4, 28, 31, 33, 36, 64}) {
    std::string words = "kept";
    EXPECT_FALSE(Mnemonics::bytesToWords(bytes, len, words, "English")) << len;
    EXPECT_EQ("kept", words);
    // Phrases of the word counts such a length would have: data words, with and without checksum.
    for (size_t count : {len * 3 / 4, len * 3 / 4 + 1, len * 3 / 8}) {
      std::string dst = "kept";
      std::string languageName;
      EXPECT_FALSE(
          Mnemonics::wordsToBytes(joinWords(std::vector<std::string>(count, english[0])), dst, len, true, languageName))
          << len << " bytes, " << count << " words";
      EXPECT_EQ("kept", dst);
    }
  }
}

TEST(SeedCodecTest, phrasesAreTrimmedAndSplitAtRunsOfSpaces) {
  Crypto::SecretKey key = randomKeys(1, 23)[0];
  std::vector<std::string> words = splitWords(encode(key, "English"));
  EXPECT_EQ(keyHex(key), decode(" \t\r\n" + joinWords(words, "   ") + "\n\v\f "));
  EXPECT_EQ("failed", decode(joinWords(words, " \t "))) << "tabs inside stay inside the words";
  EXPECT_EQ("failed", decode(""));
  EXPECT_EQ("failed", decode("   "));
}

TEST(SeedCodecTest, checksumOfWordsAndEdgeCases) {
  EXPECT_FALSE(Mnemonics::checkChecksum({}, 3));
  // Fewer data words than the modulus may point past them; that is a failed test, not a read.
  EXPECT_FALSE(Mnemonics::checkChecksum({"abbey", "abbey"}, 3));
  std::vector<std::string> words(24, "abbey");
  uint32_t position = Mnemonics::checksumIndex(words, 3);
  EXPECT_LT(position, 24u);
  // All 24 data words are equal, so the chosen position does not matter: the checksum word must
  // only share "abb" with "abbey".
  words.push_back("abbxyz");
  EXPECT_TRUE(Mnemonics::checkChecksum(words, 3)) << "the checksum word counts by its prefix";
}

TEST(DetectLanguageTest, findsTheListAndItsPositions) {
  const Language::Base* russian = Mnemonics::languageInstance<Language::Russian>();
  // The positions include both ends of the list. No checksum word is announced to detectLanguage,
  // so the words are matched whole.
  std::vector<std::string> words = {russian->wordList[5], russian->wordList[1625], russian->wordList[0]};
  std::vector<uint32_t> indices;
  Language::Base* found = nullptr;
  ASSERT_TRUE(Mnemonics::detectLanguage(words, false, indices, &found));
  EXPECT_EQ(russian, found);
  EXPECT_EQ((std::vector<uint32_t>{5, 1625, 0}), indices);

  indices.clear();
  EXPECT_FALSE(Mnemonics::detectLanguage({"notaword"}, false, indices, &found));
  EXPECT_TRUE(indices.empty());

  // Every prefix found but no checksum verifies: the last such list is the fallback, and
  // decoding then fails on the checksum.
  std::vector<std::string> badChecksum(25, russian->wordList[0]);
  // The data words are all word 0, so a valid checksum word would have to be word 0 as well.
  badChecksum.back() = russian->wordList[1];
  found = nullptr;
  ASSERT_TRUE(Mnemonics::detectLanguage(badChecksum, true, indices, &found));
  EXPECT_EQ(russian, found);
  EXPECT_TRUE(indices.empty());
  EXPECT_EQ("failed", decode(joinWords(badChecksum)));
}

// Strips sequences of ESC, a bracket, digits or semicolons and "m", so the expected texts can
// leave colours out.
std::string withoutColours(const std::string& text) {
  return std::regex_replace(text, std::regex("\x1b\\[[0-9;]*m"), "");
}

struct TypedSeedCase {
  const char* name;
  std::string phrase;
  bool accepted;
  std::string output;
  const char* keyHex; // when accepted
};

const char* const COUNT_MESSAGE = "Invalid mnemonic phrase! Seed phrase is not 25 words! Please try again.\n";

// Built from the vectors alone: registering the cases must not make a word list, or the
// concurrency test would not see their first use.
std::vector<TypedSeedCase> typedSeedCases() {
  // These cases depend on the order of VECTORS: index 2 is taken as English and 4 * 8 + 2 = 34 as
  // Russian.
  const SeedVector& english = SeedVectors::VECTORS[2];
  const SeedVector& russianVector = SeedVectors::VECTORS[4 * 8 + 2];
  std::vector<std::string> words = splitWords(english.phrase);
  std::vector<std::string> dataWords(words.begin(), words.end() - 1);
  std::string russian = russianVector.phrase;
  std::vector<std::string> russianWords = splitWords(russian);
  // Two spaces between three words give five tokens, of which the second and fourth are empty.
  std::string russianFirstWords =
      joinWords(std::vector<std::string>(russianWords.begin(), russianWords.begin() + 3), "  ");
  std::string allPositions;
  // Holds one line for each position from 1 to 25, and the cases cut out what they need:
  // find("Word 6") keeps 1 to 5, and rfind("Word 25") keeps 1 to 24.
  for (int i = 1; i <= 25; ++i) {
    allPositions += "Word " + std::to_string(i) + " is not in the english word list!\n";
  }
  std::vector<std::string> twoWrong = words;
  // Reported positions count from one, so index 6 shows up as word 7 and index 20 as word 21.
  twoWrong[6] = "Zzzzz";
  twoWrong[20] = "qqqq";
  // A space at either end adds an empty token, which makes 26. In doubledSpaceIn24 the empty token
  // raises the count to 25, and decoding skips the run of spaces and finds 24 good data words, so
  // the phrase is accepted. In russianWrongChecksum the last word is English, so position 25 is
  // not listed.
  return {
      {"valid", english.phrase, true, "", english.keyHex},
      {"spaceAtStart", " " + std::string(english.phrase), false,
       COUNT_MESSAGE + std::string("Word 1 is not in the english word list!\n"), nullptr},
      {"spaceAtEnd", std::string(english.phrase) + " ", false,
       COUNT_MESSAGE + std::string("Word 26 is not in the english word list!\n"), nullptr},
      {"doubledSpaceIn25",
       joinWords(std::vector<std::string>(words.begin(), words.begin() + 4)) + "  " +
           joinWords(std::vector<std::string>(words.begin() + 4, words.end())),
       false, COUNT_MESSAGE + std::string("Word 5 is not in the english word list!\n"), nullptr},
      {"doubledSpaceIn24",
       joinWords(std::vector<std::string>(dataWords.begin(), dataWords.begin() + 10)) + "  " +
           joinWords(std::vector<std::string>(dataWords.begin() + 10, dataWords.end())),
       true, "", english.keyHex},
      {"tabs", joinWords(words, "\t"), false, "Invalid mnemonic phrase!\n", nullptr},
      {"russian", russian, true, "", russianVector.keyHex},
      {"wrongWords", joinWords(twoWrong), false,
       "Invalid mnemonic phrase!\nWord 7 is not in the english word list!\nWord 21 is not in the english word list!\n",
       nullptr},
      {"russianWrongChecksum", russian.substr(0, russian.rfind(' ')) + " " + words[0], false,
       "Invalid mnemonic phrase!\n" + allPositions.substr(0, allPositions.rfind("Word 25")), nullptr},
      {"fiveTokens", russianFirstWords, false, COUNT_MESSAGE + allPositions.substr(0, allPositions.find("Word 6")),
       nullptr},
  };
}

class ValidateEnglishSeedTest : public ::testing::TestWithParam<TypedSeedCase> {};

TEST_P(ValidateEnglishSeedTest, countsTokensDecodesAndNamesPositionsOnly) {
  const TypedSeedCase& c = GetParam();
  Crypto::SecretKey key = {};
  std::string output;
  bool accepted;
  {
    Tests::StreamCapture capture(std::cout);
    accepted = Mnemonics::validateEnglishSeed(c.phrase, key);
    output = withoutColours(capture.text());
  }
  EXPECT_EQ(c.accepted, accepted);
  EXPECT_EQ(c.output, output);
  if (accepted) {
    EXPECT_EQ(c.keyHex, keyHex(key));
  }
  // The output may name positions but no seed word. Tokens of up to three bytes are left out: an
  // empty one is found in any text, and a short one could occur in a message by chance.
  for (const std::string& word : splitWords(c.phrase)) {
    if (word.size() > 3) {
      EXPECT_EQ(std::string::npos, output.find(word)) << "a seed word reached the output: " << word;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ValidateEnglishSeedTest, ::testing::ValuesIn(typedSeedCases()),
                         [](const ::testing::TestParamInfo<TypedSeedCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(LanguageInstanceTest, concurrentFirstUseMakesOneInstanceEach) {
  const SeedVector& lojban = SeedVectors::VECTORS[4 * 11 + 2];
  const int THREADS = 8;
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  // Sized before the threads start: each thread writes only its own element, so no lock is needed
  // and no element moves.
  std::vector<std::vector<const Language::Base*>> seen(THREADS);
  std::vector<std::string> decoded(THREADS);
  for (int t = 0; t < THREADS; ++t) {
    // t is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&, t] {
      ++ready;
      // Holds each thread until all eight are running, so that they reach the first use together
      // and not one after another.
      while (ready.load() < THREADS) {
        std::this_thread::yield();
      }
      // The first search builds all thirteen lists.
      decoded[t] = decode(lojban.phrase);
      seen[t] = {instance<Language::Chinese_Simplified>(),
                 instance<Language::English>(),
                 instance<Language::Dutch>(),
                 instance<Language::French>(),
                 instance<Language::Spanish>(),
                 instance<Language::German>(),
                 instance<Language::Italian>(),
                 instance<Language::Portuguese>(),
                 instance<Language::Japanese>(),
                 instance<Language::Russian>(),
                 instance<Language::Esperanto>(),
                 instance<Language::Lojban>(),
                 instance<Language::EnglishOld>()};
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  for (int t = 0; t < THREADS; ++t) {
    EXPECT_EQ(lojban.keyHex, decoded[t]);
    // The rows hold pointers, so equal rows mean that the threads were given the same thirteen
    // objects.
    EXPECT_EQ(seen[0], seen[t]);
  }
}

}
