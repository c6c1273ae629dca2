#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "http/HttpRequest.h"
#include "http/HttpResponse.h"
#include "http/HttpServer.h"
#include "logging/ILogger.h"
#include "support/NetTestSupport.h"
#include "support/RecordingLogger.h"
#include "system/Ipv4Address.h"

namespace System {
class Dispatcher;
class TcpConnection;
}

namespace HttpTest {

using NetTest::HeldPort;
using NetTest::Loopback;
using NetTest::runContexts;
using NetTest::writeAll;

using Tests::RecordingLogger;

// An HTTP server whose answer is a function of the test.
class TestServer : public Quorvane::HttpServer {
public:
  using Handler = std::function<void(const Quorvane::HttpRequest&, Quorvane::HttpResponse&)>;

  TestServer(System::Dispatcher& dispatcher, Logging::ILogger& log, const Quorvane::HttpServerSettings& settings,
             Handler handler);

  void processRequest(const Quorvane::HttpRequest& request, Quorvane::HttpResponse& response) override;

  unsigned requests = 0;

private:
  Handler handler;
};

// Answers with "echo:" and the url, then the body.
void echo(const Quorvane::HttpRequest& request, Quorvane::HttpResponse& response);

// Limits short enough for tests to reach.
Quorvane::HttpServerSettings shortSettings();

System::TcpConnection connectTo(System::Dispatcher& dispatcher, std::uint16_t port);
// Reads until the peer closes (or resets) its side.
std::string readAll(System::TcpConnection& connection);
// Reads one response with Content-Length from a kept connection.
std::string readResponse(System::TcpConnection& connection);
void sleepFor(System::Dispatcher& dispatcher, std::chrono::milliseconds duration);

// A blocking client socket bound to a loopback address of the test's choice, so that one test
// can be several client addresses to the server. Used from a thread of its own, never the
// dispatcher's; each wait gives up after a few seconds.
class AddressedClient {
public:
  AddressedClient(const System::Ipv4Address& from, std::uint16_t port);
  AddressedClient(const AddressedClient&) = delete;
  AddressedClient& operator=(const AddressedClient&) = delete;
  ~AddressedClient();

  // False when the server has closed or reset the connection.
  bool send(const std::string& bytes);
  // One response with Content-Length; what came before a close or a time-out otherwise.
  std::string readResponse();
  // Reads until the server closes (or resets) the connection.
  std::string readAll();

private:
  int descriptor;
};

// Runs `clients` on a thread of its own while the calling context lets the dispatcher serve,
// calling `onDispatcher` every few milliseconds on the dispatcher's thread, where it may read
// the server's state for the clients.
void runClientThread(System::Dispatcher& dispatcher, const std::function<void()>& clients,
                     const std::function<void()>& onDispatcher);
}
