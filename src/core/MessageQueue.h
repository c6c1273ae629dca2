#pragma once

#include <deque>
#include <exception>
#include <memory>
#include <utility>

#include "core/IntrusiveLinkedList.h"
#include "logging/LogChannel.h"
#include "system/Dispatcher.h"
#include "system/Event.h"
#include "system/InterruptedException.h"

namespace Quorvane {

// The messages one observer receives from the core, read by a context of the observer's
// own dispatcher. The core posts copies from its thread; each copy travels to the
// observer's dispatcher by remote spawn and is appended there, so the queue's contents are
// only ever touched on that dispatcher's thread.
//
// front, pop, push and stop run on the observer's dispatcher thread; post and the list
// links are the core's (one thread at a time). The owner ends its use by removing the queue
// from the core's list, then stopping it. A delivery already on its way when the queue is
// destroyed is dropped, so the queue may be destroyed at any time after the removal.
template <class MessageType> class MessageQueue {
public:
  using List = IntrusiveLinkedList<MessageQueue>;

  explicit MessageQueue(System::Dispatcher& dispatcher)
      : dispatcher(dispatcher), contents(std::make_shared<Contents>(dispatcher)) {}

  MessageQueue(const MessageQueue&) = delete;
  MessageQueue& operator=(const MessageQueue&) = delete;

  // The oldest message, waiting until there is one. Throws System::InterruptedException
  // once the queue is stopped and empty, or when the waiting context is interrupted.
  MessageType& front() {
    wait();
    return contents->messages.front();
  }

  // Removes the oldest message, waiting as front does.
  void pop() {
    wait();
    contents->messages.pop_front();
  }

  // Messages still queued are read first; then front and pop throw.
  void stop() {
    contents->stopped = true;
    contents->event.set();
  }

  void push(MessageType message) { contents->push(std::move(message)); }

  // Any thread: hands the observer's dispatcher a copy of the message to append. Throws what
  // copying or the remote spawn throws; the queue is then unchanged.
  void post(const MessageType& message) {
    dispatcher.remoteSpawn([target = std::weak_ptr<Contents>(contents), copy = message]() mutable {
      if (std::shared_ptr<Contents> alive = target.lock()) {
        alive->push(std::move(copy));
      }
    });
  }

  typename List::Hook& getHook() { return hook; }

private:
  // Shared with the deliveries on their way, which hold it weakly: the queue alone keeps it
  // alive, and a delivery that runs after the queue is gone finds nothing to append to.
  struct Contents {
    explicit Contents(System::Dispatcher& dispatcher) : event(dispatcher) {}

    void push(MessageType&& message) {
      messages.push_back(std::move(message));
      event.set();
    }

    std::deque<MessageType> messages;
    System::Event event;
    bool stopped = false;
  };

  void wait() {
    // Messages are read before a stop is noticed, whatever order they and the stop came in.
    while (contents->messages.empty()) {
      if (contents->stopped) {
        throw System::InterruptedException();
      }

      contents->event.clear();
      contents->event.wait();
    }
  }

  System::Dispatcher& dispatcher;
  std::shared_ptr<Contents> contents;
  typename List::Hook hook;
};

// Posts a copy of the message to every queue of the list, in list order, so every queue
// receives the same sequence. A queue whose post fails is skipped after a WARNING line and
// the others are still served; the result is false when any post failed.
template <class MessageType> bool postToQueues(const IntrusiveLinkedList<MessageQueue<MessageType>>& queues,
                                               const MessageType& message, const Logging::LogChannel& logger) {
  bool allPosted = true;
  for (MessageQueue<MessageType>& queue : queues) {
    try {
      queue.post(message);
    } catch (const std::exception& error) {
      logger(Logging::WARNING) << "failed to notify observers: " << error.what();
      allPosted = false;
    }
  }

  return allPosted;
}

} // namespace Quorvane
