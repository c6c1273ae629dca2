#pragma once

#include <exception>

namespace System {

// Thrown by every interruptible wait of a context that has been interrupted; carries nothing else.
class InterruptedException : public std::exception {
public:
  const char* what() const noexcept override { return "interrupted"; }
};

}
