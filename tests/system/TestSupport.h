#pragma once

#include <chrono>
#include <cstdint>
#include <set>

namespace System {
class Dispatcher;
class Event;
}

namespace SystemTest {

// Descriptors of the process's eventfds (a dispatcher's wake-up is one of them).
std::set<int> eventDescriptors();
// An eventfd's counter as the kernel reports it, without consuming it.
std::uint64_t eventCount(int descriptor);
// The one eventfd that appeared since `before`.
int newEventDescriptor(const std::set<int>& before);

// A pipe with non-blocking ends.
class Pipe {
public:
  Pipe();
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  ~Pipe();

  int readEnd() const { return descriptors[0]; }
  void put();
  // Reads everything buffered; returns the number of bytes.
  std::size_t drain();

private:
  int descriptors[2];
};

// Waits on the event from the current context, giving up (false) after the limit, so that a
// regression shows as a failure instead of a hung test run.
bool waitWithin(System::Dispatcher& dispatcher, System::Event& event, std::chrono::milliseconds limit);

}
