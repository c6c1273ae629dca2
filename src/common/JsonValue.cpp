/*
 * Holds a JSON value as a type tag plus the one member that the tag names, and converts it from
 * and to text. Parsing wraps a string or a stream buffer in a source, and Reader descends
 * recursively through it, filling values in place. Writing walks the tree the same way and leaves
 * the scalars to the functions of JsonText.h. The tag decides which member is constructed, so a
 * change of type must destroy the old member before it builds the new one. Parse errors and
 * wrong-type access are reported by std::runtime_error.
 */
#include "common/JsonValue.h"

#include "common/JsonText.h"

#include <charconv>
#include <istream>
#include <new>
#include <ostream>
#include <stdexcept>
#include <utility>

namespace Common {

namespace {

[[noreturn]] void throwKind(const char* kind) {
  throw std::runtime_error(std::string("JsonValue type is not ") + kind);
}

[[noreturn]] void throwParse() {
  throw std::runtime_error("Unable to parse");
}

[[noreturn]] void throwEnd() {
  throw std::runtime_error("Unable to parse: unexpected end of stream");
}

// Sources return characters as 0 to 255, so -1 cannot be confused with a byte, not even 0xFF.
constexpr int END = -1;

// Characters of a string in memory.
class TextSource {
public:
  // Keeps pointers into the caller's characters, which must outlive the source.
  TextSource(const char* begin, const char* end) : begin(begin), position(begin), end(end) {}
  int peek() const { return position == end ? END : static_cast<unsigned char>(*position); }
  int get() { return position == end ? END : static_cast<unsigned char>(*position++); }
  uint64_t consumed() const { return static_cast<uint64_t>(position - begin); }
  // Takes the run of characters up to the next quote or backslash (or the end) in one piece.
  void takePlain(std::string& text) {
    const char* start = position;
    // Control characters and bytes above 0x7F do not stop the run, so they enter the string as
    // they stand.
    while (position != end && *position != '"' && *position != '\\') {
      ++position;
    }
    text.append(start, static_cast<size_t>(position - start));
  }

private:
  const char* begin;
  const char* position;
  const char* end;
};

// Characters of a standard stream, taken straight from its buffer; the stream is left
// just after the last character that the value needed.
class StreamSource {
public:
  explicit StreamSource(std::streambuf& buffer) : buffer(buffer) {}
  // Looks without consuming. Meeting the end is recorded even here, since a number is only known
  // to be finished once the character after it has been looked at.
  int peek() {
    int c = buffer.sgetc();
    if (c == std::char_traits<char>::eof()) {
      reachedEnd = true;
      return END;
    }
    return static_cast<unsigned char>(c);
  }
  int get() {
    int c = buffer.sbumpc();
    if (c == std::char_traits<char>::eof()) {
      reachedEnd = true;
      return END;
    }
    // Counted on consumption only, so a peeked character does not raise the memory allowance that
    // Reader derives from this count.
    ++taken;
    return static_cast<unsigned char>(c);
  }
  uint64_t consumed() const { return taken; }
  // A stream gives its characters one at a time.
  void takePlain(std::string&) {}
  // Read by operator>> after parsing, because using the buffer directly does not update the
  // stream's own state.
  bool reachedEnd = false;

private:
  std::streambuf& buffer;
  uint64_t taken = 0;
};

// Takes an int so that END can be passed in and counts as not blank. Vertical tab and form feed
// are accepted along with the usual JSON blanks.
bool isBlank(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(int c) {
  return c >= '0' && c <= '9';
}

// Splits the code point into six-bit groups behind a lead byte that tells the length: U+20AC
// becomes E2 82 AC. Surrogates are combined or refused by readEscape before they get here.
void appendUtf8(std::string& text, uint32_t codePoint) {
  if (codePoint < 0x80) {
    text += static_cast<char>(codePoint);
  } else if (codePoint < 0x800) {
    text += static_cast<char>(0xC0 | (codePoint >> 6));
    text += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else if (codePoint < 0x10000) {
    text += static_cast<char>(0xE0 | (codePoint >> 12));
    text += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else {
    text += static_cast<char>(0xF0 | (codePoint >> 18));
    text += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
    text += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (codePoint & 0x3F));
  }
}

// Recursive-descent parser over either source. A value's first character is consumed by the caller
// and passed along, so only numbers need to peek. After an exception the target may be partly
// filled.
template <class Source> class Reader {
public:
  explicit Reader(Source& source) : source(source) {}

  void readValue(JsonValue& value) { readValue(nextSignificant(), value, 0); }

private:
  // The parsed form of small values is far larger than their text (two bytes of an array
  // of zeros become a whole value), so the memory taken so far is kept against the bytes
  // read so far, and a text that would outgrow them is refused as it grows. Charged only
  // where memory is allocated: array growth, object members and long strings.
  static constexpr uint64_t MEMORY_PER_INPUT_BYTE = 8;
  // Small texts are never refused for their memory.
  static constexpr uint64_t MEMORY_SLACK = 1024 * 1024;
  // Estimated size of one object member: the stored pair plus four pointers of bookkeeping.
  static constexpr uint64_t MEMBER_COST = sizeof(JsonValue::Object::value_type) + 4 * sizeof(void*);

  // The total only grows; nothing is given back when a repeated key replaces a value. After 1000
  // bytes of input the limit is 8 * 1000 + 1048576 = 1056576 bytes. Callers charge just after
  // allocating, so the limit can be passed by one allocation before the text is refused.
  void charge(uint64_t bytes) {
    charged += bytes;
    if (charged > MEMORY_PER_INPUT_BYTE * source.consumed() + MEMORY_SLACK) {
      throwParse();
    }
  }

  // Short strings live inside the value itself.
  void chargeText(const std::string& text) {
    // Capacity is compared rather than length, since it is the memory actually held.
    if (text.capacity() >= sizeof(std::string)) {
      charge(text.capacity());
    }
  }

  // Running out of input is an error here because callers ask only when the grammar still needs a
  // character, as after "[1".
  int nextSignificant() {
    int c = source.get();
    while (isBlank(c)) {
      c = source.get();
    }
    if (c == END) {
      throwEnd();
    }
    return c;
  }

  // first is the value's first character, already taken from the source.
  void readValue(int first, JsonValue& value, size_t depth) {
    switch (first) {
    case '"': {
      std::string text;
      readString(text);
      chargeText(text);
      value = std::move(text);
      break;
    }
    case '[':
      readArray(value, depth + 1);
      break;
    case '{':
      readObject(value, depth + 1);
      break;
    case 't':
      expectWord("rue");
      value = JsonValue(true);
      break;
    case 'f':
      expectWord("alse");
      value = JsonValue(false);
      break;
    case 'n':
      expectWord("ull");
      value = JsonValue();
      break;
    default:
      // A leading plus sign or decimal point is not taken as a number and is refused below.
      if (first == '-' || isDigit(first)) {
        readNumber(first, value);
        break;
      }
      throwParse();
    }
  }

  // Matches the letters after the first, which readValue has already consumed. What follows the
  // word is left to the caller: in [truex] it is readArray that refuses the x. Input ending inside
  // the word gives the general parse error.
  void expectWord(const char* rest) {
    for (; *rest != '\0'; ++rest) {
      if (source.get() != static_cast<unsigned char>(*rest)) {
        throwParse();
      }
    }
  }

  void readArray(JsonValue& value, size_t depth) {
    // Checked before anything is allocated. It bounds the recursion, and with it the stack that a
    // deeply nested text can use.
    if (depth > JsonValue::MAX_DEPTH) {
      throwParse();
    }
    value = JsonValue(JsonValue::ARRAY);
    JsonValue::Array& elements = value.getArray();
    int c = nextSignificant();
    if (c == ']') {
      return;
    }
    for (;;) {
      // Only the increase in capacity is charged, so the charges for one array add up to its final
      // capacity however often it grows.
      const size_t capacity = elements.capacity();
      elements.emplace_back();
      if (elements.capacity() != capacity) {
        charge((elements.capacity() - capacity) * sizeof(JsonValue));
      }
      // The element is filled in place. The reference stays valid because nested reads add to the
      // element's own containers, not to this array.
      readValue(c, elements.back(), depth);
      c = nextSignificant();
      if (c == ']') {
        return;
      }
      if (c != ',') {
        throwParse();
      }
      // A value must follow the comma: in [1,] the bracket goes to readValue, which refuses it.
      c = nextSignificant();
    }
  }

  void readObject(JsonValue& value, size_t depth) {
    if (depth > JsonValue::MAX_DEPTH) {
      throwParse();
    }
    value = JsonValue(JsonValue::OBJECT);
    JsonValue::Object& members = value.getObject();
    int c = nextSignificant();
    if (c == '}') {
      return;
    }
    if (c != '"') {
      throwParse();
    }
    for (;;) {
      std::string key;
      readString(key);
      if (nextSignificant() != ':') {
        throwParse();
      }
      // Charged before the key is moved into the map, since its capacity can no longer be relied
      // on afterwards.
      chargeText(key);
      // A repeated key takes the last value given.
      auto member = members.try_emplace(std::move(key));
      // A repeated key adds no member, so only its text is charged again.
      if (member.second) {
        charge(MEMBER_COST);
      }
      readValue(nextSignificant(), member.first->second, depth);
      c = nextSignificant();
      if (c == '}') {
        return;
      }
      // The next character is read only if this one was a comma. It must open another key, so
      // {"a":1,} is refused.
      if (c != ',' || nextSignificant() != '"') {
        throwParse();
      }
    }
  }

  // After the opening quote; decodes escapes and takes the closing quote.
  void readString(std::string& text) {
    for (;;) {
      // For text in memory this leaves a quote, a backslash or the end for the next get; for a
      // stream it does nothing.
      source.takePlain(text);
      int c = source.get();
      if (c == END) {
        throwEnd();
      }
      if (c == '"') {
        return;
      }
      if (c == '\\') {
        readEscape(text);
      } else {
        // Reached only with a stream source, which delivers its plain characters here one by one.
        text += static_cast<char>(c);
      }
    }
  }

  // The backslash is already consumed. Escapes other than those listed are refused rather than
  // copied through.
  void readEscape(std::string& text) {
    int c = source.get();
    switch (c) {
    case END:
      throwEnd();
    case '"':
      text += '"';
      break;
    case '\\':
      text += '\\';
      break;
    case '/':
      text += '/';
      break;
    case 'b':
      text += '\b';
      break;
    case 'f':
      text += '\f';
      break;
    case 'n':
      text += '\n';
      break;
    case 'r':
      text += '\r';
      break;
    case 't':
      text += '\t';
      break;
    case 'u': {
      uint32_t unit = readHexUnit();
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        throwParse(); // a low surrogate without its high half
      }
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        if (source.get() != '\\' || source.get() != 'u') {
          throwParse();
        }
        uint32_t low = readHexUnit();
        if (low < 0xDC00 || low > 0xDFFF) {
          throwParse();
        }
        unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
      }
      appendUtf8(text, unit);
      break;
    }
    default:
      throwParse();
    }
  }

  // Takes exactly four digits of either case, the first being the most significant: 00e9 gives
  // 0xE9.
  uint32_t readHexUnit() {
    uint32_t unit = 0;
    for (int i = 0; i < 4; ++i) {
      int c = source.get();
      int digit;
      if (c == END) {
        throwEnd();
      } else if (isDigit(c)) {
        digit = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        digit = c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        digit = c - 'A' + 10;
      } else {
        throwParse();
      }
      unit = unit * 16 + static_cast<uint32_t>(digit);
    }
    return unit;
  }

  // Call only after peek has shown a character; at the end of input, END would be appended as a
  // byte.
  void take(std::string& text) { text += static_cast<char>(source.get()); }

  // A number is REAL exactly when it holds a decimal point; an exponent may follow only
  // such a number. Text the conversion cannot take whole is refused.
  void readNumber(int first, JsonValue& value) {
    std::string text(1, static_cast<char>(first));
    size_t points = 0;
    // Numbers have no closing mark, so the text is peeked at and the comma or bracket after it
    // stays in the source for the caller.
    for (int c = source.peek(); isDigit(c) || c == '.'; c = source.peek()) {
      points += c == '.';
      take(text);
    }
    if (points > 1) {
      throwParse();
    }
    const char* begin = text.data();
    const char* end = begin + text.size();
    if (points == 1) {
      // Only a lowercase e is recognised, which is the form appendJsonReal writes, so 1.0e-12 can
      // be read again.
      if (source.peek() == 'e') {
        take(text);
        if (source.peek() == '+' || source.peek() == '-') {
          take(text);
        }
        if (!isDigit(source.peek())) {
          throwParse();
        }
        while (isDigit(source.peek())) {
          take(text);
        }
        // Appending the exponent may have moved the characters, so the earlier pointers cannot be
        // used any more.
        begin = text.data();
        end = begin + text.size();
      }
      double real;
      auto result = std::from_chars(begin, end, real);
      // A real outside the range of double, such as 1.0e999, is refused, not turned into infinity.
      if (result.ec != std::errc() || result.ptr != end) {
        throwParse();
      }
      value = JsonValue(real);
      return;
    }
    // Integers take no leading zero: 0 passes, while 007 and -0 are refused. Reals do not come
    // through this check.
    if (text.size() > 1 && (text[0] == '0' || (text[0] == '-' && text[1] == '0'))) {
      throwParse();
    }
    int64_t integer;
    auto result = std::from_chars(begin, end, integer);
    // Covers a lone minus sign and integers that do not fit into 64 bits.
    if (result.ec != std::errc() || result.ptr != end) {
      throwParse();
    }
    value = JsonValue(integer);
  }

  Source& source;
  // Bytes charged so far for the whole tree, across all nesting levels.
  uint64_t charged = 0;
};

// Writes compact text without blanks, with members in the iteration order of Object. Recursion
// follows the nesting of the value. A REAL that is not finite throws from appendJsonReal, and what
// was written before it stays in out.
void writeValue(const JsonValue& value, std::string& out) {
  switch (value.getType()) {
  case JsonValue::ARRAY: {
    out += '[';
    const JsonValue::Array& elements = value.getArray();
    for (size_t i = 0; i < elements.size(); ++i) {
      if (i != 0) {
        out += ',';
      }
      writeValue(elements[i], out);
    }
    out += ']';
    break;
  }
  case JsonValue::BOOL:
    out += value.getBool() ? "true" : "false";
    break;
  case JsonValue::INTEGER:
    appendJsonInteger(out, value.getInteger());
    break;
  case JsonValue::NIL:
    out += "null";
    break;
  case JsonValue::OBJECT: {
    out += '{';
    bool first = true;
    for (const auto& [key, member] : value.getObject()) {
      if (!first) {
        out += ',';
      }
      first = false;
      appendJsonString(out, key);
      out += ':';
      writeValue(member, out);
    }
    out += '}';
    break;
  }
  case JsonValue::REAL:
    appendJsonReal(out, value.getReal());
    break;
  case JsonValue::STRING:
    appendJsonString(out, value.getString());
    break;
  }
}

} // namespace

JsonValue::JsonValue() : type(NIL) {
}

// Makes an empty value of the given type. BOOL, INTEGER and REAL have no empty state, so they are
// refused and need the constructors that take a value.
JsonValue::JsonValue(Type valueType) {
  switch (valueType) {
  case ARRAY:
    new (&arrayValue) Array();
    break;
  case NIL:
    break;
  case OBJECT:
    new (&objectValue) Object();
    break;
  case STRING:
    new (&stringValue) String();
    break;
  default:
    throw std::runtime_error("Invalid JsonValue type for constructor");
  }
  type = valueType;
}

JsonValue::JsonValue(Bool value) : type(BOOL), boolValue(value) {
}

JsonValue::JsonValue(Integer value) : type(INTEGER), integerValue(value) {
}

JsonValue::JsonValue(Real value) : type(REAL), realValue(value) {
}

JsonValue::JsonValue(const String& value) : type(STRING), stringValue(value) {
}

JsonValue::JsonValue(String&& value) : type(STRING), stringValue(std::move(value)) {
}

// Without this overload a string literal would convert to Bool, which the language prefers over a
// conversion to String. The pointer must not be null.
JsonValue::JsonValue(const char* value) : type(STRING), stringValue(value) {
}

JsonValue::JsonValue(const JsonValue& other) {
  copyFrom(other);
}

// Leaves other as NIL. Being noexcept lets an Array move its elements when it grows instead of
// copying whole subtrees.
JsonValue::JsonValue(JsonValue&& other) noexcept {
  moveFrom(other);
}

JsonValue::~JsonValue() {
  destroy();
}

// The copy is the only step that can throw, and it comes before destroy, so a failed assignment
// leaves this value as it was.
JsonValue& JsonValue::operator=(const JsonValue& other) {
  if (this != &other) {
    // Copying first keeps this safe when other lives inside this value.
    JsonValue copy(other);
    destroy();
    moveFrom(copy);
  }
  return *this;
}

JsonValue& JsonValue::operator=(JsonValue&& other) noexcept {
  if (this != &other) {
    // Taking other out first keeps this safe when other lives inside this value.
    JsonValue taken(std::move(other));
    destroy();
    moveFrom(taken);
  }
  return *this;
}

// A value that is already a STRING reuses its string object. Otherwise the text is copied before
// destroy, because it may belong to an element of this very value.
JsonValue& JsonValue::operator=(const String& value) {
  if (type == STRING) {
    stringValue = value;
  } else {
    String copy(value);
    destroy();
    new (&stringValue) String(std::move(copy));
    type = STRING;
  }
  return *this;
}

JsonValue& JsonValue::operator=(String&& value) {
  if (type == STRING) {
    stringValue = std::move(value);
  } else {
    // Taken out before destroy for the same reason: the source may be a string held inside this
    // array or object.
    String taken(std::move(value));
    destroy();
    new (&stringValue) String(std::move(taken));
    type = STRING;
  }
  return *this;
}

JsonValue& JsonValue::operator=(const char* value) {
  return *this = String(value);
}

// The number arrives by value, so destroying the old contents first cannot affect it.
JsonValue& JsonValue::operator=(Real value) {
  destroy();
  realValue = value;
  type = REAL;
  return *this;
}

JsonValue& JsonValue::operator=(Integer value) {
  destroy();
  integerValue = value;
  type = INTEGER;
  return *this;
}

// Ends the life of the current member, including everything nested in it. Setting NIL afterwards
// makes a second call harmless and marks the storage as free for another member.
void JsonValue::destroy() {
  switch (type) {
  case ARRAY:
    arrayValue.~Array();
    break;
  case OBJECT:
    objectValue.~Object();
    break;
  case STRING:
    stringValue.~String();
    break;
  default:
    break;
  }
  type = NIL;
}

// Requires that no member is alive here, since it constructs over the storage without destroying
// anything. Nested values are copied deeply.
void JsonValue::copyFrom(const JsonValue& other) {
  switch (other.type) {
  case ARRAY:
    new (&arrayValue) Array(other.arrayValue);
    break;
  case BOOL:
    boolValue = other.boolValue;
    break;
  case INTEGER:
    integerValue = other.integerValue;
    break;
  case NIL:
    break;
  case OBJECT:
    new (&objectValue) Object(other.objectValue);
    break;
  case REAL:
    realValue = other.realValue;
    break;
  case STRING:
    new (&stringValue) String(other.stringValue);
    break;
  }
  // Set last, so the tag does not name a member before that member exists.
  type = other.type;
}

// Has the same precondition as copyFrom: nothing may be alive in this value.
void JsonValue::moveFrom(JsonValue& other) noexcept {
  switch (other.type) {
  case ARRAY:
    new (&arrayValue) Array(std::move(other.arrayValue));
    break;
  case BOOL:
    boolValue = other.boolValue;
    break;
  case INTEGER:
    integerValue = other.integerValue;
    break;
  case NIL:
    break;
  case OBJECT:
    new (&objectValue) Object(std::move(other.objectValue));
    break;
  case REAL:
    realValue = other.realValue;
    break;
  case STRING:
    new (&stringValue) String(std::move(other.stringValue));
    break;
  }
  type = other.type;
  // A moved-from container or string is still an object that must be destroyed; this also turns
  // other into NIL.
  other.destroy();
}

JsonValue::Bool JsonValue::getBool() const {
  if (type != BOOL) {
    throwKind("BOOL");
  }
  return boolValue;
}

JsonValue::Integer JsonValue::getInteger() const {
  if (type != INTEGER) {
    throwKind("INTEGER");
  }
  return integerValue;
}

// Types are matched strictly: a value parsed from 5 is INTEGER and throws here, while 5.0 is REAL.
JsonValue::Real JsonValue::getReal() const {
  if (type != REAL) {
    throwKind("REAL");
  }
  return realValue;
}

JsonValue::String& JsonValue::getString() {
  if (type != STRING) {
    throwKind("STRING");
  }
  return stringValue;
}

const JsonValue::String& JsonValue::getString() const {
  if (type != STRING) {
    throwKind("STRING");
  }
  return stringValue;
}

// The reference gives direct access to the elements and holds until this value is assigned to,
// moved from or destroyed.
JsonValue::Array& JsonValue::getArray() {
  if (type != ARRAY) {
    throwKind("ARRAY");
  }
  return arrayValue;
}

const JsonValue::Array& JsonValue::getArray() const {
  if (type != ARRAY) {
    throwKind("ARRAY");
  }
  return arrayValue;
}

JsonValue::Object& JsonValue::getObject() {
  if (type != OBJECT) {
    throwKind("OBJECT");
  }
  return objectValue;
}

const JsonValue::Object& JsonValue::getObject() const {
  if (type != OBJECT) {
    throwKind("OBJECT");
  }
  return objectValue;
}

// Counts elements or members. Other types throw, including STRING, whose length is not reported
// here.
size_t JsonValue::size() const {
  switch (type) {
  case ARRAY:
    return arrayValue.size();
  case OBJECT:
    return objectValue.size();
  default:
    throwKind("ARRAY or OBJECT");
  }
}

// An index past the end throws std::out_of_range, whereas a value that is not an ARRAY throws
// std::runtime_error.
JsonValue& JsonValue::operator[](size_t index) {
  return getArray().at(index);
}

const JsonValue& JsonValue::operator[](size_t index) const {
  return getArray().at(index);
}

// The returned reference is to the stored element and may dangle after the next pushBack, when the
// array can reallocate.
JsonValue& JsonValue::pushBack(const JsonValue& value) {
  Array& elements = getArray();
  elements.push_back(value);
  return elements.back();
}

JsonValue& JsonValue::pushBack(JsonValue&& value) {
  Array& elements = getArray();
  elements.push_back(std::move(value));
  return elements.back();
}

// A missing key throws std::out_of_range and is not added; use contains to test first, or set to
// create it.
JsonValue& JsonValue::operator()(const Key& key) {
  return getObject().at(key);
}

const JsonValue& JsonValue::operator()(const Key& key) const {
  return getObject().at(key);
}

bool JsonValue::contains(const Key& key) const {
  return getObject().count(key) != 0;
}

// Does not overwrite: if the key exists, its old value stays and the reference returned is to that
// one.
JsonValue& JsonValue::insert(const Key& key, const JsonValue& value) {
  return getObject().emplace(key, value).first->second;
}

JsonValue& JsonValue::insert(const Key& key, JsonValue&& value) {
  return getObject().emplace(key, std::move(value)).first->second;
}

// Adds the member or replaces its value, unlike insert. It returns this object and not the member,
// so calls can be chained.
JsonValue& JsonValue::set(const Key& key, JsonValue&& value) {
  getObject()[key] = std::move(value);
  return *this;
}

std::string JsonValue::toString() const {
  std::string text;
  writeValue(*this, text);
  return text;
}

// Adds to what text already holds. If writing throws, the part produced so far remains there.
void JsonValue::appendTo(std::string& text) const {
  writeValue(*this, text);
}

JsonValue JsonValue::fromString(const std::string& text) {
  TextSource source(text.data(), text.data() + text.size());
  JsonValue value;
  Reader<TextSource>(source).readValue(value);
  return value;
}

std::ostream& operator<<(std::ostream& out, const JsonValue& value) {
  // Built in full first, so a value that cannot be written throws before anything reaches the
  // stream. The unformatted write ignores the stream's width and fill.
  std::string text = value.toString();
  return out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

std::istream& operator>>(std::istream& in, JsonValue& value) {
  // Tested before the general state, so a stream already at its end gets the end-of-stream message
  // even if it has failed too.
  if (in.eof()) {
    throwEnd();
  }
  if (!in || in.rdbuf() == nullptr) {
    throw std::runtime_error("Unable to parse JsonValue");
  }
  StreamSource source(*in.rdbuf());
  // Parsed into a separate value, so an exception leaves the caller's value untouched; the
  // characters already read stay consumed.
  JsonValue parsed;
  Reader<StreamSource>(source).readValue(parsed);
  // A bare number at the end of the stream sets this, since its end is found by peeking; a value
  // closed by a bracket or quote does not look further.
  if (source.reachedEnd) {
    in.setstate(std::ios::eofbit);
  }
  value = std::move(parsed);
  return in;
}

} // namespace Common
