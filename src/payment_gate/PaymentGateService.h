#pragma once

#include <fstream>
#include <mutex>
#include <string>
#include <string_view>

#include "chain/CoinParameters.h"
#include "chain/CoinParametersBuilder.h"
#include "logging/ConsoleLogger.h"
#include "logging/LogChannel.h"
#include "logging/LoggerGroup.h"
#include "logging/StreamLogger.h"
#include "payment_gate/ServiceSettings.h"

namespace System {
class Dispatcher;
class Event;
}

namespace Quorvane {
class INode;
}

namespace PaymentService {

class WalletService;

// The frame of paygated: owns the settings and the loggers, and puts a run together: a
// node (remote, or a whole node inside the process), the wallet engine, the wallet service
// and the JSON-RPC server, taken down in reverse order once the stop event is set. One per
// process. run lives on the calling thread; stop may be called from any thread.
class PaymentGateService {
public:
  PaymentGateService();
  PaymentGateService(const PaymentGateService&) = delete;
  PaymentGateService& operator=(const PaymentGateService&) = delete;

  // False when the program is to end at once with 0 (help, version).
  bool init(int argc, char** argv);
  void run();
  // The address command: one "Address: " line per address of the container on standard
  // output, with neither a node nor a write to the container. A container that cannot be
  // read is a failure of the run (runFailed).
  void printAddresses();
  void stop();

  // Whether the run ended on a failure that was logged and written to standard error but
  // not thrown (the wallet not loading, the final save failing): the program then ends
  // with 1.
  bool runFailed() const { return failed; }

  const ServiceSettings& getSettings() const { return settings; }
  Quorvane::CoinParameters getCoinParameters();
  WalletServiceSettings getWalletSettings() const;
  Logging::ILogger& getLogger() { return logger; }

  static void stopSignalHandler(PaymentGateService* instance);

private:
  void runRpcProxy(Logging::LogChannel& log);
  void runInProcess(Logging::LogChannel& log);
  void runWalletService(const Quorvane::CoinParameters& currency, Quorvane::INode& node);
  // Logs the text and writes it to standard error, and makes the program end with 1.
  void fail(Logging::LogChannel& log, Logging::LogLevel level, std::string_view color, const std::string& text);

  static void changeDirectory(const std::string& path);

  // Guards the two pointers against a stop on another thread handing work to a dispatcher
  // that run is clearing.
  std::mutex runMutex;
  System::Dispatcher* dispatcher;
  System::Event* stopEvent;
  ServiceSettings settings;
  WalletService* service;
  Logging::LoggerGroup logger;
  Quorvane::CoinParametersBuilder coinParametersBuilder;
  std::ofstream logFileStream;
  Logging::StreamLogger fileLogger;
  Logging::ConsoleLogger consoleLogger;
  bool failed;
};

} // namespace PaymentService
