/*
 * Feeds command lines to MinerOptions::parse and compares either the exact refusal text or the
 * resulting fields. parseWords builds an argv from plain words and turns a thrown exception into
 * its text, so one string tells success from failure. The refusals run as a table; the accepted
 * lines check the defaults, ordinary values, the largest values and help. Thread limits come from
 * hardwareConcurrency, so the expected texts fit the machine that runs them.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "miner/MinerOptions.h"

namespace {

using Quorvane::MinerOptions;

// Parses the words after the program name; gives the refusal's text, or "" on success.
std::string parseWords(MinerOptions& options, std::vector<std::string> words) {
  // The program name goes in before any pointer is taken, since an insert afterwards would move
  // the strings and leave argv dangling.
  words.insert(words.begin(), "miner");
  std::vector<char*> argv;
  for (std::string& word : words) {
    // This gives the writable, null-terminated char* that argv needs; words keeps the storage
    // alive until parse returns.
    argv.push_back(&word[0]);
  }
  try {
    options.parse(static_cast<int>(argv.size()), argv.data());
    return "";
  } catch (const std::exception& error) {
    return error.what();
  }
}

TEST(MinerOptions, Refusals) {
  const std::string threadsText =
      "--threads takes 1 to " + std::to_string(Quorvane::hardwareConcurrency) + " threads, not ";
  // One more than the machine's threads is the smallest count above the range, as 0 is the largest
  // below it.
  const std::string tooMany = std::to_string(Quorvane::hardwareConcurrency + 1);
  const std::string wrongAddress = "Wrong daemon address format";
  // Most rows sit just outside a limit: port 65536, scan times 0 and 86401, log level 6, and
  // 18446744073709551616, which is 2^64. The address rows cover an empty host, an empty port, no
  // colon, two colons, and ports that are too large, negative or not a number.
  const struct {
    std::vector<std::string> words;
    std::string error;
  } cases[] = {
      {{}, "Specify --address option"},
      {{"--address", "A", "--daemon-address", "h:1", "--daemon-host", "127.0.0.1"},
       "Either --daemon-host or --daemon-rpc-port is already specified. You must not specify --daemon-address"},
      {{"--address", "A", "--daemon-address", "h:1", "--daemon-rpc-port", "34916"},
       "Either --daemon-host or --daemon-rpc-port is already specified. You must not specify --daemon-address"},
      {{"--address", "A", "--daemon-address", ":1"}, wrongAddress},
      {{"--address", "A", "--daemon-address", "h:"}, wrongAddress},
      {{"--address", "A", "--daemon-address", "h"}, wrongAddress},
      {{"--address", "A", "--daemon-address", "h::1"}, wrongAddress},
      {{"--address", "A", "--daemon-address", "h:65536"}, wrongAddress},
      {{"--address", "A", "--daemon-address", "h:-1"}, wrongAddress},
      {{"--address", "A", "--daemon-address", "h:port"}, wrongAddress},
      {{"--address", "A", "--threads", "0"}, threadsText + "0"},
      {{"--address", "A", "--threads", tooMany}, threadsText + tooMany},
      {{"--address", "A", "--scan-time", "0"}, "--scan-time takes 1 to 86400 seconds, not 0"},
      {{"--address", "A", "--scan-time", "86401"}, "--scan-time takes 1 to 86400 seconds, not 86401"},
      {{"--address", "A", "--log-level", "6"}, "--log-level takes 0 to 5, not 6"},
      // A level that a byte would wrap to 0.
      {{"--address", "A", "--log-level", "256"}, "--log-level takes 0 to 5, not 256"},
      {{"--address", "A", "--log-level", "-1"}, "the argument ('-1') for option '--log-level' is invalid"},
      // Unsigned values are never wrapped: "-1" is no 65535 or 2^64 - 1.
      {{"--address", "A", "--threads", "-1"}, "the argument ('-1') for option '--threads' is invalid"},
      {{"--address", "A", "--threads", "-0"}, "the argument ('-0') for option '--threads' is invalid"},
      {{"--address", "A", "--daemon-rpc-port", "-1"}, "the argument ('-1') for option '--daemon-rpc-port' is invalid"},
      {{"--address", "A", "--daemon-rpc-port", "65536"},
       "the argument ('65536') for option '--daemon-rpc-port' is invalid"},
      {{"--address", "A", "--scan-time", "-1"}, "the argument ('-1') for option '--scan-time' is invalid"},
      {{"--address", "A", "--limit", "-1"}, "the argument ('-1') for option '--limit' is invalid"},
      {{"--address", "A", "--limit", "18446744073709551616"},
       "the argument ('18446744073709551616') for option '--limit' is invalid"},
      {{"--address", "A", "--first-block-timestamp", "-1"},
       "the argument ('-1') for option '--first-block-timestamp' is invalid"},
      {{"--address", "A", "--block-timestamp-interval", "5"},
       "If you specify --block-timestamp-interval you must also specify --first-block-timestamp"},
  };
  for (const auto& c : cases) {
    // A new object for each row keeps values parsed in one case out of the next.
    MinerOptions options;
    EXPECT_EQ(c.error, parseWords(options, c.words)) << ::testing::PrintToString(c.words);
  }
}

TEST(MinerOptions, AcceptedValues) {
  MinerOptions defaults;
  // ASSERT ends the test here, since the fields mean nothing after a refused parse.
  ASSERT_EQ("", parseWords(defaults, {"--address", "A"}));
  EXPECT_EQ("A", defaults.address);
  EXPECT_EQ("127.0.0.1", defaults.daemonHost);
  EXPECT_EQ(34916, defaults.daemonPort);
  EXPECT_EQ(Quorvane::hardwareConcurrency, defaults.threads);
  EXPECT_EQ(30u, defaults.scanTime);
  EXPECT_EQ(1, defaults.logLevel);
  EXPECT_EQ(0u, defaults.limit);
  EXPECT_FALSE(defaults.help);

  MinerOptions address;
  // The address is split at its colon into host and port. The interval is signed, so -7 is taken,
  // and a first timestamp of 0 counts as given, or the interval would be refused.
  ASSERT_EQ("", parseWords(address, {"--address", "A", "--daemon-address", "node.example:34916", "--log-level", "5",
                                     "--first-block-timestamp", "0", "--block-timestamp-interval", "-7", "--limit", "2",
                                     "--threads", "1"}));
  EXPECT_EQ("node.example", address.daemonHost);
  EXPECT_EQ(34916, address.daemonPort);
  EXPECT_EQ(5, address.logLevel);
  EXPECT_EQ(0u, address.firstBlockTimestamp);
  EXPECT_EQ(-7, address.blockTimestampInterval);
  EXPECT_EQ(2u, address.limit);
  EXPECT_EQ(1u, address.threads);

  MinerOptions largest;
  // 18446744073709551615 is 2^64 - 1, the largest value of 64 bits. A leading plus sign is
  // accepted, unlike a minus sign.
  ASSERT_EQ("", parseWords(largest, {"--address", "A", "--daemon-rpc-port", "65535", "--limit", "18446744073709551615",
                                     "--first-block-timestamp", "+18446744073709551615", "--scan-time", "1"}));
  EXPECT_EQ(65535, largest.daemonPort);
  EXPECT_EQ(18446744073709551615u, largest.limit);
  EXPECT_EQ(18446744073709551615u, largest.firstBlockTimestamp);
  EXPECT_EQ(1u, largest.scanTime);

  MinerOptions help;
  // Help lifts the need for --address, but an unknown option beside it is still refused.
  EXPECT_EQ("", parseWords(help, {"--help"}));
  EXPECT_TRUE(help.help);
  MinerOptions helpWithUnknown;
  EXPECT_NE("", parseWords(helpWithUnknown, {"--help", "--unknown"}));
}

} // namespace
