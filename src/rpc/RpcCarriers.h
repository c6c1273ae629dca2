#pragma once

// How the node RPC's records travel: as a key-value binary body (".bin" URLs), as a JSON
// body, and as JSON-RPC "params" and "result" (http/JsonRpc.h).

#include <exception>
#include <string>

#include "chain/JsonInputValueSerializer.h"
#include "chain/JsonOutputStreamSerializer.h"
#include "chain/KVBinaryInputStreamSerializer.h"
#include "chain/KVBinaryOutputStreamSerializer.h"
#include "common/JsonValue.h"
#include "common/MemoryInputStream.h"
#include "common/StringOutputStream.h"
#include "http/JsonRpc.h"

namespace Quorvane {

// False when the body is no key-value binary storage of the record (an empty body included);
// the record may then be partly filled.
template <typename Record> bool loadFromBinaryKeyValue(Record& record, const std::string& body) {
  try {
    Common::MemoryInputStream stream(body.data(), body.size());
    KVBinaryInputStreamSerializer serializer(stream, body.size());
    serialize(record, serializer);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

template <typename Record> std::string storeToBinaryKeyValue(const Record& record) {
  KVBinaryOutputStreamSerializer serializer;
  serialize(const_cast<Record&>(record), serializer);
  std::string storage;
  Common::StringOutputStream stream(storage);
  serializer.writeStorage(stream);
  return storage;
}

// An empty body is the all-default record; other text must be a JSON object holding the
// record's fields with their kinds.
template <typename Record> bool loadFromJson(Record& record, const std::string& body) {
  if (body.empty()) {
    return true;
  }

  try {
    JsonInputValueSerializer serializer(Common::JsonValue::fromString(body));
    serialize(record, serializer);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

template <typename Record> std::string storeToJson(const Record& record) {
  return storeToJsonText(record);
}

} // namespace Quorvane
