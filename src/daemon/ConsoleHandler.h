#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "daemon/AsyncConsoleReader.h"
#include "logging/ILogger.h"

namespace Common {

// The operator's console: a table of command words with their handlers and usage texts,
// lines read from standard input on a reader thread and run one at a time on a command
// thread. Register handlers before start. stop may be called from any thread and any number
// of times; a handler may call requestStop (not stop) to end the console after it returns.
class ConsoleHandler {
public:
  using Handler = std::function<bool(const std::vector<std::string>&)>;

  ConsoleHandler();
  ~ConsoleHandler();

  ConsoleHandler(const ConsoleHandler&) = delete;
  ConsoleHandler& operator=(const ConsoleHandler&) = delete;

  void setHandler(const std::string& command, const Handler& handler, const std::string& usage);

  // Starts reading; the commands run on a thread of their own when `startThread` is set,
  // otherwise on the calling thread until the console stops.
  void start(bool startThread = true, const std::string& prompt = "",
             Logging::TextColor promptColor = Logging::TextColor::DEFAULT);
  // Stops the reader: the command thread ends once the command it runs, if any, returns.
  void requestStop();
  // Joins the command thread; a call from the command thread itself reports the error on
  // standard error and returns.
  void wait();
  void stop();

  // One line per command in word order: the word padded to the longest word plus 3, then
  // its usage text. Empty without commands.
  std::string getUsage() const;

  // Splits the line at blanks (runs of blanks count as one) and runs it.
  virtual void handleCommand(const std::string& line);
  // Runs the command named by the first word with the others as its arguments. False for no
  // words or an unknown command ("Unknown command: " on standard output).
  bool runCommand(const std::vector<std::string>& words);

private:
  void handlerThread();

  std::thread commandThread;
  std::atomic<std::thread::id> commandThreadId;
  // Serializes joins of the command thread from several stopping threads.
  std::mutex joinLock;
  std::string prompt;
  Logging::TextColor promptColor;
  std::map<std::string, std::pair<Handler, std::string>> handlers;
  AsyncConsoleReader reader;
};

}
