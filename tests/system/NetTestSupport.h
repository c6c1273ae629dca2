#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "system/Ipv4Address.h"

namespace System {
class Dispatcher;
class TcpConnection;
class TcpListener;
}

namespace NetTest {

const System::Ipv4Address Loopback(0x7F000001);

// A port of the address (127.0.0.1 by default) that nothing is bound to right now. Another
// process may take it before the caller binds it: bind soon after, and retry on "Address
// already in use".
std::uint16_t unusedPort(const System::Ipv4Address& address = Loopback);

// Whether the error is a bind that failed because the port was taken.
bool addressInUse(const std::exception& error);

// A listener on 127.0.0.1 at a port that was free; `port` receives it.
System::TcpListener listenOnLoopback(System::Dispatcher& dispatcher, std::uint16_t& port);

void writeAll(System::TcpConnection& connection, const std::string& bytes);
// Reads until the peer closes its side.
std::string readAll(System::TcpConnection& connection);
// Reads until `size` bytes have arrived or the peer closes.
std::string readExactly(System::TcpConnection& connection, std::size_t size);

// Whether an interruption is pending on the running context; consumes it.
bool interruptionPending(System::Dispatcher& dispatcher);

// Both ends of a new loopback connection: `accepted` from a listener, `connected` from a
// connector.
void connectPair(System::Dispatcher& dispatcher, System::TcpConnection& accepted, System::TcpConnection& connected,
  std::uint16_t* listenerPort = nullptr);

// Deterministic bytes that differ from one connection to the next.
std::string pattern(std::size_t size, unsigned seed);

// Runs the procedures as contexts of the dispatcher and waits for all of them. An exception
// leaving a procedure is a test failure. A watchdog interrupts the contexts after `limit`
// (also a failure) and ends the process when that does not help, so that a regression
// cannot hang the run.
void runContexts(System::Dispatcher& dispatcher, std::vector<std::function<void()>> procedures,
  std::chrono::seconds limit = std::chrono::seconds(20));

}
