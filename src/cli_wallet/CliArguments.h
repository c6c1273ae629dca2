#pragma once

// The console wallet's command line and the node-fee address it asks the node for at start.

#include <chrono>
#include <cstdint>
#include <string>

#include "cli_wallet/CliWalletRecords.h"

namespace System {
class Dispatcher;
}

namespace Quorvane {

// "Vastrelon v0.4.5 Pursecli".
void printVersion();
void printUsage();

// Reads the options, printing the help, the version or the refusal itself; `quitRequested`
// then says that the program ends, with `exitCode` (1 for a refused command line). A
// password given on the command line is taken, with a warning that other users can see it.
CliOptions parseCommandLine(int argc, char** argv);

// True, with the address in `address`, for a JSON object whose "fee_address" is a string.
bool parseFeeAddressResponse(const std::string& body, std::string& address);

// Asks the node's "/feeaddress" on the dispatcher's current context. Every failure (no
// connection, no answer within the limit, another status, a body without the address) is
// printed and gives an empty address; nothing is thrown.
std::string fetchFeeAddress(System::Dispatcher& dispatcher, const std::string& host, uint16_t port,
                            std::chrono::milliseconds limit = std::chrono::seconds(20));

} // namespace Quorvane
