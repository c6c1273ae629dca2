#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include <boost/program_options/options_description.hpp>
#include <boost/program_options/variables_map.hpp>

#include "p2p/P2pNodeSettings.h"

namespace PaymentService {

// A combination of options the payment gate refuses; what() is the text shown after
// "Configuration error: ".
class ConfigurationError : public std::runtime_error {
public:
  explicit ConfigurationError(const std::string& message) : std::runtime_error(message) {}
};

// What the payment gate itself is told: where to listen, the RPC password, the container
// and its secrets, logging and the service flags. The flags only ever become true.
struct GateSettings {
  std::string bindAddress;
  uint16_t bindPort = 0;
  std::string rpcPassword;
  std::string containerFile;
  std::string containerPassword;
  std::string secretViewKey;
  std::string secretSpendKey;
  std::string mnemonicSeed;
  std::string logFile = "paygated.log";
  std::string serverRoot;
  bool generateNewContainer = false;
  bool daemonize = false;
  bool registerService = false;
  bool unregisterService = false;
  bool testnet = false;
  bool printAddresses = false;
  bool syncFromZero = false;
  bool legacySecurity = false;
  size_t logLevel = 3;
  // Milliseconds a client has for a request's line and headers.
  uint32_t rpcHeaderTimeout = 10000;
  // The largest request body; the largest request of the API is far smaller.
  uint64_t rpcMaxBodySize = 1024 * 1024;

  static void addOptions(boost::program_options::options_description& options);
  // Throws ConfigurationError on a refused combination.
  void init(const boost::program_options::variables_map& options);
};

struct RemoteNodeSettings {
  std::string daemonHost;
  uint16_t daemonPort = 0;

  static void addOptions(boost::program_options::options_description& options);
  void init(const boost::program_options::variables_map& options);
};

// What the wallet service is given; moved into it.
struct WalletServiceSettings {
  std::string containerFile;
  std::string containerPassword;
  bool syncFromZero = false;
  std::string secretViewKey;
  std::string secretSpendKey;
  std::string mnemonicSeed;
};

// The whole configuration of paygated, from its command line and an optional
// configuration file. The command line wins over the file; secrets belong in the file.
struct ServiceSettings {
  bool startInProcess = false;
  GateSettings gateSettings;
  Quorvane::P2pNodeSettings p2pNodeSettings;
  RemoteNodeSettings remoteNodeSettings;
  std::string dataDir;

  // False once "help" or "version" was answered on standard output (the program then ends
  // with 0). Throws ConfigurationError, and the option library's errors unchanged. Warnings
  // about secrets go to standard error and never show a secret.
  bool init(int argc, char** argv);
};

} // namespace PaymentService
