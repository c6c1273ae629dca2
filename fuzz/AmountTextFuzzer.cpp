// Amount and mixin text as the console wallet's user types it. Whatever the text, the
// readers end without a fault; an amount read back from its own two-decimal form is the same
// amount, and a mixin is what the standard integer reader makes of the text, within 16 bits.

#include <cstdint>
#include <stdexcept>
#include <string>

#include "FuzzRecords.h"
#include "cli_wallet/AmountText.h"

using namespace Quorvane::Fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  uint64_t amount = 0;
  if (Quorvane::amountFromText(text, amount)) {
    std::string cents = std::to_string(amount % 100);
    std::string shown = std::to_string(amount / 100) + "." + (cents.size() == 1 ? "0" : "") + cents;
    uint64_t again = 0;
    check(Quorvane::amountFromText(shown, again) && again == amount, "an amount reads back from its own text");
    check(Quorvane::amountFromText(" " + shown + "000 ", again) && again == amount, "trailing zeros are dropped");
    check(text.find_first_of("0123456789") != std::string::npos, "an amount has a digit");
  }

  uint16_t mixin = 0;
  bool read = Quorvane::mixinFromText(text, mixin);
  long long expected = -1;
  try {
    expected = std::stoi(text);
  } catch (const std::logic_error&) {
    expected = -1;
  }
  bool fits = expected >= 0 && expected <= 65535;
  check(read == fits, "a mixin is read exactly when the integer reader finds one within 16 bits");
  check(!read || mixin == expected, "the mixin is the integer read");
  return 0;
}
