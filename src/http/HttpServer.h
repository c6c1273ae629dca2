#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>

#include "http/HttpParser.h"
#include "http/HttpRequest.h"
#include "http/HttpResponse.h"
#include "logging/LogChannel.h"
#include "system/SpawnGroup.h"
#include "system/TcpListener.h"

namespace System {
class Dispatcher;
class TcpConnection;
}

namespace Logging {
class ILogger;
}

namespace Quorvane {

// What the server lets one client take. A request beyond a limit is refused with its
// status ("431 Request Header Fields Too Large", "413 Payload Too Large", "400 Bad Request",
// "408 Request Timeout", "503 Service Unavailable") and the connection is closed.
struct HttpServerSettings {
  HttpLimits limits;
  // From the first byte of a request until it has been read whole.
  std::chrono::milliseconds requestTimeout{30000};
  // For the client to take a response.
  std::chrono::milliseconds responseTimeout{30000};
  // Between the end of a response and the first byte of the next request.
  std::chrono::milliseconds idleTimeout{120000};
  // Connections served at once; the next one is refused.
  std::size_t maxConnections = 256;
};

// The HTTP/1.1 server under the RPC servers: one listening socket on one dispatcher, one
// context per connection serving its requests one after another until the client closes,
// each request handed to processRequest. Runs on its dispatcher's thread only, with no
// thread, lock or timer of its own beyond one watchdog context per connection that enforces
// the time limits. The owner calls stop before destroying it.
class HttpServer {
public:
  HttpServer(System::Dispatcher& dispatcher, Logging::ILogger& log,
    const HttpServerSettings& settings = HttpServerSettings());
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Listens on the dotted IPv4 address and port and starts accepting once the caller yields.
  // Throws std::runtime_error "Invalid Ipv4 address string", or the listener's bind and listen
  // failures; nothing has been started then.
  void start(const std::string& address, std::uint16_t port);
  // Interrupts every context of the server and waits until all have ended. The listening
  // socket stays open, unserved, until destruction.
  void stop();
  // The port listened on (the one the system chose for port 0); 0 before start.
  std::uint16_t getPort() const;

  // Fills the response (given with status Ok and the "Server" header) for one request.
  // Called from the server's contexts; an exception it throws is answered with 500.
  virtual void processRequest(const HttpRequest& request, HttpResponse& response) = 0;

protected:
  ~HttpServer();

  System::Dispatcher& dispatcher;

private:
  struct Watch;

  const HttpServerSettings settings;
  Logging::LogChannel logger;
  System::TcpListener listener;
  bool listening;
  bool stopping;
  // Connections being served; their count decides when new ones are refused.
  std::unordered_set<System::TcpConnection*> connections;
  // Declared last so that it is destroyed first, while everything its contexts use exists.
  System::SpawnGroup workingGroup;

  void acceptAndServe();
  void serve(System::TcpConnection& connection, Watch& watch, const std::string& peer);
  void runWatchdog(Watch& watch);
  // Sends a status line without body, then drops what the client still sends for a moment
  // before the connection is closed.
  void refuse(System::TcpConnection& connection, Watch& watch, const char* status);
  // False when the bytes could not all be written (a failure, a time-out or a stop).
  bool send(System::TcpConnection& connection, const std::string& bytes);
  void setDeadline(Watch& watch, std::chrono::milliseconds timeout);
};

}
