#pragma once

namespace System {

class Dispatcher;

// A manual-reset event of one dispatcher: set releases every context waiting on it, clear
// makes later waits block again. Used on its dispatcher's thread only; another thread sets it
// by Dispatcher::remoteSpawn. Waits keep their records on the waiting context's stack.
class Event {
public:
  // Unbound: may only be assigned to or destroyed.
  Event();
  explicit Event(Dispatcher& dispatcher);
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  // Only while nobody waits on either event; the source is left unbound.
  Event(Event&& other);
  Event& operator=(Event&& other);

  bool get() const;
  void clear();
  void set();
  // Returns once the event is set; throws InterruptedException when the context was
  // interrupted before or during the wait.
  void wait();

private:
  struct Waiter;

  Dispatcher* dispatcher;
  bool state;
  Waiter* first;
  Waiter* last;
};

}
