/*
 * Gives socket tests their ports, connected loopback pairs, whole-buffer reads and writes, and
 * runs that end in bounded time. A port is found by binding port 0 and asking the system which
 * number it chose. Connections suspend only the running context, so the two ends of a connection
 * must run as separate contexts of one dispatcher. `runContexts` starts such contexts under a
 * watchdog, and `connectPair` is built on it.
 */
#include "NetTestSupport.h"

#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "system/Dispatcher.h"
#include "system/InterruptedException.h"
#include "system/SleepTimer.h"
#include "system/SpawnGroup.h"
#include "system/TcpConnection.h"
#include "system/TcpConnector.h"
#include "system/TcpListener.h"

namespace NetTest {

std::uint16_t unusedPort(const System::Ipv4Address& bindAddress) {
  int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe == -1) {
    throw std::runtime_error("socket failed");
  }

  sockaddr_in address{};
  address.sin_family = AF_INET;
  // The address holds its value in host order: 0x7F000001 becomes the bytes 127, 0, 0, 1 on the
  // wire.
  address.sin_addr.s_addr = htonl(bindAddress.getValue());
  socklen_t length = sizeof(address);
  if (bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == -1 ||
      getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == -1) {
    close(probe);
    throw std::runtime_error("cannot find a free port");
  }

  // The probe must let go of the port before the caller can bind it. The number is already in
  // `address`, filled by getsockname.
  close(probe);
  return ntohs(address.sin_port);
}

HeldPort::HeldPort(Mode mode, const System::Ipv4Address& bindAddress) : descriptor(-1), number(0) {
  descriptor = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (descriptor == -1) {
    throw std::runtime_error("socket failed");
  }

  int reuse = 1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(bindAddress.getValue());
  socklen_t length = sizeof(address);
  // Address reuse counts only when set before the bind, hence the order of the conditions. An
  // `Exclusive` hold skips the option and goes straight to the bind.
  if ((mode == Shared && setsockopt(descriptor, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse)) == -1) ||
      bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == -1 ||
      getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length) == -1) {
    // The destructor does not run for an object whose constructor throws, so the descriptor is
    // closed here.
    close(descriptor);
    throw std::runtime_error("cannot hold a port");
  }

  number = ntohs(address.sin_port);
}

HeldPort::~HeldPort() {
  close(descriptor);
}

System::TcpListener listenOnLoopback(System::Dispatcher& dispatcher, std::uint16_t& port) {
  System::TcpListener listener(dispatcher, Loopback, 0);
  port = listener.getAddress().second;
  return listener;
}

void writeAll(System::TcpConnection& connection, const std::string& bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    // A write may take only part of the bytes, so the next one starts after those already taken.
    // An empty string writes nothing.
    written += connection.write(reinterpret_cast<const std::uint8_t*>(bytes.data()) + written, bytes.size() - written);
  }
}

std::string readAll(System::TcpConnection& connection) {
  std::string result;
  std::uint8_t buffer[8192];
  for (;;) {
    std::size_t count = connection.read(buffer, sizeof(buffer));
    if (count == 0) {
      return result;
    }

    result.append(reinterpret_cast<const char*>(buffer), count);
  }
}

std::string readExactly(System::TcpConnection& connection, std::size_t size) {
  std::string result;
  std::uint8_t buffer[8192];
  while (result.size() < size) {
    // Asking for no more than is missing leaves later bytes in the connection for the next read.
    // For a size of 10000, at most 8192 bytes are asked for first, and 1808 after a full read.
    std::size_t count = connection.read(buffer, std::min(sizeof(buffer), size - result.size()));
    if (count == 0) {
      break;
    }

    result.append(reinterpret_cast<const char*>(buffer), count);
  }

  return result;
}

bool interruptionPending(System::Dispatcher& dispatcher) {
  try {
    // An interruption shows itself as an exception from the next wait; a zero sleep is such a wait
    // without a delay.
    System::SleepTimer(dispatcher).sleep(std::chrono::nanoseconds(0));
    return false;
  } catch (const System::InterruptedException&) {
    return true;
  }
}

void connectPair(System::Dispatcher& dispatcher, System::TcpConnection& accepted, System::TcpConnection& connected,
                 std::uint16_t* listenerPort) {
  std::uint16_t port = 0;
  System::TcpListener listener = listenOnLoopback(dispatcher, port);
  // Accept and connect each wait for the other side, so they run side by side. The listener is
  // already bound, so `port` is set before the connector reads it.
  runContexts(dispatcher, {[&] { accepted = listener.accept(); },
                           [&] { connected = System::TcpConnector(dispatcher).connect(Loopback, port); }});
  if (listenerPort != nullptr) {
    *listenerPort = port;
  }
}

std::string pattern(std::size_t size, unsigned seed) {
  std::string result(size, '\0');
  std::uint32_t state = seed * 2654435761u + 1;
  for (char& byte : result) {
    // The arithmetic wraps at 32 bits, and the top byte is taken because the low bits of such a
    // generator repeat soon. Seed 0 starts from state 1, and its first byte is 65.
    state = state * 1103515245u + 12345u;
    byte = static_cast<char>(state >> 24);
  }

  return result;
}

void runContexts(System::Dispatcher& dispatcher, std::vector<std::function<void()>> procedures,
                 std::chrono::seconds limit) {
  bool expired = false;
  System::SpawnGroup work(dispatcher);
  System::SpawnGroup watchdog(dispatcher);
  watchdog.spawn([&] {
    try {
      System::SleepTimer(dispatcher).sleep(limit);
      // Set before the interruption, so that the run counts as failed even when the contexts then
      // end in order.
      expired = true;
      work.interrupt();
      // A context stuck in a wait that the interruption cannot reach (a nested group's wait)
      // would hang the run for good.
      System::SleepTimer(dispatcher).sleep(std::chrono::seconds(5));
      std::cerr << "the contexts did not finish in time, even after an interruption" << std::endl;
      std::abort();
    } catch (const System::InterruptedException&) {
    }
  });

  for (std::function<void()>& procedure : procedures) {
    work.spawn([procedure = std::move(procedure)] {
      try {
        procedure();
      } catch (const std::exception& error) {
        // The spawn group drops an exception that leaves a context, so it is reported here.
        ADD_FAILURE() << "a context ended with " << error.what();
      }
    });
  }

  work.wait();
  // Wakes the watchdog from whichever sleep it is in, so contexts that end within the five seconds
  // of grace avoid the abort. It must be waited for, since it refers to locals of this function.
  watchdog.interrupt();
  watchdog.wait();
  EXPECT_FALSE(expired) << "the contexts did not finish in time";
}

}
