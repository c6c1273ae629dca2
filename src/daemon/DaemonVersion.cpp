/*
 * Composes the version texts; a build that defines no VASTRELON_BUILD_ID shows "unknown" in the
 * parentheses.
 */
#include "daemon/DaemonVersion.h"

#ifndef VASTRELON_BUILD_ID
#define VASTRELON_BUILD_ID "unknown"
#endif

namespace Quorvane {

std::string daemonVersionText() {
  return std::string("0.4.5.1308 (") + VASTRELON_BUILD_ID + ")";
}

std::string daemonVersionLine() {
  return "Vastrelon v" + daemonVersionText();
}

}
