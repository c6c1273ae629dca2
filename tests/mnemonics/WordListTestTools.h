#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Helpers that read the word lists independently of the code under test.
namespace WordListTestTools {

// The code points of a UTF-8 word; an empty result when the bytes are not UTF-8.
inline std::vector<uint32_t> codePoints(const std::string& word) {
  std::vector<uint32_t> points;
  for (size_t i = 0; i < word.size();) {
    unsigned char lead = static_cast<unsigned char>(word[i]);
    size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + length > word.size()) {
      return {};
    }
    uint32_t point = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
      unsigned char next = static_cast<unsigned char>(word[i + k]);
      if ((next & 0xC0) != 0x80) {
        return {};
      }
      point = (point << 6) | (next & 0x3F);
    }
    points.push_back(point);
    i += length;
  }
  return points;
}

// The key of the prefix map: the first count characters, or the whole word when its byte
// length does not exceed count.
inline std::string prefixKey(const std::string& word, size_t count) {
  if (word.size() <= count) {
    return word;
  }
  size_t end = 0;
  for (size_t character = 0; character < count && end < word.size(); ++character) {
    ++end;
    while (end < word.size() && (static_cast<unsigned char>(word[end]) & 0xC0) == 0x80) {
      ++end;
    }
  }
  return word.substr(0, end);
}

}
