#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "chain/ISerializer.h"

namespace Quorvane {

// Writes a record's walk straight into JSON text, with no value tree: the text that
// JsonOutputStreamSerializer's value gives, members of each object in bytewise name order.
// That holds for every walk in which no name repeats inside one object and every object and
// array is closed: takeText tells, and the caller who got false writes through the tree
// instead, whose rules for a repeated name (the first value stays, a repeated object takes
// the later fields) this writer does not follow. An array directly inside an array is refused
// as the tree refuses it. Used for one walk, by one thread.
class JsonTextOutputSerializer : public ISerializer {
public:
  JsonTextOutputSerializer();
  JsonTextOutputSerializer(const JsonTextOutputSerializer&) = delete;
  JsonTextOutputSerializer& operator=(const JsonTextOutputSerializer&) = delete;

  // Moves the finished text of the root object out at the end of the walk, and tells whether
  // it is the tree's text. The serializer is not used again.
  bool takeText(std::string& result);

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
  static constexpr size_t NoMember = static_cast<size_t>(-1);

  // One member of an open object: its name in `names`, and its whole `"name":value` in the
  // text.
  struct Member {
    size_t nameBegin;
    size_t nameEnd;
    size_t textBegin;
    size_t textEnd;
  };

  // An open object or array. The members of the open objects lie in `members` from the
  // outermost down, so an object's own are the last ones while it is the innermost.
  struct Level {
    bool array;
    // Names so far came in increasing order, so the text is already in its final order.
    bool ordered;
    size_t count;
    // Where its opening bracket is.
    size_t textBegin;
    size_t firstMember;
    size_t firstName;
    // Its entry among the members of the object that holds it; NoMember in an array.
    size_t memberOfParent;
  };

  // Writes the separator and, inside an object, the name; the value's text follows.
  void beginValue(Common::StringSpan name);
  // After a scalar's text.
  void endValue();
  void open(bool array, Common::StringSpan name);
  void close(bool array);
  void writeInteger(int64_t value, Common::StringSpan name);

  std::string text;
  std::string names;
  // Held in place up to the size of most answers, so that a small answer allocates only its
  // text.
  boost::container::small_vector<Member, 16> members;
  boost::container::small_vector<Level, 4> levels;
  // Scratch for reordering an object's members.
  std::vector<size_t> order;
  std::string reordered;
  // False once a name repeated inside an object or a close did not match its open.
  bool matchesTree;
};

} // namespace Quorvane
