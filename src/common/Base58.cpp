/*
 * Turns bytes into Base58 text and back one block at a time, each block read as a big-endian
 * number. encode sizes the text up front and lets encodeBlock fill each slot; decode derives the
 * byte length from the text length, then decodeBlock checks and writes each block. Both directions
 * take their sizes from ENCODED_BLOCK_SIZES, the decoding table being its inverse, so a change
 * there alters both.
 */
#include "common/Base58.h"

#include <array>
#include <cstring>

namespace Common {
namespace Base58 {

namespace {

constexpr char ALPHABET[] = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
constexpr size_t ALPHABET_SIZE = sizeof(ALPHABET) - 1;
constexpr size_t FULL_BLOCK_SIZE = 8;
constexpr size_t FULL_ENCODED_BLOCK_SIZE = 11;

// Indexed by byte count: the fewest characters whose base-58 number can hold every value of that
// many bytes. One byte takes 2, since 58 is below 256 and 58 * 58 = 3364 is not.
constexpr size_t ENCODED_BLOCK_SIZES[FULL_BLOCK_SIZE + 1] = {0, 2, 3, 5, 6, 7, 9, 10, 11};

// Bytes held by an encoded block of each length; -1 where no block has that length.
constexpr std::array<int, FULL_ENCODED_BLOCK_SIZE + 1> DECODED_BLOCK_SIZES = [] {
  std::array<int, FULL_ENCODED_BLOCK_SIZE + 1> sizes{};
  for (int& size : sizes) {
    size = -1;
  }
  for (size_t bytes = 0; bytes <= FULL_BLOCK_SIZE; ++bytes) {
    sizes[ENCODED_BLOCK_SIZES[bytes]] = static_cast<int>(bytes);
  }
  return sizes;
}();

constexpr char FIRST_CHARACTER = '1';
constexpr char LAST_CHARACTER = 'z';

// Digit values of the characters '1' to 'z'; -1 for those not in the alphabet.
constexpr std::array<int8_t, LAST_CHARACTER - FIRST_CHARACTER + 1> DIGIT_VALUES = [] {
  std::array<int8_t, LAST_CHARACTER - FIRST_CHARACTER + 1> values{};
  for (int8_t& value : values) {
    value = -1;
  }
  for (size_t i = 0; i < ALPHABET_SIZE; ++i) {
    values[ALPHABET[i] - FIRST_CHARACTER] = static_cast<int8_t>(i);
  }
  return values;
}();

int digitValue(char character) {
  // The range check must come before the lookup, as DIGIT_VALUES covers only '1' to 'z'.
  if (character < FIRST_CHARACTER || character > LAST_CHARACTER) {
    return -1;
  }
  return DIGIT_VALUES[character - FIRST_CHARACTER];
}

uint64_t loadBigEndian(const uint8_t* data, size_t size) {
  uint64_t value = 0;
  for (size_t i = 0; i < size; ++i) {
    value = (value << 8) | data[i];
  }
  return value;
}

// Writes the block into its slot of ENCODED_BLOCK_SIZES[size] characters, already "1".
void encodeBlock(const uint8_t* block, size_t size, char* slot) {
  uint64_t value = loadBigEndian(block, size);
  // Fills from the right and stops at zero, so the leading places keep the "1" already there: the
  // single byte 1 becomes "12".
  for (size_t i = ENCODED_BLOCK_SIZES[size]; value != 0; value /= ALPHABET_SIZE) {
    slot[--i] = ALPHABET[value % ALPHABET_SIZE];
  }
}

bool decodeBlock(const char* block, size_t size, uint8_t* output) {
  int decodedSize = DECODED_BLOCK_SIZES[size];
  if (decodedSize < 0) {
    return false;
  }
  uint64_t total = 0;
  uint64_t placeValue = 1;
  for (size_t i = size; i-- > 0;) {
    int digit = digitValue(block[i]);
    if (digit < 0) {
      return false;
    }
    uint64_t product;
    if (__builtin_mul_overflow(placeValue, static_cast<uint64_t>(digit), &product) ||
        __builtin_add_overflow(total, product, &total)) {
      return false;
    }
    // 58^11 does not fit in 64 bits; the place value past the first character is never used.
    if (i != 0) {
      placeValue *= ALPHABET_SIZE;
    }
  }
  // Two characters reach 3363 but one byte holds at most 255, so "5Q" (4 * 58 + 23 = 255) passes
  // and "5R" is refused. A full block skips this test, since shifting by 64 bits is undefined and
  // the overflow checks above already bound it.
  if (decodedSize < static_cast<int>(FULL_BLOCK_SIZE) && total >> (8 * decodedSize) != 0) {
    return false;
  }
  for (int i = decodedSize; i-- > 0; total >>= 8) {
    output[i] = static_cast<uint8_t>(total);
  }
  return true;
}

} // namespace

std::string encode(const std::string& data) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
  size_t fullBlocks = data.size() / FULL_BLOCK_SIZE;
  size_t lastBlockSize = data.size() % FULL_BLOCK_SIZE;
  std::string text(fullBlocks * FULL_ENCODED_BLOCK_SIZE + ENCODED_BLOCK_SIZES[lastBlockSize], ALPHABET[0]);
  for (size_t i = 0; i < fullBlocks; ++i) {
    encodeBlock(bytes + i * FULL_BLOCK_SIZE, FULL_BLOCK_SIZE, &text[i * FULL_ENCODED_BLOCK_SIZE]);
  }
  if (lastBlockSize != 0) {
    encodeBlock(bytes + fullBlocks * FULL_BLOCK_SIZE, lastBlockSize, &text[fullBlocks * FULL_ENCODED_BLOCK_SIZE]);
  }
  return text;
}

bool decode(const std::string& text, std::string& data) {
  size_t fullBlocks = text.size() / FULL_ENCODED_BLOCK_SIZE;
  size_t lastBlockSize = text.size() % FULL_ENCODED_BLOCK_SIZE;
  int lastDecodedSize = DECODED_BLOCK_SIZES[lastBlockSize];
  // Lengths 1, 4 and 8 fit no block, so a text of 12 characters is refused before data is touched.
  if (lastDecodedSize < 0) {
    return false;
  }
  // text and data must be different strings, because this overwrites data before the blocks of
  // text are read.
  data.assign(fullBlocks * FULL_BLOCK_SIZE + static_cast<size_t>(lastDecodedSize), '\0');
  auto* bytes = reinterpret_cast<uint8_t*>(&data[0]);
  for (size_t i = 0; i < fullBlocks; ++i) {
    if (!decodeBlock(text.data() + i * FULL_ENCODED_BLOCK_SIZE, FULL_ENCODED_BLOCK_SIZE, bytes + i * FULL_BLOCK_SIZE)) {
      return false;
    }
  }
  return lastBlockSize == 0 || decodeBlock(text.data() + fullBlocks * FULL_ENCODED_BLOCK_SIZE, lastBlockSize,
                                           bytes + fullBlocks * FULL_BLOCK_SIZE);
}

} // namespace Base58
} // namespace Common
