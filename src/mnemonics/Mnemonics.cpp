/*
 * Converts a secret key to a seed phrase and back by way of word positions. Encoding turns each
 * four bytes into three positions, looks up the words and adds a checksum word. Decoding splits
 * the phrase, lets detectLanguage find a list and the positions, checks the checksum and reverses
 * the arithmetic. Both directions build their result in guarded local buffers and append to the
 * caller's string only once nothing more can be refused. Two further functions check typed seeds
 * and report on the console.
 */
#include "mnemonics/Mnemonics.h"

#include <array>
#include <cstring>
#include <iostream>

#include "common/ConsoleTools.h"

namespace Mnemonics {

namespace {

const size_t KEY_SIZE = 32;
const size_t DATA_WORDS = KEY_SIZE * 3 / 4;
// Equal to DATA_WORDS, so every remainder selects one of the 24 data words of a full phrase.
const uint32_t CHECKSUM_MODULUS = 24;

// The CRC-32 of zlib and IEEE 802.3: reflected polynomial 0xEDB88320, initial and final
// value all ones. The table is a constant, complete before any thread can use it.
constexpr std::array<uint32_t, 256> makeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t value = i;
    for (int bit = 0; bit < 8; ++bit) {
      // Takes one bit per step, lowest first. Entry 128 is shifted seven times down to 1, and the
      // eighth step then leaves 0xEDB88320.
      value = (value & 1) != 0 ? 0xEDB88320u ^ (value >> 1) : value >> 1;
    }
    table[i] = value;
  }
  return table;
}

constexpr std::array<uint32_t, 256> CRC_TABLE = makeCrcTable();

uint32_t crc32(const std::string& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (char byte : bytes) {
    // The cast to unsigned matters for UTF-8 words, where a signed char would be negative for
    // bytes from 0x80 up. An empty string yields 0.
    crc = CRC_TABLE[(crc ^ static_cast<unsigned char>(byte)) & 0xFF] ^ (crc >> 8);
  }
  return crc ^ 0xFFFFFFFFu;
}

void wipeBytes(void* data, size_t size) {
  // Written through a volatile pointer, so that the compiler keeps the writes although the memory
  // is not read again.
  volatile unsigned char* bytes = static_cast<volatile unsigned char*>(data);
  for (size_t i = 0; i < size; ++i) {
    bytes[i] = 0;
  }
}

void wipe(std::string& text) {
  wipeBytes(&text[0], text.size());
  text.clear();
}

void wipe(std::vector<std::string>& texts) {
  for (std::string& text : texts) {
    wipe(text);
  }
  texts.clear();
}

void wipe(std::vector<uint32_t>& values) {
  wipeBytes(values.data(), values.size() * sizeof(uint32_t));
  values.clear();
}

// Wipes a buffer of secret material when the scope that owns it is left by any path.
template <class T> class WipeOnExit {
public:
  // Holds a reference only. Declare the guard after its buffer, so that it is destroyed first and
  // wipes memory that still exists.
  explicit WipeOnExit(T& value) : value(value) {}
  ~WipeOnExit() { wipe(value); }
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;

private:
  T& value;
};

bool isWhiteSpace(char character) {
  return character == ' ' || character == '\t' || character == '\n' || character == '\v' || character == '\f' ||
         character == '\r';
}

// Splits at every separator: neighbouring separators, or one at either end, give empty
// tokens. The tokens are reserved first, so no token is moved and leaves a copy behind.
std::vector<std::string> splitAtEvery(const std::string& text, bool (*isSeparator)(char)) {
  size_t count = 1;
  for (char character : text) {
    count += isSeparator(character) ? 1 : 0;
  }
  std::vector<std::string> tokens;
  tokens.reserve(count);
  size_t start = 0;
  // Runs one step past the last character to emit the final token. "a  b" with two spaces gives
  // "a", an empty token and "b".
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || isSeparator(text[i])) {
      tokens.emplace_back(text, start, i - start);
      start = i + 1;
    }
  }
  return tokens;
}

// Trims white space at both ends, then splits at spaces, a run of spaces counting as one.
std::vector<std::string> splitPhrase(const std::string& phrase) {
  size_t begin = 0;
  size_t end = phrase.size();
  while (begin < end && isWhiteSpace(phrase[begin])) {
    ++begin;
  }
  while (end > begin && isWhiteSpace(phrase[end - 1])) {
    --end;
  }
  size_t count = 1;
  for (size_t i = begin; i < end; ++i) {
    // Counts the first space of each run. Reading phrase[i - 1] stays in range because the
    // character at begin is not white space after the trim.
    count += phrase[i] == ' ' && phrase[i - 1] != ' ' ? 1 : 0;
  }
  std::vector<std::string> words;
  words.reserve(count);
  size_t start = begin;
  for (size_t i = begin; i <= end; ++i) {
    if (i == end || phrase[i] == ' ') {
      // A space right after another ends no word. The end always emits one, so a blank phrase
      // gives a single empty word, which wordsToBytes then refuses by its count.
      if (i > start || i == end) {
        words.emplace_back(phrase, start, i - start);
      }
      start = i + 1;
    }
  }
  return words;
}

// Gives the accessors of all lists one signature, so the tables below can hold functions and a
// list is fetched only when its turn comes.
template <class List> Language::Base* base() {
  return languageInstance<List>();
}

using InstanceAccessor = Language::Base* (*)();

struct SelectableList {
  const char* name;
  InstanceAccessor instance;
};

// The lists a seed may be written in, by native name. EnglishOld is not among them.
const SelectableList SELECTABLE_LISTS[] = {
    {"English", base<Language::English>},      {"Nederlands", base<Language::Dutch>},
    {"Français", base<Language::French>},      {"Español", base<Language::Spanish>},
    {"Português", base<Language::Portuguese>}, {"日本語", base<Language::Japanese>},
    {"Italiano", base<Language::Italian>},     {"Deutsch", base<Language::German>},
    {"русский язык", base<Language::Russian>}, {"简体中文 (中国)", base<Language::Chinese_Simplified>},
    {"Esperanto", base<Language::Esperanto>},  {"Lojban", base<Language::Lojban>},
};

// The order in which a phrase's language is searched.
const InstanceAccessor SEARCH_ORDER[] = {
    base<Language::Chinese_Simplified>,
    base<Language::English>,
    base<Language::Dutch>,
    base<Language::French>,
    base<Language::Spanish>,
    base<Language::German>,
    base<Language::Italian>,
    base<Language::Portuguese>,
    base<Language::Japanese>,
    base<Language::Russian>,
    base<Language::Esperanto>,
    base<Language::Lojban>,
    base<Language::EnglishOld>,
};

uint32_t readLittleEndian(const char* bytes) {
  uint32_t value = 0;
  // Starts at the highest byte, so the bytes 01 02 00 00 give 0x0201, or 513. The unsigned cast
  // prevents sign extension.
  for (int i = 3; i >= 0; --i) {
    value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  }
  return value;
}

}

bool bytesToWords(const char* src, size_t len, std::string& words, const std::string& languageName) {
  if (len != KEY_SIZE) {
    return false;
  }
  Language::Base* list = nullptr;
  for (const SelectableList& selectable : SELECTABLE_LISTS) {
    if (languageName == selectable.name) {
      list = selectable.instance();
      break;
    }
  }
  if (list == nullptr) {
    return false;
  }

  // The base of the number system: each group of four bytes becomes three digits below n.
  const uint32_t n = static_cast<uint32_t>(list->wordList.size());
  std::vector<uint32_t> indices;
  WipeOnExit<std::vector<uint32_t>> indicesGuard(indices);
  indices.reserve(DATA_WORDS);
  for (size_t group = 0; group < len / 4; ++group) {
    uint32_t x = readLittleEndian(src + 4 * group);
    // Each digit is offset by the one before it. With n = 1626 and x = 5000000, w1 is 50, x / n is
    // 3075, so w2 is 3125 % 1626 = 1499, and x / n / n is 1, so w3 is 1500.
    uint32_t w1 = x % n;
    uint32_t w2 = (x / n + w1) % n;
    uint32_t w3 = (x / n / n + w2) % n;
    indices.insert(indices.end(), {w1, w2, w3});
  }

  std::vector<std::string> dataWords;
  WipeOnExit<std::vector<std::string>> dataWordsGuard(dataWords);
  dataWords.reserve(indices.size());
  size_t size = 0;
  for (uint32_t index : indices) {
    dataWords.push_back(list->wordList[index]);
    size += list->wordList[index].size() + 1;
  }
  // In range because the length test above fixes the data words at 24. The reference stays valid
  // as long as dataWords is not changed.
  const std::string& checksumWord = dataWords[checksumIndex(dataWords, list->uniquePrefixLength)];

  // Reserved in full first, so no growth leaves seed words behind in freed memory.
  std::string phrase;
  WipeOnExit<std::string> phraseGuard(phrase);
  phrase.reserve(size + checksumWord.size());
  for (const std::string& word : dataWords) {
    phrase += word;
    phrase += ' ';
  }
  phrase += checksumWord;
  words.reserve(words.size() + phrase.size());
  words += phrase;
  return true;
}

bool bytesToWords(const Crypto::SecretKey& key, std::string& words, const std::string& languageName) {
  return bytesToWords(reinterpret_cast<const char*>(key.data), sizeof(key.data), words, languageName);
}

uint32_t checksumIndex(const std::vector<std::string>& words, uint32_t prefixLength) {
  std::string prefixes;
  WipeOnExit<std::string> prefixesGuard(prefixes);
  size_t size = 0;
  for (const std::string& word : words) {
    size += word.size();
  }
  // The full words are an upper bound for their prefixes, so the string does not grow and leave
  // seed text in freed memory.
  prefixes.reserve(size);
  for (const std::string& word : words) {
    // Only prefixes enter the CRC, so a word typed in full and the same word cut to its prefix
    // give the same checksum.
    prefixes += Language::firstCharacters(word, prefixLength);
  }
  return crc32(prefixes) % CHECKSUM_MODULUS;
}

// Works on its own copy, because the checksum word is taken off the end before the data words are
// hashed.
bool checkChecksum(std::vector<std::string> words, uint32_t prefixLength) {
  WipeOnExit<std::vector<std::string>> wordsGuard(words);
  if (words.empty()) {
    return false;
  }
  std::string checksumWord = std::move(words.back());
  WipeOnExit<std::string> checksumGuard(checksumWord);
  words.pop_back();
  uint32_t position = checksumIndex(words, prefixLength);
  // Only a phrase of fewer data words than the modulus can point past them.
  if (position >= words.size()) {
    return false;
  }
  return Language::firstCharacters(words[position], prefixLength) ==
         Language::firstCharacters(checksumWord, prefixLength);
}

bool detectLanguage(const std::vector<std::string>& words, bool hasChecksum, std::vector<uint32_t>& indices,
                    Language::Base** language) {
  Language::Base* fallback = nullptr;
  indices.reserve(indices.size() + words.size());
  for (InstanceAccessor accessor : SEARCH_ORDER) {
    Language::Base* list = accessor();
    bool allFound = true;
    for (const std::string& word : words) {
      // With a checksum, words are matched by prefix and the checksum confirms the choice; without
      // one, each word must match in full.
      const auto& map = hasChecksum ? list->prefixMap : list->wordMap;
      // The prefix length belongs to the list, so the words are cut anew for each candidate.
      auto found = hasChecksum ? map.find(Language::firstCharacters(word, list->uniquePrefixLength)) : map.find(word);
      if (found == map.end()) {
        allFound = false;
        break;
      }
      indices.push_back(found->second);
    }
    if (allFound && (!hasChecksum || checkChecksum(words, list->uniquePrefixLength))) {
      *language = list;
      return true;
    }
    // Every word fits but the checksum does not. A later list of this kind replaces an earlier
    // one.
    if (allFound) {
      fallback = list;
    }
    // Positions from a rejected list must not stand before those of the next one.
    wipe(indices);
  }
  if (fallback != nullptr) {
    *language = fallback;
    return true;
  }
  return false;
}

bool wordsToBytes(std::string phrase, std::string& dst, size_t len, bool duplicate, std::string& languageName) {
  WipeOnExit<std::string> phraseGuard(phrase);
  if (len != KEY_SIZE) {
    return false;
  }
  std::vector<std::string> words = splitPhrase(phrase);
  WipeOnExit<std::vector<std::string>> wordsGuard(words);
  // 24 for a 32-byte key, so phrases of 12, 24 and 25 words pass the test below.
  const size_t expected = len * 3 / 4;
  if (words.size() != expected / 2 && words.size() != expected && words.size() != expected + 1) {
    return false;
  }
  const bool hasChecksum = words.size() == expected + 1;

  std::vector<uint32_t> indices;
  WipeOnExit<std::vector<uint32_t>> indicesGuard(indices);
  Language::Base* language = nullptr;
  if (!detectLanguage(words, hasChecksum, indices, &language)) {
    return false;
  }
  languageName = language->languageName;
  if (hasChecksum) {
    // Needed although detectLanguage checks too: it may return its fallback, whose indices are
    // empty, and pop_back on an empty vector is undefined.
    if (!checkChecksum(words, language->uniquePrefixLength)) {
      return false;
    }
    // Drops the checksum word's position, which leaves 24 positions or eight full groups.
    indices.pop_back();
  }

  const uint32_t n = static_cast<uint32_t>(language->wordList.size());
  std::string bytes;
  WipeOnExit<std::string> bytesGuard(bytes);
  bytes.reserve(len);
  for (size_t group = 0; group + 2 < indices.size(); group += 3) {
    // Undoes the offsets of bytesToWords. The positions 50, 1499 and 1500 give the digits 50, 1449
    // and 1, and 50 + 1626 * 1449 + 1626 * 1626 is 5000000 again. Adding n before each subtraction
    // keeps the unsigned difference from going below zero.
    uint32_t w1 = indices[group];
    uint32_t w2 = indices[group + 1];
    uint32_t w3 = indices[group + 2];
    // Wraps modulo 2^32; 1626 cubed exceeds 2^32, and a triple past it fails the test below.
    uint32_t x = w1 + n * ((n - w1 + w2) % n) + n * n * ((n - w2 + w3) % n);
    // The largest triple is just under 4298942376, so the sum wraps at most once. A wrap takes
    // away 2^32, which leaves 490 modulo 1626, so the remainder can no longer equal w1.
    if (x % n != w1) {
      return false;
    }
    // Lowest byte first, matching readLittleEndian.
    for (int shift = 0; shift < 32; shift += 8) {
      bytes += static_cast<char>((x >> shift) & 0xFF);
    }
  }
  // Twelve words decode to 16 bytes; repeating them fills the 32 bytes of a key.
  if (duplicate && words.size() == expected / 2) {
    // Within the reserved length: the bytes are repeated in place, with no copy to wipe.
    const size_t half = bytes.size();
    for (size_t i = 0; i < half; ++i) {
      bytes += bytes[i];
    }
  }
  dst.reserve(dst.size() + bytes.size());
  dst += bytes;
  return true;
}

bool wordsToBytes(std::string phrase, Crypto::SecretKey& key, std::string& languageName) {
  std::string bytes;
  WipeOnExit<std::string> bytesGuard(bytes);
  // Room for the whole key up front, so that the append does not reallocate and leave key bytes
  // behind.
  bytes.reserve(sizeof(key.data));
  if (!wordsToBytes(std::move(phrase), bytes, sizeof(key.data), true, languageName) ||
      bytes.size() != sizeof(key.data)) {
    return false;
  }
  std::memcpy(key.data, bytes.data(), sizeof(key.data));
  return true;
}

bool validateEnglishSeed(std::string phrase, Crypto::SecretKey& key) {
  WipeOnExit<std::string> phraseGuard(phrase);
  // Stricter than splitPhrase: two spaces between words produce an empty token, so 25 words typed
  // that way count as 26 and are refused.
  std::vector<std::string> tokens = splitAtEvery(phrase, isWhiteSpace);
  WipeOnExit<std::vector<std::string>> tokensGuard(tokens);
  if (tokens.size() != DATA_WORDS + 1) {
    Common::setConsoleColor(Common::ConsoleColor::BRIGHT_RED);
    std::cout << "Invalid mnemonic phrase! Seed phrase is not 25 words! Please try again." << std::endl;
    reportNonEnglishWords(tokens);
    Common::setConsoleColor(Common::ConsoleColor::DEFAULT);
    return false;
  }
  std::string languageName;
  if (wordsToBytes(phrase, key, languageName)) {
    return true;
  }
  Common::setConsoleColor(Common::ConsoleColor::BRIGHT_RED);
  std::cout << "Invalid mnemonic phrase!" << std::endl;
  Common::setConsoleColor(Common::ConsoleColor::DEFAULT);
  // Comes after the colour reset because the report sets and resets the colour itself.
  reportNonEnglishWords(tokens);
  return false;
}

void reportNonEnglishWords(std::vector<std::string> words) {
  WipeOnExit<std::vector<std::string>> wordsGuard(words);
  const std::vector<std::string>& english = languageInstance<Language::English>()->wordList;
  Common::setConsoleColor(Common::ConsoleColor::BRIGHT_RED);
  for (size_t i = 0; i < words.size(); ++i) {
    bool found = false;
    for (const std::string& word : english) {
      // Compares whole words, so a word shortened to its prefix is reported even though
      // wordsToBytes can accept it.
      if (word == words[i]) {
        found = true;
        break;
      }
    }
    if (!found) {
      std::cout << "Word " << i + 1 << " is not in the english word list!" << std::endl;
    }
  }
  Common::setConsoleColor(Common::ConsoleColor::DEFAULT);
}

}
