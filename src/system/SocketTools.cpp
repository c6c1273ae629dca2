#include "system/internal/SocketTools.h"

#include <cerrno>

#include <unistd.h>

#include "system/Dispatcher.h"
#include "system/ErrorText.h"
#include "system/internal/Poller.h"

namespace System {

sockaddr_in socketAddress(std::uint32_t address, std::uint16_t port) {
  sockaddr_in result{};
  result.sin_family = AF_INET;
  result.sin_addr.s_addr = htonl(address);
  result.sin_port = htons(port);
  return result;
}

void closeSocket(Dispatcher& dispatcher, int descriptor) {
  dispatcher.getPoller().removeDescriptor(descriptor);
  ::close(descriptor);
}

std::string closeSocketReporting(Dispatcher& dispatcher, int descriptor) {
  dispatcher.getPoller().removeDescriptor(descriptor);
  // Linux releases the descriptor even when close reports an error (EINTR included), so it
  // is never closed twice.
  if (::close(descriptor) == -1) {
    return lastErrorText();
  }

  return std::string();
}

}
