/*
 * Runs a text console: lines from the reader are trimmed, split into words and dispatched to the
 * handler registered under the first word. The loop runs either on its own thread or inside start.
 * Stopping has two halves: requestStop ends the input, which ends the loop, and wait joins the
 * command thread.
 */
#include "daemon/ConsoleHandler.h"

#include <iomanip>
#include <iostream>
#include <sstream>
#include <system_error>

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/algorithm/string/trim.hpp>

#include "common/ConsoleTools.h"

namespace Common {

ConsoleHandler::ConsoleHandler() : commandThreadId(std::thread::id()), promptColor(Logging::TextColor::DEFAULT) {
}

ConsoleHandler::~ConsoleHandler() {
  stop();
}

void ConsoleHandler::setHandler(const std::string& command, const Handler& handler, const std::string& usage) {
  // Registering a command again replaces its handler and usage text.
  handlers[command] = std::make_pair(handler, usage);
}

void ConsoleHandler::start(bool startThread, const std::string& prompt, Logging::TextColor promptColor) {
  this->prompt = prompt;
  this->promptColor = promptColor;
  // Must come before the loop: until the reader is started it reports itself stopped, and
  // handlerThread would return at once.
  reader.start();
  if (startThread) {
    // The thread records itself: its first command may run before this assignment is done.
    commandThread = std::thread([this] {
      commandThreadId = std::this_thread::get_id();
      handlerThread();
    });
  } else {
    // Without a thread of its own, start returns only when the loop ends.
    handlerThread();
  }
}

void ConsoleHandler::requestStop() {
  reader.stop();
}

void ConsoleHandler::wait() {
  try {
    // Joining itself would never return; the thread ends by itself after its command.
    if (std::this_thread::get_id() == commandThreadId.load()) {
      // Caught below, so the caller sees a message on standard error instead of an exception.
      throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
    }

    // Concurrent callers take turns; whoever comes after the join finds the thread no longer
    // joinable.
    std::lock_guard<std::mutex> lock(joinLock);
    if (commandThread.joinable()) {
      commandThread.join();
    }
  } catch (const std::exception& e) {
    std::cerr << "Exception in ConsoleHandler::wait - " << e.what() << std::endl;
  }
}

void ConsoleHandler::stop() {
  requestStop();
  wait();
}

std::string ConsoleHandler::getUsage() const {
  if (handlers.empty()) {
    return std::string();
  }

  size_t width = 0;
  for (const auto& entry : handlers) {
    width = std::max(width, entry.first.size());
  }

  std::ostringstream usage;
  for (const auto& entry : handlers) {
    // Pads names to a common column: if the longest has 6 characters, the usage texts begin after
    // 9.
    usage << std::left << std::setw(static_cast<int>(width + 3)) << entry.first << entry.second.second << '\n';
  }

  return usage.str();
}

void ConsoleHandler::handleCommand(const std::string& line) {
  std::vector<std::string> words;
  // Compressing adjacent separators keeps repeated spaces from producing empty arguments between
  // words.
  boost::split(words, line, boost::is_any_of(" "), boost::token_compress_on);
  runCommand(words);
}

bool ConsoleHandler::runCommand(const std::vector<std::string>& words) {
  if (words.empty()) {
    return false;
  }

  auto entry = handlers.find(words.front());
  if (entry == handlers.end()) {
    std::cout << "Unknown command: " << words.front() << std::endl;
    return false;
  }

  std::vector<std::string> arguments(words.begin() + 1, words.end());
  entry->second.first(arguments);
  return true;
}

void ConsoleHandler::handlerThread() {
  while (!reader.stopped()) {
    try {
      if (!prompt.empty()) {
        if (promptColor != Logging::TextColor::DEFAULT) {
          setConsoleColor(promptColor);
        }

        std::cout << prompt;
        std::cout.flush();
        if (promptColor != Logging::TextColor::DEFAULT) {
          setConsoleColor(Logging::TextColor::DEFAULT);
        }
      }

      std::string line;
      // False means the reader was stopped and its queue is drained, so the loop ends.
      if (!reader.getline(line)) {
        break;
      }

      // A leading space would otherwise make the first word empty, and the command lookup would
      // use that.
      boost::algorithm::trim(line, std::locale::classic());
      if (!line.empty()) {
        handleCommand(line);
      }
    } catch (const std::exception&) {
      // A failing command must not end the console.
    } catch (...) {
    }
  }
}

}
