// Hex text from users and peers: every form of fromHex and hexToHash. What decodes must
// encode back to the same digits (in lower case), and the forms must agree.

#include <cctype>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "FuzzRecords.h"
#include "chain/TransactionUtils.h"
#include "common/StringTools.h"

using namespace Quorvane;
using namespace Quorvane::Fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string lower = text;
  for (char& c : lower) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }

  std::vector<uint8_t> bytes;
  const bool decoded = Common::fromHex(text, bytes);
  if (decoded) {
    check(Common::toHex(bytes.data(), bytes.size()) == lower, "decoded hex encodes back");
  }

  bool thrown = false;
  try {
    check(Common::fromHex(text) == bytes, "the throwing form agrees");
  } catch (const std::runtime_error&) {
    thrown = true;
  }
  check(thrown != decoded, "the throwing form refuses what the bool form refuses");

  uint8_t buffer[32];
  size_t written = 0;
  const bool intoBuffer = Common::fromHex(text, buffer, sizeof(buffer), written);
  check(intoBuffer == (decoded && bytes.size() <= sizeof(buffer)), "the buffer form agrees");

  Crypto::Hash hash;
  if (hexToHash(text, hash)) {
    check(decoded && bytes.size() == 32, "a hash is 32 bytes of hex");
    check(Common::toHex(hash.data, sizeof(hash.data)) == lower, "a hash encodes back");
  } else {
    check(!decoded || bytes.size() != 32, "32 bytes of hex are a hash");
  }
  return 0;
}
