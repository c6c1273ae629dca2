/*
 * Checks the read, write and varint functions against memory streams and against two stub streams
 * that deliver or accept less than they are asked to. Varint rows name an integer width, so one
 * table drives the decoder for four unsigned types. Encoding is checked against fixed bytes and by
 * decoding the result again. Several tests also look at what a failed call leaves behind.
 */
#include "common/StreamTools.h"

#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/MemoryInputStream.h"
#include "common/StringOutputStream.h"

namespace {

using Common::MemoryInputStream;

std::vector<uint8_t> bytes(std::initializer_list<int> values) {
  std::vector<uint8_t> result;
  for (int value : values) {
    result.push_back(static_cast<uint8_t>(value));
  }
  return result;
}

// The target starts at a marker value, so a decoder that never stores shows up. The encoding must
// also be consumed to its last byte.
template <class T> T readAs(const std::vector<uint8_t>& encoded, T initial = T(0x5A)) {
  MemoryInputStream in(encoded.data(), encoded.size());
  T value = initial;
  Common::readVarint(in, value);
  EXPECT_TRUE(in.endOfStream());
  return value;
}

// Counterpart of readAs for refused input: it returns the message and checks that the marker is
// still in place, so that no partly decoded value gets out.
template <class T> std::string readErrorAs(const std::vector<uint8_t>& encoded) {
  MemoryInputStream in(encoded.data(), encoded.size());
  T value = T(0x5A);
  try {
    Common::readVarint(in, value);
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(T(0x5A), value) << "a failed read must leave the target alone";
    return error.what();
  }
  return "no error";
}

const char* const OVERFLOW_ERROR = "readVarint, value overflow";
const char* const REPRESENTATION_ERROR = "readVarint, invalid value representation";
const char* const READ_ERROR = "Failed to read from IInputStream";

struct VarintCase {
  // Bits of the target type; a number other than 8, 16 or 32 selects 64.
  int width;
  std::vector<uint8_t> encoded;
  uint64_t value; // when error is null
  const char* error;
};

class ReadVarintTest : public ::testing::TestWithParam<VarintCase> {};

// The target type is a template argument while the width is known only at run time, hence the two
// switches.
TEST_P(ReadVarintTest, decodesOrRefuses) {
  const VarintCase& c = GetParam();
  if (c.error == nullptr) {
    switch (c.width) {
    case 8:
      EXPECT_EQ(c.value, readAs<uint8_t>(c.encoded));
      break;
    case 16:
      EXPECT_EQ(c.value, readAs<uint16_t>(c.encoded));
      break;
    case 32:
      EXPECT_EQ(c.value, readAs<uint32_t>(c.encoded));
      break;
    default:
      EXPECT_EQ(c.value, readAs<uint64_t>(c.encoded));
      break;
    }
  } else {
    switch (c.width) {
    case 8:
      EXPECT_EQ(c.error, readErrorAs<uint8_t>(c.encoded));
      break;
    case 16:
      EXPECT_EQ(c.error, readErrorAs<uint16_t>(c.encoded));
      break;
    case 32:
      EXPECT_EQ(c.error, readErrorAs<uint32_t>(c.encoded));
      break;
    default:
      EXPECT_EQ(c.error, readErrorAs<uint64_t>(c.encoded));
      break;
    }
  }
}

const uint64_t MAX64 = std::numeric_limits<uint64_t>::max();

// A byte carries seven bits, lowest group first, and its top bit says that more follow: AC 02 is
// 44 + (2 << 7) = 300. The last possible byte has less room. In 16 bits it holds 16 - 14 = 2 bits,
// so a third byte of 03 gives 65535 and 04 overflows. A closing 00 after a continued byte adds
// nothing and is refused as a longer spelling of the same value.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadVarintTest,
    ::testing::Values(
        VarintCase{8, bytes({0xFF, 0x01}), 255, nullptr}, VarintCase{8, bytes({0x80, 0x02}), 0, OVERFLOW_ERROR},
        VarintCase{8, bytes({0x80, 0x00}), 0, REPRESENTATION_ERROR}, VarintCase{8, bytes({0x00}), 0, nullptr},
        VarintCase{8, bytes({0x7F}), 127, nullptr}, VarintCase{8, bytes({0x80, 0x80}), 0, OVERFLOW_ERROR},
        VarintCase{16, bytes({0xFF, 0xFF, 0x03}), 65535, nullptr},
        VarintCase{16, bytes({0xFF, 0xFF, 0x04}), 0, OVERFLOW_ERROR},
        VarintCase{16, bytes({0x80, 0x80, 0x80}), 0, OVERFLOW_ERROR}, VarintCase{16, bytes({0xAC, 0x02}), 300, nullptr},
        VarintCase{32, bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x0F}), 4294967295u, nullptr},
        VarintCase{32, bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x10}), 0, OVERFLOW_ERROR},
        VarintCase{32, bytes({0x80, 0x80, 0x01}), 16384, nullptr},
        VarintCase{64, bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}), MAX64, nullptr},
        VarintCase{64, bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02}), 0, OVERFLOW_ERROR},
        VarintCase{64, bytes({0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80}), 0, OVERFLOW_ERROR},
        VarintCase{64, bytes({0x81, 0x80, 0x00}), 0, REPRESENTATION_ERROR},
        VarintCase{64, bytes({0x80}), 0, READ_ERROR}, VarintCase{64, bytes({}), 0, READ_ERROR},
        VarintCase{8, bytes({}), 0, READ_ERROR}));

TEST(WriteVarintTest, writesShortestFormThatReadsBack) {
  const std::vector<std::pair<uint64_t, std::vector<uint8_t>>> cases = {
      {0, bytes({0x00})},
      {127, bytes({0x7F})},
      {128, bytes({0x80, 0x01})},
      {300, bytes({0xAC, 0x02})},
      {16384, bytes({0x80, 0x80, 0x01})},
      {MAX64, bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01})},
  };
  for (const auto& [value, expected] : cases) {
    std::string encoded = Common::encodeVarintToString(value);
    EXPECT_EQ(std::string(expected.begin(), expected.end()), encoded) << value;
    EXPECT_EQ(value, readAs<uint64_t>(std::vector<uint8_t>(encoded.begin(), encoded.end())));
  }
}

TEST(WriteVarintTest, everyLengthBoundaryRoundTrips) {
  for (unsigned bits = 0; bits < 64; ++bits) {
    // The values on both sides of each power of two include those where the length steps up: for
    // bits 7 they are 127, 128 and 129, which take 1, 2 and 2 bytes.
    for (uint64_t value : {(uint64_t(1) << bits) - 1, uint64_t(1) << bits, (uint64_t(1) << bits) + 1}) {
      std::string encoded = Common::encodeVarintToString(value);
      EXPECT_EQ(value, readAs<uint64_t>(std::vector<uint8_t>(encoded.begin(), encoded.end())));
      // Significant bits divided by seven, rounded up: 300 has 9 bits, so (9 + 6) / 7 = 2 bytes.
      // Small values are handled apart because __builtin_clzll is undefined for 0.
      EXPECT_EQ(value < 128 ? 1u : (64 - __builtin_clzll(value) + 6) / 7, encoded.size());
    }
  }
}

// A stream that hands out at most one byte per call and counts the calls.
class TrickleInputStream : public Common::IInputStream {
public:
  explicit TrickleInputStream(std::string data) : data(std::move(data)) {}
  size_t readSome(void* out, size_t size) override {
    ++calls;
    if (size == 0 || position == data.size()) {
      return 0;
    }
    static_cast<char*>(out)[0] = data[position++];
    return 1;
  }
  std::string data;
  size_t position = 0;
  int calls = 0;
};

// Accepts bytes up to a fixed capacity and then reports 0, like a full sink. taken never grows
// past capacity here, so the subtraction in writeSome cannot wrap.
class RefusingOutputStream : public Common::IOutputStream {
public:
  explicit RefusingOutputStream(size_t capacity) : capacity(capacity) {}
  size_t writeSome(const void* data, size_t size) override {
    size_t count = std::min(size, capacity - taken.size());
    taken.append(static_cast<const char*>(data), count);
    return count;
  }
  size_t capacity;
  std::string taken;
};

// Each call yields one byte, so read has to keep calling until it has enough or gets 0. Of the
// five bytes, four serve the first request and one is left for a request of three.
TEST(ReadTest, collectsPartialReadsAndFailsOnlyWhenSourceIsDry) {
  TrickleInputStream in("abcde");
  char buffer[4] = {};
  Common::read(in, buffer, 4);
  EXPECT_EQ("abcd", std::string(buffer, 4));

  char rest[3] = {};
  try {
    Common::read(in, rest, 3);
    FAIL() << "short read must throw";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(READ_ERROR, error.what());
  }
  EXPECT_EQ('e', rest[0]) << "bytes copied before the failure stay";
}

TEST(ReadTest, zeroCountDoesNotTouchTheStream) {
  TrickleInputStream in("");
  // The null pointer is acceptable only because a count of zero must return before the stream is
  // called.
  Common::read(in, nullptr, 0);
  EXPECT_EQ(0, in.calls);
}

TEST(WriteTest, shortWriteThrowsAfterWritingWhatFits) {
  RefusingOutputStream out(3);
  try {
    Common::write(out, "abcdef", 6);
    FAIL() << "short write must throw";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ("Failed to write to IOutputStream", error.what());
  }
  EXPECT_EQ("abc", out.taken);
  EXPECT_THROW(Common::write(out, uint8_t(1)), std::runtime_error);
  // The sink is already full, yet writing nothing is not a short write.
  EXPECT_NO_THROW(Common::write(out, "x", 0));
}

// 300 encodes as AC 02. Only the first byte fits, and it is not taken back when the second one
// fails.
TEST(WriteTest, varintFailsMidwayKeepingWrittenBytes) {
  RefusingOutputStream out(1);
  EXPECT_THROW(Common::writeVarint(out, 300), std::runtime_error);
  EXPECT_EQ("\xAC", out.taken);
}

} // namespace
