/*
 * Converts between text and bytes, hex, IPv4 addresses and elapsed times. The fromHex overloads
 * check the text length, and the buffer size where there is one, then share decodePairs, which
 * hands each decoded byte to a callback that stores it. They differ in where the bytes go and in
 * whether bad input throws or returns false. Address formatting and parsing share one byte order,
 * so the output of one suits the other once a port is added.
 */
#include "common/StringTools.h"

#include <cctype>
#include <cstdio>
#include <stdexcept>

namespace Common {

namespace {

const char HEX_DIGITS[] = "0123456789abcdef";

// -1 for characters that are not hex digits.
int hexValueOf(char character) {
  if (character >= '0' && character <= '9') {
    return character - '0';
  }
  if (character >= 'a' && character <= 'f') {
    return character - 'a' + 10;
  }
  if (character >= 'A' && character <= 'F') {
    return character - 'A' + 10;
  }
  return -1;
}

// Decodes pairs into output until a bad character; returns whether all pairs decoded.
template <class Output> bool decodePairs(const std::string& text, Output output) {
  // Writing the bound as i + 1 avoids the wraparound that size() - 1 would have on empty text. A
  // last unpaired character would be skipped silently, so callers refuse odd lengths first.
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    int high = hexValueOf(text[i]);
    int low = hexValueOf(text[i + 1]);
    if (high < 0 || low < 0) {
      return false;
    }
    output(static_cast<uint8_t>(high * 16 + low));
  }
  return true;
}

} // namespace

std::vector<uint8_t> stringToBytes(const std::string& text) {
  // The iterator range copies every byte, including embedded zero bytes.
  return std::vector<uint8_t>(text.begin(), text.end());
}

std::string bytesToString(const std::vector<uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

uint8_t hexDigitValue(char character) {
  int value = hexValueOf(character);
  if (value < 0) {
    throw std::runtime_error("fromHex: invalid character");
  }
  return static_cast<uint8_t>(value);
}

std::vector<uint8_t> fromHex(const std::string& text) {
  if (text.size() % 2 != 0) {
    throw std::runtime_error("fromHex: invalid string size");
  }
  std::vector<uint8_t> bytes;
  bytes.reserve(text.size() / 2);
  if (!decodePairs(text, [&](uint8_t byte) { bytes.push_back(byte); })) {
    throw std::runtime_error("fromHex: invalid character");
  }
  return bytes;
}

size_t fromHex(const std::string& text, void* data, size_t bufferSize) {
  if (text.size() % 2 != 0) {
    throw std::runtime_error("fromHex: invalid string size");
  }
  // This check must come before decoding, since the callback below advances its pointer without
  // looking at bufferSize.
  if (text.size() / 2 > bufferSize) {
    throw std::runtime_error("fromHex: invalid buffer size");
  }
  auto* destination = static_cast<uint8_t*>(data);
  if (!decodePairs(text, [&](uint8_t byte) { *destination++ = byte; })) {
    throw std::runtime_error("fromHex: invalid character");
  }
  return text.size() / 2;
}

bool fromHex(const std::string& text, std::vector<uint8_t>& data) {
  // An odd length is refused before anything is appended, but a bad character later on leaves the
  // earlier bytes in data.
  if (text.size() % 2 != 0) {
    return false;
  }
  return decodePairs(text, [&](uint8_t byte) { data.push_back(byte); });
}

bool fromHex(const std::string& text, void* data, size_t bufferSize, size_t& size) {
  if (text.size() % 2 != 0 || text.size() / 2 > bufferSize) {
    return false;
  }
  auto* destination = static_cast<uint8_t*>(data);
  if (!decodePairs(text, [&](uint8_t byte) { *destination++ = byte; })) {
    return false;
  }
  size = text.size() / 2;
  return true;
}

std::string toHex(const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  std::string text(size * 2, '0');
  for (size_t i = 0; i < size; ++i) {
    // The high four bits come first: the byte 0xAF becomes "af".
    text[2 * i] = HEX_DIGITS[bytes[i] >> 4];
    text[2 * i + 1] = HEX_DIGITS[bytes[i] & 0x0F];
  }
  return text;
}

std::string toHex(const std::vector<uint8_t>& bytes) {
  return toHex(bytes.data(), bytes.size());
}

std::string ipAddressToText(uint32_t ip) {
  char text[16];
  std::snprintf(text, sizeof(text), "%u.%u.%u.%u", ip & 0xFF, (ip >> 8) & 0xFF, (ip >> 16) & 0xFF, ip >> 24);
  return text;
}

bool parseIpAndPort(const std::string& text, uint32_t& ip, uint32_t& port) {
  // Accepts what the C scan "%d.%d.%d.%d:%d" accepts (blanks and a sign before each
  // number, anything after the port), without its undefined behaviour on huge numbers.
  const char* position = text.c_str();
  // Reads one signed decimal number and leaves position at the first character after its digits.
  // It returns false when no digit follows the blanks and sign.
  auto number = [&position](int64_t& value) {
    while (std::isspace(static_cast<unsigned char>(*position))) {
      ++position;
    }
    bool negative = *position == '-';
    if (*position == '-' || *position == '+') {
      ++position;
    }
    if (!std::isdigit(static_cast<unsigned char>(*position))) {
      return false;
    }
    value = 0;
    for (; std::isdigit(static_cast<unsigned char>(*position)); ++position) {
      // Anything past 65535 is refused below, so the value may stop growing there.
      if (value <= 65536) {
        value = value * 10 + (*position - '0');
      }
    }
    value = negative ? -value : value;
    return true;
  };

  uint32_t address = 0;
  for (int i = 0; i < 4; ++i) {
    int64_t component;
    // The separator is examined only after a number was read, and position moves past it in the
    // same step. The first three numbers need a dot, the fourth a colon. At the end of the text
    // the terminator matches neither, so parsing stops there.
    if (!number(component) || *position++ != (i < 3 ? '.' : ':')) {
      return false;
    }
    if (component < 0 || component > 255) {
      return false;
    }
    address |= static_cast<uint32_t>(component) << (8 * i);
  }
  int64_t parsedPort;
  if (!number(parsedPort) || parsedPort < 0 || parsedPort > 65535) {
    return false;
  }
  // The outputs are assigned only here, so a refused text leaves both as they were.
  ip = address;
  port = static_cast<uint32_t>(parsedPort);
  return true;
}

std::string formatElapsed(uint64_t seconds) {
  // For 93784 seconds this gives 1 day and a rest of 7384, which prints as d1.h02.m03.s04. Days
  // are neither padded nor capped.
  uint64_t days = seconds / 86400;
  uint64_t rest = seconds % 86400;
  char text[48];
  std::snprintf(text, sizeof(text), "d%llu.h%02u.m%02u.s%02u", static_cast<unsigned long long>(days),
                static_cast<unsigned>(rest / 3600), static_cast<unsigned>(rest % 3600 / 60),
                static_cast<unsigned>(rest % 60));
  return text;
}

} // namespace Common
