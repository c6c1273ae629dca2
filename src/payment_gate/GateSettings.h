#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include <boost/program_options/options_description.hpp>
#include <boost/program_options/variables_map.hpp>

#include "common/CommandLine.h"

namespace PaymentService {

// A combination of options the payment gate refuses; reported as every refused option is
// (Common::optionErrorText).
class ConfigurationError : public Common::OptionError {
public:
  explicit ConfigurationError(const std::string& message) : Common::OptionError(message) {}
};

namespace GateOptions {

// Read by the gate's settings, registered by the whole configuration in its place in the help.
inline const Common::OptionDescriptor<bool> TESTNET{"testnet", "testnet mode"};

}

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

} // namespace PaymentService
