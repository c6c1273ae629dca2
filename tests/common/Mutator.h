#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>

namespace Common {
namespace Testing {

// Seeded edits of a text and random byte strings, for the hostile-input tests of every reader.
class Mutator {
public:
  explicit Mutator(uint64_t seed) : random(seed) {}

  std::string mutate(std::string text) {
    int edits = 1 + static_cast<int>(random() % 4);
    for (int i = 0; i < edits; ++i) {
      size_t position = text.empty() ? 0 : random() % (text.size() + 1);
      switch (random() % 4) {
      case 0:
        text.insert(position, 1, pick());
        break;
      case 1:
        if (position < text.size()) {
          text.erase(position, 1);
        }
        break;
      case 2:
        if (position < text.size()) {
          text[position] = pick();
        }
        break;
      default:
        text.resize(position);
      }
    }
    return text;
  }

  std::string randomBytes(size_t maxSize) {
    std::string bytes(random() % (maxSize + 1), '\0');
    for (char& byte : bytes) {
      byte = static_cast<char>(random());
    }
    return bytes;
  }

private:
  // Mostly characters that mean something to the readers, sometimes any byte.
  char pick() {
    static const char special[] = "[]{}\",:\\u0123456789.-+eEtrufalsn zZ1lO\x80\xFF";
    if (random() % 4 == 0) {
      return static_cast<char>(random());
    }
    return special[random() % (sizeof(special) - 1)];
  }

  std::mt19937_64 random;
};

} // namespace Testing
} // namespace Common
