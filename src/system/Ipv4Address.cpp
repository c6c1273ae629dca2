/*
 * Converts IPv4 addresses between dotted text and a 32-bit number, and tests that number against
 * the loopback and private ranges. Parsing moves one shared position through the text: the
 * constructor checks the dots and the end, readOctet takes the digits, and a malformed text leaves
 * by exception.
 */
#include "system/Ipv4Address.h"

#include <stdexcept>

namespace System {

namespace {

bool isDigit(const std::string& text, std::size_t position) {
  if (position >= text.size()) {
    return false;
  }

  // Read unsigned, so that bytes of non-ASCII characters are never taken for digits.
  unsigned char character = static_cast<unsigned char>(text[position]);
  return character >= '0' && character <= '9';
}

unsigned digitAt(const std::string& text, std::size_t position) {
  return static_cast<unsigned char>(text[position]) - '0';
}

}

Ipv4Address::Ipv4Address(std::uint32_t value) : value(value) {
}

Ipv4Address::Ipv4Address(const std::string& dottedDecimal) : value(0) {
  std::size_t position = 0;
  std::uint32_t parsed = readOctet(dottedDecimal, position);
  for (int i = 0; i < 3; ++i) {
    if (position >= dottedDecimal.size() || dottedDecimal[position] != '.') {
      throw std::runtime_error("Invalid Ipv4 address string");
    }

    ++position;
    parsed = (parsed << 8) | readOctet(dottedDecimal, position);
  }

  if (position != dottedDecimal.size()) {
    throw std::runtime_error("Invalid Ipv4 address string");
  }

  value = parsed;
}

std::uint8_t Ipv4Address::readOctet(const std::string& text, std::size_t& position) {
  if (!isDigit(text, position)) {
    throw std::runtime_error("Unable to read value from string");
  }

  unsigned first = digitAt(text, position++);
  if (!isDigit(text, position)) {
    return static_cast<std::uint8_t>(first);
  }

  // A zero must stand alone: "0" has already returned above, while "01" and "00" end here.
  if (first == 0) {
    throw std::runtime_error("Unable to read value from string");
  }

  unsigned twoDigits = first * 10 + digitAt(text, position++);
  if (!isDigit(text, position)) {
    return static_cast<std::uint8_t>(twoDigits);
  }

  unsigned third = digitAt(text, position);
  // Tested before the third digit is consumed: 25 then 5 makes 255 and passes, 25 then 6 or 26
  // then 0 is refused. A fourth digit is left in place, where the constructor expects a dot or the
  // end.
  if (twoDigits > 25 || (twoDigits == 25 && third > 5)) {
    throw std::runtime_error("Unable to read value from string");
  }

  ++position;
  return static_cast<std::uint8_t>(twoDigits * 10 + third);
}

std::string Ipv4Address::toDottedDecimal() const {
  std::string text;
  text.reserve(15);
  for (int shift = 24; shift >= 0; shift -= 8) {
    text += std::to_string((value >> shift) & 0xFF);
    if (shift != 0) {
      text += '.';
    }
  }

  return text;
}

bool Ipv4Address::isLoopback() const {
  return (value >> 24) == 127;
}

bool Ipv4Address::isPrivate() const {
  // The middle mask keeps twelve bits, so 172.16 to 172.31 match and 172.32 (0xAC200000) does not.
  return (value >> 24) == 10 || (value & 0xFFF00000) == 0xAC100000 || (value & 0xFFFF0000) == 0xC0A80000;
}

}
