// The HTTP server's connection loop on a loopback socket, under small limits: the input is cut
// into chunks that go to up to six connections in the order it gives, with the dispatcher let
// run between them, and it says when a client closes its side. Every connection ends once its
// client has closed, what the server sent on it is a run of responses with a status line each,
// and when all have ended the body budget holds nothing and the server still answers.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "FuzzRecords.h"
#include "http/HttpServer.h"
#include "logging/NullLogger.h"
#include "system/Dispatcher.h"
#include "system/InterruptedException.h"
#include "system/Ipv4Address.h"
#include "system/SleepTimer.h"
#include "system/SpawnGroup.h"
#include "system/TcpConnection.h"
#include "system/TcpConnector.h"

using namespace Quorvane;
using namespace Quorvane::Fuzz;

namespace {

const std::size_t Connections = 6;
const System::Ipv4Address Loopback("127.0.0.1");

class EchoServer : public HttpServer {
public:
  EchoServer(System::Dispatcher& dispatcher, Logging::ILogger& log, const HttpServerSettings& settings)
      : HttpServer(dispatcher, log, settings) {}

  void processRequest(const HttpRequest& request, HttpResponse& response) override {
    if (request.getUrl() == "/fail") {
      throw std::runtime_error("failed");
    }
    response.setBody(std::to_string(request.getBody().size()));
  }

protected:
  std::uint64_t maxBodyBytes(const HttpRequest& head) const override { return head.getUrl() == "/large" ? 6000 : 1500; }
};

HttpServerSettings smallSettings() {
  HttpServerSettings settings;
  settings.limits.maxHeaderBytes = 300;
  settings.limits.maxBodyBytes = 1500;
  settings.headerTimeout = std::chrono::milliseconds(2000);
  settings.bodyTimeout = std::chrono::milliseconds(2000);
  settings.responseTimeout = std::chrono::milliseconds(2000);
  settings.idleTimeout = std::chrono::milliseconds(2000);
  settings.maxConnections = 4;
  settings.maxConnectionsPerClient = 3;
  settings.bodyBudget = 5000;
  settings.bodyBudgetPerClient = 2000;
  settings.smallBodyBytes = 100;
  settings.lingeringRefusals = 2;
  return settings;
}

struct Served {
  System::Dispatcher dispatcher;
  Logging::NullLogger logger;
  EchoServer server{dispatcher, logger, smallSettings()};
  std::uint16_t port = 0;

  Served() {
    server.start("127.0.0.1", 0);
    port = server.getPort();
  }
};

// Started once and kept for the process: its contexts live on its dispatcher, which only the
// fuzzing thread runs.
Served& served() {
  static Served* instance = new Served();
  return *instance;
}

void letRun(System::Dispatcher& dispatcher) {
  for (int i = 0; i < 3; ++i) {
    dispatcher.yield();
  }
}

bool statusIsKnown(const std::string& line) {
  for (const char* status :
       {"200 OK", "400 Bad Request", "404 Not Found", "408 Request Timeout", "413 Payload Too Large",
        "431 Request Header Fields Too Large", "500 Internal Server Error", "503 Service Unavailable"}) {
    if (line == std::string("HTTP/1.1 ") + status) {
      return true;
    }
  }

  return false;
}

// What a connection received: whole responses, each with its Content-Length, and at most a cut
// one at the end.
void checkReplies(const std::string& bytes) {
  std::size_t position = 0;
  while (position < bytes.size()) {
    std::size_t headEnd = bytes.find("\r\n\r\n", position);
    if (headEnd == std::string::npos) {
      return;
    }

    std::string head = bytes.substr(position, headEnd - position);
    check(statusIsKnown(head.substr(0, head.find("\r\n"))), "every response has a known status line");
    std::size_t lengthAt = head.find("\r\nContent-Length: ");
    check(lengthAt != std::string::npos, "every response says its length");
    position = headEnd + 4 + std::stoul(head.substr(lengthAt + 18));
  }
}

class Clients {
public:
  explicit Clients(Served& served) : served(served), work(served.dispatcher), replies(Connections) {}

  void send(std::size_t index, const std::string& bytes) {
    System::TcpConnection* connection = open(index);
    if (connection == nullptr || bytes.empty()) {
      return;
    }

    try {
      std::size_t written = 0;
      while (written < bytes.size()) {
        written +=
            connection->write(reinterpret_cast<const std::uint8_t*>(bytes.data()) + written, bytes.size() - written);
      }
    } catch (const std::exception&) {
      // Closed by the server: what it sent is still read.
    }
  }

  void closeSide(std::size_t index) {
    if (connections[index] && !closed[index]) {
      closed[index] = true;
      try {
        connections[index]->write(nullptr, 0);
      } catch (const std::exception&) {
      }
    }
  }

  // Every client closes its side; each connection then ends within the server's own limits.
  void finish() {
    for (std::size_t index = 0; index < Connections; ++index) {
      closeSide(index);
    }
    work.wait();
    for (const std::string& bytes : replies) {
      checkReplies(bytes);
    }
  }

  const std::string& repliesOf(std::size_t index) const { return replies[index]; }

private:
  Served& served;
  System::SpawnGroup work;
  std::unique_ptr<System::TcpConnection> connections[Connections];
  bool closed[Connections] = {};
  std::vector<std::string> replies;

  System::TcpConnection* open(std::size_t index) {
    if (closed[index]) {
      return nullptr;
    }

    if (!connections[index]) {
      connections[index] = std::make_unique<System::TcpConnection>(
          System::TcpConnector(served.dispatcher).connect(Loopback, served.port));
      // Reads all the server sends until it closes, beside the writes.
      work.spawn([this, index] {
        std::uint8_t buffer[4096];
        try {
          for (;;) {
            std::size_t count = connections[index]->read(buffer, sizeof(buffer));
            if (count == 0) {
              return;
            }
            replies[index].append(reinterpret_cast<const char*>(buffer), count);
          }
        } catch (const std::exception&) {
        }
      });
    }

    return connections[index].get();
  }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Served& server = served();
  InputReader input(data, size);
  {
    Clients clients(server);
    // Each step: a byte naming the connection (below 0x80) or a close (above), then for a
    // chunk its length and bytes.
    while (!input.empty()) {
      std::uint8_t step = input.byte();
      std::size_t index = (step & 0x7F) % Connections;
      if ((step & 0x80) != 0) {
        clients.closeSide(index);
      } else {
        BinaryArray chunk = input.bytes(input.byte());
        clients.send(index, std::string(chunk.begin(), chunk.end()));
      }
      letRun(server.dispatcher);
    }

    clients.finish();
  }

  // The server hears of the last closes in its own time.
  for (int i = 0; i < 200 && server.server.bodyBytesInUse() != 0; ++i) {
    System::SleepTimer(server.dispatcher).sleep(std::chrono::milliseconds(1));
  }
  check(server.server.bodyBytesInUse() == 0, "no body holds the budget once every client has gone");

  Clients probe(server);
  probe.send(0, "POST /probe V\r\nHost: a\r\n\r\n");
  probe.finish();
  check(probe.repliesOf(0).compare(0, 17, "HTTP/1.1 200 OK\r\n") == 0, "the server still answers");
  return 0;
}
