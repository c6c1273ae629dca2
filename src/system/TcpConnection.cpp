#include "system/TcpConnection.h"

#include <cerrno>
#include <stdexcept>

#include <netinet/in.h>
#include <sys/socket.h>

#include "system/Dispatcher.h"
#include "system/ErrorText.h"
#include "system/InterruptedException.h"
#include "system/internal/Poller.h"

namespace System {

namespace {

// Repeats a non-blocking socket call, waiting for the descriptor whenever it would block,
// until it succeeds or fails for good (-1, errno set). A call that succeeds at once still
// gives the other contexts their turn, or a peer that always has data or room would starve
// them; a write followed by a read leaves that to the read.
template <class Call>
ssize_t transfer(Dispatcher& dispatcher, int descriptor, Readiness readiness, WriteTurn turn, Call call) {
  bool turnGiven = turn == WriteTurn::ReadFollows;
  for (;;) {
    ssize_t result = call();
    if (result >= 0) {
      if (!turnGiven) {
        passThroughDispatcher(dispatcher);
      }

      return result;
    }

    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      waitForDescriptor(dispatcher, descriptor, readiness);
      turnGiven = true;
    } else if (errno != EINTR) {
      return -1;
    }
  }
}

}

TcpConnection::TcpConnection() = default;

TcpConnection::TcpConnection(SocketHandle&& handle) : handle(std::move(handle)) {
}

TcpConnection& TcpConnection::operator=(TcpConnection&& other) {
  handle.takeOver(std::move(other.handle), "TcpConnection::operator=");
  return *this;
}

std::size_t TcpConnection::read(std::uint8_t* data, std::size_t size) {
  // Checked before the call and never after it: once bytes are taken from the socket they are
  // returned, whatever arrives meanwhile.
  if (handle.dispatcher->takeInterruptFlag()) {
    throw InterruptedException();
  }

  ssize_t received = transfer(*handle.dispatcher, handle.descriptor, Readiness::Readable, WriteTurn::GiveWay,
                              [&] { return recv(handle.descriptor, data, size, 0); });
  if (received == -1) {
    throw std::runtime_error("TcpConnection::read, recv failed, " + lastErrorText());
  }

  return static_cast<std::size_t>(received);
}

std::size_t TcpConnection::write(const std::uint8_t* data, std::size_t size, WriteTurn turn) {
  if (handle.dispatcher->takeInterruptFlag()) {
    throw InterruptedException();
  }

  if (size == 0) {
    if (shutdown(handle.descriptor, SHUT_WR) == -1) {
      throw std::runtime_error("TcpConnection::write, shutdown failed, " + lastErrorText());
    }

    return 0;
  }

  ssize_t sent = transfer(*handle.dispatcher, handle.descriptor, Readiness::Writable, turn,
                          [&] { return send(handle.descriptor, data, size, MSG_NOSIGNAL); });
  if (sent == -1) {
    throw std::runtime_error("TcpConnection::write, send failed, " + lastErrorText());
  }

  return static_cast<std::size_t>(sent);
}

std::pair<Ipv4Address, std::uint16_t> TcpConnection::getPeerAddress() const {
  sockaddr_in address{};
  socklen_t length = sizeof(address);
  if (getpeername(handle.descriptor, reinterpret_cast<sockaddr*>(&address), &length) == -1) {
    throw std::runtime_error("TcpConnection::getPeerAddress, getpeername failed, " + lastErrorText());
  }

  return {Ipv4Address(ntohl(address.sin_addr.s_addr)), ntohs(address.sin_port)};
}

}
