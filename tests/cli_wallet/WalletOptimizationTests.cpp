/*
 * Checks how wallet funds are merged through fusion transactions, from picking one threshold up to
 * the interactive commands, against a scripted wallet double. Each test queues the double's
 * answers in `created`, `readyCounts` and `unconfirmed`, runs a function, then compares the
 * recorded `estimates` and `creations` or the captured console text. The queues must be filled
 * before the call, and a Console must exist before the code that prints or asks, since it supplies
 * the typed answer and collects the output.
 */
#include <gtest/gtest.h>

#include "cli_wallet/ScriptedWallet.h"
#include "cli_wallet/WalletOptimization.h"
#include "system/Dispatcher.h"

namespace {

using namespace Quorvane;

using CliTesting::Console;
using CliTesting::ScriptedWallet;

class Optimization : public ::testing::Test {
protected:
  // The wallet is built from the dispatcher, so `dispatcher` has to stay declared before `wallet`:
  // members are initialised in declaration order and destroyed in reverse.
  Optimization() : wallet(dispatcher) {}

  System::Dispatcher dispatcher;
  ScriptedWallet wallet;
  // Zero pauses keep the confirmation loop from really sleeping; the printed text still speaks of
  // 15 seconds.
  const OptimizationPauses pauses{std::chrono::milliseconds(0), std::chrono::milliseconds(0),
                                  std::chrono::milliseconds(0)};
};

TEST_F(Optimization, TheThresholdThatFusesMostWinsAndTiesKeepTheLarger) {
  // Thresholds 500 and 250 tie at 4 ready outputs, so the single creation must use 500, the larger
  // one.
  wallet.readyCounts = {{1000, 0}, {500, 4}, {250, 4}, {125, 2}};
  wallet.created = {7};
  EXPECT_EQ(7u, createBestFusionTransaction(wallet, 1000));
  // The threshold is halved with integer division and estimated while above 1: 7 gives 3, and 3
  // would give 1, which is not asked.
  EXPECT_EQ((std::vector<uint64_t>{1000, 500, 250, 125, 62, 31, 15, 7, 3}), wallet.estimates);
  EXPECT_EQ((std::vector<uint64_t>{500}), wallet.creations);
}

// With no estimate above zero the starting threshold stays the best, so a creation is still
// attempted at 77 and its invalid index is passed on.
TEST_F(Optimization, NothingReadyKeepsTheLargestThreshold) {
  EXPECT_EQ(INVALID_TRANSACTION_INDEX, createBestFusionTransaction(wallet, 77));
  EXPECT_EQ((std::vector<uint64_t>{77}), wallet.creations);
  EXPECT_EQ((std::vector<uint64_t>{77, 38, 19, 9, 4, 2}), wallet.estimates);
}

TEST_F(Optimization, SmallThresholdsAskNoEstimateAndRefusalsGiveTheInvalidIndex) {
  // 0 and 1 lie below the halving range, so creation is tried directly with the threshold as
  // given.
  for (uint64_t threshold : {0u, 1u}) {
    wallet.estimates.clear();
    wallet.creations.clear();
    wallet.created = {ScriptedWallet::THROWS};
    Console console;
    EXPECT_EQ(INVALID_TRANSACTION_INDEX, createBestFusionTransaction(wallet, threshold));
    EXPECT_TRUE(wallet.estimates.empty());
    EXPECT_EQ((std::vector<uint64_t>{threshold}), wallet.creations);
    // A refused creation is reported through the return value alone, with nothing printed.
    EXPECT_EQ("", console.text());
  }
  wallet.created = {ScriptedWallet::THROWS_SYSTEM_ERROR};
  EXPECT_EQ(INVALID_TRANSACTION_INDEX, createBestFusionTransaction(wallet, 1));
}

TEST_F(Optimization, ABatchAnnouncesItsTransactionsAndWaitsForEachConfirmation) {
  wallet.created = {0, 1, 2};
  // First look: two of the three confirmed; second look: all.
  wallet.unconfirmed = {{2, 9}, {}};
  Console console;
  EXPECT_TRUE(createFusionTransactions(wallet, 1000, pauses));
  EXPECT_EQ("Created 1 fusion transaction!\n"
            "Created 2 fusion transactions!\n"
            "Created 3 fusion transactions!\n"
            "3 fusion transactions have been sent, waiting for balance to return and unlock\n"
            "\n"
            "Balance is still locked, 1 fusion transaction still to be confirmed.\n"
            "Will try again in 15 seconds...\n"
            "All fusion transactions confirmed!\n",
            console.text());
}

TEST_F(Optimization, AllConfirmedAtTheFirstLookNeedsNoRetry) {
  wallet.created = {4};
  Console console;
  EXPECT_TRUE(createFusionTransactions(wallet, 1000, pauses));
  EXPECT_EQ("Created 1 fusion transaction!\n"
            "1 fusion transaction has been sent, waiting for balance to return and unlock\n"
            "\n"
            "All fusion transactions confirmed!\n",
            console.text());
}

TEST_F(Optimization, AFailedCreationStillAwaitsWhatWasMade) {
  // The error at the third creation ends the batch at two transactions, which are then awaited
  // over three looks: 2 outstanding, then 1, then none.
  wallet.created = {0, 1, ScriptedWallet::THROWS_SYSTEM_ERROR, 5};
  wallet.unconfirmed = {{0, 1}, {1}, {}};
  Console console;
  EXPECT_TRUE(createFusionTransactions(wallet, 1000, pauses));
  std::string text = console.text();
  EXPECT_NE(std::string::npos, text.find("Balance is still locked, 2 fusion transactions still to be confirmed.\n"));
  EXPECT_NE(std::string::npos, text.find("Balance is still locked, 1 fusion transaction still to be confirmed.\n"));
  EXPECT_EQ(std::string::npos, text.find("Created 3"));
  // The creation after the failure is never asked for.
  EXPECT_EQ(1u, wallet.created.size());
}

TEST_F(Optimization, NothingToFuse) {
  {
    Console console("y\n");
    optimizeWalletOnce(wallet, pauses);
    EXPECT_EQ("Attempting to optimize your wallet to allow you to send large amounts at once. \n"
              "You can run this command as many times as you like.\n"
              "You will be informed when your wallet is fully optimized.\n"
              "This may take a long time!\n"
              "Do you want to proceed? (Y/n): Wallet fully optimized!\n",
              console.text());
  }
  {
    // An empty line counts as yes, matching the capital Y in the prompt.
    Console console("\n");
    optimizeWallet(wallet, pauses);
    EXPECT_EQ("Attempting to optimize your wallet to allow you to send large amounts at once. \n"
              "This may take a very long time!\n"
              "Do you want to proceed? (Y/n): Running optimization round 1...\n"
              "Full optimization completed!\n",
              console.text());
  }
}

TEST_F(Optimization, DecliningChangesNothing) {
  wallet.created = {0};
  // Both commands need the same signature, or the braced list could not deduce one function
  // pointer type.
  for (auto optimize : {optimizeWalletOnce, optimizeWallet}) {
    Console console("n\n");
    optimize(wallet, pauses);
    std::string text = console.text();
    // The cancel message is 25 characters long including its newline, so this compares the very
    // end of the output.
    EXPECT_EQ("Cancelling optimization.\n", text.substr(text.size() - 25));
  }
  EXPECT_TRUE(wallet.creations.empty());
}

TEST_F(Optimization, QuickOptimizeAfterABatch) {
  wallet.balance = 1000;
  wallet.created = {0};
  Console console("y\n");
  optimizeWalletOnce(wallet, pauses);
  std::string text = console.text();
  EXPECT_NE(std::string::npos, text.find("All fusion transactions confirmed!\nOptimization completed!\n"
                                         "Your wallet can still be optimized more if you run this command again.\n"
                                         "Consider using the full_optimize command to automate the process.\n"));
  // The search for a threshold starts from the wallet's balance.
  EXPECT_EQ(1000u, wallet.estimates.front());
}

TEST_F(Optimization, FullOptimizeRunsRoundsUntilOneMakesNothing) {
  wallet.balance = 640;
  // Each invalid index closes a round: the first makes one transaction, the second makes two, and
  // the third finds the queue empty, which ends the command. The created count starts again at 1
  // in every round.
  wallet.created = {0, INVALID_TRANSACTION_INDEX, 1, 2, INVALID_TRANSACTION_INDEX};
  Console console("y\n");
  optimizeWallet(wallet, pauses);
  std::string text = console.text();
  size_t first = text.find("Running optimization round 1...\nCreated 1 fusion transaction!\n");
  size_t second = text.find("Running optimization round 2...\nCreated 1 fusion transaction!\nCreated 2 fusion");
  size_t third = text.find("Running optimization round 3...\nFull optimization completed!\n");
  EXPECT_NE(std::string::npos, first) << text;
  EXPECT_NE(std::string::npos, second) << text;
  EXPECT_NE(std::string::npos, third) << text;
  // Finding the three texts is not enough; their positions must also rise for the rounds to have
  // run in order.
  EXPECT_LT(first, second);
  EXPECT_LT(second, third);
}

} // namespace
