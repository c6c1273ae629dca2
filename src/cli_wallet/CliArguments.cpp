#include "cli_wallet/CliArguments.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <stdexcept>

#include "cli_wallet/ColourText.h"
#include "common/JsonValue.h"
#include "http/HttpClientSession.h"
#include "http/HttpRequest.h"
#include "http/HttpResponse.h"
#include "system/Dispatcher.h"
#include "system/InterruptedException.h"
#include "system/SleepTimer.h"
#include "system/SpawnGroup.h"

namespace Quorvane {

namespace {

const char VERSION[] = "0.4.5";

// The index of the first argument equal to one of the names, or 0 when none is.
int findOption(int argc, char** argv, const char* name, const char* otherName = nullptr) {
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    if (argument == name || (otherName != nullptr && argument == otherName)) {
      return i;
    }
  }
  return 0;
}

void printOptionLine(const std::string& leadIn, const std::string& option, const std::string& description) {
  std::cout << leadIn << std::left << std::setw(25) << option << description << std::endl;
}

// A port as typed after the host: leading white space, an optional sign and digits, anything
// after the digits ignored, as a string-to-integer conversion reads it; only 1 to 65535.
bool parsePort(const std::string& text, int32_t& port) {
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  long value = std::strtol(begin, &end, 10);
  if (end == begin || errno == ERANGE || value < 1 || value > 65535) {
    return false;
  }
  port = static_cast<int32_t>(value);
  return true;
}

void refuse(CliOptions& options) {
  options.quitRequested = true;
  options.exitCode = 1;
}

} // namespace

void printVersion() {
  std::cout << "Vastrelon v" << VERSION << " Pursecli" << std::endl;
}

void printUsage() {
  printVersion();
  std::cout << std::endl
            << "pursecli [--version] [--help] [--remote-daemon <url>] [--wallet-file <file>] [--password <pass>] "
               "[--testnet]"
            << std::endl
            << std::endl
            << "Commands:" << std::endl;
  printOptionLine("  -h, ", "--help", "Display this help message and exit");
  printOptionLine("  -v, ", "--version", "Display the version information and exit");
  printOptionLine("      ", "--remote-daemon <url>", "Connect to the remote daemon at <url>");
  printOptionLine("      ", "--wallet-file <file>", "Open the wallet <file>");
  printOptionLine("      ", "--password <pass>", "Use the password <pass> to open the wallet");
  printOptionLine("      ", "--testnet", "Use the test network, for a daemon launched with --testnet");
}

CliOptions parseCommandLine(int argc, char** argv) {
  CliOptions options;
  if (findOption(argc, argv, "-h", "--help") != 0) {
    printUsage();
    options.quitRequested = true;
    return options;
  }
  if (findOption(argc, argv, "-v", "--version") != 0) {
    printVersion();
    options.quitRequested = true;
    return options;
  }

  options.testnet = findOption(argc, argv, "--testnet") != 0;

  if (int index = findOption(argc, argv, "--wallet-file")) {
    if (index + 1 >= argc) {
      std::cout << "--wallet-file was specified, but no wallet file was given!" << std::endl;
      printUsage();
      refuse(options);
      return options;
    }
    options.walletPath = argv[index + 1];
    options.fileGiven = true;
  }

  if (int index = findOption(argc, argv, "--password")) {
    if (index + 1 >= argc) {
      std::cout << "--password was specified, but no password was given!" << std::endl;
      printUsage();
      refuse(options);
      return options;
    }
    options.walletPassword = argv[index + 1];
    options.passwordGiven = true;
    std::cout << warningText("Warning: a password given with --password can be seen by other users of this "
                             "computer; leave it out to be asked for it, or give it on standard input.")
              << std::endl;
  }

  if (int index = findOption(argc, argv, "--remote-daemon")) {
    if (index + 1 >= argc) {
      std::cout << "--remote-daemon was specified, but no daemon was given!" << std::endl;
      printUsage();
      refuse(options);
      return options;
    }
    std::string daemon = argv[index + 1];
    size_t colon = daemon.find(':');
    if (colon == std::string::npos) {
      options.nodeHost = daemon;
    } else {
      options.nodeHost = daemon.substr(0, colon);
      if (!parsePort(daemon.substr(colon + 1), options.nodePort)) {
        std::cout << "Failed to parse daemon port!" << std::endl;
        refuse(options);
        return options;
      }
    }
  }

  return options;
}

bool parseFeeAddressResponse(const std::string& body, std::string& address) {
  try {
    Common::JsonValue root = Common::JsonValue::fromString(body);
    if (!root.contains("fee_address")) {
      return false;
    }
    address = root("fee_address").getString();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

std::string fetchFeeAddress(System::Dispatcher& dispatcher, const std::string& host, uint16_t port,
    std::chrono::milliseconds limit) {
  HttpResponse response;
  try {
    HttpClientSession session(dispatcher, host, port);
    HttpRequest request;
    request.setUrl("/feeaddress");

    // A node that takes the connection and never answers must not hold up the start.
    System::FiberContext* self = dispatcher.currentContext();
    bool expired = false;
    System::SpawnGroup timer(dispatcher);
    timer.spawn([&] {
      try {
        System::SleepTimer(dispatcher).sleep(limit);
        expired = true;
        dispatcher.interruptContext(self);
      } catch (const System::InterruptedException&) {
      }
    });
    try {
      session.request(request, response);
    } catch (...) {
      timer.interrupt();
      timer.wait();
      if (expired) {
        dispatcher.takeInterruptFlag();
        throw std::runtime_error("the node did not answer within " + std::to_string(limit.count()) + " ms");
      }
      throw;
    }
    timer.interrupt();
    timer.wait();
    if (expired) {
      dispatcher.takeInterruptFlag();
    }
  } catch (const std::exception& error) {
    response = HttpResponse();
    std::cout << warningText(std::string("Error connecting to the remote node: ") + error.what()) << std::endl;
  }

  if (response.getStatus() != HttpStatus::Ok) {
    std::cout << warningText("Remote node returned code " + std::to_string(static_cast<int>(response.getStatus())))
              << std::endl;
  }

  std::string address;
  if (!parseFeeAddressResponse(response.getBody(), address)) {
    std::cout << warningText("Failed to parse remote node response") << std::endl;
    return std::string();
  }
  return address;
}

} // namespace Quorvane
