#pragma once

// Pieces shared by the System layer's socket classes; nothing outside src/system includes it.

#include <cstdint>
#include <string>

#include <netinet/in.h>

namespace System {

class Dispatcher;

sockaddr_in socketAddress(std::uint32_t address, std::uint16_t port);

// Withdraws the descriptor from the dispatcher's poller and closes it, ignoring failures.
void closeSocket(Dispatcher& dispatcher, int descriptor);

// The same, for the move and interruption paths where a failed close is reported: returns
// the error text of the failure, empty on success. The descriptor is gone either way.
std::string closeSocketReporting(Dispatcher& dispatcher, int descriptor);

}
