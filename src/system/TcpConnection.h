#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "system/Ipv4Address.h"
#include "system/internal/SocketHandle.h"

namespace System {

class Dispatcher;

// What a write that succeeds at once does next. Every completed transfer must give the other
// contexts their turn, or a peer that always has room would starve them.
enum class WriteTurn {
  // Gives way through the dispatcher before it returns.
  GiveWay,
  // Returns at once: the caller reads from this socket next, and that read gives way (it
  // waits, or it succeeds at once and passes through the dispatcher), so the turn is given
  // once per exchange instead of twice.
  ReadFollows
};

// One IPv4 TCP connection of a dispatcher, made by TcpListener::accept or
// TcpConnector::connect. Reads and writes block the calling context, not the thread: the
// dispatcher runs its other contexts meanwhile. Each is an interruptible wait that throws
// InterruptedException, and an interruption never loses data: a read either returns the
// bytes it took from the socket or takes none, and a write reports every byte it sent.
// One read and one write may be pending at a time. Used on its dispatcher's thread only.
// A default-constructed or moved-from connection is unbound and may only be assigned to.
class TcpConnection {
public:
  TcpConnection();
  TcpConnection(const TcpConnection&) = delete;
  TcpConnection(TcpConnection&& other) = default;
  // Closes the socket.
  ~TcpConnection() = default;
  TcpConnection& operator=(const TcpConnection&) = delete;
  // Closes this connection's socket first; a failing close throws std::runtime_error
  // "TcpConnection::operator=, close failed, ...".
  TcpConnection& operator=(TcpConnection&& other);

  // Returns the number of bytes read, 0 once the peer has closed its sending side. Throws
  // InterruptedException, or std::runtime_error "TcpConnection::read, recv failed, ..."
  // (a reset connection, for instance).
  std::size_t read(std::uint8_t* data, std::size_t size);
  // Returns the number of bytes written, which may be fewer than `size`. Size 0 shuts down
  // the sending side. Throws InterruptedException or std::runtime_error; a peer that has gone
  // never raises SIGPIPE.
  std::size_t write(const std::uint8_t* data, std::size_t size, WriteTurn turn = WriteTurn::GiveWay);
  // The peer's address and port.
  std::pair<Ipv4Address, std::uint16_t> getPeerAddress() const;

private:
  friend class TcpConnector;
  friend class TcpListener;
  friend class TcpStreambuf;

  SocketHandle handle;

  // Takes a connected, non-blocking socket already added to the dispatcher's poller.
  explicit TcpConnection(SocketHandle&& handle);
};

}
