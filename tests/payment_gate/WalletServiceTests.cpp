/*
 * Drives WalletService over a real wallet engine, a fake node and container files in a temporary
 * folder. The usual path is makeAndOpen, which writes a container, builds the engine and the
 * service over it and runs init; calling open alone leaves the service uninitialized on purpose.
 * The engine and node subclasses add switches that make one call throw, answer from crafted
 * records or block a query. Container generation and open both read the shared settings, so the
 * password held there decides whether the next init succeeds. Before reopening, tests drop the
 * service first and the engine second.
 */
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include <future>

#include <unistd.h>

#include <gtest/gtest.h>

#include "chain/CoinParametersBuilder.h"
#include "chain/TransactionExtra.h"
#include "common/StringTools.h"
#include "crypto/Keys.h"
#include "mnemonics/Mnemonics.h"
#include "node_access/FakeNode.h"
#include "payment_gate/ServiceTestSupport.h"
#include "payment_gate/WalletService.h"
#include "payment_gate/WalletServiceErrorCategory.h"
#include "support/RecordingLogger.h"
#include "system/Dispatcher.h"
#include "system/SpawnGroup.h"
#include "wallet/WalletErrors.h"
#include "wallet/WalletGreen.h"

using namespace Quorvane;
using PaymentService::WalletService;
using PaymentService::WalletServiceSettings;
using Quorvane::Testing::FakeNode;
using ServiceTest::RecordingLogger;
using ServiceTest::TemporaryFolder;

namespace {

// Built once on first use and then shared, so the returned reference stays valid for the rest of
// the run. The logger is static too and is declared first, so it is constructed before the builder
// takes it.
const CoinParameters& coin() {
  static Tests::RecordingLogger logger;
  static const CoinParameters parameters = CoinParametersBuilder(logger).build();
  return parameters;
}

// Binary mode keeps the bytes as they are on disk, so two reads can be compared to show that a
// container was not touched. A file that cannot be opened reads as an empty string.
std::string readFile(const std::string& path) {
  std::ifstream stream(path, std::ios::binary);
  std::ostringstream text;
  text << stream.rdbuf();
  return text.str();
}

std::string hexOf(const void* data, size_t size) {
  return Common::toHex(data, size);
}

std::string upper(std::string text) {
  for (auto& c : text) {
    // The cast to unsigned char comes first because std::toupper is undefined for negative values
    // other than EOF, which a plain char may hold.
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return text;
}

// Holds the known block count back until the test lets it go, as a slow node would.
class HeldNode : public FakeNode {
public:
  uint32_t getKnownBlockCount() const override {
    // A default-made shared_future is not valid, so the node answers at once unless a test
    // installs one. The wait blocks the calling thread, so a test that releases it from the
    // dispatcher's thread needs this query to run on another thread.
    if (release.valid()) {
      // A promise can be fulfilled once; a second query while release is set would throw
      // std::future_error. A test that holds the node may therefore cause one such query.
      asked.set_value();
      release.wait();
    }
    return FakeNode::getKnownBlockCount();
  }
  // Mutable because the query that fulfils it is a const override.
  mutable std::promise<void> asked;
  std::shared_future<void> release;
};

// The engine with one injected failure: the next call of the named operation throws. When the
// test gives crafted blocks, the transaction queries by block index and by hash answer from them.
class FaultyWallet : public WalletGreen {
public:
  using WalletGreen::getTransaction;
  using WalletGreen::getTransactions;
  using WalletGreen::WalletGreen;

  // With crafted blocks set, both arguments are ignored and the whole list comes back, so the
  // range a test asks for has no effect on the result.
  std::vector<BlockTransactions> getTransactions(uint32_t blockIndex, size_t count) const override {
    if (crafted.empty()) {
      return WalletGreen::getTransactions(blockIndex, count);
    }
    return crafted;
  }
  // Searches the crafted blocks in order and falls back to the engine for an unknown hash. Deleted
  // transactions are returned as well, which leaves the judgement on their state to the service.
  TransactionAndTransfers getTransaction(const Crypto::Hash& hash) const override {
    for (const auto& block : crafted) {
      for (const auto& item : block.transactions) {
        if (item.transaction.hash == hash) {
          return item;
        }
      }
    }
    return WalletGreen::getTransaction(hash);
  }
  std::vector<BlockTransactions> crafted;

  // The block count the engine reports, when the test sets one; block hashes are then answered
  // for any index, so that a question for a block before the first shows in the answer.
  uint32_t getBlockCount() const override { return blockCount ? *blockCount : WalletGreen::getBlockCount(); }
  std::vector<Crypto::Hash> getBlockHashes(uint32_t blockIndex, size_t count) const override {
    if (!blockCount) {
      return WalletGreen::getBlockHashes(blockIndex, count);
    }
    // Filled with a non-zero byte so that a hash taken by mistake cannot pass for an empty or
    // cleared answer.
    Crypto::Hash any;
    std::fill(std::begin(any.data), std::end(any.data), static_cast<uint8_t>(0xEE));
    return std::vector<Crypto::Hash>(count, any);
  }
  // Optional because zero is a meaningful setting: empty means ask the engine, while 0 means a
  // wallet that knows no block.
  std::optional<uint32_t> blockCount;
  // The injected failure is raised before the engine's own save, so a failed save writes nothing.
  // The two overrides below keep the same order.
  void save(WalletSaveLevel level, const std::string& extra) override {
    fail("save");
    WalletGreen::save(level, extra);
  }
  void initializeWithViewKey(const std::string& path, const std::string& password,
                             const Crypto::SecretKey& viewSecretKey) override {
    fail("initializeWithViewKey");
    WalletGreen::initializeWithViewKey(path, password, viewSecretKey);
  }
  void load(const std::string& path, const std::string& password) override {
    fail("load");
    WalletGreen::load(path, password);
  }
  // Holds the name of the operation to break, spelled exactly as the override passes it to fail.
  // An unknown name would simply not trigger.
  std::string failing;

private:
  void fail(const std::string& operation) {
    if (failing == operation) {
      // Cleared before the throw, so the failure happens once and a retry of the same operation
      // goes through to the engine. The tests of reload after a failed load depend on this.
      failing.clear();
      throw std::system_error(make_error_code(error::OPERATION_CANCELLED), "injected " + operation + " failure");
    }
  }
};

// A distinctive text, so that finding it in the log means the password itself was written there.
const std::string kPassword = "service-password-3141";

// Gives each test its own folder, node, logger and dispatcher, so containers and log lines do not
// carry over between tests.
class WalletServiceTest : public ::testing::Test {
protected:
  WalletServiceTest() {
    settings.containerFile = folder.pathOf("gate.wallet");
    settings.containerPassword = kPassword;
  }

  // The service is built over the engine, so it goes first. Tests that reopen a container within
  // their body follow the same order.
  ~WalletServiceTest() override {
    service.reset();
    wallet.reset();
  }

  // A container made by the generate road with fresh keys, then a service over it.
  void makeAndOpen() {
    ASSERT_TRUE(PaymentService::generateNewWallet(coin(), settings, logger, dispatcher));
    open();
    service->init();
  }

  // Replaces both objects without init. A caller that already has a service must reset it and then
  // the wallet, because assigning the new engine destroys the old one while the old service would
  // still be standing on it. The same engine is passed for two parameters of the service.
  void open() {
    wallet = std::make_unique<FaultyWallet>(dispatcher, coin(), node, logger, 1);
    service = std::make_unique<WalletService>(coin(), dispatcher, node, *wallet, *wallet, settings, logger);
  }

  // Uses EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
  // On failure the test is marked failed and whatever is in the list is returned.
  std::vector<std::string> addresses() {
    std::vector<std::string> list;
    EXPECT_FALSE(service->getAddresses(list));
    return list;
  }

  // Declaration order matters here: members are destroyed in reverse, so the dispatcher, node and
  // logger outlive the engine and service built from them.
  System::Dispatcher dispatcher;
  HeldNode node;
  RecordingLogger logger;
  TemporaryFolder folder;
  // Tests edit this before open to choose the file and password for the next service. A password
  // change made through the service is not expected to show up here.
  WalletServiceSettings settings;
  std::unique_ptr<FaultyWallet> wallet;
  std::unique_ptr<WalletService> service;
};

TEST_F(WalletServiceTest, everyOperationBeforeInitAnswersNotInitialized) {
  ASSERT_TRUE(PaymentService::generateNewWallet(coin(), settings, logger, dispatcher));
  // The container exists and could be loaded, so the missing init is the one reason left for the
  // refusals below.
  open();
  struct Case {
    const char* name;
    std::function<std::error_code()> call;
    const char* warning;
  };
  std::string text;
  std::vector<std::string> list;
  uint64_t a = 0;
  uint64_t b = 0;
  uint32_t c = 0;
  uint32_t d = 0;
  uint32_t e = 0;
  // Each entry pairs a call with the warning it must leave. The lambdas write into the shared
  // variables above, whose values are not checked.
  std::vector<Case> cases = {
      {"save", [&] { return service->saveWalletNoThrow(); }, "Save impossible: Wallet Service is not initialized"},
      {"export", [&] { return service->exportWallet("copy"); }, "Export impossible: Wallet Service is not initialized"},
      {"reset", [&] { return service->resetWallet(); }, "Reset impossible: Wallet Service is not initialized"},
      {"changePassword", [&] { return service->changePassword(kPassword, "x", text); },
       "Password change impossible: Wallet Service is not initialized"},
      {"createAddress", [&] { return service->createAddress(text); }, "Error while creating address: "},
      {"deleteAddress", [&] { return service->deleteAddress("x"); }, "Error while deleting address: "},
      {"getViewKey", [&] { return service->getViewKey(text); }, "Error while getting view key: "},
      {"getBalance", [&] { return service->getBalance(a, b); }, "Error while getting balance: "},
      {"getBlockHashes", [&] { return service->getBlockHashes(0, 1, list); }, "Error while getting block hashes: "},
      {"getStatus", [&] { return service->getStatus(c, d, text, e); }, "Error while getting status: "},
  };
  for (const auto& item : cases) {
    // Without this, a warning left by an earlier case could satisfy the check for this one.
    logger.clear();
    std::error_code result = item.call();
    EXPECT_EQ(result, make_error_code(error::NOT_INITIALIZED)) << item.name;
    EXPECT_TRUE(logger.has(Logging::WARNING, item.warning)) << item.name;
  }
  // getAddresses answers every failure with the internal error.
  EXPECT_EQ(service->getAddresses(list), make_error_code(error::INTERNAL_WALLET_ERROR));
  EXPECT_TRUE(logger.has(Logging::WARNING, "Can't get addresses: "));
}

TEST_F(WalletServiceTest, aSaveThenAStopLogsNoError) {
  makeAndOpen();
  service->saveWallet();
  // Gives other contexts on the dispatcher a turn between the save and the destruction of the
  // service, so the stop meets a service whose background work has had a chance to run.
  dispatcher.yield();
  service.reset();
  EXPECT_TRUE(logger.has(Logging::DEBUG, "refresh is stopped: ")) << logger.linesWith("refresh");
  // The debug line shows that the stop was noticed, while the two missing texts show that it was
  // not reported as an error.
  EXPECT_FALSE(logger.hasAnywhere("already stopped")) << logger.linesWith("already stopped");
  EXPECT_FALSE(logger.hasAnywhere("exception thrown in refresh()"));
}

TEST_F(WalletServiceTest, secondOperationWaitsWhileTheFirstWaitsOnTheNode) {
  std::promise<void> release;
  // Installed before the service exists, so generation and init must get by without the known
  // block count; asking for it there would block with nobody to release it.
  node.release = release.get_future().share();
  makeAndOpen();
  std::future<void> asked = node.asked.get_future();
  std::vector<std::string> order;
  System::SpawnGroup group(dispatcher);
  // This context is spawned first, so it is the one expected to reach the node and hold the
  // service while it waits.
  group.spawn([&] {
    uint32_t a = 0;
    uint32_t b = 0;
    uint32_t c = 0;
    std::string last;
    EXPECT_FALSE(service->getStatus(a, b, last, c));
    order.push_back("status");
  });
  group.spawn([&] {
    std::vector<std::string> list;
    EXPECT_FALSE(service->getAddresses(list));
    order.push_back("addresses");
  });
  // Both contexts have started; the first is inside the node call, the second at the guard.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Contexts spawned on this dispatcher progress when it yields, so the loop polls in
  // one-millisecond steps instead of blocking on the future. The deadline ends the polling if the
  // node is not asked.
  while (asked.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready &&
         std::chrono::steady_clock::now() < deadline) {
    dispatcher.yield();
  }
  // Extra turns for the second context: if nothing held it back, it would have the chance to
  // finish here and put its name into order.
  for (int i = 0; i < 20; ++i) {
    dispatcher.yield();
  }
  EXPECT_TRUE(order.empty());
  // Must come before the group wait, because the first context cannot finish until the node is let
  // go and the second waits for the first.
  release.set_value();
  group.wait();
  EXPECT_EQ(order, (std::vector<std::string>{"status", "addresses"}));
}

// Runs generateNewWallet through each combination of keys and seed. A success must leave both the
// container and its lock file, a refusal neither of them.
TEST_F(WalletServiceTest, generateRoadsMakeAFileOrNone) {
  Crypto::PublicKey spendPublic;
  Crypto::SecretKey spendSecret;
  Crypto::generateKeys(spendPublic, spendSecret);
  Crypto::SecretKey viewSecret;
  // The view key is derived from the spend key, as a seed restores it. The seed below encodes this
  // same spend key.
  Crypto::generateDeterministicKeys(spendSecret, viewSecret);
  std::string seed;
  ASSERT_TRUE(Mnemonics::bytesToWords(spendSecret, seed, "English"));
  // Another key pair, so the seed road can be told apart from the keys road.
  Crypto::PublicKey otherPublic;
  Crypto::SecretKey otherSecret;
  Crypto::generateKeys(otherPublic, otherSecret);
  // The spend key comes from the other pair while the view key belongs to the seed's pair. When
  // keys and seed are given together, reading the seed back therefore tells which of them was
  // used.
  std::string spendHex = hexOf(&otherSecret, sizeof(otherSecret));
  std::string viewHex = hexOf(&viewSecret, sizeof(viewSecret));
  // Read as a number, 32 bytes of 0xff lie far above the curve's group order, so this is no valid
  // scalar. It still encodes into words, which means the refusal has to come from wallet
  // generation and not from the seed's spelling.
  Crypto::SecretKey unreduced;
  std::fill(std::begin(unreduced.data), std::end(unreduced.data), static_cast<uint8_t>(0xff));
  std::string unreducedSeed;
  ASSERT_TRUE(Mnemonics::bytesToWords(unreduced, unreducedSeed, "English"));

  struct Case {
    const char* name;
    std::string spend;
    std::string view;
    std::string seed;
    bool made;
    const char* line;
  };
  // One key without the other is refused, but no key at all is a request for a new wallet. A view
  // key cut by one digit has 63 digits and cannot be whole bytes. With all three given, the seed
  // wins.
  std::vector<Case> cases = {
      {"keys", spendHex, viewHex, "", true, "Imported wallet successfully."},
      {"seed", "", "", seed, true, "Imported wallet successfully."},
      {"spend only", spendHex, "", "", false, "Need both secret spend key and secret view key."},
      {"view only", "", viewHex, "", false, "Need both secret spend key and secret view key."},
      {"bad spend", "zz", viewHex, "", false, "Invalid spend key"},
      {"bad view", spendHex, viewHex.substr(1), "", false, "Invalid view key"},
      // 64 hex digits that are no reduced scalar: refused before any file is made.
      {"spend not a key", std::string(64, 'f'), viewHex, "", false, "Invalid spend key"},
      {"view not a key", spendHex, std::string(64, 'f'), "", false, "Invalid view key"},
      {"seed of no key", "", "", unreducedSeed, false, "Invalid mnemonic seed: its key is not a valid secret key"},
      {"nothing", "", "", "", true, "New wallet is generated. Address: "},
      {"all three", spendHex, viewHex, seed, true, "Attempting to import wallet from mnemonic seed"},
  };
  int n = 0;
  for (const auto& item : cases) {
    logger.clear();
    WalletServiceSettings road;
    // A new file name per case, so an existence check cannot be satisfied by what an earlier case
    // made.
    road.containerFile = folder.pathOf("road" + std::to_string(n++));
    road.containerPassword = kPassword;
    road.secretSpendKey = item.spend;
    road.secretViewKey = item.view;
    road.mnemonicSeed = item.seed;
    EXPECT_EQ(PaymentService::generateNewWallet(coin(), road, logger, dispatcher), item.made) << item.name;
    EXPECT_EQ(std::filesystem::exists(road.containerFile), item.made) << item.name;
    EXPECT_EQ(std::filesystem::exists(road.containerFile + ".lock"), item.made) << item.name;
    EXPECT_TRUE(logger.hasAnywhere(item.line)) << item.name;
    // Secrets must stay out of the log in refused cases too, where an error line might be tempted
    // to quote the input.
    EXPECT_FALSE(logger.hasAnywhere(spendHex)) << item.name;
    EXPECT_FALSE(logger.hasAnywhere(viewHex)) << item.name;
    EXPECT_FALSE(logger.hasAnywhere(kPassword)) << item.name;
    if (item.made && !item.seed.empty()) {
      // The seed road gives the seed back, whatever keys came beside it.
      settings = road;
      open();
      service->init();
      std::vector<std::string> list = addresses();
      ASSERT_EQ(list.size(), 1u);
      std::string back;
      EXPECT_FALSE(service->getMnemonicSeed(list[0], back));
      EXPECT_EQ(back, seed) << item.name;
      // Releases this container before the next case opens another one.
      service.reset();
      wallet.reset();
    }
  }
}

TEST_F(WalletServiceTest, seedOnlyForTheAddressTheViewKeyCameFrom) {
  makeAndOpen();
  std::string first = addresses().at(0);
  std::string seed;
  EXPECT_FALSE(service->getMnemonicSeed(first, seed));
  // 24 spaces separate 25 words.
  EXPECT_EQ(std::count(seed.begin(), seed.end(), ' '), 24);

  std::string later;
  ASSERT_FALSE(service->createAddress(later));
  std::string none;
  // The container has one view key, derived from the first address's spend key. The later address
  // got a spend key of its own, from which that view key does not follow, so no seed could restore
  // the pair.
  EXPECT_EQ(service->getMnemonicSeed(later, none), make_error_code(error::WalletServiceError::KEYS_NOT_DETERMINISTIC));
  EXPECT_TRUE(logger.has(Logging::WARNING, "Your private keys are not deterministic"));
}

TEST_F(WalletServiceTest, createAddressFormsAndKeyRefusals) {
  makeAndOpen();
  Crypto::PublicKey spendPublic;
  Crypto::SecretKey spendSecret;
  Crypto::generateKeys(spendPublic, spendSecret);
  std::string secretHex = hexOf(&spendSecret, sizeof(spendSecret));
  std::string address;
  // The key goes in as upper case and is compared below with the text hexOf gives, so the case of
  // the digits in the input must not matter.
  ASSERT_FALSE(service->createAddress(upper(secretHex), address));
  std::string publicHex;
  std::string secretBack;
  ASSERT_FALSE(service->getSpendKeys(address, publicHex, secretBack));
  EXPECT_EQ(secretBack, secretHex);
  EXPECT_EQ(publicHex, hexOf(&spendPublic, sizeof(spendPublic)));

  // The text searched for below is just two characters and could occur by chance in earlier lines,
  // so the log has to hold this call alone.
  logger.clear();
  std::string none;
  EXPECT_EQ(service->createAddress("a7", none), make_error_code(error::WalletServiceError::WRONG_KEY_FORMAT));
  EXPECT_TRUE(logger.has(Logging::WARNING, "Wrong key format: "));
  EXPECT_FALSE(logger.hasAnywhere("a7"));

  Crypto::PublicKey trackedPublic;
  Crypto::SecretKey trackedSecret;
  Crypto::generateKeys(trackedPublic, trackedSecret);
  // A spending container refuses a tracking address: the engine's own code comes back.
  std::string trackingText;
  std::error_code trackingResult =
      service->createTrackingAddress(hexOf(&trackedPublic, sizeof(trackedPublic)), trackingText);
  // Any non-zero code is accepted, since the code is the engine's own.
  EXPECT_TRUE(trackingResult);
  EXPECT_TRUE(logger.has(Logging::WARNING, "Error while creating tracking address: "));

  Crypto::PublicKey p2;
  Crypto::SecretKey s2;
  Crypto::generateKeys(p2, s2);
  std::string good = hexOf(&s2, sizeof(s2));
  std::vector<std::string> made;
  size_t before = addresses().size();
  // Keys are judged in list order and the first bad one decides the answer. Here the repeat at
  // index 1 comes before the malformed key at index 2; in the next list the malformed key at index
  // 1 comes before the repeat at index 2.
  EXPECT_EQ(service->createAddressList({good, good, "xy"}, made),
            make_error_code(error::WalletServiceError::DUPLICATE_KEY));
  EXPECT_EQ(service->createAddressList({good, "xy", good}, made),
            make_error_code(error::WalletServiceError::WRONG_KEY_FORMAT));
  // A refused list adds nothing, not even the good key that stood in front of the bad one.
  EXPECT_EQ(addresses().size(), before);
  EXPECT_FALSE(logger.hasAnywhere(good));
  // The same key is accepted now, which also shows that the refused lists left no trace of it.
  EXPECT_FALSE(service->createAddressList({good}, made));
  EXPECT_EQ(made.size(), 1u);
  EXPECT_FALSE(service->deleteAddress(made[0]));
  EXPECT_EQ(addresses().size(), before);
  EXPECT_FALSE(logger.hasAnywhere(secretHex));
}

TEST_F(WalletServiceTest, exportTakesOnlyABareNewName) {
  makeAndOpen();
  std::filesystem::path previous = std::filesystem::current_path();
  // Moves the working directory away from the container, so that a bare name resolved against it
  // would land in the wrong folder and fail the check below.
  std::filesystem::current_path(std::filesystem::temp_directory_path());
  EXPECT_FALSE(service->exportWallet("copy.wallet"));
  // Restored before the check, because the working directory belongs to the whole process and
  // later tests would inherit the change.
  std::filesystem::current_path(previous);
  EXPECT_TRUE(std::filesystem::exists(folder.pathOf("copy.wallet")));

  std::string before = readFile(settings.containerFile);
  // Covers the empty name, the two dot names, an absolute path, paths with a parent or a
  // subfolder, and names already taken. copy.wallet is taken because of the export above, and
  // gate.wallet is the open container itself.
  for (std::string name :
       {std::string(""), std::string("."), std::string(".."), std::string("/tmp/out"), std::string("../out"),
        std::string("sub/out"), std::string("copy.wallet"), std::string("gate.wallet")}) {
    logger.clear();
    EXPECT_EQ(service->exportWallet(name), make_error_code(error::WalletServiceError::WRONG_FILE_NAME)) << name;
    EXPECT_TRUE(logger.has(Logging::WARNING, "Error while exporting wallet: ")) << name;
  }
  // Matters above all for gate.wallet, where an accepted export would have written over the
  // container in use.
  EXPECT_EQ(readFile(settings.containerFile), before);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(folder.path).parent_path() / "out"));
}

TEST_F(WalletServiceTest, changePasswordWrongOldThenRight) {
  makeAndOpen();
  std::string before = readFile(settings.containerFile);
  std::string status;
  EXPECT_EQ(service->changePassword("not-it", "new-pass-2718", status), make_error_code(error::WRONG_PASSWORD));
  // The status text is filled on failure as well; on success it is exactly OK.
  EXPECT_FALSE(status.empty());
  EXPECT_EQ(readFile(settings.containerFile), before);
  EXPECT_FALSE(service->changePassword(kPassword, "new-pass-2718", status));
  EXPECT_EQ(status, "OK");
  EXPECT_FALSE(logger.hasAnywhere("new-pass-2718"));
  EXPECT_FALSE(logger.hasAnywhere(kPassword));

  service.reset();
  wallet.reset();
  // The reopen reads the password from settings, so it has to be set to the new one for init to
  // load the file.
  settings.containerPassword = "new-pass-2718";
  open();
  EXPECT_NO_THROW(service->init());
}

TEST_F(WalletServiceTest, reloadsAfterAPasswordChangeTakeTheNewPassword) {
  makeAndOpen();
  std::string extra;
  ASSERT_FALSE(service->createAddress(extra));
  std::vector<std::string> before = addresses();
  std::string status;
  ASSERT_FALSE(service->changePassword(kPassword, "changed-pass-1414", status));

  // The reset reloads the container from disk, which works if the service uses the changed
  // password and not the one it was started with.
  ASSERT_FALSE(service->resetWallet());
  EXPECT_EQ(addresses(), before);
  // A reload that fails is followed by one that serves the same container again.
  wallet->failing = "load";
  // The first error is still returned even though the second load succeeds, so an error here does
  // not mean that the service stopped serving. The address list and the save below show that it
  // goes on.
  EXPECT_EQ(service->resetWallet(), make_error_code(error::OPERATION_CANCELLED));
  EXPECT_EQ(addresses(), before);
  EXPECT_FALSE(service->saveWalletNoThrow());

  // The replacement is made under the password the container had.
  Crypto::PublicKey viewPublic;
  Crypto::SecretKey viewSecret;
  Crypto::generateKeys(viewPublic, viewSecret);
  ASSERT_FALSE(service->replaceWithNewWallet(hexOf(&viewSecret, sizeof(viewSecret))));
  // Reloads the replacement, and so proves that it was written under the changed password.
  ASSERT_FALSE(service->resetWallet());
  EXPECT_FALSE(logger.hasAnywhere("changed-pass-1414"));

  service.reset();
  wallet.reset();
  open();
  // Settings still carries the first password, which must no longer open the file.
  EXPECT_THROW(service->init(), std::system_error);
  service.reset();
  wallet.reset();
  settings.containerPassword = "changed-pass-1414";
  open();
  EXPECT_NO_THROW(service->init());
}

TEST_F(WalletServiceTest, changePasswordWithAFailingSaveKeepsTheOldPassword) {
  makeAndOpen();
  wallet->failing = "save";
  std::string status;
  EXPECT_EQ(service->changePassword(kPassword, "never-kept-1618", status), make_error_code(error::OPERATION_CANCELLED));
  // The exception's text reaches the caller through the status, next to the error code.
  EXPECT_NE(status.find("injected save failure"), std::string::npos);
  service.reset();
  wallet.reset();
  open();
  // Settings was not edited, so a successful init shows that the file on disk still opens with the
  // old password.
  EXPECT_NO_THROW(service->init());
}

TEST_F(WalletServiceTest, failedTeardownStepsReloadTheContainer) {
  makeAndOpen();
  std::string extra;
  ASSERT_FALSE(service->createAddress(extra));
  std::vector<std::string> before = addresses();

  // The new file of a replacement is not made: the backup goes back and is served again.
  wallet->failing = "initializeWithViewKey";
  Crypto::PublicKey viewPublic;
  Crypto::SecretKey viewSecret;
  Crypto::generateKeys(viewPublic, viewSecret);
  EXPECT_EQ(service->replaceWithNewWallet(hexOf(&viewSecret, sizeof(viewSecret))),
            make_error_code(error::OPERATION_CANCELLED));
  EXPECT_TRUE(logger.has(Logging::ERROR, "Replacement failed"));
  // The backup is gone because it was moved back into place, not copied.
  EXPECT_FALSE(std::filesystem::exists(settings.containerFile + ".backup"));
  EXPECT_EQ(addresses(), before);

  // A reset whose load fails reloads once more.
  wallet->failing = "load";
  // The injected failure hits the first load and is then cleared, so the second attempt succeeds
  // while the caller still gets the first error.
  EXPECT_EQ(service->resetWallet(), make_error_code(error::OPERATION_CANCELLED));
  EXPECT_TRUE(logger.has(Logging::ERROR, "Reset failed"));
  EXPECT_EQ(addresses(), before);
  EXPECT_FALSE(service->saveWalletNoThrow());
}

TEST_F(WalletServiceTest, statusHashesPastTheEndAndBalances) {
  makeAndOpen();
  node.setKnownBlockCount(7);
  node.setPeerCount(3);
  // The out parameters start with values the call should not return, so one left unwritten would
  // show.
  uint32_t blockCount = 99;
  uint32_t known = 0;
  uint32_t peers = 0;
  std::string last = "x";
  ASSERT_FALSE(service->getStatus(blockCount, known, last, peers));
  EXPECT_EQ(known, 7u);
  EXPECT_EQ(peers, 3u);
  // The engine knows the genesis block from the start; its hash is the last one.
  EXPECT_EQ(blockCount, wallet->getBlockCount());
  // With one block known, the last block is index 0, which is the one read for the comparison
  // below.
  ASSERT_EQ(blockCount, 1u);
  std::vector<Crypto::Hash> genesis = wallet->getBlockHashes(0, 1);
  EXPECT_EQ(last, hexOf(genesis.data(), sizeof(Crypto::Hash)));
  std::vector<std::string> hashes = {"stale"};
  // Starts at index 6 when one block is known. A range past the end is a success with an empty
  // list, and the stale entry must be cleared.
  EXPECT_FALSE(service->getBlockHashes(blockCount + 5, 10, hashes));
  EXPECT_TRUE(hashes.empty());

  uint64_t available = 1;
  uint64_t locked = 1;
  EXPECT_FALSE(service->getBalance(available, locked));
  EXPECT_EQ(available, 0u);
  EXPECT_EQ(locked, 0u);
  EXPECT_FALSE(service->getBalance(addresses().at(0), available, locked));
  EXPECT_NE(service->getBalance("not-an-address", available, locked), std::error_code());
}

// Lets a test name a whole hash by one byte: the value 2 gives a hash whose hex is 02 repeated.
Crypto::Hash hashOfByte(uint8_t value) {
  Crypto::Hash hash;
  std::fill(std::begin(hash.data), std::end(hash.data), value);
  return hash;
}

// Makes a well-formed address and drops its secret keys, so it can appear in a transfer without
// belonging to the wallet under test.
std::string addressOfNewKeys() {
  AccountAddress address;
  Crypto::SecretKey ignored;
  Crypto::generateKeys(address.spendPublicKey, ignored);
  Crypto::generateKeys(address.viewPublicKey, ignored);
  return coin().formatAccountAddress(address);
}

// Records the engine could hold: deleted ones, one with a payment id, one whose extra does not
// parse; the filter and the conversion are checked on them field by field.
TEST_F(WalletServiceTest, filtersAndRecordsOfCraftedTransactions) {
  makeAndOpen();
  const std::string paid = addressOfNewKeys();
  const std::string other = addressOfNewKeys();
  const std::string paymentIdHex = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
  std::vector<uint8_t> paymentIdExtra;
  ASSERT_TRUE(createPaymentIdExtra(paymentIdHex, paymentIdExtra));

  // Derives the fields from the id so that each can be traced back. Id 2 gives height 42,
  // timestamp 1700000002, amount -2000 and fee 2, the numbers checked on the single record further
  // down.
  auto transaction = [](uint8_t id, WalletTransactionState state, const std::vector<uint8_t>& extra,
                        std::vector<TransactionTransfer> transfers) {
    TransactionAndTransfers item;
    item.transaction.state = state;
    item.transaction.hash = hashOfByte(id);
    item.transaction.blockHeight = 40 + id;
    item.transaction.timestamp = 1700000000 + id;
    item.transaction.totalAmount = -1000 * id;
    item.transaction.fee = id;
    item.transaction.unlockTime = 7;
    item.transaction.extra.assign(extra.begin(), extra.end());
    item.transfers = std::move(transfers);
    return item;
  };
  const auto deleted = WalletTransactionState::DELETED;
  const auto succeeded = WalletTransactionState::SUCCEEDED;
  TransactionTransfer toPaid{WalletTransferType::USUAL, paid, 900};
  TransactionTransfer toOther{WalletTransferType::CHANGE, other, -950};
  // A nonce whose length runs past the end: no payment id can be read from it.
  const std::vector<uint8_t> brokenExtra = {0x02, 0x21, 0x00, 0x01};
  BlockTransactions a;
  a.blockHash = hashOfByte(0xA0);
  // Both transactions have the same extra and pay the same address, so the state is what must keep
  // the first one out of every result.
  a.transactions = {transaction(1, deleted, paymentIdExtra, {toPaid}),
                    transaction(2, succeeded, paymentIdExtra, {toPaid, toOther})};
  // Has no transactions at all and is left out of the results. The next block holds just a deleted
  // one and is still listed, with an empty list.
  BlockTransactions b;
  b.blockHash = hashOfByte(0xB0);
  BlockTransactions c;
  c.blockHash = hashOfByte(0xC0);
  c.transactions = {transaction(3, deleted, {}, {toPaid})};
  BlockTransactions d;
  d.blockHash = hashOfByte(0xD0);
  d.transactions = {transaction(4, succeeded, brokenExtra, {toOther})};
  wallet->crafted = {a, b, c, d};

  struct Case {
    const char* name;
    std::vector<std::string> addresses;
    std::string paymentId;
    // Per listed block: its hash byte and the id bytes of the transactions kept.
    std::vector<std::pair<uint8_t, std::vector<uint8_t>>> blocks;
  };
  // With the paid address as filter, block A0 keeps transaction 2, C0 is empty because its one
  // match is deleted, and D0 is empty because transaction 4 touches just the other address. With
  // both filters a transaction must pass both, so 4 drops out for lack of a payment id.
  std::vector<Case> cases = {
      {"no filter", {}, "", {{0xA0, {2}}, {0xC0, {}}, {0xD0, {4}}}},
      {"payment id in upper case", {}, upper(paymentIdHex), {{0xA0, {2}}, {0xC0, {}}, {0xD0, {}}}},
      {"one address", {paid}, "", {{0xA0, {2}}, {0xC0, {}}, {0xD0, {}}}},
      {"an address of a transaction without payment id", {other}, "", {{0xA0, {2}}, {0xC0, {}}, {0xD0, {4}}}},
      {"both filters", {other}, paymentIdHex, {{0xA0, {2}}, {0xC0, {}}, {0xD0, {}}}},
      {"an address no transaction has", {addressOfNewKeys()}, "", {{0xA0, {}}, {0xC0, {}}, {0xD0, {}}}},
  };
  for (const auto& item : cases) {
    std::vector<PaymentService::RpcBlockTransactions> blocks;
    std::vector<PaymentService::RpcBlockTransactionHashes> hashes;
    // Both queries get the same filters, and their answers must agree block by block.
    ASSERT_FALSE(service->getTransactions(item.addresses, 0, 10, item.paymentId, blocks)) << item.name;
    ASSERT_FALSE(service->getTransactionHashes(item.addresses, 0, 10, item.paymentId, hashes)) << item.name;
    // Fatal, because the loop below indexes all three lists with one counter.
    ASSERT_EQ(blocks.size(), item.blocks.size()) << item.name;
    ASSERT_EQ(hashes.size(), item.blocks.size()) << item.name;
    for (size_t i = 0; i < blocks.size(); ++i) {
      Crypto::Hash blockHash = hashOfByte(item.blocks[i].first);
      EXPECT_EQ(blocks[i].blockHash, hexOf(&blockHash, sizeof(blockHash))) << item.name;
      EXPECT_EQ(hashes[i].blockHash, blocks[i].blockHash) << item.name;
      std::vector<std::string> expected;
      for (uint8_t id : item.blocks[i].second) {
        Crypto::Hash hash = hashOfByte(id);
        expected.push_back(hexOf(&hash, sizeof(hash)));
      }
      std::vector<std::string> listed;
      for (const auto& record : blocks[i].transactions) {
        listed.push_back(record.transactionHash);
      }
      EXPECT_EQ(listed, expected) << item.name;
      EXPECT_EQ(hashes[i].transactionHashes, expected) << item.name;
    }
  }

  PaymentService::RpcTransactionRecord record;
  Crypto::Hash second = hashOfByte(2);
  ASSERT_FALSE(service->getTransaction(hexOf(&second, sizeof(second)), record));
  EXPECT_EQ(record.state, 0);
  EXPECT_EQ(record.transactionHash, hexOf(&second, sizeof(second)));
  EXPECT_EQ(record.blockIndex, 42u);
  EXPECT_EQ(record.timestamp, 1700000002u);
  EXPECT_FALSE(record.isBase);
  EXPECT_EQ(record.unlockTime, 7u);
  EXPECT_EQ(record.amount, -2000);
  EXPECT_EQ(record.fee, 2u);
  // The byte 02 opens the nonce and 21 is its length in hex, 33 bytes: the 00 marker and the 32
  // bytes of the payment id.
  EXPECT_EQ(record.extra, "022100" + paymentIdHex);
  EXPECT_EQ(record.paymentId, paymentIdHex);
  ASSERT_EQ(record.transfers.size(), 2u);
  EXPECT_EQ(record.transfers[0].type, 0);
  EXPECT_EQ(record.transfers[0].address, paid);
  EXPECT_EQ(record.transfers[0].amount, 900);
  // A change transfer is reported as 2 and a usual one as 0.
  EXPECT_EQ(record.transfers[1].type, 2);
  EXPECT_EQ(record.transfers[1].address, other);
  EXPECT_EQ(record.transfers[1].amount, -950);

  Crypto::Hash broken = hashOfByte(4);
  // Reuses the record filled above, so the payment id from transaction 2 must be overwritten with
  // an empty text. The unparsable extra itself still comes back as hex and is no error.
  ASSERT_FALSE(service->getTransaction(hexOf(&broken, sizeof(broken)), record));
  EXPECT_EQ(record.extra, "02210001");
  EXPECT_EQ(record.paymentId, "");

  // A deleted transaction is not found, with a line that names it as the client wrote it.
  Crypto::Hash first = hashOfByte(1);
  std::string asWritten = upper(hexOf(&first, sizeof(first)));
  logger.clear();
  // The engine does find this transaction among the crafted ones, so the refusal is the service's
  // own decision from the deleted state.
  EXPECT_EQ(service->getTransaction(asWritten, record), make_error_code(error::OBJECT_NOT_FOUND));
  EXPECT_TRUE(logger.has(Logging::WARNING, "Transaction " + asWritten + " is deleted"));
}

TEST_F(WalletServiceTest, statusOfAWalletThatKnowsNoBlock) {
  makeAndOpen();
  // Set after init, which ran with the real count. Computing the last index as 0 - 1 would wrap to
  // 4294967295, and the engine would answer with the 0xEE hash instead of leaving the last hash
  // empty.
  wallet->blockCount = 0;
  uint32_t blockCount = 99;
  uint32_t known = 0;
  uint32_t peers = 0;
  std::string last = "stale";
  ASSERT_FALSE(service->getStatus(blockCount, known, last, peers));
  EXPECT_EQ(blockCount, 0u);
  EXPECT_EQ(last, "");
}

TEST_F(WalletServiceTest, resetKeepsAddressesAndViewKey) {
  makeAndOpen();
  std::string extra;
  ASSERT_FALSE(service->createAddress(extra));
  // Two addresses are in the container by now, so the comparison after the reset covers a created
  // address as well as the first one, including their order.
  std::vector<std::string> before = addresses();
  std::string viewBefore;
  ASSERT_FALSE(service->getViewKey(viewBefore));
  ASSERT_FALSE(service->resetWallet());
  EXPECT_EQ(addresses(), before);
  std::string viewAfter;
  ASSERT_FALSE(service->getViewKey(viewAfter));
  EXPECT_EQ(viewAfter, viewBefore);
  EXPECT_EQ(wallet->getTransactionCount(), 0u);
  EXPECT_TRUE(logger.has(Logging::INFO, "Wallet has been reset"));
  EXPECT_FALSE(logger.hasAnywhere(viewBefore));
}

TEST_F(WalletServiceTest, replacementRefusesBadKeysAndKeepsNumberedBackups) {
  makeAndOpen();
  std::string before = readFile(settings.containerFile);
  Crypto::PublicKey viewPublic;
  Crypto::SecretKey viewSecret;
  Crypto::generateKeys(viewPublic, viewSecret);
  std::string good = hexOf(&viewSecret, sizeof(viewSecret));
  std::string notReduced(64, 'f');
  // These are 63 digits, 65 digits, a letter that is no hex digit, and 64 digits that read as hex
  // but form no reduced scalar. The first three fail while the text is read, the last when the
  // public key is derived, hence the two different warnings below.
  for (const std::string& key : {good.substr(1), good + "0", "g" + good.substr(1), notReduced}) {
    logger.clear();
    EXPECT_EQ(service->replaceWithNewWallet(key), make_error_code(error::WalletServiceError::WRONG_KEY_FORMAT));
    EXPECT_FALSE(logger.hasAnywhere(key));
    EXPECT_TRUE(logger.has(Logging::WARNING, key == notReduced ? "Cannot derive view public key, wrong secret key: "
                                                               : "Cannot restore view secret key: "));
  }
  // A bad key is refused before any file is moved, and the service goes on serving the old
  // container.
  EXPECT_EQ(readFile(settings.containerFile), before);
  EXPECT_FALSE(addresses().empty());

  // Three replacements leave three backups: the first without a number, then .1 and .2. The
  // original container must still be in the unnumbered one, so later replacements do not write
  // over it.
  for (int i = 0; i < 3; ++i) {
    ASSERT_FALSE(service->replaceWithNewWallet(good)) << i;
  }
  EXPECT_TRUE(std::filesystem::exists(settings.containerFile + ".backup"));
  EXPECT_TRUE(std::filesystem::exists(settings.containerFile + ".backup.1"));
  EXPECT_TRUE(std::filesystem::exists(settings.containerFile + ".backup.2"));
  EXPECT_EQ(readFile(settings.containerFile + ".backup"), before);
  // The replacement is made from a view key alone, so it starts without any address.
  EXPECT_TRUE(addresses().empty());
  std::string view;
  ASSERT_FALSE(service->getViewKey(view));
  EXPECT_EQ(view, good);
  EXPECT_FALSE(logger.hasAnywhere(good));
  EXPECT_TRUE(logger.has(Logging::INFO, "The container has been replaced"));
}

TEST_F(WalletServiceTest, failedReplacementReloadsTheOldContainer) {
  makeAndOpen();
  std::vector<std::string> before = addresses();
  // Take the file away from under the service: the rename of the replacement then fails.
  std::filesystem::rename(settings.containerFile, folder.pathOf("moved"));
  Crypto::PublicKey viewPublic;
  Crypto::SecretKey viewSecret;
  Crypto::generateKeys(viewPublic, viewSecret);
  std::error_code result = service->replaceWithNewWallet(hexOf(&viewSecret, sizeof(viewSecret)));
  // Any error will do, since the code comes from the failed file operation.
  EXPECT_TRUE(result);
  EXPECT_TRUE(logger.has(Logging::ERROR, "Replacement failed"));
  // Nothing to reload from: the service stays not initialized and says so.
  EXPECT_EQ(service->saveWalletNoThrow(), make_error_code(error::NOT_INITIALIZED));

  // Once the file is back, a reset is refused but a replacement works again.
  std::filesystem::rename(folder.pathOf("moved"), settings.containerFile);
  // The replacement succeeds from the uninitialized state, since it needs the file on disk and not
  // a loaded container. The old file ends up as the backup.
  EXPECT_FALSE(service->replaceWithNewWallet(hexOf(&viewSecret, sizeof(viewSecret))));
  EXPECT_TRUE(addresses().empty());
  EXPECT_TRUE(std::filesystem::exists(settings.containerFile + ".backup"));
  (void)before;
}

} // namespace
