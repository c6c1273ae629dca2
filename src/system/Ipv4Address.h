#pragma once

#include <cstdint>
#include <string>

namespace System {

// An IPv4 address as a plain value in host order: the first octet of the dotted form is the
// most significant byte.
class Ipv4Address {
public:
  explicit Ipv4Address(std::uint32_t value);
  // Strict dotted decimal: four octets 0-255 without leading zeros, nothing before or after.
  // Throws std::runtime_error "Unable to read value from string" for a malformed octet and
  // "Invalid Ipv4 address string" for a malformed structure.
  explicit Ipv4Address(const std::string& dottedDecimal);

  std::uint32_t getValue() const { return value; }

  bool operator==(const Ipv4Address& other) const { return value == other.value; }
  bool operator!=(const Ipv4Address& other) const { return value != other.value; }

  std::string toDottedDecimal() const;
  // 127.0.0.0/8.
  bool isLoopback() const;
  // 10.0.0.0/8, 172.16.0.0/12 and 192.168.0.0/16.
  bool isPrivate() const;

private:
  std::uint32_t value;

  // Reads one octet at `position`, advancing it past the digits read.
  static std::uint8_t readOctet(const std::string& text, std::size_t& position);
};

}
