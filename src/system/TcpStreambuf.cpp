#include "system/TcpStreambuf.h"

#include <cstdint>
#include <cstring>
#include <exception>

#include "system/Dispatcher.h"
#include "system/InterruptedException.h"
#include "system/TcpConnection.h"

namespace System {

TcpStreambuf::TcpStreambuf(TcpConnection& connection) : connection(connection) {
  setg(readBuffer.data(), readBuffer.data(), readBuffer.data());
  setp(writeBuffer.data(), writeBuffer.data() + writeBuffer.size());
}

TcpStreambuf::~TcpStreambuf() {
  dumpBuffer(true);
}

TcpStreambuf::int_type TcpStreambuf::overflow(int_type character) {
  if (traits_type::eq_int_type(character, traits_type::eof())) {
    return traits_type::eof();
  }

  if (pptr() == epptr() && !dumpBuffer(false)) {
    return traits_type::eof();
  }

  *pptr() = traits_type::to_char_type(character);
  pbump(1);
  return character;
}

int TcpStreambuf::sync() {
  return dumpBuffer(true) ? 0 : -1;
}

TcpStreambuf::int_type TcpStreambuf::underflow() {
  if (gptr() < egptr()) {
    return traits_type::to_int_type(*gptr());
  }

  std::size_t received;
  try {
    received = connection.read(reinterpret_cast<std::uint8_t*>(readBuffer.data()), readBuffer.size());
  } catch (const InterruptedException&) {
    // A stream can only report end-of-file; the caller learns of the interruption at its
    // next wait.
    connection.handle.dispatcher->interruptCurrent();
    return traits_type::eof();
  } catch (const std::exception&) {
    return traits_type::eof();
  }

  if (received == 0) {
    return traits_type::eof();
  }

  setg(readBuffer.data(), readBuffer.data(), readBuffer.data() + received);
  return traits_type::to_int_type(*gptr());
}

bool TcpStreambuf::dumpBuffer(bool insist) {
  std::size_t count = static_cast<std::size_t>(pptr() - pbase());
  std::size_t written = 0;
  bool failed = false;
  try {
    while (written < count) {
      written += connection.write(reinterpret_cast<const std::uint8_t*>(pbase()) + written, count - written);
      if (!insist) {
        break;
      }
    }
  } catch (const InterruptedException&) {
    connection.handle.dispatcher->interruptCurrent();
    failed = true;
  } catch (const std::exception&) {
    failed = true;
  }

  if (written != 0) {
    // Whatever did not go out stays, in order, for the next attempt.
    std::memmove(writeBuffer.data(), writeBuffer.data() + written, count - written);
    setp(writeBuffer.data(), writeBuffer.data() + writeBuffer.size());
    pbump(static_cast<int>(count - written));
  }

  return !failed;
}

}
