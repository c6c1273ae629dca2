#pragma once

#include <stdexcept>

namespace Quorvane {

// A write of the chain's block files or database that the system refused (a full disk, a
// failing device). Unlike a block that breaks a rule, it is the node's own fault: the chain
// can no longer be stored, so the core stores nothing more and the node stops.
class StorageWriteError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

} // namespace Quorvane
