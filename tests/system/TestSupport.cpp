/*
 * Lets tests look at a process's eventfds from outside, through /proc, and wait on dispatcher
 * events with a time limit. A test takes eventDescriptors() before creating an object, finds the
 * descriptor that object opened with newEventDescriptor(), and reads its counter with
 * eventCount().
 */
#include "TestSupport.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "system/Dispatcher.h"
#include "system/Event.h"
#include "system/InterruptedException.h"
#include "system/SleepTimer.h"
#include "system/SpawnGroup.h"

namespace SystemTest {

std::set<int> eventDescriptors() {
  std::set<int> result;
  DIR* directory = opendir("/proc/self/fd");
  if (directory == nullptr) {
    throw std::runtime_error("cannot list /proc/self/fd");
  }

  while (dirent* entry = readdir(directory)) {
    if (entry->d_name[0] == '.') {
      continue;
    }

    std::string path = std::string("/proc/self/fd/") + entry->d_name;
    // Zero-filled and read one byte short, because readlink does not terminate the string.
    char target[64] = {};
    ssize_t length = readlink(path.c_str(), target, sizeof(target) - 1);
    if (length > 0 && std::strcmp(target, "anon_inode:[eventfd]") == 0) {
      result.insert(std::stoi(entry->d_name));
    }
  }

  closedir(directory);
  return result;
}

std::uint64_t eventCount(int descriptor) {
  std::ifstream info("/proc/self/fdinfo/" + std::to_string(descriptor));
  std::string line;
  while (std::getline(info, line)) {
    if (line.compare(0, 14, "eventfd-count:") == 0) {
      // The kernel prints this counter in hexadecimal, so "a" means 10; stoull skips the padding
      // in front.
      return std::stoull(line.substr(14), nullptr, 16);
    }
  }

  throw std::runtime_error("no eventfd-count for descriptor " + std::to_string(descriptor));
}

int newEventDescriptor(const std::set<int>& before) {
  std::set<int> after = eventDescriptors();
  int found = -1;
  for (int descriptor : after) {
    if (before.count(descriptor) == 0) {
      if (found != -1) {
        throw std::runtime_error("more than one new eventfd");
      }

      found = descriptor;
    }
  }

  if (found == -1) {
    throw std::runtime_error("no new eventfd");
  }

  return found;
}

Pipe::Pipe() {
  // Non-blocking mode is what lets drain() stop: on an empty pipe read() returns -1 instead of
  // waiting.
  if (pipe2(descriptors, O_NONBLOCK | O_CLOEXEC) == -1) {
    throw std::runtime_error("pipe2 failed");
  }
}

Pipe::~Pipe() {
  close(descriptors[0]);
  close(descriptors[1]);
}

void Pipe::put() {
  char byte = 'x';
  if (write(descriptors[1], &byte, 1) != 1) {
    throw std::runtime_error("pipe write failed");
  }
}

std::size_t Pipe::drain() {
  std::size_t total = 0;
  char buffer[256];
  for (;;) {
    ssize_t count = read(descriptors[0], buffer, sizeof(buffer));
    if (count <= 0) {
      return total;
    }

    total += static_cast<std::size_t>(count);
  }
}

bool waitWithin(System::Dispatcher& dispatcher, System::Event& event, std::chrono::milliseconds limit) {
  System::FiberContext* waiter = dispatcher.currentContext();
  bool expired = false;
  System::SpawnGroup watchdog(dispatcher);
  watchdog.spawn([&] {
    System::SleepTimer timer(dispatcher);
    timer.sleep(limit);
    expired = true;
    dispatcher.interruptContext(waiter);
  });

  try {
    event.wait();
  } catch (const System::InterruptedException&) {
    // An interruption that came before the limit was meant for the caller and is passed on.
    if (!expired) {
      throw;
    }
  }

  // The event may fire just as the limit runs out; the watchdog's interruption is then still
  // pending and would hit the caller's next wait.
  if (expired) {
    dispatcher.takeInterruptFlag();
  }

  return event.get();
}

}
