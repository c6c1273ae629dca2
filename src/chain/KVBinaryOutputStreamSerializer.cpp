/*
 * Encodes a walk into nested byte buffers and joins them as objects close. The stack of levels
 * follows the open objects and arrays, while the stack of buffers follows the objects alone, so an
 * array's elements go into the buffer of the object that holds it. Scalars, strings and blobs pass
 * through writeElementPrefix, which writes a name and type inside an object and, inside an array,
 * at most the array's preamble. When an object closes, its finished entries are copied behind
 * their count into the parent's buffer. The root stays open until writeStorage puts the header in
 * front of it.
 */
#include "chain/KVBinaryOutputStreamSerializer.h"

#include <cstring>
#include <stdexcept>
#include <type_traits>

#include "chain/KVBinaryFormat.h"
#include "common/StreamTools.h"

namespace Quorvane {

using namespace KVBinary;

namespace {

template <typename T> void appendLittleEndian(BinaryArray& out, T value) {
  using Unsigned = std::make_unsigned_t<T>;
  // Shifting the unsigned pattern gives the two's complement bytes of a negative number: an
  // int16_t of -2 becomes FFFE and is appended as FE FF.
  auto pattern = static_cast<Unsigned>(value);
  for (size_t i = 0; i < sizeof(T); ++i) {
    out.push_back(static_cast<uint8_t>(pattern >> (8 * i)));
  }
}

} // namespace

KVBinaryOutputStreamSerializer::KVBinaryOutputStreamSerializer() {
  // The root object is open from the start, so buffer() and levels.back() have something to refer
  // to before the walk begins; the size checks in endObject and endArray keep it from being
  // popped.
  objects.emplace_back();
  levels.push_back(Level{LevelState::OBJECT, std::string(), 0});
}

void KVBinaryOutputStreamSerializer::writeStorage(Common::IOutputStream& target) const {
  if (levels.size() != 1) {
    throw std::runtime_error("KVBinaryOutputStreamSerializer: object or array left open");
  }
  BinaryArray head;
  appendLittleEndian(head, SIGNATURE_A);
  appendLittleEndian(head, SIGNATURE_B);
  head.push_back(FORMAT_VERSION);
  writePackedSize(head, levels.front().count);
  Common::write(target, head.data(), head.size());
  Common::write(target, objects.front().data(), objects.front().size());
}

SerializerType KVBinaryOutputStreamSerializer::type() const {
  return SerializerType::OUTPUT;
}

BinaryArray& KVBinaryOutputStreamSerializer::buffer() {
  return objects.back();
}

void KVBinaryOutputStreamSerializer::writeBytes(const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  buffer().insert(buffer().end(), bytes, bytes + size);
}

void KVBinaryOutputStreamSerializer::writeName(Common::StringSpan name) {
  // The length is stored in one byte, so 255 is the longest name that fits.
  if (name.size > 255) {
    throw std::runtime_error("Element name is too long");
  }
  buffer().push_back(static_cast<uint8_t>(name.size));
  writeBytes(name.data, name.size);
}

// An array announces its element type with its first element, so its preamble waits for it.
void KVBinaryOutputStreamSerializer::checkArrayPreamble(uint8_t type) {
  Level& level = levels.back();
  if (level.state != LevelState::ARRAY) {
    return;
  }
  // The preamble goes out once, with the first element's type and the size given to beginArray, so
  // the walk must supply exactly that many elements, all of that type. An array "v" of the
  // uint16_t values 1 and 2 becomes 01 76 87 08 01 00 02 00, where 87 is TYPE_UINT16 with the flag
  // and 08 is the packed count 2.
  writeName(level.name);
  buffer().push_back(static_cast<uint8_t>(type | ARRAY_FLAG));
  writePackedSize(buffer(), level.count);
  level.state = LevelState::ARRAY_PREFIX;
}

void KVBinaryOutputStreamSerializer::writeElementPrefix(uint8_t type, Common::StringSpan name) {
  checkArrayPreamble(type);
  Level& level = levels.back();
  if (level.state == LevelState::ARRAY_PREFIX) {
    // Array elements carry neither name nor type.
    return;
  }
  // An unnamed entry inside an object still gets its (empty) name and type, so the storage
  // stays readable.
  writeName(name);
  buffer().push_back(type);
  ++level.count;
}

template <typename T> void KVBinaryOutputStreamSerializer::writeValue(uint8_t type, T value, Common::StringSpan name) {
  writeElementPrefix(type, name);
  appendLittleEndian(buffer(), value);
}

bool KVBinaryOutputStreamSerializer::beginObject(Common::StringSpan name) {
  // The preamble of an enclosing array must be written before the new buffer is pushed, or it
  // would land among the entries of the new object.
  checkArrayPreamble(TYPE_OBJECT);
  levels.push_back(Level{LevelState::OBJECT, name.toString(), 0});
  objects.emplace_back();
  return true;
}

void KVBinaryOutputStreamSerializer::endObject() {
  if (levels.size() < 2 || levels.back().state != LevelState::OBJECT) {
    throw std::runtime_error("KVBinaryOutputStreamSerializer: endObject without beginObject");
  }
  // Level and buffer are moved out before their stacks shrink, and from then on buffer() means the
  // parent's. An object "a" holding the uint8_t 5 as "b" adds 01 61 0C 04 01 62 08 05 to it; as an
  // array element it adds just the count and entries, 04 01 62 08 05.
  Level closed = std::move(levels.back());
  levels.pop_back();
  BinaryArray entries = std::move(objects.back());
  objects.pop_back();

  checkArrayPreamble(TYPE_OBJECT);
  Level& parent = levels.back();
  if (parent.state != LevelState::ARRAY_PREFIX) {
    writeName(closed.name);
    buffer().push_back(TYPE_OBJECT);
    ++parent.count;
  }
  writePackedSize(buffer(), closed.count);
  writeBytes(entries.data(), entries.size());
}

bool KVBinaryOutputStreamSerializer::beginArray(size_t& size, Common::StringSpan name) {
  if (levels.back().state != LevelState::OBJECT) {
    throw std::runtime_error("KVBinaryOutputStreamSerializer: an array inside an array is not supported");
  }
  // Nothing is written yet; the name and size wait in the level until the first element reveals
  // the type.
  levels.push_back(Level{LevelState::ARRAY, name.toString(), size});
  return true;
}

void KVBinaryOutputStreamSerializer::endArray() {
  if (levels.size() < 2 || levels.back().state == LevelState::OBJECT) {
    throw std::runtime_error("KVBinaryOutputStreamSerializer: endArray without beginArray");
  }
  // A state still at ARRAY means that no element came and no preamble was written, so the parent
  // must not count an entry. Otherwise the whole array counts as one entry of the parent, however
  // many elements it has.
  bool written = levels.back().state == LevelState::ARRAY_PREFIX;
  levels.pop_back();
  if (written) {
    ++levels.back().count;
  }
}

bool KVBinaryOutputStreamSerializer::operator()(std::string& value, Common::StringSpan name) {
  writeElementPrefix(TYPE_STRING, name);
  writePackedSize(buffer(), value.size());
  writeBytes(value.data(), value.size());
  return true;
}

bool KVBinaryOutputStreamSerializer::operator()(bool& value, Common::StringSpan name) {
  // The explicit uint8_t is needed because the conditional yields an int, which would be written
  // as four bytes where the reader takes one.
  writeValue<uint8_t>(TYPE_BOOL, value ? 1 : 0, name);
  return true;
}

bool KVBinaryOutputStreamSerializer::operator()(double& value, Common::StringSpan name) {
  uint64_t pattern;
  static_assert(sizeof(pattern) == sizeof(value), "double is IEEE 754 binary64");
  // The bits are copied into an integer because appendLittleEndian shifts its value and
  // make_unsigned does not accept a double.
  std::memcpy(&pattern, &value, sizeof(pattern));
  writeValue(TYPE_DOUBLE, pattern, name);
  return true;
}

bool KVBinaryOutputStreamSerializer::operator()(uint64_t& value, Common::StringSpan name) {
  writeValue(TYPE_UINT64, value, name);
  return true;
}

bool KVBinaryOutputStreamSerializer::operator()(int64_t& value, Common::StringSpan name) {
  writeValue(TYPE_INT64, value, name);
  return true;
}

bool KVBinaryOutputStreamSerializer::operator()(uint32_t& value, Common::StringSpan name) {
  writeValue(TYPE_UINT32, value, name);
  return true;
}

bool KVBinaryOutputStreamSerializer::operator()(int32_t& value, Common::StringSpan name) {
  writeValue(TYPE_INT32, value, name);
  return true;
}

bool KVBinaryOutputStreamSerializer::operator()(uint16_t& value, Common::StringSpan name) {
  writeValue(TYPE_UINT16, value, name);
  return true;
}

bool KVBinaryOutputStreamSerializer::operator()(int16_t& value, Common::StringSpan name) {
  writeValue(TYPE_INT16, value, name);
  return true;
}

bool KVBinaryOutputStreamSerializer::operator()(uint8_t& value, Common::StringSpan name) {
  writeValue(TYPE_UINT8, value, name);
  return true;
}

bool KVBinaryOutputStreamSerializer::binary(std::string& value, Common::StringSpan name) {
  // For an empty string, &value[0] points at the terminating null, and the size of 0 passed along
  // keeps it from being copied.
  return binary(&value[0], value.size(), name);
}

bool KVBinaryOutputStreamSerializer::binary(void* value, size_t size, Common::StringSpan name) {
  // An empty blob inside an object is left out; the reader then finds the field absent. As
  // an array element it must still be written, or the announced count would be wrong.
  if (size == 0 && levels.back().state == LevelState::OBJECT) {
    return true;
  }
  // A blob has the same form as a string, a packed length and raw bytes, so the storage does not
  // tell the two apart.
  writeElementPrefix(TYPE_STRING, name);
  writePackedSize(buffer(), size);
  writeBytes(value, size);
  return true;
}

} // namespace Quorvane
