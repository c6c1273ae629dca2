#include "system/TcpConnection.h"

#include <cerrno>
#include <stdexcept>

#include <netinet/in.h>
#include <sys/socket.h>

#include "system/Dispatcher.h"
#include "system/ErrorText.h"
#include "system/InterruptedException.h"
#include "system/internal/Poller.h"
#include "system/internal/SocketTools.h"

namespace System {

TcpConnection::TcpConnection() : dispatcher(nullptr), descriptor(-1) {
}

TcpConnection::TcpConnection(Dispatcher& dispatcher, int descriptor) :
    dispatcher(&dispatcher), descriptor(descriptor) {
}

TcpConnection::TcpConnection(TcpConnection&& other) : dispatcher(other.dispatcher), descriptor(-1) {
  if (dispatcher != nullptr) {
    descriptor = other.descriptor;
    other.dispatcher = nullptr;
    other.descriptor = -1;
  }
}

TcpConnection::~TcpConnection() {
  if (dispatcher != nullptr) {
    closeSocket(*dispatcher, descriptor);
  }
}

TcpConnection& TcpConnection::operator=(TcpConnection&& other) {
  if (this == &other) {
    return *this;
  }

  if (dispatcher != nullptr) {
    Dispatcher* owner = dispatcher;
    dispatcher = nullptr;
    std::string failure = closeSocketReporting(*owner, descriptor);
    descriptor = -1;
    if (!failure.empty()) {
      throw std::runtime_error("TcpConnection::operator=, close failed, " + failure);
    }
  }

  dispatcher = other.dispatcher;
  if (dispatcher != nullptr) {
    descriptor = other.descriptor;
    other.dispatcher = nullptr;
    other.descriptor = -1;
  }

  return *this;
}

std::size_t TcpConnection::read(std::uint8_t* data, std::size_t size) {
  // Checked before the call and never after it: once bytes are taken from the socket they are
  // returned, whatever arrives meanwhile.
  if (dispatcher->takeInterruptFlag()) {
    throw InterruptedException();
  }

  bool waited = false;
  for (;;) {
    ssize_t received = recv(descriptor, data, size, 0);
    if (received >= 0) {
      if (!waited) {
        // Data that was already there still gives the other contexts their turn, or a peer
        // that always has data would starve them.
        passThroughDispatcher(*dispatcher);
      }

      return static_cast<std::size_t>(received);
    }

    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      waitForDescriptor(*dispatcher, descriptor, Readiness::Readable);
      waited = true;
    } else if (errno != EINTR) {
      throw std::runtime_error("TcpConnection::read, recv failed, " + lastErrorText());
    }
  }
}

std::size_t TcpConnection::write(const std::uint8_t* data, std::size_t size) {
  if (dispatcher->takeInterruptFlag()) {
    throw InterruptedException();
  }

  if (size == 0) {
    if (shutdown(descriptor, SHUT_WR) == -1) {
      throw std::runtime_error("TcpConnection::write, shutdown failed, " + lastErrorText());
    }

    return 0;
  }

  bool waited = false;
  for (;;) {
    ssize_t sent = send(descriptor, data, size, MSG_NOSIGNAL);
    if (sent >= 0) {
      if (!waited) {
        passThroughDispatcher(*dispatcher);
      }

      return static_cast<std::size_t>(sent);
    }

    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      waitForDescriptor(*dispatcher, descriptor, Readiness::Writable);
      waited = true;
    } else if (errno != EINTR) {
      throw std::runtime_error("TcpConnection::write, send failed, " + lastErrorText());
    }
  }
}

std::pair<Ipv4Address, std::uint16_t> TcpConnection::getPeerAddress() const {
  sockaddr_in address{};
  socklen_t length = sizeof(address);
  if (getpeername(descriptor, reinterpret_cast<sockaddr*>(&address), &length) == -1) {
    throw std::runtime_error("TcpConnection::getPeerAddress, getpeername failed, " + lastErrorText());
  }

  return {Ipv4Address(ntohl(address.sin_addr.s_addr)), ntohs(address.sin_port)};
}

}
