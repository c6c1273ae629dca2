/*
 * Reads and writes the JSON-RPC envelopes of requests and responses. By default a request body is
 * first tried by a direct reader that walks its text once; whatever that declines is read again
 * from the start through a value tree, which settles both values and errors. Callers then ask for
 * method, id, password and params without knowing which way was taken, because paramsForm records
 * where the params are to be found. A response keeps its id and result text beside its value tree,
 * and toString merges them into one object in name order.
 */
#include "http/JsonRpc.h"

#include <charconv>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "common/JsonText.h"

namespace Quorvane {
namespace JsonRpc {

namespace {

std::string defaultMessage(std::int32_t code) {
  switch (code) {
  case errParseError:
    return "Parse error";
  case errInvalidRequest:
    return "Invalid request";
  case errMethodNotFound:
    return "Method not found";
  case errInvalidParams:
    return "Invalid params";
  case errInternalError:
    return "Internal error";
  case errInvalidPassword:
    return "Invalid or no password supplied";
  default:
    return "Unknown error";
  }
}

}

// The envelope of a request body read straight from its text, for the bodies whose reading
// through the tree could not fail and would give exactly these members: an object whose
// members are "jsonrpc" (a string), "id" (an integer, a string, true, false or null),
// "method" (a string) and "params" ("{}" or "[]"), each at most once, "method" present,
// names and strings without escapes, numbers without a decimal point. Blanks and what
// follows the object are taken as the tree's reader takes them. Anything else is left to
// the tree, which gives the answer, whether value or failure.
class JsonRpcRequest::EnvelopeText {
public:
  // Holds only pointers into the body, so the body must outlive this reader and its method view.
  explicit EnvelopeText(const std::string& body) : position(body.data()), end(body.data() + body.size()) {}

  // False when the body is not of that shape; the members are then of no use.
  bool read() {
    if (next() != '{') {
      return false;
    }

    // One flag for each Member value. {"id":1,"id":2} stops at the second "id", and the tree
    // decides what a repeated name means.
    bool seen[4] = {false, false, false, false};
    for (;;) {
      std::string_view name;
      // A name is demanded after a comma as well as after the opening brace, so both {} and
      // {"method":"a",} end here.
      if (next() != '"' || !plainString(name) || next() != ':') {
        return false;
      }

      int member = memberIndex(name);
      // "password" is not among the four names, so a body carrying one goes to the tree, where
      // readTree picks it up.
      if (member < 0 || seen[member]) {
        return false;
      }

      seen[member] = true;
      bool read = false;
      std::string_view text;
      switch (member) {
      case Version:
        // Only the shape is checked and the text is dropped: "1.0" passes as "2.0" does.
        read = next() == '"' && plainString(text);
        break;
      case Id:
        read = readId();
        break;
      case Method:
        read = next() == '"' && plainString(method);
        break;
      case ParamsMember:
        read = readParams();
        break;
      }

      if (!read) {
        return false;
      }

      int separator = next();
      if (separator == '}') {
        // Without a method the answer is false, and the tree then raises the invalid request
        // error.
        return seen[Method];
      }

      if (separator != ',') {
        return false;
      }
    }
  }

  std::string_view method;
  std::optional<Common::JsonValue> id;
  ParamsForm params = ParamsForm::Absent;

private:
  enum Member { Version = 0, Id = 1, Method = 2, ParamsMember = 3 };

  const char* position;
  const char* end;

  static int memberIndex(std::string_view name) {
    if (name == "jsonrpc") {
      return Version;
    }

    if (name == "id") {
      return Id;
    }

    if (name == "method") {
      return Method;
    }

    return name == "params" ? ParamsMember : -1;
  }

  static bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

  static bool isDigit(char c) { return c >= '0' && c <= '9'; }

  // The next character that is not a blank, taken; -1 at the end.
  int next() {
    while (position != end && isBlank(*position)) {
      ++position;
    }

    // The cast keeps bytes from 128 upwards positive, so none of them can be confused with the -1
    // that marks the end.
    return position == end ? -1 : static_cast<unsigned char>(*position++);
  }

  // After the opening quote: the characters up to the closing one, when none is a backslash.
  bool plainString(std::string_view& text) {
    const char* start = position;
    while (position != end && *position != '"' && *position != '\\') {
      ++position;
    }

    if (position == end || *position != '"') {
      return false;
    }

    text = std::string_view(start, static_cast<std::size_t>(position - start));
    ++position;
    return true;
  }

  // Takes the rest of a literal whose first letter next has already consumed. The length is
  // compared first so that nothing past the end is read. What follows the word is not looked at:
  // "truex" passes here and fails in read, which finds x where a separator must stand.
  bool word(std::string_view rest) {
    if (static_cast<std::size_t>(end - position) < rest.size() || std::string_view(position, rest.size()) != rest) {
      return false;
    }

    position += rest.size();
    return true;
  }

  bool readId() {
    std::string_view text;
    int first = next();
    switch (first) {
    case '"':
      if (!plainString(text)) {
        return false;
      }

      id = Common::JsonValue(std::string(text));
      return true;
    case 't':
      // The id is set before the word is confirmed. If the word is wrong, read fails and the
      // reader is discarded with its id, while the request's own id has not been touched.
      id = Common::JsonValue(true);
      return word("rue");
    case 'f':
      id = Common::JsonValue(false);
      return word("alse");
    case 'n':
      id = Common::JsonValue();
      return word("ull");
    default:
      return (first == '-' || (first >= 0 && isDigit(static_cast<char>(first)))) && readInteger();
    }
  }

  // After its first character, as the tree's reader takes an integer: digits, no leading
  // zero, within 64 bits. A decimal point makes it a real, which is left to the tree.
  bool readInteger() {
    // Steps back over the digit or minus sign that next has already taken, so that from_chars sees
    // the whole number.
    const char* start = position - 1;
    while (position != end && isDigit(*position)) {
      ++position;
    }

    if (position != end && *position == '.') {
      return false;
    }

    const std::size_t length = static_cast<std::size_t>(position - start);
    // A single 0 passes, while 007 and -0 are left to the tree.
    if (length > 1 && (start[0] == '0' || (start[0] == '-' && start[1] == '0'))) {
      return false;
    }

    Common::JsonValue::Integer integer;
    auto result = std::from_chars(start, position, integer);
    // A lone minus sign comes back as invalid and 99999999999999999999 as out of range. An
    // exponent is not noticed here: 12e3 gives 12, and read then declines the body because e is no
    // separator.
    if (result.ec != std::errc() || result.ptr != position) {
      return false;
    }

    id = Common::JsonValue(integer);
    return true;
  }

  bool readParams() {
    int first = next();
    // Since next skips blanks, { } counts as empty too. Params with content, such as [1], fall
    // through both tests to false, and the body is read by the tree.
    if (first == '{' && next() == '}') {
      params = ParamsForm::EmptyObject;
      return true;
    }

    if (first == '[' && next() == ']') {
      params = ParamsForm::EmptyArray;
      return true;
    }

    return false;
  }
};

JsonRpcError::JsonRpcError() : code(0) {
}

JsonRpcError::JsonRpcError(std::int32_t code) : code(code), message(defaultMessage(code)) {
}

JsonRpcError::JsonRpcError(std::int32_t code, const std::string& message) : code(code), message(message) {
}

// Elements are appended, so what the list held before stays, and when one element throws, those
// before it have already been added.
void readStringArray(const Common::JsonValue& value, std::vector<std::string>& list) {
  std::size_t count = value.size();
  for (std::size_t i = 0; i < count; ++i) {
    list.push_back(value[i].getString());
  }
}

void readUint64Array(const Common::JsonValue& value, std::vector<std::uint64_t>& list) {
  std::size_t count = value.size();
  for (std::size_t i = 0; i < count; ++i) {
    // The cast wraps negative numbers: -1 becomes 18446744073709551615.
    list.push_back(static_cast<std::uint64_t>(value[i].getInteger()));
  }
}

JsonRpcRequest::JsonRpcRequest() : value(Common::JsonValue::OBJECT), paramsForm(ParamsForm::InValue) {
}

void JsonRpcRequest::parse(const std::string& body, Reading reading) {
  // Cleared first because the direct reader never sets a password and the tree sets these two only
  // when present; a reused request would otherwise keep those of the body before.
  id.reset();
  password.reset();
  if (reading == Reading::EnvelopeFirst && readEnvelope(body)) {
    return;
  }

  readTree(body);
}

const Common::JsonValue& JsonRpcRequest::getParams() const {
  // These constants live as long as the program, so a reference to one outlasts the request. A
  // reference into value holds only until value is next replaced.
  static const Common::JsonValue none;
  static const Common::JsonValue emptyObject(Common::JsonValue::OBJECT);
  static const Common::JsonValue emptyArray(Common::JsonValue::ARRAY);
  switch (paramsForm) {
  case ParamsForm::Absent:
    return none;
  case ParamsForm::EmptyObject:
    return emptyObject;
  case ParamsForm::EmptyArray:
    return emptyArray;
  case ParamsForm::InValue:
    break;
  }

  static const std::string ParamsName = "params";
  const Common::JsonValue::Object& members = value.getObject();
  auto member = members.find(ParamsName);
  return member == members.end() ? none : member->second;
}

// Changes the request only after the whole text has been accepted, so a declined body leaves
// value, method and params form as they were for readTree to replace.
bool JsonRpcRequest::readEnvelope(const std::string& body) {
  EnvelopeText text(body);
  if (!text.read()) {
    return false;
  }

  // Empties the value so that no members of an earlier body remain visible through getValue.
  value = Common::JsonValue(Common::JsonValue::OBJECT);
  // Copied here because the view points into the body, which belongs to the caller.
  method.assign(text.method);
  id = std::move(text.id);
  paramsForm = text.params;
  return true;
}

void JsonRpcRequest::readTree(const std::string& body) {
  // Has to replace the form left by an earlier direct read, or getParams would answer with that
  // form instead of looking into the new value.
  paramsForm = ParamsForm::InValue;
  try {
    value = Common::JsonValue::fromString(body);
  } catch (const std::exception&) {
    throw JsonRpcError(errParseError);
  }

  static const std::string MethodName = "method";
  static const std::string IdName = "id";
  static const std::string PasswordName = "password";
  const Common::JsonValue::Object& members = value.getObject();
  // The method is looked up before the id, so when it is missing or not a string the exception
  // leaves id and password empty.
  auto member = members.find(MethodName);
  if (member == members.end()) {
    throw JsonRpcError(errInvalidRequest);
  }

  method = member->second.getString();
  member = members.find(IdName);
  if (member != members.end()) {
    id = member->second;
  }

  member = members.find(PasswordName);
  if (member != members.end()) {
    password = member->second;
  }
}

// Writes into value itself, next to the params that setParams put there. The separately held id is
// not consulted.
std::string JsonRpcRequest::toString() {
  value.set("jsonrpc", Common::JsonValue("2.0"));
  value.set("method", Common::JsonValue(method));
  return value.toString();
}

JsonRpcResponse::JsonRpcResponse() : value(Common::JsonValue::OBJECT) {
}

void JsonRpcResponse::parse(const std::string& body) {
  try {
    value = Common::JsonValue::fromString(body);
  } catch (const std::exception&) {
    throw JsonRpcError(errParseError);
  }

  // An id or result set earlier would override the parsed members in toString. Both are dropped
  // only after the parse has succeeded, so a failed one leaves the response unchanged.
  id.reset();
  resultText.reset();
}

void JsonRpcResponse::setId(const std::optional<Common::JsonValue>& requestId) {
  // A request without an id leaves the response's id as it was; if none was ever set, toString
  // adds none.
  if (requestId) {
    id = requestId;
  }
}

void JsonRpcResponse::setError(const JsonRpcError& error) {
  Common::JsonValue object(Common::JsonValue::OBJECT);
  object.set("code", Common::JsonValue(static_cast<Common::JsonValue::Integer>(error.code)));
  object.set("message", Common::JsonValue(error.message));
  // The error lives in the value, unlike id and result, so toString then takes its merging path.
  value.set("error", std::move(object));
}

bool JsonRpcResponse::getError(JsonRpcError& error) const {
  if (!value.isObject() || !value.contains("error")) {
    return false;
  }

  const Common::JsonValue& object = value("error");
  error.code = static_cast<std::int32_t>(object("code").getInteger());
  error.message = object("message").getString();
  return true;
}

void JsonRpcResponse::setResult(const std::string& text) {
  std::string quoted;
  Common::appendJsonString(quoted, text);
  setResultText(std::move(quoted));
}

void JsonRpcResponse::setResultText(std::string&& text) {
  resultText = std::move(text);
}

std::string JsonRpcResponse::toString() const {
  // The members set apart, in name order, merged with the value's own.
  static const std::string IdName = "id";
  static const std::string VersionName = "jsonrpc";
  static const std::string ResultName = "result";
  static const std::string VersionText = "\"2.0\"";
  struct Own {
    const std::string& name;
    const Common::JsonValue* value;
    const std::string* text;
  };
  // Must stay sorted by name, as the merge below passes through it once. An entry with both
  // pointers null is unset and is skipped.
  const Own own[] = {{IdName, id ? &*id : nullptr, nullptr},
                     {VersionName, nullptr, &VersionText},
                     {ResultName, nullptr, resultText ? &*resultText : nullptr}};

  const Common::JsonValue::Object& members = value.getObject();
  std::string text;
  text.reserve(64 + (resultText ? resultText->size() : 0));
  // Must give the same text as the merge below would for an empty value.
  if (members.empty()) {
    // The usual answer: only the members set apart, written in their order at once.
    if (id) {
      text += "{\"id\":";
      id->appendTo(text);
      text += ",\"jsonrpc\":\"2.0\"";
    } else {
      text += "{\"jsonrpc\":\"2.0\"";
    }

    if (resultText) {
      text += ",\"result\":";
      text += *resultText;
    }

    text += '}';
    return text;
  }

  text += '{';
  auto writeName = [&text](const std::string& name) {
    if (text.size() > 1) {
      text += ',';
    }

    Common::appendJsonString(text, name);
    text += ':';
  };
  std::size_t next = 0;
  auto writeOwnBefore = [&](const std::string* name) {
    // Writes the set entries whose names sort before the given one, or all that remain for null.
    // With an error and id 7, nothing sorts before "error", so the error comes first and the last
    // call adds the rest: {"error":{...},"id":7,"jsonrpc":"2.0"}.
    for (; next < std::size(own) && (name == nullptr || own[next].name < *name); ++next) {
      if (own[next].value != nullptr) {
        writeName(own[next].name);
        own[next].value->appendTo(text);
      } else if (own[next].text != nullptr) {
        writeName(own[next].name);
        text += *own[next].text;
      }
    }
  };

  for (const auto& [name, member] : members) {
    writeOwnBefore(&name);
    bool replaced = false;
    for (const Own& entry : own) {
      // A member of the value gives way only to an entry that is set: a parsed "jsonrpc" is always
      // replaced, a parsed "id" only after setId. The entry itself is written by the next
      // writeOwnBefore call, which lands in the same place.
      replaced = replaced || (entry.name == name && (entry.value != nullptr || entry.text != nullptr));
    }

    if (!replaced) {
      writeName(name);
      member.appendTo(text);
    }
  }

  writeOwnBefore(nullptr);
  text += '}';
  return text;
}

} // namespace JsonRpc
} // namespace Quorvane
