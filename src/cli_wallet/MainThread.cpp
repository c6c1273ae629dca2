#include "cli_wallet/MainThread.h"

#include <exception>
#include <iostream>

#include "system/ConsoleInput.h"
#include "system/Dispatcher.h"
#include "system/Event.h"
#include "system/InterruptedException.h"
#include "system/SleepTimer.h"

namespace Quorvane {

namespace {

// The MainThread that lives on this thread: bound by its constructor, unbound by its destructor.
thread_local MainThread* boundMainThread = nullptr;

struct BesideState {
  explicit BesideState(System::Dispatcher& dispatcher) : done(dispatcher) {}
  System::Event done;
  std::exception_ptr error;
};

} // namespace

bool StreamConsole::readLine(std::string& line) {
  return static_cast<bool>(std::getline(std::cin, line));
}

int StreamConsole::readChar() {
  return std::cin.get();
}

bool StreamConsole::ended() const {
  return !std::cin;
}

StandardInputConsole::StandardInputConsole() : input(std::make_unique<System::ConsoleInput>()) {
}

StandardInputConsole::~StandardInputConsole() = default;

bool StandardInputConsole::readLine(std::string& line) {
  if (!input->readLine(line)) {
    atEnd = true;
    return false;
  }
  return true;
}

int StandardInputConsole::readChar() {
  char byte = 0;
  if (!input->readByte(byte)) {
    atEnd = true;
    return std::char_traits<char>::eof();
  }
  return static_cast<unsigned char>(byte);
}

bool StandardInputConsole::ended() const {
  return atEnd.load();
}

void StandardInputConsole::stop() {
  input->stop();
}

class MainThread::StopPoint {
public:
  explicit StopPoint(MainThread& thread) : thread(thread) {
    *thread.waitingContext = thread.mainDispatcher.currentContext();
  }
  ~StopPoint() { *thread.waitingContext = nullptr; }
  StopPoint(const StopPoint&) = delete;
  StopPoint& operator=(const StopPoint&) = delete;

private:
  MainThread& thread;
};

MainThread::MainThread(System::Dispatcher& dispatcher, ConsoleSource& console, std::function<void(int)> endProgram)
    : mainDispatcher(dispatcher), consoleSource(console), programEnd(std::move(endProgram)), previous(boundMainThread) {
  boundMainThread = this;
}

MainThread::~MainThread() {
  consoleSource.stop();
  for (Reader& reader : readers) {
    reader.thread.join();
  }
  boundMainThread = previous;
}

MainThread* MainThread::current() {
  return boundMainThread;
}

void MainThread::setStopPath(std::function<void()> path) {
  std::lock_guard<std::mutex> lock(stopPathLock);
  stopPath = std::move(path);
}

void MainThread::requestStop() {
  stopping.store(true);
  System::Dispatcher* dispatcher = &mainDispatcher;
  mainDispatcher.remoteSpawn([dispatcher, waiting = waitingContext] {
    if (*waiting != nullptr) {
      dispatcher->interruptContext(*waiting);
    }
  });
}

void MainThread::stopIfRequested() {
  if (!stopRequested()) {
    return;
  }
  std::function<void()> path;
  {
    std::lock_guard<std::mutex> lock(stopPathLock);
    path = stopPath;
  }
  if (!path) {
    return;
  }
  *waitingContext = nullptr;
  // The interruption that woke this context must not cut the shut-down's own waits short.
  mainDispatcher.takeInterruptFlag();
  path();
}

void MainThread::pause(std::chrono::milliseconds duration) {
  stopIfRequested();
  {
    StopPoint point(*this);
    try {
      System::SleepTimer(mainDispatcher).sleep(duration);
    } catch (const System::InterruptedException&) {
    }
  }
  stopIfRequested();
}

void MainThread::runBeside(std::function<void()> procedure) {
  stopIfRequested();
  // A prompt is shown before its answer is read, as std::cin does for the std::cout it is tied
  // to; flushed here, on the thread that writes the dialogue.
  std::cout.flush();
  auto state = std::make_shared<BesideState>(mainDispatcher);
  System::Dispatcher* dispatcher = &mainDispatcher;
  std::thread reader([dispatcher, state, procedure = std::move(procedure)]() mutable {
    try {
      procedure();
    } catch (...) {
      state->error = std::current_exception();
    }
    // The event belongs to the dispatcher: set and released on its thread.
    dispatcher->remoteSpawn([state = std::move(state)] { state->done.set(); });
  });

  try {
    StopPoint point(*this);
    while (!state->done.get()) {
      try {
        state->done.wait();
      } catch (const System::InterruptedException&) {
      }
      stopIfRequested();
    }
  } catch (...) {
    // Left by the stop path: nothing is read any more, and the procedure refers to the frames
    // being left.
    consoleSource.stop();
    reader.join();
    throw;
  }
  reader.join();
  if (state->error) {
    std::rethrow_exception(state->error);
  }
}

void MainThread::startReader(std::function<void()> procedure) {
  std::cout.flush();
  // The readers of earlier prompts have ended: a long session keeps no thread per command.
  for (auto reader = readers.begin(); reader != readers.end();) {
    if (reader->finished->load()) {
      reader->thread.join();
      reader = readers.erase(reader);
    } else {
      ++reader;
    }
  }
  auto finished = std::make_shared<std::atomic<bool>>(false);
  readers.push_back(Reader{std::thread([finished, procedure = std::move(procedure)] {
                             procedure();
                             finished->store(true);
                           }),
                           finished});
}

System::Dispatcher* mainDispatcher() {
  MainThread* thread = MainThread::current();
  return thread == nullptr ? nullptr : &thread->dispatcher();
}

ConsoleSource& currentConsole() {
  // Never destroyed: a reader detached beside no MainThread may still use it as the process ends.
  static StreamConsole& standardStreams = *new StreamConsole();
  MainThread* thread = MainThread::current();
  return thread == nullptr ? standardStreams : thread->console();
}

void pauseMainThread(std::chrono::milliseconds duration) {
  if (MainThread* thread = MainThread::current()) {
    thread->pause(duration);
  } else {
    std::this_thread::sleep_for(duration);
  }
}

void runBesideMainThread(std::function<void()> procedure) {
  if (MainThread* thread = MainThread::current()) {
    thread->runBeside(std::move(procedure));
  } else {
    procedure();
  }
}

void stopIfRequested() {
  if (MainThread* thread = MainThread::current()) {
    thread->stopIfRequested();
  }
}

} // namespace Quorvane
