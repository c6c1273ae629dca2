#pragma once

// The small dialogues of the console wallet: passwords without echo, a repeated password
// check before sensitive actions, yes/no questions and values the user may cancel. All of
// them read standard input and write standard output on the main thread. An ended input
// never confirms anything: every helper then answers with its failure.

#include <cstddef>
#include <string>

#include "wallet/WalletContainer.h"

namespace Quorvane {

// A value with a presence flag: absent when the user cancelled.
template <typename T> struct OptionalValue {
  bool isPresent = false;
  T value{};
};

inline OptionalValue<std::string> someValue(std::string value) {
  return OptionalValue<std::string>{true, std::move(value)};
}

inline OptionalValue<std::string> noValue() {
  return OptionalValue<std::string>{};
}

// Holds one password while it is read or checked. Clearing overwrites the whole buffer
// before emptying it, so a password leaves no copy behind in freed memory.
class PasswordPrompt {
public:
  static constexpr size_t MAX_PASSWORD_LENGTH = 1024;

  PasswordPrompt() = default;
  explicit PasswordPrompt(std::string password);
  ~PasswordPrompt();
  PasswordPrompt(const PasswordPrompt&) = delete;
  PasswordPrompt& operator=(const PasswordPrompt&) = delete;

  // Prompts "Give your new wallet a password: " when confirm is set, else "Enter password: ".
  bool read(bool confirm);
  // On a terminal: prompts, reads without echo and, with confirm, asks for the password a
  // second time until both agree. Redirected input: reads one line, no prompt. False when
  // the input ended or failed; the password is then cleared.
  bool read(bool confirm, const std::string& prompt);
  // Reads a password and tells whether it equals the one held, which it keeps.
  bool readAndCheck(const std::string& prompt);

  bool readFromConsole(std::string& out);
  bool readFromStream(std::string& out);

  void clear();
  bool isEmpty() const { return empty; }
  const std::string& getPassword() const { return password; }

private:
  bool empty = true;
  std::string password;
};

// The console as the dialogue reads it: the main thread's (MainThread.h), where each read runs
// on a thread of its own and the calling context waits on the dispatcher, so
// the dispatcher goes on serving while the user types. A line: false at the end of input.
bool readConsoleLine(std::string& line);
// One byte, or std::char_traits<char>::eof() at the end of input.
int readConsoleChar();
// Whether a read has met the end of input.
bool consoleEnded();

// Overwrites the whole buffer of a string that held a secret, then empties it.
inline void wipeString(std::string& text) {
  secureWipe(text);
}

// A password read with PasswordPrompt::read(confirm); empty when the read failed.
std::string promptWalletPassword(bool confirm);
// Asks for the wallet password until it is typed right. False once the input has ended.
bool reenterPassword(const std::string& walletPassword);
// "y" or an empty line answer yes, "n" no; an ended input answers no.
bool askYesNo(const std::string& question);

} // namespace Quorvane
