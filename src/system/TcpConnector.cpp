#include "system/TcpConnector.h"

#include <cerrno>
#include <stdexcept>
#include <string>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "system/Dispatcher.h"
#include "system/ErrorText.h"
#include "system/InterruptedException.h"
#include "system/internal/Poller.h"
#include "system/internal/SocketHandle.h"
#include "system/internal/SocketTools.h"

namespace System {

TcpConnector::TcpConnector() : dispatcher(nullptr) {
}

TcpConnector::TcpConnector(Dispatcher& dispatcher) : dispatcher(&dispatcher) {
}

TcpConnector::TcpConnector(TcpConnector&& other) : dispatcher(other.dispatcher) {
  other.dispatcher = nullptr;
}

TcpConnector& TcpConnector::operator=(TcpConnector&& other) {
  dispatcher = other.dispatcher;
  if (this != &other) {
    other.dispatcher = nullptr;
  }

  return *this;
}

TcpConnection TcpConnector::connect(const Ipv4Address& address, std::uint16_t port) {
  if (dispatcher->takeInterruptFlag()) {
    throw InterruptedException();
  }

  int connecting = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
  if (connecting == -1) {
    throw std::runtime_error("TcpConnector::connect, socket failed, " + lastErrorText());
  }

  // Closes the socket on every way out but success.
  SocketHandle handle(*dispatcher, connecting);
  sockaddr_in peer = socketAddress(address.getValue(), port);
  int result = ::connect(connecting, reinterpret_cast<const sockaddr*>(&peer), sizeof(peer));
  // EINTR: the connection goes on in the background exactly as with EINPROGRESS.
  if (result == -1 && errno != EINPROGRESS && errno != EINTR) {
    const int error = errno;
    throw ConnectFailure("TcpConnector::connect, connect failed, " + errorText(error), error);
  }

  // Added only now: an unconnected socket reports itself writable.
  std::error_code added = dispatcher->getPoller().addDescriptor(connecting);
  if (added) {
    throw std::runtime_error("TcpConnector::connect, epoll_ctl failed, " + errorText(added.value()));
  }

  if (result == -1) {
    for (;;) {
      try {
        waitForDescriptor(*dispatcher, connecting, Readiness::Writable);
      } catch (const InterruptedException&) {
        // Closed here so that a failing close is reported.
        handle.takeOver(SocketHandle(), "TcpConnector::connect");
        throw;
      }

      int error = 0;
      socklen_t length = sizeof(error);
      if (getsockopt(connecting, SOL_SOCKET, SO_ERROR, &error, &length) == -1) {
        throw std::runtime_error("TcpConnector::connect, getsockopt failed, " + lastErrorText());
      }

      if (error != 0) {
        throw ConnectFailure("TcpConnector::connect, connect failed, " + errorText(error), error);
      }

      sockaddr_in connected{};
      length = sizeof(connected);
      if (getpeername(connecting, reinterpret_cast<sockaddr*>(&connected), &length) == 0) {
        break;
      }

      // A wake-up before the handshake has finished: wait for the real one.
      if (errno != ENOTCONN) {
        throw std::runtime_error("TcpConnector::connect, getpeername failed, " + lastErrorText());
      }
    }
  } else {
    passThroughDispatcher(*dispatcher);
  }

  return TcpConnection(std::move(handle));
}

}
