#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace System {

// A fixed set of threads for CPU-bound work that shares no state with the rest of the
// program: a job is split into numbered parts, which the pool's threads and the calling thread
// take in turn; the caller returns when every part has returned. The parts never run on the
// dispatcher and must not use it. One job at a time: `run` is called from one thread only.
class WorkerPool {
public:
  // threadCount counts the caller too, so a pool of 1 starts no thread and runs every part on
  // the caller; 0 is taken as 1.
  explicit WorkerPool(size_t threadCount);
  // Joins the threads; no job can be running, since run returns only when its job is done.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  size_t threadCount() const { return threads; }

  // Calls part(i) once for every i below count. An exception thrown by a part is rethrown
  // here once all threads are done with the job (the first one thrown, if several).
  void run(size_t count, const std::function<void(size_t)>& part);

private:
  struct Threads;

  const size_t threads;
  std::unique_ptr<Threads> workers;
};

} // namespace System
