#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <boost/program_options/options_description.hpp>
#include <boost/program_options/variables_map.hpp>

#include "p2p/P2pProtocolTypes.h"

namespace Quorvane {

// The settings the node server takes its addresses, ports and peers from. A program may
// preset fields in code; an option given on the command line or in a configuration file
// then wins, while an option's default only fills a field still at its initial value.
class P2pNodeSettings {
public:
  P2pNodeSettings();

  // Registers the peer-to-peer options. A second registration only prints
  // "Argument already exists: " with the name.
  static void initOptions(boost::program_options::options_description& options);
  // False when a list entry is not of the form a.b.c.d:port.
  bool init(const boost::program_options::variables_map& options);
  void setTestnet(bool testnet);

  static bool parsePeerList(const std::vector<std::string>& texts, std::vector<PeerAddress>& addresses);

  const std::string& getBindIp() const {
    return bindIp;
  }
  uint16_t getBindPort() const {
    return bindPort;
  }
  uint16_t getExternalPort() const {
    return externalPort;
  }
  bool getAllowLocalIp() const {
    return allowLocalIp;
  }
  const std::vector<PeerEntry>& getPeers() const {
    return peers;
  }
  const std::vector<PeerAddress>& getPriorityNodes() const {
    return priorityNodes;
  }
  const std::vector<PeerAddress>& getExclusiveNodes() const {
    return exclusiveNodes;
  }
  const std::vector<PeerAddress>& getSeedNodes() const {
    return seedNodes;
  }
  bool getHideMyPort() const {
    return hideMyPort;
  }
  bool getNoUpnp() const {
    return noUpnp;
  }
  const std::string& getConfigFolder() const {
    return configFolder;
  }
  const std::string& getP2pStateFilename() const {
    return p2pStateFilename;
  }
  bool getTestnet() const {
    return testnet;
  }
  // "testnet_" + the file name in testnet mode.
  std::string stateFileName() const;

  std::string bindIp;
  uint16_t bindPort;
  uint16_t externalPort;
  bool allowLocalIp;
  std::vector<PeerEntry> peers;
  std::vector<PeerAddress> priorityNodes;
  std::vector<PeerAddress> exclusiveNodes;
  std::vector<PeerAddress> seedNodes;
  bool hideMyPort;
  std::string configFolder;
  std::string p2pStateFilename;
  bool testnet;
  // No UPnP port mapping at start-up (always set by tests).
  bool noUpnp;
};

} // namespace Quorvane
