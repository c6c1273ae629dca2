/*
 * Collects the values of a transfer, from the words of a command or by asking for them one at a
 * time, and passes them to checkFunds, which tests, confirms and sends. Both ways share the
 * validate functions: these print why a text is refused and return only a verdict, so callers
 * convert the text again once it has passed. The ask functions repeat their question until the
 * answer is usable and return an absent value for "cancel" or the end of input. Nothing is sent
 * before checkFunds is reached.
 */
#include "cli_wallet/TransferCommand.h"

#include <iostream>

#include "chain/AccountAddressText.h"
#include "chain/NetworkDefaults.h"
#include "chain/TransactionExtra.h"
#include "cli_wallet/ColourText.h"
#include "cli_wallet/SendTransfer.h"
#include "crypto/Keys.h"
#include "wallet/IConsoleWalletEngine.h"

namespace Quorvane {

namespace {

// Any address of this coin: every such text has the same length and the same first letters.
const std::string& sampleAddress() {
  // Built once, on the first call. Both key pairs write their secret key to the same local, which
  // is then dropped: the address is only measured and quoted in messages, not used to receive
  // coins.
  static const std::string sample = [] {
    AccountAddress address;
    Crypto::SecretKey secretKey;
    Crypto::generateKeys(address.spendPublicKey, secretKey);
    Crypto::generateKeys(address.viewPublicKey, secretKey);
    return getAccountAddressAsString(ADDRESS_PREFIX, address);
  }();
  return sample;
}

bool isAddressOfThisCoin(const std::string& text) {
  uint64_t prefix = 0;
  AccountAddress address;
  // The parse fills in the prefix, so it is compared only after the parse succeeds; a well-formed
  // address with another prefix is refused.
  return parseAccountAddressString(prefix, address, text) && prefix == ADDRESS_PREFIX;
}

bool paymentIdExtra(const std::string& text, std::string& extra) {
  std::vector<uint8_t> bytes;
  if (!createPaymentIdExtra(text, bytes)) {
    return false;
  }
  // The bytes go into a string because the request's extra field is filled from one;
  // confirmTransfer turns them back into bytes to show the ID. On failure extra is left as it was.
  extra.assign(bytes.begin(), bytes.end());
  return true;
}

void printCancelled() {
  std::cout << warningText("Cancelling transaction.") << std::endl;
}

// One line of standard input; false once the input has ended, so that no prompt waits
// forever on an input that cannot come. Read beside the main thread, so Ctrl-C is served here.
bool readLine(std::string& line) {
  if (!readConsoleLine(line)) {
    std::cout << std::endl;
    return false;
  }
  return true;
}

} // namespace

bool validateAddress(const std::string& text) {
  const std::string& sample = sampleAddress();
  // The length is tested first so that an address cut short or pasted twice gets a message with
  // both lengths, not the general refusal below.
  if (text.size() != sample.size()) {
    std::cout << warningText("Address is wrong length!") << std::endl
              << "It should be " << sample.size() << " characters long, but it is " << text.size()
              << " characters long!" << std::endl
              << std::endl;
    return false;
  }
  if (!isAddressOfThisCoin(text)) {
    std::cout << warningText("Invalid address! It should start with \"" + sample.substr(0, 2) + "\"!") << std::endl
              << std::endl;
    return false;
  }
  return true;
}

bool validateAmount(const std::string& text) {
  uint64_t amount = 0;
  if (!amountFromText(text, amount) || amount == 0) {
    std::cout << warningText("Failed to parse amount! Ensure you entered the value correctly.") << std::endl
              << "Please note, the minimum you can send is 0.01 VSTR," << std::endl
              << "and you can only use 2 decimal places." << std::endl;
    return false;
  }
  return true;
}

bool validateFee(const std::string& text) {
  uint64_t fee = 0;
  // Unreadable text and a fee of zero are told apart so that each gets its own advice;
  // validateAmount answers both with one message.
  if (!amountFromText(text, fee)) {
    std::cout << warningText("Failed to parse fee! Ensure you entered the value correctly.") << std::endl
              << "Please note, you can only use 2 decimal places." << std::endl;
    return false;
  }
  if (fee == 0) {
    std::cout << warningText("Fee must be at least 0.01 VSTR!") << std::endl;
    return false;
  }
  return true;
}

bool validateMixin(const std::string& text) {
  uint16_t mixin = 0;
  if (!mixinFromText(text, mixin)) {
    std::cout << warningText("Failed to parse mixin! Ensure you entered the value correctly.") << std::endl;
    return false;
  }
  return true;
}

OptionalValue<std::string> askDestinationAddress() {
  for (;;) {
    std::cout << infoText("What address do you want to transfer to?: ");
    std::string line;
    if (!readLine(line)) {
      return noValue();
    }
    line = trimmedText(line);
    if (line == "cancel") {
      return noValue();
    }
    if (validateAddress(line)) {
      return someValue(line);
    }
  }
}

OptionalValue<uint64_t> askTransferAmount() {
  for (;;) {
    std::cout << std::endl << infoText("How much VSTR do you want to send?: ");
    std::string line;
    if (!readLine(line) || line == "cancel") {
      return {};
    }
    uint64_t amount = 0;
    if (validateAmount(line) && amountFromText(line, amount)) {
      return {true, amount};
    }
  }
}

OptionalValue<uint64_t> askFee() {
  for (;;) {
    std::cout << std::endl
              << infoText("What fee do you want to use?") << std::endl
              << "Hit enter for the default fee of 0.01 VSTR: ";
    std::string line;
    if (!readLine(line) || line == "cancel") {
      return {};
    }
    if (line.empty()) {
      // One atomic unit, the 0.01 VSTR named in the question. parseTransferArguments starts from
      // the same default, so the two must change together.
      return {true, 1};
    }
    uint64_t fee = 0;
    if (validateFee(line) && amountFromText(line, fee)) {
      return {true, fee};
    }
  }
}

OptionalValue<uint16_t> askMixin() {
  for (;;) {
    std::cout << std::endl
              << infoText("What mixin do you want to use?") << std::endl
              << "Mixin is how many times your transaction is mixed with others for privacy." << std::endl
              << "Hit enter for the default mixin of " << 0 << ": ";
    std::string line;
    if (!readLine(line) || line == "cancel") {
      return {};
    }
    if (line.empty()) {
      return {true, 0};
    }
    uint16_t mixin = 0;
    if (validateMixin(line) && mixinFromText(line, mixin)) {
      return {true, mixin};
    }
  }
}

OptionalValue<std::string> askPaymentId() {
  for (;;) {
    std::cout << std::endl
              << infoText("What payment ID do you want to use?") << std::endl
              << "These are usually used for sending to exchanges." << std::endl
              << warningText("Warning: if you were given a payment ID,") << std::endl
              << warningText("you MUST use it, or your funds may be lost!") << std::endl
              << "Hit enter for the default of no payment ID: ";
    std::string line;
    if (!readLine(line) || line == "cancel") {
      return noValue();
    }
    if (line.empty()) {
      // A present but empty text means no payment ID, while noValue means the user cancelled:
      // interactiveTransfer goes on with the first and stops at the second.
      return someValue(std::string());
    }
    std::string extra;
    if (paymentIdExtra(line, extra)) {
      return someValue(extra);
    }
    std::cout << warningText("Failed to parse! Payment ID's are 64 character hexadecimal strings.") << std::endl;
  }
}

bool parseTransferArguments(const std::vector<std::string>& words, TransferValues& values) {
  if (words.size() < 3) {
    std::cout << warningText("Not enough arguments given!") << std::endl
              << "Try running just " << hintText("transfer") << " for a walk through guide to transferring."
              << std::endl;
    return false;
  }
  // The words stand in fixed places: mixin, address, amount. The test stops at the first refusal,
  // so the user sees the message for that word alone.
  if (!validateMixin(words[0]) || !validateAddress(words[1]) || !validateAmount(words[2])) {
    return false;
  }

  // Filled apart from values, so that a flag refused later leaves the caller's values untouched.
  // The results of the conversions below can be ignored because the same words have just passed
  // validation.
  TransferValues parsed;
  mixinFromText(words[0], parsed.mixin);
  parsed.address = words[1];
  amountFromText(words[2], parsed.amount);
  parsed.fee = 1;

  // The flags may come in either order, and a repeated one replaces the earlier: -f 0.01 -f 0.02
  // ends with a fee of 0.02. Comparing i + 1 with the size keeps a flag at the end of the line
  // from reading past the last word.
  for (size_t i = 0; i < words.size(); ++i) {
    if (words[i] == "-f") {
      if (i + 1 == words.size()) {
        std::cout << warningText("Fee flag given but no fee follows!") << std::endl;
        return false;
      }
      if (!validateFee(words[i + 1])) {
        return false;
      }
      amountFromText(words[i + 1], parsed.fee);
    } else if (words[i] == "-p") {
      if (i + 1 == words.size()) {
        std::cout << warningText("Payment ID flag given but no payment ID follows!") << std::endl;
        return false;
      }
      if (!paymentIdExtra(words[i + 1], parsed.extra)) {
        std::cout << warningText("Failed to parse payment ID! Payment ID's are 64 character hexadecimal strings.")
                  << std::endl;
        return false;
      }
    }
  }

  values = parsed;
  return true;
}

void transferCommand(std::shared_ptr<WalletInfo> walletInfo, const std::vector<std::string>& words) {
  TransferValues values;
  if (!parseTransferArguments(words, values)) {
    return;
  }
  checkFunds(values.mixin, values.address, values.amount, values.fee, values.extra, walletInfo);
}

void interactiveTransfer(std::shared_ptr<WalletInfo> walletInfo) {
  std::cout << infoText("Note: You can type \"cancel\" at any time to cancel the transaction") << std::endl
            << std::endl;

  // Read once for the early tests below, which spare the user further questions when the amount or
  // fee cannot be paid. They leave out the node fee; checkFunds reads the balance anew and counts
  // it.
  uint64_t balance = walletInfo->wallet.getActualBalance();

  OptionalValue<std::string> address = askDestinationAddress();
  if (!address.isPresent) {
    printCancelled();
    return;
  }

  OptionalValue<uint64_t> amount = askTransferAmount();
  if (!amount.isPresent) {
    printCancelled();
    return;
  }
  if (balance < amount.value) {
    printFundsShortfall(amount.value, balance);
    return;
  }

  // With a balance of 100, an amount of 95 and a fee of 10, the test below finds 5 left, less than
  // 10, and reports 105 as needed. The amount is compared first, so the subtraction cannot go
  // below 0.
  OptionalValue<uint64_t> fee = askFee();
  if (!fee.isPresent) {
    printCancelled();
    return;
  }
  // Both below 2^64 each; the sum is compared without wrapping.
  if (balance < amount.value || balance - amount.value < fee.value) {
    printFundsShortfall(amount.value + fee.value, balance);
    return;
  }

  OptionalValue<uint16_t> mixin = askMixin();
  if (!mixin.isPresent) {
    printCancelled();
    return;
  }

  OptionalValue<std::string> extra = askPaymentId();
  if (!extra.isPresent) {
    printCancelled();
    return;
  }

  checkFunds(mixin.value, address.value, amount.value, fee.value, extra.value, walletInfo);
}

} // namespace Quorvane
