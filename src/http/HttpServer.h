#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "http/HttpAdmission.h"
#include "http/HttpBodyBudget.h"
#include "http/HttpParser.h"
#include "http/HttpRequest.h"
#include "http/HttpResponse.h"
#include "logging/LogChannel.h"
#include "system/SpawnGroup.h"
#include "system/TcpListener.h"

namespace System {
class Dispatcher;
class TcpConnection;
enum class WriteTurn;
}

namespace Logging {
class ILogger;
}

namespace Quorvane {

// The longest header timeout the programs take: a client that has sent no request within ten
// minutes is not coming.
constexpr uint32_t MAX_HTTP_HEADER_TIMEOUT_MS = 600000;

// What the server lets one client take. A request beyond a limit is refused with its
// status ("431 Request Header Fields Too Large", "413 Payload Too Large", "400 Bad Request",
// "408 Request Timeout", "503 Service Unavailable") and the connection is closed.
struct HttpServerSettings {
  HttpLimits limits;
  // From the first byte of a request (from the connection's start for its first request)
  // until its request line and headers have been read.
  std::chrono::milliseconds headerTimeout{10000};
  // From the end of the headers until the body has been read whole.
  std::chrono::milliseconds bodyTimeout{30000};
  // For the client to take a response.
  std::chrono::milliseconds responseTimeout{30000};
  // Between the end of a response and the first byte of the next request.
  std::chrono::milliseconds idleTimeout{120000};
  // Connections served at once. Beyond them a new connection takes the place of one waiting on
  // its client, but only of one whose address holds at least as many connections as the new
  // one's: first one without a complete request line and headers (an idle kept-alive one
  // counts as such), then one sending its body slowly, from the address holding most, the one
  // silent longest; a body arriving at a steady pace only for an address that holds fewer than
  // its own. A request being processed or answered is never cut; a new connection that finds
  // nothing it may replace is refused. Kept below the usual limit of 1024 open files per
  // process.
  std::size_t maxConnections = 512;
  // What one client address holds of the connections, an eighth of them; past it, a new
  // connection of the address takes the place of one of its own, as above.
  std::size_t maxConnectionsPerClient = 64;
  // A body counts as steady when its bytes of the last few seconds came at least this fast
  // (bytes a second) and would, at their pace, bring the rest before the body's deadline.
  std::uint64_t steadyBodyPace = 1024;
  // The bodies of all requests in progress together, charged as their bytes arrive. When it is
  // full, a body that is steady or younger than a second takes the bytes of bodies judged for
  // a second that are not steady, or else of bodies of an address holding more of the budget
  // than its own would, and their connections close; a request whose bytes still do not fit
  // is refused.
  std::uint64_t bodyBudget = 64 * 1024 * 1024;
  // What the bodies of one client address may hold of the budget together, an eighth of it;
  // a request whose own limit is larger may take its client up to that limit.
  std::uint64_t bodyBudgetPerClient = 8 * 1024 * 1024;
  // Refusals that at once read and drop what their clients still send, so that the status is
  // read before the close; past them a refusal closes as soon as it is sent.
  std::size_t lingeringRefusals = 64;
  // A body of at most this size is read whatever the budget holds: the connection limit
  // bounds what such bodies take together, and small requests stay served while large ones
  // fill the budget.
  std::uint64_t smallBodyBytes = 4096;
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
  // The body bytes held by requests in progress (small bodies aside).
  std::uint64_t bodyBytesInUse() const;

  // Fills the response (given with status Ok and the "Server" header) for one request.
  // Called from the server's contexts; an exception it throws is answered with 500.
  virtual void processRequest(const HttpRequest& request, HttpResponse& response) = 0;

protected:
  ~HttpServer();

  // The largest body the request may carry, asked once its headers have been read; the
  // settings' limit unless a server knows better from the url.
  virtual std::uint64_t maxBodyBytes(const HttpRequest& head) const;

  System::Dispatcher& dispatcher;

private:
  struct Watch;
  class WatchedStreambuf;

  const HttpServerSettings settings;
  Logging::LogChannel logger;
  System::TcpListener listener;
  bool listening;
  bool stopping;
  // Refusals sending their status and dropping what the client still sends.
  std::size_t lingering;
  HttpBodyBudget bodyBudget;
  HttpAdmission admission;
  // Declared last so that it is destroyed first, while everything its contexts use exists.
  System::SpawnGroup workingGroup;

  void acceptAndServe();
  void serve(System::TcpConnection& connection, Watch& watch, const std::string& peer);
  void runWatchdog(Watch& watch);
  // Interrupts a connection the admission chose, which then closes quietly.
  void giveWay(HttpAdmission::Connection& connection);
  // Sends a status line without body, then drops what the client still sends for a moment
  // before the connection is closed.
  void refuse(System::TcpConnection& connection, Watch& watch, const char* status);
  // False when the bytes could not all be written (a failure, a time-out or a stop).
  bool send(System::TcpConnection& connection, const std::string& bytes, System::WriteTurn turn);
  void setDeadline(Watch& watch, std::chrono::milliseconds timeout);
};

}
