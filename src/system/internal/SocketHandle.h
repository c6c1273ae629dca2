#pragma once

// The socket of a listener or a connection, for the System layer's socket classes only.

namespace System {

class Dispatcher;

// A socket with the dispatcher whose poller watches it. Unbound (no dispatcher) when
// default-constructed or moved from; a bound handle closes its socket when destroyed.
struct SocketHandle {
  Dispatcher* dispatcher = nullptr;
  int descriptor = -1;

  SocketHandle() = default;
  // Takes the socket, whether or not it has been added to the dispatcher's poller yet.
  SocketHandle(Dispatcher& dispatcher, int descriptor) : dispatcher(&dispatcher), descriptor(descriptor) {}

  SocketHandle(const SocketHandle&) = delete;
  SocketHandle& operator=(const SocketHandle&) = delete;
  SocketHandle(SocketHandle&& other) noexcept;
  // Ignores a failing close.
  ~SocketHandle();

  // Closes this socket first, then takes the other's. A failing close throws
  // std::runtime_error `owner` + ", close failed, " + error text before anything is taken
  // over; the socket is gone even then.
  void takeOver(SocketHandle&& other, const char* owner);
};

}
