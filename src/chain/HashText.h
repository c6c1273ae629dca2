#pragma once

#include <string>

#include "common/StringTools.h"
#include "crypto/Hash.h"

namespace Quorvane {

// A hash as log lines and messages show it: lowercase hex of its bytes.
inline std::string hashText(const Crypto::Hash& hash) {
  return Common::toHex(hash.data, sizeof(hash.data));
}

} // namespace Quorvane
