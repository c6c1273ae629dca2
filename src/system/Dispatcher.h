#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "system/FiberContext.h"

namespace System {

class Poller;

// The cooperative scheduler of one thread. It runs any number of contexts (fibers), exactly
// one at a time; a context gives up the thread only when it waits or yields. The dispatcher
// then resumes the next ready context, else expires due timers, else takes the next finished
// descriptor wait or cross-thread wake-up, blocking the thread when there is none.
//
// Everything except remoteSpawn must be called on the thread that built the dispatcher, and
// nothing bound to it carries a lock. Work from other threads enters through remoteSpawn.
// The dispatcher is destroyed on that thread's own stack (not from one of its contexts) after
// every SpawnGroup, TaskContext and other object bound to it.
class Dispatcher {
public:
  Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;
  // Interrupts the contexts it started for remoteSpawn and waits until they have ended (remote
  // work already handed in starts interrupted and is awaited too), then releases the parked
  // stacks.
  ~Dispatcher();

  // Parks the current context and runs the next one; returns when the caller is resumed.
  void dispatch();
  // Takes in whatever is already due or complete without blocking, then lets every ready
  // context run before the caller continues.
  void yield();

  // Any thread: runs the procedure as a new context of this dispatcher. A burst of calls
  // before the dispatcher drains them costs one wake-up; they start in call order.
  void remoteSpawn(std::function<void()>&& procedure);
  // Starts the procedure as a new context of the dispatcher's own group and queues it.
  void startContext(std::function<void()>&& procedure);

  // A parked context, or a new one on a fresh stack (2 MiB reserved, with a guard page).
  FiberContext* getReusableContext();
  void recycleContext(FiberContext& context);
  // Appends the context to the ready queue unless it is queued already.
  void resumeContext(FiberContext* context);
  FiberContext* currentContext() const { return current; }

  // Cancels the context's wait through its interrupt procedure, or, when it is not waiting,
  // leaves an interruption pending for its next wait.
  void interruptContext(FiberContext* context);
  void interruptCurrent();
  // True, clearing it, when the running context has a pending interruption.
  bool takeInterruptFlag();

  // Timers are ordered by due time; equal due times keep the order in which they were armed.
  void armTimer(std::uint64_t dueTime, FiberContext* context);
  // Removes the context's timer and queues the context, unless the timer has already expired.
  void cancelTimer(std::uint64_t dueTime, FiberContext* context);
  // The dispatcher's clock: monotonic milliseconds from an arbitrary origin.
  std::uint64_t currentTime() const;

  // The descriptor poller of the System layer's sockets (system/internal/Poller.h).
  Poller& getPoller() { return *poller; }

private:
  std::mutex remoteLock;
  // Set from the moment a wake-up has been posted until the remote queue is drained, so that at
  // most one wake-up is outstanding. Read without the lock only as a hint of whether polling
  // can find remote work.
  std::atomic<bool> remoteNotificationSent;
  std::vector<std::function<void()>> remoteQueue;
  // Spare storage swapped with remoteQueue on each drain, so draining does not allocate.
  std::vector<std::function<void()>> remoteDrain;
  std::unique_ptr<Poller> poller;

  // An armed timer; equal due times are ordered by the sequence in which they were armed.
  struct TimerEntry {
    std::uint64_t dueTime;
    std::uint64_t sequence;
    FiberContext* context;
  };

  // Binary heap of the armed timers, keys kept in the entries so that ordering them does not
  // touch the contexts' stacks; each context knows the index of its entry.
  std::vector<TimerEntry> timers;
  std::uint64_t timerSequence;

  FiberContext mainContext;
  ContextGroup ownGroup;
  FiberContext* current;
  FiberContext* firstReady;
  FiberContext* lastReady;
  // Parked contexts whose procedure has ended, linked through next (LIFO).
  FiberContext* firstReusable;
  // Contexts that have entered a procedure and not yet been recycled.
  std::size_t runningContextCount;

  // Set by the destructor: contexts started from then on begin interrupted.
  bool destroying;
  // The context running the destructor while it ends the parked contexts; null before.
  FiberContext* stopper;
  // The stack a context being created takes for itself.
  void* newStackBottom;
  std::size_t newStackSize;
  // This thread's exception globals of the C++ runtime, swapped on every switch.
  void* exceptionState;
  // Completions dispatch has taken from the queue since it last polled the kernel.
  unsigned int completionsSincePoll;

  friend struct ContextLauncher;

  bool pollCanComplete() const;
  // Returns the number of events or -EINTR; other failures are thrown naming the method.
  int poll(int timeout, int maxEvents, const char* method);
  FiberContext* popReady();
  void expireTimers(bool clearInterruptProcedures);
  void drainRemoteQueue();
  void removeTimerAt(std::size_t index);
  void siftTimerUp(std::size_t index);
  void siftTimerDown(std::size_t index);
  static bool timerBefore(const TimerEntry& left, const TimerEntry& right);
  [[noreturn]] void runContexts();
};

}
