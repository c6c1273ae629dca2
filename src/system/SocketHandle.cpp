#include "system/internal/SocketHandle.h"

#include <stdexcept>
#include <string>

#include <unistd.h>

#include "system/Dispatcher.h"
#include "system/ErrorText.h"
#include "system/internal/Poller.h"

namespace System {

SocketHandle::SocketHandle(SocketHandle&& other) noexcept : dispatcher(other.dispatcher), descriptor(other.descriptor) {
  other.dispatcher = nullptr;
  other.descriptor = -1;
}

SocketHandle::~SocketHandle() {
  if (dispatcher != nullptr) {
    dispatcher->getPoller().removeDescriptor(descriptor);
    ::close(descriptor);
  }
}

void SocketHandle::takeOver(SocketHandle&& other, const char* owner) {
  if (this == &other) {
    return;
  }

  if (dispatcher != nullptr) {
    dispatcher->getPoller().removeDescriptor(descriptor);
    int result = ::close(descriptor);
    dispatcher = nullptr;
    // Linux releases the descriptor even when close reports an error, so it is never closed
    // twice.
    descriptor = -1;
    if (result == -1) {
      throw std::runtime_error(std::string(owner) + ", close failed, " + lastErrorText());
    }
  }

  dispatcher = other.dispatcher;
  descriptor = other.descriptor;
  other.dispatcher = nullptr;
  other.descriptor = -1;
}

}
