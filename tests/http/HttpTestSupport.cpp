/*
 * Gives HTTP tests both ends of a connection: a server that counts requests and passes them to a
 * test's function, and clients that return the raw bytes they receive. The helpers that take a
 * System::TcpConnection run on the dispatcher. AddressedClient uses blocking sockets instead, so
 * it needs a thread of its own, which runClientThread starts while the dispatcher goes on serving.
 */
#include "HttpTestSupport.h"

#include <atomic>
#include <stdexcept>
#include <thread>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "system/Dispatcher.h"
#include "system/InterruptedException.h"
#include "system/SleepTimer.h"
#include "system/TcpConnection.h"
#include "system/TcpConnector.h"

namespace HttpTest {

TestServer::TestServer(System::Dispatcher& dispatcher, Logging::ILogger& log,
                       const Quorvane::HttpServerSettings& settings, Handler handler)
    : HttpServer(dispatcher, log, settings), handler(std::move(handler)) {
}

// The count goes up before the handler runs, so a request whose handler throws is counted too.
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
    // An interrupt must reach the caller; in the handler below it would pass for the peer's close.
    throw;
  } catch (const std::exception&) {
    return result;
  }
}

// Reads byte by byte so that nothing past this response is taken from the connection and lost to a
// later read.
std::string readResponse(System::TcpConnection& connection) {
  std::string result;
  std::uint8_t byte;
  // The size test comes first because size() - 4 would wrap round on a shorter string.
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

  // The searched text is 16 characters long and stoul stops at the first non-digit, so
  // "Content-Length: 34\r\n" gives 34.
  std::size_t length = std::stoul(result.substr(position + 16));
  // With a length of 0 the left test ends the loop before a read that could wait for bytes that
  // never come.
  while (length-- != 0 && connection.read(&byte, 1) == 1) {
    result += static_cast<char>(byte);
  }

  return result;
}

void sleepFor(System::Dispatcher& dispatcher, std::chrono::milliseconds duration) {
  System::SleepTimer(dispatcher).sleep(duration);
}

AddressedClient::AddressedClient(const System::Ipv4Address& from, std::uint16_t port)
    : descriptor(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  if (descriptor == -1) {
    throw std::runtime_error("socket failed");
  }

  timeval wait{5, 0};
  // The source port stays 0, so the system picks a free one for each client.
  sockaddr_in source{};
  source.sin_family = AF_INET;
  source.sin_addr.s_addr = htonl(from.getValue());
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_addr.s_addr = htonl(Loopback.getValue());
  target.sin_port = htons(port);
  if (setsockopt(descriptor, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait)) == -1 ||
      setsockopt(descriptor, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof(wait)) == -1 ||
      bind(descriptor, reinterpret_cast<const sockaddr*>(&source), sizeof(source)) == -1 ||
      connect(descriptor, reinterpret_cast<const sockaddr*>(&target), sizeof(target)) == -1) {
    // The destructor does not run when a constructor throws, so the descriptor has to be closed
    // here.
    close(descriptor);
    throw std::runtime_error("cannot connect from " + from.toDottedDecimal());
  }
}

AddressedClient::~AddressedClient() {
  close(descriptor);
}

bool AddressedClient::send(const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL makes a write to a closed connection return an error instead of raising
    // SIGPIPE. One call may take only part of the bytes, so the loop goes on from sent.
    ssize_t count = ::send(descriptor, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (count <= 0) {
      return false;
    }

    sent += static_cast<std::size_t>(count);
  }

  return true;
}

std::string AddressedClient::readResponse() {
  std::string result;
  char byte;
  while (result.size() < 4 || result.compare(result.size() - 4, 4, "\r\n\r\n") != 0) {
    if (recv(descriptor, &byte, 1, 0) != 1) {
      return result;
    }

    result += byte;
  }

  std::size_t position = result.find("Content-Length: ");
  if (position == std::string::npos) {
    return result;
  }

  std::size_t length = std::stoul(result.substr(position + 16));
  while (length-- != 0 && recv(descriptor, &byte, 1, 0) == 1) {
    result += byte;
  }

  return result;
}

std::string AddressedClient::readAll() {
  std::string result;
  char buffer[8192];
  for (;;) {
    ssize_t count = recv(descriptor, buffer, sizeof(buffer), 0);
    if (count <= 0) {
      return result;
    }

    result.append(buffer, static_cast<std::size_t>(count));
  }
}

void runClientThread(System::Dispatcher& dispatcher, const std::function<void()>& clients,
                     const std::function<void()>& onDispatcher) {
  std::atomic<bool> done{false};
  // Called once before the thread exists, so state it records for the clients is there from their
  // first step.
  onDispatcher();
  std::thread thread([&] {
    try {
      clients();
    } catch (const std::exception& error) {
      ADD_FAILURE() << "the client thread ended with " << error.what();
    }
    // Set after the catch, so a client that failed with an exception also ends the waiting loop.
    done = true;
  });

  // Destroying a std::thread that is still joinable terminates the process, so an exception from
  // the sleep or from onDispatcher has to join first.
  try {
    while (!done) {
      sleepFor(dispatcher, std::chrono::milliseconds(5));
      onDispatcher();
    }
  } catch (...) {
    // The clients' waits end by themselves.
    thread.join();
    throw;
  }

  thread.join();
}
}
