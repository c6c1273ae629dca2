// Runs one console dialogue named on the command line and prints its outcome, so a test can
// type into it through a pseudo-terminal or a pipe as a user would.
#include <iostream>
#include <string>

#include "cli_wallet/ConsoleInput.h"

int main(int argc, char** argv) {
  std::string dialogue = argc > 1 ? argv[1] : "";
  if (dialogue == "new" || dialogue == "open") {
    Quorvane::PasswordPrompt prompt;
    bool result = prompt.read(dialogue == "new");
    std::cout << "result=" << result << " password=[" << prompt.getPassword()
              << "] length=" << prompt.getPassword().size() << std::endl;
    return 0;
  }
  if (dialogue == "renew") {
    // A new password under a prompt of the caller's own, as a password change asks it.
    Quorvane::PasswordPrompt prompt;
    bool result = prompt.read(true, "Enter new password: ");
    std::cout << "result=" << result << " password=[" << prompt.getPassword() << "]" << std::endl;
    return 0;
  }
  if (dialogue == "check" && argc > 2) {
    bool result = Quorvane::reenterPassword(argv[2]);
    std::cout << "result=" << result << std::endl;
    return 0;
  }
  if (dialogue == "yesno") {
    bool answer = Quorvane::askYesNo("Proceed?");
    std::cout << "answer=" << answer << std::endl;
    return 0;
  }
  if (dialogue == "hang") {
    // Turns echo off and waits, so the test can end the process by a signal meanwhile.
    Quorvane::PasswordPrompt prompt;
    prompt.read(false);
    return 0;
  }
  std::cerr << "usage: console_input_probe new|open|renew|check PASSWORD|yesno|hang" << std::endl;
  return 2;
}
