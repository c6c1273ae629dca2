#pragma once

#include <cstdint>
#include <string>

#include <boost/program_options/options_description.hpp>
#include <boost/program_options/variables_map.hpp>

#include "chain/NetworkDefaults.h"
#include "common/CommandLine.h"
#include "http/HttpServer.h"

namespace Quorvane {

// Where the node's RPC server listens, and how long it waits for a client.
class RpcServerConfig {
public:
  static inline const Common::OptionDescriptor<std::string> BIND_IP{"rpc-bind-ip", "Interface for RPC service",
                                                                    "127.0.0.1"};
  static inline const Common::OptionDescriptor<uint16_t> BIND_PORT{"rpc-bind-port", "Port for RPC service",
                                                                   RPC_DEFAULT_PORT};
  static inline const Common::OptionDescriptor<uint32_t> HEADER_TIMEOUT{
      "rpc-header-timeout",
      "Milliseconds an RPC client has for the request line and headers of a request, from "
      "connecting for its first one",
      10000,
      false,
      1,
      MAX_HTTP_HEADER_TIMEOUT_MS,
      "milliseconds"};

  RpcServerConfig();

  static void initOptions(boost::program_options::options_description& options);
  // Takes the options, their defaults included; the parse holds the header timeout's range.
  void init(const boost::program_options::variables_map& values);

  // "address:port".
  std::string getBindAddress() const;
  // The server's limits with the configured header timeout.
  HttpServerSettings httpSettings() const;

  std::string bindIp;
  uint16_t bindPort;
  uint32_t headerTimeout;
};

}
