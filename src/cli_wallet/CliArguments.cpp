/*
 * Turns the command line into a CliOptions record and, separately, asks the node for its fee
 * address. parseCommandLine answers help and version first, then goes through wallet file,
 * password and daemon in that order; the first refusal ends the parse by way of refuse(), which
 * asks for a quit with exit code 1. The caller therefore has to look at quitRequested before it
 * uses the other fields. fetchFeeAddress runs one HTTP request against a timer on the same
 * dispatcher and hands the body to parseFeeAddressResponse. Both report trouble on standard
 * output.
 */
#include "cli_wallet/CliArguments.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <stdexcept>
#include <vector>

#include <boost/program_options/options_description.hpp>
#include <boost/program_options/variables_map.hpp>

#include "cli_wallet/ColourText.h"
#include "common/CommandLine.h"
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

namespace po = boost::program_options;

const Common::OptionDescriptor<bool> HELP{"help,h", "Display this help message and exit"};
const Common::OptionDescriptor<bool> VERSION_SWITCH{"version,v", "Display the version information and exit"};
// The port in this text is written by hand, while the port used when none is typed is
// RPC_DEFAULT_PORT, through CliOptions; a change of one needs the other.
const Common::OptionDescriptor<std::string> REMOTE_DAEMON{
    "remote-daemon", "Connect to the remote daemon at <url>: host:port (port 1 to 65535) or host (port 34916)", "",
    true};
const Common::OptionDescriptor<std::string> WALLET_FILE{"wallet-file", "Open the wallet <file>", "", true};
const Common::OptionDescriptor<std::string> PASSWORD{"password", "Use the password <pass> to open the wallet", "",
                                                     true};
const Common::OptionDescriptor<bool> TESTNET{"testnet", "Use the test network, for a daemon launched with --testnet"};

// The equals sign is part of the prefix, so --testnet=1 and --testnet=false match it and --testnet
// alone does not.
const std::string TESTNET_WITH_VALUE = "--testnet=";

// Words after the first get a comma before them: foo and bar give "foo", "bar". Both callers check
// that the list is not empty, as an empty one would leave the sentence without its object.
std::string ignoredWordsWarning(const std::vector<std::string>& words) {
  std::string text = "Warning: ignored ";
  for (size_t i = 0; i < words.size(); ++i) {
    text += (i == 0 ? "\"" : ", \"") + words[i] + "\"";
  }
  return text + ": pursecli takes only the options that --help lists, each once, as a word of its own (a value "
                "also as --name=value)";
}

// The lead-ins passed here are six characters wide, so with the 25 of the option column the
// descriptions line up; "--remote-daemon <url>", the longest option text, takes 21 of them. setw
// holds for the next output only, which is why the description is not padded.
void printOptionLine(const std::string& leadIn, const std::string& option, const std::string& description) {
  std::cout << leadIn << std::left << std::setw(25) << option << description << std::endl;
}

// A port as typed after the host: leading white space, an optional sign and digits, anything
// after the digits ignored, as a string-to-integer conversion reads it; only 1 to 65535.
// Empty when taken, otherwise the refusal: a number outside the range is told the range.
std::string parsePort(const std::string& text, int32_t& port) {
  const char* begin = text.c_str();
  char* end = nullptr;
  // strtol sets errno on an error but does not reset it on success, so an ERANGE left by an
  // earlier call would refuse a good port.
  errno = 0;
  long value = std::strtol(begin, &end, 10);
  // Nothing was converted, as for "abc" or an empty text, so there is no number to quote in the
  // refusal.
  if (end == begin) {
    return "Failed to parse daemon port!";
  }
  // ERANGE stands for a number that does not fit a long; 0, -5 and 70000 fail the comparisons, and
  // "8080x" passes as 8080. The port is written only after this test, so a refusal leaves the
  // caller's value as it was.
  if (errno == ERANGE || value < 1 || value > 65535) {
    return "Failed to parse daemon port! --remote-daemon takes a port of 1 to 65535, not " + text;
  }
  port = static_cast<int32_t>(value);
  return std::string();
}

// Fields filled in before the refusal keep their values; only quitRequested tells that they are
// not to be used.
void refuse(CliOptions& options) {
  options.quitRequested = true;
  options.exitCode = 1;
}

// True, with the usage printed after the text, when the option was the last word.
bool refusedWithoutValue(const std::vector<std::string>& withoutValue,
                         const Common::OptionDescriptor<std::string>& option, const char* text, CliOptions& options) {
  // The entry has to equal the descriptor's name exactly. The three options checked this way have
  // no short form in their names, so the plain name is enough.
  if (std::find(withoutValue.begin(), withoutValue.end(), option.name) == withoutValue.end()) {
    return false;
  }
  std::cout << Common::optionErrorText(text) << std::endl;
  printUsage();
  refuse(options);
  return true;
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
            << "Options:" << std::endl;
  printOptionLine("  -h, ", "--help", HELP.description);
  printOptionLine("  -v, ", "--version", VERSION_SWITCH.description);
  printOptionLine("      ", "--remote-daemon <url>", REMOTE_DAEMON.description);
  printOptionLine("      ", "--wallet-file <file>", WALLET_FILE.description);
  printOptionLine("      ", "--password <pass>", PASSWORD.description);
  printOptionLine("      ", "--testnet", TESTNET.description);
  std::cout << std::endl
            << "An option's value may also follow it after \"=\", as in --wallet-file=savings.wallet." << std::endl;
}

CliOptions parseCommandLine(int argc, char** argv) {
  using Common::getOptionValue;
  using Common::isOptionGiven;
  po::options_description description;
  Common::addCommandLineOption(description, HELP);
  Common::addCommandLineOption(description, VERSION_SWITCH);
  Common::addCommandLineOption(description, REMOTE_DAEMON);
  Common::addCommandLineOption(description, WALLET_FILE);
  Common::addCommandLineOption(description, PASSWORD);
  Common::addCommandLineOption(description, TESTNET);
  // Options that came without their value and words that are no option are collected in these two
  // lists, so that the refusals and the warning can be worded below.
  std::vector<std::string> withoutValue;
  std::vector<std::string> ignored;
  po::variables_map values;
  po::store(Common::parseWholeWords(argc, argv, description, withoutValue, &ignored), values);
  po::notify(values);

  CliOptions options;
  const bool helpAsked = getOptionValue(values, HELP);
  // Help wins over version, and both win over the checks below: a missing value beside --help is
  // not refused, and the exit code stays 0.
  if (helpAsked || getOptionValue(values, VERSION_SWITCH)) {
    if (helpAsked) {
      printUsage();
    } else {
      printVersion();
    }
    // Named here too: a mistyped word beside --help would otherwise pass unseen.
    if (!ignored.empty()) {
      std::cout << warningText(ignoredWordsWarning(ignored)) << std::endl;
    }
    options.quitRequested = true;
    return options;
  }

  // Ignored as any other word, it would leave a user who asked for the test network on the main one.
  for (const std::string& word : ignored) {
    // Only the first ten characters are compared, and a shorter word is simply unequal. The loop
    // runs before the general warning, so a refused --testnet= is not also reported as ignored.
    if (word.compare(0, TESTNET_WITH_VALUE.size(), TESTNET_WITH_VALUE) == 0) {
      std::cout << Common::optionErrorText(
                       "--testnet takes no value: give --testnet alone for the test network, or leave it out")
                << std::endl;
      refuse(options);
      return options;
    }
  }
  if (!ignored.empty()) {
    std::cout << warningText(ignoredWordsWarning(ignored)) << std::endl;
  }

  options.testnet = getOptionValue(values, TESTNET);

  // The missing value is looked for before isOptionGiven, so a refusal comes before any value is
  // read. Password and daemon below keep the same order.
  if (refusedWithoutValue(withoutValue, WALLET_FILE, "--wallet-file was specified, but no wallet file was given!",
                          options)) {
    return options;
  }
  if (isOptionGiven(values, WALLET_FILE)) {
    options.walletPath = getOptionValue(values, WALLET_FILE);
    // The flag is kept beside the path because an empty path could not tell an option left out
    // from one given with an empty value.
    options.fileGiven = true;
  }

  if (refusedWithoutValue(withoutValue, PASSWORD, "--password was specified, but no password was given!", options)) {
    return options;
  }
  if (isOptionGiven(values, PASSWORD)) {
    options.walletPassword = getOptionValue(values, PASSWORD);
    options.passwordGiven = true;
    std::cout << warningText("Warning: a password given with --password can be seen by other users of this "
                             "computer; leave it out to be asked for it, or give it on standard input.")
              << std::endl;
  }

  if (refusedWithoutValue(withoutValue, REMOTE_DAEMON, "--remote-daemon was specified, but no daemon was given!",
                          options)) {
    return options;
  }
  if (isOptionGiven(values, REMOTE_DAEMON)) {
    std::string daemon = getOptionValue(values, REMOTE_DAEMON);
    // "myhost:8080" gives the host myhost and the port 8080, and "myhost" alone keeps the default
    // port. "myhost:" passes an empty text to parsePort, which refuses it. The split is at the
    // first colon, so the host part cannot contain one.
    size_t colon = daemon.find(':');
    if (colon == std::string::npos) {
      options.nodeHost = daemon;
    } else {
      options.nodeHost = daemon.substr(0, colon);
      const std::string refusal = parsePort(daemon.substr(colon + 1), options.nodePort);
      if (!refusal.empty()) {
        std::cout << Common::optionErrorText(refusal) << std::endl;
        refuse(options);
        return options;
      }
    }
  }

  return options;
}

// Any standard exception on the way, from a malformed body or a value of the wrong type, becomes
// false like a missing key, so the caller has a single failure to handle.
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
    // The timer's lambda holds this variable by reference, so the timer must be over before this
    // block is left; both ways out of the request wait for it.
    bool expired = false;
    System::SpawnGroup timer(dispatcher);
    timer.spawn([&] {
      try {
        System::SleepTimer(dispatcher).sleep(limit);
        // Set before the interrupt, so that the handler below can tell an expired limit from any
        // other exception.
        expired = true;
        dispatcher.interruptContext(self);
      } catch (const System::InterruptedException&) {
      }
    });
    try {
      session.request(request, response);
    } catch (...) {
      // The sleep is cut short or found already over. Only after the wait is the value of expired
      // final.
      timer.interrupt();
      timer.wait();
      if (expired) {
        // The interrupt has done its work, and its flag is taken so that it does not disturb a
        // later wait on this context. The error is replaced by one that names the limit: 20000 ms
        // for the default of 20 seconds.
        dispatcher.takeInterruptFlag();
        throw std::runtime_error("the node did not answer within " + std::to_string(limit.count()) + " ms");
      }
      throw;
    }
    timer.interrupt();
    timer.wait();
    // The limit can run out just as the answer comes in. The answer is kept, and the interrupt
    // that was meant for the request is taken here.
    if (expired) {
      dispatcher.takeInterruptFlag();
    }
  } catch (const ConnectException& error) {
    // No answer to read: what is wrong is the address or the node, not its reply.
    const std::string node = host + ":" + std::to_string(port);
    std::cout << warningText(error.refused ? "The node at " + node +
                                                 " refused the connection: is vastrelond running "
                                                 "there, with its RPC on that port?"
                                           : "Unable to connect to the node at " + node + ": " + error.what())
              << std::endl;
    return std::string();
  } catch (const std::exception& error) {
    // Whatever had been read is dropped, so that a broken-off answer is not parsed. Control goes
    // on to the checks below with the blank response, so more than one warning can appear for one
    // failure.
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
