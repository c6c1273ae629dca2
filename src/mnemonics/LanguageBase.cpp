/*
 * Builds the lookup maps of a seed word list and cuts words into prefixes by UTF-8 characters. The
 * constructor only stores the list; buildMaps has to run before either map is used. Its prefix
 * keys come from firstCharacters, so a lookup must cut words the same way.
 */
#include "mnemonics/LanguageBase.h"

#include <stdexcept>

namespace Language {

namespace {

const size_t WORD_COUNT = 1626;

bool isContinuationByte(char byte) {
  return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

}

std::string firstCharacters(const std::string& word, size_t count) {
  size_t end = 0;
  for (size_t character = 0; character < count && end < word.size(); ++character) {
    ++end;
    // Keeps a character whole: for the bytes C3 A9 62 and a count of 1, end becomes 2.
    while (end < word.size() && isContinuationByte(word[end])) {
      ++end;
    }
  }
  return word.substr(0, end);
}

Base::Base(const char* languageName, const std::vector<std::string>& words, uint32_t uniquePrefixLength)
    : wordList(words), languageName(languageName), uniquePrefixLength(uniquePrefixLength) {
}

Base::~Base() = default;

void Base::buildMaps(uint32_t flags) {
  if (wordList.size() != WORD_COUNT) {
    throw std::runtime_error("Wrong word list length for " + languageName);
  }
  wordMap.reserve(WORD_COUNT);
  prefixMap.reserve(WORD_COUNT);
  for (uint32_t index = 0; index < wordList.size(); ++index) {
    const std::string& word = wordList[index];
    // A repeated word is not refused here; without SharedPrefixesPermitted its equally repeated
    // prefix is refused below.
    wordMap[word] = index;
    // The length test counts bytes while the prefix counts characters: a word of fewer
    // characters but at least as many bytes is its own prefix.
    if (word.size() < uniquePrefixLength && (flags & ShortWordsPermitted) == 0) {
      throw std::runtime_error("Too short word in " + languageName + " word list: " + word);
    }
    std::string prefix = word.size() > uniquePrefixLength ? firstCharacters(word, uniquePrefixLength) : word;
    if ((flags & SharedPrefixesPermitted) == 0 && prefixMap.count(prefix) != 0) {
      throw std::runtime_error("Duplicate prefix in " + languageName + " word list: " + prefix);
    }
    prefixMap[prefix] = index;
  }
}

}
