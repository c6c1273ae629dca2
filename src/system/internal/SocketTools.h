#pragma once

// Pieces shared by the System layer's socket classes; nothing outside src/system includes it.

#include <cstdint>

#include <netinet/in.h>

namespace System {

sockaddr_in socketAddress(std::uint32_t address, std::uint16_t port);

}
