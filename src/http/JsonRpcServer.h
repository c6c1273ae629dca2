#pragma once

#include <cstdint>
#include <string>
#include <system_error>

#include "common/JsonValue.h"
#include "http/HttpServer.h"
#include "logging/LogChannel.h"

namespace System {
class Dispatcher;
class Event;
}

namespace PaymentService {
// The settings of the one derived server; only its reference travels through this base.
struct GateSettings;
}

namespace Quorvane {

// A JSON-RPC 2.0 server on the single path "/json_rpc": the body is parsed and handed with an
// empty reply object to processJsonRpcRequest, and the reply written back with status 200.
// The builders fill a reply's members; an insert keeps a member already present. Runs on its
// dispatcher's thread only. No request body, nor any value from one, is ever logged: bodies
// carry passwords and keys.
class JsonRpcServer : public HttpServer {
public:
  JsonRpcServer(System::Dispatcher& dispatcher, System::Event& stopEvent, Logging::ILogger& log,
                PaymentService::GateSettings& settings, const HttpServerSettings& httpSettings = HttpServerSettings());

  // Listens, serves until the stop event is set, stops the server and returns. Throws the
  // errors of HttpServer::start before anything is served.
  void start(const std::string& address, std::uint16_t port);

  void processRequest(const HttpRequest& request, HttpResponse& response) override;

protected:
  ~JsonRpcServer();

  virtual void processJsonRpcRequest(const Common::JsonValue& request, Common::JsonValue& response) = 0;

  // Copies the request's "id" when it has one and sets "jsonrpc" "2.0"; a request that is not
  // an object throws "JsonValue type is not OBJECT".
  static void prepareResponse(const Common::JsonValue& request, Common::JsonValue& response);
  static void writeResult(const Common::JsonValue& value, Common::JsonValue& response);
  // "code" is always -32700; the application's own code travels in "data"."application_code".
  static void makeErrorResponse(const std::error_code& code, Common::JsonValue& response);
  // A null text gives "Unknown application error".
  static void makeGenericErrorResponse(Common::JsonValue& response, const char* text, int code);
  static void makeInvalidPasswordResponse(Common::JsonValue& response);
  static void makeMethodNotFoundResponse(Common::JsonValue& response);
  // Replaces the response by {"error": -32700 "Parse error", "id": null, "jsonrpc": "2.0"}.
  static void makeParseErrorResponse(Common::JsonValue& response);

  PaymentService::GateSettings& settings;
  System::Dispatcher& dispatcher;
  System::Event& stopEvent;
  Logging::LogChannel logger;
};

}
