/*
 * Runs the wallet's command prompt: each round prints the prompt, waits for a line, splits it into
 * words and runs the command they name. While the user types, a reader thread holds the console
 * and the calling thread polls a record the two share, which leaves it free to report new
 * transactions. The loop returns on the exit command or at the end of input; a standard exception
 * from a command is printed and the next prompt follows. The line and its words are wiped once the
 * command has run.
 */
#include "cli_wallet/CommandDispatch.h"

#include <cctype>
#include <chrono>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <boost/algorithm/string/trim.hpp>

#include "cli_wallet/ChainScan.h"
#include "cli_wallet/ColourText.h"
#include "cli_wallet/InformationCommands.h"
#include "cli_wallet/MainThread.h"
#include "cli_wallet/PrivateKeys.h"
#include "cli_wallet/TransferCommand.h"
#include "cli_wallet/WalletOptimization.h"
#include "node_access/INode.h"
#include "wallet/IConsoleWalletEngine.h"

namespace Quorvane {

namespace {

struct CommandEntry {
  const char* name;
  const char* help;
};

// This table and the next feed only the help listing. A command runs because runCommand compares
// the line with its name, so a new one has to be added in both places.
const CommandEntry EVERY_WALLET_COMMANDS[] = {
    {"help", "List this help message"},
    {"reset", "Discard cached data and recheck for transactions"},
    {"bc_height", "Show the blockchain height"},
    {"balance", "Display how much VSTR you have"},
    {"export_keys", "Export your private keys"},
    {"address", "Displays your payment address"},
    {"exit", "Exit and save your wallet"},
    {"save", "Save your wallet state"},
    {"incoming_transfers", "Show incoming transfers"},
    {"change_password", "Change password of current wallet file"},
};

const CommandEntry SPEND_WALLET_COMMANDS[] = {
    {"outgoing_transfers", "Show outgoing transfers"},
    {"list_transfers", "Show all transfers"},
    {"quick_optimize", "Quickly optimize your wallet to send large amounts"},
    {"full_optimize", "Fully optimize your wallet to send large amounts"},
    {"transfer", "Send VSTR to someone"},
};

void printUnknownCommand(const std::string& line) {
  std::cout << "Unknown command: " << warningText(line) << ", use " << hintText("help")
            << " command to list all possible commands." << std::endl;
}

const auto REPORT_INTERVAL = std::chrono::seconds(5);
const auto POLL_INTERVAL = std::chrono::milliseconds(50);

// Runs one command line; false for "exit".
bool runCommand(INode& node, std::shared_ptr<WalletInfo>& walletInfo, const std::string& line,
                const std::vector<std::string>& words) {
  IConsoleWalletEngine& wallet = walletInfo->wallet;
  // There is always a first word, because splitWords starts its result with one, even if it stays
  // empty.
  const std::string& first = words.front();
  std::vector<std::string> arguments(words.begin() + 1, words.end());

  // Most commands are compared with the whole trimmed line, so "balance now" is an unknown
  // command. Only change_password and transfer are recognised by their first word and take
  // arguments.
  if (line == "export_keys") {
    if (reenterPassword(walletInfo->password)) {
      showPrivateKeys(wallet, walletInfo->viewOnly);
    }
  } else if (line == "help") {
    listCommands(walletInfo->viewOnly);
  } else if (line == "balance") {
    showBalance(node, wallet, walletInfo->viewOnly, walletInfo->node.endpoint);
  } else if (line == "address") {
    std::cout << successText(walletInfo->address) << std::endl;
  } else if (line == "incoming_transfers") {
    showTransfers(true, false, wallet, node);
  } else if (line == "exit") {
    // This leaves before the wiping below, which has nothing to do here: a line that is just
    // "exit" has no arguments.
    return false;
  } else if (line == "save") {
    std::cout << infoText("Saving...") << std::endl;
    wallet.save(WalletSaveLevel::SAVE_EVERYTHING, "");
    std::cout << infoText("Saved.") << std::endl;
  } else if (line == "bc_height") {
    showHeights(node, wallet, walletInfo->node.endpoint);
  } else if (line == "reset") {
    resetAndRescan(node, walletInfo);
  } else if (first == "change_password") {
    changePasswordCommand(walletInfo, arguments);
  } else if (walletInfo->viewOnly) {
    // A view-only wallet stops here, so the commands tested further down are out of its reach. A
    // new command meant for both kinds of wallet has to be tested above this branch.
    printUnknownCommand(line);
    std::cout << "Please note some commands such as transfer are unavailable, as you are using a view only wallet."
              << std::endl;
  } else if (line == "outgoing_transfers") {
    showTransfers(false, true, wallet, node);
  } else if (line == "list_transfers") {
    showTransfers(true, true, wallet, node);
  } else if (line == "transfer") {
    // The bare word asks for the details interactively. It is tested before the first-word form,
    // which it would match as well.
    interactiveTransfer(walletInfo);
  } else if (first == "transfer") {
    transferCommand(walletInfo, arguments);
  } else if (line == "quick_optimize") {
    optimizeWalletOnce(wallet, walletInfo->optimizationPauses);
  } else if (line == "full_optimize") {
    optimizeWallet(wallet, walletInfo->optimizationPauses);
  } else {
    printUnknownCommand(line);
  }

  // These are copies of the words, which the caller wipes on its own side.
  for (std::string& argument : arguments) {
    wipeString(argument);
  }
  return true;
}

} // namespace

void listCommands(bool viewOnly) {
  std::cout << "Available commands:" << std::endl;
  for (const CommandEntry& command : EVERY_WALLET_COMMANDS) {
    std::cout << successText(command.name, 25) << command.help << std::endl;
  }
  if (viewOnly) {
    std::cout << infoText("Please note you are using a view only wallet, and so cannot transfer VSTR.") << std::endl;
    return;
  }
  for (const CommandEntry& command : SPEND_WALLET_COMMANDS) {
    std::cout << successText(command.name, 25) << command.help << std::endl;
  }
}

bool readTrimmedLine(std::string& line) {
  return readTrimmedLine(currentConsole(), line);
}

bool readTrimmedLine(ConsoleSource& console, std::string& line) {
  if (!console.readLine(line)) {
    return false;
  }
  boost::algorithm::trim(line);
  return true;
}

std::vector<std::string> splitWords(const std::string& line) {
  // Starts with one empty word, so an empty line gives one word and not none. "transfer  5" with
  // two spaces gives "transfer", an empty word and "5".
  std::vector<std::string> words(1);
  for (char character : line) {
    // Without the cast a negative char, such as a byte of a UTF-8 letter, would be outside the
    // range isspace accepts.
    if (std::isspace(static_cast<unsigned char>(character))) {
      words.emplace_back();
    } else {
      words.back().push_back(character);
    }
  }
  return words;
}

OptionalValue<std::string> waitForCommandLine(std::shared_ptr<WalletInfo>& walletInfo) {
  auto reported = std::chrono::steady_clock::now();
  // The reader shares its line with this loop by value: a stop signal served at a pause below
  // leaves this function at once, while the read goes on until the main thread cuts it.
  struct LineRead {
    std::mutex lock;
    bool done = false;
    bool read = false;
    std::string line;
  };
  auto state = std::make_shared<LineRead>();
  MainThread* mainThread = MainThread::current();
  // Looked up on this thread because currentConsole() goes by the calling thread, and the reader
  // runs on another one. The reader keeps only the pointer, so the console has to outlive it.
  ConsoleSource* console = &currentConsole();
  auto reader = [state, console] {
    std::string line;
    bool read = readTrimmedLine(*console, line);
    // The lock is taken only after the read has ended; held during the read, it would block the
    // polling loop for as long as the user types.
    std::lock_guard<std::mutex> guard(state->lock);
    state->line = line;
    wipeString(line);
    state->read = read;
    state->done = true;
  };
  if (mainThread != nullptr) {
    mainThread->startReader(reader);
  } else {
    // With no main thread object to hand the reader to, it runs detached; its own copy of the
    // shared pointer keeps the record alive.
    std::thread(reader).detach();
  }
  for (;;) {
    {
      // The lock covers only this look at the record and is released before the report and the
      // pause, so the reader can deliver its line meanwhile.
      std::lock_guard<std::mutex> guard(state->lock);
      if (state->done) {
        if (!state->read) {
          return OptionalValue<std::string>{};
        }
        // The line is copied out before the shared one is wiped, and the caller wipes the copy.
        OptionalValue<std::string> result{true, state->line};
        wipeString(state->line);
        return result;
      }
    }
    if (std::chrono::steady_clock::now() - reported > REPORT_INTERVAL) {
      // The reader still holds the line and its future: a failing report must not leave here.
      try {
        reportNewTransactions(walletInfo);
      } catch (const std::exception& error) {
        std::cout << std::endl << warningText(std::string("Error: ") + error.what()) << std::endl;
      }
      // Counted from the end of the report, so a slow report is not followed at once by the next.
      reported = std::chrono::steady_clock::now();
    }
    pauseMainThread(POLL_INTERVAL);
  }
}

void dispatchCommand(INode& node, std::shared_ptr<WalletInfo> walletInfo) {
  for (;;) {
    std::cout << makePromptText(walletInfo) << std::flush;
    OptionalValue<std::string> typed = waitForCommandLine(walletInfo);
    if (!typed.isPresent) {
      // The input has ended: no command can come any more, so this is the way out.
      std::cout << std::endl;
      return;
    }

    std::string& line = typed.value;
    // A line of nothing but white space arrives here empty after trimming, and simply brings the
    // prompt again.
    if (line.empty()) {
      continue;
    }
    std::vector<std::string> words = splitWords(line);
    // Stays true when the command throws, so an error does not end the session.
    bool goOn = true;
    try {
      goOn = runCommand(node, walletInfo, line, words);
    } catch (const std::exception& error) {
      std::cout << warningText(std::string("Error: ") + error.what()) << std::endl;
    }
    // Wiped after a failed command too, as the handler above has already caught the error. A line
    // can hold what was typed after change_password.
    for (std::string& word : words) {
      wipeString(word);
    }
    wipeString(line);
    if (!goOn) {
      return;
    }
  }
}

} // namespace Quorvane
