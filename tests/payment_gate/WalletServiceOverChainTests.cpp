/*
 * Runs the wallet service against a real core, node and wallet engine held in one process, with a
 * double in place of the network. A test mines blocks by hand, lets the shared dispatcher run
 * until the wallets have caught up, and then checks balances, listings, payments, delayed and
 * fusion transactions, error order and log lines. Wallets learn of blocks and pool changes in
 * dispatcher contexts, so a result that depends on them has to be waited for. Service calls return
 * an error code, so ASSERT_FALSE around one means success.
 */
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "chain/BinaryConversions.h"
#include "chain/ChainSerialization.h"
#include "common/StringTools.h"
#include "core/CoreHarness.h"
#include "crypto/Keys.h"
#include "node_access/InProcessNode.h"
#include "node_access/InProcessNodeSupport.h"
#include "payment_gate/ServiceTestSupport.h"
#include "payment_gate/WalletService.h"
#include "payment_gate/WalletServiceErrorCategory.h"
#include "system/SleepTimer.h"
#include "system/SpawnGroup.h"
#include "wallet/WalletErrors.h"
#include "wallet/WalletGreen.h"

using namespace Quorvane;
using InProcessTest::FakeProtocolHandler;
using InProcessTest::Watchdog;
using PaymentService::RpcBlockTransactionHashes;
using PaymentService::RpcBlockTransactions;
using PaymentService::RpcTransactionRecord;
using PaymentService::WalletService;
using PaymentService::WalletServiceSettings;
using ServiceTest::RecordingLogger;
using ServiceTest::TemporaryFolder;

namespace {

const std::string kPassword = "chain-password-2024";
// Blocks are stamped 240 s apart within the last day, so that the difficulty stays 1 and the
// wallets, which scan from a day before an address was made, see every block.
constexpr uint64_t kSpacing = 240;

// The cast through unsigned char is needed because std::toupper is undefined for negative values,
// which a plain char can hold.
std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

// Two digits a byte, in lower case: the spelling the service uses for the hashes it returns, so
// the strings can be compared directly.
std::string hexOf(const Crypto::Hash& hash) {
  return Common::toHex(&hash, sizeof(hash));
}

// One container with its engine and service over the shared node.
struct Party {
  WalletServiceSettings settings;
  // Declared before the service, which is built on a reference to the engine; members are
  // destroyed in reverse order, so the engine outlives it even without close.
  std::unique_ptr<WalletGreen> wallet;
  std::unique_ptr<WalletService> service;
  std::string address;
};

// A core in memory at difficulty 1 with a node in the process over a protocol double that
// drops relays; the test thread runs the one dispatcher and mines the blocks itself. The
// payer and the payee are containers of their own, each with its service.
class ServiceOverChainTest : public ::testing::Test {
protected:
  // The first stamp lies 80000 s back. A block at height h is stamped 240 * h seconds later, so
  // height 10 lies 77600 s in the past, and about 333 blocks fit before the stamps pass the
  // present.
  ServiceOverChainTest() : firstTimestamp(Testing::currentTime() - 80000) {
    // Rewards that only fill the chain go to an address of no container.
    Crypto::SecretKey ignored;
    // The secret keys are thrown away, so these rewards stay out of both containers' balances and
    // histories.
    AccountAddress nobody;
    Crypto::generateKeys(nobody.spendPublicKey, ignored);
    Crypto::generateKeys(nobody.viewPublicKey, ignored);
    nobodyAddress = coin().formatAccountAddress(nobody);

    node = std::make_unique<InProcessNode>(*harness.core, protocol, harness.dispatcher);
    // Starts as a failure so that a callback that did not come before init returned is treated
    // like a failed start; the local it writes to is gone after the constructor.
    std::error_code initResult = make_error_code(std::errc::io_error);
    node->init([&](std::error_code result) { initResult = result; });
    if (initResult) {
      throw std::runtime_error("the node did not start: " + initResult.message());
    }
    open(payer, "payer.wallet");
    open(payee, "payee.wallet");
  }

  // Services and engines go first because they hold references to the node. The node is shut down
  // before it is destroyed, while the core, the protocol double and the dispatcher it refers to
  // are still alive as members.
  ~ServiceOverChainTest() override {
    close(payee);
    close(payer);
    node->shutdown();
    node.reset();
  }

  void open(Party& party, const std::string& name) {
    party.settings.containerFile = folder.pathOf(name);
    party.settings.containerPassword = kPassword;
    // Generation writes the container file, and start then opens that file with a fresh engine, so
    // the tests work on a loaded container and not on the one that was just created.
    if (!PaymentService::generateNewWallet(coin(), party.settings, logger, harness.dispatcher)) {
      throw std::runtime_error("no container made");
    }
    start(party);
  }

  void start(Party& party) {
    party.wallet = std::make_unique<WalletGreen>(harness.dispatcher, coin(), *node, logger, 1);
    // The engine is handed over for two parameters of the service. Both have to be the same
    // object, or payments and fusion would act on different containers.
    party.service = std::make_unique<WalletService>(coin(), harness.dispatcher, *node, *party.wallet, *party.wallet,
                                                    party.settings, logger);
    party.service->init();
    std::vector<std::string> addresses;
    // Left of the || a set error code means failure, and right of it a container without addresses
    // is refused as well, which makes the access to element 0 valid.
    if (party.service->getAddresses(addresses) || addresses.empty()) {
      throw std::runtime_error("no address");
    }
    party.address = addresses[0];
  }

  void close(Party& party) {
    // The service refers to the engine, so it has to go first. Resetting an empty pointer does
    // nothing, so a party closed twice is no problem.
    party.service.reset();
    party.wallet.reset();
  }

  const CoinParameters& coin() const { return harness.parameters; }

  // Mines count blocks paying the address, with whatever the pool holds.
  void mine(const std::string& address, uint32_t count = 1) {
    // An ASSERT inside a helper returns from the helper alone. The test is marked as failed but
    // carries on after the call to mine.
    AccountAddress account;
    ASSERT_TRUE(coin().parseAccountAddress(address, account)) << address;
    for (uint32_t i = 0; i < count; ++i) {
      BlockTemplate block;
      uint64_t difficulty = 0;
      uint32_t height = 0;
      // The template is fetched anew in each round because the block just added changed the top
      // and emptied its transactions from the pool. The height it reports is the index the new
      // block will have.
      ASSERT_TRUE(harness.core->getBlockTemplate(block, account, {}, difficulty, height));
      // No nonce is searched for, which works only while the difficulty is 1. A change in the
      // spacing of the stamps that raised it would show up here first.
      ASSERT_EQ(difficulty, 1u);
      block.timestamp = firstTimestamp + kSpacing * height;
      std::error_code result = harness.core->submitBlock(makeBinaryArray(block));
      ASSERT_EQ(result, make_error_code(error::AddBlockErrorCode::ADDED_TO_MAIN_CHAIN)) << result.message();
      // The network has seen what the core holds: a known count above the local one would keep
      // the wallets' synchronizers going over the chain instead of the pool.
      protocol.raiseObservedHeight(chainBlockCount());
    }
  }

  // Indexes start at 0, so a chain with the genesis block alone has top index 0 and count 1.
  uint32_t chainBlockCount() const { return harness.core->getTopBlockIndex() + 1; }

  // Lets the dispatcher run (the node, the synchronizers, the refresh contexts) until the
  // condition holds; false after the limit.
  bool waitUntil(const std::function<bool()>& condition) {
    // The 60 s bound one wait; the fixture's watchdog bounds a whole test at 240 s. A condition
    // has to have no lasting effect, since it may be evaluated many times.
    return InProcessTest::waitFor(harness.dispatcher, condition, std::chrono::seconds(60));
  }

  bool caughtUp(Party& party) {
    // The chain's count is read again at each evaluation. Being caught up says that the engine has
    // the blocks, not that the service's index has their transactions, so tests wait for the index
    // separately.
    return waitUntil([&] { return party.wallet->getBlockCount() == chainBlockCount(); });
  }

  // A failing call is recorded by the EXPECT and answers 0, so a comparison with 0 is meaningful
  // only together with that check.
  uint64_t available(Party& party) {
    uint64_t actual = 0;
    uint64_t locked = 0;
    EXPECT_FALSE(party.service->getBalance(actual, locked));
    return actual;
  }

  uint64_t locked(Party& party) {
    uint64_t actual = 0;
    uint64_t pending = 0;
    EXPECT_FALSE(party.service->getBalance(actual, pending));
    return pending;
  }

  // The hashes of every transaction of the container in the chain, block by block.
  std::vector<std::string> confirmedHashes(Party& party) {
    std::vector<RpcBlockTransactionHashes> blocks;
    // Index 0 with the full block count covers the chain. Blocks without a transaction of the
    // container are not listed, so the flat result holds just the container's own, in chain order.
    EXPECT_FALSE(party.service->getTransactionHashes({}, 0, chainBlockCount(), "", blocks));
    std::vector<std::string> hashes;
    for (const auto& block : blocks) {
      hashes.insert(hashes.end(), block.transactionHashes.begin(), block.transactionHashes.end());
    }
    return hashes;
  }

  // Rewards to the payer, unlocked; returns once the payer can spend them.
  void fundPayer(uint32_t rewards = 2) {
    // The rewards come first and the filler blocks after them, as many as the unlock window, so
    // that the last reward unlocks too.
    mine(payer.address, rewards);
    mine(nobodyAddress, static_cast<uint32_t>(coin().minedMoneyUnlockWindow()));
    // Both halves are needed: locked is also 0 before the wallet has seen any reward, and the hash
    // count alone says nothing about unlocking. The count is compared for equality, so the payer
    // must have no transactions before this call.
    ASSERT_TRUE(waitUntil([&] { return confirmedHashes(payer).size() == rewards && locked(payer) == 0; }));
    ASSERT_GT(available(payer), 0u);
  }

  PaymentService::SendTransactionRequest paymentTo(const std::string& address, uint64_t amount,
                                                   size_t destinations = 1) {
    PaymentService::SendTransactionRequest request;
    // The amount goes to the same address once per destination, not divided: 30 with 8
    // destinations sends 240 plus the fee.
    for (size_t i = 0; i < destinations; ++i) {
      request.transfers.push_back({address, amount});
    }
    request.fee = coin().minimumFee();
    request.anonymity = 0;
    return request;
  }

  // Declared first, so it is built before the other members and destroyed after them, and its time
  // limit also covers the start and the end of the fixture.
  Watchdog watchdog{std::chrono::seconds(240)};
  // The harness stands before the node and the parties because they keep references to its core
  // and dispatcher; moving it below them would destroy it too early.
  Testing::CoreHarness harness;
  FakeProtocolHandler protocol;
  RecordingLogger logger;
  TemporaryFolder folder;
  uint64_t firstTimestamp;
  std::string nobodyAddress;
  std::unique_ptr<InProcessNode> node;
  Party payer;
  Party payee;
};

TEST_F(ServiceOverChainTest, balanceOfTheWalletAndOfTheAddressAfterAReward) {
  // A second address in the same container tells the balance of one address from that of the
  // wallet: the reward must show under the first and leave this one at 0.
  std::string second;
  ASSERT_FALSE(payer.service->createAddress(second));
  mine(payer.address);
  ASSERT_TRUE(waitUntil([&] { return locked(payer) > 0; }));
  uint64_t reward = locked(payer);
  EXPECT_EQ(available(payer), 0u);
  // Starts at 1, so that the 0 expected below must have been written by the call.
  uint64_t actual = 1;
  uint64_t pending = 0;
  ASSERT_FALSE(payer.service->getBalance(payer.address, actual, pending));
  EXPECT_EQ(actual, 0u);
  EXPECT_EQ(pending, reward);
  ASSERT_FALSE(payer.service->getBalance(second, actual, pending));
  EXPECT_EQ(actual, 0u);
  EXPECT_EQ(pending, 0u);

  // The reward unlocks once the chain has grown past its unlock window.
  mine(nobodyAddress, static_cast<uint32_t>(coin().minedMoneyUnlockWindow()));
  // Waiting for the exact reward, not just for something above 0, also shows that nothing was lost
  // when the amount moved from locked to available.
  ASSERT_TRUE(waitUntil([&] { return available(payer) == reward; })) << available(payer);
  EXPECT_EQ(locked(payer), 0u);
  ASSERT_FALSE(payer.service->getBalance(payer.address, actual, pending));
  EXPECT_EQ(actual, reward);
  EXPECT_EQ(pending, 0u);
  ASSERT_FALSE(payer.service->getBalance(second, actual, pending));
  EXPECT_EQ(actual, 0u);

  uint32_t blockCount = 0;
  uint32_t known = 0;
  uint32_t peers = 0;
  std::string last;
  // The balance can be right before the engine has taken in the newest blocks, so the status is
  // read only after the counts agree.
  ASSERT_TRUE(caughtUp(payer));
  ASSERT_FALSE(payer.service->getStatus(blockCount, known, last, peers));
  EXPECT_EQ(blockCount, chainBlockCount());
  EXPECT_EQ(last, hexOf(harness.core->getTopBlockHash()));
}

TEST_F(ServiceOverChainTest, theIndexIsFedAgainAfterAReplacement) {
  // Three rewards give the index three entries to lose and to find again.
  mine(payer.address, 3);
  ASSERT_TRUE(waitUntil([&] { return confirmedHashes(payer).size() == 3; }));
  std::vector<std::string> hashes = confirmedHashes(payer);
  size_t index = 0;
  for (const auto& hash : hashes) {
    EXPECT_TRUE(payer.service->findTransaction(hash, index)) << hash;
  }

  // The keys have to be read before the replacement, because the new container starts without the
  // old address and could not give up its spend key.
  std::string view;
  std::string spendPublic;
  std::string spendSecret;
  ASSERT_FALSE(payer.service->getViewKey(view));
  ASSERT_FALSE(payer.service->getSpendKeys(payer.address, spendPublic, spendSecret));
  // The same view key is passed back in, so together with the old spend key it yields the same
  // address later. The old hashes must be gone at once, without a wait.
  ASSERT_FALSE(payer.service->replaceWithNewWallet(view));
  for (const auto& hash : hashes) {
    EXPECT_FALSE(payer.service->findTransaction(hash, index)) << hash;
  }

  // The same spend key in the new container finds the rewards again, and the index with it.
  std::string again;
  // The index fills while the synchronizer goes over the chain again, in other dispatcher
  // contexts, hence the wait for the three hashes.
  ASSERT_FALSE(payer.service->createAddress(spendSecret, again));
  EXPECT_EQ(again, payer.address);
  ASSERT_TRUE(waitUntil([&] {
    return std::all_of(hashes.begin(), hashes.end(),
                       [&](const std::string& hash) { return payer.service->findTransaction(hash, index); });
  }));
  // Keys passed through three service calls by now, and neither may appear in any recorded log
  // line.
  EXPECT_FALSE(logger.hasAnywhere(spendSecret));
  EXPECT_FALSE(logger.hasAnywhere(view));
}

// Coinbase transactions of the payer, in blocks that also hold none of the container.
TEST_F(ServiceOverChainTest, rangeFormsAndFilters) {
  std::string second;
  ASSERT_FALSE(payer.service->createAddress(second));
  // Gives blocks 1 and 3 to the payer and block 2 to the payee. With the genesis block at index 0
  // the chain counts 4 blocks.
  mine(payer.address);
  mine(payee.address);
  mine(payer.address);
  ASSERT_TRUE(caughtUp(payer));
  // The engine having the blocks is not enough, since the listings below come from the service's
  // index, which is fed by a context of its own.
  ASSERT_TRUE(waitUntil([&] { return confirmedHashes(payer).size() == 2; }));
  const std::string block1 = hexOf(harness.core->getBlockHashByIndex(1));
  const std::string block3 = hexOf(harness.core->getBlockHashByIndex(3));
  const std::string somePaymentId(64, 'a');

  // One row describes a call in one of its two forms: byHash picks blockHash or firstBlockIndex as
  // the start, and the other field is not used. An empty result means success, and blocks is
  // compared only then.
  struct Case {
    const char* name;
    std::vector<std::string> addresses;
    bool byHash;
    std::string blockHash;
    uint32_t firstBlockIndex;
    uint32_t blockCount;
    std::string paymentId;
    std::error_code result;
    // Per listed block: its index and how many transactions it keeps.
    std::vector<std::pair<uint32_t, size_t>> blocks;
  };
  const std::error_code notFound = make_error_code(error::WalletServiceError::OBJECT_NOT_FOUND);
  // A count past the end is cut to the chain: 0 with 10 covers indexes 0 to 3. From block 1 with
  // count 2 the range is 1 and 2, and since block 2 holds nothing of the container just 1 is
  // listed. Index 4 equals the block count and is already outside.
  std::vector<Case> cases = {
      {"whole chain", {}, false, "", 0, 10, "", {}, {{1, 1}, {3, 1}}},
      {"the payer's address", {payer.address}, false, "", 0, 10, "", {}, {{1, 1}, {3, 1}}},
      // The blocks hold a transaction of the container that fails the filter: listed empty.
      {"another address of the container", {second}, false, "", 0, 10, "", {}, {{1, 0}, {3, 0}}},
      {"an address of another container", {payee.address}, false, "", 0, 10, "", {}, {{1, 0}, {3, 0}}},
      {"a payment id that no transaction has", {}, false, "", 0, 10, somePaymentId, {}, {{1, 0}, {3, 0}}},
      {"by block hash", {}, true, block1, 0, 2, "", {}, {{1, 1}}},
      {"by block hash in upper case", {}, true, upper(block3), 0, 1, "", {}, {{3, 1}}},
      {"a block of the other container only", {}, false, "", 2, 1, "", {}, {}},
      {"count 0", {}, false, "", 0, 0, "", notFound, {}},
      {"index at the block count", {}, false, "", 4, 1, "", notFound, {}},
      // The empty block hash of a request picks the index form with the record's default index.
      {"no index given", {}, false, "", 4294967295u, 1, "", notFound, {}},
      {"unknown block hash", {}, true, std::string(64, '0'), 0, 1, "", notFound, {}},
  };
  for (const auto& item : cases) {
    // Both lists are asked for with the same arguments, so that the hash listing and the record
    // listing can be checked against each other as well as against the row.
    std::vector<RpcBlockTransactionHashes> hashes;
    std::vector<RpcBlockTransactions> records;
    std::error_code hashResult;
    std::error_code recordResult;
    if (item.byHash) {
      hashResult =
          payer.service->getTransactionHashes(item.addresses, item.blockHash, item.blockCount, item.paymentId, hashes);
      recordResult =
          payer.service->getTransactions(item.addresses, item.blockHash, item.blockCount, item.paymentId, records);
    } else {
      hashResult = payer.service->getTransactionHashes(item.addresses, item.firstBlockIndex, item.blockCount,
                                                       item.paymentId, hashes);
      recordResult = payer.service->getTransactions(item.addresses, item.firstBlockIndex, item.blockCount,
                                                    item.paymentId, records);
    }
    EXPECT_EQ(hashResult, item.result) << item.name;
    EXPECT_EQ(recordResult, item.result) << item.name;
    // After an error the lists carry no meaning, so the row ends here.
    if (item.result) {
      continue;
    }
    // The sizes are asserted, not expected, because the loop below indexes all three lists by the
    // row's length.
    ASSERT_EQ(hashes.size(), item.blocks.size()) << item.name;
    ASSERT_EQ(records.size(), item.blocks.size()) << item.name;
    for (size_t i = 0; i < item.blocks.size(); ++i) {
      const std::string blockHash = hexOf(harness.core->getBlockHashByIndex(item.blocks[i].first));
      EXPECT_EQ(hashes[i].blockHash, blockHash) << item.name;
      EXPECT_EQ(records[i].blockHash, blockHash) << item.name;
      ASSERT_EQ(hashes[i].transactionHashes.size(), item.blocks[i].second) << item.name;
      ASSERT_EQ(records[i].transactions.size(), item.blocks[i].second) << item.name;
      for (size_t t = 0; t < records[i].transactions.size(); ++t) {
        const RpcTransactionRecord& record = records[i].transactions[t];
        EXPECT_EQ(record.transactionHash, hashes[i].transactionHashes[t]) << item.name;
        EXPECT_EQ(record.blockIndex, item.blocks[i].first) << item.name;
        EXPECT_TRUE(record.isBase) << item.name;
        // A reward carries no payment id.
        EXPECT_EQ(record.paymentId, "") << item.name;
        EXPECT_GT(record.amount, 0) << item.name;
        // A reward goes to one address in full, so its single transfer equals the amount of the
        // record.
        ASSERT_EQ(record.transfers.size(), 1u) << item.name;
        EXPECT_EQ(record.transfers[0].address, payer.address) << item.name;
        EXPECT_EQ(record.transfers[0].amount, record.amount) << item.name;
      }
    }
  }

  // One transaction by its hash, in either case.
  std::string reward = confirmedHashes(payer).at(0);
  RpcTransactionRecord record;
  ASSERT_FALSE(payer.service->getTransaction(upper(reward), record));
  EXPECT_EQ(record.transactionHash, reward);
  // The hashes come in chain order, so the first is the reward in block 1.
  EXPECT_EQ(record.blockIndex, 1u);
  // The extra is hex text with two digits to a byte, so an odd length would mean a cut value.
  EXPECT_EQ(record.extra.size() % 2, 0u);
  EXPECT_FALSE(record.extra.empty());
  EXPECT_EQ(payer.service->getTransaction(std::string(64, '1'), record), make_error_code(error::OBJECT_NOT_FOUND));
  logger.clear();
  // Dropping one digit leaves 63, which fails as a format before any lookup; 64 digits that match
  // nothing are reported as not found instead.
  EXPECT_EQ(payer.service->getTransaction(reward.substr(1), record),
            make_error_code(error::WalletServiceError::WRONG_HASH_FORMAT));
  EXPECT_TRUE(logger.has(Logging::WARNING, "Can't parse hash string " + reward.substr(1)));
  EXPECT_TRUE(logger.has(Logging::WARNING, "Error while getting transaction: "));

  // The stale entry shows that the call replaces the caller's list rather than adding to it.
  std::vector<std::string> unconfirmed = {"stale"};
  EXPECT_FALSE(payer.service->getUnconfirmedTransactionHashes({}, unconfirmed));
  EXPECT_TRUE(unconfirmed.empty());
  std::vector<std::string> delayed = {"stale"};
  EXPECT_FALSE(payer.service->getDelayedTransactionHashes(delayed));
  EXPECT_TRUE(delayed.empty());
}

// Requests with several faults answer the first one's code, after its own warning line.
TEST_F(ServiceOverChainTest, theFirstFaultDecides) {
  // The wallet needs one confirmed transaction for the last part, where a delete is tried on a
  // hash the index knows.
  mine(payer.address);
  ASSERT_TRUE(waitUntil([&] { return confirmedHashes(payer).size() == 1; }));
  const std::string badAddress = "VSTRnot-an-address";
  const std::string otherBad = "also-not-an-address";
  const std::string shortId(63, 'b');
  const std::string badHash = "xyz";
  // The call is kept as a function so that it runs inside the loop, after the log was cleared. Two
  // log lines are expected per row: warning for the check that failed and errorText for the
  // operation that gave up.
  struct Case {
    const char* name;
    std::function<std::error_code()> call;
    std::error_code result;
    std::string warning;
    std::string errorText;
  };
  const std::string gettingTransactions = "Error while getting transactions: ";
  const std::string sending = "Error while sending transaction: ";
  const std::string creating = "Error while creating delayed transaction: ";
  std::vector<RpcBlockTransactionHashes> hashes;
  std::vector<RpcBlockTransactions> records;
  std::vector<std::string> list;
  std::string hash;
  // Builds a request with a fault in any chosen part. Destinations get 100 each with the minimum
  // fee, so amounts and fee are not what is refused.
  auto request = [&](std::vector<std::string> sources, std::vector<std::string> destinations, std::string change,
                     std::string paymentId, std::string extra, uint32_t anonymity) {
    PaymentService::SendTransactionRequest made;
    made.addresses = std::move(sources);
    for (auto& destination : destinations) {
      made.transfers.push_back({destination, 100});
    }
    made.changeAddress = std::move(change);
    made.paymentId = std::move(paymentId);
    made.extra = std::move(extra);
    made.anonymity = anonymity;
    made.fee = coin().minimumFee();
    return made;
  };
  const auto badFormat = make_error_code(error::WalletServiceError::WRONG_PAYMENT_ID_FORMAT);
  const auto badAddressCode = make_error_code(error::BAD_ADDRESS);
  // For listings the order is addresses, payment id, block hash; for payments it is sources,
  // destinations, change address, payment id. Rows carry faults in later parts too: the first
  // payment row has a bad source, destination, change address, payment id and an extra of one
  // digit, and must name the source. The rows with one fault then show that the later checks
  // exist. Where warning and errorText are the same, no separate line for the check is expected.
  std::vector<Case> cases = {
      {"address before payment id and hash",
       [&] { return payer.service->getTransactionHashes({badAddress}, badHash, 1, shortId, hashes); }, badAddressCode,
       "Can't validate address " + badAddress, gettingTransactions},
      {"payment id before hash",
       [&] { return payer.service->getTransactionHashes({payer.address}, badHash, 1, shortId, hashes); }, badFormat,
       "Can't validate payment id: " + shortId, gettingTransactions},
      {"payment id with a non-hex digit",
       [&] { return payer.service->getTransactions({}, 0, 1, std::string(63, 'c') + "g", records); }, badFormat,
       "Can't validate payment id: ", gettingTransactions},
      {"hash last", [&] { return payer.service->getTransactions({}, badHash, 1, "", records); },
       make_error_code(error::WalletServiceError::WRONG_HASH_FORMAT), "Can't parse hash string " + badHash,
       gettingTransactions},
      {"unconfirmed with a bad address",
       [&] {
         return payer.service->getUnconfirmedTransactionHashes({payer.address, otherBad}, list);
       },
       badAddressCode, "Can't validate address " + otherBad, "Error while getting unconfirmed transaction hashes: "},
      {"sources before destinations",
       [&] {
         return payer.service->sendTransaction(request({badAddress}, {otherBad}, otherBad, shortId, "0", 1), hash);
       },
       badAddressCode, "Can't validate address " + badAddress, sending},
      {"destinations before the change address",
       [&] {
         return payer.service->sendTransaction(
             request({payer.address}, {payee.address, badAddress}, otherBad, shortId, "0", 1), hash);
       },
       badAddressCode, "Can't validate address " + badAddress, sending},
      {"the change address before the payment id",
       [&] { return payer.service->sendTransaction(request({}, {payee.address}, otherBad, shortId, "0", 1), hash); },
       badAddressCode, "Can't validate address " + otherBad, sending},
      {"a payment id of 63 digits",
       [&] { return payer.service->sendTransaction(request({}, {payee.address}, "", shortId, "", 1), hash); },
       make_error_code(error::BAD_PAYMENT_ID), sending, sending},
      {"an extra of odd length",
       [&] { return payer.service->sendTransaction(request({}, {payee.address}, "", "", "abc", 1), hash); },
       make_error_code(error::BAD_TRANSACTION_EXTRA), sending, sending},
      {"an extra of odd length, delayed",
       [&] { return payer.service->createDelayedTransaction(request({}, {payee.address}, "", "", "abc", 1), hash); },
       make_error_code(error::BAD_TRANSACTION_EXTRA), creating, creating},
      {"an extra with a non-hex digit, delayed",
       [&] { return payer.service->createDelayedTransaction(request({}, {payee.address}, "", "", "0g", 1), hash); },
       make_error_code(error::BAD_TRANSACTION_EXTRA), creating, creating},
      {"a delayed payment id of 63 digits",
       [&] { return payer.service->createDelayedTransaction(request({}, {payee.address}, "", shortId, "", 1), hash); },
       make_error_code(error::BAD_PAYMENT_ID), creating, creating},
      // 65539 would be sent with mixin 3 if it were cut to 16 bits.
      {"anonymity above 16 bits",
       [&] { return payer.service->sendTransaction(request({}, {payee.address}, "", "", "", 65539), hash); },
       make_error_code(error::MIXIN_COUNT_TOO_BIG), sending, sending},
      {"anonymity above 16 bits, delayed",
       [&] { return payer.service->createDelayedTransaction(request({}, {payee.address}, "", "", "", 65536), hash); },
       make_error_code(error::MIXIN_COUNT_TOO_BIG), creating, creating},
      {"send a delayed transaction by a bad hash", [&] { return payer.service->sendDelayedTransaction("12"); },
       make_error_code(error::WalletServiceError::WRONG_HASH_FORMAT), "Can't parse hash string 12",
       "Error while sending delayed transaction hashes: "},
      {"delete a delayed transaction by a bad hash", [&] { return payer.service->deleteDelayedTransaction("12"); },
       make_error_code(error::WalletServiceError::WRONG_HASH_FORMAT), "Can't parse hash string 12",
       "Error while deleting delayed transaction hashes: "},
  };
  // Remembered to show after the loop that no refused request left a transaction behind in the
  // container.
  size_t transactionsBefore = payer.wallet->getTransactionCount();
  for (const auto& item : cases) {
    // Without this a row could pass on a warning that an earlier row wrote.
    logger.clear();
    EXPECT_EQ(item.call(), item.result) << item.name;
    EXPECT_TRUE(logger.has(Logging::WARNING, item.warning)) << item.name;
    EXPECT_TRUE(logger.has(Logging::WARNING, item.errorText)) << item.name;
  }
  // The bad address of a later check is never looked at.
  logger.clear();
  payer.service->sendTransaction(request({badAddress}, {otherBad}, "", "", "", 1), hash);
  EXPECT_FALSE(logger.hasAnywhere("Can't validate address " + otherBad));
  EXPECT_EQ(payer.wallet->getTransactionCount(), transactionsBefore);
  // Nothing was relayed either, so a refusal happens before the node is asked to send anything.
  EXPECT_TRUE(protocol.takeBroadcasts().empty());

  // A well-formed hash that the index does not hold answers without a line of its own.
  logger.clear();
  EXPECT_EQ(payer.service->sendDelayedTransaction(std::string(64, 'd')),
            make_error_code(error::WalletServiceError::OBJECT_NOT_FOUND));
  // Upper case digits pass the format check, so this hash gets as far as the lookup and fails
  // there like the lower case one above.
  EXPECT_EQ(payer.service->deleteDelayedTransaction(std::string(64, 'D')),
            make_error_code(error::WalletServiceError::OBJECT_NOT_FOUND));
  EXPECT_FALSE(logger.has(Logging::WARNING, "delayed transaction"));
  // A transaction of the index that is not a delayed one is refused by the wallet engine.
  std::string reward = confirmedHashes(payer).at(0);
  EXPECT_TRUE(payer.service->deleteDelayedTransaction(upper(reward)));
  // The code must differ from the service's own "not found", which shows that the index did know
  // the hash, in upper case too, and that the refusal came from a later step.
  EXPECT_NE(payer.service->deleteDelayedTransaction(upper(reward)),
            make_error_code(error::WalletServiceError::OBJECT_NOT_FOUND));
  EXPECT_TRUE(logger.has(Logging::WARNING, "Error while deleting delayed transaction hashes: "));
}

// The counterpart of upper, for comparing ids and hashes with the lower case form that the service
// returns.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

TEST_F(ServiceOverChainTest, aPaymentWithAPaymentId) {
  // Leaves the payer with two rewards, which count again at the end of the test when its blocks
  // are listed.
  fundPayer();
  const uint64_t amount = 12345;
  const uint64_t fee = coin().minimumFee();
  // 64 digits, half in upper and half in lower case, so that the comparisons below show whether
  // the service brings an id to one spelling.
  const std::string paymentId = "0123456789ABCDEFFEDCBA98765432100123456789abcdeffedcba9876543210";
  PaymentService::SendTransactionRequest request = paymentTo(payee.address, amount);
  request.paymentId = paymentId;
  // Not used when a payment id is given.
  request.extra = "zz";
  std::string hash;
  ASSERT_FALSE(payer.service->sendTransaction(request, hash));
  ASSERT_EQ(hash.size(), 64u);
  EXPECT_EQ(hash, lower(hash));
  EXPECT_TRUE(logger.has(Logging::DEBUG, "Transaction " + hash + " has been sent"));
  // Taking the broadcasts also empties the double's list, so a later check counts from here.
  EXPECT_EQ(protocol.takeBroadcasts().size(), 1u);

  // Unconfirmed on the payer's side until the next block.
  std::vector<std::string> unconfirmed;
  ASSERT_FALSE(payer.service->getUnconfirmedTransactionHashes({}, unconfirmed));
  EXPECT_EQ(unconfirmed, std::vector<std::string>{hash});
  ASSERT_FALSE(payer.service->getUnconfirmedTransactionHashes({payer.address}, unconfirmed));
  EXPECT_EQ(unconfirmed, std::vector<std::string>{hash});
  // An address outside the container filters the pending payment out; the call still succeeds with
  // an empty list.
  ASSERT_FALSE(payer.service->getUnconfirmedTransactionHashes({nobodyAddress}, unconfirmed));
  EXPECT_TRUE(unconfirmed.empty());

  RpcTransactionRecord sent;
  ASSERT_FALSE(payer.service->getTransaction(hash, sent));
  EXPECT_EQ(sent.transactionHash, hash);
  // The payer's amount is what left the container: 12345 plus the fee, negative. Change that
  // returned to it does not count.
  EXPECT_EQ(sent.amount, -static_cast<int64_t>(amount + fee));
  EXPECT_EQ(sent.fee, fee);
  EXPECT_EQ(sent.paymentId, lower(paymentId));
  // The id sits in the extra as its 64 lower case digits behind a six digit prefix. The request's
  // own extra "zz" is not hex and would have been refused had it been read.
  EXPECT_NE(sent.extra.find("022100" + lower(paymentId)), std::string::npos) << sent.extra;
  // A pool transaction has no block yet, so its record carries this constant in place of an index.
  EXPECT_EQ(sent.blockIndex, WALLET_UNCONFIRMED_TRANSACTION_HEIGHT);
  EXPECT_FALSE(sent.isBase);
  // Summed because one payment may be split over several transfers to the same address.
  int64_t toPayee = 0;
  for (const auto& transfer : sent.transfers) {
    if (transfer.address == payee.address) {
      toPayee += transfer.amount;
    }
  }
  EXPECT_EQ(toPayee, static_cast<int64_t>(amount));

  mine(nobodyAddress);
  // Mining returns before the wallet has seen the block, so the pending list is polled until the
  // payment has left it.
  ASSERT_TRUE(waitUntil(
      [&] { return !payer.service->getUnconfirmedTransactionHashes({}, unconfirmed) && unconfirmed.empty(); }));
  ASSERT_FALSE(payer.service->getTransaction(hash, sent));
  // The newest block has the index count - 1, and it is the one that took the payment in.
  EXPECT_EQ(sent.blockIndex, chainBlockCount() - 1);

  // The payee finds it by its payment id, given in either case, and by its hash.
  std::vector<RpcBlockTransactions> blocks;
  // The payee has received nothing else, so one listed block is the complete answer. An error
  // during the wait counts as not yet.
  ASSERT_TRUE(waitUntil([&] {
    return !payee.service->getTransactions({}, 0, chainBlockCount(), paymentId, blocks) && blocks.size() == 1;
  }));
  ASSERT_EQ(blocks[0].transactions.size(), 1u);
  EXPECT_EQ(blocks[0].blockHash, hexOf(harness.core->getTopBlockHash()));
  const RpcTransactionRecord& received = blocks[0].transactions[0];
  EXPECT_EQ(received.transactionHash, hash);
  EXPECT_EQ(received.amount, static_cast<int64_t>(amount));
  EXPECT_EQ(received.fee, fee);
  EXPECT_EQ(received.paymentId, lower(paymentId));
  EXPECT_EQ(received.blockIndex, chainBlockCount() - 1);
  // Besides its own, the payee's record shows the amounts that no address of it accounts for.
  int64_t payeeShare = 0;
  for (const auto& transfer : received.transfers) {
    EXPECT_TRUE(transfer.address == payee.address || transfer.address.empty()) << transfer.address;
    // Transfers with an empty address are left out of the sum; they are amounts this container
    // cannot assign to an address of its own.
    payeeShare += transfer.address == payee.address ? transfer.amount : 0;
  }
  EXPECT_EQ(payeeShare, static_cast<int64_t>(amount));
  RpcTransactionRecord byHash;
  ASSERT_FALSE(payee.service->getTransaction(upper(hash), byHash));
  EXPECT_EQ(byHash.amount, received.amount);
  EXPECT_EQ(byHash.extra, received.extra);
  std::vector<RpcBlockTransactionHashes> hashes;
  // Range by hash, address filter and payment id combined: the block found above is the start,
  // with count 1, and the id is given in lower case this time.
  ASSERT_FALSE(payee.service->getTransactionHashes({payee.address}, blocks[0].blockHash, 1, lower(paymentId), hashes));
  ASSERT_EQ(hashes.size(), 1u);
  EXPECT_EQ(hashes[0].transactionHashes, std::vector<std::string>{hash});
  // The payer's reward blocks are listed too, empty under the payment id filter.
  ASSERT_FALSE(payer.service->getTransactionHashes({}, 0, chainBlockCount(), lower(paymentId), hashes));
  // Two reward blocks plus the payment's block make three. A filter empties a block's list but
  // does not remove the block, so a client must not take a listed block for a match.
  ASSERT_EQ(hashes.size(), 3u);
  EXPECT_TRUE(hashes[0].transactionHashes.empty());
  EXPECT_TRUE(hashes[1].transactionHashes.empty());
  EXPECT_EQ(hashes[2].transactionHashes, std::vector<std::string>{hash});
}

TEST_F(ServiceOverChainTest, delayedTransactionsAreSentOrDropped) {
  fundPayer();
  const uint64_t amount = 5000;
  std::string hash;
  ASSERT_FALSE(payer.service->createDelayedTransaction(paymentTo(payee.address, amount), hash));
  EXPECT_TRUE(logger.has(Logging::DEBUG, "Delayed transaction " + hash + " has been created"));
  // Creating the transaction builds and stores it without handing it to the network; the broadcast
  // must appear only after sendDelayedTransaction.
  EXPECT_TRUE(protocol.takeBroadcasts().empty());
  std::vector<std::string> delayed;
  ASSERT_FALSE(payer.service->getDelayedTransactionHashes(delayed));
  EXPECT_EQ(delayed, std::vector<std::string>{hash});
  // The refresh context enters it into the index when the dispatcher next runs it.
  size_t index = 0;
  // Sending looks the hash up in the index first, so going ahead before the entry exists would
  // answer "not found" for a transaction that the engine already holds.
  ASSERT_TRUE(waitUntil([&] { return payer.service->findTransaction(hash, index); }));

  ASSERT_FALSE(payer.service->sendDelayedTransaction(upper(hash)));
  // The log repeats the hash as the caller spelled it, here in upper case.
  EXPECT_TRUE(logger.has(Logging::DEBUG, "Delayed transaction " + upper(hash) + " has been sent"));
  EXPECT_EQ(protocol.takeBroadcasts().size(), 1u);
  ASSERT_FALSE(payer.service->getDelayedTransactionHashes(delayed));
  EXPECT_TRUE(delayed.empty());
  mine(nobodyAddress);
  RpcTransactionRecord received;
  // The payee may see the payment in the pool first, so the condition also asks for the block
  // index of the newest block.
  ASSERT_TRUE(waitUntil(
      [&] { return !payee.service->getTransaction(hash, received) && received.blockIndex == chainBlockCount() - 1; }));
  EXPECT_EQ(received.amount, static_cast<int64_t>(amount));

  // A second transaction of the same amount takes the other path: it is created and indexed alike,
  // then deleted and not sent.
  std::string second;
  ASSERT_FALSE(payer.service->createDelayedTransaction(paymentTo(payee.address, amount), second));
  ASSERT_TRUE(waitUntil([&] { return payer.service->findTransaction(second, index); }));
  ASSERT_FALSE(payer.service->deleteDelayedTransaction(upper(second)));
  EXPECT_TRUE(logger.has(Logging::DEBUG, "Delayed transaction " + upper(second) + " has been canceled"));
  ASSERT_FALSE(payer.service->getDelayedTransactionHashes(delayed));
  EXPECT_TRUE(delayed.empty());
  // Rolled back: the engine refuses it, the index still knows it.
  logger.clear();
  std::error_code again = payer.service->sendDelayedTransaction(second);
  // Some error is required but not which one; the next check rules out the index lookup as its
  // source.
  EXPECT_TRUE(again);
  EXPECT_NE(again, make_error_code(error::WalletServiceError::OBJECT_NOT_FOUND));
  EXPECT_TRUE(logger.has(Logging::WARNING, "Error while sending delayed transaction hashes: "));
  EXPECT_TRUE(protocol.takeBroadcasts().empty());
}

TEST_F(ServiceOverChainTest, fusionMergesManySmallOutputs) {
  fundPayer();
  // Two payments with 8 transfers of 30 give the payee 16 outputs and 480 in total. Fusion needs
  // many outputs below its threshold, and 30 is well below the 100 used later.
  const uint64_t small = 30;
  const size_t perPayment = 8;
  for (int payment = 0; payment < 2; ++payment) {
    std::string hash;
    ASSERT_FALSE(payer.service->sendTransaction(paymentTo(payee.address, small, perPayment), hash)) << payment;
    // The change becomes spendable once a block stands on the one that holds the payment.
    mine(nobodyAddress, 2);
    // The second payment needs spendable money, so the change of the first has to unlock before
    // the loop goes on.
    ASSERT_TRUE(waitUntil([&] { return locked(payer) == 0; })) << available(payer) << " " << locked(payer);
  }
  ASSERT_TRUE(waitUntil([&] { return available(payee) == 2 * perPayment * small && locked(payee) == 0; }))
      << available(payee) << " " << locked(payee);

  const uint64_t threshold = 100;
  const std::string badAddress = "VSTRbad";
  // Both counters start at 99, so that the 16 expected later cannot be a leftover.
  uint32_t ready = 99;
  uint32_t total = 99;
  std::string hash;
  // Discards the broadcasts of the two payments, so that the checks after the refusals and after
  // the fusion count just their own.
  protocol.takeBroadcasts();
  logger.clear();
  EXPECT_EQ(payee.service->estimateFusion(threshold, {payee.address, badAddress}, ready, total),
            make_error_code(error::BAD_ADDRESS));
  EXPECT_TRUE(logger.has(Logging::WARNING, "Can't validate address " + badAddress));
  EXPECT_TRUE(logger.has(Logging::WARNING, "Failed to estimate number of fusion outputs: "));
  EXPECT_EQ(payee.service->sendFusionTransaction(threshold, 0, {badAddress}, "", hash),
            make_error_code(error::BAD_ADDRESS));
  EXPECT_EQ(payee.service->sendFusionTransaction(threshold, 0, {}, badAddress, hash),
            make_error_code(error::BAD_ADDRESS));
  // 65536 is 2^16; cut to 16 bits it would turn into 0 and be accepted, so it has to be refused at
  // full width.
  EXPECT_EQ(payee.service->sendFusionTransaction(threshold, 65536, {}, "", hash),
            make_error_code(error::MIXIN_COUNT_TOO_BIG));
  EXPECT_TRUE(logger.has(Logging::WARNING, "Error while sending fusion transaction: "));
  EXPECT_TRUE(protocol.takeBroadcasts().empty());

  // No addresses means the whole container. The payee has one address, so naming it in the next
  // call gives the same 16.
  ASSERT_FALSE(payee.service->estimateFusion(threshold, {}, ready, total));
  EXPECT_EQ(ready, 2 * perPayment);
  EXPECT_EQ(total, 2 * perPayment);
  ASSERT_FALSE(payee.service->estimateFusion(threshold, {payee.address}, ready, total));
  EXPECT_EQ(ready, 2 * perPayment);

  ASSERT_FALSE(payee.service->sendFusionTransaction(threshold, 0, {}, payee.address, hash));
  EXPECT_TRUE(logger.has(Logging::DEBUG, "Fusion transaction " + hash + " has been sent"));
  EXPECT_EQ(protocol.takeBroadcasts().size(), 1u);
  mine(nobodyAddress, 2);
  // Still 480, because a fusion pays no fee and sends the money back to the payee's own address.
  // The wait covers the time in which the merged outputs are locked.
  ASSERT_TRUE(waitUntil([&] { return available(payee) == 2 * perPayment * small && locked(payee) == 0; }));
  ASSERT_FALSE(payee.service->estimateFusion(threshold, {}, ready, total));
  // The same money now sits in fewer outputs, and none of them qualifies for another fusion at
  // this threshold.
  EXPECT_EQ(ready, 0u);
  EXPECT_LT(total, 2 * perPayment);
  RpcTransactionRecord fused;
  ASSERT_FALSE(payee.service->getTransaction(hash, fused));
  EXPECT_EQ(fused.fee, 0u);
  // The amount is the change in the container's money; here what goes in comes back in full, so it
  // is 0.
  EXPECT_EQ(fused.amount, 0);
}

// An operation that waits on the node keeps the next one out until it has returned.
TEST_F(ServiceOverChainTest, aSecondOperationWaitsForAPaymentInProgress) {
  fundPayer();
  // Records who finishes first. Both contexts run on one thread, so the vector needs no lock.
  std::vector<std::string> order;
  std::string hash;
  std::vector<std::string> unconfirmed;
  System::SpawnGroup group(harness.dispatcher);
  group.spawn([&] {
    EXPECT_FALSE(payer.service->sendTransaction(paymentTo(payee.address, 4321), hash));
    order.push_back("send");
  });
  // This call starts while the payment waits on the node. Without the exclusion it would finish
  // first, with the order reversed and the payment possibly missing from its list.
  group.spawn([&] {
    EXPECT_FALSE(payer.service->getUnconfirmedTransactionHashes({}, unconfirmed));
    order.push_back("unconfirmed");
  });
  // Both lambdas write to locals by reference, so they must have ended before the results are
  // read.
  group.wait();
  EXPECT_EQ(order, (std::vector<std::string>{"send", "unconfirmed"}));
  EXPECT_EQ(unconfirmed, std::vector<std::string>{hash});
}

} // namespace

// Once synchronized with its peers, the protocol handler reports the top block index as the
// network's height, one below the node's block count. A wallet that has every block must then
// turn to the pool and see an incoming payment before it is mined, not go over the chain again
// and again.
TEST_F(ServiceOverChainTest, anIncomingPaymentShowsUnconfirmedOnceSynchronized) {
  fundPayer();
  ASSERT_TRUE(caughtUp(payee));
  // Mining left the observed height equal to the block count. This call sets it one lower, as the
  // next check confirms: with 20 blocks the node knows of 19 and holds 20.
  protocol.raiseObservedHeight(chainBlockCount() - 1);
  ASSERT_EQ(node->getKnownBlockCount() + 1, node->getLocalBlockCount());
  ASSERT_TRUE(waitUntil([&] { return payee.wallet->getBlockCount() == chainBlockCount(); }));
  // Lines about new blocks from the funding phase are normal; clearing here leaves just what the
  // wallets log once they are synchronized.
  logger.clear();

  std::string hash;
  ASSERT_FALSE(payer.service->sendTransaction(paymentTo(payee.address, 4321), hash));
  std::vector<std::string> unconfirmed;
  // No block is mined after the payment, so the payee can learn of it from the pool alone. If its
  // synchronizer stayed on the chain, this wait would run to its limit.
  ASSERT_TRUE(waitUntil([&] {
    return !payee.service->getUnconfirmedTransactionHashes({}, unconfirmed) &&
           unconfirmed == std::vector<std::string>{hash};
  })) << logger.linesWith("Blockchain updated");
  // Checked separately from the wait, since a synchronizer could pick up the payment and still
  // return to the chain between passes over the pool.
  EXPECT_FALSE(logger.hasAnywhere("Blockchain updated, resume blockchain synchronization"))
      << logger.linesWith("Blockchain updated");
}
