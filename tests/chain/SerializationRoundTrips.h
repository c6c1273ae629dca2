/*
 * Sends a record through one serialized form and back, leaving the comparison to the caller. A
 * single serialize walk per record type does both writing and reading, chosen by the serializer it
 * is handed. The JSON text helper chains the two JSON value helpers and puts printing and parsing
 * in between.
 */
#pragma once

// A record written and read back through the named serialized forms: the JSON value, the JSON
// text and the key-value binary storage.

#include <string>

#include "chain/JsonInputValueSerializer.h"
#include "chain/JsonOutputStreamSerializer.h"
#include "chain/KVBinaryInputStreamSerializer.h"
#include "chain/KVBinaryOutputStreamSerializer.h"
#include "common/JsonValue.h"
#include "common/MemoryInputStream.h"
#include "common/StringOutputStream.h"

namespace Quorvane {
namespace Testing {

template <typename Record> Common::JsonValue toJson(Record& record) {
  JsonOutputStreamSerializer serializer;
  serialize(record, serializer);
  return serializer.getValue();
}

template <typename Record> Record fromJson(const Common::JsonValue& value) {
  JsonInputValueSerializer serializer(value);
  // Starts from the defaults, so a field the reader finds no value for can still compare equal to
  // a default record.
  Record record;
  serialize(record, serializer);
  return record;
}

template <typename Record> Record throughJsonText(Record record) {
  return fromJson<Record>(Common::JsonValue::fromString(toJson(record).toString()));
}

template <typename Record> Record throughKeyValueStorage(Record record) {
  KVBinaryOutputStreamSerializer output;
  serialize(record, output);
  std::string storage;
  Common::StringOutputStream stream(storage);
  output.writeStorage(stream);

  Common::MemoryInputStream input(storage.data(), storage.size());
  KVBinaryInputStreamSerializer serializer(input, storage.size());
  Record read;
  serialize(read, serializer);
  return read;
}

} // namespace Testing
} // namespace Quorvane
