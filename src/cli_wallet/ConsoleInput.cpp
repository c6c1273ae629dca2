/*
 * Reads lines, characters and passwords from the console and asks yes-or-no questions.
 * PasswordPrompt reads in two ways: on a terminal it shows a star for each character and handles
 * the erase key, otherwise it takes one line of the input as it comes. A read begins with clear(),
 * and a failed one ends with it, so nothing typed earlier is mixed into the next password.
 */
#include "cli_wallet/ConsoleInput.h"

#include <cctype>
#include <cstring>
#include <iostream>

#include "cli_wallet/ColourText.h"
#include "cli_wallet/MainThread.h"
#include "system/TerminalInput.h"

namespace Quorvane {

// The lambda works on this function's variables by reference, so it has to be over when
// runBesideMainThread returns.
bool readConsoleLine(std::string& line) {
  ConsoleSource& console = currentConsole();
  bool result = false;
  runBesideMainThread([&console, &line, &result] { result = console.readLine(line); });
  return result;
}

int readConsoleChar() {
  ConsoleSource& console = currentConsole();
  int result = std::char_traits<char>::eof();
  runBesideMainThread([&console, &result] { result = console.readChar(); });
  return result;
}

bool consoleEnded() {
  return currentConsole().ended();
}

PasswordPrompt::PasswordPrompt(std::string password) : empty(false), password(std::move(password)) {
}

PasswordPrompt::~PasswordPrompt() {
  clear();
}

void PasswordPrompt::clear() {
  wipeString(password);
  empty = true;
}

bool PasswordPrompt::readFromConsole(std::string& out) {
  System::TerminalEchoGuard echoOff;
  out.reserve(MAX_PASSWORD_LENGTH);
  bool result = true;
  // A password that reaches the maximum length is taken at once, without waiting for the line end.
  while (out.size() < MAX_PASSWORD_LENGTH) {
    int next = readConsoleChar();
    if (next == std::char_traits<char>::eof()) {
      result = false;
      break;
    }
    char character = static_cast<char>(next);
    if (character == '\n' || character == '\r') {
      std::cout << std::endl;
      return true;
    }
    // Terminals send either byte for the erase key.
    if (character == 8 || character == 127) {
      if (!out.empty()) {
        // pop_back can leave the byte in the buffer, so it is overwritten first. The star on the
        // screen goes by stepping back, printing a space and stepping back again.
        out.back() = 0;
        out.pop_back();
        std::cout << "\b \b" << std::flush;
      }
      continue;
    }
    out.push_back(character);
    std::cout << '*' << std::flush;
  }
  return result;
}

bool PasswordPrompt::readFromStream(std::string& out) {
  // Room for the longest password up front: a growing buffer would leave copies behind.
  out.reserve(MAX_PASSWORD_LENGTH);
  for (size_t i = 0; i < MAX_PASSWORD_LENGTH; ++i) {
    int character = readConsoleChar();
    if (character == std::char_traits<char>::eof()) {
      // An ended input delivers no password; a last line without its line end still does.
      return !out.empty();
    }
    if (character == '\n' || character == '\r') {
      return true;
    }
    out.push_back(static_cast<char>(character));
  }
  return true;
}

bool PasswordPrompt::read(bool confirm) {
  return read(confirm, confirm ? "Give your new wallet a password: " : "Enter password: ");
}

bool PasswordPrompt::read(bool confirm, const std::string& prompt) {
  clear();
  bool result;
  if (System::isStdinTerminal()) {
    // Echo goes off before the prompt appears, so nothing typed after it is ever shown.
    System::TerminalEchoGuard echoOff;
    std::cout << prompt << std::flush;
    if (!confirm) {
      result = readFromConsole(password);
    } else {
      std::string first;
      std::string second;
      result = readFromConsole(first);
      if (result) {
        std::cout << "Confirm your new password: " << std::flush;
        result = readFromConsole(second);
      }
      // Both entries are wiped before the recursive call, so no round keeps its passwords while
      // the next one asks.
      if (result && first != second) {
        wipeString(first);
        wipeString(second);
        std::cout << "Passwords do not match, try again." << std::endl;
        clear();
        return read(true);
      }
      if (result) {
        password = first;
      }
      wipeString(first);
      wipeString(second);
    }
  } else {
    // Input that is not a terminal gets no prompt and is read once, even when confirm is set.
    result = readFromStream(password);
  }

  if (result) {
    empty = false;
  } else {
    clear();
  }
  return result;
}

bool PasswordPrompt::readAndCheck(const std::string& prompt) {
  // read() clears the stored password, so it is set aside here. After a completed read it is put
  // back whether or not the two were equal, which lets reenterPassword ask again with the same
  // object.
  std::string held = password;
  if (!read(false, prompt)) {
    wipeString(held);
    std::cout << "Failed to read password!" << std::flush;
    return false;
  }
  bool equal = password == held;
  wipeString(password);
  password = held;
  wipeString(held);
  empty = false;
  return equal;
}

std::string promptWalletPassword(bool confirm) {
  PasswordPrompt prompt;
  prompt.read(confirm);
  return prompt.getPassword();
}

bool reenterPassword(const std::string& walletPassword) {
  PasswordPrompt prompt(walletPassword);
  for (;;) {
    if (prompt.readAndCheck("Enter password: ")) {
      return true;
    }
    // At the end of input each further attempt would fail as well, and without this test the loop
    // would not stop.
    if (consoleEnded()) {
      std::cout << std::endl;
      return false;
    }
    std::cout << "Incorrect password! Try again." << std::endl;
  }
}

bool askYesNo(const std::string& question) {
  for (;;) {
    std::cout << infoText(question + " (Y/n): ");
    std::string line;
    if (!readConsoleLine(line)) {
      std::cout << std::endl;
      return false;
    }
    char first = line.empty() ? 0 : static_cast<char>(std::tolower(static_cast<unsigned char>(line[0])));
    // Only the first letter counts, in either case: an empty line and "Yes" agree, "no" and
    // "Never" decline. The end of input has already declined above.
    if (line.empty() || first == 'y') {
      return true;
    }
    if (first == 'n' || static_cast<unsigned char>(line[0]) == 0xFF) {
      return false;
    }
    std::cout << warningText("Bad input: ") << infoText(line) << warningText(" - please enter either Y or N.")
              << std::endl;
  }
}

} // namespace Quorvane
