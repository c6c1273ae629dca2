/*
 * Bridges the blocking getaddrinfo call to the dispatcher through an eventfd. resolve registers
 * the descriptor with the poller, starts a detached thread on a shared Lookup and waits for the
 * descriptor to become readable. The thread stores addresses or a failure text under the mutex and
 * then writes to the eventfd, after which resolve reads the result under the same mutex.
 */
#include "system/Ipv4Resolver.h"

#include <cerrno>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include <netdb.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/ScopeGuard.h"
#include "system/Dispatcher.h"
#include "system/ErrorText.h"
#include "system/InterruptedException.h"
#include "system/internal/Poller.h"

namespace System {

namespace {

// Shared by the waiting context and the lookup thread; whichever lets go last frees it, so an
// abandoned lookup still has somewhere to put its answer.
struct Lookup {
  std::string host;
  // Written once by the lookup thread when it is done.
  int doneDescriptor = -1;
  std::mutex mutex;
  std::vector<std::uint32_t> addresses;
  std::string failure;

  // Runs when the last owner lets go, so the descriptor number cannot be closed and reused while
  // the lookup thread still has to write to it.
  ~Lookup() {
    if (doneDescriptor != -1) {
      close(doneDescriptor);
    }
  }

  void run() {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* list = nullptr;
    int result = getaddrinfo(host.c_str(), nullptr, &hints, &list);
    std::lock_guard<std::mutex> lock(mutex);
    if (result != 0) {
      // EAI_SYSTEM only says that errno holds the cause; the other codes are described by
      // gai_strerror.
      failure =
          result == EAI_SYSTEM ? errorText(errno) : "result=" + std::to_string(result) + ", " + gai_strerror(result);
      return;
    }

    for (addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
      if (entry->ai_family == AF_INET && entry->ai_addrlen >= sizeof(sockaddr_in)) {
        // The socket address is in network order, while Ipv4Address expects host order.
        addresses.push_back(ntohl(reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr.s_addr));
      }
    }

    freeaddrinfo(list);
  }

  // Called after run has released the mutex, so the woken context does not find it held. A write
  // broken off by a signal is repeated, or the waiter would stay parked.
  void signalDone() {
    std::uint64_t one = 1;
    while (write(doneDescriptor, &one, sizeof(one)) == -1 && errno == EINTR) {
    }
  }
};

}

Ipv4Resolver::Ipv4Resolver(Dispatcher& dispatcher) : dispatcher(&dispatcher) {
}

Ipv4Address Ipv4Resolver::resolve(const std::string& host) {
  if (dispatcher->takeInterruptFlag()) {
    throw InterruptedException();
  }

  auto lookup = std::make_shared<Lookup>();
  lookup->host = host;
  lookup->doneDescriptor = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (lookup->doneDescriptor == -1) {
    throw std::runtime_error("Ipv4Resolver::resolve, eventfd failed, " + lastErrorText());
  }

  Poller& poller = dispatcher->getPoller();
  std::error_code added = poller.addDescriptor(lookup->doneDescriptor);
  if (added) {
    throw std::runtime_error("Ipv4Resolver::resolve, epoll_ctl failed, " + errorText(added.value()));
  }

  // Declared after `lookup`, so it runs first on the way out, while this function's reference
  // still keeps the descriptor open.
  Common::ScopeGuard withdraw([&] { poller.removeDescriptor(lookup->doneDescriptor); });
  std::thread([lookup] {
    lookup->run();
    lookup->signalDone();
  }).detach();

  // The read comes before the wait because the poller drops an edge that nobody waits for. EAGAIN
  // means the lookup is still running; EINTR simply tries again.
  for (;;) {
    std::uint64_t count;
    if (read(lookup->doneDescriptor, &count, sizeof(count)) == static_cast<ssize_t>(sizeof(count))) {
      break;
    }

    if (errno != EAGAIN && errno != EINTR) {
      throw std::runtime_error("Ipv4Resolver::resolve, read failed, " + lastErrorText());
    }

    if (errno == EAGAIN) {
      waitForDescriptor(*dispatcher, lookup->doneDescriptor, Readiness::Readable);
    }
  }

  std::lock_guard<std::mutex> lock(lookup->mutex);
  if (!lookup->failure.empty()) {
    throw std::runtime_error("Ipv4Resolver::resolve, getaddrinfo failed, " + lookup->failure);
  }

  if (lookup->addresses.empty()) {
    throw std::runtime_error("Ipv4Resolver::resolve, getaddrinfo failed, no IPv4 address");
  }

  std::mt19937 generator{std::random_device()()};
  // Both bounds are inclusive: three addresses give an index from 0 to 2. The check for an empty
  // list keeps size() - 1 from wrapping around.
  std::uniform_int_distribution<std::size_t> index(0, lookup->addresses.size() - 1);
  return Ipv4Address(lookup->addresses[index(generator)]);
}

}
