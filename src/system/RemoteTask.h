#pragma once

#include <functional>
#include <future>

#include "system/Dispatcher.h"
#include "system/Event.h"
#include "system/InterruptedException.h"

namespace System {

// Runs a blocking function on another thread while the calling context waits on an event,
// so that the dispatcher keeps running its other contexts. The worker reaches the dispatcher
// only through remoteSpawn, to set the event. An interruption of the waiting context does not
// end the wait early: it is re-armed on the context once the function has ended. Used on its
// dispatcher's thread only; neither copied nor moved; the destructor returns only after the
// worker has finished with it.
template <class T> class RemoteTask {
public:
  // Starts the function at once.
  RemoteTask(Dispatcher& dispatcher, std::function<T()>&& procedure)
      : dispatcher(dispatcher), event(dispatcher), procedure(std::move(procedure)), interrupted(false) {
    future = std::async(std::launch::async, [this] {
      // Whether the procedure returns or throws; a failure to hand over terminates (the
      // destructor is noexcept), since the waiting context could never be released.
      struct Notify {
        Dispatcher& dispatcher;
        Event* event;

        ~Notify() {
          Event* target = event;
          dispatcher.remoteSpawn([target] { target->set(); });
        }
      } notify{this->dispatcher, &event};

      return this->procedure();
    });
  }

  RemoteTask(const RemoteTask&) = delete;
  RemoteTask& operator=(const RemoteTask&) = delete;

  ~RemoteTask() {
    try {
      wait();
    } catch (...) {
    }

    if (future.valid()) {
      try {
        future.wait();
      } catch (...) {
      }
    }
  }

  void wait() {
    while (!event.get()) {
      try {
        event.wait();
      } catch (const InterruptedException&) {
        interrupted = true;
      }
    }

    if (interrupted) {
      interrupted = false;
      dispatcher.interruptCurrent();
    }
  }

  // wait, then the function's result or its exception.
  T get() {
    wait();
    return future.get();
  }

private:
  Dispatcher& dispatcher;
  Event event;
  std::function<T()> procedure;
  std::future<T> future;
  bool interrupted;
};

}
