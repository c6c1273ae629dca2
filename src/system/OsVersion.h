#pragma once

#include <string>

namespace Common {

// One line that names the running system for "os-version": the distribution's PRETTY_NAME
// from /etc/os-release, then the kernel's name, release and machine as uname reports them
// ("Debian GNU/Linux 12 (bookworm), Linux 6.1.0-18-amd64 x86_64"). Whichever part cannot be
// read is left out; empty when both fail. Any thread.
std::string osVersionString();

}
