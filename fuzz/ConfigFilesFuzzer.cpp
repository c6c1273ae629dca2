// Configuration files of the node and of the payment gate, read through the programs' own
// parse and checks: the first byte picks the program, the rest is the file. The node reads it
// as "config-file" and then takes its database, peer, RPC and logging settings and its
// checkpoints; the gate reads it as "config" into its whole configuration. Whatever the file
// holds, it is refused with an exception or taken, and a taken one gives settings the
// programs can use.

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <boost/program_options/variables_map.hpp>

#include "FuzzRecords.h"
#include "chain/CheckpointChoice.h"
#include "chain/CheckpointTable.h"
#include "chain/CoinParameters.h"
#include "chain/CoinParametersBuilder.h"
#include "common/CommandLine.h"
#include "daemon/DaemonOptions.h"
#include "daemon/LoggerConfiguration.h"
#include "logging/LogChannel.h"
#include "logging/LoggerManager.h"
#include "node/FullNode.h"
#include "p2p/P2pNodeSettings.h"
#include "payment_gate/ServiceSettings.h"

using namespace Quorvane;
using namespace Quorvane::Fuzz;
namespace po = boost::program_options;

namespace {

// One file for the whole run, in a folder of its own, readable by its owner only (the gate
// warns about a file others can read).
const std::string& configPath() {
  static const std::string path = [] {
    boost::filesystem::path folder =
        boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("config-fuzz-%%%%%%%%");
    boost::filesystem::create_directories(folder);
    boost::filesystem::permissions(folder, boost::filesystem::owner_all);
    return (folder / "settings.conf").string();
  }();
  return path;
}

void writeFile(const std::string& text) {
  std::ofstream file(configPath(), std::ios::binary | std::ios::trunc);
  file.write(text.data(), static_cast<std::streamsize>(text.size()));
  check(static_cast<bool>(file), "the file is written");
}

// A taken file leaves peers the node can dial and intervals it can wait: ports of 16 bits,
// intervals from a second to a week.
void checkPeerSettings(const P2pNodeSettings& peers) {
  for (const PeerEntry& peer : peers.peers) {
    check(peer.adr.port <= 65535, "a peer's port fits 16 bits");
  }
  for (const auto* list : {&peers.priorityNodes, &peers.exclusiveNodes, &peers.seedNodes}) {
    for (const PeerAddress& address : *list) {
      check(address.port <= 65535, "a node's port fits 16 bits");
    }
  }
  constexpr uint32_t longest = 7 * 86400 * 1000;
  for (uint32_t interval : {peers.timedSyncInterval, peers.feelerInterval, peers.stalePeerTimeout}) {
    check(interval >= 1000 && interval <= longest, "a peer interval is one the node can wait");
  }
}

void readNodeFile() {
  static Logging::LoggerManager logManager;
  DaemonOptionGroups groups;
  initDaemonOptions(groups, "/nonexistent/vastrelon");
  const std::string option = "--config-file=" + configPath();
  const char* const argv[] = {"vastrelond", option.c_str()};
  po::variables_map values;
  std::string dataDirectory;
  if (!parseArguments(2, argv, groups.allowed, groups.settings, values, dataDirectory, logManager)) {
    return;
  }

  // The checks the node makes before it opens anything, in its order.
  const bool testnet = Common::getOptionValue(values, DaemonOptions::TESTNET);
  const FullNodeSettings settings = readNodeSettings(values);
  const uint32_t logLevel = Common::getOptionValue(values, DaemonOptions::LOG_LEVEL);
  buildLoggerConfiguration(static_cast<int>(logLevel + 1), settings.database.getDataDir() + "/vastrelond.log");
  // A value naming a file is the operator's own: only the built-in choices are read here.
  const std::string checkpointsChoice = Common::getOptionValue(values, DaemonOptions::LOAD_CHECKPOINTS);
  if (checkpointsChoice.empty() || checkpointsChoice == "default") {
    CheckpointTable checkpoints(logManager);
    Logging::LogChannel logger(logManager, "fuzz");
    chooseCheckpoints(checkpoints, checkpointsChoice, testnet, logger);
  }
  checkPeerSettings(settings.peers);
  check(settings.rpc.has_value(), "the node program's settings have an RPC server");
  check(settings.rpc->http.headerTimeout.count() >= 1, "the RPC header timeout is at least a millisecond");
  if (!settings.rpc->feeAddress.empty()) {
    static const CoinParameters mainnet = CoinParametersBuilder(logManager).build();
    static const CoinParameters testnetParameters = CoinParametersBuilder(logManager).testnet(true).build();
    AccountAddress keys;
    (testnet ? testnetParameters : mainnet).parseAccountAddress(settings.rpc->feeAddress, keys);
  }
}

void readGateFile() {
  const std::string option = "--config=" + configPath();
  std::string program = "paygated";
  std::vector<char> optionText(option.begin(), option.end());
  optionText.push_back('\0');
  char* argv[] = {program.data(), optionText.data(), nullptr};
  PaymentService::ServiceSettings settings;
  if (settings.init(2, argv)) {
    checkPeerSettings(settings.p2pNodeSettings);
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) {
    return 0;
  }
  writeFile(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
  if ((data[0] & 1) == 0) {
    completes(readNodeFile);
  } else {
    completes(readGateFile);
  }
  return 0;
}
