#pragma once

#include <cstdint>
#include <string>

#include <boost/program_options/options_description.hpp>
#include <boost/program_options/variables_map.hpp>

#include "chain/NetworkDefaults.h"
#include "common/CommandLine.h"

namespace Quorvane {

// Where the node's RPC server listens.
class RpcServerConfig {
public:
  static inline const Common::OptionDescriptor<std::string> BIND_IP{"rpc-bind-ip", "Interface for RPC service", "127.0.0.1"};
  static inline const Common::OptionDescriptor<uint16_t> BIND_PORT{"rpc-bind-port", "Port for RPC service", RPC_DEFAULT_PORT};

  RpcServerConfig();

  static void initOptions(boost::program_options::options_description& options);
  // Takes both options, their defaults included.
  void init(const boost::program_options::variables_map& values);

  // "address:port".
  std::string getBindAddress() const;

  std::string bindIp;
  uint16_t bindPort;
};

}
