/*
 * Sets the initial values of the node server's settings, parses peer addresses given as text and
 * picks the state file name for the network in use.
 */
#include "p2p/P2pNodeSettings.h"

#include "common/StringTools.h"

namespace Quorvane {

P2pNodeSettings::P2pNodeSettings()
    : bindPort(0), externalPort(0), allowLocalIp(false), hideMyPort(false), testnet(false), noUpnp(false) {
}

bool P2pNodeSettings::parsePeerList(const std::vector<std::string>& texts, std::vector<PeerAddress>& addresses) {
  for (const std::string& text : texts) {
    PeerAddress address;
    if (!Common::parseIpAndPort(text, address.ip, address.port)) {
      // Addresses parsed before the faulty text stay in the output.
      return false;
    }
    addresses.push_back(address);
  }
  return true;
}

void P2pNodeSettings::setTestnet(bool value) {
  testnet = value;
}

std::string P2pNodeSettings::stateFileName() const {
  return testnet ? "testnet_" + p2pStateFilename : p2pStateFilename;
}

} // namespace Quorvane
