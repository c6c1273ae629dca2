#pragma once

// The console wallet's main thread runs the whole dialogue, the wallet engine and every
// command on one dispatcher. Once the session runs, every wait of the dialogue (a pause, a
// typed line or key) is a wait on that dispatcher, and each of them is a point at which a stop
// request may be served: the stop path then runs on the main context, between two engine
// calls, never beside one.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace System {
class ConsoleInput;
class Dispatcher;
class FiberContext;
} // namespace System

namespace Quorvane {

// Where the dialogue's lines and keys come from. A read blocks its thread; stop() makes a
// waiting read and every later one end as at the end of input, where the source can (the
// standard input can, a stream cannot).
class ConsoleSource {
public:
  virtual ~ConsoleSource() = default;
  // False at the end of input.
  virtual bool readLine(std::string& line) = 0;
  // One byte, or std::char_traits<char>::eof() at the end of input.
  virtual int readChar() = 0;
  // Whether a read has met the end of input (or failed).
  virtual bool ended() const = 0;
  virtual void stop() = 0;
};

// std::cin, as the streams are set (tests give it a string of their own).
class StreamConsole : public ConsoleSource {
public:
  bool readLine(std::string& line) override;
  int readChar() override;
  bool ended() const override;
  void stop() override {}
};

// Descriptor 0 itself: a read still waiting when the program ends is cut short, so the program
// leaves in order while no key is pressed.
class StandardInputConsole : public ConsoleSource {
public:
  StandardInputConsole();
  ~StandardInputConsole() override;
  bool readLine(std::string& line) override;
  int readChar() override;
  bool ended() const override;
  void stop() override;

private:
  std::unique_ptr<System::ConsoleInput> input;
  std::atomic<bool> atEnd{false};
};

// The main thread of one session: its dispatcher, its console, the stop request with the path
// that serves it, and the threads that read the console beside it. main makes one on its
// stack; while it lives it is the calling thread's (current()). All but requestStop are for the
// main thread; the destructor cuts a read still waiting short and waits for its thread.
class MainThread {
public:
  // `endProgram` ends the process at once with the code; the save watchdog calls it when the
  // main thread is stuck in the save and cannot return.
  MainThread(System::Dispatcher& dispatcher, ConsoleSource& console, std::function<void(int)> endProgram);
  ~MainThread();
  MainThread(const MainThread&) = delete;
  MainThread& operator=(const MainThread&) = delete;

  // The one of the calling thread, or null.
  static MainThread* current();

  System::Dispatcher& dispatcher() { return mainDispatcher; }
  ConsoleSource& console() { return consoleSource; }
  void endProgram(int code) { programEnd(code); }

  // What a stop request runs on the main context; it does not return (the session's path throws
  // from the wait, and the session ends).
  void setStopPath(std::function<void()> path);
  // Any thread: the main context runs the stop path at once when it is in one of the waits
  // below, or else as soon as it comes to the next one.
  void requestStop();
  bool stopRequested() const { return stopping.load(); }
  // Runs the stop path when a stop was requested; otherwise returns.
  void stopIfRequested();

  // Sleeps on the dispatcher's timer.
  void pause(std::chrono::milliseconds duration);
  // Runs a blocking procedure (a read of the console) on a thread of its own while the main
  // context waits on the dispatcher. The procedure's exception reaches the caller. When the
  // wait is left by the stop path, the console is cut and the thread is waited for first, as
  // the procedure may refer to the caller's frame.
  void runBeside(std::function<void()> procedure);
  // A reader thread whose results the caller shares with it by value (it may outlive the
  // caller's frame); waited for by the destructor.
  void startReader(std::function<void()> procedure);

private:
  class StopPoint;

  System::Dispatcher& mainDispatcher;
  ConsoleSource& consoleSource;
  std::function<void(int)> programEnd;
  MainThread* previous;
  std::atomic<bool> stopping{false};
  std::mutex stopPathLock;
  std::function<void()> stopPath;
  // The main context while it is in one of the waits at which a stop may be served. Read and
  // written on the dispatcher's thread only; shared with the interruptions a stop request sends,
  // which may run after this object is gone.
  std::shared_ptr<System::FiberContext*> waitingContext = std::make_shared<System::FiberContext*>(nullptr);
  struct Reader {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  std::vector<Reader> readers;
};

// The calling thread's main dispatcher, or null when none is set.
System::Dispatcher* mainDispatcher();
// The console of the calling thread's MainThread; without one, std::cin (a StreamConsole).
ConsoleSource& currentConsole();
// Through the calling thread's MainThread when there is one; else on the calling thread itself
// (a plain sleep, the procedure run in place, no stop to serve).
void pauseMainThread(std::chrono::milliseconds duration);
void runBesideMainThread(std::function<void()> procedure);
void stopIfRequested();

} // namespace Quorvane
