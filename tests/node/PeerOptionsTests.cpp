/*
 * Checks how peer options on the command line become P2pNodeSettings, from defaults and presets to
 * address lists, units and ranges. Each reading test passes the map built by parse to
 * readPeerOptions, which fills a settings object that may already hold values set in code. A
 * refusal comes in two forms: a malformed address makes the call return false, while a number out
 * of range throws an exception whose text names the option, its range and the value.
 */
#include <gtest/gtest.h>

#include <boost/program_options/parsers.hpp>

#include "common/DirectoryTools.h"
#include "node/NodeOptions.h"
#include "p2p/P2pNodeSettings.h"

using namespace Quorvane;
namespace po = boost::program_options;

namespace {

// data-dir is not among the options addPeerOptions registers, yet readPeerOptions takes
// configFolder from it, so it is added here with the platform's default folder.
po::variables_map parse(const std::vector<std::string>& arguments) {
  po::options_description options;
  NodeOptions::addPeerOptions(options);
  options.add_options()("data-dir", po::value<std::string>()->default_value(Common::defaultDataDirectory()), "");
  po::variables_map map;
  po::store(po::command_line_parser(arguments).options(options).run(), map);
  po::notify(map);
  return map;
}

TEST(P2pNodeSettingsTest, defaultsWithoutOptions) {
  P2pNodeSettings settings;
  ASSERT_TRUE(NodeOptions::readPeerOptions(settings, parse({})));
  EXPECT_EQ("0.0.0.0", settings.bindIp);
  EXPECT_EQ(34902, settings.bindPort);
  EXPECT_EQ(0, settings.externalPort);
  EXPECT_FALSE(settings.allowLocalIp);
  EXPECT_TRUE(settings.peers.empty());
  EXPECT_FALSE(settings.hideMyPort);
  EXPECT_FALSE(settings.noUpnp);
  EXPECT_EQ(Common::defaultDataDirectory(), settings.configFolder);
  EXPECT_EQ("p2pstate.bin", settings.stateFileName());
  // The file name follows the flag at the time of the call, so the switch works even after the
  // options were read.
  settings.setTestnet(true);
  EXPECT_EQ("testnet_p2pstate.bin", settings.stateFileName());
}

// One row of the table: presetPort goes into the settings before reading, and the last four fields
// are compared only when accepted is true, so in a refused row they carry no expectation.
struct OptionCase {
  const char* name;
  std::vector<std::string> arguments;
  bool accepted;
  // 0 stands for a port not set in code, which the option's default of 34902 then fills; 12345
  // survives unless the option is given.
  uint16_t presetPort;
  uint16_t bindPort;
  size_t exclusive;
  size_t priority;
  size_t seeds;
};

TEST(P2pNodeSettingsTest, optionCases) {
  const OptionCase cases[] = {
      {"preset port survives the default", {}, true, 12345, 12345, 0, 0, 0},
      {"given port replaces the preset", {"--p2p-bind-port", "34902"}, true, 12345, 34902, 0, 0, 0},
      {"lists",
       {"--add-exclusive-node", "1.2.3.4:5", "--add-priority-node", "5.6.7.8:9", "--seed-node", "9.9.9.9:1",
        "--seed-node", "8.8.8.8:2"},
       true,
       0,
       34902,
       1,
       1,
       2},
      {"host name refused", {"--add-exclusive-node", "seed.example:34902"}, false, 0, 34902, 0, 0, 0},
      {"octet of 256 refused", {"--add-exclusive-node", "1.2.3.256:34902"}, false, 0, 34902, 0, 0, 0},
      {"bad seed refused", {"--seed-node", "1.2.3.4"}, false, 0, 34902, 0, 0, 0},
      {"bad peer refused", {"--add-peer", "1.2.3:4"}, false, 0, 34902, 0, 0, 0},
  };
  for (const OptionCase& test : cases) {
    P2pNodeSettings settings;
    // Set before reading, because the merge depends on what the settings already hold.
    settings.bindPort = test.presetPort;
    EXPECT_EQ(test.accepted, NodeOptions::readPeerOptions(settings, parse(test.arguments))) << test.name;
    if (test.accepted) {
      EXPECT_EQ(test.bindPort, settings.bindPort) << test.name;
      EXPECT_EQ(test.exclusive, settings.exclusiveNodes.size()) << test.name;
      EXPECT_EQ(test.priority, settings.priorityNodes.size()) << test.name;
      EXPECT_EQ(test.seeds, settings.seedNodes.size()) << test.name;
    }
  }
}

TEST(P2pNodeSettingsTest, addedPeersGetRandomIdsAndNoLastSeen) {
  P2pNodeSettings settings;
  ASSERT_TRUE(
      NodeOptions::readPeerOptions(settings, parse({"--add-peer", "10.0.0.1:8080", "--add-peer", "10.0.0.2:8080",
                                                    "--hide-my-port", "--no-upnp", "--allow-local-ip"})));
  ASSERT_EQ(2u, settings.peers.size());
  EXPECT_EQ((PeerAddress{0x0100000A, 8080}), settings.peers[0].adr);
  EXPECT_EQ(0u, settings.peers[0].last_seen);
  // The test pins only that two peers added in one run get different ids, not what the ids are.
  EXPECT_NE(settings.peers[0].id, settings.peers[1].id);
  EXPECT_TRUE(settings.hideMyPort);
  EXPECT_TRUE(settings.noUpnp);
  EXPECT_TRUE(settings.allowLocalIp);
}

TEST(P2pNodeSettingsTest, intervalsInSecondsBecomeMilliseconds) {
  P2pNodeSettings defaults;
  ASSERT_TRUE(NodeOptions::readPeerOptions(defaults, parse({})));
  EXPECT_EQ(8u, defaults.outgoingConnections);
  // The defaults are scaled as well: 60 seconds are stored as 60000.
  EXPECT_EQ(60000u, defaults.timedSyncInterval);
  EXPECT_EQ(120000u, defaults.feelerInterval);
  EXPECT_EQ(1800000u, defaults.stalePeerTimeout);

  P2pNodeSettings given;
  ASSERT_TRUE(
      NodeOptions::readPeerOptions(given, parse({"--p2p-outgoing-connections", "3", "--p2p-timed-sync-interval", "2",
                                                 "--p2p-feeler-interval", "5", "--p2p-stale-peer-timeout", "604800"})));
  EXPECT_EQ(3u, given.outgoingConnections);
  EXPECT_EQ(2000u, given.timedSyncInterval);
  EXPECT_EQ(5000u, given.feelerInterval);
  // 604800 seconds, seven days, is the largest value taken; its 604800000 milliseconds still fit
  // in 32 bits.
  EXPECT_EQ(604800000u, given.stalePeerTimeout);

  // A value preset in code survives the option's default.
  P2pNodeSettings preset;
  // A preset is already in milliseconds and is not scaled again: 1000 stays 1000.
  preset.timedSyncInterval = 1000;
  ASSERT_TRUE(NodeOptions::readPeerOptions(preset, parse({})));
  EXPECT_EQ(1000u, preset.timedSyncInterval);
}

// Covers both sides of the range 1 to 604800 with the nearest values outside it. The expected text
// is put together from the row itself, so the message must quote the option and the number as
// typed.
TEST(P2pNodeSettingsTest, anIntervalOutOfRangeIsRefusedByName) {
  const std::vector<std::string> refused[] = {
      {"--p2p-timed-sync-interval", "0"},
      {"--p2p-feeler-interval", "0"},
      {"--p2p-stale-peer-timeout", "604801"},
  };
  for (const std::vector<std::string>& arguments : refused) {
    P2pNodeSettings settings;
    try {
      NodeOptions::readPeerOptions(settings, parse(arguments));
      // Reached only when nothing was thrown; it records the failure and lets the loop go on to
      // the next row.
      ADD_FAILURE() << arguments[0] << " " << arguments[1] << " was taken";
    } catch (const std::exception& error) {
      EXPECT_NE(std::string::npos,
                std::string(error.what()).find(arguments[0] + " takes 1 to 604800 seconds, not " + arguments[1]))
          << error.what();
    }
  }
}

// Values with no meaning are refused with the option and its range; the edges are taken.
TEST(P2pNodeSettingsTest, aCountOrBudgetOutOfRangeIsRefusedByName) {
  // A null refusal marks a row that must be accepted. The other texts are searched for inside the
  // message, so a row may hold just a part of it, as the one for 524287 does.
  const struct {
    std::vector<std::string> arguments;
    const char* refusal;
  } cases[] = {
      {{"--p2p-sync-timeout", "0"}, "--p2p-sync-timeout takes 1 to 604800 seconds, not 0"},
      {{"--p2p-sync-timeout", "604801"}, "--p2p-sync-timeout takes 1 to 604800 seconds, not 604801"},
      {{"--p2p-receive-budget", "1"},
       "--p2p-receive-budget takes 0 (sized from the chain) or 524288 to 18446744073709551615 bytes, not 1"},
      {{"--p2p-receive-budget", "524287"}, "or 524288 to 18446744073709551615 bytes, not 524287"},
      {{"--p2p-outgoing-connections", "4294967295"},
       "--p2p-outgoing-connections takes 1 to 128 connections, not 4294967295"},
      {{"--p2p-outgoing-connections", "0"}, "--p2p-outgoing-connections takes 1 to 128 connections, not 0"},
      {{"--p2p-sync-timeout", "604800", "--p2p-receive-budget", "524288", "--p2p-outgoing-connections", "128"},
       nullptr},
      {{"--p2p-sync-timeout", "1", "--p2p-receive-budget", "0", "--p2p-outgoing-connections", "1"}, nullptr},
  };
  for (const auto& c : cases) {
    P2pNodeSettings settings;
    try {
      NodeOptions::readPeerOptions(settings, parse(c.arguments));
      // No exception came, so this fails for a row that expected a refusal.
      EXPECT_EQ(nullptr, c.refusal) << c.arguments[0] << " " << c.arguments[1] << " was taken";
    } catch (const std::exception& error) {
      // Must stop the test here, because the search below cannot take a null pointer.
      ASSERT_NE(nullptr, c.refusal) << error.what();
      EXPECT_NE(std::string::npos, std::string(error.what()).find(c.refusal)) << error.what();
    }
  }
}

TEST(P2pNodeSettingsTest, receiveBudgetAndSyncTimeout) {
  P2pNodeSettings defaults;
  ASSERT_TRUE(NodeOptions::readPeerOptions(defaults, parse({})));
  // 0 is accepted although it lies below the 524288 minimum: it asks for a budget sized from the
  // chain.
  EXPECT_EQ(0u, defaults.receiveBudget);
  EXPECT_EQ(180000u, defaults.syncTimeout);

  P2pNodeSettings given;
  ASSERT_TRUE(
      NodeOptions::readPeerOptions(given, parse({"--p2p-receive-budget", "2097152", "--p2p-sync-timeout", "5"})));
  // The budget is in bytes and stored as given, while the timeout beside it goes from 5 seconds to
  // 5000 milliseconds.
  EXPECT_EQ(2097152u, given.receiveBudget);
  EXPECT_EQ(5000u, given.syncTimeout);

  // Preset in code and not given: the preset stays.
  P2pNodeSettings preset;
  // 1000 is less than the option would accept, yet it stays: the range is not applied to a value
  // preset in code.
  preset.receiveBudget = 1000;
  preset.syncTimeout = 700;
  ASSERT_TRUE(NodeOptions::readPeerOptions(preset, parse({})));
  EXPECT_EQ(1000u, preset.receiveBudget);
  EXPECT_EQ(700u, preset.syncTimeout);
}

TEST(P2pNodeSettingsTest, secondRegistrationIsIgnored) {
  po::options_description options;
  NodeOptions::addPeerOptions(options);
  // Capture starts after the first registration, so the text can only come from the second.
  testing::internal::CaptureStderr();
  NodeOptions::addPeerOptions(options);
  std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, errors.find("Argument already exists: p2p-bind-ip"));
  // 16 rather than 32: the repeated options were reported and left out, not added twice.
  EXPECT_EQ(16u, options.options().size());
}

} // namespace
