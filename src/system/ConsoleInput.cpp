/*
 * Both readers loop over one buffer, pending: they take what it already holds and call fill only
 * when that is not enough, so bytes left by one reader serve the other. fill blocks in poll until
 * descriptor 0 or the eventfd is ready, then appends at most one chunk. stop sets the flag before
 * it writes the eventfd, so a reader woken by it finds the flag set.
 */
#include "system/ConsoleInput.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <stdexcept>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "system/ErrorText.h"

namespace System {

namespace {

constexpr size_t READ_CHUNK = 4096;

}

ConsoleInput::ConsoleInput() : stopped(false), ended(false), skippingTail(false) {
  stopEvent = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stopEvent == -1) {
    throw std::runtime_error("ConsoleInput::ConsoleInput, eventfd failed, " + lastErrorText());
  }
}

ConsoleInput::~ConsoleInput() {
  close(stopEvent);
}

bool ConsoleInput::readLine(std::string& line) {
  for (;;) {
    if (stopped.load()) {
      return false;
    }

    dropCutTail();
    size_t lineEnd = pending.find('\n');
    if (lineEnd != std::string::npos) {
      // The line feed can lie past the limit: 65,535 bytes held plus a chunk of 4,096 may put it
      // at index 69,000. The line is then cut to 65,536 bytes, while the erase still removes all
      // 69,001.
      line.assign(pending, 0, std::min(lineEnd, MAX_LINE_LENGTH));
      pending.erase(0, lineEnd + 1);
      return true;
    }

    if (pending.size() >= MAX_LINE_LENGTH) {
      // The cut line goes out now; the rest of it is dropped as it arrives.
      line.assign(pending, 0, MAX_LINE_LENGTH);
      // No line feed is in pending here, so the bytes beyond the cut belong to the same line and
      // can go.
      pending.clear();
      skippingTail = true;
      return true;
    }

    if (ended || fill() == Fill::END) {
      ended = true;
      if (pending.empty()) {
        return false;
      }

      line.swap(pending);
      pending.clear();
      return true;
    }
  }
}

bool ConsoleInput::readByte(char& byte) {
  for (;;) {
    if (stopped.load()) {
      return false;
    }

    dropCutTail();
    if (!pending.empty()) {
      byte = pending.front();
      pending.erase(0, 1);
      return true;
    }

    if (ended) {
      return false;
    }
    if (fill() == Fill::END) {
      ended = true;
    }
  }
}

void ConsoleInput::dropCutTail() {
  if (!skippingTail) {
    return;
  }

  size_t lineEnd = pending.find('\n');
  if (lineEnd == std::string::npos) {
    pending.clear();
    return;
  }

  pending.erase(0, lineEnd + 1);
  skippingTail = false;
}

ConsoleInput::Fill ConsoleInput::fill() {
  for (;;) {
    struct pollfd waits[2] = {{0, POLLIN, 0}, {stopEvent, POLLIN, 0}};
    int ready = poll(waits, 2, -1);
    if (ready == -1) {
      if (errno == EINTR) {
        continue;
      }

      return Fill::END;
    }

    if (waits[1].revents != 0 || stopped.load()) {
      return Fill::END;
    }

    // A closed descriptor 0 reports POLLNVAL at once on every poll, so retrying would spin.
    if ((waits[0].revents & POLLNVAL) != 0) {
      return Fill::END;
    }

    if (waits[0].revents == 0) {
      continue;
    }

    char buffer[READ_CHUNK];
    // POLLHUP and POLLERR without POLLIN get here too; the read then yields leftover bytes, zero
    // or the error.
    ssize_t count = read(0, buffer, sizeof(buffer));
    if (count > 0) {
      pending.append(buffer, static_cast<size_t>(count));
      return Fill::DATA;
    }

    if (count == -1 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
      continue;
    }

    // End of input, or an error such as EIO for a process in the background.
    return Fill::END;
  }
}

void ConsoleInput::stop() {
  if (stopped.exchange(true)) {
    return;
  }

  uint64_t one = 1;
  // The counter cannot overflow from one write, and a failed write leaves the flag, which
  // every wait checks when it wakes.
  ssize_t written = write(stopEvent, &one, sizeof(one));
  (void)written;
}

bool ConsoleInput::isStopped() const {
  return stopped.load();
}

}
