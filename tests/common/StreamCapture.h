#pragma once

#include <ostream>
#include <sstream>
#include <string>

namespace Tests {

// Redirects a standard stream (std::cout, std::cerr) into a string for the lifetime of the
// object.
class StreamCapture {
public:
  explicit StreamCapture(std::ostream& stream) : stream(stream), original(stream.rdbuf(captured.rdbuf())) {}

  ~StreamCapture() { stream.rdbuf(original); }

  StreamCapture(const StreamCapture&) = delete;
  StreamCapture& operator=(const StreamCapture&) = delete;

  std::string text() const { return captured.str(); }

private:
  std::ostream& stream;
  std::ostringstream captured;
  std::streambuf* original;
};

}
