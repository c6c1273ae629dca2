#include "payment_gate/ServiceSettings.h"

#include <fstream>
#include <iostream>

#include <boost/program_options/parsers.hpp>
#include <sys/stat.h>

#include "common/CommandLine.h"
#include "common/DirectoryTools.h"
#include "system/Ipv4Address.h"

namespace PaymentService {

namespace po = boost::program_options;

namespace {

const char* const SECRET_OPTIONS[] = {"container-password", "rpc-password", "view-key", "spend-key", "mnemonic-seed"};

const Common::OptionDescriptor<std::string> argDataDir = {"data-dir", "Specify data directory", "", false};

bool typed(const po::variables_map& options, const char* name) {
  auto found = options.find(name);
  return found != options.end() && !found->second.empty() && !found->second.defaulted();
}

bool present(const po::variables_map& options, const char* name) {
  return options.count(name) != 0;
}

// A default takes a field only while it is still at its initial value, so a value set in
// code is never overwritten by an option's default.
template <typename T> void takeUnlessDefault(const po::variables_map& options, const char* name, T& field, const T& initial) {
  auto found = options.find(name);
  if (found == options.end() || found->second.empty()) {
    return;
  }
  if (!found->second.defaulted() || field == initial) {
    field = found->second.as<T>();
  }
}

bool isLoopbackAddress(const std::string& address) {
  if (address == "localhost") {
    return true;
  }
  try {
    return System::Ipv4Address(address).isLoopback();
  } catch (const std::exception&) {
    return false;
  }
}

void warnAboutCommandLineSecrets(const po::variables_map& commandLine) {
  for (const char* name : SECRET_OPTIONS) {
    if (typed(commandLine, name)) {
      std::cerr << "Warning: \"" << name << "\" was given on the command line, where other users of this machine "
                << "can read it; put it in the configuration file (readable by its owner only) instead." << std::endl;
    }
  }
}

void warnAboutReadableFile(const std::string& path, const po::parsed_options& parsed) {
  struct stat status;
  if (::stat(path.c_str(), &status) != 0 || (status.st_mode & (S_IRWXG | S_IRWXO)) == 0) {
    return;
  }
  for (const po::option& option : parsed.options) {
    for (const char* name : SECRET_OPTIONS) {
      if (option.string_key == name) {
        std::cerr << "Warning: the configuration file \"" << path << "\" holds \"" << name
                  << "\" and can be read by other users; make it readable by its owner only (chmod 600)." << std::endl;
        break;
      }
    }
  }
}

} // namespace

void GateSettings::addOptions(po::options_description& options) {
  options.add_options()
      ("bind-address", po::value<std::string>()->default_value("127.0.0.1"), "payment service bind address")
      ("bind-port", (new Common::CommandLineDetail::UnsignedValue<uint16_t>())->default_value(8070),
       "payment service bind port")
      ("rpc-password", po::value<std::string>(), "Specify the password to access the rpc server.")
      ("rpc-legacy-security", "Enable legacy mode (no password for RPC). WARNING: INSECURE. USE ONLY AS A LAST RESORT.")
      ("rpc-header-timeout", (new Common::CommandLineDetail::UnsignedValue<uint32_t>())->default_value(10000),
       "milliseconds a client has for the request line and headers of a request")
      ("rpc-max-body-size", (new Common::CommandLineDetail::UnsignedValue<uint64_t>())->default_value(1024 * 1024),
       "largest request body in bytes")
      ("container-file,w", po::value<std::string>(), "container file")
      ("container-password,p", po::value<std::string>(), "container password")
      ("generate-container,g", "generate new container file with one wallet and exit")
      ("view-key", po::value<std::string>(), "generate a container with this secret key view")
      ("spend-key", po::value<std::string>(), "generate a container with this secret spend key")
      ("mnemonic-seed", po::value<std::string>(), "generate a container with this mnemonic seed")
      ("daemon,d", "run as daemon in Unix or as service in Windows")
      ("register-service", "register service and exit (Windows only)")
      ("unregister-service", "unregister service and exit (Windows only)")
      ("log-file,l", po::value<std::string>(), "log file")
      ("server-root", po::value<std::string>(),
       "server root. The service will use it as working directory. Don't set it if don't want to change it")
      ("log-level", new Common::CommandLineDetail::UnsignedValue<size_t>(), "log level")
      ("SYNC_FROM_ZERO", "sync from timestamp 0")
      ("address", "print wallet addresses and exit");
}

void GateSettings::init(const po::variables_map& options) {
  if (present(options, "daemon")) {
    daemonize = true;
  }
  if (present(options, "register-service")) {
    registerService = true;
  }
  if (present(options, "unregister-service")) {
    unregisterService = true;
  }
  if (registerService && unregisterService) {
    throw ConfigurationError(
        "It's impossible to use both \"register-service\" and \"unregister-service\" at the same time");
  }

  if (present(options, "testnet") && options["testnet"].as<bool>()) {
    testnet = true;
  }
  if (present(options, "log-file")) {
    logFile = options["log-file"].as<std::string>();
  }
  if (present(options, "log-level")) {
    logLevel = options["log-level"].as<size_t>();
    if (logLevel > 5) {
      throw ConfigurationError("log-level option must be in 0..5 interval");
    }
  }
  if (present(options, "server-root")) {
    serverRoot = options["server-root"].as<std::string>();
  }

  takeUnlessDefault(options, "bind-address", bindAddress, std::string());
  takeUnlessDefault(options, "bind-port", bindPort, uint16_t{0});
  takeUnlessDefault(options, "rpc-header-timeout", rpcHeaderTimeout, uint32_t{10000});
  if (rpcHeaderTimeout == 0) {
    throw ConfigurationError("rpc-header-timeout must be at least 1 millisecond");
  }
  takeUnlessDefault(options, "rpc-max-body-size", rpcMaxBodySize, uint64_t{1024 * 1024});

  if (present(options, "container-file")) {
    containerFile = options["container-file"].as<std::string>();
  }
  if (present(options, "container-password")) {
    containerPassword = options["container-password"].as<std::string>();
  }
  if (present(options, "generate-container")) {
    generateNewContainer = true;
  }

  if (present(options, "view-key")) {
    if (!generateNewContainer) {
      throw ConfigurationError("generate-container parameter is required");
    }
    secretViewKey = options["view-key"].as<std::string>();
  }
  if (present(options, "spend-key")) {
    if (!generateNewContainer) {
      throw ConfigurationError("generate-container parameter is required");
    }
    secretSpendKey = options["spend-key"].as<std::string>();
  }
  if (present(options, "mnemonic-seed")) {
    if (!generateNewContainer) {
      throw ConfigurationError("generate-container parameter is required");
    }
    if (present(options, "spend-key") || present(options, "view-key")) {
      throw ConfigurationError("Cannot specify import via both mnemonic seed and private keys");
    }
    mnemonicSeed = options["mnemonic-seed"].as<std::string>();
  }

  if (present(options, "address")) {
    printAddresses = true;
  }
  if (present(options, "SYNC_FROM_ZERO")) {
    syncFromZero = true;
  }

  if (!(registerService || unregisterService || !containerFile.empty())) {
    throw ConfigurationError("container-file parameter are required");
  }
  if (generateNewContainer) {
    return;
  }

  bool hasPassword = present(options, "rpc-password");
  bool legacy = present(options, "rpc-legacy-security");
  if (!hasPassword && !legacy) {
    throw ConfigurationError("Please specify an RPC password or use the --rpc-legacy-security flag.");
  }
  // Running without a password must be asked for alone: given a password as well, the
  // operator plainly expected one to be checked.
  if (hasPassword && legacy) {
    throw ConfigurationError("Cannot use both \"rpc-legacy-security\" and \"rpc-password\"");
  }
  if (legacy) {
    if (!isLoopbackAddress(bindAddress)) {
      throw ConfigurationError("rpc-legacy-security needs a loopback bind-address: without a password the API "
                               "must not be reachable from other machines");
    }
    legacySecurity = true;
    return;
  }

  rpcPassword = options["rpc-password"].as<std::string>();
  if (rpcPassword.empty()) {
    throw ConfigurationError("rpc-password must not be empty");
  }
  if (!isLoopbackAddress(bindAddress)) {
    std::cerr << "Warning: bind-address " << bindAddress << " is not a loopback address; the RPC password and every "
              << "request travel in clear over plain HTTP, so put a TLS proxy in front of the service." << std::endl;
  }
}

void RemoteNodeSettings::addOptions(po::options_description& options) {
  options.add_options()
      ("daemon-address", po::value<std::string>()->default_value("localhost"), "vastrelond address")
      ("daemon-port", (new Common::CommandLineDetail::UnsignedValue<uint16_t>())->default_value(34916), "daemon port");
}

void RemoteNodeSettings::init(const po::variables_map& options) {
  takeUnlessDefault(options, "daemon-address", daemonHost, std::string());
  takeUnlessDefault(options, "daemon-port", daemonPort, uint16_t{0});
}

bool ServiceSettings::init(int argc, char** argv) {
  po::options_description commonOptions("Common Options");
  po::options_description fileOptions;
  po::options_description remoteNodeOptions("Remote Node Options");
  po::options_description localNodeOptions("Local Node Options");

  commonOptions.add_options()("config,c", po::value<std::string>(), "configuration file");
  fileOptions.add_options()("config,c", po::value<std::string>(), "configuration file");
  fileOptions.add_options()("testnet", po::bool_switch(), "")("local", po::bool_switch(), "");
  commonOptions.add_options()
      ("help,h", "produce this help message and exit")
      ("local", po::bool_switch(), "start with local node (remote is default)")
      ("testnet", po::bool_switch(), "testnet mode")
      ("version", "Output version information");

  std::string defaultDataDir;
  try {
    defaultDataDir = Common::defaultDataDirectory();
  } catch (const std::exception&) {
    // No home: the data directory must then be given.
  }
  Common::addCommandLineOption(commonOptions, argDataDir, defaultDataDir);
  Common::addCommandLineOption(fileOptions, argDataDir, defaultDataDir);
  GateSettings::addOptions(commonOptions);
  GateSettings::addOptions(fileOptions);
  Quorvane::P2pNodeSettings::initOptions(localNodeOptions);
  RemoteNodeSettings::addOptions(remoteNodeOptions);

  po::options_description commandLineOptions;
  commandLineOptions.add(commonOptions).add(remoteNodeOptions).add(localNodeOptions);
  po::options_description configurationOptions;
  configurationOptions.add(fileOptions).add(remoteNodeOptions).add(localNodeOptions);

  po::parsed_options commandLine = po::parse_command_line(argc, argv, commandLineOptions);
  po::variables_map firstMap;
  po::store(commandLine, firstMap);
  po::notify(firstMap);

  if (firstMap.count("help") != 0) {
    std::cout << commandLineOptions << std::endl;
    return false;
  }
  if (firstMap.count("version") != 0) {
    std::cout << "paygated v" << VASTRELON_VERSION << " (linux)" << std::endl;
    return false;
  }

  warnAboutCommandLineSecrets(firstMap);

  // The command line is stored first, so its values win over the file's; the file still
  // fills every option the command line left at its default.
  po::variables_map options;
  po::store(commandLine, options);
  if (firstMap.count("config") != 0) {
    const std::string path = firstMap["config"].as<std::string>();
    std::ifstream file(path);
    if (!file) {
      throw ConfigurationError("Cannot open configuration file");
    }
    po::parsed_options fromFile = po::parse_config_file(file, configurationOptions, false);
    warnAboutReadableFile(path, fromFile);
    po::store(fromFile, options);
  }
  po::notify(options);

  gateSettings.init(options);
  if (!p2pNodeSettings.init(options)) {
    throw ConfigurationError("Wrong peer address format");
  }
  remoteNodeSettings.init(options);
  dataDir = options["data-dir"].as<std::string>();
  p2pNodeSettings.setTestnet(options["testnet"].as<bool>());
  startInProcess = options["local"].as<bool>();
  return true;
}

} // namespace PaymentService
