#pragma once

#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace SystemTest {

// Puts the read end of a pipe in place of standard input for the object's lifetime; the
// test writes through `write` and ends the input with `closeInput`.
class StdinPipe {
public:
  StdinPipe() {
    savedStdin = dup(0);
    int ends[2] = {-1, -1};
    if (pipe(ends) == 0) {
      dup2(ends[0], 0);
      close(ends[0]);
      writeEnd = ends[1];
    }
  }

  ~StdinPipe() {
    closeInput();
    if (savedStdin != -1) {
      dup2(savedStdin, 0);
      close(savedStdin);
    }
  }

  StdinPipe(const StdinPipe&) = delete;
  StdinPipe& operator=(const StdinPipe&) = delete;

  bool ready() const { return savedStdin != -1 && writeEnd != -1; }

  bool write(const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
      ssize_t count = ::write(writeEnd, text.data() + done, text.size() - done);
      if (count <= 0) {
        return false;
      }
      done += static_cast<size_t>(count);
    }
    return true;
  }

  void closeInput() {
    if (writeEnd != -1) {
      close(writeEnd);
      writeEnd = -1;
    }
  }

  static bool stdinIsOpen() { return fcntl(0, F_GETFD) != -1; }

private:
  int savedStdin = -1;
  int writeEnd = -1;
};

}
