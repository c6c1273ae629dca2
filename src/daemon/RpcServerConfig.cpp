#include "daemon/RpcServerConfig.h"

#include "chain/NetworkDefaults.h"

namespace Quorvane {

RpcServerConfig::RpcServerConfig() : bindIp("127.0.0.1"), bindPort(RPC_DEFAULT_PORT) {
}

void RpcServerConfig::initOptions(boost::program_options::options_description& options) {
  Common::addCommandLineOption(options, BIND_IP);
  Common::addCommandLineOption(options, BIND_PORT);
}

void RpcServerConfig::init(const boost::program_options::variables_map& values) {
  bindIp = Common::getOptionValue(values, BIND_IP);
  bindPort = Common::getOptionValue(values, BIND_PORT);
}

std::string RpcServerConfig::getBindAddress() const {
  return bindIp + ":" + std::to_string(bindPort);
}

}
