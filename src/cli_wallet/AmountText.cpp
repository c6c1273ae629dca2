/*
 * Turns typed amounts and mixins into integers without floating point, so no rounding occurs. Both
 * parsers write their result only on success.
 */
#include "cli_wallet/AmountText.h"

#include <cctype>
#include <climits>

namespace Quorvane {

namespace {

bool isBlank(char character) {
  return std::isspace(static_cast<unsigned char>(character)) != 0;
}

} // namespace

std::string trimmedText(const std::string& text) {
  size_t first = 0;
  while (first < text.size() && isBlank(text[first])) {
    ++first;
  }
  size_t last = text.size();
  while (last > first && isBlank(text[last - 1])) {
    --last;
  }
  return text.substr(first, last - first);
}

bool amountFromText(std::string text, uint64_t& amount) {
  text = trimmedText(text);
  std::string digits;
  digits.reserve(text.size());
  for (char character : text) {
    if (character != ',') {
      digits.push_back(character);
    }
  }

  size_t decimals = 0;
  size_t point = digits.find('.');
  if (point != std::string::npos) {
    decimals = digits.size() - point - 1;
    // Extra decimals may go only if they are zeros: "2.500" shrinks to "2.50", while "2.505" is
    // refused.
    while (decimals > 2) {
      if (digits.back() != '0') {
        return false;
      }
      digits.pop_back();
      --decimals;
    }
    // Only the first point is removed, so a second one fails the digit check below; a lone "."
    // leaves nothing and is refused as empty.
    digits.erase(point, 1);
  }

  if (digits.empty()) {
    return false;
  }
  for (char character : digits) {
    if (character < '0' || character > '9') {
      return false;
    }
  }
  // Pads to two decimals, so the digits read as atomic units: "5" becomes "500" and ".5" becomes
  // "50".
  digits.append(2 - decimals, '0');

  uint64_t value = 0;
  for (char character : digits) {
    uint64_t digit = static_cast<uint64_t>(character - '0');
    // This is value * 10 + digit > UINT64_MAX, rearranged so that the test itself cannot overflow.
    if (value > (UINT64_MAX - digit) / 10) {
      return false;
    }
    value = value * 10 + digit;
  }
  amount = value;
  return true;
}

bool mixinFromText(const std::string& text, uint16_t& mixin) {
  size_t position = 0;
  while (position < text.size() && isBlank(text[position])) {
    ++position;
  }
  bool negative = false;
  if (position < text.size() && (text[position] == '+' || text[position] == '-')) {
    negative = text[position] == '-';
    ++position;
  }
  if (position >= text.size() || !std::isdigit(static_cast<unsigned char>(text[position]))) {
    return false;
  }
  // Read as a signed 32-bit number first, as far as it goes; a mixin is only 0 to 65535.
  int64_t value = 0;
  while (position < text.size() && std::isdigit(static_cast<unsigned char>(text[position]))) {
    value = value * 10 + (text[position] - '0');
    // Checking after every digit keeps value far from the int64_t limit however long the input is.
    if (value > static_cast<int64_t>(INT_MAX) + 1) {
      return false;
    }
    ++position;
  }
  if (negative) {
    value = -value;
  }
  // The sign is applied before this test, so "-0" gives 0 and "-3" is refused.
  if (value < 0 || value > UINT16_MAX) {
    return false;
  }
  mixin = static_cast<uint16_t>(value);
  return true;
}

} // namespace Quorvane
