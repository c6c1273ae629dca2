// A minimal HTTP server for the Python client test: echoes each request, prints
// "port <n>" once it listens, and stops in order on SIGTERM, printing "stopped".

#include <chrono>
#include <iostream>
#include <string>

#include "http/HttpServer.h"
#include "logging/StreamLogger.h"
#include "system/ConsoleSignal.h"
#include "system/Dispatcher.h"
#include "system/Event.h"

namespace {

class EchoServer : public Quorvane::HttpServer {
public:
  using HttpServer::HttpServer;

  void processRequest(const Quorvane::HttpRequest& request, Quorvane::HttpResponse& response) override {
    if (request.getUrl() == "/empty") {
      return;
    }

    response.addHeader("Content-Type", "text/plain");
    response.setBody(request.getMethod() + " " + request.getUrl() + " " + request.getBody());
  }
};

}

int main() {
  Logging::StreamLogger logger(Logging::DEBUG);
  logger.attachStream(std::cerr);

  Quorvane::HttpServerSettings settings;
  settings.limits.maxHeaderBytes = 1024;
  settings.limits.maxBodyBytes = 4096;
  // Long enough for the 300 silent connections of the client test to be open together: a
  // connection that sends nothing is closed at the header deadline.
  settings.headerTimeout = std::chrono::milliseconds(8000);
  settings.bodyTimeout = std::chrono::milliseconds(500);
  settings.responseTimeout = std::chrono::milliseconds(1000);
  settings.idleTimeout = std::chrono::milliseconds(3000);
  settings.maxConnections = 256;
  // The client test plays all its clients from one address.
  settings.maxConnectionsPerClient = 256;

  System::Dispatcher dispatcher;
  System::Event stop(dispatcher);
  EchoServer server(dispatcher, logger, settings);
  server.start("127.0.0.1", 0);
  if (!System::ConsoleSignal::install([&] { dispatcher.remoteSpawn([&] { stop.set(); }); })) {
    std::cerr << "cannot wait for signals" << std::endl;
    return 1;
  }

  std::cout << "port " << server.getPort() << std::endl;
  stop.wait();
  server.stop();
  std::cout << "stopped" << std::endl;
  return 0;
}
