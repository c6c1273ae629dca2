/*
 * Covers the way of a transfer from typed text to a sent request. Amount, fee, mixin, address and
 * payment ID texts go through parsers and validators, then through the command-line form and the
 * question-by-question form that use the same kinds of value. Later tests take the node fee, the
 * send itself, the advice after a failed send and the final confirmation. Input is scripted and
 * output captured by a Console that lives for one dialogue, and most checks compare the printed
 * text exactly, so a change of wording breaks them. Amounts are whole units of 0.01 VSTR.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <iostream>
#include <sstream>

#include "chain/AccountAddressText.h"
#include "chain/TransactionExtra.h"
#include "cli_wallet/ScriptedWallet.h"
#include "cli_wallet/SendTransfer.h"
#include "cli_wallet/TransferCommand.h"
#include "crypto/Keys.h"
#include "system/Dispatcher.h"

namespace {

using namespace Quorvane;

using CliTesting::Console;

// Encodes the spend key followed by the view key under the given prefix. The keys are random, so
// two calls with one prefix give two different addresses; the secret halves are not needed, and
// the second call simply overwrites the first.
std::string addressWithPrefix(uint64_t prefix) {
  Crypto::PublicKey spendKey;
  Crypto::PublicKey viewKey;
  Crypto::SecretKey secretKey;
  Crypto::generateKeys(spendKey, secretKey);
  Crypto::generateKeys(viewKey, secretKey);
  std::string keys(reinterpret_cast<const char*>(spendKey.data), sizeof(spendKey.data));
  keys.append(reinterpret_cast<const char*>(viewKey.data), sizeof(viewKey.data));
  return Quorvane::encodeAddress(prefix, keys);
}

// Made once and kept, so that calls in different places of a test can be compared with each other.
const std::string& goodAddress() {
  static const std::string address = addressWithPrefix(206);
  return address;
}

// 64 hexadecimal digits, or 32 bytes. The mix of upper and lower case shows that both are accepted
// and lets the confirmation test see the case change.
const std::string PAYMENT_ID = "0123456789ABCDEFabcdef0123456789abcdef0123456789abcdef0123456789";

// The result counts hundredths: "2.500" gives 250, as zeros past the second decimal change
// nothing, while "2.505" is refused instead of rounded. Commas are dropped wherever they stand, so
// ",1,,0," reads as 10 and gives 1000, but at least one digit must remain. "184467440737095516.15"
// is exactly UINT64_MAX units, and one hundredth more is refused rather than wrapped.
TEST(AmountFromText, Cases) {
  const struct {
    const char* text;
    bool parses;
    uint64_t amount;
  } cases[] = {
      {"1", true, 100},
      {".5", true, 50},
      {"2.500", true, 250},
      {"1,000.25", true, 100025},
      {"1000.25", true, 100025},
      {",1,,0,", true, 1000},
      {"  7.1\t", true, 710},
      {"0.01", true, 1},
      {"1.230", true, 123},
      {"1.0000", true, 100},
      {"1.", true, 100},
      {"0", true, 0},
      {"0,000", true, 0},
      {"184467440737095516.15", true, UINT64_MAX},
      {"2.505", false, 0},
      {"1.234", false, 0},
      {"1.2.3", false, 0},
      {"1.2.0", false, 0},
      {"-1", false, 0},
      {"+1", false, 0},
      {"1e2", false, 0},
      {"", false, 0},
      {"   ", false, 0},
      {".", false, 0},
      {",", false, 0},
      {"1 000", false, 0},
      {"0x10", false, 0},
      {"184467440737095516.16", false, 0},
      {"18446744073709551615", false, 0},
      {"99999999999999999999999", false, 0},
  };
  for (const auto& c : cases) {
    // A refused text must leave the caller's variable alone, so the starting value 12345 is
    // expected back.
    uint64_t amount = 12345;
    EXPECT_EQ(c.parses, amountFromText(c.text, amount)) << "[" << c.text << "]";
    EXPECT_EQ(c.parses ? c.amount : 12345, amount) << "[" << c.text << "]";
  }
}

const char* const AMOUNT_REFUSAL = "Failed to parse amount! Ensure you entered the value correctly.\n"
                                   "Please note, the minimum you can send is 0.01 VSTR,\n"
                                   "and you can only use 2 decimal places.\n";
const char* const FEE_REFUSAL = "Failed to parse fee! Ensure you entered the value correctly.\n"
                                "Please note, you can only use 2 decimal places.\n";
// A zero fee has a message of its own, whereas a zero amount gets the same text as an amount that
// does not parse.
const char* const ZERO_FEE = "Fee must be at least 0.01 VSTR!\n";
const char* const MIXIN_REFUSAL = "Failed to parse mixin! Ensure you entered the value correctly.\n";

// The three validators share a signature, so one table serves them all. The mixin is read like a
// leading integer: blanks before it, a plus sign and text after it ("7x") pass, and "-0" counts as
// 0. It must fit 16 bits, so 65535 passes and 65536 does not; 2147483648, one past the 32-bit
// signed range, must be refused and not wrap into something valid.
TEST(TransferValidators, AmountsFeesAndMixins) {
  const struct {
    bool (*validate)(const std::string&);
    const char* text;
    const char* printed;
  } cases[] = {
      {validateAmount, "0", AMOUNT_REFUSAL},
      {validateAmount, "0.00", AMOUNT_REFUSAL},
      {validateAmount, "0,000", AMOUNT_REFUSAL},
      {validateAmount, "1.234", AMOUNT_REFUSAL},
      {validateAmount, "", AMOUNT_REFUSAL},
      {validateAmount, "0.01", ""},
      {validateAmount, "1,000.5", ""},
      {validateFee, "0", ZERO_FEE},
      {validateFee, "0.00", ZERO_FEE},
      {validateFee, "0.001", FEE_REFUSAL},
      {validateFee, "abc", FEE_REFUSAL},
      {validateFee, "0.01", ""},
      {validateMixin, "99999999999", MIXIN_REFUSAL},
      {validateMixin, "2147483648", MIXIN_REFUSAL},
      {validateMixin, "-1", MIXIN_REFUSAL},
      {validateMixin, "65536", MIXIN_REFUSAL},
      {validateMixin, "", MIXIN_REFUSAL},
      {validateMixin, "x7", MIXIN_REFUSAL},
      {validateMixin, "-", MIXIN_REFUSAL},
      {validateMixin, " 7", ""},
      {validateMixin, "7x", ""},
      {validateMixin, "+3", ""},
      {validateMixin, "-0", ""},
      {validateMixin, "65535", ""},
  };
  for (const auto& c : cases) {
    Console console;
    bool accepted = c.validate(c.text);
    // An empty expected text doubles as the mark of acceptance: a validator prints nothing when it
    // returns true and explains itself when it returns false.
    EXPECT_EQ(std::string(c.printed).empty(), accepted) << "[" << c.text << "]";
    EXPECT_EQ(c.printed, console.text()) << "[" << c.text << "]";
  }
}

TEST(TransferValidators, MixinValues) {
  const struct {
    const char* text;
    uint16_t mixin;
  } cases[] = {{" 7", 7}, {"7x", 7}, {"\t12abc", 12}, {"0", 0}, {"65535", 65535}, {"00003", 3}};
  for (const auto& c : cases) {
    // The start value 999 is none of the expected results, so a call that returned true without
    // storing the mixin would show, even for "0".
    uint16_t mixin = 999;
    EXPECT_TRUE(mixinFromText(c.text, mixin)) << c.text;
    EXPECT_EQ(c.mixin, mixin) << c.text;
  }
}

TEST(TransferValidators, Addresses) {
  const std::string& address = goodAddress();
  ASSERT_EQ(97u, address.size());
  // The hint in the message is taken from the first two characters of a good address, which come
  // from the prefix and so are the same for the random keys.
  const std::string invalid =
      std::string("Invalid address! It should start with \"") + address.substr(0, 2) + "\"!\n\n";

  // This address and the two altered ones below keep the length of 97, so they get past the length
  // test and reach the second refusal.
  std::string otherPrefix = addressWithPrefix(200);
  ASSERT_EQ(97u, otherPrefix.size());
  std::string badChecksum = address;
  // Picks a character that differs from the present one, so the last place is changed whatever the
  // random address ends in.
  badChecksum.back() = badChecksum.back() == '2' ? '3' : '2';
  std::string badCharacter = address;
  badCharacter[50] = '0';

  const struct {
    std::string text;
    std::string printed;
  } cases[] = {
      {address, ""},
      {address.substr(0, 96),
       "Address is wrong length!\nIt should be 97 characters long, but it is 96 characters long!\n\n"},
      {"", "Address is wrong length!\nIt should be 97 characters long, but it is 0 characters long!\n\n"},
      {otherPrefix, invalid},
      {badChecksum, invalid},
      {badCharacter, invalid},
  };
  for (const auto& c : cases) {
    Console console;
    EXPECT_EQ(c.printed.empty(), validateAddress(c.text)) << c.text;
    EXPECT_EQ(c.printed, console.text()) << c.text;
  }
}

// The words are mixin, address, amount, then flags. Fewer than three are refused before any is
// looked at: {"0", address} gives the general message, not one about the amount. Each remaining
// row fails at one place and expects that place's message alone, so the parser has to stop at the
// first fault.
TEST(TransferArguments, Refusals) {
  const std::string& address = goodAddress();
  const std::string notEnough = "Not enough arguments given!\nTry running just transfer for a walk through guide "
                                "to transferring.\n";
  const struct {
    std::vector<std::string> words;
    std::string printed;
  } cases[] = {
      {{}, notEnough},
      {{"0", address}, notEnough},
      {{"abc", address, "1"}, MIXIN_REFUSAL},
      {{"-1", address, "1"}, MIXIN_REFUSAL},
      {{"", address, "1"}, MIXIN_REFUSAL},
      {{"0", address.substr(1), "1"},
       "Address is wrong length!\nIt should be 97 characters long, but it is 96 characters long!\n\n"},
      {{"0", address, "0"}, AMOUNT_REFUSAL},
      {{"0", address, "1", "-f"}, "Fee flag given but no fee follows!\n"},
      {{"0", address, "1", "-f", "0"}, ZERO_FEE},
      {{"0", address, "1", "-f", "0.001"}, FEE_REFUSAL},
      {{"0", address, "1", "-p"}, "Payment ID flag given but no payment ID follows!\n"},
      {{"0", address, "1", "-p", "abc"},
       "Failed to parse payment ID! Payment ID's are 64 character hexadecimal strings.\n"},
      {{"0", address, "1", "-p", PAYMENT_ID, "-f"}, "Fee flag given but no fee follows!\n"},
      // The word after a flag is looked at again: here it is a flag with nothing after it.
      {{"0", address, "1", "-f", "-p"}, FEE_REFUSAL},
      {{"0", address, "1", "-p", "-f"},
       "Failed to parse payment ID! Payment ID's are 64 character hexadecimal strings.\n"},
  };
  for (const auto& c : cases) {
    Console console;
    TransferValues values;
    // The marker 77 must survive every refusal. In the rows that fail at a flag the amount "1" was
    // already good, so storing 100 before the flags are checked would be caught here.
    values.amount = 77;
    EXPECT_FALSE(parseTransferArguments(c.words, values)) << c.printed;
    EXPECT_EQ(c.printed, console.text());
    EXPECT_EQ(77u, values.amount);
  }
}

// Without "-f" the fee is 1 unit. Words after the amount that are no flags are skipped, the flags
// may come in either order, and a repeated flag overrides the earlier one: "-f 0.5 -f 2" ends at
// 200.
TEST(TransferArguments, Values) {
  const std::string& address = goodAddress();
  const struct {
    std::vector<std::string> words;
    uint16_t mixin;
    uint64_t amount;
    uint64_t fee;
    bool paymentId;
  } cases[] = {
      {{"3", address, "10"}, 3, 1000, 1, false},
      {{"7x", address, "1,000.25", "ignored", ""}, 7, 100025, 1, false},
      {{"0", address, "0.01", "-f", "0.5"}, 0, 1, 50, false},
      {{"0", address, "5", "-f", "0.5", "-f", "2"}, 0, 500, 200, false},
      {{"0", address, "5", "-p", PAYMENT_ID}, 0, 500, 1, true},
      {{"65535", address, "5", "-p", PAYMENT_ID, "-f", "0.02"}, 65535, 500, 2, true},
  };
  for (const auto& c : cases) {
    Console console;
    TransferValues values;
    ASSERT_TRUE(parseTransferArguments(c.words, values)) << console.text();
    EXPECT_EQ("", console.text());
    EXPECT_EQ(c.mixin, values.mixin);
    EXPECT_EQ(address, values.address);
    EXPECT_EQ(c.amount, values.amount);
    EXPECT_EQ(c.fee, values.fee);
    if (c.paymentId) {
      // The payment ID's 32 bytes stand at positions 3 to 34 behind three leading bytes, 35 in
      // all. The second leading byte, 0x21, is 33, the number of bytes after it. Positions 3 and
      // 34 are checked against the first and last digit pairs of PAYMENT_ID, 01 and 89.
      ASSERT_EQ(35u, values.extra.size());
      EXPECT_EQ('\x02', values.extra[0]);
      EXPECT_EQ('\x21', values.extra[1]);
      EXPECT_EQ('\x00', values.extra[2]);
      EXPECT_EQ('\x01', values.extra[3]);
      EXPECT_EQ('\x89', values.extra[34]);
    } else {
      EXPECT_EQ("", values.extra);
    }
  }
}

// A prompt repeats until it gets a valid line, "cancel" or the end of the input; the last two give
// a result that is not present. Each block has its own Console, so its input and captured text
// start fresh and the streams are restored before the next block.
TEST(TransferPrompts, CancelDefaultsAndRetries) {
  {
    Console console("cancel\n");
    EXPECT_FALSE(askDestinationAddress().isPresent);
  }
  {
    Console console("  cancel \n");
    EXPECT_FALSE(askDestinationAddress().isPresent);
  }
  {
    // An address has no default, so the empty first line is refused as 0 characters long. The
    // third line is accepted only because the blanks and the tab around the address are trimmed.
    Console console("\nxyz\n " + goodAddress() + "\t\n");
    OptionalValue<std::string> address = askDestinationAddress();
    ASSERT_TRUE(address.isPresent);
    EXPECT_EQ(goodAddress(), address.value);
    std::string text = console.text();
    EXPECT_NE(std::string::npos, text.find("but it is 0 characters long!"));
    EXPECT_NE(std::string::npos, text.find("but it is 3 characters long!"));
  }
  {
    // Both bad lines must be used up, one as zero and one for its third decimal, before "2.50" is
    // taken as 250.
    Console console("0\n2.505\n2.50\n");
    OptionalValue<uint64_t> amount = askTransferAmount();
    ASSERT_TRUE(amount.isPresent);
    EXPECT_EQ(250u, amount.value);
  }
  {
    Console console("\n");
    OptionalValue<uint64_t> fee = askFee();
    ASSERT_TRUE(fee.isPresent);
    EXPECT_EQ(1u, fee.value);
    // Comparing the whole text shows that the question was asked once and that the default was
    // taken without any refusal.
    EXPECT_EQ("\nWhat fee do you want to use?\nHit enter for the default fee of 0.01 VSTR: ", console.text());
  }
  {
    Console console("0\n0.1\n");
    OptionalValue<uint64_t> fee = askFee();
    ASSERT_TRUE(fee.isPresent);
    EXPECT_EQ(10u, fee.value);
    EXPECT_NE(std::string::npos, console.text().find(ZERO_FEE));
  }
  {
    Console console("\n");
    OptionalValue<uint16_t> mixin = askMixin();
    ASSERT_TRUE(mixin.isPresent);
    EXPECT_EQ(0u, mixin.value);
    EXPECT_EQ("\nWhat mixin do you want to use?\nMixin is how many times your transaction is mixed with others for "
              "privacy.\nHit enter for the default mixin of 0: ",
              console.text());
  }
  {
    Console console("-1\n 4\n");
    OptionalValue<uint16_t> mixin = askMixin();
    ASSERT_TRUE(mixin.isPresent);
    EXPECT_EQ(4u, mixin.value);
    EXPECT_NE(std::string::npos, console.text().find(MIXIN_REFUSAL));
  }
  {
    // A payment ID is optional: pressing enter gives a present but empty value, which callers must
    // keep apart from the absent value of a cancelled prompt.
    Console console("\n");
    OptionalValue<std::string> extra = askPaymentId();
    ASSERT_TRUE(extra.isPresent);
    EXPECT_EQ("", extra.value);
  }
  {
    // The value handed back is the 35-byte extra already built from the ID, not the 64 typed
    // characters. The refusal here is worded differently from the one for the command-line flag.
    Console console("abc\n" + PAYMENT_ID + "\n");
    OptionalValue<std::string> extra = askPaymentId();
    ASSERT_TRUE(extra.isPresent);
    EXPECT_EQ(35u, extra.value.size());
    EXPECT_NE(std::string::npos,
              console.text().find("Failed to parse! Payment ID's are 64 character hexadecimal strings.\n"));
  }
  // The prompts return different value types, so each lambda reduces its own to isPresent. The
  // unary plus turns the lambdas into plain function pointers of one type, without which the
  // braced list could not be deduced.
  for (auto ask : {+[] { return askTransferAmount().isPresent; }, +[] { return askFee().isPresent; },
                   +[] { return askMixin().isPresent; }, +[] { return askPaymentId().isPresent; }}) {
    {
      Console console("cancel\n");
      EXPECT_FALSE(ask());
    }
    // An ended input cannot confirm a value, not even a default one.
    {
      Console console("");
      EXPECT_FALSE(ask());
    }
  }
  {
    Console console("");
    EXPECT_FALSE(askDestinationAddress().isPresent);
  }
}

// The expected fees fit one unit per 40000, rounded down, but not below 1 nor above 100: 79999
// gives 1, 80000 gives 2, 4000000 gives 100, and larger amounts stay there.
TEST(NodeFee, Amounts) {
  const struct {
    uint64_t amount;
    uint64_t fee;
  } cases[] = {
      {0, 1},       {1, 1},         {1000, 1},      {79999, 1},           {80000, 2},
      {400000, 10}, {4000000, 100}, {4000039, 100}, {1000000000000, 100}, {UINT64_MAX, 100},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.fee, computeNodeFee(c.amount)) << c.amount;
  }
  // Without a fee address there is nobody to pay, so the fee is 0 and not the minimum of 1.
  EXPECT_EQ(0u, nodeFeeFor(80000, ""));
  EXPECT_EQ(2u, nodeFeeFor(80000, goodAddress()));
  // The sum stops at the maximum; plain addition would wrap this one round to 0 and make a huge
  // total look affordable.
  EXPECT_EQ(UINT64_MAX, addAmounts(UINT64_MAX - 1, 2));
  EXPECT_EQ(7u, addAmounts(3, 4));
}

// Runs a whole send twice with the same wallet, changing only the fee address in the session's
// node record. With none, the request has the payee alone; with one, a second destination follows
// the payee and gets 2, the node fee for 80000.
TEST(NodeFee, ASendPaysTheFeeAddressTheSessionKnows) {
  System::Dispatcher dispatcher;
  CliTesting::ScriptedWallet wallet(dispatcher);
  // Far more than the 80012 units the dearer case needs, so the check of funds does not stop
  // either send.
  wallet.balance = 1000000;
  auto walletInfo = std::make_shared<WalletInfo>("alice.wallet", "secret", goodAddress(), false, wallet);
  const std::string payee = addressWithPrefix(206);
  const std::string feeAddress = addressWithPrefix(206);
  struct Case {
    std::string feeAddress;
    std::vector<TransferOrder> destinations;
  };
  const Case cases[] = {
      {"", {{payee, 80000}}},
      {feeAddress, {{payee, 80000}, {feeAddress, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.feeAddress);
    walletInfo->node.feeAddress = c.feeAddress;
    wallet.sent.clear();
    // The two lines answer the confirmation question and then the password, which matches the one
    // given to WalletInfo above.
    Console console("y\nsecret\n");
    checkFunds(3, payee, 80000, 10, "", walletInfo);
    ASSERT_EQ(1u, wallet.sent.size()) << console.text();
    // The counts are compared with an assertion that ends the test, because the loop below indexes
    // the sent destinations by the expected count.
    ASSERT_EQ(c.destinations.size(), wallet.sent[0].destinations.size());
    for (size_t i = 0; i < c.destinations.size(); ++i) {
      EXPECT_EQ(c.destinations[i].address, wallet.sent[0].destinations[i].address);
      EXPECT_EQ(c.destinations[i].amount, wallet.sent[0].destinations[i].amount);
    }
  }
}

const char* const NOT_ENOUGH_MONEY = "Failed to send transaction - not enough funds!\n"
                                     "You sometimes need to send a small amount less than your full balance to get "
                                     "the transfer to succeed.\n"
                                     "This is possibly due to dust in your wallet that is unable to be sent without a "
                                     "mixin of 0.\n";
const char* const NO_OUTPUTS = "Failed to send transaction!\n"
                               "Unable to find enough outputs to mix with.\n"
                               "Try lowering the amount you are sending in one transaction.\n"
                               "Alternatively, you can try lowering the mixin count to 0, but this will compromise "
                               "privacy.\n";
// Ends without a newline because the answer is typed on the same line. Captured output does not
// hold the typed answer, so in the expected texts the next message follows directly.
const char* const RETRY = "Retry transaction with mixin of 0? This will compromise privacy. (Y/n): ";
const char* const NETWORK = "Couldn't connect to the network to send the transaction!\n"
                            "Ensure vastrelond or the remote node you are using is open and functioning.\n";
const char* const ZERO_MIXIN_FAILED = "Failed to send transaction with zero mixin! Try lowering the amount you are "
                                      "sending.\n";

// The error text selects the advice. Lack of money or of outputs offers a retry with mixin 0, and
// the function returns true only when that is accepted; pressing enter counts as yes, an ended
// input as no. Once the retry has been made there is no second offer, and other failures collapse
// into the zero-mixin message, except network errors, which keep their own. "Wrong amount" alone
// gets the general message, unlike "Not enough money: Wrong amount".
TEST(SendFailures, AdviceAndRetry) {
  const std::string cancelled = std::string(RETRY) + "Cancelling transaction.\n";
  const struct {
    std::string error;
    bool retried;
    std::string answer;
    bool retry;
    std::string printed;
  } cases[] = {
      {"Not enough money: Wrong amount", false, "y\n", true, std::string(NOT_ENOUGH_MONEY) + RETRY},
      {"Not enough money: Wrong amount", false, "n\n", false, NOT_ENOUGH_MONEY + cancelled},
      {"Not enough money: Wrong amount", false, "", false,
       std::string(NOT_ENOUGH_MONEY) + RETRY + "\nCancelling transaction.\n"},
      {"Not enough money: Wrong amount", true, "y\n", false, ZERO_MIXIN_FAILED},
      {"MixIn count is too big", false, "\n", true, std::string(NO_OUTPUTS) + RETRY},
      {"Internal node error", false, "n\n", false, NO_OUTPUTS + cancelled},
      {"Internal node error", true, "y\n", false, ZERO_MIXIN_FAILED},
      {"Network error", false, "y\n", false, NETWORK},
      {"Network error", true, "y\n", false, NETWORK},
      {"Can't connect to daemon", false, "y\n", false, NETWORK},
      {"Transaction size is too big", false, "y\n", false,
       "Failed to send transaction!\nError message: Transaction size is too big\n"},
      {"Wrong amount", false, "y\n", false, "Failed to send transaction!\nError message: Wrong amount\n"},
      {"Transaction size is too big", true, "y\n", false, ZERO_MIXIN_FAILED},
  };
  for (const auto& c : cases) {
    Console console(c.answer);
    EXPECT_EQ(c.retry, adviseOnSendFailure(c.error, c.retried)) << c.error;
    EXPECT_EQ(c.printed, console.text()) << c.error;
  }
}

// An engine with nothing behind it: the confirmation only reads the open-wallet record.
class Confirmation : public ::testing::Test {
protected:
  // The wallet is built from the dispatcher and the record from the wallet, so the members must
  // stay declared in this order. The request of 1234 and 10 units is what the tests expect to read
  // as 12.34 and 0.10 VSTR.
  Confirmation()
      : wallet(dispatcher),
        walletInfo(std::make_shared<WalletInfo>("alice.wallet", "secret", goodAddress(), false, wallet)) {
    request.destinations.push_back(TransferOrder{goodAddress(), 1234});
    request.fee = 10;
    request.mixin = 3;
  }

  System::Dispatcher dispatcher;
  CliTesting::FakeConsoleWalletEngine wallet;
  std::shared_ptr<WalletInfo> walletInfo;
  TransferRequest request;
};

// A wrong password does not cancel the transfer: it is reported and the next line is tried. The
// report follows the question directly, since neither the typed answers nor a password prompt are
// part of the captured text.
TEST_F(Confirmation, ShowsTheTransferAndAsksThePassword) {
  Console console("y\nwrong\nsecret\n");
  EXPECT_TRUE(confirmTransfer(request, walletInfo));
  EXPECT_EQ("\nConfirm Transaction?\nYou are sending 12.34 VSTR, with a fee of 0.10 VSTR, \nAnd a mixin of 3\n\n"
            "FROM: alice.wallet\nTO: " +
                goodAddress() + "\n\nIs this correct? (Y/n): Incorrect password! Try again.\n",
            console.text());
}

TEST_F(Confirmation, NoAsksNoPassword) {
  // The right password is waiting on the input, so a confirmation that went on after "n" would
  // succeed and be noticed. The output has to end with the question, whose text is 24 characters
  // long.
  Console console("n\nsecret\n");
  EXPECT_FALSE(confirmTransfer(request, walletInfo));
  std::string text = console.text();
  EXPECT_EQ("Is this correct? (Y/n): ", text.substr(text.size() - 24));
}

// Both optional parts of the summary appear together. The payment ID is read back from the bytes
// in the request's extra, and the second destination is shown as the node fee with its address.
TEST_F(Confirmation, PaymentIdAndNodeFee) {
  std::vector<uint8_t> extra;
  ASSERT_TRUE(createPaymentIdExtra(PAYMENT_ID, extra));
  request.extra.assign(extra.begin(), extra.end());
  std::string feeAddress = addressWithPrefix(206);
  request.destinations.push_back(TransferOrder{feeAddress, 1});
  Console console("y\nsecret\n");
  EXPECT_TRUE(confirmTransfer(request, walletInfo));
  // The ID is printed from bytes, which do not remember the case it was typed in, so the expected
  // text is the lower-case form. The cast to unsigned char is needed because tolower is undefined
  // for negative values other than EOF.
  std::string lower = PAYMENT_ID;
  for (char& character : lower) {
    character = static_cast<char>(std::tolower(static_cast<unsigned char>(character)));
  }
  EXPECT_NE(std::string::npos,
            console.text().find("with a fee of 0.10 VSTR, \na node fee of 0.01 VSTR to " + feeAddress +
                                ", \nA mixin of 3 and a Payment ID of " + lower + "\n\n"))
      << console.text();
}

} // namespace
