#pragma once

#include <array>
#include <cstddef>
#include <streambuf>

namespace System {

class TcpConnection;

// A standard stream buffer over a TcpConnection, so that HTTP messages can be read and
// written with std::istream and std::ostream. Reads take up to 4096 bytes at a time; writes
// leave in blocks of up to 1024 bytes, when the buffer is full, on sync and on destruction.
// A failing connection ends the stream (end-of-file on reads, failure on writes) instead of
// throwing. An interruption does the same but is not swallowed: it stays pending on the
// context, so that its next interruptible wait throws InterruptedException. Unsent bytes are
// kept for the next sync. Used on the connection's dispatcher thread only.
class TcpStreambuf : public std::streambuf {
public:
  explicit TcpStreambuf(TcpConnection& connection);
  TcpStreambuf(const TcpStreambuf&) = delete;
  TcpStreambuf& operator=(const TcpStreambuf&) = delete;
  // Sends what is buffered, insisting until all of it has gone or the connection fails.
  ~TcpStreambuf() override;

protected:
  // Open to derived buffers that watch the bytes arriving.
  int_type underflow() override;

private:
  TcpConnection& connection;
  std::array<char, 4096> readBuffer;
  std::array<char, 1024> writeBuffer;

  int_type overflow(int_type character) override;
  int sync() override;

  // Writes the buffered bytes once, or, insisting, until all are written. Without insisting,
  // what was not written moves to the front of the buffer. Returns false on failure.
  bool dumpBuffer(bool insist);
};

}
