#include "HttpTestSupport.h"

#include "system/Dispatcher.h"
#include "system/InterruptedException.h"
#include "system/SleepTimer.h"
#include "system/TcpConnection.h"
#include "system/TcpConnector.h"

namespace HttpTest {

TestServer::TestServer(System::Dispatcher& dispatcher, Logging::ILogger& log,
  const Quorvane::HttpServerSettings& settings, Handler handler) :
    HttpServer(dispatcher, log, settings), handler(std::move(handler)) {
}

void TestServer::processRequest(const Quorvane::HttpRequest& request, Quorvane::HttpResponse& response) {
  ++requests;
  handler(request, response);
}

void echo(const Quorvane::HttpRequest& request, Quorvane::HttpResponse& response) {
  response.setBody("echo:" + request.getUrl() + ":" + request.getBody());
}

Quorvane::HttpServerSettings shortSettings() {
  Quorvane::HttpServerSettings settings;
  settings.limits.maxHeaderBytes = 256;
  settings.limits.maxBodyBytes = 1000;
  settings.headerTimeout = std::chrono::milliseconds(500);
  settings.bodyTimeout = std::chrono::milliseconds(500);
  settings.responseTimeout = std::chrono::milliseconds(400);
  settings.idleTimeout = std::chrono::milliseconds(800);
  settings.maxConnections = 8;
  return settings;
}

System::TcpConnection connectTo(System::Dispatcher& dispatcher, std::uint16_t port) {
  return System::TcpConnector(dispatcher).connect(Loopback, port);
}

std::string readAll(System::TcpConnection& connection) {
  std::string result;
  std::uint8_t buffer[8192];
  try {
    for (;;) {
      std::size_t count = connection.read(buffer, sizeof(buffer));
      if (count == 0) {
        return result;
      }

      result.append(reinterpret_cast<const char*>(buffer), count);
    }
  } catch (const System::InterruptedException&) {
    throw;
  } catch (const std::exception&) {
    return result;
  }
}

std::string readResponse(System::TcpConnection& connection) {
  std::string result;
  std::uint8_t byte;
  while (result.size() < 4 || result.compare(result.size() - 4, 4, "\r\n\r\n") != 0) {
    if (connection.read(&byte, 1) == 0) {
      return result;
    }

    result += static_cast<char>(byte);
  }

  std::size_t position = result.find("Content-Length: ");
  if (position == std::string::npos) {
    return result;
  }

  std::size_t length = std::stoul(result.substr(position + 16));
  while (length-- != 0 && connection.read(&byte, 1) == 1) {
    result += static_cast<char>(byte);
  }

  return result;
}

void sleepFor(System::Dispatcher& dispatcher, std::chrono::milliseconds duration) {
  System::SleepTimer(dispatcher).sleep(duration);
}

}
