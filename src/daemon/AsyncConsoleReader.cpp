/*
 * Moves blocking console reads to a separate thread, which hands lines to the consumer through a
 * bounded queue.
 */
#include "daemon/AsyncConsoleReader.h"

namespace Common {

AsyncConsoleReader::AsyncConsoleReader() : stopFlag(true), queue(1) {
}

AsyncConsoleReader::~AsyncConsoleReader() {
  stop();
}

void AsyncConsoleReader::start() {
  stopFlag = false;
  readerThread = std::thread(&AsyncConsoleReader::consoleThread, this);
}

bool AsyncConsoleReader::getline(std::string& line) {
  return queue.pop(line);
}

bool AsyncConsoleReader::stopped() const {
  return stopFlag.load();
}

void AsyncConsoleReader::stop() {
  // The flag starts out true, so stopping a reader that was never started does nothing.
  if (stopFlag.exchange(true)) {
    return;
  }

  // The thread may be waiting in push or in readLine; both must be released before the join.
  queue.close();
  input.stop();
  if (readerThread.joinable()) {
    readerThread.join();
  }
}

void AsyncConsoleReader::consoleThread() {
  std::string line;
  while (!stopFlag.load()) {
    // The end of input ends only this thread: the node goes on without its console.
    if (!input.readLine(line)) {
      return;
    }

    if (!queue.push(std::move(line))) {
      return;
    }
  }
}

}
