// paygated: the payment gate. Runs in the foreground; SIGINT and SIGTERM stop it in order,
// saving the container. Under systemd it runs as the unit paygated.service.

#include <exception>
#include <iostream>
#include <string>

#include "common/CommandLine.h"
#include "common/ScopeGuard.h"
#include "logging/LogChannel.h"
#include "logging/LoggerGroup.h"
#include "logging/StreamLogger.h"
#include "payment_gate/PaymentGateService.h"
#include "payment_gate/WalletService.h"
#include "system/ConsoleSignal.h"
#include "system/Dispatcher.h"

using namespace PaymentService;

namespace {

const char SERVICE_UNIT[] = "paygated.service";

// Registration is the service manager's business on Linux: the unit file is installed and
// enabled with systemctl instead.
int refuseServiceRegistration(Logging::ILogger& logger, const char* option) {
  Logging::LogChannel log(logger, "main");
  std::string text = std::string("\"") + option + "\" does not exist on Linux: install the systemd unit " +
                     SERVICE_UNIT + " (see contrib/systemd) and manage it with systemctl";
  log(Logging::FATAL, Logging::BRIGHT_RED) << text;
  std::cerr << text << std::endl;
  return 1;
}

int runGate(PaymentGateService& gate, int argc, char** argv) {
  if (!gate.init(argc, argv)) {
    return 0;
  }

  const GateSettings& settings = gate.getSettings().gateSettings;
  Logging::LogChannel log(gate.getLogger(), "main");
  log(Logging::INFO) << "paygated v" << VASTRELON_VERSION;

  if (settings.generateNewContainer) {
    System::Dispatcher dispatcher;
    // A refusal is logged at ERROR; it goes to standard error as well.
    Logging::StreamLogger errorLogger(Logging::ERROR);
    errorLogger.setPattern("");
    errorLogger.attachStream(std::cerr);
    Logging::LoggerGroup generationLogger(Logging::TRACE);
    generationLogger.addLogger(gate.getLogger());
    generationLogger.addLogger(errorLogger);
    bool generated =
        generateNewWallet(gate.getCoinParameters(), gate.getWalletSettings(), generationLogger, dispatcher);
    return generated ? 0 : 1;
  }

  if (settings.printAddresses) {
    gate.printAddresses();
    return gate.runFailed() ? 1 : 0;
  }

  if (settings.registerService) {
    return refuseServiceRegistration(gate.getLogger(), "register-service");
  }
  if (settings.unregisterService) {
    return refuseServiceRegistration(gate.getLogger(), "unregister-service");
  }

  if (settings.daemonize) {
    log(Logging::INFO) << "\"daemon\" runs in the foreground on Linux; a service manager (systemd unit " << SERVICE_UNIT
                       << ") keeps it in the background";
  }

  // A late signal must not reach an instance that is about to go, whatever way the run ends.
  Common::ScopeGuard forgetGate([] { System::ConsoleSignal::install([] {}); });
  gate.run();
  return gate.runFailed() ? 1 : 0;
}

} // namespace

int main(int argc, char** argv) {
  int exitCode = 1;
  try {
    // Inside the handlers: building the settings may already fail (no home folder).
    PaymentGateService gate;
    exitCode = runGate(gate, argc, argv);
  } catch (const Common::OptionError& e) {
    std::cerr << Common::optionErrorText(e.what()) << std::endl;
    exitCode = 1;
  } catch (const boost::program_options::error& e) {
    std::cerr << Common::optionErrorText(e.what()) << std::endl;
    exitCode = 1;
  } catch (const std::exception& e) {
    std::cerr << "Fatal error: " << e.what() << std::endl;
    exitCode = 1;
  }
  return exitCode;
}
