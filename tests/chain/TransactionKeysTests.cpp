/*
 * Checks one-time output keys from both ends: the fixture builds a transaction the way a sender
 * would, and the tests find and unlock its outputs with the receiver's keys. Key pairs come from
 * fixed seeds so that a failure can be repeated, except in the test of generateKeyPair itself.
 * Faulty keys come from undecodableKey, which searches for bytes that checkKey refuses. The last
 * part is a table of output lists, each with the error text that validateOutputTargets must give
 * for it.
 */
#include <gtest/gtest.h>

#include "ChainTestRecords.h"
#include "chain/TransactionExtra.h"
#include "chain/TransactionUtils.h"
#include "crypto/Keys.h"

namespace Quorvane {
namespace {

using namespace Testing;

// The same seed gives the same pair, so every role in the fixture has a seed of its own, 0x21 to
// 0x25.
KeyPair pairFromSeed(uint8_t seed) {
  KeyPair pair;
  Crypto::generateKeysFromSeed(pair.publicKey, pair.secretKey, filled<Crypto::SecretKey>(seed));
  return pair;
}

// 32 bytes that are not a curve point.
Crypto::PublicKey undecodableKey() {
  // The counter is wider than a byte because a uint8_t would wrap from 255 to 0 and never end the
  // loop.
  for (unsigned byte = 0; byte < 256; ++byte) {
    Crypto::PublicKey key = filled<Crypto::PublicKey>(static_cast<uint8_t>(byte));
    if (!Crypto::checkKey(key)) {
      return key;
    }
  }
  // ADD_FAILURE marks the test as failed and goes on; the ASSERT macros can't be used here, as
  // they need a function returning void.
  ADD_FAILURE() << "every filled key decodes";
  return {};
}

// A fatal assertion in SetUp makes GoogleTest skip the test body, so no test runs on a half-built
// transaction.
class TransactionKeys : public testing::Test {
protected:
  void SetUp() override {
    KeyPair spend = pairFromSeed(0x21);
    KeyPair view = pairFromSeed(0x22);
    account = {{spend.publicKey, view.publicKey}, spend.secretKey, view.secretKey};
    transactionKeys = pairFromSeed(0x23);
    KeyPair otherSpend = pairFromSeed(0x24);
    KeyPair otherView = pairFromSeed(0x25);

    // Outputs 0 and 2 pay the account, output 1 someone else.
    transaction.version = 1;
    addPublicKeyToExtra(transaction.extra, transactionKeys.publicKey);
    const AccountAddress payees[] = {account.address, {otherSpend.publicKey, otherView.publicKey}, account.address};
    for (size_t i = 0; i < 3; ++i) {
      Crypto::KeyDerivation derivation;
      // The sender's side of the key exchange: payee's public view key with the transaction's
      // secret key. The tests reach the same derivation from the other two halves, the
      // transaction's public key and the account's secret view key.
      ASSERT_TRUE(Crypto::generateKeyDerivation(payees[i].viewPublicKey, transactionKeys.secretKey, derivation));
      TransactionOutput output;
      // Amounts are 100, 200 and 300, so the account's share is 100 + 300 = 400 and can't be
      // confused with another subset's sum of two outputs.
      output.amount = 100 * (i + 1);
      KeyOutput target;
      // The position goes into the key, so outputs 0 and 2 carry different keys although they pay
      // the same address.
      ASSERT_TRUE(Crypto::derivePublicKey(derivation, i, payees[i].spendPublicKey, target.key));
      output.target = target;
      transaction.outputs.push_back(output);
    }
  }

  // The index isn't checked, and std::get throws if the target holds another alternative than
  // KeyOutput.
  const Crypto::PublicKey& outputKey(size_t index) const {
    return std::get<KeyOutput>(transaction.outputs[index].target).key;
  }

  // Finding nothing still counts as success: the call returns true, adds no index and sets the
  // amount to 0. The amount starts at 7 so that a call which never writes it is noticed.
  void expectPaysNothing(const Crypto::SecretKey& viewSecretKey) const {
    std::vector<uint32_t> indexes;
    uint64_t amount = 7;
    EXPECT_TRUE(findOutputsToAccount(transaction, account.address, viewSecretKey, indexes, amount));
    EXPECT_TRUE(indexes.empty());
    EXPECT_EQ(0u, amount);
  }

  AccountKeys account;
  KeyPair transactionKeys;
  TransactionPrefix transaction;
};

TEST_F(TransactionKeys, findsTheOutputsPayingTheAccount) {
  // The starting values show how the results are handed over: found indexes are appended after the
  // 99 that is already there, while the amount replaces the 7 instead of being added to it.
  std::vector<uint32_t> indexes{99};
  uint64_t amount = 7;
  ASSERT_TRUE(findOutputsToAccount(transaction, account.address, account.viewSecretKey, indexes, amount));
  EXPECT_EQ((std::vector<uint32_t>{99, 0, 2}), indexes);
  EXPECT_EQ(400u, amount);
}

TEST_F(TransactionKeys, wrongViewKeyFindsNothing) {
  // The secret spend key is a well-formed secret key that merely isn't the view key, so the scan
  // runs through and simply matches no output.
  expectPaysNothing(account.spendSecretKey);
}

TEST_F(TransactionKeys, undecodableTransactionKeyPaysNobody) {
  // The extra field is emptied first, so the undecodable key is the only transaction key in it and
  // the good one can't be found instead.
  transaction.extra.clear();
  addPublicKeyToExtra(transaction.extra, undecodableKey());
  expectPaysNothing(account.viewSecretKey);
}

TEST_F(TransactionKeys, missingTransactionKeyStillAnswers) {
  transaction.extra.clear();
  expectPaysNothing(account.viewSecretKey);
}

TEST_F(TransactionKeys, derivedKeysSpendTheOutput) {
  KeyPair ephemeral;
  Crypto::KeyImage keyImage;
  // Index 2 is used because it is a paying position other than 0, where a forgotten index would go
  // unnoticed.
  ASSERT_TRUE(deriveOutputKeysAndKeyImage(account, transactionKeys.publicKey, 2, ephemeral, keyImage));
  EXPECT_EQ(outputKey(2), ephemeral.publicKey);

  Crypto::PublicKey fromSecret;
  // Computing the public key back from the derived secret key proves that the two halves belong
  // together, and so that the secret key can spend the output.
  ASSERT_TRUE(Crypto::secretKeyToPublicKey(ephemeral.secretKey, fromSecret));
  EXPECT_EQ(ephemeral.publicKey, fromSecret);

  Crypto::KeyImage expected;
  Crypto::generateKeyImage(ephemeral.publicKey, ephemeral.secretKey, expected);
  EXPECT_EQ(expected, keyImage);
}

// The scan's form, from the derivation it already has and the key the output carries, gives
// what the account's keys alone give, at each paying position.
TEST_F(TransactionKeys, derivationAtHandGivesTheSameKeysAndImage) {
  Crypto::KeyDerivation derivation;
  ASSERT_TRUE(Crypto::generateKeyDerivation(transactionKeys.publicKey, account.viewSecretKey, derivation));
  // Output 1 is left out since it pays someone else, so the key it carries isn't the one the
  // account derives for that position.
  for (size_t index : {0, 2}) {
    KeyPair expected;
    Crypto::KeyImage expectedImage;
    ASSERT_TRUE(deriveOutputKeysAndKeyImage(account, transactionKeys.publicKey, index, expected, expectedImage));
    KeyPair ephemeral;
    Crypto::KeyImage keyImage;
    deriveOutputKeysAndKeyImage(derivation, index, outputKey(index), account.spendSecretKey, ephemeral, keyImage);
    EXPECT_EQ(expected.publicKey, ephemeral.publicKey) << index;
    EXPECT_EQ(expected.secretKey, ephemeral.secretKey) << index;
    EXPECT_EQ(expectedImage, keyImage) << index;
  }
}

// Both out parameters are filled with recognisable values first, so a partial write before the
// failure would show up in the comparisons.
TEST_F(TransactionKeys, failedDerivationLeavesOutputsUntouched) {
  const KeyPair before = pairFromSeed(0x30);
  const Crypto::KeyImage imageBefore = filled<Crypto::KeyImage>(0x31);
  AccountKeys badSpendKey = account;
  badSpendKey.address.spendPublicKey = undecodableKey();

  // The first pair fails on the transaction key. The second has a good transaction key and fails
  // only on the account's public spend key, a separate way for the call to return false.
  for (const auto& [keys, transactionKey] : {std::pair<AccountKeys, Crypto::PublicKey>{account, undecodableKey()},
                                             {badSpendKey, transactionKeys.publicKey}}) {
    KeyPair ephemeral = before;
    Crypto::KeyImage keyImage = imageBefore;
    EXPECT_FALSE(deriveOutputKeysAndKeyImage(keys, transactionKey, 0, ephemeral, keyImage));
    EXPECT_EQ(before.publicKey, ephemeral.publicKey);
    EXPECT_EQ(before.secretKey, ephemeral.secretKey);
    EXPECT_EQ(imageBefore, keyImage);
  }
}

TEST_F(TransactionKeys, outputKeyMatchesOnlyItsIndex) {
  Crypto::KeyDerivation derivation;
  ASSERT_TRUE(Crypto::generateKeyDerivation(transactionKeys.publicKey, account.viewSecretKey, derivation));
  EXPECT_TRUE(isOutputForKey(derivation, outputKey(0), account.address.spendPublicKey, 0));
  // Same key and derivation with only the index changed, which must be enough to refuse the match.
  EXPECT_FALSE(isOutputForKey(derivation, outputKey(0), account.address.spendPublicKey, 1));
  // An undecodable spend key gives a plain false, not an exception.
  EXPECT_FALSE(isOutputForKey(derivation, outputKey(0), undecodableKey(), 0));
}

TEST(TransactionKeyPair, publicKeyBelongsToSecretKey) {
  KeyPair pair = generateKeyPair();
  Crypto::PublicKey fromSecret;
  ASSERT_TRUE(Crypto::secretKeyToPublicKey(pair.secretKey, fromSecret));
  EXPECT_EQ(pair.publicKey, fromSecret);
  // A second call must give another pair, which a fixed or reused seed would not.
  EXPECT_NE(pair.publicKey, generateKeyPair().publicKey);
}

struct TargetCase {
  const char* name;
  std::vector<std::pair<uint64_t, bool>> outputs; // amount, key decodes
  // A null error marks a list that must be accepted.
  const char* error;
};

// GoogleTest finds this overload through the type's namespace and prints the case's name instead
// of its raw bytes.
void PrintTo(const TargetCase& target, std::ostream* out) {
  *out << target.name;
}

class OutputTargets : public testing::TestWithParam<TargetCase> {};

TEST_P(OutputTargets, firstFaultIsReported) {
  TransactionPrefix transaction;
  for (auto [amount, decodes] : GetParam().outputs) {
    TransactionOutput output;
    output.amount = amount;
    output.target = KeyOutput{decodes ? pairFromSeed(0x41).publicKey : undecodableKey()};
    transaction.outputs.push_back(output);
  }

  // A valid transaction must leave the caller's string as it was, so the old text is the expected
  // result for rows without an error.
  std::string error = "untouched";
  bool valid = validateOutputTargets(transaction, &error);
  EXPECT_EQ(GetParam().error == nullptr, valid);
  EXPECT_EQ(GetParam().error == nullptr ? "untouched" : GetParam().error, error);
  // The error pointer is optional: null must give the same verdict.
  EXPECT_EQ(valid, validateOutputTargets(transaction, nullptr));
}

// The last two rows fix the order of the checks. Within one output the amount is looked at before
// the key; across outputs the earlier one wins, so the bad key in output 0 is reported and not the
// zero amount in output 1.
const TargetCase TARGETS[] = {
    {"none", {}, nullptr},
    {"valid", {{1, true}, {5, true}}, nullptr},
    {"zeroAmount", {{1, true}, {0, true}}, "Zero amount output"},
    {"invalidKey", {{1, true}, {3, false}}, "Output with invalid key"},
    {"zeroBeforeKeyInOneOutput", {{0, false}}, "Zero amount output"},
    {"firstFaultOnly", {{2, false}, {0, true}}, "Output with invalid key"},
};

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, OutputTargets, testing::ValuesIn(TARGETS),
                         [](const testing::TestParamInfo<TargetCase>& info) { return info.param.name; });

} // namespace
} // namespace Quorvane
