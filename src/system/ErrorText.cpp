#include "system/ErrorText.h"

#include <cerrno>
#include <cstring>

namespace System {

std::string errorText(int errorNumber) {
  char buffer[256];
  // The GNU strerror_r returns either its own static text or the buffer.
  const char* message = strerror_r(errorNumber, buffer, sizeof(buffer));
  return "result=" + std::to_string(errorNumber) + ", " + message;
}

std::string lastErrorText() {
  return errorText(errno);
}

}
