#include "system/TcpListener.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <stdexcept>
#include <string>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "system/Dispatcher.h"
#include "system/ErrorText.h"
#include "system/InterruptedException.h"
#include "system/SleepTimer.h"
#include "system/internal/Poller.h"
#include "system/internal/SocketTools.h"

namespace System {

namespace {

// A connection that failed between the handshake and accept, or a transient network
// condition: the listener itself is fine, so accept goes on with the next connection.
bool isTransientAcceptError(int error) {
  switch (error) {
  case ECONNABORTED:
  case EPROTO:
  case ENETDOWN:
  case ENOPROTOOPT:
  case EHOSTDOWN:
  case ENONET:
  case EHOSTUNREACH:
  case EOPNOTSUPP:
  case ENETUNREACH:
  case EPERM:
    return true;
  default:
    return false;
  }
}

// Out of descriptors or memory: the pending connection stays queued and the listener stays
// readable, so retrying at once would spin.
bool isExhaustionError(int error) {
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

constexpr std::chrono::milliseconds FirstBackOff(10);
constexpr std::chrono::milliseconds LongestBackOff(1000);

// Returns the socket, bound, listening and added to the dispatcher's poller.
int openListeningSocket(Dispatcher& dispatcher, const Ipv4Address& address, std::uint16_t port) {
  int listening = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
  if (listening == -1) {
    throw std::runtime_error("TcpListener::TcpListener, socket failed, " + lastErrorText());
  }

  std::string message;
  int reuse = 1;
  sockaddr_in bound = socketAddress(address.getValue(), port);
  if (setsockopt(listening, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse)) == -1) {
    message = "setsockopt failed, " + lastErrorText();
  } else if (bind(listening, reinterpret_cast<const sockaddr*>(&bound), sizeof(bound)) == -1) {
    message = "bind failed, " + lastErrorText();
  } else if (listen(listening, INT_MAX) == -1) {
    message = "listen failed, " + lastErrorText();
  } else {
    std::error_code added = dispatcher.getPoller().addDescriptor(listening);
    if (added) {
      message = "epoll_ctl failed, " + errorText(added.value());
    }
  }

  if (!message.empty()) {
    ::close(listening);
    throw std::runtime_error("TcpListener::TcpListener, " + message);
  }

  return listening;
}

}

TcpListener::TcpListener() = default;

TcpListener::TcpListener(Dispatcher& dispatcher, const Ipv4Address& address, std::uint16_t port)
    : handle(dispatcher, openListeningSocket(dispatcher, address, port)) {
}

TcpListener& TcpListener::operator=(TcpListener&& other) {
  handle.takeOver(std::move(other.handle), "TcpListener::operator=");
  return *this;
}

TcpConnection TcpListener::accept() {
  // Checked before accept4 and never after it: a connection taken from the queue is returned.
  if (handle.dispatcher->takeInterruptFlag()) {
    throw InterruptedException();
  }

  bool waited = false;
  std::chrono::milliseconds backOff = FirstBackOff;
  for (;;) {
    int accepted = accept4(handle.descriptor, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (accepted != -1) {
      SocketHandle acceptedHandle(*handle.dispatcher, accepted);
      std::error_code added = handle.dispatcher->getPoller().addDescriptor(accepted);
      if (added) {
        throw std::runtime_error("TcpListener::accept, epoll_ctl failed, " + errorText(added.value()));
      }

      TcpConnection connection(std::move(acceptedHandle));
      if (!waited) {
        passThroughDispatcher(*handle.dispatcher);
      }

      return connection;
    }

    int error = errno;
    if (error == EAGAIN || error == EWOULDBLOCK) {
      waitForDescriptor(*handle.dispatcher, handle.descriptor, Readiness::Readable);
      waited = true;
    } else if (isExhaustionError(error)) {
      SleepTimer(*handle.dispatcher).sleep(backOff);
      backOff = std::min(backOff * 2, LongestBackOff);
      waited = true;
    } else if (error != EINTR && !isTransientAcceptError(error)) {
      throw std::runtime_error("TcpListener::accept, accept4 failed, " + errorText(error));
    }
  }
}

std::pair<Ipv4Address, std::uint16_t> TcpListener::getAddress() const {
  sockaddr_in address{};
  socklen_t length = sizeof(address);
  if (getsockname(handle.descriptor, reinterpret_cast<sockaddr*>(&address), &length) == -1) {
    throw std::runtime_error("TcpListener::getAddress, getsockname failed, " + lastErrorText());
  }

  return {Ipv4Address(ntohl(address.sin_addr.s_addr)), ntohs(address.sin_port)};
}

}
