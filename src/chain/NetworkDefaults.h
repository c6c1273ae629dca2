#pragma once

#include <cstdint>

namespace Quorvane {

// The network's defaults, in one place: every program and option that names one of them takes
// it from here.

// Where nodes listen for peers.
constexpr uint16_t P2P_DEFAULT_PORT = 34902;
// Where a node serves its RPC, and where the wallets and the miner look for it.
constexpr uint16_t RPC_DEFAULT_PORT = 34916;
// Where the payment gate serves its JSON-RPC API.
constexpr uint16_t GATE_DEFAULT_PORT = 8070;
// The Base58 tag every address text of this coin starts with.
constexpr uint64_t ADDRESS_PREFIX = 206;

} // namespace Quorvane
