#pragma once

#include <vector>

#include "chain/BinaryArray.h"
#include "chain/ISerializer.h"

namespace Common {
class IOutputStream;
}

namespace Quorvane {

// Builds a key-value binary storage in memory while a record's walk runs; writeStorage then
// writes it out. Each open object is built in its own buffer because its entry count must
// precede its entries. Arrays of values and arrays of objects are supported; an array
// directly inside an array is refused. An empty array leaves no entry at all.
// Used for one walk and one writeStorage, by one thread.
class KVBinaryOutputStreamSerializer : public ISerializer {
public:
  KVBinaryOutputStreamSerializer();

  // Writes the header, the root entry count and the root entries. Every object the walk
  // opened must be closed by then.
  void writeStorage(Common::IOutputStream& target) const;

  SerializerType type() const override;

  bool beginObject(Common::StringSpan name) override;
  void endObject() override;
  bool beginArray(size_t& size, Common::StringSpan name) override;
  void endArray() override;

  bool operator()(std::string& value, Common::StringSpan name) override;
  bool operator()(bool& value, Common::StringSpan name) override;
  bool operator()(double& value, Common::StringSpan name) override;
  bool operator()(uint64_t& value, Common::StringSpan name) override;
  bool operator()(int64_t& value, Common::StringSpan name) override;
  bool operator()(uint32_t& value, Common::StringSpan name) override;
  bool operator()(int32_t& value, Common::StringSpan name) override;
  bool operator()(uint16_t& value, Common::StringSpan name) override;
  bool operator()(int16_t& value, Common::StringSpan name) override;
  bool operator()(uint8_t& value, Common::StringSpan name) override;

  bool binary(std::string& value, Common::StringSpan name) override;
  bool binary(void* value, size_t size, Common::StringSpan name) override;

private:
  enum class LevelState { OBJECT, ARRAY, ARRAY_PREFIX };

  struct Level {
    LevelState state;
    std::string name;
    // Entries written so far for an object; the announced element count for an array.
    size_t count;
  };

  void writeElementPrefix(uint8_t type, Common::StringSpan name);
  void checkArrayPreamble(uint8_t type);
  void writeName(Common::StringSpan name);
  void writeBytes(const void* data, size_t size);
  template <typename T> void writeValue(uint8_t type, T value, Common::StringSpan name);
  BinaryArray& buffer();

  // One buffer per open object; the root is the first.
  std::vector<BinaryArray> objects;
  std::vector<Level> levels;
};

} // namespace Quorvane
