#include "miner/MinerOptions.h"

#include <iostream>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <boost/algorithm/string/split.hpp>
#include <boost/lexical_cast.hpp>
#include <boost/program_options.hpp>

#include "chain/NetworkDefaults.h"

namespace Quorvane {

namespace po = boost::program_options;

namespace {

const char MINER_VERSION[] = "0.4.5";

size_t readHardwareConcurrency() {
  unsigned count = std::thread::hardware_concurrency();
  // A system that cannot tell still has the processor this runs on.
  return count == 0 ? 1 : count;
}

po::options_description& minerOptionsDescription() {
  static po::options_description description;
  return description;
}

bool typed(const po::variables_map& options, const char* name) {
  auto found = options.find(name);
  return found != options.end() && !found->second.defaulted();
}

void registerOptions();

} // namespace

const size_t hardwareConcurrency = readHardwareConcurrency();

MinerOptions::MinerOptions()
    : daemonHost("127.0.0.1"), daemonPort(RPC_DEFAULT_PORT), threads(hardwareConcurrency), scanTime(30), logLevel(1),
      limit(0), firstBlockTimestamp(0), blockTimestampInterval(0), help(false), version(false) {
  // Registered once: the description is process-wide, and a second registration of the same
  // names would make every option ambiguous.
  static std::once_flag registered;
  std::call_once(registered, [] { registerOptions(); });
}

namespace {

void registerOptions() {
  minerOptionsDescription().add_options()
      ("help,h", "produce this help message and exit")
      ("version", "Output version information and exit")
      ("address", po::value<std::string>(), "A valid Vastrelon address to mine to")
      ("daemon-host", po::value<std::string>()->default_value("127.0.0.1"), "Daemon host")
      ("daemon-rpc-port", po::value<uint16_t>()->default_value(RPC_DEFAULT_PORT), "Daemon's RPC port")
      ("daemon-address", po::value<std::string>(),
       "Daemon host:port. If you use this option you must not use --daemon-host and --daemon-rpc-port options")
      ("threads", po::value<uint64_t>()->default_value(hardwareConcurrency),
       "Mining threads count. Must not be greater than your concurrency level. Default value is your hardware "
       "concurrency level")
      ("scan-time", po::value<uint64_t>()->default_value(30),
       "Blockchain polling interval (seconds). How often miner will check blockchain for updates")
      ("log-level", po::value<int>()->default_value(1), "Log level. Must be 0..5")
      ("limit", po::value<uint64_t>()->default_value(0), "Mine exact quantity of blocks. 0 means no limit")
      ("first-block-timestamp", po::value<uint64_t>()->default_value(0),
       "Set timestamp to the first mined block. 0 means leave timestamp unchanged")
      ("block-timestamp-interval", po::value<int64_t>()->default_value(0),
       "Timestamp step for each subsequent block. May be set only if --first-block-timestamp has been set. If not "
       "set blocks' timestamps remain unchanged");
}

} // namespace

void MinerOptions::parse(int argc, char** argv) {
  po::variables_map options;
  po::store(po::parse_command_line(argc, argv, minerOptionsDescription()), options);
  po::notify(options);

  if (options.count("help") != 0) {
    help = true;
    return;
  }
  if (options.count("version") != 0) {
    version = true;
    return;
  }

  if (options.count("address") == 0) {
    throw std::runtime_error("Specify --address option");
  }
  address = options["address"].as<std::string>();

  if (options.count("daemon-address") != 0) {
    if (typed(options, "daemon-host") || typed(options, "daemon-rpc-port")) {
      throw std::runtime_error("Either --daemon-host or --daemon-rpc-port is already specified. You must not specify "
                               "--daemon-address");
    }
    parseDaemonAddress(options["daemon-address"].as<std::string>(), daemonHost, daemonPort);
  } else {
    daemonHost = options["daemon-host"].as<std::string>();
    daemonPort = options["daemon-rpc-port"].as<uint16_t>();
  }

  uint64_t threadCount = options["threads"].as<uint64_t>();
  if (threadCount == 0 || threadCount > hardwareConcurrency) {
    throw std::runtime_error("--threads option must be 1.." + std::to_string(hardwareConcurrency));
  }
  threads = static_cast<size_t>(threadCount);

  scanTime = static_cast<size_t>(options["scan-time"].as<uint64_t>());
  if (scanTime == 0) {
    throw std::runtime_error("--scan-time must not be zero");
  }

  logLevel = static_cast<uint8_t>(options["log-level"].as<int>());
  if (logLevel > 5) {
    throw std::runtime_error("--log-level value is too big");
  }

  limit = static_cast<size_t>(options["limit"].as<uint64_t>());

  if (typed(options, "block-timestamp-interval") && !typed(options, "first-block-timestamp")) {
    throw std::runtime_error("If you specify --block-timestamp-interval you must also specify --first-block-timestamp");
  }
  firstBlockTimestamp = options["first-block-timestamp"].as<uint64_t>();
  blockTimestampInterval = options["block-timestamp-interval"].as<int64_t>();
}

void MinerOptions::printHelp() const {
  std::cout << minerOptionsDescription() << std::endl;
}

void MinerOptions::printVersion() const {
  std::cout << "Vastrelon v" << MINER_VERSION << " Miner" << std::endl;
}

void parseDaemonAddress(const std::string& text, std::string& host, uint16_t& port) {
  std::vector<std::string> parts;
  boost::split(parts, text, [](char c) { return c == ':'; });
  if (parts.size() != 2 || parts[0].empty() || parts[1].empty()) {
    throw std::runtime_error("Wrong daemon address format");
  }
  // Digits only: the conversion would take "-1" as 65535.
  if (parts[1].find_first_not_of("0123456789") != std::string::npos) {
    throw std::runtime_error("Wrong daemon address format");
  }
  try {
    port = boost::lexical_cast<uint16_t>(parts[1]);
  } catch (const boost::bad_lexical_cast&) {
    throw std::runtime_error("Wrong daemon address format");
  }
  host = parts[0];
}

} // namespace Quorvane
