#pragma once

#include <string>

namespace System {

// Copies a file byte for byte to a new file (replacing one of that name) that only its owner
// may read, and flushes it to disk before returning. Throws std::runtime_error "cannot read "
// and the source, or std::system_error "cannot create ", "cannot write " or "cannot flush "
// and the target.
void copyFilePrivately(const std::string& from, const std::string& to);

} // namespace System
