/*
 * Checks IPv4 addresses as text, as a 32-bit number and by range, mostly through tables of cases
 * that each feed one parameterized test. Valid texts must give the expected number and print back
 * unchanged, so only one spelling of an address is accepted. Invalid texts must throw with the
 * message for their kind of error. A last loop goes from number to text and back without a table.
 */
#include "system/Ipv4Address.h"

#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

using System::Ipv4Address;

namespace {

struct ValidText {
  const char* text;
  std::uint32_t value;
};

// GoogleTest finds this operator by argument-dependent lookup and uses it to print the parameter
// when a case fails.
std::ostream& operator<<(std::ostream& stream, const ValidText& test) {
  return stream << '"' << test.text << '"';
}

class Ipv4AddressValidTest : public ::testing::TestWithParam<ValidText> {};

TEST_P(Ipv4AddressValidTest, parsesAndPrintsBack) {
  Ipv4Address address(std::string(GetParam().text));
  EXPECT_EQ(GetParam().value, address.getValue());
  EXPECT_EQ(GetParam().text, address.toDottedDecimal());
}

INSTANTIATE_TEST_SUITE_P(Texts, Ipv4AddressValidTest,
                         ::testing::Values(ValidText{"127.0.0.1", 0x7F000001}, ValidText{"0.0.0.0", 0},
                                           ValidText{"255.255.255.255", 0xFFFFFFFF}, ValidText{"1.2.3.4", 0x01020304},
                                           ValidText{"10.20.199.250", 0x0A14C7FA}, ValidText{"249.99.9.0", 0xF963'0900},
                                           ValidText{"192.168.100.7", 0xC0A86407}));

// text is a std::string because one case ends in a NUL byte; as a C string it would stop there and
// read as the valid 1.2.3.4.
struct InvalidText {
  std::string text;
  const char* message;
};

std::ostream& operator<<(std::ostream& stream, const InvalidText& test) {
  return stream << '"' << test.text << '"';
}

class Ipv4AddressInvalidTest : public ::testing::TestWithParam<InvalidText> {};

TEST_P(Ipv4AddressInvalidTest, isRefusedWithItsMessage) {
  try {
    Ipv4Address address(GetParam().text);
    FAIL() << "accepted as " << address.toDottedDecimal();
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(GetParam().message, error.what());
  }
}

// Octet is expected where no acceptable number stands in an octet's place: empty, signed, with a
// leading zero or above 255. Structure is expected where a dot is missing or text is left over. So
// "1.2.3." fails on its absent fourth octet, while "1.2.3" fails on the absent dot.
const char* const Octet = "Unable to read value from string";
const char* const Structure = "Invalid Ipv4 address string";

INSTANTIATE_TEST_SUITE_P(Texts, Ipv4AddressInvalidTest,
                         ::testing::Values(InvalidText{"256.1.1.1", Octet}, InvalidText{"300.1.1.1", Octet},
                                           InvalidText{"1.1.1.260", Octet}, InvalidText{"01.2.3.4", Octet},
                                           InvalidText{"1.2.3.00", Octet}, InvalidText{"a.b.c.d", Octet},
                                           InvalidText{"", Octet}, InvalidText{" 1.2.3.4", Octet},
                                           InvalidText{"1..2.3", Octet}, InvalidText{"1.2.3.", Octet},
                                           InvalidText{"1.2.3.-4", Octet}, InvalidText{"1.2.\xC3\xA9.4", Octet},
                                           InvalidText{"1.2.3", Structure}, InvalidText{"1.2.3.4.", Structure},
                                           InvalidText{"1.2.3.4a", Structure}, InvalidText{"1.2.3.1234", Structure},
                                           InvalidText{"1.2.3.4 ", Structure}, InvalidText{"1,2.3.4", Structure},
                                           InvalidText{std::string("1.2.3.4\0", 8), Structure}));

struct Classification {
  const char* text;
  bool loopback;
  bool isPrivate;
};

std::ostream& operator<<(std::ostream& stream, const Classification& test) {
  return stream << test.text;
}

class Ipv4AddressClassTest : public ::testing::TestWithParam<Classification> {};

TEST_P(Ipv4AddressClassTest, knowsLoopbackAndPrivateRanges) {
  Ipv4Address address(std::string(GetParam().text));
  EXPECT_EQ(GetParam().loopback, address.isLoopback());
  EXPECT_EQ(GetParam().isPrivate, address.isPrivate());
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, Ipv4AddressClassTest,
    ::testing::Values(Classification{"127.0.0.1", true, false}, Classification{"127.255.255.255", true, false},
                      Classification{"126.255.255.255", false, false}, Classification{"128.0.0.0", false, false},
                      Classification{"10.0.0.0", false, true}, Classification{"10.255.255.255", false, true},
                      Classification{"11.0.0.1", false, false}, Classification{"9.255.255.255", false, false},
                      Classification{"172.15.255.255", false, false}, Classification{"172.16.0.0", false, true},
                      Classification{"172.31.255.255", false, true}, Classification{"172.32.0.0", false, false},
                      Classification{"192.168.0.0", false, true}, Classification{"192.168.255.255", false, true},
                      Classification{"192.169.0.0", false, false}, Classification{"192.167.255.255", false, false},
                      Classification{"0.0.0.0", false, false}));

TEST(Ipv4AddressTest, everyOctetValueSurvivesTheTextForm) {
  for (std::uint32_t octet = 0; octet < 256; ++octet) {
    // Each of the four positions takes all 256 values once, the third because 7 is odd and so
    // shares no factor with 256. For octet 1 the value is 0x01FE0701, printed as 1.254.7.1.
    std::uint32_t value = octet << 24 | (255 - octet) << 16 | (octet * 7 % 256) << 8 | octet;
    Ipv4Address address(value);
    EXPECT_EQ(value, Ipv4Address(address.toDottedDecimal()).getValue()) << address.toDottedDecimal();
  }
}

}
