/*
 * Sets SIGPIPE to ignored for the whole process, so such writes return EPIPE.
 */
#include "system/BrokenPipe.h"

#include <csignal>

namespace System {

void ignoreBrokenPipe() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  sigaction(SIGPIPE, &action, nullptr);
}

}
