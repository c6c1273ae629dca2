#include "system/Dispatcher.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include <boost/context/detail/fcontext.hpp>
#include <cxxabi.h>
#include <sys/mman.h>
#include <unistd.h>

#include "system/ErrorText.h"
#include "system/internal/Poller.h"

#ifdef VASTRELON_SANITIZE
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

namespace System {

namespace {

using boost::context::detail::fcontext_t;
using boost::context::detail::jump_fcontext;
using boost::context::detail::make_fcontext;
using boost::context::detail::transfer_t;

// Reserved per context; pages are committed by the kernel as the stack grows into them.
constexpr std::size_t StackSize = 0x200000;

// The two fields of the C++ runtime's per-thread exception globals (libstdc++/libsupc++ on
// targets without the ARM unwinder): the chain of caught exceptions and the uncaught count.
// A context that switches away inside a catch block keeps its chain; the next context must
// not see it, or the first end of a catch there would pop the wrong exception.
struct ExceptionGlobals {
  void* caughtExceptions;
  unsigned int uncaughtExceptions;
};

ExceptionGlobals* exceptionGlobals() {
  return reinterpret_cast<ExceptionGlobals*>(abi::__cxa_get_globals());
}

std::size_t pageSize() {
  static const std::size_t size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return size;
}

// Records the sender's suspended state after a jump has arrived. The final jump of an ending
// context sends nothing.
void onArrival(const transfer_t& transfer) {
  if (transfer.data != nullptr) {
    static_cast<FiberContext*>(transfer.data)->fiber = transfer.fctx;
  }
}

#ifdef VASTRELON_SANITIZE
void finishSwitch(void* fakeStack, const transfer_t& transfer) {
  const void* bottom;
  std::size_t size;
  __sanitizer_finish_switch_fiber(fakeStack, &bottom, &size);
  // The thread's own stack is learnt the first time it switches away.
  if (transfer.data != nullptr) {
    FiberContext* sender = static_cast<FiberContext*>(transfer.data);
    if (sender->stackBottom == nullptr) {
      sender->stackBottom = bottom;
      sender->stackSize = size;
    }
  }
}
#endif

// Suspends `from` and resumes `to`; returns when some context switches back to `from`.
void switchFiber(FiberContext& from, FiberContext& to, void* exceptionState) {
  ExceptionGlobals* globals = static_cast<ExceptionGlobals*>(exceptionState);
  from.caughtExceptions = globals->caughtExceptions;
  from.uncaughtExceptions = globals->uncaughtExceptions;
#ifdef VASTRELON_SANITIZE
  void* fakeStack = nullptr;
  __sanitizer_start_switch_fiber(&fakeStack, to.stackBottom, to.stackSize);
#endif
  transfer_t transfer = jump_fcontext(static_cast<fcontext_t>(to.fiber), &from);
  onArrival(transfer);
#ifdef VASTRELON_SANITIZE
  finishSwitch(fakeStack, transfer);
#endif
  globals->caughtExceptions = from.caughtExceptions;
  globals->uncaughtExceptions = from.uncaughtExceptions;
}

void* mapStack(std::string& failedCall) {
  std::size_t guard = pageSize();
  void* base = mmap(nullptr, StackSize + guard, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (base == MAP_FAILED) {
    failedCall = "mmap failed, " + lastErrorText();
    return nullptr;
  }

  // The lowest page stays inaccessible, so an overflow faults instead of corrupting memory.
  void* bottom = static_cast<char*>(base) + guard;
  if (mprotect(bottom, StackSize, PROT_READ | PROT_WRITE) == -1) {
    failedCall = "mprotect failed, " + lastErrorText();
    munmap(base, StackSize + guard);
    return nullptr;
  }

  return bottom;
}

#ifdef VASTRELON_SANITIZE
// Frames of an ended context leave poisoned shadow behind, which a later mapping at the same
// addresses would inherit. Unpoisoning 2 MiB by hand would write 256 KiB of shadow per stack;
// instead the whole shadow pages go back to the kernel (they read back as zero, which means
// unpoisoned) and only the partial pages at both ends are cleared.
void releaseShadow(const void* bottom, std::size_t size) {
  std::size_t scale;
  std::size_t offset;
  __asan_get_shadow_mapping(&scale, &offset);
  std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(bottom);
  std::uintptr_t end = begin + size;
  std::uintptr_t page = pageSize();
  std::uintptr_t shadowBegin = (begin >> scale) + offset;
  std::uintptr_t shadowEnd = (end >> scale) + offset;
  std::uintptr_t wholeBegin = (shadowBegin + page - 1) & ~(page - 1);
  std::uintptr_t wholeEnd = shadowEnd & ~(page - 1);
  if (wholeBegin >= wholeEnd) {
    ASAN_UNPOISON_MEMORY_REGION(bottom, size);
    return;
  }

  std::uintptr_t middleBegin = (wholeBegin - offset) << scale;
  std::uintptr_t middleEnd = (wholeEnd - offset) << scale;
  ASAN_UNPOISON_MEMORY_REGION(bottom, middleBegin - begin);
  ASAN_UNPOISON_MEMORY_REGION(reinterpret_cast<void*>(middleEnd), end - middleEnd);
  if (madvise(reinterpret_cast<void*>(wholeBegin), wholeEnd - wholeBegin, MADV_DONTNEED) == -1) {
    ASAN_UNPOISON_MEMORY_REGION(reinterpret_cast<void*>(middleBegin), middleEnd - middleBegin);
  }
}
#endif

void unmapStack(const void* bottom, std::size_t size) {
#ifdef VASTRELON_SANITIZE
  releaseShadow(bottom, size);
#endif
  std::size_t guard = pageSize();
  munmap(const_cast<char*>(static_cast<const char*>(bottom)) - guard, size + guard);
}

}

// Entry of every new stack; the creator jumped here with the dispatcher as data.
struct ContextLauncher {
  static void enter(transfer_t transfer) {
    Dispatcher* dispatcher = static_cast<Dispatcher*>(transfer.data);
    dispatcher->current->fiber = transfer.fctx;
#ifdef VASTRELON_SANITIZE
    const void* bottom;
    std::size_t size;
    __sanitizer_finish_switch_fiber(nullptr, &bottom, &size);
    if (dispatcher->current->stackBottom == nullptr) {
      dispatcher->current->stackBottom = bottom;
      dispatcher->current->stackSize = size;
    }
#endif
    ExceptionGlobals* globals = static_cast<ExceptionGlobals*>(dispatcher->exceptionState);
    globals->caughtExceptions = nullptr;
    globals->uncaughtExceptions = 0;
    dispatcher->runContexts();
  }
};

Dispatcher::Dispatcher()
    : remoteNotificationSent(false), timerSequence(0), current(&mainContext), firstReady(nullptr), lastReady(nullptr),
      firstReusable(nullptr), runningContextCount(0), destroying(false), stopper(nullptr), newStackBottom(nullptr),
      newStackSize(0), exceptionState(exceptionGlobals()), completionsSincePoll(0) {
  try {
    poller.reset(new Poller());
  } catch (const std::runtime_error& error) {
    throw std::runtime_error(std::string("Dispatcher::Dispatcher, ") + error.what());
  }

  // The thread's own stack is a context of the dispatcher without being a member of its group.
  mainContext.group = &ownGroup;
}

Dispatcher::~Dispatcher() {
  destroying = true;
  for (FiberContext* context = ownGroup.firstContext; context != nullptr; context = context->groupNext) {
    interruptContext(context);
  }

  // Wait for them (the thread's own stack must be current): leaving them suspended would leak
  // their stacks and whatever their frames own. Remote work already handed in starts too, as
  // interrupted contexts, so that nothing queued is dropped unrun.
  for (;;) {
    if (ownGroup.firstContext != nullptr) {
      ownGroup.addWaiter(*current);
      dispatch();
    }

    yield();
    if (ownGroup.firstContext == nullptr) {
      break;
    }
  }

  // End each parked context so that its stack unwinds, then release the stack. Contexts still
  // inside a procedure (a SpawnGroup or TaskContext that outlives the dispatcher) cannot be
  // ended and keep their stacks.
  stopper = current;
  while (firstReusable != nullptr) {
    FiberContext* context = firstReusable;
    firstReusable = context->next;
    const void* bottom = context->stackBottom;
    std::size_t size = context->stackSize;
    current = context;
    switchFiber(*stopper, *context, exceptionState);
    current = stopper;
    unmapStack(bottom, size);
  }
}

void Dispatcher::dispatch() {
  FiberContext* next = nullptr;
  for (;;) {
    if (firstReady != nullptr) {
      next = popReady();
      break;
    }

    expireTimers(false);
    if (firstReady != nullptr) {
      next = popReady();
      break;
    }

    if (!poller->hasCompletions()) {
      int timeout = -1;
      if (!timers.empty()) {
        std::uint64_t now = currentTime();
        std::uint64_t due = timers.front().dueTime;
        std::uint64_t wait = due > now ? due - now : 0;
        timeout = wait > static_cast<std::uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(wait);
      }

      poll(timeout, 64, "Dispatcher::dispatch");
    } else if (completionsSincePoll >= 16 && pollCanComplete()) {
      // Waits that complete at once keep the queue filled; queue what the kernel holds behind
      // them, or other descriptors and remote work would never get their turn.
      poll(0, 64, "Dispatcher::dispatch");
    }

    PendingOperation* completion = poller->takeCompletion();
    if (completion != nullptr) {
      ++completionsSincePoll;
      if (!poller->isWakeUp(completion)) {
        // A finished wait resumes its context directly, not through the ready queue.
        next = completion->context;
        break;
      }

      drainRemoteQueue();
    }

    if (firstReady != nullptr) {
      next = popReady();
      break;
    }
  }

  if (next != current) {
    FiberContext* from = current;
    current = next;
    switchFiber(*from, *next, exceptionState);
  }
}

void Dispatcher::yield() {
  for (;;) {
    expireTimers(true);
    int events = 0;
    if (!poller->hasCompletions() && pollCanComplete()) {
      events = poll(0, 16, "Dispatcher::yield");
      if (events == -EINTR) {
        continue;
      }
    }

    int taken = 0;
    for (; taken < 16; ++taken) {
      PendingOperation* completion = poller->takeCompletion();
      if (completion == nullptr) {
        break;
      }

      if (poller->isWakeUp(completion)) {
        drainRemoteQueue();
      } else {
        completion->context->interruptProcedure = nullptr;
        resumeContext(completion->context);
      }
    }

    if (taken == 0 && events == 0) {
      break;
    }
  }

  if (firstReady != nullptr) {
    resumeContext(current);
    dispatch();
  }
}

void Dispatcher::remoteSpawn(std::function<void()>&& procedure) {
  std::unique_lock<std::mutex> lock(remoteLock);
  remoteQueue.push_back(std::move(procedure));
  if (!remoteNotificationSent.load(std::memory_order_relaxed)) {
    remoteNotificationSent.store(true, std::memory_order_release);
    int error = poller->wakeUp();
    if (error != 0) {
      // Nothing has been posted: leave the queue and the flag as they were, or later spawns
      // would believe a wake-up is on its way and never post one.
      remoteQueue.pop_back();
      remoteNotificationSent.store(false, std::memory_order_release);
      lock.unlock();
      throw std::runtime_error("Dispatcher::remoteSpawn, write failed, " + errorText(error));
    }
  }
}

void Dispatcher::startContext(std::function<void()>&& procedure) {
  FiberContext* context = getReusableContext();
  ownGroup.addMember(*context);
  context->interrupted = destroying;
  context->procedure = std::move(procedure);
  resumeContext(context);
}

FiberContext* Dispatcher::getReusableContext() {
  if (firstReusable == nullptr) {
    std::string failedCall;
    void* bottom = mapStack(failedCall);
    if (bottom == nullptr) {
      throw std::runtime_error("Dispatcher::getReusableContext, " + failedCall);
    }

    newStackBottom = bottom;
    newStackSize = StackSize;
    fcontext_t fiber = make_fcontext(static_cast<char*>(bottom) + StackSize, StackSize, &ContextLauncher::enter);
    // The new context registers itself on the reusable list and switches straight back; the
    // current context does not change meanwhile.
    FiberContext& creator = *current;
    ExceptionGlobals* globals = static_cast<ExceptionGlobals*>(exceptionState);
    creator.caughtExceptions = globals->caughtExceptions;
    creator.uncaughtExceptions = globals->uncaughtExceptions;
#ifdef VASTRELON_SANITIZE
    void* fakeStack = nullptr;
    __sanitizer_start_switch_fiber(&fakeStack, bottom, StackSize);
#endif
    transfer_t transfer = jump_fcontext(fiber, this);
    onArrival(transfer);
#ifdef VASTRELON_SANITIZE
    finishSwitch(fakeStack, transfer);
#endif
    globals->caughtExceptions = creator.caughtExceptions;
    globals->uncaughtExceptions = creator.uncaughtExceptions;
  }

  FiberContext* context = firstReusable;
  firstReusable = context->next;
  context->next = nullptr;
  return context;
}

void Dispatcher::recycleContext(FiberContext& context) {
  context.next = firstReusable;
  firstReusable = &context;
  --runningContextCount;
}

void Dispatcher::resumeContext(FiberContext* context) {
  if (context->inReadyQueue) {
    return;
  }

  context->inReadyQueue = true;
  context->next = nullptr;
  if (firstReady == nullptr) {
    firstReady = context;
  } else {
    lastReady->next = context;
  }

  lastReady = context;
}

void Dispatcher::interruptContext(FiberContext* context) {
  if (context->interrupted) {
    return;
  }

  if (context->interruptProcedure) {
    context->interruptProcedure();
    context->interruptProcedure = nullptr;
  } else {
    context->interrupted = true;
  }
}

void Dispatcher::interruptCurrent() {
  interruptContext(current);
}

bool Dispatcher::takeInterruptFlag() {
  bool interrupted = current->interrupted;
  current->interrupted = false;
  return interrupted;
}

void Dispatcher::armTimer(std::uint64_t dueTime, FiberContext* context) {
  if (context->timerIndex != FiberContext::NoTimer) {
    removeTimerAt(context->timerIndex);
  }

  timers.push_back(TimerEntry{dueTime, ++timerSequence, context});
  siftTimerUp(timers.size() - 1);
}

void Dispatcher::cancelTimer(std::uint64_t dueTime, FiberContext* context) {
  if (context->inReadyQueue) {
    return;
  }

  if (context->timerIndex != FiberContext::NoTimer && timers[context->timerIndex].dueTime == dueTime) {
    removeTimerAt(context->timerIndex);
    resumeContext(context);
  }
}

std::uint64_t Dispatcher::currentTime() const {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000 + static_cast<std::uint64_t>(now.tv_nsec) / 1000000;
}

// Without registered waits or a posted wake-up, a poll cannot complete anything: the system
// call is skipped (events for descriptors nobody waits on stay in the kernel until then).
bool Dispatcher::pollCanComplete() const {
  return poller->hasWaiters() || remoteNotificationSent.load(std::memory_order_acquire);
}

int Dispatcher::poll(int timeout, int maxEvents, const char* method) {
  int result = poller->poll(timeout, maxEvents);
  if (result < 0 && result != -EINTR) {
    throw std::runtime_error(std::string(method) + ", epoll_wait failed, " + errorText(-result));
  }

  completionsSincePoll = 0;
  return result;
}

FiberContext* Dispatcher::popReady() {
  FiberContext* context = firstReady;
  firstReady = context->next;
  if (firstReady == nullptr) {
    lastReady = nullptr;
  }

  context->inReadyQueue = false;
  return context;
}

void Dispatcher::expireTimers(bool clearInterruptProcedures) {
  if (timers.empty()) {
    return;
  }

  std::uint64_t now = currentTime();
  while (!timers.empty() && timers.front().dueTime <= now) {
    FiberContext* context = timers.front().context;
    removeTimerAt(0);
    if (clearInterruptProcedures) {
      context->interruptProcedure = nullptr;
    }

    resumeContext(context);
  }
}

void Dispatcher::drainRemoteQueue() {
  {
    std::lock_guard<std::mutex> lock(remoteLock);
    remoteDrain.swap(remoteQueue);
    remoteNotificationSent.store(false, std::memory_order_release);
  }

  std::size_t started = 0;
  try {
    for (; started < remoteDrain.size(); ++started) {
      startContext(std::move(remoteDrain[started]));
    }
  } catch (...) {
    // No stack for the rest: put them back in front of later arrivals and wake up again, so
    // they start once memory allows.
    {
      std::lock_guard<std::mutex> lock(remoteLock);
      remoteQueue.insert(remoteQueue.begin(), std::make_move_iterator(remoteDrain.begin() + started),
                         std::make_move_iterator(remoteDrain.end()));
      if (!remoteNotificationSent.load(std::memory_order_relaxed) && poller->wakeUp() == 0) {
        remoteNotificationSent.store(true, std::memory_order_release);
      }
    }

    remoteDrain.clear();
    throw;
  }

  remoteDrain.clear();
}

bool Dispatcher::timerBefore(const TimerEntry& left, const TimerEntry& right) {
  return left.dueTime < right.dueTime || (left.dueTime == right.dueTime && left.sequence < right.sequence);
}

void Dispatcher::removeTimerAt(std::size_t index) {
  timers[index].context->timerIndex = FiberContext::NoTimer;
  TimerEntry last = timers.back();
  timers.pop_back();
  if (index == timers.size()) {
    return;
  }

  timers[index] = last;
  if (index > 0 && timerBefore(last, timers[(index - 1) / 2])) {
    siftTimerUp(index);
  } else {
    siftTimerDown(index);
  }
}

void Dispatcher::siftTimerUp(std::size_t index) {
  TimerEntry entry = timers[index];
  while (index > 0) {
    std::size_t parent = (index - 1) / 2;
    if (!timerBefore(entry, timers[parent])) {
      break;
    }

    timers[index] = timers[parent];
    timers[index].context->timerIndex = index;
    index = parent;
  }

  timers[index] = entry;
  entry.context->timerIndex = index;
}

void Dispatcher::siftTimerDown(std::size_t index) {
  TimerEntry entry = timers[index];
  std::size_t count = timers.size();
  for (;;) {
    std::size_t child = 2 * index + 1;
    if (child >= count) {
      break;
    }

    if (child + 1 < count && timerBefore(timers[child + 1], timers[child])) {
      ++child;
    }

    if (!timerBefore(timers[child], entry)) {
      break;
    }

    timers[index] = timers[child];
    timers[index].context->timerIndex = index;
    index = child;
  }

  timers[index] = entry;
  entry.context->timerIndex = index;
}

void Dispatcher::runContexts() {
  {
    FiberContext self;
    self.stackBottom = newStackBottom;
    self.stackSize = newStackSize;
    self.next = firstReusable;
    firstReusable = &self;
    switchFiber(self, *current, exceptionState);

    while (stopper == nullptr) {
      ++runningContextCount;
      try {
        self.procedure();
      } catch (...) {
      }

      // Release what the procedure captured while still on this context: its destructors
      // may wait.
      self.procedure = nullptr;
      if (self.group != nullptr) {
        ContextGroup* group = self.group;
        if (self.groupPrev != nullptr) {
          self.groupPrev->groupNext = self.groupNext;
        } else {
          group->firstContext = self.groupNext;
        }

        if (self.groupNext != nullptr) {
          self.groupNext->groupPrev = self.groupPrev;
        } else {
          group->lastContext = self.groupPrev;
        }

        if (group->firstContext == nullptr && group->firstWaiter != nullptr) {
          if (firstReady == nullptr) {
            firstReady = group->firstWaiter;
          } else {
            lastReady->next = group->firstWaiter;
          }

          lastReady = group->lastWaiter;
          group->firstWaiter = nullptr;
          group->lastWaiter = nullptr;
        }

        self.group = nullptr;
        recycleContext(self);
      }

      dispatch();
    }
  }

  // The destructor resumed this parked context to end it: leave for good.
  FiberContext& owner = *stopper;
#ifdef VASTRELON_SANITIZE
  __sanitizer_start_switch_fiber(nullptr, owner.stackBottom, owner.stackSize);
#endif
  jump_fcontext(static_cast<fcontext_t>(owner.fiber), nullptr);
  __builtin_unreachable();
}

}
