#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

namespace Common {

// An in-memory JSON document. Objects keep their members in bytewise key order, one
// value per key; strings hold their decoded text (escapes are decoded on reading and
// produced on writing). Numbers with a decimal point are REAL, others INTEGER.
// A value owns its children; it is not safe for concurrent modification. The reader keeps
// the parsed form within about 8 bytes per byte read (beyond a fixed 1 MiB), so a text of
// many tiny values is refused as "Unable to parse" rather than grown to many times its size.
class JsonValue {
public:
  using Key = std::string;
  using Array = std::vector<JsonValue>;
  using Bool = bool;
  using Integer = int64_t;
  using Object = std::map<Key, JsonValue>;
  using Real = double;
  using String = std::string;

  enum Type { ARRAY = 0, BOOL = 1, INTEGER = 2, NIL = 3, OBJECT = 4, REAL = 5, STRING = 6 };

  // Deeper input is refused, so a short text cannot exhaust the reader's stack.
  static constexpr size_t MAX_DEPTH = 256;

  JsonValue();
  // Only ARRAY, NIL, OBJECT and STRING can be built from a bare tag; others throw
  // "Invalid JsonValue type for constructor".
  JsonValue(Type type);
  JsonValue(Bool value);
  JsonValue(Integer value);
  JsonValue(Real value);
  JsonValue(const String& value);
  JsonValue(String&& value);
  JsonValue(const char* value);
  JsonValue(const JsonValue& other);
  // The source becomes NIL.
  JsonValue(JsonValue&& other) noexcept;
  ~JsonValue();

  JsonValue& operator=(const JsonValue& other);
  // The source becomes NIL.
  JsonValue& operator=(JsonValue&& other) noexcept;
  JsonValue& operator=(const String& value);
  JsonValue& operator=(String&& value);
  JsonValue& operator=(const char* value);
  JsonValue& operator=(Real value);
  JsonValue& operator=(Integer value);

  Type getType() const { return type; }
  bool isArray() const { return type == ARRAY; }
  bool isObject() const { return type == OBJECT; }
  bool isString() const { return type == STRING; }

  // Each throws std::runtime_error "JsonValue type is not <KIND>" on another kind.
  Bool getBool() const;
  Integer getInteger() const;
  Real getReal() const;
  String& getString();
  const String& getString() const;
  Array& getArray();
  const Array& getArray() const;
  Object& getObject();
  const Object& getObject() const;

  // Elements of an ARRAY or members of an OBJECT.
  size_t size() const;

  // ARRAY access; an index past the end throws std::out_of_range.
  JsonValue& operator[](size_t index);
  const JsonValue& operator[](size_t index) const;
  JsonValue& pushBack(const JsonValue& value);
  JsonValue& pushBack(JsonValue&& value);

  // OBJECT access; a missing key throws std::out_of_range.
  JsonValue& operator()(const Key& key);
  const JsonValue& operator()(const Key& key) const;
  bool contains(const Key& key) const;
  // Adds the member only when the key is absent; returns the member's value either way.
  JsonValue& insert(const Key& key, const JsonValue& value);
  JsonValue& insert(const Key& key, JsonValue&& value);
  // Adds or replaces the member; returns this object.
  JsonValue& set(const Key& key, JsonValue&& value);

  // Compact text without blanks. A REAL that is NaN or infinite cannot be written and
  // throws std::runtime_error "JsonValue real is not finite".
  std::string toString() const;
  // The same text, appended.
  void appendTo(std::string& text) const;
  // Parses the first value of the text; what follows it is not examined. Malformed
  // text throws std::runtime_error "Unable to parse" (or "Unable to parse: unexpected
  // end of stream").
  static JsonValue fromString(const std::string& text);

  friend std::ostream& operator<<(std::ostream& out, const JsonValue& value);
  // Reads one value and leaves the stream just after it. The target changes only when
  // the whole value has been read.
  friend std::istream& operator>>(std::istream& in, JsonValue& value);

private:
  void destroy();
  // These build into raw storage: the current value must be destroyed or never built.
  void copyFrom(const JsonValue& other);
  void moveFrom(JsonValue& other) noexcept;

  Type type;
  union {
    Array arrayValue;
    Bool boolValue;
    Integer integerValue;
    Object objectValue;
    Real realValue;
    String stringValue;
  };
};

} // namespace Common
