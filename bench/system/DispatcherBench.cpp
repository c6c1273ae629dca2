// Cost of the cooperative runtime's basic operations.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <random>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include "system/Dispatcher.h"
#include "system/Event.h"
#include "system/SleepTimer.h"
#include "system/SpawnGroup.h"

using namespace System;

namespace {

// Turns a count per iteration into time per operation: the rate flag multiplies by the iterations
// and divides by the time, and the invert flag takes the reciprocal. With 2 operations, 1000
// iterations and 100 us that is 20 million per second, shown as 50 ns.
benchmark::Counter perOperation(double operationsPerIteration) {
  return benchmark::Counter(operationsPerIteration,
                            benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The system's ucontext switch, as the reference our switch is compared with.
ucontext_t referenceMain;
// At namespace scope because referenceLoop takes no arguments and must reach both contexts.
ucontext_t referenceFiber;

// Must not return: with a null uc_link, the end of this function would end the thread.
void referenceLoop() {
  for (;;) {
    swapcontext(&referenceFiber, &referenceMain);
  }
}

double ucontextSwitchNanoseconds() {
  constexpr std::size_t StackSize = 64 * 1024;
  // Static, so repeated calls reuse one mapping. The fiber is left suspended in its loop each
  // time, and the next makecontext starts it afresh on the same stack.
  static void* stack = mmap(nullptr, StackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // makecontext needs a context that getcontext has filled in; the stack and link are set between
  // the two.
  getcontext(&referenceFiber);
  referenceFiber.uc_stack.ss_sp = stack;
  referenceFiber.uc_stack.ss_size = StackSize;
  referenceFiber.uc_link = nullptr;
  makecontext(&referenceFiber, referenceLoop, 0);
  constexpr int RoundTrips = 200000;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < RoundTrips; ++i) {
    swapcontext(&referenceMain, &referenceFiber);
  }

  std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
  // Each round trip is two switches: 80 ms over 200000 trips would be 200 ns per switch.
  return elapsed.count() / (2.0 * RoundTrips);
}

// One yield of the main context hands over to the other context and back: two switches.
void contextSwitch(benchmark::State& state) {
  double reference = ucontextSwitchNanoseconds();
  Dispatcher dispatcher;
  // A plain bool is enough, because both contexts run on this one thread and change over only at a
  // yield or a wait.
  bool running = true;
  SpawnGroup group(dispatcher);
  group.spawn([&] {
    while (running) {
      dispatcher.yield();
    }
  });

  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    dispatcher.yield();
  }

  std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
  // Cleared before the wait, which lets the other context run once more, see the flag and finish;
  // otherwise it would yield forever.
  running = false;
  group.wait();
  double ours = elapsed.count() / (2.0 * static_cast<double>(state.iterations()));
  state.counters["switch"] = perOperation(2);
  state.counters["ucontext_ns"] = reference;
  // Above 1 means that our switch is faster than the system's.
  state.counters["ucontext/ours"] = reference / ours;
}
BENCHMARK(contextSwitch);

void spawnAndFinish(benchmark::State& state) {
  Dispatcher dispatcher;
  SpawnGroup group(dispatcher);
  int ran = 0;
  for (auto _ : state) {
    group.spawn([&] { ++ran; });
    // Waiting inside the loop keeps a single unfinished context in the group, so a whole life from
    // spawn to finish is timed.
    group.wait();
  }

  benchmark::DoNotOptimize(ran);
  state.counters["spawn"] = perOperation(1);
}
BENCHMARK(spawnAndFinish);

// The bare system cost of the same round trip: two threads, each blocked in epoll_wait on its
// own eventfd, waking each other in turn.
double eventfdRoundTripNanoseconds() {
  constexpr int RoundTrips = 2000;
  int here = eventfd(0, EFD_NONBLOCK);
  int there = eventfd(0, EFD_NONBLOCK);
  int herePoll = epoll_create1(0);
  int therePoll = epoll_create1(0);
  epoll_event event{};
  event.events = EPOLLIN;
  epoll_ctl(herePoll, EPOLL_CTL_ADD, here, &event);
  epoll_ctl(therePoll, EPOLL_CTL_ADD, there, &event);
  // Waits until its eventfd is readable, reads it to reset the counter, then wakes the other side.
  // Without the read the level-triggered epoll would report the old wake again.
  auto bounce = [](int poll, int from, int to) {
    epoll_event ready;
    std::uint64_t value;
    // Repeats the wait if it fails, for example when a signal interrupts it.
    while (epoll_wait(poll, &ready, 1, -1) != 1) {
    }

    benchmark::DoNotOptimize(read(from, &value, sizeof(value)));
    value = 1;
    benchmark::DoNotOptimize(write(to, &value, sizeof(value)));
  };

  std::thread other([&] {
    for (int i = 0; i < RoundTrips; ++i) {
      bounce(therePoll, there, here);
    }
  });

  auto start = std::chrono::steady_clock::now();
  std::uint64_t one = 1;
  // The first wake is not lost if the other thread is not waiting yet, as the eventfd keeps its
  // count.
  benchmark::DoNotOptimize(write(there, &one, sizeof(one)));
  for (int i = 0; i < RoundTrips; ++i) {
    epoll_event ready;
    std::uint64_t value;
    while (epoll_wait(herePoll, &ready, 1, -1) != 1) {
    }

    benchmark::DoNotOptimize(read(here, &value, sizeof(value)));
    // The write above and 1999 here make 2000, one for each bounce of the other thread; one more
    // would find nobody to answer it.
    if (i + 1 < RoundTrips) {
      benchmark::DoNotOptimize(write(there, &one, sizeof(one)));
    }
  }

  std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
  other.join();
  close(here);
  close(there);
  close(herePoll);
  close(therePoll);
  return elapsed.count() / RoundTrips;
}

// The main thread's dispatcher spawns onto a second thread's dispatcher, which spawns back.
void remoteSpawnRoundTrip(benchmark::State& state) {
  double reference = eventfdRoundTripNanoseconds();
  Dispatcher dispatcher;
  Event answered(dispatcher);
  std::promise<Dispatcher*> published;
  std::future<Dispatcher*> remoteReady = published.get_future();
  Event* remoteStop = nullptr;
  std::thread remote([&] {
    Dispatcher other;
    Event stop(other);
    // Set before the promise is fulfilled, so the main thread sees the pointer once get() has
    // returned.
    remoteStop = &stop;
    published.set_value(&other);
    // Keeps the second dispatcher running, and so open to remote spawns, until the benchmark sets
    // the event.
    stop.wait();
  });

  Dispatcher* other = remoteReady.get();
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    other->remoteSpawn([&] { dispatcher.remoteSpawn([&] { answered.set(); }); });
    answered.wait();
    // Without this the next wait would return at once on the old signal.
    answered.clear();
  }

  std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
  // The event belongs to the other dispatcher, so it is set from a context there and not from this
  // thread.
  other->remoteSpawn([&] { remoteStop->set(); });
  remote.join();
  double ours = elapsed.count() / static_cast<double>(state.iterations());
  state.counters["round_trip"] = perOperation(1);
  state.counters["eventfd_ns"] = reference;
  state.counters["ours/eventfd"] = ours / reference;
}
// Much of a round trip passes on the other thread, which this thread's CPU time would miss.
BENCHMARK(remoteSpawnRoundTrip)->UseRealTime();

// 10000 contexts each sleep once for a random 0-10 ms; CPU time per sleeper is what timers,
// switches and context reuse cost (the waiting itself takes no CPU).
void timerStorm(benchmark::State& state) {
  constexpr int Sleepers = 10000;
  Dispatcher dispatcher;
  // A fixed seed gives the same durations in every run; the remainder by 11 maps them to 0..10,
  // for example 27 to 5.
  std::mt19937 random(12345);
  std::vector<int> durations(Sleepers);
  for (int& duration : durations) {
    duration = static_cast<int>(random() % 11);
  }

  SpawnGroup group(dispatcher);
  auto storm = [&] {
    for (int duration : durations) {
      // Takes the duration by value, since the loop variable is gone by the time the context
      // sleeps.
      group.spawn([&dispatcher, duration] { SleepTimer(dispatcher).sleep(std::chrono::milliseconds(duration)); });
    }

    group.wait();
  };

  // The stacks are created once; what is measured is their reuse.
  storm();
  for (auto _ : state) {
    storm();
  }

  state.counters["sleeper"] = perOperation(Sleepers);
}
BENCHMARK(timerStorm)->Unit(benchmark::kMillisecond);

}
