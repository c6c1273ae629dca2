/*
 * Checks how the builder turns a list of addresses into the genesis transaction: how the reward is
 * divided, what is printed and which input is refused. Accounts get real key pairs, because the
 * outputs are looked up again with the view secret key instead of merely being counted. A table of
 * rewards and expected amounts drives the split test, and two further tests cover fresh keys and
 * bad targets. Building prints to std::cout, so a capture is in place before the first build of a
 * test.
 */
#include "chain/CoinParametersBuilder.h"

#include <gtest/gtest.h>

#include "chain/BinaryConversions.h"
#include "chain/ChainSerialization.h"
#include "chain/TransactionExtra.h"
#include "chain/TransactionUtils.h"
#include "common/StreamCapture.h"
#include "crypto/Keys.h"
#include "support/RecordingLogger.h"

using namespace Quorvane;

namespace {

struct Account {
  AccountAddress address;
  Crypto::SecretKey viewSecretKey;
};

Account newAccount() {
  Account account;
  // The spend secret key is dropped on return: finding an account's outputs takes its address and
  // view secret key, and nothing here spends them.
  Crypto::SecretKey spendSecretKey;
  Crypto::generateKeys(account.address.spendPublicKey, spendSecretKey);
  Crypto::generateKeys(account.address.viewPublicKey, account.viewSecretKey);
  return account;
}

struct SplitCase {
  const char* name;
  uint64_t reward;
  size_t targets;
  std::vector<uint64_t> amounts;
};

class GenesisSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(GenesisSplit, paysEachTargetItsShareAndTheFirstTheRemainder) {
  const SplitCase& c = GetParam();
  Tests::RecordingLogger logger;
  CoinParametersBuilder builder(logger);
  builder.genesisBlockReward(c.reward);
  std::vector<Account> accounts;
  std::vector<AccountAddress> targets;
  for (size_t i = 0; i < c.targets; ++i) {
    accounts.push_back(newAccount());
    targets.push_back(accounts.back().address);
  }

  Tests::StreamCapture output(std::cout);
  Transaction transaction = builder.buildGenesisCoinbase(targets);

  std::string expectedLines;
  for (uint64_t amount : c.amounts) {
    expectedLines += "outs: " + std::to_string(amount) + "\n";
  }
  EXPECT_EQ(expectedLines, output.text());

  EXPECT_EQ(1, transaction.version);
  EXPECT_EQ(10u, transaction.unlockTime);
  // These are ASSERTs because the lines after them index and unpack the first input, which must
  // not happen on an empty list or another input type.
  ASSERT_EQ(1u, transaction.inputs.size());
  ASSERT_TRUE(std::holds_alternative<BaseInput>(transaction.inputs[0]));
  EXPECT_EQ(0u, std::get<BaseInput>(transaction.inputs[0]).blockIndex);
  EXPECT_TRUE(transaction.signatures.empty());
  ASSERT_EQ(c.amounts.size(), transaction.outputs.size());
  for (size_t i = 0; i < c.amounts.size(); ++i) {
    EXPECT_EQ(c.amounts[i], transaction.outputs[i].amount);
    // The output is spendable by its target: its key is the target's one-time key.
    std::vector<uint32_t> indexes;
    uint64_t amount = 0;
    // The accounts are distinct, so the result must be exactly index i; an output that also
    // matched another target would add an index and fail the comparison.
    ASSERT_TRUE(findOutputsToAccount(transaction, accounts[i].address, accounts[i].viewSecretKey, indexes, amount));
    EXPECT_EQ(std::vector<uint32_t>{static_cast<uint32_t>(i)}, indexes);
  }
}

// 10 over 3 targets is 3 each with 1 left over, which gives 4, 3, 3. A reward of 2 over 3 is 0
// each with 2 left over, so zero outputs are still created: 2, 0, 0.
INSTANTIATE_TEST_SUITE_P(Rewards, GenesisSplit,
                         ::testing::Values(SplitCase{"oneAddress", 1800000000, 1, {1800000000}},
                                           SplitCase{
                                               "threeAddresses", 1800000000, 3, {600000000, 600000000, 600000000}},
                                           SplitCase{"remainderToTheFirst", 10, 3, {4, 3, 3}},
                                           SplitCase{"rewardBelowTheCount", 2, 3, {2, 0, 0}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GenesisCoinbase, aFreshTransactionKeyEachRunAndPerOutputKeys) {
  Tests::RecordingLogger logger;
  CoinParametersBuilder builder(logger);
  Account account = newAccount();
  Tests::StreamCapture output(std::cout);
  Transaction first = builder.buildGenesisCoinbase({account.address, account.address});
  Transaction second = builder.buildGenesisCoinbase({account.address, account.address});

  EXPECT_NE(makeBinaryArray(first), makeBinaryArray(second));
  EXPECT_NE(getTransactionPublicKeyFromExtra(first.extra), getTransactionPublicKeyFromExtra(second.extra));
  ASSERT_EQ(2u, first.outputs.size());
  // Both outputs go to the same address in one transaction, so their keys can differ only if
  // something specific to the output enters the derivation.
  EXPECT_NE(std::get<KeyOutput>(first.outputs[0].target).key, std::get<KeyOutput>(first.outputs[1].target).key);
  EXPECT_EQ(900000000u, first.outputs[0].amount);
}

TEST(GenesisCoinbase, refusesNoTargetsAndUnusableKeys) {
  Tests::RecordingLogger logger;
  CoinParametersBuilder builder(logger);
  Tests::StreamCapture output(std::cout);
  EXPECT_THROW(builder.buildGenesisCoinbase({}), std::invalid_argument);

  AccountAddress broken = newAccount().address;
  // Not a point of the curve.
  std::fill(std::begin(broken.viewPublicKey.data), std::end(broken.viewPublicKey.data), 0xFF);
  EXPECT_THROW(builder.buildGenesisCoinbase({broken}), std::runtime_error);
  // Checked after both refusals, so a build that throws must not have printed an "outs: " line
  // first.
  EXPECT_EQ("", output.text());
}

}
