#pragma once

// The front half of sending coins from the console: what the user types becomes the values
// of one transfer, each tested with its own message, then handed to checkFunds. Everything
// runs on the main thread and talks through standard input and output.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cli_wallet/AmountText.h"
#include "cli_wallet/CliWalletRecords.h"
#include "cli_wallet/ConsoleInput.h"

namespace Quorvane {

// The values of one transfer before they are sent.
struct TransferValues {
  uint16_t mixin = 0;
  std::string address;
  // Atomic units.
  uint64_t amount = 0;
  uint64_t fee = 1;
  // Empty, or the 35-byte payment-id field of a transaction extra.
  std::string extra;
};

// Each prints its own refusal and returns false, or returns true silently.
bool validateAddress(const std::string& text);
bool validateAmount(const std::string& text);
bool validateFee(const std::string& text);
bool validateMixin(const std::string& text);

// Each asks until its input is accepted; absent when the user typed "cancel" or the input
// has ended.
OptionalValue<std::string> askDestinationAddress();
OptionalValue<uint64_t> askTransferAmount();
OptionalValue<uint64_t> askFee();
OptionalValue<uint16_t> askMixin();
// The transaction extra: empty for no payment id.
OptionalValue<std::string> askPaymentId();

// The words after "transfer": mixin, address, amount, then "-f FEE" and "-p PAYMENT_ID" in
// any order. False after the first refusal, which is already printed.
bool parseTransferArguments(const std::vector<std::string>& words, TransferValues& values);

// "transfer" with words: every value from the line.
void transferCommand(std::shared_ptr<WalletInfo> walletInfo, const std::vector<std::string>& words);
// "transfer" alone: every value asked for in turn.
void interactiveTransfer(std::shared_ptr<WalletInfo> walletInfo);

} // namespace Quorvane
