// A minimal HTTP server for the load benchmark: answers every request with the same body, of
// the size of the node's "/getheight" reply. Prints "port <n>" once it listens and stops on
// SIGTERM or SIGINT.

#include <iostream>
#include <string>

#include "http/HttpServer.h"
#include "logging/StreamLogger.h"
#include "system/ConsoleSignal.h"
#include "system/Dispatcher.h"
#include "system/Event.h"

namespace {

const std::string Body = R"({"height":1234567,"network_height":1234567,"status":"OK"})";

class FixedServer : public Quorvane::HttpServer {
public:
  using HttpServer::HttpServer;

  void processRequest(const Quorvane::HttpRequest&, Quorvane::HttpResponse& response) override {
    response.addHeader("Content-Type", "application/json");
    response.setBody(Body);
  }
};

}

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--body") {
    std::cout << Body;
    return 0;
  }

  Logging::StreamLogger logger(Logging::WARNING);
  logger.attachStream(std::cerr);
  System::Dispatcher dispatcher;
  System::Event stop(dispatcher);
  FixedServer server(dispatcher, logger);
  server.start("127.0.0.1", 0);
  if (!System::ConsoleSignal::install([&] { dispatcher.remoteSpawn([&] { stop.set(); }); })) {
    std::cerr << "cannot wait for signals" << std::endl;
    return 1;
  }

  std::cout << "port " << server.getPort() << std::endl;
  stop.wait();
  server.stop();
  return 0;
}
