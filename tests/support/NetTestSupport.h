#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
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
// process may take it before the caller binds it: only for a network namespace of the test's
// own; elsewhere a listener binds port 0, or a HeldPort keeps the port.
std::uint16_t unusedPort(const System::Ipv4Address& address = Loopback);

// A port kept by a bound socket that never listens, for as long as this lives: connecting to
// it is refused, and neither other processes' binds to port 0 nor their outgoing connections
// take it. Made `Shared`, the hold uses address reuse, so that a TcpListener (which binds with
// address reuse) may take the port in the test's own time, and again after it closed; made
// `Exclusive`, nothing else can bind it at all.
class HeldPort {
public:
  enum Mode { Exclusive, Shared };

  explicit HeldPort(Mode mode = Exclusive, const System::Ipv4Address& address = Loopback);
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;
  ~HeldPort();

  std::uint16_t port() const { return number; }

private:
  int descriptor;
  std::uint16_t number;
};

// A listener on 127.0.0.1 at a port the system chose; `port` receives it.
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
