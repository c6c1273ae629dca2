#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "http/HttpParser.h"
#include "http/HttpRequest.h"
#include "http/HttpResponse.h"
#include "system/TcpConnection.h"

namespace System {
class Dispatcher;
class TcpStreambuf;
}

namespace Quorvane {

// The node could not be reached: resolving its name or connecting failed. `refused`: the
// address was reached, and nothing listens on the port.
class ConnectException : public std::runtime_error {
public:
  explicit ConnectException(const std::string& text, bool refused = false)
      : std::runtime_error(text), refused(refused) {}
  bool refused;
};

// The client end of the system's HTTP: one kept-open connection to one host and port,
// opened on the first request and dropped after any failure, so that the next request
// starts over. Used from contexts of its own dispatcher, one request at a time.
class HttpClientSession {
public:
  HttpClientSession(System::Dispatcher& dispatcher, const std::string& address, std::uint16_t port,
                    const HttpLimits& limits = ResponseLimits());
  HttpClientSession(const HttpClientSession&) = delete;
  HttpClientSession& operator=(const HttpClientSession&) = delete;
  ~HttpClientSession();

  // Sends the request ("Host" set to this session's host and port unless it has one) and
  // reads the response; the caller checks its status. A failure to connect throws
  // ConnectException; any failure after that disconnects and is thrown on unchanged
  // (parser errors of HttpParser among them).
  void request(const HttpRequest& request, HttpResponse& response);
  bool isConnected() const { return connected; }

  // Responses may be as long as the content length can say; headers are bounded as on the
  // server.
  static HttpLimits ResponseLimits() {
    HttpLimits limits;
    limits.maxBodyBytes = 4294967295u;
    return limits;
  }

private:
  const std::string address;
  const std::uint16_t port;
  bool connected;
  System::Dispatcher& dispatcher;
  System::TcpConnection connection;
  std::unique_ptr<System::TcpStreambuf> streambuf;
  const HttpParser parser;

  void connect();
  void disconnect();
};

}
