#pragma once

// The command prompt: the table of commands, the loop that reads and runs them, and the wait
// for a typed line during which new transactions are reported.

#include <memory>
#include <string>
#include <vector>

#include "cli_wallet/CliWalletRecords.h"
#include "cli_wallet/ConsoleInput.h"
#include "cli_wallet/MainThread.h"

namespace Quorvane {

// "help": the ten commands of every wallet, then the five that spend, or for a view-only
// wallet the note that it cannot spend.
void listCommands(bool viewOnly);

// Runs the typed commands until "exit" or the end of input. A command that fails prints its
// error and the prompt comes again.
void dispatchCommand(INode& node, std::shared_ptr<WalletInfo> walletInfo);

// One line, trimmed, read on a thread of its own while this thread polls every 50 ms and
// reports new transactions every 5 s. Absent at the end of input.
OptionalValue<std::string> waitForCommandLine(std::shared_ptr<WalletInfo>& walletInfo);

// One line of the console without white space at its ends; false at the end of input. The
// calling thread's console (currentConsole()), or the one given.
bool readTrimmedLine(std::string& line);
bool readTrimmedLine(ConsoleSource& console, std::string& line);

// The words between single white-space characters: two separators in a row give an empty word.
std::vector<std::string> splitWords(const std::string& line);

} // namespace Quorvane
