#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "cli_wallet/ScriptedWallet.h"
#include "cli_wallet/SplitTransfer.h"
#include "cli_wallet/WalletOptimization.h"
#include "common/StringTools.h"
#include "system/Dispatcher.h"

namespace {

using namespace Quorvane;

using CliTesting::Console;
using CliTesting::ScriptedWallet;

TEST(SplitTransfer, PieceCounts) {
  const struct {
    size_t size;
    size_t limit;
    size_t pieces;
  } cases[] = {
      {115001, 115000, 4}, {230000, 115000, 4}, {230001, 115000, 6},
      {115000, 115000, 2}, {1, 115000, 2},      {2001, 1000, 6},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.pieces, pieceCountForSize(c.size, c.limit)) << c.size << " / " << c.limit;
  }
}

TEST(SplitTransfer, AmountsAndFeesOfThePieces) {
  TransferRequest request;
  request.destinations = {{"payee", 1000}, {"node", 3}};
  request.mixin = 2;
  request.extra = "\x02\x21";
  request.changeDestination = "me";
  const struct {
    uint64_t fee;
    size_t count;
    uint64_t first;
    uint64_t other;
    uint64_t feePerPiece;
  } cases[] = {
      {10, 6, 170, 166, 1},
      {1, 6, 170, 166, 1},
      {100, 4, 250, 250, 25},
      {7, 3, 334, 333, 2},
  };
  for (const auto& c : cases) {
    request.fee = c.fee;
    std::vector<TransferRequest> pieces = splitTransfer(request, c.count);
    ASSERT_EQ(c.count, pieces.size());
    uint64_t sum = 0;
    for (size_t i = 0; i < pieces.size(); ++i) {
      const TransferRequest& piece = pieces[i];
      EXPECT_EQ(i == 0 ? c.first : c.other, piece.destinations[0].amount);
      EXPECT_EQ("payee", piece.destinations[0].address);
      EXPECT_EQ(c.feePerPiece, piece.fee);
      // Each piece is relayed on its own, so each pays the node again.
      ASSERT_EQ(2u, piece.destinations.size());
      EXPECT_EQ(3u, piece.destinations[1].amount);
      EXPECT_EQ(2u, piece.mixin);
      EXPECT_EQ(request.extra, piece.extra);
      EXPECT_EQ("me", piece.changeDestination);
      sum += piece.destinations[0].amount;
    }
    EXPECT_EQ(1000u, sum);
  }
}

TEST(SplitTransfer, RequestTotals) {
  TransferRequest request;
  request.fee = 5;
  EXPECT_EQ(5u, requestTotal(request));
  request.destinations = {{"payee", 1000}, {"node", 3}};
  EXPECT_EQ(1008u, requestTotal(request));
  request.destinations[0].amount = UINT64_MAX - 2;
  EXPECT_EQ(UINT64_MAX, requestTotal(request));
}

// A too-large transfer handed over as the send would: to the payee, with a node fee, over a
// wallet whose fusion, balances and sizes are scripted.
class TooLargeTransfer : public ::testing::Test {
protected:
  TooLargeTransfer() : wallet(dispatcher) {
    request.destinations = {{"payee", 1000}, {"node", 1}};
    request.fee = 10;
    request.mixin = 3;
    request.changeDestination = "me";
  }
  System::Dispatcher dispatcher;
  ScriptedWallet wallet;
  TransferRequest request;
  OptimizationPauses pauses{std::chrono::milliseconds(0), std::chrono::milliseconds(0), std::chrono::hours(1)};
};

const std::string TOO_LARGE = "Your transaction is too large to be accepted by the network!\n"
                              "We're attempting to optimize your wallet, which hopefully will make the transaction "
                              "small enough to fit in a block.\n"
                              "Please wait, this will take some time...\n"
                              "\n";
const std::string ONE_FUSION = "Created 1 fusion transaction!\n"
                               "1 fusion transaction has been sent, waiting for balance to return and unlock\n"
                               "\n"
                               "All fusion transactions confirmed!\n";
const std::string NOT_UNLOCKED = "Optimization completed, but balance is not fully unlocked yet!\n"
                                 "Will try again in 15 seconds...\n";
const std::string SPLITTING = "Wallet optimization failed, transactions are still too large to send in one chunk, "
                              "splitting into multiple chunks.\n"
                              "This may take a long time as portions of your balance get locked whilst sending a "
                              "transaction.\n"
                              "It may also slightly raise the fee you have to pay, and hence reduce the total amount "
                              "you can send if your balance cannot cover it.\n";
const std::string STILL_TOO_LARGE = "Split up transactions are still too large! Splitting up into smaller chunks.\n";
const std::string ABORTED = "Transfer aborted, please review and start a new transfer.\n";

std::string hashOfSend(size_t index) {
  Crypto::Hash hash = CliTesting::hashOf(index);
  return Common::toHex(hash.data, sizeof(hash.data));
}

size_t countOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
    ++count;
  }
  return count;
}

TEST_F(TooLargeTransfer, TheBalanceWaitAfterFusionGivesUpAndSendsNothing) {
  // The merged balance never unlocks: one short of the amount, the fee and the node fee.
  wallet.created = {0};
  wallet.balance = 1010;
  pauses.poll = std::chrono::milliseconds(1);
  pauses.balanceLimit = std::chrono::milliseconds(0);
  Console console("y\n");
  handleTooLargeTransaction(wallet, request, pauses);

  std::string text = console.text();
  const std::string head = TOO_LARGE + ONE_FUSION;
  const std::string tail = "Fusion transactions have completed, however available balance is less than transfer "
                           "amount specified.\n" +
                           ABORTED;
  ASSERT_EQ(head, text.substr(0, head.size())) << text;
  ASSERT_GE(text.size(), head.size() + tail.size()) << text;
  EXPECT_EQ(tail, text.substr(text.size() - tail.size())) << text;
  // How many looks fit in the limit depends on the clock; each is the two waiting lines.
  std::string waits = text.substr(head.size(), text.size() - head.size() - tail.size());
  EXPECT_EQ(waits.size(), countOf(waits, NOT_UNLOCKED) * NOT_UNLOCKED.size()) << waits;

  // The fusion threshold is the whole need, the node fee included (the second creation is the
  // one that found nothing more to merge).
  EXPECT_EQ((std::vector<uint64_t>{1011, 1011}), wallet.creations);
  EXPECT_TRUE(wallet.sized.empty());
  EXPECT_TRUE(wallet.sent.empty());
}

TEST_F(TooLargeTransfer, TheBalanceWaitEndsWhenTheMergedBalanceUnlocks) {
  // Amount and fee alone are not enough: the node fee is waited for as well.
  wallet.created = {0};
  wallet.balances = {1010, 1010, 1011};
  wallet.sizeOf = [](const TransferRequest&) { return size_t{1000}; };
  Console console;
  handleTooLargeTransaction(wallet, request, pauses);

  // The direct send prints its hash with no space after "Hash:".
  EXPECT_EQ(TOO_LARGE + ONE_FUSION + NOT_UNLOCKED + NOT_UNLOCKED +
                "Transaction has been sent!\nHash:" + hashOfSend(100) + "\n",
            console.text());
  ASSERT_EQ(1u, wallet.sent.size());
  EXPECT_EQ(1000u, wallet.sent[0].destinations[0].amount);
  EXPECT_EQ(1u, wallet.sent[0].destinations[1].amount);
  EXPECT_EQ(10u, wallet.sent[0].fee);
}

TEST_F(TooLargeTransfer, PiecesStillTooLargeDoubleTheirCountUntilTheyFit) {
  // Whole, the transfer looks like 4 pieces; pieces fit only from 100 coins down, so 250 and
  // 125 are too large and the transfer goes out as 16 pieces of 62, the first 70.
  wallet.balance = 2000;
  wallet.sizeOf = [](const TransferRequest& piece) {
    return piece.destinations[0].amount > 100 ? size_t{200000} : size_t{1000};
  };
  Console console("y\n");
  handleTooLargeTransaction(wallet, request, pauses);

  EXPECT_EQ(TOO_LARGE + SPLITTING + STILL_TOO_LARGE + STILL_TOO_LARGE +
                "The transfer will be sent as 16 transactions, paying 0.32 VSTR in fees in all.\n"
                "Is this OK? (Y/n): Your transaction has been split up into 16 separate transactions of 0.70 VSTR. "
                "It may take some time to send all the transactions, please be patient.\n\n",
            console.text().substr(0, console.text().find("Attempting to send transaction 1 of 16\n")))
      << console.text();
  EXPECT_EQ(16u, countOf(console.text(), "Transaction has been sent!\nHash: "));
  EXPECT_NE(std::string::npos, console.text().find("Attempting to send transaction 16 of 16\n"));
  EXPECT_EQ("All transactions sent!\n", console.text().substr(console.text().size() - 23));

  ASSERT_EQ(16u, wallet.sent.size());
  uint64_t paid = 0;
  for (size_t i = 0; i < wallet.sent.size(); ++i) {
    const TransferRequest& piece = wallet.sent[i];
    EXPECT_EQ(i == 0 ? 70u : 62u, piece.destinations[0].amount) << i;
    EXPECT_EQ("payee", piece.destinations[0].address);
    ASSERT_EQ(2u, piece.destinations.size());
    EXPECT_EQ(1u, piece.destinations[1].amount);
    EXPECT_EQ(1u, piece.fee);
    EXPECT_EQ(3u, piece.mixin);
    EXPECT_EQ("me", piece.changeDestination);
    paid += piece.destinations[0].amount;
  }
  EXPECT_EQ(1000u, paid);
}

TEST_F(TooLargeTransfer, TheBalanceTestCountsTheFeesOfTheDoubledCount) {
  // 16 pieces pay 16 network fees and 16 node fees of 1 each: 1032 in all.
  wallet.sizeOf = [](const TransferRequest& piece) {
    return piece.destinations[0].amount > 100 ? size_t{200000} : size_t{1000};
  };
  const struct {
    uint64_t balance;
    size_t sent;
    const char* last;
  } cases[] = {
      {1032, 16, "All transactions sent!\n"},
      {1031, 0, "Not enough balance to cover network fees.\n"},
  };
  for (const auto& c : cases) {
    wallet.balance = c.balance;
    wallet.sent.clear();
    Console console("y\n");
    handleTooLargeTransaction(wallet, request, pauses);
    std::string text = console.text();
    EXPECT_EQ(c.sent, wallet.sent.size()) << c.balance;
    EXPECT_EQ(2u, countOf(text, STILL_TOO_LARGE)) << c.balance;
    EXPECT_EQ(c.last, text.substr(text.size() - std::string(c.last).size())) << text;
  }
  // Refused before the question: nothing was asked.
  wallet.balance = 1031;
  Console console;
  handleTooLargeTransaction(wallet, request, pauses);
  EXPECT_EQ(std::string::npos, console.text().find("Is this OK?"));
}

TEST_F(TooLargeTransfer, PiecesThatNeverFitAbortTheTransferWithNothingSent) {
  wallet.sizeOf = [](const TransferRequest&) { return size_t{200000}; };
  wallet.balance = UINT64_MAX;
  // The count doubles from 4 while it does not exceed the amount: 4 and 8 for 10 coins; for
  // 10^15 coins up to 2^49, each time with only the first piece looked at.
  const struct {
    uint64_t amount;
    size_t doublings;
  } cases[] = {
      {10, 2},
      {1000000000000000, 48},
  };
  for (const auto& c : cases) {
    request.destinations[0].amount = c.amount;
    wallet.sized.clear();
    Console console("y\n");
    handleTooLargeTransaction(wallet, request, pauses);
    std::string text = console.text();
    std::string expected = TOO_LARGE + SPLITTING;
    for (size_t i = 0; i < c.doublings; ++i) {
      expected += STILL_TOO_LARGE;
    }
    expected += "The transfer cannot be split into pieces small enough to send.\n" + ABORTED;
    EXPECT_EQ(expected, text) << c.amount;
    EXPECT_TRUE(wallet.sent.empty());
    // The whole transfer twice (before and in the split), then one piece per count.
    EXPECT_EQ(2 + c.doublings, wallet.sized.size()) << c.amount;
  }
}

} // namespace
