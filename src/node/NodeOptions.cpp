/*
 * Declares the command line options of a node and turns their parsed values into the peer and
 * database settings. Each option is one descriptor, used twice: an add function registers it
 * before the command line is parsed, and the matching read function looks up its value afterwards.
 * Between a value from the options and one the settings already hold, the helper takes decides for
 * most fields, so a preset in code outlives a mere default but not an option the user gave. Lists
 * and plain switches go through helpers of their own. A test hook reads its one number from the
 * environment instead.
 */
#include "node/NodeOptions.h"

#include <cstdint>
#include <cstdlib>

#include "chain/NetworkDefaults.h"
#include "common/CommandLine.h"
#include "common/DirectoryTools.h"
#include "common/StringTools.h"
#include "crypto/Random.h"
#include "database/DataBaseConfig.h"
#include "p2p/P2pBodyLimits.h"
#include "p2p/P2pNodeSettings.h"

namespace Quorvane {

namespace po = boost::program_options;

namespace {

const Common::OptionDescriptor<std::string> argBindIp = {"p2p-bind-ip", "Interface for p2p network protocol",
                                                         "0.0.0.0"};
const Common::OptionDescriptor<uint16_t> argBindPort = {"p2p-bind-port", "Port for p2p network protocol",
                                                        P2P_DEFAULT_PORT};
// Default 0 is also the value readPeerOptions treats as not yet set, so without the option and
// without a preset the field stays 0.
const Common::OptionDescriptor<uint16_t> argExternalPort = {
    "p2p-external-port", "External port for p2p network protocol (if port forwarding used with NAT)", 0};
const Common::OptionDescriptor<bool> argAllowLocalIp = {"allow-local-ip",
                                                        "Allow local ip add to peer list, mostly in debug purposes"};
const Common::OptionDescriptor<std::vector<std::string>> argAddPeer = {"add-peer",
                                                                       "Manually add peer to local peerlist"};
const Common::OptionDescriptor<std::vector<std::string>> argAddPriorityNode = {
    "add-priority-node", "Specify list of peers to connect to and attempt to keep the connection open"};
// The precedence is not applied here: readPeerOptions fills the exclusive, priority and seed lists
// alike, and whoever uses the settings has to choose between them.
const Common::OptionDescriptor<std::vector<std::string>> argAddExclusiveNode = {
    "add-exclusive-node", "Specify list of peers to connect to only. If this option is given the options "
                          "add-priority-node and seed-node are ignored"};
const Common::OptionDescriptor<std::vector<std::string>> argSeedNode = {
    "seed-node", "Connect to a node to retrieve peer addresses, and disconnect"};
const Common::OptionDescriptor<bool> argHideMyPort = {"hide-my-port", "Do not announce yourself as peerlist candidate"};
const Common::OptionDescriptor<bool> argNoUpnp = {"no-upnp",
                                                  "Do not map the p2p port on an Internet gateway device (UPnP)"};
// Seconds; a longer interval would overflow the milliseconds the node counts in.
constexpr uint32_t MAX_INTERVAL_SECONDS = 7 * 86400;
// A budget below a full chain answer would stop the sync at the first one.
constexpr uint64_t MIN_RECEIVE_BUDGET = P2P_CHAIN_ENTRY_BODY_LIMIT;
// A node asks no more connections of the network than it takes in itself.
constexpr uint32_t MAX_OUTGOING_CONNECTIONS = P2P_DEFAULT_MAX_INCOMING_CONNECTIONS;

// The default 0 lies below the smallest budget that may be given, so a 0 in the settings can only
// mean that no budget was chosen.
const Common::OptionDescriptor<uint64_t> argReceiveBudget = {"p2p-receive-budget",
                                                             "Bytes for the unfinished messages of all peers together",
                                                             0,
                                                             false,
                                                             MIN_RECEIVE_BUDGET,
                                                             UINT64_MAX,
                                                             "bytes",
                                                             "sized from the chain"};
// The constant is in milliseconds and the option in seconds, hence the division; takeInterval
// multiplies it back. This holds for the other interval options too.
const Common::OptionDescriptor<uint32_t> argSyncTimeout = {
    "p2p-sync-timeout",
    "Seconds a peer that claims a greater height than ours may go without bringing blocks we asked of it or took "
    "from it, while our chain stays below its claim, before it is dropped",
    P2P_DEFAULT_SYNC_TIMEOUT_MS / 1000,
    false,
    1,
    MAX_INTERVAL_SECONDS,
    "seconds"};
// The range starts at 1, so the option cannot turn outgoing connections off.
const Common::OptionDescriptor<uint32_t> argOutgoingConnections = {"p2p-outgoing-connections",
                                                                   "Number of outgoing p2p connections to keep",
                                                                   P2P_DEFAULT_OUTGOING_CONNECTIONS,
                                                                   false,
                                                                   1,
                                                                   MAX_OUTGOING_CONNECTIONS,
                                                                   "connections"};
// Even three times the longest interval, 3 * 604800 * 1000 = 1814400000 ms, stays below the 32-bit
// limit of 4294967295.
const Common::OptionDescriptor<uint32_t> argTimedSyncInterval = {
    "p2p-timed-sync-interval",
    "Seconds between timed syncs with each peer; a peer silent for three of them is dropped",
    P2P_DEFAULT_TIMED_SYNC_INTERVAL_MS / 1000,
    false,
    1,
    MAX_INTERVAL_SECONDS,
    "seconds"};
const Common::OptionDescriptor<uint32_t> argFeelerInterval = {
    "p2p-feeler-interval",
    "Seconds between probes of an address from the peer lists while every outgoing connection is in use",
    P2P_DEFAULT_FEELER_INTERVAL_MS / 1000,
    false,
    1,
    MAX_INTERVAL_SECONDS,
    "seconds"};
const Common::OptionDescriptor<uint32_t> argStalePeerTimeout = {
    "p2p-stale-peer-timeout",
    "Seconds after which an outgoing peer that has given no new block or transaction may be replaced",
    P2P_DEFAULT_STALE_PEER_TIMEOUT_MS / 1000,
    false,
    1,
    MAX_INTERVAL_SECONDS,
    "seconds"};

// Registered by the program with the default it knows; only read here.
const Common::OptionDescriptor<std::string> DATA_DIR_OPTION = {"data-dir", "", ""};
// Only the file's name; its folder is held apart, in configFolder, which follows "data-dir".
const char* const STATE_FILE_NAME = "p2pstate.bin";

// A value held for the option that was given, or that only fills a field still at its
// initial value.
template <typename T>
bool takes(const po::variables_map& options, const Common::OptionDescriptor<T>& option, bool fieldIsInitial) {
  // With a port preset to 9000, an option left at its default fails both halves and 9000 stays;
  // the same option given explicitly passes the first half and replaces it. With the port still 0,
  // the default passes the second half and fills it.
  return Common::isOptionGiven(options, option) || (Common::hasOptionValue(options, option) && fieldIsInitial);
}

// List options are registered without a default, so one that was not given may hold no value; it
// becomes an empty list here, and callers can loop over or parse the result without asking first.
std::vector<std::string> givenList(const po::variables_map& options,
                                   const Common::OptionDescriptor<std::vector<std::string>>& option) {
  return Common::hasOptionValue(options, option) ? Common::getOptionValue(options, option) : std::vector<std::string>();
}

// A switch that holds true; false also where it is not registered.
bool isSet(const po::variables_map& options, const Common::OptionDescriptor<bool>& option) {
  // The presence test has to come first, as the value may be read only where there is one.
  return Common::hasOptionValue(options, option) && Common::getOptionValue(options, option);
}

// An interval option in seconds into its field in milliseconds; the option's range keeps the
// product within 32 bits.
void takeInterval(const po::variables_map& options, const Common::OptionDescriptor<uint32_t>& option,
                  uint32_t& fieldMs) {
  // The field counts as initial while it equals the option's default in milliseconds. That works
  // only for defaults of whole seconds: 1500 ms would become a default of 1 s, compare as 1000 and
  // so look like a preset. The longest interval allowed gives 604800 * 1000 = 604800000, well
  // within 32 bits.
  if (takes(options, option, fieldMs == option.defaultValue * 1000)) {
    fieldMs = Common::getOptionValue(options, option) * 1000;
  }
}

// Megabytes stored in bytes: a count whose byte value does not fit 64 bits would wrap to a
// small buffer.
constexpr uint64_t MAX_MEGABYTES = UINT64_MAX >> 20;

// RocksDB takes 0 threads and then never compacts, and a 0-byte write buffer sizes every file at
// 0 bytes; it clips fewer than 20 open files to 20, and a count beyond 31 bits would turn
// negative in it.
const Common::OptionDescriptor<uint16_t> backgroundThreadsOption{
    "db-threads",
    "Number of background threads used for compaction and flush",
    DataBaseConfig::DEFAULT_BACKGROUND_THREADS_COUNT,
    false,
    1,
    256,
    "threads"};
const Common::OptionDescriptor<uint32_t> maxOpenFilesOption{"db-max-open-files",
                                                            "Number of open files that can be used by the DB",
                                                            DataBaseConfig::DEFAULT_MAX_OPEN_FILES,
                                                            false,
                                                            1,
                                                            1048576,
                                                            "files"};
const Common::OptionDescriptor<uint64_t> writeBufferSizeOption{"db-write-buffer-size",
                                                               "Size of data base write buffer in megabytes",
                                                               DataBaseConfig::DEFAULT_WRITE_BUFFER_MB,
                                                               false,
                                                               1,
                                                               MAX_MEGABYTES,
                                                               "megabytes"};
// Unlike the write buffer, the read cache may be given as 0. Only an explicit 0 has that effect,
// since readDatabaseOptions takes a 0 preset in the config for an unset field and puts the default
// there.
const Common::OptionDescriptor<uint64_t> readCacheSizeOption{"db-read-cache-size",
                                                             "Size of data base read cache in megabytes",
                                                             DataBaseConfig::DEFAULT_READ_CACHE_MB,
                                                             false,
                                                             0,
                                                             MAX_MEGABYTES,
                                                             "megabytes"};

} // namespace

namespace NodeOptions {

// Must run before the command line is parsed, since readPeerOptions finds only values of
// registered options. "data-dir" is read there too but is left to the program to register, with
// its own default.
void addPeerOptions(po::options_description& options) {
  Common::addCommandLineOption(options, argBindIp, argBindIp.defaultValue);
  Common::addCommandLineOption(options, argBindPort);
  Common::addCommandLineOption(options, argExternalPort);
  Common::addCommandLineOption(options, argAllowLocalIp);
  Common::addCommandLineOption(options, argAddPeer);
  Common::addCommandLineOption(options, argAddPriorityNode);
  Common::addCommandLineOption(options, argAddExclusiveNode);
  Common::addCommandLineOption(options, argSeedNode);
  Common::addCommandLineOption(options, argHideMyPort);
  Common::addCommandLineOption(options, argNoUpnp);
  Common::addCommandLineOption(options, argReceiveBudget);
  Common::addCommandLineOption(options, argSyncTimeout);
  Common::addCommandLineOption(options, argOutgoingConnections);
  Common::addCommandLineOption(options, argTimedSyncInterval);
  Common::addCommandLineOption(options, argFeelerInterval);
  Common::addCommandLineOption(options, argStalePeerTimeout);
}

// Fills the settings in place and step by step, so after a false return they may be partly
// changed: fields set before the bad entry keep their new values, and the caller should not start
// a node with them.
bool readPeerOptions(P2pNodeSettings& settings, const po::variables_map& options) {
  if (takes(options, argBindIp, settings.bindIp.empty())) {
    settings.bindIp = Common::getOptionValue(options, argBindIp);
  }
  // Port 0 means unset here, so a preset of 0 cannot be told from no preset and gives way to the
  // default.
  if (takes(options, argBindPort, settings.bindPort == 0)) {
    settings.bindPort = Common::getOptionValue(options, argBindPort);
  }
  if (takes(options, argExternalPort, settings.externalPort == 0)) {
    settings.externalPort = Common::getOptionValue(options, argExternalPort);
  }
  // A preset of true is kept against the option's default, while a false one takes whatever value
  // the option holds.
  if (takes(options, argAllowLocalIp, !settings.allowLocalIp)) {
    settings.allowLocalIp = Common::getOptionValue(options, argAllowLocalIp);
  }
  // The same option also sets the database's directory in readDatabaseOptions, but each reader
  // tests its own field: an empty folder here, the default directory there. A preset in only one
  // of them can therefore make the two differ.
  if (takes(options, DATA_DIR_OPTION, settings.configFolder.empty())) {
    settings.configFolder = Common::getOptionValue(options, DATA_DIR_OPTION);
  }
  // Set without asking takes, so a file name preset in code is overwritten.
  settings.p2pStateFilename = STATE_FILE_NAME;

  // Entries are appended, so peers preset in code stay in the list ahead of those from the
  // options.
  for (const std::string& text : givenList(options, argAddPeer)) {
    PeerEntry entry;
    // The text carries only an address and a port, so the entry gets a random id, and a last_seen
    // of 0 as no contact is known.
    entry.id = Crypto::randomUint64();
    entry.last_seen = 0;
    if (!Common::parseIpAndPort(text, entry.adr.ip, entry.adr.port)) {
      return false;
    }
    settings.peers.push_back(entry);
  }

  // The lists are parsed from left to right and the first bad one ends the chain, leaving those
  // after it unread.
  if (!P2pNodeSettings::parsePeerList(givenList(options, argAddExclusiveNode), settings.exclusiveNodes) ||
      !P2pNodeSettings::parsePeerList(givenList(options, argAddPriorityNode), settings.priorityNodes) ||
      !P2pNodeSettings::parsePeerList(givenList(options, argSeedNode), settings.seedNodes)) {
    return false;
  }

  // These two switches can only turn a setting on; a true preset in code stays when the switch is
  // absent.
  if (isSet(options, argHideMyPort)) {
    settings.hideMyPort = true;
  }
  if (isSet(options, argNoUpnp)) {
    settings.noUpnp = true;
  }
  // This field's initial value is the default count and not 0. A preset equal to the default
  // cannot be told apart, which changes nothing, as the default would write the same number.
  if (takes(options, argOutgoingConnections, settings.outgoingConnections == P2P_DEFAULT_OUTGOING_CONNECTIONS)) {
    settings.outgoingConnections = Common::getOptionValue(options, argOutgoingConnections);
  }
  takeInterval(options, argTimedSyncInterval, settings.timedSyncInterval);
  takeInterval(options, argFeelerInterval, settings.feelerInterval);
  takeInterval(options, argStalePeerTimeout, settings.stalePeerTimeout);
  if (takes(options, argReceiveBudget, settings.receiveBudget == 0)) {
    settings.receiveBudget = Common::getOptionValue(options, argReceiveBudget);
  }
  takeInterval(options, argSyncTimeout, settings.syncTimeout);
  return true;
}

void addDatabaseOptions(po::options_description& options) {
  Common::addCommandLineOption(options, backgroundThreadsOption);
  Common::addCommandLineOption(options, maxOpenFilesOption);
  Common::addCommandLineOption(options, writeBufferSizeOption);
  Common::addCommandLineOption(options, readCacheSizeOption);
}

// A 0 in the config marks a number as unset, and each number is handled on its own, so a config
// may preset some and leave the others to the options.
void readDatabaseOptions(DataBaseConfig& config, const po::variables_map& options) {
  if (takes(options, backgroundThreadsOption, config.getBackgroundThreadsCount() == 0)) {
    config.setBackgroundThreadsCount(Common::getOptionValue(options, backgroundThreadsOption));
  }
  if (takes(options, maxOpenFilesOption, config.getMaxOpenFiles() == 0)) {
    config.setMaxOpenFiles(Common::getOptionValue(options, maxOpenFilesOption));
  }
  // The option counts megabytes and the config bytes, so the product is what gets stored. The test
  // against 0 works in either unit, and the option's upper bound keeps the product within 64 bits.
  if (takes(options, writeBufferSizeOption, config.getWriteBufferSize() == 0)) {
    config.setWriteBufferSize(Common::getOptionValue(options, writeBufferSizeOption) * DataBaseConfig::MEGABYTE);
  }
  if (takes(options, readCacheSizeOption, config.getReadCacheSize() == 0)) {
    config.setReadCacheSize(Common::getOptionValue(options, readCacheSizeOption) * DataBaseConfig::MEGABYTE);
  }

  // Asks whether the user named the directory, not whether the path differs from the default:
  // giving the default path explicitly still counts as explicit.
  bool dataDirExplicit = Common::isOptionGiven(options, DATA_DIR_OPTION);
  if (takes(options, DATA_DIR_OPTION, config.getDataDir() == DataBaseConfig::defaultDataDir())) {
    config.setDataDir(Common::getOptionValue(options, DATA_DIR_OPTION));
  }
  // Set on every call, also when the directory was not replaced. A directory preset in code thus
  // counts as defaulted unless the option was given, and prepareDataDirectory relies on this to
  // choose between creating a directory and requiring it to exist.
  config.setDataDirDefaulted(!dataDirExplicit);
}

// No value and 0 are different answers: without a value the node keeps its default floor, while 0
// replaces that floor with none.
std::optional<uint64_t> diskSpaceFloorForTests() {
  const char* value = std::getenv("VASTRELON_TEST_DISK_SPACE_FLOOR");
  // An empty text must be caught here: strtoull would stop at its end at once and return 0, which
  // would pass the check below as a floor of 0.
  if (value == nullptr || *value == '\0') {
    return std::nullopt;
  }

  char* end = nullptr;
  const unsigned long long bytes = std::strtoull(value, &end, 10);
  // The whole text has to be a number. "1048576" ends at the terminator and is taken, while "50M"
  // stops at the M and counts as unset instead of as 50 bytes.
  if (*end != '\0') {
    return std::nullopt;
  }
  return static_cast<uint64_t>(bytes);
}

} // namespace NodeOptions

} // namespace Quorvane
