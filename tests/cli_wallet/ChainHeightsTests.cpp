/*
 * Checks what the wallet console says about its heights and balance for different states of node
 * and wallet. A scripted node and a scripted engine return plain fields, script() sets them, and
 * the tests compare the text printed by showHeights and showBalance with the expected text. The
 * same counts feed both commands, so several states appear in both tables. A node with another
 * genesis block must be named as such, in place of any advice about syncing.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "chain/CoinParametersBuilder.h"
#include "cli_wallet/ChainHeights.h"
#include "cli_wallet/FakeConsoleWalletEngine.h"
#include "cli_wallet/InformationCommands.h"
#include "cli_wallet/MainThread.h"
#include "common/StringTools.h"
#include "logging/LoggerGroup.h"
#include "node_access/FakeNode.h"
#include "system/Dispatcher.h"

namespace {

using namespace Quorvane;

// Built once and kept until the program ends, so a reference to it stays valid for whatever is
// built with it.
Logging::LoggerGroup& quietLogger() {
  static Logging::LoggerGroup logger(Logging::ERROR);
  return logger;
}

const CoinParameters& coin() {
  static const CoinParameters parameters = CoinParametersBuilder(quietLogger()).build();
  return parameters;
}

Crypto::Hash hashOf(uint8_t byte) {
  Crypto::Hash hash;
  std::fill(std::begin(hash.data), std::end(hash.data), byte);
  return hash;
}

// The node access as a status poll left it: the top block's index, the network height as the
// node reported it (an index or a count), whether the node ever answered, and its genesis.
class ScriptedNode : public Testing::FakeNode {
public:
  uint32_t getLastLocalBlockHeight() const override { return localTop; }
  uint32_t getLastKnownBlockHeight() const override { return known; }
  LastBlockHeader getLastBlockHeader() const override {
    LastBlockHeader header;
    // An unanswered node leaves the header at its defaults. This is the only place where a node
    // that is down differs from one that has just the genesis block, since both have a top index
    // of 0.
    if (answered) {
      header.index = localTop;
      header.hash = hashOf(0x77);
    }
    return header;
  }
  void getBlockDetailsByHeight(uint32_t height, BlockDetails& block, const Callback& callback) override {
    // Only the genesis block is filled in. The callback runs before the call returns and reports
    // success at any height.
    if (height == 0) {
      block.hash = genesis;
    }
    callback(std::error_code());
  }

  bool answered = true;
  uint32_t localTop = 0;
  uint32_t known = 0;
  Crypto::Hash genesis = coin().genesisBlockHash();
};

// The engine as far as the heights go: the blocks it has scanned and its own chain's start.
class ScriptedEngine : public CliTesting::FakeConsoleWalletEngine {
public:
  using FakeConsoleWalletEngine::FakeConsoleWalletEngine;
  uint32_t getBlockCount() const override { return blockCount; }
  std::vector<Crypto::Hash> getBlockHashes(uint32_t blockIndex, size_t count) const override {
    // Only a request that starts at block 0 gets an answer, and that is one hash however many were
    // asked for.
    if (blockIndex != 0 || count == 0) {
      return {};
    }
    return {coin().genesisBlockHash()};
  }
  uint64_t getActualBalance() const override { return 0; }
  uint64_t getPendingBalance() const override { return 0; }

  uint32_t blockCount = 1;
};

class ChainHeightsTest : public ::testing::Test {
protected:
  ChainHeightsTest() : engine(dispatcher), mainThread(dispatcher, console, [](int) {}) {}

  void script(bool answered, uint32_t localTop, uint32_t known, uint32_t walletCount) {
    node.answered = answered;
    node.localTop = localTop;
    node.known = known;
    engine.blockCount = walletCount;
  }

  // The order matters: members are built from top to bottom, and the engine and the main thread
  // take the dispatcher, the latter also the console.
  System::Dispatcher dispatcher;
  ScriptedNode node;
  ScriptedEngine engine;
  StreamConsole console;
  MainThread mainThread;
};

std::string heightLines(uint32_t wallet, uint32_t local, uint32_t network) {
  return "Wallet blockchain height: " + std::to_string(wallet) + "\nLocal blockchain height: " + std::to_string(local) +
         "\nNetwork blockchain height: " + std::to_string(network) + "\n";
}

TEST_F(ChainHeightsTest, BcHeightStates) {
  const std::string synced = "Yay! You are synced!\n";
  // The node gives its top index, so 39 means 40 blocks. Its network height may be an index or a
  // count: 39 and 40 both have to show as 40, so a value below the local count is raised to it.
  // After an old poll (top 0, known 1) the wallet's 41 blocks raise both other heights to 41. A
  // wallet 1000 blocks short of 3000 still counts as synced, one 2000 short does not.
  const struct {
    const char* state;
    bool answered;
    uint32_t localTop;
    uint32_t known;
    uint32_t walletCount;
    std::string shown;
  } cases[] = {
      {"synced, the node giving the network's top index", true, 39, 39, 40, heightLines(40, 40, 40) + synced},
      {"synced, the node giving the network's block count", true, 39, 40, 40, heightLines(40, 40, 40) + synced},
      {"a status poll older than the scan's latest step", true, 0, 1, 41, heightLines(41, 41, 41) + synced},
      {"scanning", true, 2999, 2999, 1000,
       heightLines(1000, 3000, 3000) +
           "You are synced with the network, but the blockchain is still being scanned for your transactions.\n"
           "Balances might be incorrect whilst this is ongoing.\n"},
      {"scanning, still near enough", true, 2999, 2999, 2000, heightLines(2000, 3000, 3000) + synced},
      {"node behind", true, 10, 40, 11,
       heightLines(11, 11, 40) + "Be patient, you are still syncing with the network!\n"},
      {"node down", false, 0, 0, 1, heightLines(1, 0, 0) + "Uh oh, it looks like you don't have vastrelond open!\n"},
      {"genesis only, two nodes linked", true, 0, 1, 1, heightLines(1, 1, 1) + synced},
      {"genesis only, a lone node", true, 0, 0, 1, heightLines(1, 1, 1) + synced},
  };
  for (const auto& c : cases) {
    script(c.answered, c.localTop, c.known, c.walletCount);
    // GoogleTest allows one capture at a time, so each has to be read before the next begins.
    testing::internal::CaptureStdout();
    showHeights(node, engine, "127.0.0.1:34916");
    EXPECT_EQ(c.shown, testing::internal::GetCapturedStdout()) << c.state;
  }
}

TEST_F(ChainHeightsTest, ANodeOfAnotherNetworkIsNamedWithBothGenesisBlocks) {
  // The wallet has 1 block against the node's 40, a state in which advice about scanning or
  // syncing could easily slip in beside the warning.
  script(true, 39, 39, 1);
  node.genesis = hashOf(0xab);
  const std::string told = "The daemon at 127.0.0.1:4242 follows another network than this wallet!\n"
                           "Its genesis block is " +
                           Common::toHex(hashOf(0xab).data, 32) + ",\nthis wallet's genesis block is " +
                           Common::toHex(coin().genesisBlockHash().data, 32) + ".\n";

  testing::internal::CaptureStdout();
  showHeights(node, engine, "127.0.0.1:4242");
  std::string shown = testing::internal::GetCapturedStdout();
  // Position 0 means that the output starts with the heights, directly followed by the warning.
  EXPECT_EQ(0u, shown.find(heightLines(1, 40, 40) + told)) << shown;
  EXPECT_EQ(std::string::npos, shown.find("synced")) << shown;

  testing::internal::CaptureStdout();
  showBalance(node, engine, false, "127.0.0.1:4242");
  shown = testing::internal::GetCapturedStdout();
  // Here the warning may stand anywhere, since the balance lines are printed as well.
  EXPECT_NE(std::string::npos, shown.find(told)) << shown;
  EXPECT_EQ(std::string::npos, shown.find("synced")) << shown;
  EXPECT_EQ(std::string::npos, shown.find("scanned")) << shown;

  NetworkCheck check = checkNodeNetwork(node, engine);
  EXPECT_TRUE(check.otherNetwork);
  // The same node object now has the wallet's own genesis, so the verdict must follow the present
  // answer and not the one given before.
  node.genesis = coin().genesisBlockHash();
  EXPECT_FALSE(checkNodeNetwork(node, engine).otherNetwork);
  // A node that does not answer the question is not taken for one of another network.
  node.genesis = Crypto::Hash();
  EXPECT_FALSE(checkNodeNetwork(node, engine).otherNetwork);
}

TEST_F(ChainHeightsTest, BalanceNotesReadTheSameCounts) {
  const std::string amounts = "Available balance: 0.00 VSTR\nLocked (unconfirmed) balance: 0.00 VSTR\n"
                              "Total balance: 0.00 VSTR\n";
  // No notes means that the balance lines stand alone. The rows repeat states from the height
  // table, among them the old poll with known 1 and 41 scanned blocks, which must not be taken for
  // a node that lags behind.
  const struct {
    const char* state;
    uint32_t localTop;
    uint32_t known;
    uint32_t walletCount;
    std::string notes;
  } cases[] = {
      {"synced", 39, 40, 40, ""},
      {"genesis only", 0, 1, 1, ""},
      {"a status poll older than the scan's latest step", 0, 1, 41, ""},
      {"node behind", 10, 40, 11,
       "\nYour daemon is not fully synced with the network!\nYour balance may be incorrect until you are fully "
       "synced!\n"},
      {"scanning", 2999, 2999, 1000,
       "\nThe blockchain is still being scanned for your transactions.\nBalances might be incorrect whilst this "
       "is ongoing.\n"},
  };
  for (const auto& c : cases) {
    script(true, c.localTop, c.known, c.walletCount);
    testing::internal::CaptureStdout();
    showBalance(node, engine, false, "127.0.0.1:34916");
    EXPECT_EQ(amounts + c.notes, testing::internal::GetCapturedStdout()) << c.state;
  }
}

TEST_F(ChainHeightsTest, CountsOfAllThreeHeights) {
  // Without an answer the node's counts stay 0 even though the wallet has 5 blocks; the wallet's
  // count raises the others only for a node that answered.
  script(false, 0, 0, 5);
  ChainHeights heights = readChainHeights(node, engine);
  EXPECT_EQ(5u, heights.walletCount);
  EXPECT_EQ(0u, heights.localCount);
  EXPECT_EQ(0u, heights.networkCount);
  EXPECT_FALSE(nodeAnswered(node));

  // Top index 9 gives 10 blocks, while the reported 100 is above that and is kept as it is.
  script(true, 9, 100, 5);
  heights = readChainHeights(node, engine);
  EXPECT_EQ(10u, heights.localCount);
  EXPECT_EQ(100u, heights.networkCount);
  EXPECT_TRUE(nodeAnswered(node));
}

} // namespace
