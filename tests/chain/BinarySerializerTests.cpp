/*
 * Pins down the binary format byte by byte and the way the reader fails on bad input. A test
 * describes its fields as a walk over ISerializer, which writeWith runs against a writer and
 * readWith or readError against a reader. The reader can be built with or without the stream size,
 * and the refusal tests run both ways because the error must be the same. Error texts are compared
 * exactly, so rewording a message in the serializers breaks these tests.
 */
#include <cstdint>
#include <functional>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "chain/BinaryInputStreamSerializer.h"
#include "chain/BinaryOutputStreamSerializer.h"
#include "chain/SerializationOverloads.h"
#include "common/IInputStream.h"
#include "common/MemoryInputStream.h"
#include "common/VectorOutputStream.h"

using namespace Quorvane;

namespace {

using Bytes = std::vector<uint8_t>;

// The walk sees only the ISerializer interface, so the same kind of callback serves for writing
// and for reading.
Bytes writeWith(const std::function<void(ISerializer&)>& walk) {
  Bytes bytes;
  Common::VectorOutputStream stream(bytes);
  BinaryOutputStreamSerializer serializer(stream);
  walk(serializer);
  return bytes;
}

// Selects the reader's constructor: KNOWN passes the number of bytes available, UNKNOWN leaves the
// reader to find the end by itself.
enum class Size { KNOWN, UNKNOWN };

// Reads with the whole of bytes available, and fails unless every byte was used.
void readWith(const Bytes& bytes, Size size, const std::function<void(ISerializer&)>& walk) {
  Common::MemoryInputStream stream(bytes.data(), bytes.size());
  if (size == Size::KNOWN) {
    BinaryInputStreamSerializer serializer(stream, bytes.size());
    walk(serializer);
  } else {
    BinaryInputStreamSerializer serializer(stream);
    walk(serializer);
  }
  // Not reached when the walk throws, so truncated input can be tested through readError without a
  // second failure here.
  EXPECT_TRUE(stream.endOfStream());
}

// Only std::runtime_error is turned into text. A std::bad_alloc or std::length_error from an
// oversized allocation is not derived from it, so it escapes and fails the test, which is what the
// hostile length cases depend on.
std::string readError(const Bytes& bytes, Size size, const std::function<void(ISerializer&)>& walk) {
  try {
    readWith(bytes, size, walk);
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "no error";
}

// One integer field of each width: its value as a 64-bit pattern and its written form.
struct IntegerCase {
  const char* kind;
  uint64_t pattern;
  Bytes bytes;
};

// The cast cuts the pattern to the field's width, so 0xFFFF becomes -1 for int16_t.
template <typename T> void writeOne(ISerializer& s, uint64_t pattern) {
  T value = static_cast<T>(pattern);
  s(value, "v");
}

template <typename T> uint64_t readOne(ISerializer& s) {
  T value = 0;
  EXPECT_TRUE(s(value, "v"));
  // Going through the unsigned type of the same width prevents sign extension: an int16_t of -1
  // comes back as 0xFFFF, not as 64 one bits.
  return static_cast<uint64_t>(static_cast<std::make_unsigned_t<T>>(value));
}

std::function<void(ISerializer&)> integerWriter(const std::string& kind, uint64_t pattern) {
  // Captures by copy, because the returned function outlives the parameters.
  return [=](ISerializer& s) {
    if (kind == "u8")
      writeOne<uint8_t>(s, pattern);
    else if (kind == "u16")
      writeOne<uint16_t>(s, pattern);
    else if (kind == "i16")
      writeOne<int16_t>(s, pattern);
    else if (kind == "u32")
      writeOne<uint32_t>(s, pattern);
    else if (kind == "i32")
      writeOne<int32_t>(s, pattern);
    else if (kind == "u64")
      writeOne<uint64_t>(s, pattern);
    else if (kind == "i64")
      writeOne<int64_t>(s, pattern);
    else
      FAIL() << kind;
  };
}

uint64_t readInteger(const std::string& kind, ISerializer& s) {
  if (kind == "u8")
    return readOne<uint8_t>(s);
  if (kind == "u16")
    return readOne<uint16_t>(s);
  if (kind == "i16")
    return readOne<int16_t>(s);
  if (kind == "u32")
    return readOne<uint32_t>(s);
  if (kind == "i32")
    return readOne<int32_t>(s);
  if (kind == "u64")
    return readOne<uint64_t>(s);
  if (kind == "i64")
    return readOne<int64_t>(s);
  // FAIL returns without a value and so compiles only in a void function; here the failure is
  // recorded and a value is returned separately.
  ADD_FAILURE() << kind;
  return 0;
}

// GoogleTest finds this by argument-dependent lookup and uses it to describe the case in its
// output, so it must stay in the namespace of the type.
void PrintTo(const IntegerCase& c, std::ostream* out) {
  *out << c.kind << " " << c.pattern;
}

class BinaryIntegerForm : public testing::TestWithParam<IntegerCase> {};

TEST_P(BinaryIntegerForm, writesVarintOfOwnWidthPatternAndReadsItBack) {
  const IntegerCase& c = GetParam();
  EXPECT_EQ(c.bytes, writeWith(integerWriter(c.kind, c.pattern)));
  uint64_t read = 0;
  readWith(c.bytes, Size::KNOWN, [&](ISerializer& s) { read = readInteger(c.kind, s); });
  EXPECT_EQ(c.pattern, read);
}

const uint64_t ALL_ONES = std::numeric_limits<uint64_t>::max();

// Each byte carries seven bits, lowest group first, with the high bit set when more follow: 200 is
// 0x48 + 1 * 128, written C8 01. Signed values are written as the unsigned pattern of their own
// width, so -1 takes three bytes as int16_t, five as int32_t and ten as int64_t.
INSTANTIATE_TEST_SUITE_P(
    Cases, BinaryIntegerForm,
    testing::Values(IntegerCase{"u8", 0, {0x00}}, IntegerCase{"u8", 127, {0x7F}}, IntegerCase{"u8", 200, {0xC8, 0x01}},
                    IntegerCase{"u8", 255, {0xFF, 0x01}}, IntegerCase{"u16", 300, {0xAC, 0x02}},
                    IntegerCase{"u16", 65535, {0xFF, 0xFF, 0x03}}, IntegerCase{"i16", 0xFFFF, {0xFF, 0xFF, 0x03}}, // -1
                    IntegerCase{"i16", 0x8000, {0x80, 0x80, 0x02}}, // -32768
                    IntegerCase{"u32", 16384, {0x80, 0x80, 0x01}},
                    IntegerCase{"u32", 0xFFFFFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
                    IntegerCase{"i32", 0xFFFFFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}}, // -1
                    IntegerCase{"i32", 0x80000000, {0x80, 0x80, 0x80, 0x80, 0x08}}, // INT32_MIN
                    IntegerCase{"u64", ALL_ONES, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
                    IntegerCase{"i64", ALL_ONES, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}}, // -1
                    IntegerCase{"i64", 1ull << 63, {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}}));

struct BadIntegerCase {
  const char* kind;
  Bytes bytes;
  const char* error;
};

void PrintTo(const BadIntegerCase& c, std::ostream* out) {
  *out << c.kind << " " << c.error;
}

class BinaryIntegerRefusal : public testing::TestWithParam<BadIntegerCase> {};

TEST_P(BinaryIntegerRefusal, failsWithVarintError) {
  const BadIntegerCase& c = GetParam();
  // The message must not depend on whether the reader was told the size.
  for (Size size : {Size::KNOWN, Size::UNKNOWN}) {
    EXPECT_EQ(c.error, readError(c.bytes, size, [&](ISerializer& s) { readInteger(c.kind, s); }));
  }
}

// Overflow is judged by the field's width: 80 02 means 2 * 128 = 256, one more than a uint8_t
// holds, and FF FF 04 sets bit 16 of a 16-bit field. In 80 00 the last byte adds nothing, so the
// value has a shorter form and is refused. Three 80 bytes for u16 report overflow rather than a
// short read, since a third byte that still continues is already too long.
INSTANTIATE_TEST_SUITE_P(Cases, BinaryIntegerRefusal,
                         testing::Values(BadIntegerCase{"u8", {0x80, 0x02}, "readVarint, value overflow"},
                                         BadIntegerCase{"u8", {0x80, 0x00}, "readVarint, invalid value representation"},
                                         BadIntegerCase{"i16", {0xFF, 0xFF, 0x04}, "readVarint, value overflow"},
                                         BadIntegerCase{"u16", {0x80, 0x80, 0x80}, "readVarint, value overflow"},
                                         BadIntegerCase{
                                             "i32", {0xFF, 0xFF, 0xFF, 0xFF, 0x10}, "readVarint, value overflow"},
                                         BadIntegerCase{"u64",
                                                        {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02},
                                                        "readVarint, value overflow"},
                                         BadIntegerCase{"u64", {0x80}, "Failed to read from IInputStream"},
                                         BadIntegerCase{"u32", {}, "Failed to read from IInputStream"}));

TEST(BinarySerializer, boolReadsAnyNonzeroByteAsTrueAndWritesOne) {
  bool value = false;
  readWith({0x02}, Size::KNOWN, [&](ISerializer& s) { s(value, "b"); });
  EXPECT_TRUE(value);
  // The value is still true from the read above, so a byte 02 comes back as 01: reading and
  // rewriting may change the bytes of a bool.
  EXPECT_EQ(Bytes{0x01}, writeWith([&](ISerializer& s) { s(value, "b"); }));
  value = false;
  EXPECT_EQ(Bytes{0x00}, writeWith([&](ISerializer& s) { s(value, "b"); }));
}

TEST(BinarySerializer, stringIsVarintLengthThenBytes) {
  std::string empty;
  EXPECT_EQ(Bytes{0x00}, writeWith([&](ISerializer& s) { s(empty, "s"); }));

  std::string long300(300, 'x');
  Bytes written = writeWith([&](ISerializer& s) { s(long300, "s"); });
  // The length 300 takes two varint bytes, AC 02, followed by the 300 characters.
  ASSERT_EQ(302u, written.size());
  EXPECT_EQ(0xAC, written[0]);
  EXPECT_EQ(0x02, written[1]);

  for (Size size : {Size::KNOWN, Size::UNKNOWN}) {
    std::string read = "old";
    readWith(written, size, [&](ISerializer& s) { s(read, "s"); });
    EXPECT_EQ(long300, read);
    // The string still holds the long text here, so this also shows that a zero length clears it.
    readWith({0x00}, size, [&](ISerializer& s) { s(read, "s"); });
    EXPECT_EQ("", read);
  }
}

TEST(BinarySerializer, binaryBlockIsRawAndBinaryStringIsPrefixed) {
  uint8_t block[32];
  for (size_t i = 0; i < sizeof(block); ++i)
    block[i] = static_cast<uint8_t>(i);
  // A fixed block carries no length, so the reader must ask for exactly the size that was written.
  Bytes raw = writeWith([&](ISerializer& s) { s.binary(block, sizeof(block), "h"); });
  EXPECT_EQ(Bytes(block, block + 32), raw);

  std::string asString(reinterpret_cast<char*>(block), sizeof(block));
  Bytes prefixed = writeWith([&](ISerializer& s) { s.binary(asString, "h"); });
  ASSERT_EQ(33u, prefixed.size());
  // 0x20 is the length 32 as a one-byte varint; the rest equals the raw block.
  EXPECT_EQ(0x20, prefixed[0]);
  EXPECT_EQ(raw, Bytes(prefixed.begin() + 1, prefixed.end()));

  uint8_t readBlock[32] = {};
  readWith(raw, Size::KNOWN, [&](ISerializer& s) { s.binary(readBlock, sizeof(readBlock), "h"); });
  EXPECT_EQ(raw, Bytes(readBlock, readBlock + 32));
}

TEST(BinarySerializer, doubleIsRefusedInBothDirections) {
  double value = 1.5;
  try {
    writeWith([&](ISerializer& s) { s(value, "d"); });
    // Reached only if the writer accepted the double; without it a missing exception would pass
    // unnoticed.
    FAIL();
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ("double serialization is not supported in BinaryOutputStreamSerializer", error.what());
  }
  // One byte is too little for a double, yet the error is the refusal and not a short read, so the
  // type is rejected before the data matters.
  EXPECT_EQ("double serialization is not supported in BinaryInputStreamSerializer",
            readError({0x00}, Size::KNOWN, [&](ISerializer& s) { s(value, "d"); }));
}

// Nothing but the two values is written, so fields are told apart by order alone, and reordering
// them in a walk changes the format.
TEST(BinarySerializer, namesAndObjectsLeaveNoTrace) {
  uint32_t a = 1, b = 2;
  Bytes bytes = writeWith([&](ISerializer& s) {
    EXPECT_TRUE(s.beginObject("outer"));
    s(a, "a");
    s.endObject();
    s(b, "b");
  });
  EXPECT_EQ((Bytes{0x01, 0x02}), bytes);
}

// A length or count that the remaining bytes cannot hold must fail as a short read, never
// as an allocation failure, whether or not the reader knows the stream size.
struct HostileCase {
  const char* what;
  Bytes bytes;
};

void PrintTo(const HostileCase& c, std::ostream* out) {
  *out << c.what << " of " << c.bytes.size() << " bytes";
}

class BinaryHostileLength : public testing::TestWithParam<HostileCase> {};

TEST_P(BinaryHostileLength, failsAsShortReadWithoutAllocating) {
  const HostileCase& c = GetParam();
  auto walk = [&](ISerializer& s) {
    // The targets are created anew in each call, so the second size does not start with leftovers
    // of the first.
    std::string text;
    std::vector<uint64_t> numbers;
    std::vector<Crypto::Hash> hashes;
    BinaryArray blob;
    std::string kind = c.what;
    if (kind == "string")
      s(text, "");
    else if (kind == "blob")
      serializeAsBinary(blob, "", s);
    else if (kind == "vector")
      serialize(numbers, "", s);
    else if (kind == "hashes")
      serialize(hashes, "", s);
    else if (kind == "packed hashes")
      serializeAsBinary(hashes, "", s);
  };
  for (Size size : {Size::KNOWN, Size::UNKNOWN}) {
    EXPECT_EQ("Failed to read from IInputStream", readError(c.bytes, size, walk)) << c.what;
  }
}

// 2^62, then a few bytes.
const Bytes HUGE_COUNT = {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x40, 0x01, 0x02, 0x03};

// Eight 80 bytes supply 56 zero bits and 0x40 adds 2^6 * 2^56 = 2^62. Multiplied by an element
// size of 8 or 32 this wraps to zero in 64 bits, so a size check based on that product would let
// it through. The small cases miss by little: three numbers announced with two present, or one
// 32-byte hash with a single byte.
INSTANTIATE_TEST_SUITE_P(Cases, BinaryHostileLength,
                         testing::Values(HostileCase{"string", HUGE_COUNT}, HostileCase{"blob", HUGE_COUNT},
                                         HostileCase{"vector", HUGE_COUNT}, HostileCase{"hashes", HUGE_COUNT},
                                         HostileCase{"packed hashes", HUGE_COUNT},
                                         HostileCase{"string", {0x05, 'a', 'b'}},
                                         HostileCase{"vector", {0x03, 0x01, 0x02}},
                                         HostileCase{"hashes", {0x01, 0x00}}));

// A stream that hands out its bytes one at a time, like a socket: the bound must not
// depend on reads being large.
class TrickleStream : public Common::IInputStream {
public:
  // Only a reference is kept, so the vector must outlive the stream.
  explicit TrickleStream(const Bytes& bytes) : bytes(bytes) {}
  size_t readSome(void* data, size_t size) override {
    // Zero signals the end of the data, or an empty request, which must not consume a byte.
    if (size == 0 || position == bytes.size())
      return 0;
    *static_cast<uint8_t*>(data) = bytes[position++];
    return 1;
  }
  const Bytes& bytes;
  size_t position = 0;
};

TEST(BinarySerializer, longStringArrivesThroughSmallReads) {
  std::string text(200000, 'q');
  // A changing pattern instead of one letter, so that bytes lost or misplaced between the many
  // small reads show up in the comparison.
  for (size_t i = 0; i < text.size(); ++i)
    text[i] = static_cast<char>(i * 31);
  Bytes bytes = writeWith([&](ISerializer& s) { s(text, ""); });
  TrickleStream stream(bytes);
  BinaryInputStreamSerializer serializer(stream);
  std::string read;
  serializer(read, "");
  EXPECT_EQ(text, read);
  // The reader took the whole input, length prefix included, and left nothing behind.
  EXPECT_EQ(bytes.size(), stream.position);
}

TEST(BinarySerializer, knownSizeStopsAtItsBound) {
  // The bound is the caller's promise; bytes past it are never read.
  Bytes bytes = {0x02, 'a', 'b', 0x7F};
  Common::MemoryInputStream stream(bytes.data(), bytes.size());
  // Three bytes cover the length and the two letters. The fourth, 7F, would be a valid uint8_t, so
  // only the bound can make the next read fail.
  BinaryInputStreamSerializer serializer(stream, 3);
  std::string text;
  serializer(text, "");
  EXPECT_EQ("ab", text);
  uint8_t next = 0;
  EXPECT_THROW(serializer(next, ""), std::runtime_error);
}

// Four characters are announced and two arrive. Without a size the reader learns of the shortage
// only when the stream runs dry, and the target must not have been touched by then.
TEST(BinarySerializer, failedStringReadKeepsOldValue) {
  std::string text = "kept";
  EXPECT_EQ("Failed to read from IInputStream",
            readError({0x04, 'a', 'b'}, Size::UNKNOWN, [&](ISerializer& s) { s(text, ""); }));
  EXPECT_EQ("kept", text);
}

} // namespace
