// Stand-ins for the spend commands until their own sources take this file's place.
#include "cli_wallet/SpendCommands.h"

#include <iostream>

#include "cli_wallet/ColourText.h"

namespace Quorvane {

namespace {

void notAvailable() {
  std::cout << warningText("This command is not available in this build.") << std::endl;
}

} // namespace

void interactiveTransfer(std::shared_ptr<WalletInfo>) {
  notAvailable();
}

void transferCommand(std::shared_ptr<WalletInfo>, const std::vector<std::string>&) {
  notAvailable();
}

void optimizeWalletOnce(WalletGreen&) {
  notAvailable();
}

void optimizeWallet(WalletGreen&) {
  notAvailable();
}

} // namespace Quorvane
