#include "system/ConsoleSignal.h"

#include "system/TerminalInput.h"

#include <cerrno>
#include <csignal>
#include <iostream>
#include <mutex>
#include <system_error>
#include <thread>

#include <pthread.h>
#include <unistd.h>

namespace System {

namespace {

// The signals blocked at load; read-only once the program runs.
sigset_t watchedSignals;

// Runs before the C++ static objects and so before any thread that they might start: every
// thread created later inherits the block, and no thread can take these signals with their
// default action behind the waiting thread's back.
__attribute__((constructor(101))) void blockConsoleSignals() {
  sigemptyset(&watchedSignals);
  for (int signal : {SIGINT, SIGTERM, SIGQUIT, SIGHUP}) {
    struct sigaction current;
    if (sigaction(signal, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) == 0 &&
        current.sa_handler == SIG_IGN) {
      continue;
    }

    sigaddset(&watchedSignals, signal);
  }

  pthread_sigmask(SIG_BLOCK, &watchedSignals, nullptr);
}

struct SignalState {
  // Guards `handler` only; the waiting thread reads it while install may replace it.
  std::mutex handlerLock;
  std::function<void()> handler;
  // Held while the handler runs, so that a signal arriving meanwhile is dropped.
  std::mutex invocationLock;
  std::mutex waiterLock;
  bool waiting = false;
};

// Never destroyed: the waiting thread and handler threads may still run during exit.
SignalState& state() {
  static SignalState* signalState = new SignalState;
  return *signalState;
}

bool hasHandler() {
  std::lock_guard<std::mutex> lock(state().handlerLock);
  return static_cast<bool>(state().handler);
}

[[noreturn]] void endWithDefaultAction(int signal) {
  // A prompt that turned echo off must not leave the user's shell without it.
  restoreTerminalMode();
  struct sigaction defaultAction {};
  defaultAction.sa_handler = SIG_DFL;
  sigemptyset(&defaultAction.sa_mask);
  sigaction(signal, &defaultAction, nullptr);
  sigset_t single;
  sigemptyset(&single);
  sigaddset(&single, signal);
  pthread_sigmask(SIG_UNBLOCK, &single, nullptr);
  raise(signal);
  // Only reached for a signal whose default action does not end the process.
  _exit(128 + signal);
}

void reactOnOwnThread(int signal) {
  try {
    if (ConsoleSignal::onControlSignal(signal)) {
      return;
    }
  } catch (...) {
    // A failing handler must not take the process down in place of an orderly stop.
    return;
  }

  endWithDefaultAction(signal);
}

void waitForSignals() {
  for (;;) {
    siginfo_t information;
    int signal = sigwaitinfo(&watchedSignals, &information);
    if (signal == -1) {
      continue;
    }

    if (!hasHandler()) {
      endWithDefaultAction(signal);
    }

    // A thread per signal, so that the waiting goes on while a handler runs and a signal
    // arriving during it can be dropped rather than queued behind it.
    try {
      std::thread(reactOnOwnThread, signal).detach();
    } catch (const std::system_error&) {
      reactOnOwnThread(signal);
    }
  }
}

bool startWaiting() {
  SignalState& signalState = state();
  std::lock_guard<std::mutex> lock(signalState.waiterLock);
  if (!signalState.waiting) {
    try {
      std::thread(waitForSignals).detach();
    } catch (const std::system_error&) {
      return false;
    }

    signalState.waiting = true;
  }

  return true;
}

// The signals are blocked from load on, so they are taken (with their default action until a
// handler is installed) from then on as well; install starts the thread if this failed.
const bool waitingFromLoad = startWaiting();

}

bool ConsoleSignal::install(std::function<void()>&& handler) {
  SignalState& signalState = state();
  {
    // Stored first: a signal taken right after the waiting starts must find it.
    std::lock_guard<std::mutex> lock(signalState.handlerLock);
    signalState.handler = std::move(handler);
  }

  if (!startWaiting()) {
    std::lock_guard<std::mutex> lock(signalState.handlerLock);
    signalState.handler = nullptr;
    return false;
  }

  return true;
}

bool ConsoleSignal::watch() {
  return startWaiting();
}

bool ConsoleSignal::onControlSignal(int signal) {
  if (signal == SIGINT || signal == SIGTERM || signal == SIGQUIT) {
    invoke();
    return true;
  }

  std::cerr << "Got control signal " << signal << ". Exiting without saving..." << std::flush;
  return false;
}

void ConsoleSignal::invoke() {
  SignalState& signalState = state();
  std::unique_lock<std::mutex> running(signalState.invocationLock, std::try_to_lock);
  if (!running.owns_lock()) {
    return;
  }

  std::function<void()> handler;
  {
    std::lock_guard<std::mutex> lock(signalState.handlerLock);
    handler = signalState.handler;
  }

  if (handler) {
    handler();
  }
}

}
