/*
 * Checks how the console wallet derives its prompt name from a file path, how it prints block
 * times, and that it asks an unreached node nothing.
 */
#include <gtest/gtest.h>

#include "cli_wallet/CliWalletRecords.h"
#include "node_access/FakeNode.h"
#include "system/Dispatcher.h"

namespace {

using namespace Quorvane;

TEST(CliWalletRecords, PromptNames) {
  // The folder goes first, at either kind of slash, then one ".wallet" ending, and the rest is cut
  // to 20 characters.
  const struct {
    const char* fileName;
    const char* name;
  } cases[] = {
      {"alice.wallet", "alice"},
      {"/home/u/wallets/alice.wallet", "alice"},
      {"C:\\wallets\\bob.wallet", "bob"},
      {"dir/sub\\mixed.wallet", "mixed"},
      {"plain", "plain"},
      {"abcdefghijklmnopqrstuvwxyz.wallet", "abcdefghijklmnopqrst"},
      {"/x/abcdefghijklmnopqrstuvwxyz", "abcdefghijklmnopqrst"},
      {"a.wallet.wallet", "a.wallet"},
      {"notes.txt", "notes.txt"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.name, promptName(c.fileName)) << c.fileName;
  }
}

TEST(CliWalletRecords, BlockTimes) {
  EXPECT_EQ("", formatBlockTime(BlockDetails{}));
  BlockDetails block;
  // One year after the epoch. Only length and separators are checked, since the digits may depend
  // on the time zone.
  block.timestamp = 86400 * 365;
  std::string text = formatBlockTime(block);
  ASSERT_EQ(16u, text.size()) << text;
  EXPECT_EQ('-', text[4]);
  EXPECT_EQ(':', text[13]);
}

TEST(CliWalletRecords, NoRequestWhileTheNodeIsNotReached) {
  Testing::FakeNode node;
  System::Dispatcher dispatcher;
  // The node was never initialized, so empty details come back, which formatBlockTime turns into
  // an empty string.
  BlockDetails details = fetchBlockDetails(5, node, dispatcher);
  EXPECT_EQ(0u, details.timestamp);
  EXPECT_EQ(0u, node.callCount("getBlockDetailsByHeight"));
}

} // namespace
