/*
 * Serves JSON-RPC over HTTP at a single url and holds the caller of start until a stop event is
 * set. For each request, processRequest checks the url, parses the body into a value tree and
 * passes it with an empty reply object to processJsonRpcRequest, then sends the reply as text. The
 * remaining methods are building blocks for such replies, each filling in members of the object it
 * is given. Errors of the JSON-RPC layer travel in the body under HTTP status Ok; other statuses
 * mean that the url was wrong or that handling threw.
 */
#include "http/JsonRpcServer.h"

#include <stdexcept>

#include "system/Event.h"

namespace Quorvane {

namespace {

Common::JsonValue errorObject(Common::JsonValue::Integer code, const std::string& message) {
  Common::JsonValue error(Common::JsonValue::OBJECT);
  error.insert("code", Common::JsonValue(code));
  error.insert("message", Common::JsonValue(message));
  return error;
}

}

JsonRpcServer::JsonRpcServer(System::Dispatcher& dispatcher, System::Event& stopEvent, Logging::ILogger& log,
                             PaymentService::GateSettings& settings, const HttpServerSettings& httpSettings)
    : HttpServer(dispatcher, log, httpSettings), settings(settings), dispatcher(dispatcher), stopEvent(stopEvent),
      logger(log, "JsonRpcServer") {
}

JsonRpcServer::~JsonRpcServer() = default;

void JsonRpcServer::start(const std::string& address, std::uint16_t port) {
  // Outside the try block: if listening fails, nothing has been started and there is nothing to
  // stop.
  HttpServer::start(address, port);
  try {
    stopEvent.wait();
  } catch (...) {
    // When the wait ends by an exception, the connection contexts must still be ended before it
    // travels on, since the base class needs stop to be called before destruction.
    HttpServer::stop();
    throw;
  }

  HttpServer::stop();
}

void JsonRpcServer::processRequest(const HttpRequest& request, HttpResponse& response) {
  try {
    // The request line and the body's length only: the body carries the password.
    logger(Logging::TRACE) << "HTTP request came: " << request.getMethod() << " " << request.getUrl() << ", body of "
                           << request.getBody().size() << " bytes";

    // The match is exact, so "/json_rpc/" or a url with a query is answered with NotFound.
    if (request.getUrl() != "/json_rpc") {
      logger(Logging::WARNING) << "Requested url \"" << request.getUrl() << "\" is not found";
      response.setStatus(HttpStatus::NotFound);
      return;
    }

    Common::JsonValue jsonRequest;
    try {
      jsonRequest = Common::JsonValue::fromString(request.getBody());
    } catch (const std::runtime_error&) {
      logger(Logging::DEBUG) << "Couldn't parse request: body of " << request.getBody().size() << " bytes";
      Common::JsonValue reply;
      makeParseErrorResponse(reply);
      response.setStatus(HttpStatus::Ok);
      response.setBody(reply.toString());
      return;
    }

    Common::JsonValue reply(Common::JsonValue::OBJECT);
    // The body is set only after this returns, so a handler that throws midway sends none of its
    // partly filled reply.
    processJsonRpcRequest(jsonRequest, reply);
    response.setStatus(HttpStatus::Ok);
    response.setBody(reply.toString());
  } catch (const std::exception& failure) {
    logger(Logging::WARNING) << "Error while processing http request: " << failure.what();
    response.setStatus(HttpStatus::InternalServerError);
  }
}

void JsonRpcServer::prepareResponse(const Common::JsonValue& request, Common::JsonValue& response) {
  if (request.contains("id")) {
    // The id is passed back as the client sent it, whatever its kind; without one the reply has
    // none either.
    response.insert("id", request("id"));
  }

  response.insert("jsonrpc", Common::JsonValue("2.0"));
}

void JsonRpcServer::writeResult(const Common::JsonValue& value, Common::JsonValue& response) {
  response.insert("result", value);
}

void JsonRpcServer::makeErrorResponse(const std::error_code& code, Common::JsonValue& response) {
  // The code is -32700 for every error given here. Clients tell them apart by the data member: an
  // error of value 5 gives "application_code":5.
  Common::JsonValue error = errorObject(-32700, code.message());
  Common::JsonValue data(Common::JsonValue::OBJECT);
  data.insert("application_code", Common::JsonValue(static_cast<Common::JsonValue::Integer>(code.value())));
  error.insert("data", std::move(data));
  response.insert("error", std::move(error));
}

void JsonRpcServer::makeGenericErrorResponse(Common::JsonValue& response, const char* text, int code) {
  // A null text has to be replaced before it reaches errorObject, whose std::string parameter
  // cannot be built from a null pointer.
  response.insert("error", errorObject(code, text == nullptr ? "Unknown application error" : text));
}

void JsonRpcServer::makeInvalidPasswordResponse(Common::JsonValue& response) {
  // JsonRpcError words the same code differently, so clients should compare the number and not the
  // text.
  response.insert("error", errorObject(-32604, "Invalid or no rpc password"));
}

void JsonRpcServer::makeMethodNotFoundResponse(Common::JsonValue& response) {
  response.insert("error", errorObject(-32601, "Method not found"));
}

void JsonRpcServer::makeParseErrorResponse(Common::JsonValue& response) {
  // Starts from a fresh object because processRequest passes in a default-built value. The id is
  // null, as no id could be read from a body that did not parse.
  response = Common::JsonValue(Common::JsonValue::OBJECT);
  response.insert("error", errorObject(-32700, "Parse error"));
  response.insert("id", Common::JsonValue(Common::JsonValue::NIL));
  response.insert("jsonrpc", Common::JsonValue("2.0"));
}

}
