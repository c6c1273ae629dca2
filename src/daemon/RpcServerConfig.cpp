/*
 * Carries the RPC listening options from the command line to the HTTP server: initOptions
 * registers them before the parse, init copies the parsed values, and the getters derive the
 * address text and server settings from the fields.
 */
#include "daemon/RpcServerConfig.h"

#include "chain/NetworkDefaults.h"

namespace Quorvane {

// These values match the option defaults, so an object whose init was not called has the same
// settings.
RpcServerConfig::RpcServerConfig() : bindIp("127.0.0.1"), bindPort(RPC_DEFAULT_PORT), headerTimeout(10000) {
}

void RpcServerConfig::initOptions(boost::program_options::options_description& options) {
  Common::addCommandLineOption(options, BIND_IP);
  Common::addCommandLineOption(options, BIND_PORT);
  Common::addCommandLineOption(options, HEADER_TIMEOUT);
}

void RpcServerConfig::init(const boost::program_options::variables_map& values) {
  bindIp = Common::getOptionValue(values, BIND_IP);
  bindPort = Common::getOptionValue(values, BIND_PORT);
  headerTimeout = Common::getOptionValue(values, HEADER_TIMEOUT);
}

std::string RpcServerConfig::getBindAddress() const {
  return bindIp + ":" + std::to_string(bindPort);
}

HttpServerSettings RpcServerConfig::httpSettings() const {
  HttpServerSettings settings;
  settings.headerTimeout = std::chrono::milliseconds(headerTimeout);
  return settings;
}

}
