#pragma once

#include <atomic>
#include <string>

namespace System {

// Reads standard input (descriptor 0) line by line for one reading thread, and lets any other
// thread end a read that is waiting, at once, without closing descriptor 0: a closed
// descriptor 0 would be handed to the next file the process opens, which would then be read
// as console input. The reader waits in poll() on descriptor 0 and on an eventfd that stop()
// writes.
//
// A line longer than MAX_LINE_LENGTH bytes is cut there; the rest of it, up to its line
// feed, is skipped, so a hostile input costs bounded memory.
class ConsoleInput {
public:
  static constexpr size_t MAX_LINE_LENGTH = 65536;

  // Throws std::runtime_error when the eventfd cannot be made.
  ConsoleInput();
  ~ConsoleInput();

  ConsoleInput(const ConsoleInput&) = delete;
  ConsoleInput& operator=(const ConsoleInput&) = delete;

  // The next line without its line feed (a final line without one counts too). False at the
  // end of input, on a read error (EIO for a background process, for example) and once
  // stop() was called; after false every later call is false as well. One thread at a time.
  bool readLine(std::string& line);
  // The next byte as it arrives, without waiting for the end of its line (a terminal without
  // line editing sends each key at once); the line feed is a byte of its own. False as for
  // readLine. Reads of lines and of bytes may follow each other.
  bool readByte(char& byte);

  // Makes the waiting and every later readLine return false. Any thread, any number of times.
  void stop();
  bool isStopped() const;

private:
  enum class Fill { DATA, END };

  Fill fill();
  // While skippingTail, drops the pending bytes up to and with the cut line's line feed.
  void dropCutTail();

  int stopEvent;
  std::atomic<bool> stopped;
  bool ended;
  // The line in hand was cut; its bytes up to the next line feed are dropped.
  bool skippingTail;
  std::string pending;
};

}
