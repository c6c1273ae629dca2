/*
 * Sends a request over a TCP connection opened on demand and parses the reply from that
 * connection's buffer. Success leaves the connection open for the next request. A failed write or
 * parse goes through disconnect, which clears the flag so that the next request connects again;
 * nothing is retried here.
 */
#include "http/HttpClientSession.h"

#include <cctype>
#include <cerrno>
#include <istream>
#include <sstream>

#include "system/Dispatcher.h"
#include "system/InterruptedException.h"
#include "system/Ipv4Resolver.h"
#include "system/TcpConnector.h"
#include "system/TcpStreambuf.h"

namespace Quorvane {

namespace {

bool isHostName(const std::string& name) {
  if (name.size() != 4) {
    return false;
  }

  const char* host = "host";
  for (std::size_t i = 0; i < 4; ++i) {
    if (std::tolower(static_cast<unsigned char>(name[i])) != host[i]) {
      return false;
    }
  }

  return true;
}

}

HttpClientSession::HttpClientSession(System::Dispatcher& dispatcher, const std::string& address, std::uint16_t port,
                                     const HttpLimits& limits)
    : address(address), port(port), connected(false), dispatcher(dispatcher), parser(limits) {
}

HttpClientSession::~HttpClientSession() {
  if (connected) {
    disconnect();
  }
}

void HttpClientSession::request(const HttpRequest& request, HttpResponse& response) {
  if (!connected) {
    connect();
  }

  // A server reads "Host" to know which name it was reached by; the writer's fixed default
  // would name the wrong one.
  std::ostringstream text;
  if (request.getHeaders().count("Host") != 0) {
    text << request;
  } else {
    HttpRequest named = request;
    std::string host = address + ":" + std::to_string(port);
    // A host header spelled in another case still supplies the value, so "HOST: a" yields "Host:
    // a" rather than the session's address and port; the last match wins.
    for (const auto& header : request.getHeaders()) {
      if (isHostName(header.first)) {
        host = header.second;
      }
    }

    named.addHeader("Host", host);
    text << named;
  }

  try {
    // The stream is new for each request, so its error bits do not carry over, while the buffer
    // stays as long as the connection.
    std::istream stream(streambuf.get());
    // One write for the whole request, so that it leaves in as few segments as possible. A
    // failing write marks the stream bad, as the stream buffer would, and the parser reports it.
    const std::string bytes = text.str();
    try {
      std::size_t written = 0;
      while (written < bytes.size()) {
        written +=
            connection.write(reinterpret_cast<const std::uint8_t*>(bytes.data()) + written, bytes.size() - written);
      }
    } catch (const System::InterruptedException&) {
      // The exception goes no further than this handler, so the interrupt is raised again for the
      // current context rather than lost.
      dispatcher.interruptCurrent();
      stream.setstate(std::ios::badbit);
    } catch (const std::exception&) {
      stream.setstate(std::ios::badbit);
    }

    parser.receiveResponse(stream, response);
  } catch (...) {
    disconnect();
    throw;
  }
}

void HttpClientSession::connect() {
  try {
    System::Ipv4Address resolved = System::Ipv4Resolver(dispatcher).resolve(address);
    connection = System::TcpConnector(dispatcher).connect(resolved, port);
    streambuf.reset(new System::TcpStreambuf(connection));
  } catch (const System::ConnectFailure& failure) {
    throw ConnectException(failure.what(), failure.errorNumber == ECONNREFUSED);
  } catch (const std::exception& failure) {
    throw ConnectException(failure.what());
  }

  connected = true;
}

void HttpClientSession::disconnect() {
  // The buffer was built on the connection, so it goes first.
  streambuf.reset();
  // Errors are dropped because this also runs in the destructor and in the handler of request,
  // where a new exception would replace the one about to be rethrown.
  try {
    connection.write(nullptr, 0);
  } catch (const std::exception&) {
  }

  try {
    connection = System::TcpConnection();
  } catch (const std::exception&) {
  }

  connected = false;
}

}
