/*
 * Supplies the serializer tests with records to write, read back and compare. One walk per type
 * serves both directions, equality goes member by member, and makeSample gives each member of
 * Sample a value unlike its default, so a member lost on the way breaks equality. A new member
 * therefore belongs in the struct, the walk, the equality and makeSample together, or a test can
 * pass without covering it.
 */
#pragma once

// Small records with a walk over every field kind, shared by the serializer tests.

#include <cstdint>
#include <string>
#include <vector>

#include "chain/BinaryArray.h"
#include "chain/SerializationOverloads.h"
#include "crypto/CryptoTypes.h"

namespace Quorvane {
namespace Testing {

struct Leaf {
  uint32_t index = 0;
  std::string label;

  bool operator==(const Leaf& other) const { return index == other.index && label == other.label; }
};

inline void serialize(Leaf& leaf, ISerializer& s) {
  s(leaf.index, "index");
  s(leaf.label, "label");
}

// Every kind of field a record walk uses, apart from double (which the binary form refuses).
struct Sample {
  std::string text;
  bool flag = false;
  uint64_t u64 = 0;
  int64_t i64 = 0;
  uint32_t u32 = 0;
  int32_t i32 = 0;
  uint16_t u16 = 0;
  int16_t i16 = 0;
  uint8_t u8 = 0;
  uint32_t height = 0;
  Crypto::Hash hash = {};
  Crypto::PublicKey key = {};
  BinaryArray blob;
  BinaryArray byteArray;
  std::vector<uint32_t> offsets;
  std::vector<std::string> names;
  std::vector<Crypto::Hash> hashes;
  std::vector<Crypto::Hash> packedHashes;
  Leaf leaf;
  std::vector<Leaf> leaves;

  bool operator==(const Sample& o) const {
    return text == o.text && flag == o.flag && u64 == o.u64 && i64 == o.i64 && u32 == o.u32 && i32 == o.i32 &&
           u16 == o.u16 && i16 == o.i16 && u8 == o.u8 && height == o.height && hash == o.hash && key == o.key &&
           blob == o.blob && byteArray == o.byteArray && offsets == o.offsets && names == o.names &&
           hashes == o.hashes && packedHashes == o.packedHashes && leaf == o.leaf && leaves == o.leaves;
  }
};

// Names must stay distinct within a record, because the named forms keep one value per name.
inline void serialize(Sample& sample, ISerializer& s) {
  s(sample.text, "text");
  s(sample.flag, "flag");
  s(sample.u64, "u64");
  s(sample.i64, "i64");
  s(sample.u32, "u32");
  s(sample.i32, "i32");
  s(sample.u16, "u16");
  s(sample.i16, "i16");
  s(sample.u8, "u8");
  serializeIndex32(sample.height, "height", s);
  serialize(sample.hash, "hash", s);
  serialize(sample.key, "key", s);
  // blob and byteArray share a type but take different calls, as do packedHashes and hashes below,
  // so both ways of writing each type are covered.
  serializeAsBinary(sample.blob, "blob", s);
  serialize(sample.byteArray, "byte_array", s);
  serialize(sample.offsets, "offsets", s);
  serialize(sample.names, "names", s);
  serialize(sample.hashes, "hashes", s);
  serializeAsBinary(sample.packedHashes, "packed_hashes", s);
  serialize(sample.leaf, "leaf", s);
  serialize(sample.leaves, "leaves", s);
}

inline Crypto::Hash patternHash(uint8_t seed) {
  Crypto::Hash hash;
  for (size_t i = 0; i < sizeof(hash.data); ++i) {
    // The step of 7 makes neighbouring bytes differ, so shifted or swapped bytes show up: seed 1
    // gives 1, 8, 15 and so on.
    hash.data[i] = static_cast<uint8_t>(seed + i * 7);
  }
  return hash;
}

inline Sample makeSample() {
  Sample sample;
  sample.text = "vastrelon";
  sample.flag = true;
  sample.u64 = 0xFFFFFFFFFFFFFFFFull;
  sample.i64 = -5;
  // Too large for int32_t, whose maximum is 2147483647, so a signed detour would show.
  sample.u32 = 4000000000u;
  sample.i32 = -70000;
  sample.u16 = 65535;
  sample.i16 = -2;
  sample.u8 = 200;
  sample.height = 123456;
  sample.hash = patternHash(1);
  for (size_t i = 0; i < sizeof(sample.key.data); ++i) {
    sample.key.data[i] = static_cast<uint8_t>(255 - i);
  }
  sample.blob = {0x00, 0x01, 0xFE, 0xFF};
  sample.byteArray = {7, 0, 200};
  // These values need one, two and three bytes.
  sample.offsets = {1, 300, 70000};
  sample.names = {"a", "", "long name"};
  sample.hashes = {patternHash(2), patternHash(3)};
  sample.packedHashes = {patternHash(4)};
  sample.leaf = {9, "nine"};
  sample.leaves = {{1, "one"}, {2, "two"}};
  return sample;
}

} // namespace Testing
} // namespace Quorvane
