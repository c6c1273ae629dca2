#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>

namespace Quorvane {

// The hex text of a key, hash or key image, written straight into a stream: a log statement
// its logger drops formats nothing and allocates nothing, and one it keeps needs no string of
// its own. Holds the bytes by pointer, so it lives within the statement that makes it.
class HexText {
public:
  HexText(const void* bytes, size_t size) : bytes(static_cast<const uint8_t*>(bytes)), size(size) {}

  friend std::ostream& operator<<(std::ostream& out, const HexText& text) {
    static const char DIGITS[] = "0123456789abcdef";
    char chunk[64];
    for (size_t done = 0; done < text.size;) {
      size_t length = 0;
      for (; done < text.size && length < sizeof(chunk); ++done) {
        chunk[length++] = DIGITS[text.bytes[done] >> 4];
        chunk[length++] = DIGITS[text.bytes[done] & 0x0F];
      }
      out.write(chunk, static_cast<std::streamsize>(length));
    }
    return out;
  }

private:
  const uint8_t* bytes;
  size_t size;
};

// For the fixed-size records (hashes, keys, key images), whose bytes are their `data` member.
template <typename Key> HexText hexText(const Key& key) {
  return HexText(key.data, sizeof(key.data));
}

} // namespace Quorvane
