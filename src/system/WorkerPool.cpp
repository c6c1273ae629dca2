/*
 * Splits a job into numbered parts that the calling thread and the pool's threads pull from one
 * shared atomic counter until it passes the count. `run` keeps the job on its own stack, posts the
 * helpers, works along with them, and waits for the count of running helpers to reach zero before
 * it rethrows the first stored failure.
 */
#include "system/WorkerPool.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

namespace System {

struct WorkerPool::Threads {
  explicit Threads(size_t count) : pool(count) {}

  boost::asio::thread_pool pool;
};

namespace {

// One job: the next part to take, and how many helpers have left it. It lives on the
// caller's stack, which run leaves only when every helper is done with it.
struct Job {
  Job(size_t count, const std::function<void(size_t)>& part) : count(count), part(part) {}

  void work() {
    for (size_t index = next.fetch_add(1); index < count; index = next.fetch_add(1)) {
      try {
        part(index);
      } catch (...) {
        std::lock_guard<std::mutex> lock(mutex);
        if (!failure) {
          failure = std::current_exception();
        }
      }
    }
  }

  const size_t count;
  const std::function<void(size_t)>& part;
  std::atomic<size_t> next{0};
  std::mutex mutex;
  std::condition_variable helpersDone;
  size_t runningHelpers = 0;
  std::exception_ptr failure;
};

} // namespace

WorkerPool::WorkerPool(size_t threadCount)
    : threads(std::max<size_t>(threadCount, 1)),
      workers(threads > 1 ? std::make_unique<Threads>(threads - 1) : nullptr) {
}

WorkerPool::~WorkerPool() {
  if (workers) {
    workers->pool.join();
  }
}

void WorkerPool::run(size_t count, const std::function<void(size_t)>& part) {
  Job job(count, part);
  // The caller works too, so at most count - 1 helpers are useful: with 4 threads, 2 parts post 1
  // helper, 10 parts post 3, and 0 parts post none.
  const size_t helpers = workers ? std::min(threads - 1, count > 0 ? count - 1 : 0) : 0;
  job.runningHelpers = helpers;
  for (size_t i = 0; i < helpers; ++i) {
    boost::asio::post(workers->pool, [&job] {
      job.work();
      // Decrement and notify share the mutex, so the caller cannot see zero and destroy the job
      // before notify_one has run.
      std::lock_guard<std::mutex> lock(job.mutex);
      if (--job.runningHelpers == 0) {
        job.helpersDone.notify_one();
      }
    });
  }

  job.work();
  std::unique_lock<std::mutex> lock(job.mutex);
  job.helpersDone.wait(lock, [&job] { return job.runningHelpers == 0; });
  if (job.failure) {
    std::rethrow_exception(job.failure);
  }
}

} // namespace System
