#pragma once

#include <cstdint>
#include <string>
#include <system_error>

namespace System {

// The bytes an unprivileged process may still write on the file system that holds `path`
// (a file or a folder that exists). On failure `error` carries the system's reason and the
// result is 0.
uint64_t availableDiskSpace(const std::string& path, std::error_code& error);

}
