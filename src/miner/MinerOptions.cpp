/*
 * Turns the command line into the miner's settings. Each option is a constant descriptor, used
 * once to register it in a process-wide boost description and again to read its value.
 * Constructing a MinerOptions makes sure that the registration has happened, so parse can rely on
 * it. parse answers help and version first, then checks which options were given together and
 * copies the values into the fields. Missing or conflicting options are thrown as
 * Common::OptionError, while boost's own parsing errors pass through unchanged.
 */
#include "miner/MinerOptions.h"

#include <iostream>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <boost/algorithm/string/split.hpp>
#include <boost/lexical_cast.hpp>
#include <boost/program_options/parsers.hpp>
#include <boost/program_options/variables_map.hpp>

#include "chain/NetworkDefaults.h"
#include "common/CommandLine.h"

namespace Quorvane {

namespace po = boost::program_options;

namespace {

const char MINER_VERSION[] = "0.4.5";

size_t readHardwareConcurrency() {
  unsigned count = std::thread::hardware_concurrency();
  // A system that cannot tell still has the processor this runs on.
  return count == 0 ? 1 : count;
}

} // namespace

// Read once at startup and used as both the default and the upper bound of the thread count, so
// the default cannot fall outside its own range.
const size_t hardwareConcurrency = readHardwareConcurrency();

namespace {

// After hardwareConcurrency, which the thread count's default is read from.
const Common::OptionDescriptor<Common::Presence> HELP{"help,h", "produce this help message and exit"};
const Common::OptionDescriptor<Common::Presence> VERSION{"version", "Output version information and exit"};
const Common::OptionDescriptor<std::string> ADDRESS{"address", "A valid Vastrelon address to mine to", "", true};
const Common::OptionDescriptor<std::string> DAEMON_HOST{"daemon-host", "Daemon host", "127.0.0.1"};
const Common::OptionDescriptor<uint16_t> DAEMON_RPC_PORT{"daemon-rpc-port", "Daemon's RPC port", RPC_DEFAULT_PORT};
const Common::OptionDescriptor<std::string> DAEMON_ADDRESS{
    "daemon-address",
    "Daemon host:port. If you use this option you must not use --daemon-host and --daemon-rpc-port options", "", true};
const Common::OptionDescriptor<uint64_t> THREADS{
    "threads",
    "Mining threads count. Must not be greater than your concurrency level. Default value is your hardware "
    "concurrency level",
    hardwareConcurrency,
    false,
    1,
    hardwareConcurrency,
    "threads"};
// A day between two looks at the chain would mine on a stale block for most of it.
const Common::OptionDescriptor<uint64_t> SCAN_TIME{
    "scan-time", "Blockchain polling interval (seconds). How often miner will check blockchain for updates",
    30,          false,
    1,           86400,
    "seconds"};
// Held as a 32-bit number although the field is a uint8_t: boost's text conversion reads a uint8_t
// as a single character, so "3" would become 51.
const Common::OptionDescriptor<uint32_t> LOG_LEVEL{"log-level", "Log level", 1, false, 0, 5};
const Common::OptionDescriptor<uint64_t> LIMIT{"limit", "Mine exact quantity of blocks. 0 means no limit", 0};
const Common::OptionDescriptor<uint64_t> FIRST_BLOCK_TIMESTAMP{
    "first-block-timestamp", "Set timestamp to the first mined block. 0 means leave timestamp unchanged", 0};
// Signed, so that timestamps can also step backwards from one block to the next.
const Common::OptionDescriptor<int64_t> BLOCK_TIMESTAMP_INTERVAL{
    "block-timestamp-interval",
    "Timestamp step for each subsequent block. May be set only if --first-block-timestamp has been set. If not "
    "set blocks' timestamps remain unchanged",
    0};

// A local static is built on first use, so the description exists whenever the first MinerOptions
// asks for it, whatever the order in which static objects are initialised.
po::options_description& minerOptionsDescription() {
  static po::options_description description;
  return description;
}

void registerOptions() {
  po::options_description& description = minerOptionsDescription();
  Common::addCommandLineOption(description, HELP);
  Common::addCommandLineOption(description, VERSION);
  Common::addCommandLineOption(description, ADDRESS);
  Common::addCommandLineOption(description, DAEMON_HOST);
  Common::addCommandLineOption(description, DAEMON_RPC_PORT);
  Common::addCommandLineOption(description, DAEMON_ADDRESS);
  Common::addCommandLineOption(description, THREADS);
  Common::addCommandLineOption(description, SCAN_TIME);
  Common::addCommandLineOption(description, LOG_LEVEL);
  Common::addCommandLineOption(description, LIMIT);
  Common::addCommandLineOption(description, FIRST_BLOCK_TIMESTAMP);
  Common::addCommandLineOption(description, BLOCK_TIMESTAMP_INTERVAL);
}

} // namespace

// These defaults repeat those of the descriptors, so an object that was never parsed, or whose
// parse ended at help or version, holds the same values as an empty command line would give.
// Change both together.
MinerOptions::MinerOptions()
    : daemonHost("127.0.0.1"), daemonPort(RPC_DEFAULT_PORT), threads(hardwareConcurrency), scanTime(30), logLevel(1),
      limit(0), firstBlockTimestamp(0), blockTimestampInterval(0), help(false), version(false) {
  // Registered once: the description is process-wide, and a second registration of the same
  // names would make every option ambiguous.
  static std::once_flag registered;
  std::call_once(registered, [] { registerOptions(); });
}

void MinerOptions::parse(int argc, char** argv) {
  using Common::getOptionValue;
  using Common::isOptionGiven;
  po::variables_map options;
  po::store(po::parse_command_line(argc, argv, minerOptionsDescription()), options);
  po::notify(options);

  // Tested before the address is required, so help can be shown without one. If help and version
  // are both given, help wins and version stays false.
  if (getOptionValue(options, HELP)) {
    help = true;
    return;
  }
  if (getOptionValue(options, VERSION)) {
    version = true;
    return;
  }

  // The address is the one option without which parsing fails, because a block template is
  // requested for it.
  if (!isOptionGiven(options, ADDRESS)) {
    throw Common::OptionError("Specify --address option");
  }
  address = getOptionValue(options, ADDRESS);

  if (isOptionGiven(options, DAEMON_ADDRESS)) {
    // Asks whether the user gave the options and not whether they have values, since host and port
    // have defaults. Even a host equal to the default conflicts with the combined form.
    if (isOptionGiven(options, DAEMON_HOST) || isOptionGiven(options, DAEMON_RPC_PORT)) {
      throw Common::OptionError("Either --daemon-host or --daemon-rpc-port is already specified. You must not specify "
                                "--daemon-address");
    }
    // Fills both fields from one text. The defaults of the separate options are not consulted in
    // this branch.
    parseDaemonAddress(getOptionValue(options, DAEMON_ADDRESS), daemonHost, daemonPort);
  } else {
    daemonHost = getOptionValue(options, DAEMON_HOST);
    daemonPort = getOptionValue(options, DAEMON_RPC_PORT);
  }

  threads = static_cast<size_t>(getOptionValue(options, THREADS));
  scanTime = static_cast<size_t>(getOptionValue(options, SCAN_TIME));
  // The descriptor's bounds are 0 and 5, so the narrowing keeps the value.
  logLevel = static_cast<uint8_t>(getOptionValue(options, LOG_LEVEL));

  limit = static_cast<size_t>(getOptionValue(options, LIMIT));

  // The miner applies an interval only when a first timestamp is set, so an interval alone would
  // have no effect. It is refused here rather than ignored.
  if (isOptionGiven(options, BLOCK_TIMESTAMP_INTERVAL) && !isOptionGiven(options, FIRST_BLOCK_TIMESTAMP)) {
    throw Common::OptionError(
        "If you specify --block-timestamp-interval you must also specify --first-block-timestamp");
  }
  firstBlockTimestamp = getOptionValue(options, FIRST_BLOCK_TIMESTAMP);
  blockTimestampInterval = getOptionValue(options, BLOCK_TIMESTAMP_INTERVAL);
}

void MinerOptions::printHelp() const {
  std::cout << "Usage: miner --address <address> [options]" << std::endl << std::endl;
  std::cout << minerOptionsDescription() << std::endl;
}

void MinerOptions::printVersion() const {
  std::cout << "Vastrelon v" << MINER_VERSION << " Miner" << std::endl;
}

// Both outputs are written only when the whole text is valid: the port is assigned once its
// conversion succeeds and the host after it, so a throw for a malformed address leaves the
// caller's values as they were.
void parseDaemonAddress(const std::string& text, std::string& host, uint16_t& port) {
  std::vector<std::string> parts;
  boost::split(parts, text, [](char c) { return c == ':'; });
  // Exactly one colon with text on both sides is accepted. "node:8080" gives two parts, "node"
  // gives one, "a:b:80" gives three and ":80" has an empty host. IPv6 literals are refused because
  // of their colons.
  if (parts.size() != 2 || parts[0].empty() || parts[1].empty()) {
    throw Common::OptionError("Wrong daemon address format");
  }
  // Digits only: the conversion would take "-1" as 65535.
  if (parts[1].find_first_not_of("0123456789") != std::string::npos) {
    throw Common::OptionError("Wrong daemon address format");
  }
  try {
    // Digits alone can still be too large: "70000" passes the test above but does not fit in 16
    // bits, and the conversion throws.
    port = boost::lexical_cast<uint16_t>(parts[1]);
  } catch (const boost::bad_lexical_cast&) {
    throw Common::OptionError("Wrong daemon address format");
  }
  host = parts[0];
}

} // namespace Quorvane
