/*
 * Drives transaction objects through building, signing and reading back, and pins the error texts
 * of refused calls. Most signing tests follow one path: receive makes a spendable output with its
 * ring, addInput fills in an ephemeral key pair, and signInputKey needs that same ring and pair.
 * The first signature closes the transaction to changes, so outputs and extra data have to be set
 * before it. Where the stored form matters, the tests parse getTransactionData into a plain
 * Transaction and look at that.
 */
#include "chain/ITransaction.h"

#include <functional>
#include <stdexcept>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "chain/BinaryConversions.h"
#include "chain/ChainSerialization.h"
#include "chain/ObjectHashes.h"
#include "chain/TransactionExtra.h"
#include "chain/TransactionUtils.h"
#include "crypto/Keys.h"
#include "crypto/RingSignature.h"

using namespace Quorvane;

namespace {

// Comparisons with this text have a std::string from failureOf on the other side, so they compare
// characters and not pointers.
const char INVALIDATES[] = "Cannot perform requested operation, since it will invalidate transaction signatures";

// Each default construction generates new keys, so Account().address() gives the address of a
// fresh stranger. A copy keeps the keys of its source.
struct Account {
  KeyPair spend = generateKeyPair();
  KeyPair view = generateKeyPair();

  AccountAddress address() const { return {spend.publicKey, view.publicKey}; }
  SenderKeys senderKeys() const { return {address(), spend.secretKey, view.secretKey}; }
};

// 32 bytes that do not decode to a curve point.
Crypto::PublicKey invalidKey() {
  // Tries values in the first byte, with the rest zero, until checkKey refuses one. If each of
  // them decoded, the throw would stop the test rather than let it run with a valid key.
  Crypto::PublicKey key{};
  for (int value = 2; value < 256; ++value) {
    key.data[0] = static_cast<uint8_t>(value);
    if (!Crypto::checkKey(key)) {
      return key;
    }
  }
  throw std::logic_error("no invalid key found");
}

// An empty result means that the call did not throw, which lets the tables below use "" for
// expected success. Exceptions not derived from std::exception pass through and fail the test.
template <typename Call> std::string failureOf(Call call) {
  try {
    call();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "";
}

// An output paid to the account by a fresh transaction, and a ring that hides it among decoys.
struct SpendableOutput {
  RingInputInfo info;
};

// realPosition must be below ringSize, otherwise the real key is never put in the ring. For a ring
// of 4 and position 2, entries 0, 1 and 3 are fresh decoy keys and entry 2 is the key of the
// funding output.
SpendableOutput receive(const Account& account, uint64_t amount, size_t ringSize, size_t realPosition) {
  auto funding = createTransaction();
  // A payment to a stranger comes first, so the real output has index 1 in its transaction and
  // code that assumes index 0 is caught.
  funding->addOutput(amount / 2, Account().address());
  size_t outputIndex = funding->addOutput(amount, account.address());
  KeyOutput realOutput;
  uint64_t realAmount;
  funding->getOutput(outputIndex, realOutput, realAmount);

  SpendableOutput spendable;
  spendable.info.amount = realAmount;
  for (size_t i = 0; i < ringSize; ++i) {
    Crypto::PublicKey key = i == realPosition ? realOutput.key : generateKeyPair().publicKey;
    // Global indexes rise by 7, giving 100, 107, 114 and so on, so that position in the ring and
    // global index cannot be confused.
    spendable.info.ring.push_back({static_cast<uint32_t>(100 + 7 * i), key});
  }

  // Holds two different positions: where the real key sits in the ring, and which output of the
  // funding transaction it is. Deriving the spending keys depends on the latter together with the
  // transaction's public key.
  spendable.info.realOutput = {funding->getTransactionPublicKey(), realPosition, outputIndex};
  return spendable;
}

class TransactionObject : public ::testing::Test {
protected:
  // A transaction with one output to the receiver, and its record read back from its bytes.
  std::unique_ptr<ITransaction> payReceiver(uint64_t amount, Transaction& record) {
    auto transaction = createTransaction();
    transaction->addOutput(amount, receiver.address());
    // EXPECT is needed here because the ASSERT macros return without a value and do not compile in
    // a function that returns one.
    EXPECT_TRUE(tryParseBinaryArray(transaction->getTransactionData(), record));
    return transaction;
  }

  // GoogleTest builds a new fixture for each test, so no keys are shared between tests.
  Account sender;
  Account receiver;
};

TEST_F(TransactionObject, newTransactionCarriesItsPublicKey) {
  auto transaction = createTransaction();
  EXPECT_EQ(0u, transaction->getUnlockTime());
  EXPECT_EQ(0u, transaction->getInputCount());
  EXPECT_EQ(0u, transaction->getOutputCount());

  Crypto::SecretKey secretKey;
  ASSERT_TRUE(transaction->getTransactionSecretKey(secretKey));
  Crypto::PublicKey publicKey;
  // Deriving the public key from the secret one shows that the two reported keys belong together,
  // not just that both exist.
  ASSERT_TRUE(Crypto::secretKeyToPublicKey(secretKey, publicKey));
  EXPECT_EQ(publicKey, transaction->getTransactionPublicKey());

  // The extra of a new transaction is exactly one public key field: the tag 0x01 and the key
  // bytes.
  BinaryArray expectedExtra{0x01};
  expectedExtra.insert(expectedExtra.end(), publicKey.data, publicKey.data + sizeof(publicKey.data));
  EXPECT_EQ(expectedExtra, transaction->getExtra());

  Transaction parsed;
  ASSERT_TRUE(tryParseBinaryArray(transaction->getTransactionData(), parsed));
  EXPECT_EQ(1, parsed.version);
}

TEST_F(TransactionObject, builtAndSignedTransactionVerifies) {
  // The two inputs differ in ring size and real position, and the second ring has no decoys at
  // all.
  SpendableOutput first = receive(sender, 5000, 4, 2);
  SpendableOutput second = receive(sender, 700, 1, 0);

  auto transaction = createTransaction();
  KeyPair firstEphemeral;
  KeyPair secondEphemeral;
  EXPECT_EQ(0u, transaction->addInput(sender.senderKeys(), first.info, firstEphemeral));
  EXPECT_EQ(1u, transaction->addInput(sender.senderKeys(), second.info, secondEphemeral));
  // The ephemeral public key must equal the ring key at the real position, here 2, since that is
  // the output being spent.
  EXPECT_EQ(first.info.ring[2].targetKey, firstEphemeral.publicKey);
  // The inputs bring 5700 and this output takes 5600, so input and output totals differ and cannot
  // be mistaken for each other.
  EXPECT_EQ(0u, transaction->addOutput(5600, receiver.address()));
  // Has to come before signing, which would refuse it. The hash has 7 in its first byte and zeros
  // in the rest.
  transaction->setPaymentId(Crypto::Hash{{7}});

  transaction->signInputKey(0, first.info, firstEphemeral);
  transaction->signInputKey(1, second.info, secondEphemeral);
  EXPECT_TRUE(transaction->validateSignatures());
  EXPECT_TRUE(transaction->validateInputs());
  EXPECT_TRUE(transaction->validateOutputs());
  EXPECT_EQ(5700u, transaction->getInputTotalAmount());

  Transaction signedTransaction;
  ASSERT_TRUE(tryParseBinaryArray(transaction->getTransactionData(), signedTransaction));
  Crypto::Hash prefixHash = transaction->getTransactionPrefixHash();
  // Same order as the addInput calls, so index i names the same spend in the inputs, in the
  // signatures and here.
  const SpendableOutput* spent[] = {&first, &second};
  for (size_t i = 0; i < 2; ++i) {
    const auto& input = std::get<KeyInput>(signedTransaction.inputs[i]);
    // Inputs store their offsets relative to one another, so they are made absolute before the
    // comparison with the global index, which is 100 for both rings.
    EXPECT_EQ(relativeOutputOffsetsToAbsolute(input.keyOffsets).front(), spent[i]->info.ring.front().globalOutputIndex);
    // The input holds only offsets, not keys, so the verifier has to be given the ring keys in
    // ring order. The pointers lead into the SpendableOutput objects, which outlive the loop.
    std::vector<const Crypto::PublicKey*> ring;
    for (const RingMember& member : spent[i]->info.ring) {
      ring.push_back(&member.targetKey);
    }

    ASSERT_EQ(ring.size(), signedTransaction.signatures[i].size());
    EXPECT_TRUE(Crypto::checkRingSignature(prefixHash, input.keyImage, ring.data(), ring.size(),
                                           signedTransaction.signatures[i].data(), true));
    // Signed over the prefix: any other message fails.
    Crypto::Hash otherHash = prefixHash;
    otherHash.data[0] ^= 1;
    EXPECT_FALSE(Crypto::checkRingSignature(otherHash, input.keyImage, ring.data(), ring.size(),
                                            signedTransaction.signatures[i].data(), true));
  }

  std::vector<uint32_t> received;
  uint64_t receivedAmount = 0;
  // The search gets the address and the view secret key but not the spend secret key, so finding
  // outputs must work without the right to spend them.
  EXPECT_TRUE(transaction->findOutputsToAccount(receiver.address(), receiver.view.secretKey, received, receivedAmount));
  EXPECT_EQ(std::vector<uint32_t>{0}, received);
  EXPECT_EQ(5600u, receivedAmount);

  Crypto::Hash paymentId;
  ASSERT_TRUE(transaction->getPaymentId(paymentId));
  EXPECT_EQ((Crypto::Hash{{7}}), paymentId);
}

TEST_F(TransactionObject, signedTransactionRefusesChangesButNotKeys) {
  SpendableOutput spendable = receive(sender, 100, 2, 1);
  auto transaction = createTransaction();
  KeyPair ephemeral;
  transaction->addInput(sender.senderKeys(), spendable.info, ephemeral);
  // One signature is enough to close the transaction.
  transaction->signInputKey(0, spendable.info, ephemeral);

  // Each entry is a call that would alter what the signature covers. A new method that changes the
  // prefix belongs in this list.
  const std::pair<const char*, std::function<void(ITransaction&)>> writers[] = {
      {"setUnlockTime", [](ITransaction& t) { t.setUnlockTime(5); }},
      {"setPaymentId", [](ITransaction& t) { t.setPaymentId(Crypto::Hash{}); }},
      {"setExtraNonce",
       [](ITransaction& t) {
         t.setExtraNonce({1, 2});
       }},
      {"appendExtra",
       [](ITransaction& t) {
         t.appendExtra({1, 2});
       }},
      {"addKeyInput", [](ITransaction& t) { t.addInput(KeyInput{}); }},
      {"addKeyOutput", [](ITransaction& t) { t.addOutput(1, KeyOutput{}); }},
      {"addAddressOutput", [this](ITransaction& t) { t.addOutput(1, receiver.address()); }},
  };
  for (const auto& [name, writer] : writers) {
    EXPECT_EQ(INVALIDATES, failureOf([&] { writer(*transaction); })) << name;
  }

  Crypto::SecretKey secretKey;
  ASSERT_TRUE(transaction->getTransactionSecretKey(secretKey));
  // Setting the matching secret key or signing again leaves the signed prefix as it is, so both
  // remain allowed.
  EXPECT_EQ("", failureOf([&] { transaction->setTransactionSecretKey(secretKey); }));
  EXPECT_EQ("", failureOf([&] { transaction->signInputKey(0, spendable.info, ephemeral); }));
}

TEST_F(TransactionObject, wrappedTransactionHasNoSecretKey) {
  Transaction record;
  auto original = payReceiver(10, record);

  // The record carries the public key in its extra but has no place for the secret key, so the
  // wrapped object starts without one.
  auto wrapped = createTransaction(record);
  Crypto::SecretKey secretKey;
  EXPECT_FALSE(wrapped->getTransactionSecretKey(secretKey));
  EXPECT_EQ(original->getTransactionPublicKey(), wrapped->getTransactionPublicKey());
  EXPECT_EQ(original->getTransactionHash(), wrapped->getTransactionHash());
  // The output key for an address is derived with the transaction secret key, so this form of
  // addOutput cannot work until the key is set.
  EXPECT_EQ("Operation requires transaction secret key",
            failureOf([&] { wrapped->addOutput(10, receiver.address()); }));

  ASSERT_TRUE(original->getTransactionSecretKey(secretKey));
  wrapped->setTransactionSecretKey(secretKey);
  // The index is 1 because the record already has the output made by payReceiver.
  EXPECT_EQ(1u, wrapped->addOutput(10, receiver.address()));

  // An unrelated secret key is refused, since outputs derived with it could not be found through
  // the public key in the extra.
  EXPECT_EQ("Secret transaction key does not match public key",
            failureOf([&] { wrapped->setTransactionSecretKey(generateKeyPair().secretKey); }));
}

TEST_F(TransactionObject, undecodableKeysAreRefusedWithoutChange) {
  const char OUTPUT_KEY[] = "Failed to derive the output key of the address";
  const char REAL_OUTPUT[] = "Failed to derive the keys of the real output";
  // Each row spoils one key and names the error expected from adding an output and from adding an
  // input, with "" for success. A spoiled view key in the receiving address affects only the
  // output, a spoiled transaction key only the input.
  const struct {
    const char* name;
    std::function<void(AccountAddress&, SenderKeys&, RingInputInfo&)> spoil;
    const char* outputFailure;
    const char* inputFailure;
  } cases[] = {
      {"view key", [](AccountAddress& a, SenderKeys&, RingInputInfo&) { a.viewPublicKey = invalidKey(); }, OUTPUT_KEY,
       ""},
      {"spend key",
       [](AccountAddress& a, SenderKeys& k, RingInputInfo&) {
         a.spendPublicKey = invalidKey();
         k.address.spendPublicKey = invalidKey();
       },
       OUTPUT_KEY, REAL_OUTPUT},
      {"transaction key",
       [](AccountAddress&, SenderKeys&, RingInputInfo& i) { i.realOutput.transactionPublicKey = invalidKey(); }, "",
       REAL_OUTPUT},
  };

  for (const auto& c : cases) {
    auto transaction = createTransaction();
    AccountAddress address = receiver.address();
    SenderKeys keys = sender.senderKeys();
    RingInputInfo info = receive(sender, 100, 2, 0).info;
    // Runs before either call, so the transaction itself is untouched and only the arguments are
    // bad.
    c.spoil(address, keys, info);
    BinaryArray before = transaction->getExtra();

    EXPECT_EQ(c.outputFailure, failureOf([&] { transaction->addOutput(10, address); })) << c.name;
    KeyPair ephemeral;
    EXPECT_EQ(c.inputFailure, failureOf([&] { transaction->addInput(keys, info, ephemeral); })) << c.name;
    // A first character of zero marks the empty string, so a row that expects success wants a
    // count of 1 and a refused one wants 0.
    EXPECT_EQ(c.outputFailure[0] == 0 ? 1u : 0u, transaction->getOutputCount()) << c.name;
    EXPECT_EQ(c.inputFailure[0] == 0 ? 1u : 0u, transaction->getInputCount()) << c.name;
    // Holds for successful rows too: adding an input or output does not touch the extra.
    EXPECT_EQ(before, transaction->getExtra()) << c.name;
  }
}

TEST_F(TransactionObject, signingRefusesRingsThatCannotVerify) {
  const char MISMATCH[] = "Ring does not match the input";
  const char NOT_OWNED[] = "Ephemeral key does not own the real output of the ring";
  // The input is added with the ring as built and spoil runs afterwards, so signing sees a ring or
  // key that disagrees with the stored input. With three members and the real one at position 1,
  // position 3 is just past the end and position 0 is a decoy.
  const struct {
    const char* name;
    std::function<void(RingInputInfo&, KeyPair&)> spoil;
    const char* failure;
  } cases[] = {
      {"as built", [](RingInputInfo&, KeyPair&) {}, ""},
      {"shorter ring", [](RingInputInfo& i, KeyPair&) { i.ring.pop_back(); }, MISMATCH},
      {"longer ring",
       [](RingInputInfo& i, KeyPair&) {
         // Index 500 lies above the last one, 114, so the indexes stay ascending and only the
         // length is wrong.
         i.ring.push_back({500, i.ring.back().targetKey});
       },
       MISMATCH},
      {"other global index", [](RingInputInfo& i, KeyPair&) { i.ring[0].globalOutputIndex += 1; }, MISMATCH},
      {"real position outside", [](RingInputInfo& i, KeyPair&) { i.realOutput.ringPosition = 3; }, MISMATCH},
      {"real position on a decoy", [](RingInputInfo& i, KeyPair&) { i.realOutput.ringPosition = 0; }, NOT_OWNED},
      {"other secret key", [](RingInputInfo&, KeyPair& e) { e = generateKeyPair(); }, NOT_OWNED},
      {"decoy key undecodable", [](RingInputInfo& i, KeyPair&) { i.ring[2].targetKey = invalidKey(); },
       "Failed to sign the input: a ring key does not decode"},
  };

  for (const auto& c : cases) {
    SpendableOutput spendable = receive(sender, 100, 3, 1);
    auto transaction = createTransaction();
    KeyPair ephemeral;
    transaction->addInput(sender.senderKeys(), spendable.info, ephemeral);
    c.spoil(spendable.info, ephemeral);

    EXPECT_EQ(c.failure, failureOf([&] { transaction->signInputKey(0, spendable.info, ephemeral); })) << c.name;
    // A refused signature leaves the transaction open to changes.
    EXPECT_EQ(c.failure[0] == 0 ? INVALIDATES : "", failureOf([&] { transaction->setUnlockTime(1); })) << c.name;
  }
}

TEST_F(TransactionObject, signingWithForeignKeyImageIsRefused) {
  SpendableOutput spendable = receive(sender, 100, 2, 1);
  auto transaction = createTransaction();
  KeyPair ephemeral;
  KeyInput input;
  transaction->addInput(sender.senderKeys(), spendable.info, ephemeral);
  transaction->getInput(0, input);

  // The same ring and keys, but an input whose key image belongs to another output.
  auto forged = createTransaction();
  // Changing one bit is enough to part the key image from the ephemeral key, while offsets and
  // amount still match the ring.
  input.keyImage.data[0] ^= 1;
  // This overload takes a finished input as it is, so the altered key image gets in and is first
  // caught at signing.
  forged->addInput(input);
  EXPECT_EQ("Key image of the input does not match the ephemeral key",
            failureOf([&] { forged->signInputKey(0, spendable.info, ephemeral); }));
  EXPECT_EQ("Unexpected transaction input type", failureOf([&] {
              // Wraps a transaction whose only input is a BaseInput, so index 0 is in range and
              // the refusal comes from the input's type.
              Transaction coinbase;
              coinbase.version = 1;
              coinbase.inputs.push_back(BaseInput{5});
              createTransaction(coinbase)->signInputKey(0, spendable.info, ephemeral);
            }));
}

TEST_F(TransactionObject, keysOfAnotherAccountCannotSign) {
  // Derivation succeeds with any valid keys; the input is only caught when it is signed.
  SpendableOutput spendable = receive(sender, 100, 2, 0);
  auto transaction = createTransaction();
  KeyPair ephemeral;
  // The receiver's secrets do not fit an output paid to the sender, so the derived pair differs
  // from the ring key at position 0.
  transaction->addInput(receiver.senderKeys(), spendable.info, ephemeral);
  EXPECT_EQ("Ephemeral key does not own the real output of the ring",
            failureOf([&] { transaction->signInputKey(0, spendable.info, ephemeral); }));
}

TEST_F(TransactionObject, extraNonceRebuildsExtraFromFields) {
  auto transaction = createTransaction();
  BinaryArray base = transaction->getExtra();

  // Neither byte is a known tag. appendExtra adds them unparsed, but setExtraNonce writes the
  // extra anew from its parsed fields, so they are gone afterwards and only the key and the nonce
  // remain.
  transaction->appendExtra({0x04, 0x05});
  transaction->setExtraNonce({0xAA});
  BinaryArray expected = base;
  expected.insert(expected.end(), {0x02, 0x01, 0xAA});
  EXPECT_EQ(expected, transaction->getExtra());

  transaction->appendExtra({0x04, 0x05});
  expected.insert(expected.end(), {0x04, 0x05});
  EXPECT_EQ(expected, transaction->getExtra());

  // The nonce is replaced, not added.
  transaction->setExtraNonce({0xBB, 0xCC});
  expected = base;
  expected.insert(expected.end(), {0x02, 0x02, 0xBB, 0xCC});
  EXPECT_EQ(expected, transaction->getExtra());

  BinaryArray nonce;
  ASSERT_TRUE(transaction->getExtraNonce(nonce));
  EXPECT_EQ((BinaryArray{0xBB, 0xCC}), nonce);
  // The length is stored in one byte, so 256 is refused. Both the extra and the nonce must then be
  // as they were before the call.
  EXPECT_EQ("Extra nonce is too long", failureOf([&] { transaction->setExtraNonce(BinaryArray(256, 1)); }));
  EXPECT_EQ(expected, transaction->getExtra());
  ASSERT_TRUE(transaction->getExtraNonce(nonce));
  EXPECT_EQ((BinaryArray{0xBB, 0xCC}), nonce);

  transaction->setExtraNonce(BinaryArray(255, 1));
  ASSERT_TRUE(transaction->getExtraNonce(nonce));
  EXPECT_EQ(BinaryArray(255, 1), nonce);
}

TEST_F(TransactionObject, appendExtraRefreshesTheHash) {
  auto transaction = createTransaction();
  // Reading the hash before the change matters: a value remembered from this call would be
  // returned again if appendExtra did not discard it.
  Crypto::Hash before = transaction->getTransactionHash();
  transaction->appendExtra({0x04});
  Crypto::Hash after = transaction->getTransactionHash();
  EXPECT_NE(before, after);
  // Recomputing from the bytes shows that the new hash is the right one and not merely a different
  // one.
  EXPECT_EQ(computeBinaryArrayHash(transaction->getTransactionData()), after);

  transaction->setUnlockTime(99);
  EXPECT_NE(after, transaction->getTransactionHash());
}

TEST_F(TransactionObject, paymentIdComesFromFirstNonceOnly) {
  Transaction record;
  record.version = 1;
  BinaryArray paymentNonce;
  setPaymentIdToExtraNonce(paymentNonce, Crypto::Hash{{9}});
  // The two-byte nonce in front is no payment id, and the search must stop there although a valid
  // one follows. Full transaction and prefix reader have to agree on this.
  ASSERT_TRUE(addNonceToExtra(record.extra, {0x01, 0x02}));
  ASSERT_TRUE(addNonceToExtra(record.extra, paymentNonce));

  Crypto::Hash paymentId;
  EXPECT_FALSE(createTransaction(record)->getPaymentId(paymentId));
  EXPECT_FALSE(createTransactionPrefix(record)->getPaymentId(paymentId));

  Transaction withPaymentId;
  withPaymentId.version = 1;
  ASSERT_TRUE(addNonceToExtra(withPaymentId.extra, paymentNonce));
  EXPECT_TRUE(createTransaction(withPaymentId)->getPaymentId(paymentId));
  EXPECT_EQ((Crypto::Hash{{9}}), paymentId);
}

TEST_F(TransactionObject, indexesAndSignatureCounts) {
  auto transaction = createTransaction();
  KeyInput first;
  // The number of signatures an input needs equals its number of key offsets, so these inputs need
  // 3 and 1.
  first.keyOffsets = {1, 2, 3};
  KeyInput second;
  second.keyOffsets = {4};
  // Keeps the key images of the two inputs distinct.
  second.keyImage.data[0] = 1;
  EXPECT_EQ(0u, transaction->addInput(first));
  EXPECT_EQ(1u, transaction->addInput(second));
  for (uint64_t amount : {1, 2, 3}) {
    transaction->addOutput(amount, KeyOutput{generateKeyPair().publicKey});
  }
  EXPECT_EQ(3u, transaction->addOutput(4, KeyOutput{generateKeyPair().publicKey}));

  EXPECT_EQ(3u, transaction->getRequiredSignaturesCount(0));
  EXPECT_EQ(1u, transaction->getRequiredSignaturesCount(1));
  EXPECT_EQ(InputType::Key, transaction->getInputType(1));
  EXPECT_EQ(OutputType::Key, transaction->getOutputType(3));
  EXPECT_EQ(10u, transaction->getOutputTotalAmount());
  // No input has been signed, so the signature counts do not match yet.
  EXPECT_FALSE(transaction->validateSignatures());
  // Inputs 0 and 1 exist, which makes 2 the first index out of range; for the four outputs below
  // it is 4.
  EXPECT_EQ("Transaction input index out of range", failureOf([&] { transaction->getInputType(2); }));
  EXPECT_EQ("Transaction output index out of range", failureOf([&] {
              KeyOutput output;
              uint64_t amount;
              transaction->getOutput(4, output, amount);
            }));

  // Only the counts are checked, not the signatures themselves.
  Transaction record;
  record.version = 1;
  record.inputs = {first, second};
  record.signatures = {std::vector<Crypto::Signature>(3), std::vector<Crypto::Signature>(1)};
  EXPECT_TRUE(createTransaction(record)->validateSignatures());
  // Leaves two signatures for an input with three offsets.
  record.signatures[0].pop_back();
  EXPECT_FALSE(createTransaction(record)->validateSignatures());
}

TEST_F(TransactionObject, prefixReaderKeepsGivenHashAndRefusesSignatureChecks) {
  Transaction record;
  auto transaction = payReceiver(25, record);

  // Without a given hash, the reader must report the hash of the full transaction and not that of
  // its prefix alone.
  auto fromTransaction = createTransactionPrefix(record);
  EXPECT_EQ(transaction->getTransactionHash(), fromTransaction->getTransactionHash());
  EXPECT_EQ(transaction->getTransactionPrefixHash(), fromTransaction->getTransactionPrefixHash());
  EXPECT_EQ(transaction->getTransactionPublicKey(), fromTransaction->getTransactionPublicKey());

  Crypto::Hash givenHash{{42}};
  // The given hash is reported as it stands, although it does not match the record.
  auto reader = createTransactionPrefix(record, givenHash);
  EXPECT_EQ(givenHash, reader->getTransactionHash());
  Crypto::SecretKey secretKey;
  EXPECT_FALSE(reader->getTransactionSecretKey(secretKey));
  // The cast picks the prefix part of the record, so the expected bytes end before the signatures.
  EXPECT_EQ(makeBinaryArray(static_cast<const TransactionPrefix&>(record)), reader->getTransactionData());

  // A plain try block is used because both the error code and the text are examined. The text is
  // searched rather than compared, since std::system_error adds the message of the code to what().
  try {
    reader->validateSignatures();
    FAIL() << "validateSignatures must throw";
  } catch (const std::system_error& error) {
    EXPECT_EQ(std::make_error_code(std::errc::function_not_supported), error.code());
    EXPECT_NE(std::string::npos,
              std::string(error.what()).find("Validating signatures is not supported for transaction prefix"));
  }
}

} // namespace
