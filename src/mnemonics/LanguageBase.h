#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace Language {

// Flags of Base::buildMaps.
enum : uint32_t {
  // Words shorter in bytes than the unique prefix length are accepted and are their own prefix.
  ShortWordsPermitted = 1,
  // Several words may share a prefix; the prefix then names the last of them.
  SharedPrefixesPermitted = 2
};

// The first count UTF-8 characters of word (a lead byte with the continuation bytes
// 10xxxxxx after it is one character), or the whole word when it has fewer. The bytes are
// not validated as UTF-8.
std::string firstCharacters(const std::string& word, size_t count);

// A seed word list: 1626 words whose positions are the digit values of a seed, with the maps
// from whole word and from unique prefix to position. A language class fills it once in its
// constructor; afterwards it is only read, so it may be shared by any number of threads.
class Base {
public:
  Base(const char* languageName, const std::vector<std::string>& words, uint32_t uniquePrefixLength);
  virtual ~Base();

  Base(const Base&) = delete;
  Base& operator=(const Base&) = delete;

  std::vector<std::string> wordList;
  std::unordered_map<std::string, uint32_t> wordMap;
  std::unordered_map<std::string, uint32_t> prefixMap;
  std::string languageName;
  uint32_t uniquePrefixLength;

protected:
  // Checks the list and fills both maps; throws std::runtime_error naming the language and
  // the offending word or prefix when the list breaks a rule the flags do not waive.
  void buildMaps(uint32_t flags);
};

}
