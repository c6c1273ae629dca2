// Bytes as the body of a payment gate request, handed to the JSON-RPC server over a wallet
// service on a container of its own and a node that reaches nothing. The first byte chooses
// whether the password is checked. Whatever the body, the server answers without throwing:
// an object with "jsonrpc" "2.0" and exactly one of "result" and "error" (only "error" for a
// body that is not an object).

#include <cstdlib>
#include <memory>
#include <string>

#include <boost/filesystem.hpp>

#include "FuzzRecords.h"
#include "chain/CoinParameters.h"
#include "chain/CoinParametersBuilder.h"
#include "common/JsonValue.h"
#include "logging/LoggerGroup.h"
#include "payment_gate/GateSettings.h"
#include "payment_gate/NodeRpcStub.h"
#include "payment_gate/PaymentServiceJsonRpcServer.h"
#include "payment_gate/WalletService.h"
#include "system/Dispatcher.h"
#include "system/Event.h"
#include "wallet/WalletGreen.h"

using namespace PaymentService;

namespace {

// Exposes the request entry the HTTP side calls.
class GateServer : public PaymentServiceJsonRpcServer {
public:
  using PaymentServiceJsonRpcServer::PaymentServiceJsonRpcServer;
  using PaymentServiceJsonRpcServer::processJsonRpcRequest;
};

struct Gate {
  Gate()
      : logger(Logging::FATAL), currency(Quorvane::CoinParametersBuilder(logger).testnet(true).build()),
        stopEvent(dispatcher) {
    folder = boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("gate-fuzz-%%%%%%%%");
    boost::filesystem::create_directories(folder);
    walletSettings.containerFile = (folder / "fuzz.wallet").string();
    walletSettings.containerPassword = "fuzz";
    Quorvane::Fuzz::check(generateNewWallet(currency, walletSettings, logger, dispatcher), "a container is made");
    gateSettings.rpcPassword = "fuzz-password";
    wallet = std::make_unique<Quorvane::WalletGreen>(dispatcher, currency, node, logger, 1);
    service = std::make_unique<WalletService>(currency, dispatcher, node, *wallet, *wallet, walletSettings, logger);
    service->init();
    server = std::make_unique<GateServer>(dispatcher, stopEvent, *service, logger, gateSettings);
  }

  ~Gate() {
    server.reset();
    service.reset();
    wallet.reset();
    boost::system::error_code ignored;
    boost::filesystem::remove_all(folder, ignored);
  }

  Logging::LoggerGroup logger;
  Quorvane::CoinParameters currency;
  System::Dispatcher dispatcher;
  System::Event stopEvent;
  NodeRpcStub node;
  boost::filesystem::path folder;
  WalletServiceSettings walletSettings;
  GateSettings gateSettings;
  std::unique_ptr<Quorvane::WalletGreen> wallet;
  std::unique_ptr<WalletService> service;
  std::unique_ptr<GateServer> server;
};

Gate& gate() {
  static Gate instance;
  return instance;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) {
    return 0;
  }
  Common::JsonValue request;
  try {
    request = Common::JsonValue::fromString(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
  } catch (const std::exception&) {
    return 0;
  }

  Gate& instance = gate();
  instance.gateSettings.legacySecurity = (data[0] & 1) != 0;
  Common::JsonValue response(Common::JsonValue::OBJECT);
  instance.server->processJsonRpcRequest(request, response);

  Quorvane::Fuzz::check(response.isObject(), "the answer is an object");
  bool hasResult = response.contains("result");
  bool hasError = response.contains("error");
  Quorvane::Fuzz::check(hasResult != hasError, "exactly one of result and error");
  if (request.isObject()) {
    Quorvane::Fuzz::check(response.contains("jsonrpc") && response("jsonrpc").getString() == "2.0",
                          "the envelope is there");
    Quorvane::Fuzz::check(request.contains("id") == response.contains("id"), "the id is echoed");
  } else {
    Quorvane::Fuzz::check(hasError && !response.contains("jsonrpc"), "a body that is not an object has only an error");
  }
  if (hasError) {
    const Common::JsonValue& error = response("error");
    Quorvane::Fuzz::check(error.contains("code") && error("code").getType() == Common::JsonValue::INTEGER &&
                              error.contains("message") && error("message").isString(),
                          "an error has its code and message");
  }
  return 0;
}
