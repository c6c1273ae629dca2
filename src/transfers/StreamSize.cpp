/*
 * Measures the unread part of a stream by seeking to its end and back, and answers with the
 * unknown size when a position cannot be read or restored.
 */
#include "transfers/StreamSize.h"

#include "chain/BoundedInputStream.h"

namespace Quorvane {

uint64_t remainingStreamBytes(std::istream& in) {
  if (!in.good()) {
    return BoundedInputStream::UNKNOWN_SIZE;
  }
  std::istream::pos_type position = in.tellg();
  if (position == std::istream::pos_type(-1)) {
    in.clear();
    return BoundedInputStream::UNKNOWN_SIZE;
  }
  in.seekg(0, std::ios::end);
  std::istream::pos_type end = in.tellg();
  // Cleared before seeking back, because seekg does not move a stream whose fail bit is set.
  in.clear();
  in.seekg(position);
  if (end == std::istream::pos_type(-1) || end < position || !in.good()) {
    in.clear();
    in.seekg(position);
    return BoundedInputStream::UNKNOWN_SIZE;
  }
  return static_cast<uint64_t>(end - position);
}

} // namespace Quorvane
