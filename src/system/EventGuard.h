#pragma once

namespace System {

class Event;

// Holds a cooperative mutex made of an Event: a set event means the resource is free, so its
// owner sets it once after creating it. The constructor waits for the event and clears it,
// throwing InterruptedException (without holding the guard) when interrupted; the destructor
// sets it again.
class EventGuard {
public:
  explicit EventGuard(Event& event);
  EventGuard(const EventGuard&) = delete;
  EventGuard& operator=(const EventGuard&) = delete;
  ~EventGuard();

private:
  Event& event;
};

}
