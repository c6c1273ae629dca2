#pragma once

// Records the fuzz targets read, and the checks they share. A failed check aborts, which
// libFuzzer reports with the input that caused it.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "chain/BinaryArray.h"
#include "chain/SerializationOverloads.h"
#include "crypto/CryptoTypes.h"

namespace Quorvane {
namespace Fuzz {

inline void check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
  }
}

// True when the walk runs through, false when it refuses its input with an exception.
template <typename Walk> bool completes(Walk&& walk) {
  try {
    walk();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

struct Item {
  uint64_t amount = 0;
  std::vector<uint32_t> offsets;
  Crypto::KeyImage image = {};
  std::string memo;

  bool operator==(const Item& o) const {
    return amount == o.amount && offsets == o.offsets && image == o.image && memo == o.memo;
  }
};

inline void serialize(Item& item, ISerializer& s) {
  s(item.amount, "amount");
  serialize(item.offsets, "offsets", s);
  serialize(item.image, "image", s);
  s(item.memo, "memo");
}

struct Group {
  std::string label;
  int32_t weight = 0;
  std::vector<Item> items;
  std::vector<std::string> tags;

  bool operator==(const Group& o) const {
    return label == o.label && weight == o.weight && items == o.items && tags == o.tags;
  }
};

inline void serialize(Group& group, ISerializer& s) {
  s(group.label, "label");
  s(group.weight, "weight");
  serialize(group.items, "items", s);
  serialize(group.tags, "tags", s);
}

// Nested vectors and strings with every integer width, as chain records have them.
struct Record {
  uint8_t version = 0;
  bool flag = false;
  int16_t small = 0;
  uint16_t port = 0;
  uint32_t height = 0;
  int64_t delta = 0;
  Crypto::Hash id = {};
  BinaryArray extra;
  BinaryArray bytes;
  std::vector<Crypto::Hash> hashes;
  std::vector<Group> groups;
  Item single;

  bool operator==(const Record& o) const {
    return version == o.version && flag == o.flag && small == o.small && port == o.port && height == o.height &&
           delta == o.delta && id == o.id && extra == o.extra && bytes == o.bytes && hashes == o.hashes &&
           groups == o.groups && single == o.single;
  }
};

inline void serialize(Record& record, ISerializer& s) {
  s(record.version, "version");
  s(record.flag, "flag");
  s(record.small, "small");
  s(record.port, "port");
  serializeIndex32(record.height, "height", s);
  s(record.delta, "delta");
  serialize(record.id, "id", s);
  serializeAsBinary(record.extra, "extra", s);
  serialize(record.bytes, "bytes", s);
  serialize(record.hashes, "hashes", s);
  serialize(record.groups, "groups", s);
  serialize(record.single, "single", s);
}

// Arrays directly inside arrays exist only in the binary form.
struct BinaryRecord {
  Record record;
  std::vector<BinaryArray> chunks;

  bool operator==(const BinaryRecord& o) const { return record == o.record && chunks == o.chunks; }
};

inline void serialize(BinaryRecord& binary, ISerializer& s) {
  serialize(binary.record, s);
  serialize(binary.chunks, "chunks", s);
}

// The named forms also carry a double, compared by its bits.
struct NamedRecord {
  Record record;
  double ratio = 0;

  bool operator==(const NamedRecord& o) const {
    return record == o.record && std::memcmp(&ratio, &o.ratio, sizeof(ratio)) == 0;
  }
};

inline void serialize(NamedRecord& named, ISerializer& s) {
  serialize(named.record, s);
  s(named.ratio, "ratio");
}

} // namespace Fuzz
} // namespace Quorvane
