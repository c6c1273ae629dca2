#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

namespace System {

// A bounded FIFO between threads (the console reader and its command thread, the scan's
// producer and its workers): push waits for room, pop for an item; close ends every wait and
// makes push refuse from then on, while pop still takes what is left. Any thread.
template <typename T> class BlockingQueue {
public:
  explicit BlockingQueue(size_t maxSize) : maxSize(maxSize), closed(false) {}

  // False when the queue is or becomes closed before there is room.
  bool push(T item) {
    std::unique_lock<std::mutex> lock(mutex);
    haveSpace.wait(lock, [this] { return closed || items.size() < maxSize; });
    if (closed) {
      return false;
    }

    items.push_back(std::move(item));
    haveItem.notify_one();
    return true;
  }

  // False when the queue is empty and closed.
  bool pop(T& item) {
    std::unique_lock<std::mutex> lock(mutex);
    haveItem.wait(lock, [this] { return closed || !items.empty(); });
    if (items.empty()) {
      return false;
    }

    item = std::move(items.front());
    items.pop_front();
    if (closed && items.empty()) {
      // Whoever waits for the drain in close.
      haveSpace.notify_all();
    } else {
      haveSpace.notify_one();
    }

    return true;
  }

  // With `waitForDrain`, returns only once the remaining items have been popped.
  void close(bool waitForDrain = false) {
    std::unique_lock<std::mutex> lock(mutex);
    closed = true;
    haveItem.notify_all();
    haveSpace.notify_all();
    if (waitForDrain) {
      haveSpace.wait(lock, [this] { return items.empty(); });
    }
  }

private:
  const size_t maxSize;
  std::deque<T> items;
  bool closed;
  std::mutex mutex;
  std::condition_variable haveItem;
  std::condition_variable haveSpace;
};

} // namespace System
