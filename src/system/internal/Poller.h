#pragma once

// Descriptor waits of the System layer, for its socket classes only; nothing outside
// src/system includes this header.
//
// A Dispatcher owns one Poller: an epoll instance, an eventfd that other threads write to wake
// the dispatcher for remoteSpawn, and a FIFO of finished waits (the completion queue) that the
// dispatcher consumes after its ready contexts and due timers, one per dispatch, at most 16 per
// yield, resuming the context named in each record.
//
// Using it from a socket class:
// - Create descriptors with SOCK_NONBLOCK | SOCK_CLOEXEC (accept4 likewise), then
//   `std::error_code error = dispatcher.getPoller().addDescriptor(fd);` before the first wait;
//   on failure report "<Class>::<method>, epoll_ctl failed, " + errorText(error.value()).
// - Before closing: `dispatcher.getPoller().removeDescriptor(fd);`.
// - Do the non-blocking call first (recv, send, accept4, connect). Only when it reports
//   EAGAIN/EWOULDBLOCK (EINPROGRESS for connect) call
//   `waitForDescriptor(dispatcher, fd, Readiness::Readable or Writable)` and then repeat the
//   call. Readiness is edge-triggered: a wait that starts while data is still unread after a
//   partial read can block for ever, and a wait may return without the descriptor being
//   ready (an edge fetched for data already consumed), never the other way round.
// - Connect: add the descriptor after connect() returned EINPROGRESS (an unconnected socket
//   reports itself writable), wait Writable, then read SO_ERROR; if it is 0 and getpeername
//   fails with ENOTCONN the wake-up was early: wait again.
// - waitForDescriptor is an interruptible wait: it throws InterruptedException at once when an
//   interruption is pending; an interruption during the wait cancels it and it throws. When the
//   interruption arrives after the descriptor has become ready but before the context ran,
//   nothing is left to cancel: it throws too, and the context's interrupted flag stays set so
//   its next wait throws as well.
// - One wait per direction and descriptor at a time (one reader and one writer); a second one
//   is refused with std::logic_error.
// - A socket class needs no cancellation procedure of its own: the wait installs one, and
//   withdrawing a registered wait cannot fail.
// - passThroughDispatcher: when a call succeeded at once but the operation must still give way
//   as a completed asynchronous operation would (ready contexts and due timers first), so that
//   a peer that is always readable cannot starve the other contexts. It is not interruptible:
//   an interruption in that window stays pending for the next wait.

#include <cstddef>
#include <cstdint>
#include <system_error>
#include <vector>

#include <sys/epoll.h>

namespace System {

class Dispatcher;
struct FiberContext;

enum class Readiness : std::uint8_t { Readable, Writable };

// The completion record of one wait; it lives on the waiting context's stack.
struct PendingOperation {
  enum class State : std::uint8_t { Idle, Waiting, Completed, Cancelled };

  FiberContext* context = nullptr;
  // Link of the completion queue.
  PendingOperation* next = nullptr;
  int descriptor = -1;
  Readiness readiness = Readiness::Readable;
  State state = State::Idle;
};

// Used from the owning dispatcher's thread only, except wakeUp.
class Poller {
public:
  // Throws std::runtime_error "<call> failed, " + error text; the Dispatcher prefixes its name.
  Poller();
  Poller(const Poller&) = delete;
  Poller& operator=(const Poller&) = delete;
  ~Poller();

  std::error_code addDescriptor(int descriptor);
  // Waits still registered on the descriptor are completed, so their contexts resume and see
  // the descriptor's own error instead of hanging.
  void removeDescriptor(int descriptor);

  // Registers the operation (descriptor, readiness and context filled in).
  void startWait(PendingOperation& operation);
  // True when the wait was still registered: it is withdrawn and queued as Cancelled. False
  // when it had already completed.
  bool cancelWait(PendingOperation& operation);
  // Queues an operation that has already completed.
  void post(PendingOperation& operation);

  bool hasCompletions() const { return firstCompletion != nullptr; }
  PendingOperation* takeCompletion();
  bool isWakeUp(const PendingOperation* operation) const { return operation == &wakeUpRecord; }
  // Whether any wait is registered with epoll (a poll can complete something).
  bool hasWaiters() const { return waiterCount != 0; }

  // epoll_wait for at most maxEvents (up to 64) events, turning them into completions.
  // Returns the number of events, or -errno on failure (-EINTR when a signal interrupted it).
  int poll(int timeout, int maxEvents);

  // Any thread: posts the wake-up. Returns 0 or the errno of the failed write.
  int wakeUp();

private:
  struct Watch {
    PendingOperation* reader = nullptr;
    PendingOperation* writer = nullptr;
    // Bumped on every registration so that events fetched for an earlier descriptor of the
    // same number are recognised as stale.
    std::uint32_t generation = 0;
    bool registered = false;
  };

  int epollDescriptor;
  int wakeUpDescriptor;
  std::vector<Watch> watches;
  std::size_t waiterCount;
  PendingOperation wakeUpRecord;
  PendingOperation* firstCompletion;
  PendingOperation* lastCompletion;
  epoll_event events[64];

  void complete(PendingOperation& operation, PendingOperation::State state);
  void handleEvent(const epoll_event& event);
};

// Blocks the current context until the descriptor (added with addDescriptor) may be ready.
// Throws InterruptedException as described above.
void waitForDescriptor(Dispatcher& dispatcher, int descriptor, Readiness readiness);

// Suspends the current context as an operation that completed at once: it resumes from the
// completion queue. Not interruptible.
void passThroughDispatcher(Dispatcher& dispatcher);

}
