/*
 * Checks the text helpers for hexadecimal, raw bytes, IPv4 addresses with ports, and elapsed time.
 * Hex decoding has forms that throw and forms that return false, and the shared table runs each
 * text through one of each to show that they agree on what is valid. Targets start with marker
 * values where it matters what a failed or shorter call leaves untouched.
 */
#include "common/StringTools.h"

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<uint8_t>;

std::string throwingFromHexError(const std::string& text) {
  try {
    Common::fromHex(text);
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "no error";
}

struct HexCase {
  std::string text;
  bool valid;
  Bytes bytes;       // when valid
  const char* error; // of the throwing form when not valid
};

class FromHexTest : public ::testing::TestWithParam<HexCase> {};

// The checking form gets a vector that already holds 0x42, so appending can be told from
// replacing. The throwing form returns just the decoded bytes.
TEST_P(FromHexTest, throwingAndCheckingFormsAgree) {
  const HexCase& c = GetParam();
  Bytes checked = {0x42};
  bool result = Common::fromHex(c.text, checked);
  EXPECT_EQ(c.valid, result);
  if (c.valid) {
    EXPECT_EQ(c.bytes, Common::fromHex(c.text));
    Bytes expected = {0x42};
    expected.insert(expected.end(), c.bytes.begin(), c.bytes.end());
    EXPECT_EQ(expected, checked) << "decoded bytes are appended";
  } else {
    EXPECT_EQ(c.error, throwingFromHexError(c.text));
  }
}

// "00 1" has an even length, so it fails for its blank and not for its size. A "0x" prefix is not
// skipped, since x is no hex digit. The row with a NUL needs its explicit length; without it the
// text would be one character long and fail for its size.
INSTANTIATE_TEST_SUITE_P(Cases, FromHexTest,
                         ::testing::Values(HexCase{"", true, {}, nullptr}, HexCase{"AbCd", true, {0xAB, 0xCD}, nullptr},
                                           HexCase{"00ff7F", true, {0x00, 0xFF, 0x7F}, nullptr},
                                           HexCase{"0", false, {}, "fromHex: invalid string size"},
                                           HexCase{"abc", false, {}, "fromHex: invalid string size"},
                                           HexCase{"0g", false, {}, "fromHex: invalid character"},
                                           HexCase{"g0", false, {}, "fromHex: invalid character"},
                                           HexCase{"00 1", false, {}, "fromHex: invalid character"},
                                           HexCase{std::string("0\0", 2), false, {}, "fromHex: invalid character"},
                                           HexCase{"0x", false, {}, "fromHex: invalid character"}));

// Pairs are stored as they are decoded, so after a false result the vector may already have grown.
// Here two pairs precede the bad one.
TEST(FromHexTest, checkingFormKeepsBytesBeforeBadPair) {
  Bytes bytes;
  EXPECT_FALSE(Common::fromHex("0102zz03", bytes));
  EXPECT_EQ((Bytes{0x01, 0x02}), bytes);
}

// z is no hex digit, so both texts would fail on content as well, and the messages show that sizes
// are checked first. 66 digits mean 33 bytes, one more than the buffer holds; 65 is odd.
TEST(FromHexBufferTest, throwingFormChecksSizeBeforeContent) {
  uint8_t buffer[32];
  std::string tooLong(66, 'z');
  try {
    Common::fromHex(tooLong, buffer, sizeof(buffer));
    FAIL();
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ("fromHex: invalid buffer size", error.what());
  }
  try {
    Common::fromHex(std::string(65, 'z'), buffer, sizeof(buffer));
    FAIL();
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ("fromHex: invalid string size", error.what());
  }
}

// 62 digits make 31 bytes, so the last byte of the buffer keeps its 0xEE. The returned count is
// how a caller knows where the decoded part ends.
TEST(FromHexBufferTest, shorterTextFillsOnlyLeadingBytes) {
  uint8_t buffer[32];
  std::fill(std::begin(buffer), std::end(buffer), 0xEE);
  EXPECT_EQ(31u, Common::fromHex(std::string(62, 'a'), buffer, sizeof(buffer)));
  EXPECT_EQ(0xAA, buffer[30]);
  EXPECT_EQ(0xEE, buffer[31]);
}

TEST(FromHexBufferTest, throwingFormKeepsBytesBeforeBadPair) {
  uint8_t buffer[4] = {};
  EXPECT_THROW(Common::fromHex("0102x3", buffer, sizeof(buffer)), std::runtime_error);
  EXPECT_EQ(0x02, buffer[1]);
  EXPECT_EQ(0x00, buffer[2]);
}

// The three refusals are five bytes for a buffer of four, an odd length and a bad digit. Each
// leaves size at 99, but the buffer may be partly written by then, as its first byte shows.
TEST(FromHexBufferTest, checkingFormSetsCountOnlyOnSuccess) {
  uint8_t buffer[4] = {};
  size_t size = 99;
  EXPECT_FALSE(Common::fromHex("0102030405", buffer, sizeof(buffer), size));
  EXPECT_FALSE(Common::fromHex("012", buffer, sizeof(buffer), size));
  EXPECT_FALSE(Common::fromHex("01zz", buffer, sizeof(buffer), size));
  EXPECT_EQ(0x01, buffer[0]);
  EXPECT_EQ(99u, size);
  EXPECT_TRUE(Common::fromHex("A0B1", buffer, sizeof(buffer), size));
  EXPECT_EQ(2u, size);
  EXPECT_EQ(0xB1, buffer[1]);
}

TEST(HexDigitValueTest, everyByteValue) {
  for (int c = 0; c < 256; ++c) {
    char character = static_cast<char>(c);
    // The position in the digit list is the expected value, so 'B' is lowered to 'b' and gives 11.
    // A character that is not in the list gives npos, which the comparison below casts to int in
    // the same way.
    int expected = std::string("0123456789abcdef").find(static_cast<char>(std::tolower(c)));
    if (expected == static_cast<int>(std::string::npos) || c == 0) {
      EXPECT_THROW(Common::hexDigitValue(character), std::runtime_error) << c;
    } else {
      EXPECT_EQ(expected, Common::hexDigitValue(character)) << c;
    }
  }
}

TEST(ToHexTest, lowercaseTwoDigitsPerByte) {
  EXPECT_EQ("00ff", Common::toHex(Bytes{0x00, 0xFF}));
  EXPECT_EQ("", Common::toHex(Bytes{}));
  EXPECT_EQ("0a1b", Common::toHex("\x0a\x1b", 2));
  Bytes all;
  for (int i = 0; i < 256; ++i) {
    all.push_back(static_cast<uint8_t>(i));
  }
  // Going through all 256 values catches sign mistakes for bytes from 0x80 up.
  EXPECT_EQ(all, Common::fromHex(Common::toHex(all)));
}

TEST(ByteStringTest, keepEveryByte) {
  std::string text("a\0\xFF", 3);
  EXPECT_EQ((Bytes{'a', 0, 0xFF}), Common::stringToBytes(text));
  EXPECT_EQ(text, Common::bytesToString(Common::stringToBytes(text)));
}

TEST(IpAddressTest, firstComponentInLowestByte) {
  // The lowest byte, 7F, is 127 and is printed first; the highest, 01, comes last.
  EXPECT_EQ("127.0.0.1", Common::ipAddressToText(0x0100007F));
  EXPECT_EQ("255.255.255.255", Common::ipAddressToText(0xFFFFFFFF));
  EXPECT_EQ("0.0.0.0", Common::ipAddressToText(0));
}

struct IpPortCase {
  std::string text;
  bool valid;
  uint32_t ip;
  uint32_t port;
};

class ParseIpAndPortTest : public ::testing::TestWithParam<IpPortCase> {};

TEST_P(ParseIpAndPortTest, parsesOrRefuses) {
  const IpPortCase& c = GetParam();
  // No valid row expects 7, so finding it afterwards proves that a refused text stored nothing,
  // not even an address that parsed before a bad port.
  uint32_t ip = 7;
  uint32_t port = 7;
  EXPECT_EQ(c.valid, Common::parseIpAndPort(c.text, ip, port));
  if (c.valid) {
    EXPECT_EQ(c.ip, ip);
    EXPECT_EQ(c.port, port);
  } else {
    EXPECT_EQ(7u, ip);
    EXPECT_EQ(7u, port);
  }
}

// A leading blank, plus signs and trailing text are accepted, but a blank before the colon is not.
// Components end at 255 and ports at 65535, and larger numbers are refused, not wrapped: 65536
// does not become port 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseIpAndPortTest,
    ::testing::Values(IpPortCase{"10.0.0.1:8080", true, 0x0100000A, 8080},
                      IpPortCase{"255.255.255.255:65535", true, 0xFFFFFFFF, 65535}, IpPortCase{"0.0.0.0:0", true, 0, 0},
                      IpPortCase{" 1.2.3.4:5 and more", true, 0x04030201, 5},
                      IpPortCase{"+1.2.3.4:+5", true, 0x04030201, 5}, IpPortCase{"256.0.0.1:1", false, 0, 0},
                      IpPortCase{"10.0.0.1", false, 0, 0}, IpPortCase{"10.0.0.1:", false, 0, 0},
                      IpPortCase{"10.0.0.1:99999", false, 0, 0}, IpPortCase{"10.0.0.1:65536", false, 0, 0},
                      IpPortCase{"10.0.0.1:-1", false, 0, 0},
                      IpPortCase{"10.0.0.1:99999999999999999999999", false, 0, 0},
                      IpPortCase{"-1.0.0.1:1", false, 0, 0}, IpPortCase{"10.0.0:1", false, 0, 0},
                      IpPortCase{"10.0.0.1 :80", false, 0, 0}, IpPortCase{"a.b.c.d:1", false, 0, 0},
                      IpPortCase{"", false, 0, 0}));

// 90061 is 86400 + 3600 + 60 + 1, one of each unit. Days take as many digits as they need, while
// the clock fields are padded to two. The largest 64-bit count checks that no step overflows.
TEST(FormatElapsedTest, daysThenPaddedClock) {
  const std::pair<uint64_t, const char*> cases[] = {
      {0, "d0.h00.m00.s00"},
      {90061, "d1.h01.m01.s01"},
      {86399, "d0.h23.m59.s59"},
      {864000, "d10.h00.m00.s00"},
      {UINT64_MAX, "d213503982334601.h07.m00.s15"},
  };
  for (const auto& [seconds, text] : cases) {
    EXPECT_EQ(text, Common::formatElapsed(seconds)) << seconds;
  }
}

} // namespace
