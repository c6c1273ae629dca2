/*
 * Checks CachedTransaction from both of its starting points, serialized bytes and a Transaction
 * record. From bytes it must parse at once and keep the given buffer; from a record it must
 * produce the bytes and hashes on request. The expected hashes are computed directly from
 * makeBinaryArray output. A table of cases then covers the fee rule, coinbase and underflow
 * included.
 */
#include <gtest/gtest.h>

#include "ChainTestRecords.h"
#include "chain/BinaryConversions.h"
#include "chain/CachedTransaction.h"
#include "chain/ChainSerialization.h"
#include "crypto/Hash.h"

namespace Quorvane {
namespace {

using namespace Testing;

TEST(CachedTransaction, fromBytesKeepsThemAndHashesThem) {
  BinaryArray bytes = makeBinaryArray(keyTransaction({3, 1}));
  const uint8_t* storage = bytes.data();
  // Hands over a copy, so that bytes stays available for the comparisons.
  CachedTransaction cached{BinaryArray(bytes)};
  EXPECT_EQ(bytes, cached.getTransactionBinaryArray());
  EXPECT_EQ(Crypto::fastHash(bytes.data(), bytes.size()), cached.getTransactionHash());
  EXPECT_EQ(3u, cached.getTransaction().signatures[0].size());

  BinaryArray moved = bytes;
  storage = moved.data();
  CachedTransaction fromMoved{std::move(moved)};
  // Equal addresses show that the vector's buffer was moved in, not copied.
  EXPECT_EQ(storage, fromMoved.getTransactionBinaryArray().data());
}

// Starting from bytes, the hash must cover only the part before the signatures, so the end of the
// prefix has to be found correctly.
TEST(CachedTransaction, prefixHashFromBytesIsTheObjectHashOfThePrefix) {
  Transaction mixed = keyTransaction({4, 1});
  mixed.inputs.insert(mixed.inputs.begin() + 1, BaseInput{9});
  // The signature lists run parallel to the inputs, so the base input at position 1 needs an empty
  // list at position 1. The lists then hold 4, 0 and 1 signatures.
  mixed.signatures.insert(mixed.signatures.begin() + 1, std::vector<Crypto::Signature>());
  for (const Transaction& transaction : {keyTransaction({3, 1}), coinbaseTransaction(4, 4), mixed}) {
    BinaryArray prefix = makeBinaryArray(static_cast<const TransactionPrefix&>(transaction));
    CachedTransaction fromBytes{makeBinaryArray(transaction)};
    EXPECT_EQ(Crypto::fastHash(prefix.data(), prefix.size()), fromBytes.getTransactionPrefixHash());
  }
}

TEST(CachedTransaction, fromRecordSerializesOnFirstUse) {
  Transaction transaction = keyTransaction({2});
  BinaryArray bytes = makeBinaryArray(transaction);
  BinaryArray prefix = makeBinaryArray(static_cast<const TransactionPrefix&>(transaction));
  CachedTransaction cached{Transaction(transaction)};
  // The prefix hash is requested first, before the full bytes have been asked for.
  EXPECT_EQ(Crypto::fastHash(prefix.data(), prefix.size()), cached.getTransactionPrefixHash());
  EXPECT_EQ(Crypto::fastHash(bytes.data(), bytes.size()), cached.getTransactionHash());
  EXPECT_EQ(bytes, cached.getTransactionBinaryArray());

  // The copy is made after the hash was computed and must report the same one.
  CachedTransaction copy = cached;
  EXPECT_EQ(cached.getTransactionHash(), copy.getTransactionHash());
}

TEST(CachedTransaction, badBytesThrow) {
  BinaryArray bytes = makeBinaryArray(coinbaseTransaction(1, 1));
  // A complete transaction followed by one spare byte is still an error, because parsing must
  // consume the whole input.
  bytes.push_back(0);
  try {
    CachedTransaction cached{std::move(bytes)};
    FAIL() << "parsed";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ("CachedTransaction::CachedTransaction(BinaryArray&&), deserealization error.", error.what());
  }
}

TEST(CachedTransaction, unwritableTransactionThrowsEveryTime) {
  Transaction transaction = keyTransaction({2});
  // A key input with ring size 2 needs two signatures, so this record can be wrapped but not
  // serialized. Both getters must keep throwing, whichever is called first.
  transaction.signatures.clear();
  CachedTransaction cached{std::move(transaction)};
  EXPECT_THROW(cached.getTransactionHash(), std::runtime_error);
  EXPECT_THROW(cached.getTransactionBinaryArray(), std::runtime_error);
}

struct FeeCase {
  const char* name;
  Transaction transaction;
  uint64_t fee;
};

void PrintTo(const FeeCase& fee, std::ostream* out) {
  *out << fee.name;
}

class CachedTransactionFee : public testing::TestWithParam<FeeCase> {};

TEST_P(CachedTransactionFee, isInputsMinusOutputs) {
  CachedTransaction cached{Transaction(GetParam().transaction)};
  EXPECT_EQ(GetParam().fee, cached.getTransactionFee());
  // The second call must give the same fee as the first, including when that fee is 0.
  EXPECT_EQ(GetParam().fee, cached.getTransactionFee());
}

// Spends 100 but pays out 90 + 20 = 110, ten more than it has.
Transaction overspending() {
  Transaction transaction = keyTransaction({1});
  transaction.outputs.push_back(keyOutput(20, 0x01));
  return transaction;
}

// Without the base input the fee would be 100 - 90 = 10; its presence, even in second place, makes
// it 0.
Transaction coinbaseAfterKeyInput() {
  Transaction transaction = keyTransaction({1});
  transaction.inputs.push_back(BaseInput{3});
  return transaction;
}

// The ordinary case is 201 - 181 = 20. When outputs exceed inputs by 10 the unsigned subtraction
// wraps to 2^64 - 10, written here as ~0ull - 9; no error is raised.
const FeeCase FEES[] = {
    // Inputs 100 and 101, outputs 90 and 91.
    {"ordinary", keyTransaction({2, 2}), 20},
    {"coinbase", coinbaseTransaction(5, 1000), 0},
    {"coinbaseInputAnywhere", coinbaseAfterKeyInput(), 0},
    {"outputsExceedInputs", overspending(), ~0ull - 9},
};

INSTANTIATE_TEST_SUITE_P(Cases, CachedTransactionFee, testing::ValuesIn(FEES),
                         [](const testing::TestParamInfo<FeeCase>& info) { return info.param.name; });

} // namespace
} // namespace Quorvane
