/*
 * Declares the command-line options of the payment gate and turns the parsed values into two
 * settings objects, one for the gate itself and one for the node it talks to. For each object
 * addOptions must register the options before the command line is parsed, and init reads the
 * result afterwards. The gate's init also refuses contradictory combinations by throwing
 * ConfigurationError, and fields assigned before the throw keep their new values. Its order
 * matters: later checks read fields filled earlier, and container generation and passwordless mode
 * both return before the end.
 */
#include "payment_gate/GateSettings.h"

#include <iostream>

#include "chain/NetworkDefaults.h"
#include "common/CommandLine.h"
#include "http/HttpServer.h"
#include "system/Ipv4Address.h"

namespace PaymentService {

namespace po = boost::program_options;

using Common::getOptionValue;
using Common::isOptionGiven;
using Common::OptionDescriptor;
using Common::Presence;

namespace {

const OptionDescriptor<std::string> BIND_ADDRESS{"bind-address", "payment service bind address", "127.0.0.1"};
const OptionDescriptor<uint16_t> BIND_PORT{"bind-port", "payment service bind port", Quorvane::GATE_DEFAULT_PORT};
const OptionDescriptor<std::string> RPC_PASSWORD{"rpc-password", "Specify the password to access the rpc server.", "",
                                                 true};
const OptionDescriptor<Presence> RPC_LEGACY_SECURITY{
    "rpc-legacy-security", "Enable legacy mode (no password for RPC). WARNING: INSECURE. USE ONLY AS A LAST RESORT."};
// The bounds run from 1 millisecond to the HTTP server's own maximum, so 0 cannot be used to mean
// "no limit".
const OptionDescriptor<uint32_t> RPC_HEADER_TIMEOUT{
    "rpc-header-timeout",
    "milliseconds a client has for the request line and headers of a request, from connecting for "
    "its first one",
    10000,
    false,
    1,
    Quorvane::MAX_HTTP_HEADER_TIMEOUT_MS,
    "milliseconds"};
// Smaller, even the shortest request with its password would be refused; the largest request
// of the API is far below the upper end, which keeps one client from holding much of the memory.
const OptionDescriptor<uint64_t> RPC_MAX_BODY_SIZE{
    "rpc-max-body-size", "largest request body in bytes", 1024 * 1024, false, 1024, 1024 * 1024 * 1024, "bytes"};
// The letter after the comma is the short form in boost's notation: -w does the same as
// --container-file.
const OptionDescriptor<std::string> CONTAINER_FILE{"container-file,w", "container file", "", true};
const OptionDescriptor<std::string> CONTAINER_PASSWORD{"container-password,p", "container password", "", true};
const OptionDescriptor<Presence> GENERATE_CONTAINER{"generate-container,g",
                                                    "generate new container file with one wallet and exit"};
const OptionDescriptor<std::string> VIEW_KEY{"view-key", "generate a container with this secret key view", "", true};
const OptionDescriptor<std::string> SPEND_KEY{"spend-key", "generate a container with this secret spend key", "", true};
const OptionDescriptor<std::string> MNEMONIC_SEED{"mnemonic-seed", "generate a container with this mnemonic seed", "",
                                                  true};
const OptionDescriptor<Presence> DAEMON{"daemon,d", "run as daemon in Unix or as service in Windows"};
const OptionDescriptor<Presence> REGISTER_SERVICE{"register-service", "register service and exit (Windows only)"};
const OptionDescriptor<Presence> UNREGISTER_SERVICE{"unregister-service", "unregister service and exit (Windows only)"};
const OptionDescriptor<std::string> LOG_FILE{"log-file,l", "log file", "", true};
const OptionDescriptor<std::string> SERVER_ROOT{
    "server-root", "server root. The service will use it as working directory. Don't set it if don't want to change it",
    "", true};
// Levels run from 0 to 5. init reads this option only when it was given, so a level set in code
// survives its absence.
const OptionDescriptor<size_t> LOG_LEVEL{"log-level", "log level", 0, true, 0, 5};
const OptionDescriptor<Presence> SYNC_FROM_ZERO{"SYNC_FROM_ZERO", "sync from timestamp 0"};
const OptionDescriptor<Presence> ADDRESS{"address", "print wallet addresses and exit"};

const OptionDescriptor<std::string> DAEMON_ADDRESS{"daemon-address", "vastrelond address", "localhost"};
const OptionDescriptor<uint16_t> DAEMON_PORT{"daemon-port", "daemon port", Quorvane::RPC_DEFAULT_PORT};

// A default takes a field only while it is still at its initial value, so a value set in
// code is never overwritten by an option's default.
template <typename T> void takeUnlessDefault(const po::variables_map& options, const OptionDescriptor<T>& option,
                                             T& field, const T& initial) {
  // With bindPort still 0 and no option given, the descriptor's default is taken; with bindPort
  // set to 9000 in code, 9000 stays; --bind-port 7000 wins over both. The caller's initial must
  // match the value the member is constructed with, or an untouched field looks as if it had been
  // set and never gets its default.
  if (isOptionGiven(options, option) || (Common::hasOptionValue(options, option) && field == initial)) {
    field = getOptionValue(options, option);
  }
}

// A string option that has no default, into its field when given.
void takeIfGiven(const po::variables_map& options, const OptionDescriptor<std::string>& option, std::string& field) {
  if (isOptionGiven(options, option)) {
    field = getOptionValue(options, option);
  }
}

// Decides whether passwordless mode is allowed and whether password mode prints its warning. Text
// that Ipv4Address rejects by throwing counts as not loopback, so an address that cannot be judged
// gets the stricter treatment.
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

// A new option needs its descriptor above, a line here and a read in init; without the line here
// the parser does not know its name.
void GateSettings::addOptions(po::options_description& options) {
  using Common::addCommandLineOption;
  addCommandLineOption(options, BIND_ADDRESS);
  addCommandLineOption(options, BIND_PORT);
  addCommandLineOption(options, RPC_PASSWORD);
  addCommandLineOption(options, RPC_LEGACY_SECURITY);
  addCommandLineOption(options, RPC_HEADER_TIMEOUT);
  addCommandLineOption(options, RPC_MAX_BODY_SIZE);
  addCommandLineOption(options, CONTAINER_FILE);
  addCommandLineOption(options, CONTAINER_PASSWORD);
  addCommandLineOption(options, GENERATE_CONTAINER);
  addCommandLineOption(options, VIEW_KEY);
  addCommandLineOption(options, SPEND_KEY);
  addCommandLineOption(options, MNEMONIC_SEED);
  addCommandLineOption(options, DAEMON);
  addCommandLineOption(options, REGISTER_SERVICE);
  addCommandLineOption(options, UNREGISTER_SERVICE);
  addCommandLineOption(options, LOG_FILE);
  addCommandLineOption(options, SERVER_ROOT);
  addCommandLineOption(options, LOG_LEVEL);
  addCommandLineOption(options, SYNC_FROM_ZERO);
  addCommandLineOption(options, ADDRESS);
}

void GateSettings::init(const po::variables_map& options) {
  // The presence options only switch fields on. Leaving one out does not reset a field that code
  // has already set to true.
  if (getOptionValue(options, DAEMON)) {
    daemonize = true;
  }
  if (getOptionValue(options, REGISTER_SERVICE)) {
    registerService = true;
  }
  if (getOptionValue(options, UNREGISTER_SERVICE)) {
    unregisterService = true;
  }
  // The test is on the fields, not the options, so a flag set in code conflicts with one given on
  // the command line too.
  if (registerService && unregisterService) {
    throw ConfigurationError(
        "It's impossible to use both \"register-service\" and \"unregister-service\" at the same time");
  }

  // Registered by the whole configuration; absent when only the gate's options were read.
  if (isOptionGiven(options, GateOptions::TESTNET) && getOptionValue(options, GateOptions::TESTNET)) {
    testnet = true;
  }
  takeIfGiven(options, LOG_FILE, logFile);
  if (isOptionGiven(options, LOG_LEVEL)) {
    logLevel = getOptionValue(options, LOG_LEVEL);
  }
  takeIfGiven(options, SERVER_ROOT, serverRoot);

  // Each last argument is the field's untouched value. For the timeout and the body size it equals
  // the option's default, so taking the default there changes nothing.
  takeUnlessDefault(options, BIND_ADDRESS, bindAddress, std::string());
  takeUnlessDefault(options, BIND_PORT, bindPort, uint16_t{0});
  takeUnlessDefault(options, RPC_HEADER_TIMEOUT, rpcHeaderTimeout, uint32_t{10000});
  takeUnlessDefault(options, RPC_MAX_BODY_SIZE, rpcMaxBodySize, uint64_t{1024 * 1024});

  takeIfGiven(options, CONTAINER_FILE, containerFile);
  takeIfGiven(options, CONTAINER_PASSWORD, containerPassword);
  // Has to come before the key and seed options, which are accepted only once generateNewContainer
  // is set.
  if (getOptionValue(options, GENERATE_CONTAINER)) {
    generateNewContainer = true;
  }

  if (isOptionGiven(options, VIEW_KEY)) {
    if (!generateNewContainer) {
      throw ConfigurationError("generate-container parameter is required");
    }
    secretViewKey = getOptionValue(options, VIEW_KEY);
  }
  // The two keys are checked independently, so either may be given without the other at this
  // point.
  if (isOptionGiven(options, SPEND_KEY)) {
    if (!generateNewContainer) {
      throw ConfigurationError("generate-container parameter is required");
    }
    secretSpendKey = getOptionValue(options, SPEND_KEY);
  }
  if (isOptionGiven(options, MNEMONIC_SEED)) {
    if (!generateNewContainer) {
      throw ConfigurationError("generate-container parameter is required");
    }
    // A seed excludes both keys, even when just one of them was given, so that the new container
    // has a single source for its keys.
    if (isOptionGiven(options, SPEND_KEY) || isOptionGiven(options, VIEW_KEY)) {
      throw ConfigurationError("Cannot specify import via both mnemonic seed and private keys");
    }
    mnemonicSeed = getOptionValue(options, MNEMONIC_SEED);
  }

  if (getOptionValue(options, ADDRESS)) {
    printAddresses = true;
  }
  if (getOptionValue(options, SYNC_FROM_ZERO)) {
    syncFromZero = true;
  }

  // Registering or unregistering the service is possible without a container; every other run must
  // name one, generation and address printing included.
  if (!(registerService || unregisterService || !containerFile.empty())) {
    throw ConfigurationError("container-file parameter are required");
  }
  // Generation ends here, so it needs neither a password nor the legacy flag: -g with -w is
  // enough. An RPC password given along with it is not stored.
  if (generateNewContainer) {
    return;
  }

  // This asks whether the option was given, not whether it has content; an empty password passes
  // this pair of checks and is refused further down.
  bool hasPassword = isOptionGiven(options, RPC_PASSWORD);
  bool legacy = getOptionValue(options, RPC_LEGACY_SECURITY);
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
    // Leaves rpcPassword as it was; legacySecurity is what records that no password was chosen.
    return;
  }

  rpcPassword = getOptionValue(options, RPC_PASSWORD);
  if (rpcPassword.empty()) {
    throw ConfigurationError("rpc-password must not be empty");
  }
  // Unlike legacy mode, a reachable address is only warned about here, because requests still need
  // the password. The warning goes to standard error and startup continues.
  if (!isLoopbackAddress(bindAddress)) {
    std::cerr << "Warning: bind-address " << bindAddress << " is not a loopback address; the RPC password and every "
              << "request travel in clear over plain HTTP, so put a TLS proxy in front of the service." << std::endl;
  }
}

void RemoteNodeSettings::addOptions(po::options_description& options) {
  Common::addCommandLineOption(options, DAEMON_ADDRESS);
  Common::addCommandLineOption(options, DAEMON_PORT);
}

// Host and port are settled separately: giving only --daemon-port keeps a host set in code, or
// takes localhost when none was set. An empty host and port 0 stand for "not set", so code cannot
// use them to hold off the defaults.
void RemoteNodeSettings::init(const po::variables_map& options) {
  takeUnlessDefault(options, DAEMON_ADDRESS, daemonHost, std::string());
  takeUnlessDefault(options, DAEMON_PORT, daemonPort, uint16_t{0});
}

} // namespace PaymentService
