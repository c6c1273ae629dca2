#pragma once

#include <string>
#include <vector>

#include "logging/ILogger.h"
#include "payment_gate/GateSettings.h"

namespace System {
class Dispatcher;
}

namespace Quorvane {
class CoinParameters;
}

namespace PaymentService {

// The addresses of the container, for the address command: read without a node and without
// writing the container. Loading a container may write it (the IV counter moved past every
// IV the file holds, a cache made to agree with the keys), so the engine loads a private copy
// in a folder of its own, which goes once the addresses are read. Throws what loading throws.
std::vector<std::string> readContainerAddresses(const Quorvane::CoinParameters& coinParameters,
                                                const WalletServiceSettings& settings, Logging::ILogger& logger,
                                                System::Dispatcher& dispatcher);

} // namespace PaymentService
