/*
 * Drives the console wallet's session commands with a fake node and a real wallet engine whose
 * saves can be made to fail. The fixture puts node, wallet and main-thread object on one
 * dispatcher, starting from a chain that holds just the genesis block. A test then grows the chain
 * or rations what the node hands out, runs a command and checks its captured standard output.
 * Waiting for blocks has to keep pumping the dispatcher, since the wallet takes in the node's
 * answers there. Commands that read input get a pipe filled and closed beforehand, so their loop
 * can end by itself.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "chain/CoinParametersBuilder.h"
#include "cli_wallet/ChainScan.h"
#include "cli_wallet/CommandDispatch.h"
#include "cli_wallet/InformationCommands.h"
#include "cli_wallet/MainThread.h"
#include "cli_wallet/WalletSession.h"
#include "logging/LoggerGroup.h"
#include "node_access/FakeNode.h"
#include "support/TemporaryFolder.h"
#include "system/Dispatcher.h"
#include "system/SleepTimer.h"
#include "system/StdinPipe.h"
#include "wallet/WalletGreen.h"

namespace {

using namespace Quorvane;
using Quorvane::Testing::FakeNode;

// Built on first use and alive until the process ends, so objects that refer to the logger never
// outlive it within a test.
Logging::LoggerGroup& quietLogger() {
  static Logging::LoggerGroup logger(Logging::ERROR);
  return logger;
}

const CoinParameters& coin() {
  // Calling quietLogger() in the initializer completes the logger first, which also means that it
  // is destroyed after these parameters.
  static const CoinParameters parameters = CoinParametersBuilder(quietLogger()).build();
  return parameters;
}

// The engine with saves that can be made to fail, as a full disk would.
class ScriptedWallet : public WalletGreen {
public:
  using WalletGreen::WalletGreen;

  void save(WalletSaveLevel level, const std::string& extra) override {
    // Throws before the base class is reached, so a failed save leaves the file with its previous
    // content.
    if (failSaves) {
      throw std::runtime_error("the disk is full");
    }
    WalletGreen::save(level, extra);
  }

  bool failSaves = false;
};

// A final piece without a newline still counts as a line, while a closing newline adds no empty
// one: "a\n\nb" gives "a", "" and "b". The command tests rely on this to see the last,
// unterminated prompt.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      end = text.size();
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Counts matches that don't overlap, so "aa" occurs once in "aaa". The part must not be empty,
// because the search would then stay at the same position for ever.
size_t countOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
    ++count;
  }
  return count;
}

class CliSessionTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::promise<void> ready;
    // The callback refers to the local promise, so SetUp must wait for it before going on; no
    // wallet is created on a node that is still starting.
    node.init([&](std::error_code) { ready.set_value(); });
    ready.get_future().wait();
    BlockShortEntry genesis;
    // Block 0 must carry the coin's own genesis hash, the block that wallet and node have in
    // common from the start.
    genesis.blockHash = coin().genesisBlockHash();
    chain.push_back(genesis);
    node.setBlocks(chain);
    wallet = std::make_unique<ScriptedWallet>(dispatcher, coin(), node, quietLogger(), 1);
    mainThread = std::make_unique<MainThread>(dispatcher, console, [](int) {});
  }

  void TearDown() override {
    // Left to the members' destruction order, the wallet would go before the main-thread object;
    // here it goes after it. Both go before the node and the dispatcher they were built on.
    mainThread.reset();
    wallet.reset();
  }

  std::string path() const { return folder.pathOf("purse.wallet"); }

  // The view-only flag is set only in the WalletInfo. The engine underneath is an ordinary wallet
  // with a spendable address, which is enough to test what the commands offer.
  std::shared_ptr<WalletInfo> openWallet(bool viewOnly = false) {
    wallet->initialize(path(), "old-pw");
    std::string address = wallet->createAddress();
    return std::make_shared<WalletInfo>(path(), "old-pw", address, viewOnly, *wallet);
  }

  // Lets the wallet take in what the node answered until it knows `count` blocks.
  void waitForBlockCount(uint32_t count) {
    // Each round handles queued events and then sleeps on the dispatcher, which lets its other
    // contexts run. The limit of 20000 rounds of 1 ms turns a lost update into a failure after
    // some 20 seconds instead of a hang.
    for (int i = 0; i < 20000 && wallet->getBlockCount() < count; ++i) {
      wallet->processQueuedEvents();
      System::SleepTimer(dispatcher).sleep(std::chrono::milliseconds(1));
    }
    // A fatal assertion leaves just this helper; the calling test carries on after it.
    ASSERT_GE(wallet->getBlockCount(), count);
  }

  // The node's chain grows to `blocks` entries after the genesis block, of which queryBlocks
  // hands out only the first `given` from now on.
  void growChain(size_t blocks) {
    for (size_t i = 0; i < blocks; ++i) {
      BlockShortEntry entry;
      // The first byte is the block's height, which keeps the hashes distinct. It wraps at 256, so
      // height 257 would repeat the hash of height 1, and handOut finds blocks by hash.
      entry.blockHash.data[0] = static_cast<uint8_t>(chain.size());
      entry.blockHash.data[31] = 0x5a;
      chain.push_back(entry);
    }
    node.setBlocks(chain);
  }

  void handOut(size_t given) {
    // The genesis block is included on top of `given`, which must not exceed the number of blocks
    // added by growChain. The copy is captured by value because the answer is used long after this
    // function has returned.
    std::vector<BlockShortEntry> known(chain.begin(), chain.begin() + 1 + given);
    FakeNode* fake = &node;
    node.setQueryBlocksAnswer([known, fake](std::vector<BlockShortEntry>& entries, uint32_t& startHeight) {
      std::vector<Crypto::Hash> ids = fake->lastQueriedBlockIds();
      size_t start = 0;
      // Looks for the first block the wallet listed that is also known here, and answers from that
      // block on, inclusive. If none matches, start stays 0 and the whole known chain is sent.
      // After handOut(1), a wallet that knows just the genesis block gets blocks 0 and 1 with
      // start height 0.
      for (const Crypto::Hash& id : ids) {
        auto found =
            std::find_if(known.begin(), known.end(), [&](const BlockShortEntry& e) { return e.blockHash == id; });
        if (found != known.end()) {
          start = static_cast<size_t>(found - known.begin());
          break;
        }
      }
      entries.assign(known.begin() + start, known.end());
      startHeight = static_cast<uint32_t>(start);
      return std::error_code();
    });
    // Comes last, so that a query set off by this notice already meets the new answer.
    node.notifyLocalBlockchainUpdated();
  }

  System::Dispatcher dispatcher;
  FakeNode node;
  std::vector<BlockShortEntry> chain;
  Tests::TemporaryFolder folder{"pursecli-session"};
  StreamConsole console;
  std::unique_ptr<MainThread> mainThread;
  std::unique_ptr<ScriptedWallet> wallet;
};

TEST(StallCounter, SavesAtTheTwentiethStillLookWarnsAfterAndStartsOverOnProgress) {
  StallCounter counter;
  std::vector<StallAction> seen;
  // Indexes are one less than the pass number: seen[18] is the 19th still look, seen[19] the 20th.
  for (int i = 0; i < 22; ++i) {
    seen.push_back(counter.pass(false));
  }
  EXPECT_EQ(StallAction::Wait, seen[0]);
  EXPECT_EQ(StallAction::Wait, seen[18]);
  EXPECT_EQ(StallAction::SaveAndWait, seen[19]);
  EXPECT_EQ(StallAction::WarnAndWait, seen[20]);
  EXPECT_EQ(StallAction::WarnAndWait, seen[21]);
  EXPECT_EQ(StallAction::Progress, counter.pass(true));
  EXPECT_EQ(0u, counter.count());
  // After progress a full run of 19 waits is needed again before the next save, so nothing of the
  // old count is left.
  for (int i = 0; i < 19; ++i) {
    EXPECT_EQ(StallAction::Wait, counter.pass(false)) << i;
  }
  EXPECT_EQ(StallAction::SaveAndWait, counter.pass(false));
}

TEST_F(CliSessionTest, AStalledScanSavesAtTwentyWarnsFromTwentyOneAndCountsAgainAfterProgress) {
  growChain(5);
  // Must precede openWallet, or the wallet could sync past the genesis block before the scan
  // begins and the pass numbers below would shift.
  handOut(0);
  std::shared_ptr<WalletInfo> info = openWallet();
  ASSERT_EQ(1u, wallet->getBlockCount());

  ScanPauses pauses;
  int passes = 0;
  pauses.pause = [&](std::chrono::milliseconds) {
    // A scan that does not end as scripted fails the test instead of holding it.
    if (++passes > 60) {
      throw std::runtime_error("the scan did not end");
    }
    // The new blocks are taken in completely inside the pause, so that exactly the next look sees
    // them and the pass count doesn't depend on timing.
    if (passes == 22) {
      handOut(1);
      waitForBlockCount(2);
    } else if (passes == 44) {
      handOut(5);
      waitForBlockCount(6);
    }
    System::SleepTimer(dispatcher).sleep(std::chrono::milliseconds(1));
  };

  testing::internal::CaptureStdout();
  scanBlockchain(node, info, pauses);
  std::string output = testing::internal::GetCapturedStdout();

  EXPECT_EQ(45, passes);
  EXPECT_NE(std::string::npos, output.find("Scanning through the blockchain to find transactions that belong to you."));
  std::vector<std::string> lines = linesOf(output);
  std::vector<std::string> events;
  for (const std::string& line : lines) {
    if (line == "Saving wallet.") {
      events.push_back("save");
    } else if (line == "Syncing may be stuck. Try restarting vastrelond.") {
      events.push_back("warn");
    } else if (line.find(" of 6") != std::string::npos) {
      events.push_back(line.substr(0, line.find(' ')));
    }
  }
  // Passes 1 to 22 see 1 block of the node's 6, pass 23 sees 2 (the counter starts over), pass
  // 45 sees 6.
  std::vector<std::string> expected(19, "1");
  // A pass prints the height it knew before looking, so pass 23 still prints 1 although it finds
  // 2. That makes 23 lines of "1" and 22 of "2", together the 45 passes. The second save falls on
  // pass 43, the 20th still look after pass 23, and the warnings on passes 21, 22 and 44.
  expected.insert(expected.end(), {"1", "save", "1", "warn", "1", "warn", "1"});
  expected.insert(expected.end(), 20, "2");
  expected.insert(expected.end(), {"save", "2", "warn", "2"});
  EXPECT_EQ(expected, events) << output;
  EXPECT_EQ(3u, countOf(output, "If this persists, visit "));
  EXPECT_NE(std::string::npos, output.find("\nFinished scanning blockchain!\n\n"));
  EXPECT_EQ(std::string::npos, output.find("New transaction found!"));
  EXPECT_EQ(6u, wallet->getBlockCount());
  EXPECT_EQ(0u, info->shownTransactionCount);
}

TEST_F(CliSessionTest, AWalletAtTheTopOnlyFinishesAndSaves) {
  growChain(3);
  std::shared_ptr<WalletInfo> info = openWallet();
  waitForBlockCount(4);
  // A stale count that differs from the wallet's real one, so that the final check proves the scan
  // replaces it with 0.
  info->shownTransactionCount = 7;

  ScanPauses pauses;
  int passes = 0;
  pauses.pause = [&](std::chrono::milliseconds) { ++passes; };
  // The failing save shows the order of steps: the closing text is already complete when the
  // exception comes, and the exception reaches the caller.
  wallet->failSaves = true;
  testing::internal::CaptureStdout();
  EXPECT_THROW(scanBlockchain(node, info, pauses), std::runtime_error);
  std::string output = testing::internal::GetCapturedStdout();
  EXPECT_EQ(0, passes);
  EXPECT_EQ("Scanning through the blockchain to find any new transactions you received\n"
            "whilst your wallet wasn't open.\n"
            "Please wait, this may take some time.\n"
            "\n"
            "\n"
            "Finished scanning blockchain!\n"
            "\n",
            output);

  wallet->failSaves = false;
  // The node now knows of 10 blocks but holds 4, which brings up the sync notice. The scan must
  // still return with the wallet at 4.
  node.setKnownBlockCount(10);
  testing::internal::CaptureStdout();
  scanBlockchain(node, info, pauses);
  output = testing::internal::GetCapturedStdout();
  EXPECT_EQ(0u, output.find("Your vastrelond isn't fully synced yet!\n"
                            "Until you are fully synced, you won't be able to send transactions,\n"
                            "and your balance may be missing or incorrect!\n\n"))
      << output;
  EXPECT_EQ(0u, info->shownTransactionCount);
}

TEST_F(CliSessionTest, PasswordChangesByWordsAndAFailedSaveLeavesTheOldPasswordEverywhere) {
  std::shared_ptr<WalletInfo> info = openWallet();
  // The cases run in order on one wallet, each starting from the password the previous one left.
  // The fourth changes it and the fifth changes it back, as the failed save below starts from
  // "old-pw". The lone word "wrong" shows that the old password is checked before a missing new
  // one matters.
  const struct {
    std::vector<std::string> words;
    const char* output;
    const char* password;
  } cases[] = {
      {{"a", "b", "c"}, "Usage: change_password <old_password> <new_password>\n", "old-pw"},
      {{"wrong", "new-pw"}, "Old password doesn't match!\n", "old-pw"},
      {{"wrong"}, "Old password doesn't match!\n", "old-pw"},
      {{"old-pw", "new-pw"}, "Password changed.\n", "new-pw"},
      {{"new-pw", "old-pw"}, "Password changed.\n", "old-pw"},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStdout();
    changePasswordCommand(info, c.words);
    EXPECT_EQ(c.output, testing::internal::GetCapturedStdout()) << c.words[0];
    EXPECT_EQ(c.password, info->password) << c.words[0];
  }

  wallet->failSaves = true;
  testing::internal::CaptureStdout();
  changePasswordCommand(info, {"old-pw", "new-pw"});
  EXPECT_EQ("Password change failed.\n", testing::internal::GetCapturedStdout());
  EXPECT_EQ("old-pw", info->password);
  wallet->failSaves = false;

  // The engine still takes the old password, and so does the file.
  EXPECT_THROW(wallet->changePassword("new-pw", "x"), std::system_error);
  // The engine has to be shut down before it can load again; only loading tests the password
  // stored in the file.
  wallet->shutdown();
  EXPECT_THROW(wallet->load(path(), "new-pw"), std::system_error);
  wallet->load(path(), "old-pw");
}

TEST_F(CliSessionTest, CommandTableOfASpendWallet) {
  std::shared_ptr<WalletInfo> info = openWallet();
  SystemTest::StdinPipe input;
  ASSERT_TRUE(input.ready());
  wallet->failSaves = true;
  // The lines cover, in turn, an empty line, surrounding spaces, a failing save, wrong case, and a
  // surplus word after a command that takes none.
  input.write("\n  list_transfers \nsave\nHelp\nhelp me\naddress\nhelp\n");
  input.closeInput();

  testing::internal::CaptureStdout();
  dispatchCommand(node, info);
  std::string output = testing::internal::GetCapturedStdout();
  // Reading to the end leaves end-of-file marks on both the C++ and the C stream; uncleared, they
  // would make the next test's input look finished.
  std::cin.clear();
  clearerr(stdin);

  const std::string prompt = "[VSTR purse]: ";
  // The two prompts in a row come from the empty line, which prints nothing and asks again. The
  // failed save is reported and the loop goes on.
  std::string expected = prompt + prompt + "Total received: 0.00 VSTR\nTotal spent: 0.00 VSTR\n" + prompt +
                         "Saving...\nError: the disk is full\n" + prompt +
                         "Unknown command: Help, use help command to list all possible commands.\n" + prompt +
                         "Unknown command: help me, use help command to list all possible commands.\n" + prompt +
                         info->address + "\n" + prompt + "Available commands:\n";
  ASSERT_EQ(0u, output.find(expected)) << output;
  std::vector<std::string> table = linesOf(output.substr(expected.size()));
  // Fifteen commands, plus the prompt at which the input ended.
  ASSERT_EQ(16u, table.size()) << output;
  EXPECT_EQ("help                     List this help message", table[0]);
  EXPECT_EQ("change_password          Change password of current wallet file", table[9]);
  EXPECT_EQ("transfer                 Send VSTR to someone", table[14]);
  // The input ended at the prompt: the loop ends as on "exit".
  EXPECT_EQ(prompt, table[15]);
}

TEST_F(CliSessionTest, CommandTableOfAViewOnlyWallet) {
  std::shared_ptr<WalletInfo> info = openWallet(true);
  SystemTest::StdinPipe input;
  ASSERT_TRUE(input.ready());
  input.write("help\ntransfer\nlist_transfers\nchange_password a b c\nexit\nbalance\n");
  input.closeInput();

  testing::internal::CaptureStdout();
  dispatchCommand(node, info);
  std::string output = testing::internal::GetCapturedStdout();
  std::cin.clear();
  clearerr(stdin);

  std::vector<std::string> lines = linesOf(output);
  ASSERT_EQ(18u, lines.size()) << output;
  EXPECT_EQ("[VSTR purse]: Available commands:", lines[0]);
  EXPECT_EQ("change_password          Change password of current wallet file", lines[10]);
  EXPECT_EQ("Please note you are using a view only wallet, and so cannot transfer VSTR.", lines[11]);
  EXPECT_EQ("[VSTR purse]: Unknown command: transfer, use help command to list all possible commands.", lines[12]);
  EXPECT_EQ("Please note some commands such as transfer are unavailable, as you are using a view only wallet.",
            lines[13]);
  EXPECT_EQ("[VSTR purse]: Unknown command: list_transfers, use help command to list all possible commands.",
            lines[14]);
  EXPECT_EQ("[VSTR purse]: Usage: change_password <old_password> <new_password>", lines[16]);
  // "exit" ends the loop: "balance" is never read.
  EXPECT_EQ("[VSTR purse]: ", lines[17]);
}

TEST(CommandWords, EverySeparatorSplits) {
  // Separators are not merged: two spaces enclose an empty word, so a command sees it as an
  // argument of its own.
  EXPECT_EQ((std::vector<std::string>{"transfer", "", "addr"}), splitWords("transfer  addr"));
  EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), splitWords("a\tb c"));
  EXPECT_EQ((std::vector<std::string>{"help"}), splitWords("help"));
}

TEST_F(CliSessionTest, ShutDownSavesOnceAndASecondRequestOnlyAsksForPatience) {
  std::shared_ptr<WalletInfo> info = openWallet();
  std::atomic<bool> shuttingDown{false};

  testing::internal::CaptureStdout();
  EXPECT_TRUE(shutdownWallet(*wallet, node, shuttingDown));
  EXPECT_EQ("Saving wallet and shutting down, please wait...\nBye.\n", testing::internal::GetCapturedStdout());
  EXPECT_TRUE(shuttingDown);

  testing::internal::CaptureStdout();
  EXPECT_FALSE(shutdownWallet(*wallet, node, shuttingDown));
  EXPECT_EQ("Patience little Vastrelon, we're already shutting down!\n", testing::internal::GetCapturedStdout());

  // A second engine reads the file, which shows that the shutdown really wrote the address to disk
  // and not just to memory.
  ScriptedWallet reopened(dispatcher, coin(), node, quietLogger(), 1);
  reopened.load(path(), "old-pw");
  EXPECT_EQ(info->address, reopened.getAddress(0));
}

TEST(SaveWatchdog, ReturnsOnceTheSaveIsDoneAndForceClosesWithOneAfterTheLimit) {
  // With the flag already set, even a time of 0 ms must not lead to a force close, so the flag has
  // to be looked at first.
  std::atomic<bool> done{true};
  saveWatchdog(
      done, [](int) { FAIL() << "a save that is done is not given up"; }, std::chrono::milliseconds(0),
      std::chrono::milliseconds(1));

  // This style runs the child process afresh from the start of the test instead of continuing a
  // fork, which matters when other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The flag never becomes true, so the child can end only through the callback. std::_Exit stops
  // it at once, without running static destructors.
  EXPECT_EXIT(
      {
        std::atomic<bool> never{false};
        saveWatchdog(
            never, [](int code) { std::_Exit(code); }, std::chrono::milliseconds(30), std::chrono::milliseconds(5));
      },
      ::testing::ExitedWithCode(1), "");
}

} // namespace
