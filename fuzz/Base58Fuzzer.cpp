// Base58 and address decoding. Each block has one text form, so what decodes must encode
// back to the same text; a decoded address must survive encoding and decoding again.

#include <cstdint>
#include <string>

#include "FuzzRecords.h"
#include "chain/AccountAddressText.h"
#include "common/Base58.h"

using namespace Quorvane::Fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string bytes;
  if (Common::Base58::decode(text, bytes)) {
    check(Common::Base58::encode(bytes) == text, "decoded text encodes back to itself");
  }
  uint64_t tag = 0;
  std::string payload;
  if (Quorvane::decodeAddress(text, tag, payload)) {
    uint64_t tagAgain = 0;
    std::string payloadAgain;
    check(Quorvane::decodeAddress(Quorvane::encodeAddress(tag, payload), tagAgain, payloadAgain),
          "an encoded address decodes");
    check(tagAgain == tag && payloadAgain == payload, "an address survives encoding");
  }
  return 0;
}
