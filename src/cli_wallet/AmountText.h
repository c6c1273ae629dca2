#pragma once

// Amounts and mixins as the user types them. Pure text functions: they print nothing.

#include <cstdint>
#include <string>

namespace Quorvane {

// Amount text with at most two decimals ("1,000.25", ".5", "2.500") to atomic units: white
// space at both ends and every "," are dropped, zeros beyond two decimals too. False for
// anything else, a value beyond 64 bits included.
bool amountFromText(std::string text, uint64_t& amount);
// The mixin as typed: a decimal integer after optional white space and sign, anything after
// the digits ignored, within 0 to 65535.
bool mixinFromText(const std::string& text, uint16_t& mixin);

// The text without white space (the C locale's) at either end.
std::string trimmedText(const std::string& text);

} // namespace Quorvane
