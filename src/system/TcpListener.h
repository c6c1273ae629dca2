#pragma once

#include <cstdint>
#include <utility>

#include "system/Ipv4Address.h"
#include "system/TcpConnection.h"
#include "system/internal/SocketHandle.h"

namespace System {

class Dispatcher;

// Listens for IPv4 TCP connections on an address and port of a dispatcher and hands each one
// out as a TcpConnection. Accept blocks the calling context only; it is an interruptible wait,
// and a connection it has taken from the system is always returned, never dropped by an
// interruption. While the process has no descriptors left, accept waits and retries instead
// of failing. One accept may be pending at a time. Used on its dispatcher's thread only.
class TcpListener {
public:
  // Unbound: may only be assigned to.
  TcpListener();
  // Binds (with address reuse, so that a restarted program gets its port back at once) and
  // listens. Throws std::runtime_error "TcpListener::TcpListener, bind failed, ..." and the
  // like.
  TcpListener(Dispatcher& dispatcher, const Ipv4Address& address, std::uint16_t port);
  TcpListener(const TcpListener&) = delete;
  TcpListener(TcpListener&& other) = default;
  // Closes the listening socket.
  ~TcpListener() = default;
  TcpListener& operator=(const TcpListener&) = delete;
  // Closes this listener's socket first; a failing close throws std::runtime_error
  // "TcpListener::operator=, close failed, ...".
  TcpListener& operator=(TcpListener&& other);

  // Throws InterruptedException, or std::runtime_error "TcpListener::accept, ...".
  TcpConnection accept();
  // The address and port the socket is bound to: the port the system chose when the
  // listener was made with port 0. Throws std::runtime_error "TcpListener::getAddress, ...".
  std::pair<Ipv4Address, std::uint16_t> getAddress() const;

private:
  SocketHandle handle;
};

}
