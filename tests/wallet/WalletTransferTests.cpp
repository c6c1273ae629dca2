/*
 * Checks how the wallet builds, relays, delays and merges payments, through three fixtures that
 * each hand a PaymentWallet a FakeNode whose blocks are set before it starts. PaymentPartsTest has
 * addresses but no money and pins the refusals and their order. PaymentChainTest mines a payment
 * on a real core, copies that chain to the node, answers decoy requests from the core and offers
 * the relayed transactions back to the core's pool. FusionFittingTest invents a small chain whose
 * output indexes make a fusion transaction larger than estimated, so that inputs must be dropped.
 */
#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "chain/Amounts.h"
#include "chain/BinaryConversions.h"
#include "chain/CachedTransaction.h"
#include "chain/TransactionExtra.h"
#include "core/CoreHarness.h"
#include "crypto/Keys.h"
#include "node_access/FakeNode.h"
#include "node_access/NodeErrors.h"
#include "system/SleepTimer.h"
#include "wallet/WalletErrors.h"
#include "wallet/WalletGreen.h"
#include "wallet/WalletTestSupport.h"

using namespace Quorvane;
using Quorvane::Testing::FakeNode;

namespace {

using WalletTest::expectWalletError;
using WalletTest::walletErrorMessage;

using Tests::RecordingLogger;

// The using declarations make these members callable from the tests, and the inherited
// constructors let a test create this class just as it would a WalletGreen.
class PaymentWallet : public WalletGreen {
public:
  using WalletGreen::forgetFusionAnswers;
  using WalletGreen::remembersFusionAnswer;
  using WalletGreen::WalletGreen;

  // Gives the container behind one address, so that a test can see which transactions hold that
  // address's outputs independently of the wallet's own transaction list.
  ITransfersContainer* containerOf(size_t addressIndex) { return addressRecord(addressIndex).container; }

  // The queued transaction events; the synchronizer's progress may come between them.
  std::vector<std::pair<WalletEventKind, size_t>> takeEvents() {
    // Empties the queue and keeps transaction events in their queued order; events of other kinds
    // are removed and dropped. A call made before an action therefore clears the way, so that the
    // next call shows what the action queued.
    std::vector<std::pair<WalletEventKind, size_t>> result;
    while (queuedEventCount() != 0) {
      // The index sits in a different member for the two kinds, so the type has to be tested
      // before either member is read.
      WalletEvent event = getEvent();
      if (event.type == WalletEventKind::TRANSACTION_ADDED) {
        result.emplace_back(event.type, event.transactionCreated.transactionIndex);
      } else if (event.type == WalletEventKind::TRANSACTION_CHANGED) {
        result.emplace_back(event.type, event.transactionUpdated.transactionIndex);
      }
    }
    return result;
  }
};

// Turns the node's callback into a blocking call. The promise is captured by reference, which
// holds because the function waits for the callback before it returns. The error code is dropped.
void initialize(FakeNode& node) {
  std::promise<void> ready;
  node.init([&](std::error_code) { ready.set_value(); });
  ready.get_future().get();
}

// Makes an address from fresh random keys and discards both secrets, so it belongs to no wallet of
// these tests and serves as a payee or as a foreign address.
std::string strangerAddress(const CoinParameters& parameters) {
  AccountAddress address;
  Crypto::SecretKey ignored;
  Crypto::generateKeys(address.spendPublicKey, ignored);
  Crypto::generateKeys(address.viewPublicKey, ignored);
  return parameters.formatAccountAddress(address);
}

// ---- the parts that need no chain: a wallet of two addresses and no money

class PaymentPartsTest : public ::testing::Test {
protected:
  // The node needs its genesis block, with the hash the coin parameters give, before it is
  // initialized, and the wallet comes last because it is constructed on the node. Two addresses
  // are created so that leaving out the change address can be ambiguous.
  void SetUp() override {
    BlockShortEntry genesis;
    genesis.blockHash = parameters.genesisBlockHash();
    node.setBlocks({genesis});
    initialize(node);
    wallet = std::make_unique<PaymentWallet>(dispatcher, parameters, node, logger, 1);
    wallet->initialize(directory.pathOf("wallet"), "pass");
    first = wallet->createAddress();
    second = wallet->createAddress();
  }

  // A request that passes the argument checks and fails only for lack of money. The table cases
  // start from it and spoil one or two fields, so the error that follows comes from that change.
  TransferRequest request() const {
    TransferRequest result;
    result.sourceAddresses = {first};
    result.destinations = {{stranger, 100}};
    result.fee = parameters.minimumFee();
    return result;
  }

  // Declaration order matters for the fields below: parameters is built from coinLogger and
  // stranger from parameters, while wallet stands after the objects passed to its constructor and
  // so is destroyed before them.
  Tests::RecordingLogger coinLogger;
  CoinParameters parameters = CoinParametersBuilder(coinLogger).build();
  System::Dispatcher dispatcher;
  FakeNode node;
  Tests::RecordingLogger logger;
  WalletTest::TemporaryDirectory directory;
  std::unique_ptr<PaymentWallet> wallet;
  std::string first;
  std::string second;
  std::string stranger = strangerAddress(parameters);
};

// Runs one table of bad requests through both transfer and makeTransaction, which must refuse with
// the same code and text. Cases with two faults show which check comes first. Neighbouring values
// mark limits: mixin 1688 gets as far as the search for money, while 1689 is refused.
TEST_F(PaymentPartsTest, checksRunInOrderWithTheirCodesAndTexts) {
  // The largest order the checks accept, 2^63 - 1. Transfers carry signed 64-bit amounts, so
  // anything above this has no positive counterpart there.
  const uint64_t maximum = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  const std::string limitText = parameters.formatAmount(std::numeric_limits<int64_t>::max());
  const std::string foreignOwn = [&] {
    // Our spend key with another view key is not ours.
    AccountAddress address;
    // Parsing fills in both keys of our own address; replacing just the view key then leaves a
    // well-formed address with a spend key the wallet does know.
    parameters.parseAccountAddress(first, address);
    Crypto::SecretKey ignored;
    Crypto::generateKeys(address.viewPublicKey, ignored);
    return parameters.formatAccountAddress(address);
  }();
  // The change is a function rather than a finished request, so that it can be applied to a fresh
  // copy in both passes of the loop below.
  struct Case {
    const char* name;
    std::function<void(TransferRequest&)> change;
    int code;
    std::string text;
  };
  std::vector<Case> cases = {
      {"no destinations",
       [](TransferRequest& r) {
         // A zero fee is a second fault here. Getting ZERO_DESTINATION instead of FEE_TOO_SMALL
         // shows that the empty list is noticed before the fee.
         r.destinations.clear();
         r.fee = 0;
       },
       error::ZERO_DESTINATION, walletErrorMessage(error::ZERO_DESTINATION)},
      {"fee one below the minimum, before a bad source",
       [&](TransferRequest& r) {
         r.fee = parameters.minimumFee() - 1;
         r.sourceAddresses = {"nonsense"};
       },
       error::FEE_TOO_SMALL,
       "Fee is too small. Fee " + parameters.formatAmount(parameters.minimumFee() - 1) + ", minimum fee " +
           parameters.formatAmount(parameters.minimumFee()) + ": " + walletErrorMessage(error::FEE_TOO_SMALL)},
      {"donation without threshold", [&](TransferRequest& r) { r.donation.address = stranger; },
       error::WRONG_PARAMETERS,
       "DonationSettings must have both address and threshold parameters filled. Address '" + stranger +
           "', threshold " + parameters.formatAmount(uint64_t(0)) + ": " + walletErrorMessage(error::WRONG_PARAMETERS)},
      {"threshold without donation address", [&](TransferRequest& r) { r.donation.threshold = 5; },
       error::WRONG_PARAMETERS,
       "DonationSettings must have both address and threshold parameters filled. Address '', threshold " +
           parameters.formatAmount(uint64_t(5)) + ": " + walletErrorMessage(error::WRONG_PARAMETERS)},
      {"bad source text", [](TransferRequest& r) { r.sourceAddresses = {"nonsense"}; }, error::BAD_ADDRESS,
       walletErrorMessage(error::BAD_ADDRESS)},
      {"foreign source",
       [&](TransferRequest& r) {
         // The first source is good and the second is not, so the check has to go through the
         // list, and its message must name the offending address.
         r.sourceAddresses = {first, stranger};
       },
       error::BAD_ADDRESS,
       "Source address must belong to current container: " + stranger + ": " + walletErrorMessage(error::BAD_ADDRESS)},
      {"our spend key under another view key", [&](TransferRequest& r) { r.sourceAddresses = {foreignOwn}; },
       error::BAD_ADDRESS,
       "Source address must belong to current container: " + foreignOwn + ": " +
           walletErrorMessage(error::BAD_ADDRESS)},
      {"bad change text, before a bad order",
       [&](TransferRequest& r) {
         r.changeDestination = "nonsense";
         r.destinations = {{"nonsense", 1}};
       },
       error::BAD_ADDRESS, "Bad change destination address: nonsense: " + walletErrorMessage(error::BAD_ADDRESS)},
      {"foreign change", [&](TransferRequest& r) { r.changeDestination = stranger; }, error::CHANGE_ADDRESS_NOT_FOUND,
       "Change destination address is not found in current container: " + stranger + ": " +
           walletErrorMessage(error::CHANGE_ADDRESS_NOT_FOUND)},
      {"two sources without change address",
       [&](TransferRequest& r) {
         // With two sources the wallet has no single address to which the change would naturally
         // return, so it insists on being told. The same holds for an empty source list in a
         // wallet of two addresses.
         r.sourceAddresses = {first, second};
       },
       error::CHANGE_ADDRESS_REQUIRED,
       "Change destination address is necessary: " + walletErrorMessage(error::CHANGE_ADDRESS_REQUIRED)},
      {"no sources, two addresses, no change address", [&](TransferRequest& r) { r.sourceAddresses.clear(); },
       error::CHANGE_ADDRESS_REQUIRED,
       "Change destination address is necessary: " + walletErrorMessage(error::CHANGE_ADDRESS_REQUIRED)},
      {"bad order address",
       [&](TransferRequest& r) {
         // The bad address stands second, so a check of the first order alone would miss it.
         r.destinations = {{stranger, 1}, {"nonsense", 1}};
       },
       error::BAD_ADDRESS, walletErrorMessage(error::BAD_ADDRESS)},
      {"order of 2^63",
       [&](TransferRequest& r) {
         // One more than the limit, 2^63, still fits the unsigned amount of the request but must
         // be refused before it reaches a signed transfer.
         r.destinations = {{stranger, maximum + 1}};
       },
       error::WRONG_AMOUNT,
       "Order amount must not exceed " + limitText + ": " + walletErrorMessage(error::WRONG_AMOUNT)},
      {"zero order",
       [&](TransferRequest& r) {
         r.destinations = {{stranger, 1}, {stranger, 0}};
       },
       error::ZERO_DESTINATION, walletErrorMessage(error::ZERO_DESTINATION)},
      {"orders overflow",
       [&](TransferRequest& r) {
         // Each order is valid alone. Two of them give 2^64 - 2, and the last 2 brings the sum to
         // 2^64, which would wrap to 0 if it were not caught.
         r.destinations = {{stranger, maximum}, {stranger, maximum}, {stranger, 2}};
       },
       error::SUM_OVERFLOW, walletErrorMessage(error::SUM_OVERFLOW)},
      {"fee overflows",
       [&](TransferRequest& r) {
         // The orders add up to 2^64 - 2 and still fit; the fee of 2 is what overflows. The fee
         // check runs earlier, so the case depends on a minimum fee of at most 2.
         r.destinations = {{stranger, maximum}, {stranger, maximum}};
         r.fee = 2;
       },
       error::SUM_OVERFLOW, walletErrorMessage(error::SUM_OVERFLOW)},
      {"order of 2^63 - 1 passes the checks, then finds no money",
       [&](TransferRequest& r) {
         // The partner of the 2^63 case: one less is a legal order, and the refusal now comes from
         // the empty balance.
         r.destinations = {{stranger, maximum}};
       },
       error::WRONG_AMOUNT, "Not enough money: " + walletErrorMessage(error::WRONG_AMOUNT)},
      {"mixin for which one input does not fit", [&](TransferRequest& r) { r.mixin = 1689; },
       error::MIXIN_COUNT_TOO_BIG, walletErrorMessage(error::MIXIN_COUNT_TOO_BIG)},
      {"mixin 65535", [&](TransferRequest& r) { r.mixin = 65535; }, error::MIXIN_COUNT_TOO_BIG,
       walletErrorMessage(error::MIXIN_COUNT_TOO_BIG)},
      {"the largest mixin that fits reaches the selection", [&](TransferRequest& r) { r.mixin = 1688; },
       error::WRONG_AMOUNT, "Not enough money: " + walletErrorMessage(error::WRONG_AMOUNT)},
  };
  for (bool delayed : {false, true}) {
    for (const auto& testCase : cases) {
      // The assertions share one place in the source, so the trace is what tells a failing case
      // and its entry point apart.
      SCOPED_TRACE(std::string(testCase.name) + (delayed ? " (delayed)" : ""));
      TransferRequest r = request();
      testCase.change(r);
      expectWalletError([&] { delayed ? wallet->makeTransaction(r) : wallet->transfer(r); }, testCase.code,
                        testCase.text);
    }
  }
  // No refused request may leave a stored transaction behind, and none may get as far as asking
  // for decoys, not even those that passed the checks and found no money.
  EXPECT_EQ(0u, wallet->getTransactionCount());
  EXPECT_EQ(0u, node.callCount("getRandomOutsByAmounts"));
  EXPECT_TRUE(logger.has(Logging::ERROR, "Bad order address: nonsense"));
  EXPECT_TRUE(logger.has(Logging::ERROR, "Source address isn't belong to the container: " + stranger));
  // The caller gets a general text, while the log also carries the counts that led to the
  // decision.
  EXPECT_TRUE(
      logger.has(Logging::ERROR, "Change destination address is necessary. Source addresses size=2, wallets count=2"));
  EXPECT_TRUE(logger.has(Logging::INFO, "makeTransaction, from {" + first + "}, to "));
}

TEST_F(PaymentPartsTest, aContainerWithoutAddressesIsRefusedWithoutReadingASource) {
  // A second wallet in its own file, since the fixture's wallet already has addresses.
  PaymentWallet empty(dispatcher, parameters, node, logger, 1);
  empty.initialize(directory.pathOf("empty"), "pass");
  TransferRequest r = request();
  // An empty list stands for the whole container, which here has no address at all. The source
  // must go, because it belongs to the other wallet and would fail as a foreign address before the
  // change rule is reached.
  r.sourceAddresses.clear();
  expectWalletError([&] { empty.transfer(r); }, error::CHANGE_ADDRESS_REQUIRED,
                    "Change destination address is necessary: " + walletErrorMessage(error::CHANGE_ADDRESS_REQUIRED));
  expectWalletError([&] { empty.estimateTransactionSize(r); }, error::CHANGE_ADDRESS_REQUIRED,
                    "Change destination address is necessary: " + walletErrorMessage(error::CHANGE_ADDRESS_REQUIRED));
  EXPECT_EQ(0u, empty.getTransactionCount());
  empty.shutdown();
}

// Pins which guard answers first when several apply: a stopped wallet, a transaction index out of
// range, and a wallet without spend keys.
TEST_F(PaymentPartsTest, guardsOfThePaymentSlots) {
  TransferRequest r = request();
  wallet->stop();
  // Transaction 0 does not exist and the fusion call names no destination in a wallet of two
  // addresses, yet all of the calls report OPERATION_CANCELLED. The stop check thus comes before
  // the checks of the arguments.
  for (const auto& call : std::vector<std::function<void()>>{
           [&] { wallet->transfer(r); }, [&] { wallet->makeTransaction(r); }, [&] { wallet->commitTransaction(0); },
           [&] { wallet->rollbackTransaction(0); }, [&] { wallet->estimateTransactionSize(r); },
           [&] { wallet->createFusionTransaction(10, 0, {}, ""); }, [&] { wallet->estimate(10, {}); },
           [&] { wallet->isFusionTransaction(0); }}) {
    expectWalletError(call, error::OPERATION_CANCELLED, walletErrorMessage(error::OPERATION_CANCELLED));
  }
  // Once the wallet runs again, the same index 0 reaches the range check and fails there, because
  // the count is 0.
  wallet->start();
  expectWalletError([&] { wallet->commitTransaction(0); }, error::INDEX_OUT_OF_RANGE,
                    walletErrorMessage(error::INDEX_OUT_OF_RANGE));
  expectWalletError([&] { wallet->rollbackTransaction(0); }, error::INDEX_OUT_OF_RANGE,
                    walletErrorMessage(error::INDEX_OUT_OF_RANGE));
  expectWalletError([&] { wallet->isFusionTransaction(0); }, error::INDEX_OUT_OF_RANGE,
                    walletErrorMessage(error::INDEX_OUT_OF_RANGE));
  EXPECT_TRUE(logger.has(Logging::ERROR, "Failed to commit transaction: invalid index 0. Number of transactions: 0"));
  EXPECT_TRUE(logger.has(Logging::ERROR, "Failed to check transaction: invalid index 0. Number of transactions: 0"));

  // A watch-only wallet: stopped comes before tracking for commit, after it for make.
  PaymentWallet watching(dispatcher, parameters, node, logger, 1);
  watching.initialize(directory.pathOf("watching"), "pass");
  Crypto::PublicKey spendPublic;
  Crypto::SecretKey spendSecret;
  // The secret half is never given to the wallet. Creating the address from the public key alone
  // is what makes the wallet a tracking one.
  Crypto::generateKeys(spendPublic, spendSecret);
  std::string watched = watching.createAddress(spendPublic);
  watching.stop();
  expectWalletError([&] { watching.commitTransaction(0); }, error::OPERATION_CANCELLED,
                    walletErrorMessage(error::OPERATION_CANCELLED));
  // The source in this request belongs to the fixture's wallet, so TRACKING_MODE also shows that
  // the mode is checked before the addresses are looked at.
  expectWalletError([&] { watching.makeTransaction(r); }, error::TRACKING_MODE,
                    walletErrorMessage(error::TRACKING_MODE));
  watching.start();
  expectWalletError([&] { watching.estimateTransactionSize(r); }, error::TRACKING_MODE,
                    walletErrorMessage(error::TRACKING_MODE));
  expectWalletError([&] { watching.createFusionTransaction(10, 0, {}, ""); }, error::TRACKING_MODE,
                    walletErrorMessage(error::TRACKING_MODE));
  // Estimating needs no spend key.
  FusionEstimate estimate = watching.estimate(10, {watched});
  // The address has received nothing, so the counts are zero; what matters is that the call
  // returns instead of throwing TRACKING_MODE.
  EXPECT_EQ(0u, estimate.fusionReadyCount);
  EXPECT_EQ(0u, estimate.totalOutputCount);
  watching.shutdown();
}

// ---- against a real core: a chain that pays the wallet, served by a fake node

constexpr uint64_t FEE = 10;

// Lets the core judge what the wallet produces. The node serves a snapshot of the chain taken in
// SetUp, so what a test later adds to the core's pool does not reach the wallet as a new block.
class PaymentChainTest : public ::testing::Test {
protected:
  // The keys are made first because the payment has to be mined before the wallet exists. The
  // wallet later receives the same secrets and finds the outputs by scanning.
  void SetUp() override {
    Crypto::generateKeys(firstKeys.publicKey, firstKeys.secretKey);
    Crypto::generateKeys(secondKeys.publicKey, secondKeys.secretKey);
    Crypto::generateKeys(viewKeys.publicKey, viewKeys.secretKey);
    AccountAddress first{firstKeys.publicKey, viewKeys.publicKey};
    AccountAddress second{secondKeys.publicKey, viewKeys.publicKey};

    // Mined outputs unlock after the window; the payment spends the first of them.
    const uint32_t window = static_cast<uint32_t>(harness.parameters.minedMoneyUnlockWindow());
    // The extra blocks beyond the window leave at least eight mined outputs spendable, which the
    // assertion below confirms before eight are taken.
    harness.growBy(window + 8);
    std::vector<std::pair<uint64_t, std::optional<AccountAddress>>> outputs;
    auto add = [&](uint64_t amount, size_t count, std::optional<AccountAddress> to) {
      for (size_t i = 0; i < count; ++i) {
        outputs.emplace_back(amount, to);
      }
    };
    // The first address gets 16 * 100 + 2 * 1 + 6 * 10000 = 61602 in 24 outputs, the second a
    // single output of 10000. The tests below rely on these exact counts and sums, so a change
    // here has to be carried into them.
    add(100, 16, first);
    add(1, 2, first);
    add(10000, 6, first);
    add(10000, 1, second);
    // Decoys of the same amounts for the rings.
    add(100, 12, std::nullopt);
    add(10000, 12, std::nullopt);
    add(1, 6, std::nullopt);
    std::vector<Testing::ChainOutput> sources = harness.chain.spendableOutputs();
    ASSERT_LE(8u, sources.size());
    sources.resize(8);
    harness.grow({pay(sources, outputs)});
    // More blocks on top of the payment, so that its outputs can count as actual rather than
    // pending balance, which is what the wait at the end of SetUp looks for.
    harness.growBy(2 * window + 2);
    // The copy has to follow the last growth of the chain and come before the node starts, or the
    // wallet would synchronize against a chain without the payment.
    serveChain();
    initialize(node);

    node.setRandomOutputsAnswer([this](const std::vector<uint64_t>& amounts, uint16_t count, RandomOutputs& result) {
      // The core belongs to the test's thread: ask it there and wait.
      std::promise<bool> answered;
      std::future<bool> answer = answered.get_future();
      // The promise and the result are captured by reference, which is valid because this callback
      // does not return before the answer is set. The dispatcher must keep running meanwhile, or
      // neither side would go on.
      harness.dispatcher.remoteSpawn([&] {
        bool ok = true;
        for (uint64_t amount : amounts) {
          std::vector<uint32_t> indexes;
          std::vector<Crypto::PublicKey> keys;
          // The call stands before ok in the expression, so short-circuiting cannot skip it: later
          // amounts are still asked for after one has failed.
          ok = harness.core->getRandomOutputs(amount, count, indexes, keys) && ok;
          COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS_outs_for_amount entry;
          entry.amount = amount;
          // Indexes and keys come as parallel lists; stopping at the shorter one keeps each pair
          // whole.
          for (size_t i = 0; i < indexes.size() && i < keys.size(); ++i) {
            entry.outs.push_back({indexes[i], keys[i]});
          }
          result.push_back(std::move(entry));
        }
        answered.set_value(ok);
      });
      answer.get();
      return std::error_code();
    });

    wallet = std::make_unique<PaymentWallet>(harness.dispatcher, harness.parameters, node, logger, 1);
    // The payment was addressed with this view key, so the wallet must be created around it; a
    // wallet with a key of its own would not recognize the outputs.
    wallet->initializeWithViewKey(directory.pathOf("wallet"), "pass", viewKeys.secretKey);
    firstAddress = wallet->createAddress(firstKeys.secretKey);
    secondAddress = wallet->createAddress(secondKeys.secretKey);
    // 16 * 100 + 2 * 1 + 6 * 10000 for the first address and 10000 for the second, 71602 in all.
    // Waiting for the full sum means that a test never starts with part of its money.
    ASSERT_TRUE(waitFor([&] { return wallet->getActualBalance() == 1600 + 2 + 60000 + 10000; }))
        << "balance " << wallet->getActualBalance() << ", pending " << wallet->getPendingBalance();
    // Receiving the payment queued events of its own; they are removed so that the tests can look
    // at events[0] and events[1].
    wallet->takeEvents();
  }

  // A failed assertion in SetUp may leave the wallet uncreated, and GoogleTest calls TearDown all
  // the same.
  void TearDown() override {
    if (wallet) {
      wallet->shutdown();
    }
  }

  // Pays the amounts from the model's outputs: to the address when one is given, else to a key
  // of the model; the rest goes back to the model less the fee.
  Transaction pay(const std::vector<Testing::ChainOutput>& sources,
                  const std::vector<std::pair<uint64_t, std::optional<AccountAddress>>>& outputs) {
    Transaction transaction;
    transaction.version = 1;
    transaction.unlockTime = 0;
    Crypto::PublicKey transactionPublic;
    Crypto::SecretKey transactionSecret;
    // One key pair serves the whole transaction. Its public half goes into the extra field, where
    // the receiver needs it to repeat the derivation with the secret view key.
    Crypto::generateKeys(transactionPublic, transactionSecret);
    addPublicKeyToExtra(transaction.extra, transactionPublic);
    uint64_t total = 0;
    for (size_t i = 0; i < outputs.size(); ++i) {
      Crypto::PublicKey key;
      if (outputs[i].second) {
        Crypto::KeyDerivation derivation;
        EXPECT_TRUE(Crypto::generateKeyDerivation(outputs[i].second->viewPublicKey, transactionSecret, derivation));
        // The derived key depends on the output's position. The index i must therefore be the
        // place the output takes in the transaction, which holds because one output is appended
        // per round.
        EXPECT_TRUE(Crypto::derivePublicKey(derivation, i, outputs[i].second->spendPublicKey, key));
      } else {
        key = Testing::newOutputKey(harness.chain.keys());
      }
      transaction.outputs.push_back(TransactionOutput{outputs[i].first, KeyOutput{key}});
      total += outputs[i].first;
    }
    uint64_t available = 0;
    std::vector<std::vector<Testing::ChainOutput>> rings;
    for (const auto& source : sources) {
      KeyInput input;
      input.amount = source.amount;
      // The ring consists of the real output alone, so its global index is the first and only
      // offset, and nothing has to be made relative.
      input.keyOffsets = {source.globalIndex};
      input.keyImage = source.keyImage;
      transaction.inputs.push_back(input);
      rings.push_back({source});
      available += source.amount;
    }
    // Keeps the subtraction below from wrapping and the returned amount above zero. With a total
    // of 5000 the sources must hold at least 6001: 5000 for the outputs, 1000 for the fee and 1 to
    // give back.
    EXPECT_LT(total + 1000, available);
    transaction.outputs.push_back(
        TransactionOutput{available - total - 1000, KeyOutput{Testing::newOutputKey(harness.chain.keys())}});
    // Signing comes last because the signatures cover the inputs, outputs and extra field; a later
    // change to any of these would invalidate them.
    Testing::TestChain::sign(transaction, sources, rings);
    return transaction;
  }

  // Translates the core's chain, genesis to top, into what the node hands out: for each block its
  // hash, body and transaction prefixes, and for each transaction the global indexes of its
  // outputs.
  void serveChain() {
    std::vector<BlockShortEntry> entries;
    for (uint32_t index = 0; index <= harness.core->getTopBlockIndex(); ++index) {
      BlockShortEntry entry;
      entry.blockHash = harness.core->getBlockHashByIndex(index);
      entry.hasBlock = true;
      entry.block = harness.core->getBlockByIndex(index);
      // The block lists the hashes of its ordinary transactions only, so the hash of the base
      // transaction is computed and put in front; its outputs need global indexes too.
      std::vector<Crypto::Hash> hashes{
          CachedTransaction(Transaction(entry.block.baseTransaction)).getTransactionHash()};
      hashes.insert(hashes.end(), entry.block.transactionHashes.begin(), entry.block.transactionHashes.end());
      for (const Crypto::Hash& hash : hashes) {
        std::vector<uint32_t> indexes;
        ASSERT_TRUE(harness.core->getTransactionGlobalIndexes(hash, indexes));
        node.setGlobalIndexes(hash, indexes);
      }
      std::vector<BinaryArray> bodies;
      std::vector<Crypto::Hash> missed;
      harness.core->getTransactions(entry.block.transactionHashes, bodies, missed);
      ASSERT_TRUE(missed.empty());
      for (const BinaryArray& body : bodies) {
        Transaction transaction = parseBinaryArray<Transaction>(body);
        // The hash is computed from the body instead of being taken from the block's list by
        // position, so the pairing does not depend on the order in which the core returns the
        // bodies.
        Crypto::Hash hash = CachedTransaction(Transaction(transaction)).getTransactionHash();
        // Converting to the prefix leaves the signatures out, so the hash must be taken from the
        // full transaction before this.
        entry.transactions.push_back({hash, static_cast<TransactionPrefix>(transaction)});
      }
      entries.push_back(std::move(entry));
    }
    node.setBlocks(std::move(entries));
  }

  // Checks up to 3000 times at 10 ms, about 30 seconds, and once more after the last sleep. It
  // sleeps on the dispatcher instead of blocking the thread, because the wallet's own work runs on
  // that dispatcher and has to advance between checks.
  bool waitFor(const std::function<bool()>& condition) {
    System::SleepTimer timer(harness.dispatcher);
    for (int i = 0; i < 3000; ++i) {
      if (condition()) {
        return true;
      }
      timer.sleep(std::chrono::milliseconds(10));
    }
    return condition();
  }

  // Offers every transaction relayed since the last call to the core's pool: the core checks
  // the rings, key images and signatures on its own.
  std::vector<Transaction> offerRelayed() {
    // The node's list keeps growing, and offered remembers how much of it was handled. If one
    // transaction was offered before and two are listed now, the second alone is tried and
    // returned.
    std::vector<Transaction> relayed = node.relayedTransactions();
    std::vector<Transaction> fresh(relayed.begin() + static_cast<std::ptrdiff_t>(offered), relayed.end());
    offered = relayed.size();
    for (const Transaction& transaction : fresh) {
      EXPECT_TRUE(harness.core->addTransactionToPool(makeBinaryArray(transaction)))
          << "the core refused a transaction of the wallet";
    }
    return fresh;
  }

  // There is a single source, so change may return to it and no change address is needed.
  TransferRequest payment(uint64_t amount, uint16_t mixin) const {
    TransferRequest request;
    request.sourceAddresses = {firstAddress};
    request.destinations = {{stranger, amount}};
    request.fee = FEE;
    request.mixin = mixin;
    return request;
  }

  static std::vector<uint64_t> outputAmounts(const Transaction& transaction) {
    std::vector<uint64_t> amounts;
    for (const auto& output : transaction.outputs) {
      amounts.push_back(output.amount);
    }
    return amounts;
  }

  // Keeps the order of the inputs. std::get throws for any other kind of input, so this suits
  // ordinary transactions and not base transactions.
  static std::vector<uint64_t> inputAmounts(const Transaction& transaction) {
    std::vector<uint64_t> amounts;
    for (const auto& input : transaction.inputs) {
      amounts.push_back(std::get<KeyInput>(input).amount);
    }
    return amounts;
  }

  std::vector<Crypto::Hash> unconfirmedOf(size_t addressIndex) {
    std::vector<Crypto::Hash> hashes;
    wallet->containerOf(addressIndex)->getUnconfirmedTransactions(hashes);
    return hashes;
  }

  // The harness stands first because stranger is formatted with its parameters and the wallet runs
  // on its dispatcher; the wallet is destroyed before it.
  Testing::CoreHarness harness;
  FakeNode node;
  Tests::RecordingLogger logger;
  WalletTest::TemporaryDirectory directory;
  KeyPair firstKeys;
  KeyPair secondKeys;
  KeyPair viewKeys;
  std::unique_ptr<PaymentWallet> wallet;
  std::string firstAddress;
  std::string secondAddress;
  std::string stranger = strangerAddress(harness.parameters);
  size_t offered = 0;
};

// Sends two payments from one wallet without a block in between, then compares the sent
// transaction, the stored transfers and the events with figures worked out from the inputs
// actually used.
TEST_F(PaymentChainTest, paymentsWithDecoysAreAcceptedByTheCore) {
  for (uint16_t mixin : {uint16_t(3), uint16_t(10)}) {
    SCOPED_TRACE(mixin);
    TransferRequest request = payment(250, mixin);
    std::string donee = strangerAddress(harness.parameters);
    request.donation = {donee, 100};
    const size_t index = wallet->transfer(request);
    // One more output than the mixin is requested, which leaves a spare in case the answer
    // contains the very output being spent.
    EXPECT_EQ(mixin + 1u, node.lastRandomOutputsRequest().second);

    std::vector<Transaction> relayed = offerRelayed();
    ASSERT_EQ(1u, relayed.size());
    const Transaction& sent = relayed[0];
    for (const auto& input : sent.inputs) {
      // The ring holds the decoys and the real output: 4 members for a mixin of 3, 11 for a mixin
      // of 10.
      EXPECT_EQ(mixin + 1u, std::get<KeyInput>(input).keyOffsets.size());
    }
    std::vector<uint64_t> amounts = outputAmounts(sent);
    EXPECT_TRUE(std::is_sorted(amounts.begin(), amounts.end()));

    uint64_t found = 0;
    for (uint64_t amount : inputAmounts(sent)) {
      // The address does own two outputs of 1, so their absence is a choice of the selection and
      // not a lack of them.
      EXPECT_NE(1u, amount) << "no dust with decoys";
      found += amount;
    }
    // The test does not prescribe which inputs are chosen, so the donation is computed from what
    // they leave over. Inputs of 300, for instance, leave 300 - 250 - 10 = 40 to divide between
    // donation and change.
    const uint64_t donated = WalletTransactionBuilder::computeDonationAmount(found - 250 - FEE, 100, 1);
    const uint64_t change = found - 250 - FEE - donated;
    WalletTransaction transaction = wallet->getTransaction(index);
    EXPECT_EQ(WalletTransactionState::SUCCEEDED, transaction.state);
    EXPECT_EQ(FEE, transaction.fee);
    EXPECT_EQ(CachedTransaction(Transaction(sent)).getTransactionHash(), transaction.hash);
    std::vector<std::tuple<WalletTransferType, std::string, int64_t>> transfers;
    for (size_t i = 0; i < wallet->getTransactionTransferCount(index); ++i) {
      TransactionTransfer transfer = wallet->getTransactionTransfer(index, i);
      transfers.emplace_back(transfer.type, transfer.address, transfer.amount);
    }
    // The order counts, as the lists are compared whole. The positive amounts and the negative one
    // for the spent inputs add up to -10, the fee, whatever inputs were chosen.
    std::vector<std::tuple<WalletTransferType, std::string, int64_t>> expected = {
        {WalletTransferType::USUAL, stranger, 250}};
    if (donated > 0) {
      expected.emplace_back(WalletTransferType::DONATION, donee, static_cast<int64_t>(donated));
    }
    if (change > 0) {
      expected.emplace_back(WalletTransferType::CHANGE, firstAddress, static_cast<int64_t>(change));
    }
    // What the synchronizer then reports of the address joins the prepared transfers.
    expected.emplace_back(WalletTransferType::USUAL, firstAddress, -static_cast<int64_t>(found));
    EXPECT_EQ(expected, transfers);
    auto events = wallet->takeEvents();
    // At least two, because the synchronizer's report may queue further changes. The first two are
    // fixed: the transaction is added, then changed by the outcome of the relay.
    ASSERT_LE(2u, events.size());
    EXPECT_EQ(std::make_pair(WalletEventKind::TRANSACTION_ADDED, index), events[0]);
    EXPECT_EQ(std::make_pair(WalletEventKind::TRANSACTION_CHANGED, index), events[1]);
    EXPECT_TRUE(logger.has(Logging::INFO, "Transaction created and send, ID " + std::to_string(index) + ", hash "));
  }
  // Both payments stay in the pool together, so the second did not spend an output already used by
  // the first.
  EXPECT_EQ(2u, harness.core->getPoolTransactionHashes().size());
}

TEST_F(PaymentChainTest, mixinZeroAsksNoNodeAndSpendsOneDustOutput) {
  wallet->transfer(payment(250, 0));
  EXPECT_EQ(0u, node.callCount("getRandomOutsByAmounts"));
  std::vector<Transaction> relayed = offerRelayed();
  ASSERT_EQ(1u, relayed.size());
  std::vector<uint64_t> inputs = inputAmounts(relayed[0]);
  // The wallet owns two dust outputs; exactly one goes along when no decoys are needed.
  EXPECT_EQ(1, std::count(inputs.begin(), inputs.end(), 1u));
  for (const auto& input : relayed[0].inputs) {
    // With no decoys the ring is just the real output.
    EXPECT_EQ(1u, std::get<KeyInput>(input).keyOffsets.size());
  }
}

TEST_F(PaymentChainTest, theNodesFailureToGiveDecoysReachesTheCallerAndStoresNothing) {
  const std::error_code networkError = make_error_code(error::NodeErrorCode::NetworkError);
  node.failNext("getRandomOutsByAmounts", networkError);
  try {
    wallet->transfer(payment(250, 3));
    ADD_FAILURE() << "the node gave no decoys";
  } catch (const std::system_error& failure) {
    // The node's code must arrive unchanged, not replaced by a wallet error, so that the caller
    // can tell the cause.
    EXPECT_EQ(networkError, failure.code());
  }
  EXPECT_EQ(1u, node.callCount("getRandomOutsByAmounts"));
  // The one transaction is the payment received in SetUp. The request failed before anything was
  // stored, so there is no event to announce either.
  EXPECT_EQ(1u, wallet->getTransactionCount());
  EXPECT_TRUE(node.relayedTransactions().empty());
  EXPECT_TRUE(wallet->takeEvents().empty());
  EXPECT_TRUE(logger.has(Logging::ERROR, "Failed to get random outputs: "));

  // The next request asks again and goes through.
  const size_t index = wallet->transfer(payment(250, 3));
  // The failed attempt used up no index: the received payment is 0 and this one is 1.
  EXPECT_EQ(1u, index);
  EXPECT_EQ(1u, offerRelayed().size());
}

TEST_F(PaymentChainTest, exactlyTheSizeLimitPassesAndOneByteLessFails) {
  // One output of 10000 and no change: the same transaction size every time.
  TransferRequest request;
  // The second address owns one output of 10000, and 9990 plus the fee of 10 consumes it exactly.
  // With no choice of inputs and no change, the size can be tested to the byte.
  request.sourceAddresses = {secondAddress};
  request.destinations = {{stranger, 10000 - FEE}};
  request.fee = FEE;
  // Estimating builds the transaction but neither stores nor relays it, as the checks below
  // confirm.
  const size_t size = wallet->estimateTransactionSize(request);
  EXPECT_EQ(size, wallet->estimateTransactionSize(request));
  // The received payment only.
  EXPECT_EQ(1u, wallet->getTransactionCount());
  EXPECT_TRUE(node.relayedTransactions().empty());

  // The limit is inclusive: a transaction of exactly this size is accepted, and one byte less in
  // the limit is enough to refuse it.
  wallet->setMaxTransactionSize(size);
  EXPECT_FALSE(wallet->isTransactionTooLarge(request));
  wallet->setMaxTransactionSize(size - 1);
  EXPECT_TRUE(wallet->isTransactionTooLarge(request));
  expectWalletError([&] { wallet->transfer(request); }, error::TRANSACTION_SIZE_TOO_BIG,
                    walletErrorMessage(error::TRANSACTION_SIZE_TOO_BIG));
  EXPECT_EQ(1u, wallet->getTransactionCount());
  EXPECT_TRUE(wallet->takeEvents().empty());
  EXPECT_TRUE(logger.has(Logging::ERROR, "Transaction is too big. Transaction hash "));

  wallet->setMaxTransactionSize(size);
  // The address has no other output, so this success also shows that the refused attempt did not
  // keep its input reserved.
  size_t index = wallet->transfer(request);
  std::vector<Transaction> relayed = offerRelayed();
  ASSERT_EQ(1u, relayed.size());
  // The estimate must equal the serialized size of the real transaction, not merely come close to
  // it.
  EXPECT_EQ(size, makeBinaryArray(relayed[0]).size());
  EXPECT_EQ(WalletTransactionState::SUCCEEDED, wallet->getTransaction(index).state);
}

TEST_F(PaymentChainTest, aRelayFailureLeavesAFailedTransactionAndFreesItsOutputs) {
  const std::error_code networkError = make_error_code(error::NodeErrorCode::NetworkError);
  node.failNext("relayTransaction", networkError);
  // 59990 and the fee need 60000 of the address's 61602. If the failed attempt kept its inputs, at
  // most 1602 would remain and the second transfer below could not be paid.
  TransferRequest request = payment(60000 - FEE, 2);
  try {
    wallet->transfer(request);
    ADD_FAILURE() << "the relay failed";
  } catch (const std::system_error& failure) {
    EXPECT_EQ(networkError, failure.code());
  }
  // Unlike a failure to get decoys, this one comes after the transaction was stored, so it stays
  // in the list as FAILED with its transfers readable.
  ASSERT_EQ(2u, wallet->getTransactionCount());
  WalletTransaction failed = wallet->getTransaction(size_t(1));
  EXPECT_EQ(WalletTransactionState::FAILED, failed.state);
  EXPECT_EQ(stranger, wallet->getTransactionTransfer(1, 0).address);
  EXPECT_EQ(static_cast<int64_t>(60000 - FEE), wallet->getTransactionTransfer(1, 0).amount);
  auto events = wallet->takeEvents();
  ASSERT_LE(2u, events.size());
  EXPECT_EQ(std::make_pair(WalletEventKind::TRANSACTION_ADDED, size_t(1)), events[0]);
  EXPECT_EQ(std::make_pair(WalletEventKind::TRANSACTION_CHANGED, size_t(1)), events[1]);
  // The container must forget the transaction as well, since it is the container's unconfirmed
  // entry that keeps the outputs from being spent.
  EXPECT_TRUE(unconfirmedOf(0).empty());
  EXPECT_TRUE(logger.has(Logging::ERROR, "Failed to relay transaction: "));
  EXPECT_FALSE(wallet->isFusionTransaction(1));

  // All of the money was in the failed one; it is spendable again.
  size_t index = wallet->transfer(request);
  EXPECT_EQ(2u, index);
  EXPECT_EQ(1u, offerRelayed().size());
  EXPECT_EQ(std::vector<Crypto::Hash>{wallet->getTransaction(index).hash}, unconfirmedOf(0));
}

// Follows one delayed transaction through a failed and a successful commit and another through a
// rollback, checking after each step the state, the delayed list and the container.
TEST_F(PaymentChainTest, delayedTransactionsCommitOnceAndRollBack) {
  const size_t delayed = wallet->makeTransaction(payment(500, 3));
  EXPECT_EQ(WalletTransactionState::CREATED, wallet->getTransaction(delayed).state);
  EXPECT_EQ(std::vector<size_t>{delayed}, wallet->getDelayedTransactionIds());
  EXPECT_TRUE(node.relayedTransactions().empty());
  // Nothing has been relayed, yet the container already counts the transaction as unconfirmed,
  // which reserves its outputs until commit or rollback.
  EXPECT_EQ(std::vector<Crypto::Hash>{wallet->getTransaction(delayed).hash}, unconfirmedOf(0));
  EXPECT_TRUE(logger.has(Logging::INFO, "Delayed transaction created, ID " + std::to_string(delayed)));
  auto events = wallet->takeEvents();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(std::make_pair(WalletEventKind::TRANSACTION_ADDED, delayed), events[0]);

  const std::error_code networkError = make_error_code(error::NodeErrorCode::NetworkError);
  node.failNext("relayTransaction", networkError);
  try {
    wallet->commitTransaction(delayed);
    ADD_FAILURE() << "the relay failed";
  } catch (const std::system_error& failure) {
    EXPECT_EQ(networkError, failure.code());
  }
  // A failed relay during commit leaves the transaction CREATED and delayed, so it can be tried
  // again; in transfer the same failure ends as FAILED.
  EXPECT_EQ(WalletTransactionState::CREATED, wallet->getTransaction(delayed).state);
  EXPECT_EQ(std::vector<size_t>{delayed}, wallet->getDelayedTransactionIds());

  wallet->commitTransaction(delayed);
  EXPECT_EQ(WalletTransactionState::SUCCEEDED, wallet->getTransaction(delayed).state);
  EXPECT_TRUE(wallet->getDelayedTransactionIds().empty());
  // Two commits produced one relayed transaction, because the node does not list the attempt that
  // failed.
  EXPECT_EQ(1u, offerRelayed().size());
  expectWalletError([&] { wallet->commitTransaction(delayed); }, error::TX_TRANSFER_IMPOSSIBLE,
                    walletErrorMessage(error::TX_TRANSFER_IMPOSSIBLE));
  expectWalletError([&] { wallet->rollbackTransaction(delayed); }, error::TX_CANCEL_IMPOSSIBLE,
                    walletErrorMessage(error::TX_CANCEL_IMPOSSIBLE));
  EXPECT_TRUE(logger.has(Logging::ERROR, "Failed to commit transaction: bad transaction state. Transaction index " +
                                             std::to_string(delayed) + ", state SUCCEEDED (0)"));

  const size_t withdrawn = wallet->makeTransaction(payment(700, 3));
  wallet->rollbackTransaction(withdrawn);
  EXPECT_TRUE(wallet->getDelayedTransactionIds().empty());
  // The rollback takes just its own transaction out of the container; the committed one is still
  // waiting for a block.
  EXPECT_EQ(std::vector<Crypto::Hash>{wallet->getTransaction(delayed).hash}, unconfirmedOf(0));
  // A withdrawn transaction is refused at once, without waiting for the CANCELLED state, which
  // arrives later.
  expectWalletError([&] { wallet->commitTransaction(withdrawn); }, error::TX_TRANSFER_IMPOSSIBLE,
                    walletErrorMessage(error::TX_TRANSFER_IMPOSSIBLE));
  expectWalletError([&] { wallet->rollbackTransaction(withdrawn); }, error::TX_CANCEL_IMPOSSIBLE,
                    walletErrorMessage(error::TX_CANCEL_IMPOSSIBLE));
  EXPECT_TRUE(node.relayedTransactions().size() == 1);
  // The synchronizer's report that it is gone cancels it.
  EXPECT_TRUE(waitFor([&] { return wallet->getTransaction(withdrawn).state == WalletTransactionState::CANCELLED; }));

  // The count is the first index past the end.
  expectWalletError([&] { wallet->commitTransaction(wallet->getTransactionCount()); }, error::INDEX_OUT_OF_RANGE,
                    walletErrorMessage(error::INDEX_OUT_OF_RANGE));
  // The received payment was never delayed.
  const size_t received = 0;
  ASSERT_TRUE(wallet->getTransaction(received).totalAmount > 0);
  expectWalletError([&] { wallet->commitTransaction(received); }, error::TX_TRANSFER_IMPOSSIBLE,
                    walletErrorMessage(error::TX_TRANSFER_IMPOSSIBLE));
  expectWalletError([&] { wallet->rollbackTransaction(received); }, error::TX_CANCEL_IMPOSSIBLE,
                    walletErrorMessage(error::TX_CANCEL_IMPOSSIBLE));
}

TEST_F(PaymentChainTest, fusionMergesOneBucketIntoTheDigitsOfItsSum) {
  const std::vector<std::string> sources = {firstAddress};
  // 16 outputs of 100 make bucket 2 ready; 2 of 1 are too few; 10000 is above the threshold.
  FusionEstimate estimate = wallet->estimate(1000, sources);
  // The estimate counts 16 + 2 + 6 = 24 outputs of the first address; an empty source list means
  // the whole wallet and adds the one output of the second.
  EXPECT_EQ(16u, estimate.fusionReadyCount);
  EXPECT_EQ(24u, estimate.totalOutputCount);
  EXPECT_EQ(25u, wallet->estimate(1000, {}).totalOutputCount);

  try {
    // The threshold has to be strictly above the dust threshold of 1, so 1 itself is refused and
    // 2, tried below, is accepted.
    wallet->createFusionTransaction(1, 0, sources, "");
    ADD_FAILURE() << "a threshold at the dust threshold";
  } catch (const std::runtime_error& failure) {
    EXPECT_EQ("Threshold must be greater than " + harness.parameters.formatAmount(uint64_t(1)), failure.what());
  }
  // The estimate used in FusionFittingTest puts twelve inputs at 214 + 12 * (112 + 68 * 35) =
  // 30118 bytes with 35 decoys and at 29302 with 34. The test expects the limit to lie between, as
  // the last call with 34 is not refused for its mixin.
  expectWalletError([&] { wallet->createFusionTransaction(1000, 35, sources, ""); }, error::MIXIN_COUNT_TOO_BIG,
                    walletErrorMessage(error::MIXIN_COUNT_TOO_BIG));
  // Two addresses and no named source leave the destination undecided. In the wallet of one
  // address in FusionFittingTest, the same empty arguments are accepted.
  expectWalletError([&] { wallet->createFusionTransaction(1000, 0, {}, ""); }, error::DESTINATION_ADDRESS_REQUIRED,
                    "Destination address is necessary: " + walletErrorMessage(error::DESTINATION_ADDRESS_REQUIRED));
  // One above the dust threshold is accepted; bucket 0 holds only the two dust outputs.
  EXPECT_EQ(WALLET_INVALID_TRANSACTION_ID, wallet->createFusionTransaction(2, 0, sources, ""));
  // Subtracting the received payment leaves nothing: having nothing to merge is reported by the
  // invalid ID and stores no transaction.
  EXPECT_EQ(0u, wallet->getTransactionCount() - 1);

  const size_t index = wallet->createFusionTransaction(1000, 3, sources, secondAddress);
  std::vector<Transaction> relayed = offerRelayed();
  ASSERT_EQ(1u, relayed.size());
  EXPECT_EQ(std::vector<uint64_t>(16, 100), inputAmounts(relayed[0]));
  // The merged sum is 16 * 100 = 1600 with no fee taken, and its decimal digits give the pieces
  // 600 and 1000.
  EXPECT_EQ((std::vector<uint64_t>{600, 1000}), outputAmounts(relayed[0]));
  for (const auto& input : relayed[0].inputs) {
    EXPECT_EQ(4u, std::get<KeyInput>(input).keyOffsets.size());
  }
  WalletTransaction fusion = wallet->getTransaction(index);
  EXPECT_EQ(0u, fusion.fee);
  EXPECT_EQ(WalletTransactionState::SUCCEEDED, fusion.state);
  // Stored without transfers: they come from the synchronizer's report.
  std::set<std::pair<std::string, int64_t>> transfers;
  for (size_t i = 0; i < wallet->getTransactionTransferCount(index); ++i) {
    TransactionTransfer transfer = wallet->getTransactionTransfer(index, i);
    transfers.emplace(transfer.address, transfer.amount);
  }
  EXPECT_EQ((std::set<std::pair<std::string, int64_t>>{{firstAddress, -1600}, {secondAddress, 1600}}), transfers);
  EXPECT_TRUE(wallet->isFusionTransaction(index));
  EXPECT_TRUE(logger.has(Logging::INFO, "Fusion transaction created and sent, ID " + std::to_string(index)));
  // The received payment has a fee.
  EXPECT_FALSE(wallet->isFusionTransaction(0));
  // Asking about transaction 0 just above is what put its answer in memory; the answer for the
  // sent fusion transaction is checked again after everything is forgotten.
  EXPECT_TRUE(wallet->remembersFusionAnswer(0));
  // Without the remembered answers (a wallet loaded again), the containers' view decides.
  wallet->forgetFusionAnswers();
  EXPECT_TRUE(wallet->isFusionTransaction(index));
  EXPECT_FALSE(wallet->isFusionTransaction(0));

  // Nothing left to merge, and 34 decoys still fit a fusion transaction of 12 inputs.
  EXPECT_EQ(WALLET_INVALID_TRANSACTION_ID, wallet->createFusionTransaction(1000, 34, sources, ""));
  EXPECT_TRUE(logger.has(Logging::WARNING, "Fusion transaction not created: nothing to optimize, threshold " +
                                               harness.parameters.formatAmount(uint64_t(1000))));
  // The sixteen outputs of 100 are spent, the two of 1 are too few, and those of 10000 exceed the
  // threshold.
  EXPECT_EQ(0u, wallet->estimate(1000, sources).fusionReadyCount);
}

}

// ---- the fitting loop of fusion transactions, on a chain of the fake node alone

// Ring members 2^28 or more apart take 5 bytes per offset, one more than the coin's estimate
// counts per decoy; with outputs of 10^17 a fusion transaction of the estimated largest input
// count then overshoots the size limit, and the loop has to drop inputs.
class FusionFittingTest : public ::testing::Test {
protected:
  // With these values limit() gives 172 + 42 + (112 + 680) * 20 = 16054 bytes. The amount of 10^17
  // divides into few pieces, so outputs hardly add to the size.
  static constexpr size_t OUTPUTS = 20;
  static constexpr uint16_t MIXIN = 10;
  static constexpr uint64_t AMOUNT = 100000000000000000ull;
  // Offsets are stored with 7 bits to a byte, so four bytes reach 2^28 - 1 and this distance is
  // the smallest that needs a fifth.
  static constexpr uint32_t SPACING = 1u << 28;

  // The limit at which the estimate allows exactly `OUTPUTS` inputs.
  static uint64_t limit() { return 4 * 43 + 42 + (112 + 68 * MIXIN) * OUTPUTS; }

  // Takes the place of SetUp because the minimum input count differs between the tests and must be
  // in the parameters before the node and the wallet see them.
  void start(uint64_t minimumInputCount) {
    parameters.emplace(CoinParametersBuilder(coinLogger)
                           .fusionTransactionMaxSize(limit())
                           .fusionTransactionMinInputCount(minimumInputCount)
                           .build());
    Crypto::PublicKey spendPublic;
    Crypto::SecretKey spendSecret;
    Crypto::generateKeys(spendPublic, spendSecret);
    KeyPair view;
    Crypto::generateKeys(view.publicKey, view.secretKey);

    std::vector<BlockShortEntry> blocks(1);
    blocks[0].blockHash = parameters->genesisBlockHash();
    for (uint32_t height = 1; height <= 4; ++height) {
      BlockShortEntry entry;
      // The hashes are invented, not computed from the contents. They need to differ from block to
      // block and to match the next block's previous hash.
      entry.blockHash.data[0] = static_cast<uint8_t>(height);
      entry.blockHash.data[1] = 0x77;
      entry.hasBlock = true;
      entry.block.majorVersion = 1;
      entry.block.timestamp = 1700000000 + height * 240;
      entry.block.previousBlockHash = blocks.back().blockHash;
      Transaction& base = entry.block.baseTransaction;
      base.version = 1;
      base.unlockTime = height + 10;
      base.inputs.push_back(BaseInput{height});
      Crypto::PublicKey key;
      Crypto::SecretKey ignored;
      Crypto::generateKeys(key, ignored);
      base.outputs.push_back(TransactionOutput{1000, KeyOutput{key}});
      Crypto::generateKeys(key, ignored);
      addPublicKeyToExtra(base.extra, key);
      // Every transaction served needs its global indexes, including base transactions that pay
      // nobody here; the height serves as a distinct index.
      node.setGlobalIndexes(CachedTransaction(Transaction(base)).getTransactionHash(), {height});
      if (height == 1) {
        TransactionPrefix prefix;
        prefix.version = 1;
        Crypto::PublicKey transactionPublic;
        Crypto::SecretKey transactionSecret;
        Crypto::generateKeys(transactionPublic, transactionSecret);
        addPublicKeyToExtra(prefix.extra, transactionPublic);
        KeyInput input;
        // The input exceeds the outputs by 1, which is the fee. Its reference and key image are
        // made up, as no core verifies this chain.
        input.amount = AMOUNT * OUTPUTS + 1;
        input.keyOffsets = {7};
        input.keyImage.data[0] = 9;
        prefix.inputs.push_back(input);
        Crypto::KeyDerivation derivation;
        ASSERT_TRUE(Crypto::generateKeyDerivation(view.publicKey, transactionSecret, derivation));
        std::vector<uint32_t> indexes;
        for (size_t i = 0; i < OUTPUTS; ++i) {
          Crypto::PublicKey outputKey;
          ASSERT_TRUE(Crypto::derivePublicKey(derivation, i, spendPublic, outputKey));
          prefix.outputs.push_back(TransactionOutput{AMOUNT, KeyOutput{outputKey}});
          // Above the decoys, 1.5 spacings past the highest one the ring takes.
          indexes.push_back(static_cast<uint32_t>(11 * SPACING + SPACING / 2 + i));
        }
        // Only a prefix exists, so the hash is made up. The indexes and the block entry must use
        // the same one, since it is what links them.
        Crypto::Hash hash = {};
        hash.data[0] = 0x55;
        node.setGlobalIndexes(hash, indexes);
        entry.transactions.push_back({hash, prefix});
      }
      blocks.push_back(std::move(entry));
    }
    node.setBlocks(std::move(blocks));
    std::vector<COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS_out_entry> decoys;
    // Eleven decoys at 1 to 11 times the spacing answer a request for ten and a spare, so
    // neighbouring ring members lie at least 2^28 apart.
    for (uint32_t k = 1; k <= MIXIN + 1u; ++k) {
      Crypto::PublicKey key;
      Crypto::SecretKey ignored;
      Crypto::generateKeys(key, ignored);
      decoys.push_back({k * SPACING, key});
    }
    // The decoys are copied into the callback because it is still called after start has returned.
    node.setRandomOutputsAnswer([decoys](const std::vector<uint64_t>& amounts, uint16_t, RandomOutputs& result) {
      for (uint64_t amount : amounts) {
        result.push_back({amount, decoys});
      }
      return std::error_code();
    });
    initialize(node);

    wallet = std::make_unique<PaymentWallet>(dispatcher, *parameters, node, logger, 1);
    wallet->initializeWithViewKey(directory.pathOf("wallet"), "pass", view.secretKey);
    wallet->createAddress(spendSecret);
    System::SleepTimer timer(dispatcher);
    // Allows up to about 30 seconds for synchronizing, sleeping on the dispatcher so that the
    // wallet can work; the assertion below reports a wait that ended too early.
    for (int i = 0; i < 3000 && wallet->getActualBalance() != AMOUNT * OUTPUTS; ++i) {
      timer.sleep(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(AMOUNT * OUTPUTS, wallet->getActualBalance());
  }

  void TearDown() override {
    if (wallet) {
      wallet->shutdown();
    }
  }

  Tests::RecordingLogger coinLogger;
  // Optional because the parameters are not known until start is called with the minimum input
  // count.
  std::optional<CoinParameters> parameters;
  System::Dispatcher dispatcher;
  FakeNode node;
  Tests::RecordingLogger logger;
  WalletTest::TemporaryDirectory directory;
  std::unique_ptr<PaymentWallet> wallet;
};

TEST_F(FusionFittingTest, inputsAreDroppedUntilTheTransactionFits) {
  start(12);
  // Confirms the premise: for 4 outputs and this mixin the coin's estimate really allows 20
  // inputs, so the first build uses all of them and has to be cut.
  ASSERT_EQ(OUTPUTS, parameters->approximateMaximumInputCount(limit(), 4, MIXIN));
  // The threshold of 10^18 lies above the outputs of 10^17, so they qualify. Source and
  // destination may stay empty because the wallet has one address.
  size_t index = wallet->createFusionTransaction(AMOUNT * 10, MIXIN, {}, "");
  ASSERT_NE(WALLET_INVALID_TRANSACTION_ID, index);
  std::vector<Transaction> relayed = node.relayedTransactions();
  ASSERT_EQ(1u, relayed.size());
  const size_t inputs = relayed[0].inputs.size();
  // The first build, of all 20, overshoots by about 10 bytes an input; one input less fits.
  EXPECT_EQ(OUTPUTS - 1, inputs) << "size " << makeBinaryArray(relayed[0]).size() << " of " << limit();
  EXPECT_LE(makeBinaryArray(relayed[0]).size(), limit());
  for (const auto& input : relayed[0].inputs) {
    EXPECT_EQ(MIXIN + 1u, std::get<KeyInput>(input).keyOffsets.size());
  }
  uint64_t sum = 0;
  for (const auto& input : relayed[0].inputs) {
    sum += std::get<KeyInput>(input).amount;
  }
  EXPECT_EQ(AMOUNT * inputs, sum);
  std::vector<uint64_t> pieces;
  for (const auto& output : relayed[0].outputs) {
    pieces.push_back(output.amount);
  }
  std::vector<uint64_t> expected;
  // The outputs must be recomputed when an input is dropped: 20 inputs make 2 * 10^18, a single
  // piece, while 19 make 1.9 * 10^18, that is 9 * 10^17 and 10^18.
  decomposeAmount(sum, 0, expected);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(expected, pieces);
}

TEST_F(FusionFittingTest, tooFewInputsLeftAfterFittingFails) {
  // The minimum is now 20, the number that overshoots the limit. Dropping one input leaves 19, too
  // few, so the wallet has to give up instead of relaying.
  start(OUTPUTS);
  try {
    wallet->createFusionTransaction(AMOUNT * 10, MIXIN, {}, "");
    ADD_FAILURE() << "no fusion transaction of the minimum input count fits";
  } catch (const std::runtime_error& failure) {
    EXPECT_STREQ("Unable to create fusion transaction", failure.what());
  }
  EXPECT_TRUE(node.relayedTransactions().empty());
  // The received payment is still the only entry, so the failed attempt stored nothing.
  EXPECT_EQ(1u, wallet->getTransactionCount());
  EXPECT_TRUE(logger.has(Logging::ERROR, "Unable to create fusion transaction"));
}
