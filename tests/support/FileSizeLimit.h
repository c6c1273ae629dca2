#pragma once

#include <csignal>

#include <sys/resource.h>

namespace Tests {

// While it lives, this process may make no file longer than the given size: the system
// refuses such writes as it refuses them on a full disk, and takes them again afterwards.
// Keep it short: it holds for every file the process writes.
class FileSizeLimit {
public:
  explicit FileSizeLimit(rlim_t bytes) {
    oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &old);
    rlimit limited = old;
    limited.rlim_cur = bytes;
    set = ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
  }

  // False when the limit could not be set; nothing is refused then.
  bool isSet() const { return set; }

private:
  rlimit old{};
  void (*oldHandler)(int) = SIG_DFL;
  bool set = false;
};

}
