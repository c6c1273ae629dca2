#include "payment_gate/GateSettings.h"

#include <iostream>

#include "chain/NetworkDefaults.h"
#include "common/CommandLine.h"
#include "system/Ipv4Address.h"

namespace PaymentService {

namespace po = boost::program_options;

namespace {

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

} // namespace

void GateSettings::addOptions(po::options_description& options) {
  options.add_options()
      ("bind-address", po::value<std::string>()->default_value("127.0.0.1"), "payment service bind address")
      ("bind-port", (new Common::CommandLineDetail::UnsignedValue<uint16_t>())->default_value(Quorvane::GATE_DEFAULT_PORT),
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
      ("daemon-port", (new Common::CommandLineDetail::UnsignedValue<uint16_t>())->default_value(Quorvane::RPC_DEFAULT_PORT),
       "daemon port");
}

void RemoteNodeSettings::init(const po::variables_map& options) {
  takeUnlessDefault(options, "daemon-address", daemonHost, std::string());
  takeUnlessDefault(options, "daemon-port", daemonPort, uint16_t{0});
}

} // namespace PaymentService
