#pragma once

// The start of the console wallet: a menu of five ways to get a wallet and one dialogue per
// way, each driving the wallet engine to create or load a container and handing back the open
// wallet. All of it runs on the main thread, reading standard input and writing standard output.
//
// Every prompt repeats until its input is acceptable. Once standard input has ended no prompt
// can ever be answered: the program then ends with exit code 1, before any file is written.

#include <memory>
#include <string>

#include "cli_wallet/CliWalletRecords.h"
#include "cli_wallet/ConsoleInput.h"
#include "crypto/CryptoTypes.h"

namespace Quorvane {

class IConsoleWalletEngine;
class IWallet;

enum class StartChoice {
  OpenFile = 0,
  CreateNew = 1,
  RestoreFromKeys = 2,
  RestoreFromSeed = 3,
  AddViewOnly = 4,
};

// Absent when no wallet came of the choice; the menu is then shown again.
using FlowResult = OptionalValue<std::shared_ptr<WalletInfo>>;

// The first call returns OpenFile at once when the command line named a file or a password.
StartChoice showStartMenu(CliOptions& options);
FlowResult runStartChoice(IConsoleWalletEngine& wallet, StartChoice choice, CliOptions& options);

// Each gives the new wallet, or an empty pointer when the engine refused to create it (the
// message was shown and a half-made file removed).
FlowResult openWalletFlow(IConsoleWalletEngine& wallet, CliOptions& options);
std::shared_ptr<WalletInfo> createWalletFlow(IConsoleWalletEngine& wallet);
std::shared_ptr<WalletInfo> importFromKeysFlow(IConsoleWalletEngine& wallet);
std::shared_ptr<WalletInfo> importFromSeedFlow(IConsoleWalletEngine& wallet);
std::shared_ptr<WalletInfo> importViewWalletFlow(IConsoleWalletEngine& wallet);

std::string askExistingWalletFile(CliOptions& options);
// The typed name with ".wallet" appended, for a file that does not exist yet.
std::string askNewWalletFile();
Crypto::SecretKey askSecretKey(const std::string& prompt);
std::shared_ptr<WalletInfo> restoreFromSecretKeys(IConsoleWalletEngine& wallet, const Crypto::SecretKey& spendSecretKey,
                                                  const Crypto::SecretKey& viewSecretKey);

void printNewWalletKeys(IWallet& wallet);
void printViewWalletWarning();

// Thrown when standard input has ended at the start menu or in a start flow, where the dialogue
// can never go on and no wallet is open; the session ends on it and the program with exit code
// 1. It is no std::exception, so that no flow takes it for a failure of its own.
struct StartInputClosed {};

// Prints a line end and throws StartInputClosed.
[[noreturn]] void endOnClosedInput();

} // namespace Quorvane
