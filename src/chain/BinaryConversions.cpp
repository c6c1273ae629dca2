/*
 * Hashes a byte array as one length-prefixed string in a single fastHash call, so the bytes 0A 0B
 * are hashed as 02 0A 0B.
 */
#include "chain/BinaryConversions.h"

#include "common/StreamTools.h"

namespace Quorvane {

bool computeObjectHash(const BinaryArray& object, Crypto::Hash& out) {
  BinaryArray form;
  std::string length = Common::encodeVarintToString(object.size());
  form.reserve(length.size() + object.size());
  form.insert(form.end(), length.begin(), length.end());
  form.insert(form.end(), object.begin(), object.end());
  out = Crypto::fastHash(form.data(), form.size());
  return true;
}

} // namespace Quorvane
