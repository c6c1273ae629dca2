#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "system/Ipv4Address.h"
#include "system/TcpConnection.h"

namespace System {

class Dispatcher;

// The peer did not take the connection; `errorNumber` is the system's reason (ECONNREFUSED when
// nothing listens there).
class ConnectFailure : public std::runtime_error {
public:
  ConnectFailure(const std::string& text, int errorNumber) : std::runtime_error(text), errorNumber(errorNumber) {}
  int errorNumber;
};

// Opens outgoing IPv4 TCP connections for the contexts of a dispatcher. Connect blocks the
// calling context only; it has no time-out of its own (callers arm a timer and interrupt).
// One connect may be pending at a time. Used on its dispatcher's thread only.
class TcpConnector {
public:
  // Unbound: may only be assigned to.
  TcpConnector();
  explicit TcpConnector(Dispatcher& dispatcher);
  TcpConnector(const TcpConnector&) = delete;
  TcpConnector(TcpConnector&& other);
  TcpConnector& operator=(const TcpConnector&) = delete;
  TcpConnector& operator=(TcpConnector&& other);

  // Throws InterruptedException (the half-open socket is closed), ConnectFailure
  // "TcpConnector::connect, connect failed, " + the error text of the refusal and the like, or
  // std::runtime_error when the system gives no socket.
  TcpConnection connect(const Ipv4Address& address, std::uint16_t port);

private:
  Dispatcher* dispatcher;
};

}
