// Addresses as users and peer lists give them: the strict dotted form and the address with a
// port. A strict address has one text form; a parsed port fits 16 bits.

#include <cstdint>
#include <stdexcept>
#include <string>

#include "FuzzRecords.h"
#include "common/StringTools.h"
#include "system/Ipv4Address.h"

using namespace Quorvane::Fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    System::Ipv4Address address(text);
    check(address.toDottedDecimal() == text, "a strict address has one text form");
    check(System::Ipv4Address(address.toDottedDecimal()) == address, "the text form reads back");
  } catch (const std::runtime_error&) {
  }

  uint32_t ip = 0;
  uint32_t port = 0;
  if (Common::parseIpAndPort(text, ip, port)) {
    check(port <= 65535, "a port fits 16 bits");
    uint32_t ipAgain = 0;
    uint32_t portAgain = 0;
    check(Common::parseIpAndPort(Common::ipAddressToText(ip) + ":" + std::to_string(port), ipAgain, portAgain),
          "a parsed address reads back");
    check(ipAgain == ip && portAgain == port, "a parsed address survives");
  }
  return 0;
}
