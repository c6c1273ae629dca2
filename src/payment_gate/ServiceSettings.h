#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "p2p/P2pNodeSettings.h"
#include "payment_gate/GateSettings.h"

namespace PaymentService {

// The whole configuration of paygated, from its command line and an optional
// configuration file. The command line wins over the file; secrets belong in the file.
struct ServiceSettings {
  bool startInProcess = false;
  GateSettings gateSettings;
  Quorvane::P2pNodeSettings p2pNodeSettings;
  RemoteNodeSettings remoteNodeSettings;
  std::string dataDir;
  // Of the node inside; unset leaves the core's own bound.
  std::optional<uint32_t> memoryChainDepth;

  // False once "help" or "version" was answered on standard output (the program then ends
  // with 0). Throws ConfigurationError, and the option library's errors unchanged. Warnings
  // about secrets go to standard error and never show a secret.
  bool init(int argc, char** argv);
};

} // namespace PaymentService
