#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "system/BlockingQueue.h"
#include "system/ConsoleInput.h"

namespace Common {

// Reads standard input on a thread of its own, at most one line ahead of the consumer.
// start and getline belong to one consuming thread; stop may come from any thread but the
// reader's own, any number of times. Once stopped, it stays stopped.
class AsyncConsoleReader {
public:
  AsyncConsoleReader();
  ~AsyncConsoleReader();

  AsyncConsoleReader(const AsyncConsoleReader&) = delete;
  AsyncConsoleReader& operator=(const AsyncConsoleReader&) = delete;

  void start();
  // Waits for the next line; false once the reader has been stopped and no line is left.
  // After the end of input it waits until stop.
  bool getline(std::string& line);
  // True before start and after stop.
  bool stopped() const;
  // Ends the reader thread, even while it waits for input, and joins it. Standard input
  // stays open.
  void stop();

private:
  void consoleThread();

  std::atomic<bool> stopFlag;
  std::thread readerThread;
  System::BlockingQueue<std::string> queue;
  System::ConsoleInput input;
};

}
