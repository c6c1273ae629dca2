/*
 * Turns epoll readiness into a queue of completed operations. Each descriptor has a Watch with
 * room for one reader and one writer: startWait fills a slot, and an event, a cancellation or a
 * removal empties it through complete, which queues the operation for takeCompletion in first-in,
 * first-out order. wakeUp ends a blocked poll through an eventfd, which appears in the queue as
 * wakeUpRecord. waitForDescriptor and passThroughDispatcher queue on behalf of the current context
 * and then give up control through dispatch.
 */
#include "system/internal/Poller.h"

#include <cerrno>
#include <stdexcept>

#include <sys/eventfd.h>
#include <unistd.h>

#include "system/Dispatcher.h"
#include "system/ErrorText.h"
#include "system/InterruptedException.h"

namespace System {

namespace {

// epoll data of the wake-up descriptor; descriptor events carry (generation << 32) | fd,
// and a generation is never all ones.
constexpr std::uint64_t WakeUpTag = ~std::uint64_t(0);

// Errors and hang-ups are in both masks, so one such event wakes the reader and the writer, and
// each meets the failure in its own next call.
constexpr std::uint32_t ReadEvents = EPOLLIN | EPOLLPRI | EPOLLRDHUP | EPOLLERR | EPOLLHUP;
constexpr std::uint32_t WriteEvents = EPOLLOUT | EPOLLERR | EPOLLHUP;

}

Poller::Poller()
    : epollDescriptor(-1), wakeUpDescriptor(-1), waiterCount(0), firstCompletion(nullptr), lastCompletion(nullptr) {
  epollDescriptor = epoll_create1(EPOLL_CLOEXEC);
  if (epollDescriptor == -1) {
    throw std::runtime_error("epoll_create1 failed, " + lastErrorText());
  }

  wakeUpDescriptor = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wakeUpDescriptor == -1) {
    // The text is built before close can change errno. The descriptors are closed by hand because
    // the destructor does not run when the constructor throws.
    std::string message = "eventfd failed, " + lastErrorText();
    close(epollDescriptor);
    throw std::runtime_error(message);
  }

  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u64 = WakeUpTag;
  if (epoll_ctl(epollDescriptor, EPOLL_CTL_ADD, wakeUpDescriptor, &event) == -1) {
    std::string message = "epoll_ctl failed, " + lastErrorText();
    close(wakeUpDescriptor);
    close(epollDescriptor);
    throw std::runtime_error(message);
  }
}

Poller::~Poller() {
  close(wakeUpDescriptor);
  close(epollDescriptor);
}

std::error_code Poller::addDescriptor(int descriptor) {
  if (descriptor < 0) {
    return std::error_code(EBADF, std::generic_category());
  }

  // The table is indexed by descriptor number, so adding descriptor 9 to an empty one makes ten
  // entries. Growing may move them, which is why the reference is taken afterwards.
  if (static_cast<std::size_t>(descriptor) >= watches.size()) {
    watches.resize(static_cast<std::size_t>(descriptor) + 1);
  }

  Watch& watch = watches[descriptor];
  // Each registration gets a new generation, so a late event from an earlier use of the same
  // number can be told apart. Skipping all ones keeps the tag from ever matching WakeUpTag.
  std::uint32_t generation = watch.generation + 1;
  if (generation == 0xFFFFFFFF) {
    generation = 0;
  }

  // Edge-triggered for both directions: registered once, no epoll_ctl per wait.
  epoll_event event{};
  event.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
  // Generation 2 and descriptor 7 make 0x0000000200000007.
  event.data.u64 = (std::uint64_t(generation) << 32) | static_cast<std::uint32_t>(descriptor);
  // The watch is reset only after this succeeds. Adding a descriptor twice fails here with EEXIST
  // and leaves its waiters in place.
  if (epoll_ctl(epollDescriptor, EPOLL_CTL_ADD, descriptor, &event) == -1) {
    return std::error_code(errno, std::generic_category());
  }

  watch = Watch();
  watch.generation = generation;
  watch.registered = true;
  return {};
}

void Poller::removeDescriptor(int descriptor) {
  if (descriptor < 0 || static_cast<std::size_t>(descriptor) >= watches.size() || !watches[descriptor].registered) {
    return;
  }

  epoll_ctl(epollDescriptor, EPOLL_CTL_DEL, descriptor, nullptr);
  Watch& watch = watches[descriptor];
  // Waiters are completed, not dropped, since no further event could wake them once the descriptor
  // is withdrawn.
  if (watch.reader != nullptr) {
    complete(*watch.reader, PendingOperation::State::Completed);
  }

  if (watch.writer != nullptr) {
    complete(*watch.writer, PendingOperation::State::Completed);
  }

  // The generation outlives the registration; starting again from zero would let old events match
  // a new one.
  std::uint32_t generation = watch.generation;
  watch = Watch();
  watch.generation = generation;
}

// The slot keeps a pointer, so the operation must stay at its address until it has left both the
// slot and the queue.
void Poller::startWait(PendingOperation& operation) {
  int descriptor = operation.descriptor;
  if (descriptor < 0 || static_cast<std::size_t>(descriptor) >= watches.size() || !watches[descriptor].registered) {
    throw std::logic_error("Poller::startWait, descriptor is not added");
  }

  Watch& watch = watches[descriptor];
  bool reading = operation.readiness == Readiness::Readable;
  PendingOperation*& slot = reading ? watch.reader : watch.writer;
  if (slot != nullptr) {
    throw std::logic_error("Poller::startWait, descriptor already has a waiter in that direction");
  }

  operation.state = PendingOperation::State::Waiting;
  slot = &operation;
  ++waiterCount;
}

// False means the operation was not waiting, for instance because its completion is already
// queued. A cancelled operation goes through the same queue, so its context is resumed in the
// usual way.
bool Poller::cancelWait(PendingOperation& operation) {
  if (operation.state != PendingOperation::State::Waiting) {
    return false;
  }

  complete(operation, PendingOperation::State::Cancelled);
  return true;
}

// The queue is linked through the operations themselves and needs no allocation. An operation must
// not be posted again while queued: clearing its `next` would cut off everything behind it.
void Poller::post(PendingOperation& operation) {
  operation.state = PendingOperation::State::Completed;
  operation.next = nullptr;
  if (firstCompletion == nullptr) {
    firstCompletion = &operation;
  } else {
    lastCompletion->next = &operation;
  }

  lastCompletion = &operation;
}

PendingOperation* Poller::takeCompletion() {
  PendingOperation* operation = firstCompletion;
  if (operation != nullptr) {
    firstCompletion = operation->next;
    if (firstCompletion == nullptr) {
      lastCompletion = nullptr;
    }

    operation->next = nullptr;
    // Idle again, so the next wake-up event may queue the record once more.
    if (operation == &wakeUpRecord) {
      wakeUpRecord.state = PendingOperation::State::Idle;
    }
  }

  return operation;
}

// Returns the number of events, or the negated errno, such as -EINTR after a signal. Stale events
// and edges without a waiter are counted too, so a positive result does not promise a completion.
int Poller::poll(int timeout, int maxEvents) {
  if (maxEvents > static_cast<int>(sizeof(events) / sizeof(events[0]))) {
    maxEvents = static_cast<int>(sizeof(events) / sizeof(events[0]));
  }

  int count = epoll_wait(epollDescriptor, events, maxEvents, timeout);
  if (count == -1) {
    return -errno;
  }

  for (int i = 0; i < count; ++i) {
    handleEvent(events[i]);
  }

  return count;
}

// Touches the eventfd alone, not the queue or the watches, which have no lock. The record is
// queued later, by the thread that runs poll.
int Poller::wakeUp() {
  std::uint64_t one = 1;
  for (;;) {
    if (write(wakeUpDescriptor, &one, sizeof(one)) == static_cast<ssize_t>(sizeof(one))) {
      return 0;
    }

    if (errno != EINTR) {
      return errno;
    }
  }
}

void Poller::complete(PendingOperation& operation, PendingOperation::State state) {
  Watch& watch = watches[operation.descriptor];
  PendingOperation*& slot = operation.readiness == Readiness::Readable ? watch.reader : watch.writer;
  slot = nullptr;
  --waiterCount;
  post(operation);
  // Set after post, which marks every operation Completed; the other way round a cancellation
  // would be lost.
  operation.state = state;
}

void Poller::handleEvent(const epoll_event& event) {
  if (event.data.u64 == WakeUpTag) {
    // Reset the counter now: the wake-up flag keeps further writes away until the drain, and
    // a level-triggered descriptor left readable would be reported again.
    std::uint64_t count;
    while (read(wakeUpDescriptor, &count, sizeof(count)) == -1 && errno == EINTR) {
    }

    // A record that is still queued is not posted twice, so several wake-ups before a drain merge
    // into one.
    if (wakeUpRecord.state == PendingOperation::State::Idle) {
      post(wakeUpRecord);
    }

    return;
  }

  std::uint32_t descriptor = static_cast<std::uint32_t>(event.data.u64);
  std::uint32_t generation = static_cast<std::uint32_t>(event.data.u64 >> 32);
  if (descriptor >= watches.size()) {
    return;
  }

  Watch& watch = watches[descriptor];
  if (!watch.registered || watch.generation != generation) {
    return;
  }

  // An edge nobody waits for is dropped: whoever next needs the descriptor tries its call
  // before waiting.
  if ((event.events & ReadEvents) != 0 && watch.reader != nullptr) {
    complete(*watch.reader, PendingOperation::State::Completed);
  }

  if ((event.events & WriteEvents) != 0 && watch.writer != nullptr) {
    complete(*watch.writer, PendingOperation::State::Completed);
  }
}

void waitForDescriptor(Dispatcher& dispatcher, int descriptor, Readiness readiness) {
  if (dispatcher.takeInterruptFlag()) {
    throw InterruptedException();
  }

  // Lives on the stack of the waiting context, which stays in place while dispatch runs others.
  // The poller and the interrupt procedure both point into it.
  struct Wait {
    PendingOperation operation;
    Poller* poller;
    bool interrupted;
  } wait{{}, &dispatcher.getPoller(), false};

  FiberContext* context = dispatcher.currentContext();
  wait.operation.context = context;
  wait.operation.descriptor = descriptor;
  wait.operation.readiness = readiness;
  wait.poller->startWait(wait.operation);
  // Must be set before dispatch, as it is the way to end the wait early. Only the first call acts;
  // later ones return at once.
  context->interruptProcedure = [&wait] {
    if (wait.interrupted) {
      return;
    }

    // Already complete: nothing to withdraw, so the interruption also stays pending.
    if (!wait.poller->cancelWait(wait.operation)) {
      wait.operation.context->interrupted = true;
    }

    wait.interrupted = true;
  };

  dispatcher.dispatch();
  // Cleared as soon as the context runs again, because the procedure refers to the local `wait`.
  context->interruptProcedure = nullptr;
  if (wait.interrupted) {
    throw InterruptedException();
  }
}

// Queues an operation that is complete from the start, behind the completions already there, so
// the context gives way without waiting for a descriptor.
void passThroughDispatcher(Dispatcher& dispatcher) {
  PendingOperation operation;
  operation.context = dispatcher.currentContext();
  dispatcher.getPoller().post(operation);
  dispatcher.dispatch();
}

}
