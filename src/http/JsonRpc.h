#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "chain/JsonInputValueSerializer.h"
#include "chain/JsonOutputStreamSerializer.h"
#include "chain/JsonTextOutputSerializer.h"
#include "chain/SerializationOverloads.h"
#include "common/JsonValue.h"

namespace Quorvane {

// The JSON form of a record, through its serialize procedure.
template <typename Record> Common::JsonValue storeToJsonValue(const Record& record) {
  JsonOutputStreamSerializer serializer;
  serialize(const_cast<Record&>(record), serializer);
  return serializer.takeValue();
}

// The text of that JSON form, written without the tree wherever the text is the same; a walk
// that repeats a name, or that fails, goes through the tree, whose text and errors stand.
template <typename Record> std::string storeToJsonText(const Record& record) {
  try {
    JsonTextOutputSerializer serializer;
    serialize(const_cast<Record&>(record), serializer);
    std::string text;
    if (serializer.takeText(text)) {
      return text;
    }
  } catch (const std::exception&) {
  }

  return storeToJsonValue(record).toString();
}

namespace JsonRpc {

const std::int32_t errParseError = -32700;
const std::int32_t errInvalidRequest = -32600;
const std::int32_t errMethodNotFound = -32601;
const std::int32_t errInvalidParams = -32602;
const std::int32_t errInternalError = -32603;
const std::int32_t errInvalidPassword = -32604;

// The one exception a JSON-RPC method throws to report an error; its text is the message.
class JsonRpcError : public std::exception {
public:
  // Code 0, empty message.
  JsonRpcError();
  // With the default text of the code ("Unknown error" for codes without one).
  explicit JsonRpcError(std::int32_t code);
  JsonRpcError(std::int32_t code, const std::string& message);

  const char* what() const noexcept override { return message.c_str(); }

  std::int32_t code;
  std::string message;
};

// Application error codes of the node's methods; -8 is not used.
enum class RpcErrorCode : std::int32_t {
  WrongParam = -1,
  TooBigHeight = -2,
  TooBigReserveSize = -3,
  WrongWalletAddress = -4,
  InternalError = -5,
  WrongBlockBlob = -6,
  BlockNotAccepted = -7,
  CoreBusy = -9
};

inline JsonRpcError makeError(RpcErrorCode code, const std::string& message) {
  return JsonRpcError(static_cast<std::int32_t>(code), message);
}

// Array params: every element's text, respectively its integer taken as u64. An empty array
// or object gives an empty list; a null value throws "JsonValue type is not ARRAY or OBJECT",
// a non-empty object "JsonValue type is not ARRAY", an element of another kind its kind error.
void readStringArray(const Common::JsonValue& value, std::vector<std::string>& list);
void readUint64Array(const Common::JsonValue& value, std::vector<std::uint64_t>& list);

// A record read from a params value: object records with the JSON reading serializer (which
// refuses anything but an object), lists with the array readers.
template <typename Record> void readParams(const Common::JsonValue& value, Record& record) {
  JsonInputValueSerializer serializer(value);
  serialize(record, serializer);
}
inline void readParams(const Common::JsonValue& value, std::vector<std::string>& list) {
  readStringArray(value, list);
}
inline void readParams(const Common::JsonValue& value, std::vector<std::uint64_t>& list) {
  readUint64Array(value, list);
}

// A JSON-RPC 2.0 request: read by the node from a body, or built by a client for sending.
class JsonRpcRequest {
public:
  JsonRpcRequest();

  // How parse reads a body. Both give the same request and the same failures.
  enum class Reading {
    // The envelope of the usual request (the four members of JSON-RPC 2.0 once each, with
    // scalar ids, plain names and empty params) is read straight from the text; any other
    // body goes through the tree.
    EnvelopeFirst,
    // The whole body becomes a value tree first.
    WholeTree
  };

  // Throws JsonRpcError -32700 for text that is not JSON and -32600 without a "method";
  // std::runtime_error "JsonValue type is not OBJECT" for JSON that is not an object and
  // "JsonValue type is not STRING" for a method that is not a string.
  void parse(const std::string& body, Reading reading = Reading::EnvelopeFirst);

  // Reads the record from "params", or from a null value when there is none. Nothing is
  // caught: a wrong shape throws the reader's exception. Always true.
  template <typename Record> bool loadParams(Record& record) const {
    readParams(getParams(), record);
    return true;
  }
  // The "params" member, a null value when there is none.
  const Common::JsonValue& getParams() const;

  template <typename Record> void setParams(const Record& record) { value.set("params", storeToJsonValue(record)); }
  // List params ("submitblock"): a JSON array of the strings.
  void setParams(const std::vector<std::string>& list) {
    Common::JsonValue array(Common::JsonValue::ARRAY);
    for (const std::string& text : list) {
      array.pushBack(Common::JsonValue(text));
    }
    value.set("params", std::move(array));
  }

  const std::string& getMethod() const { return method; }
  void setMethod(const std::string& name) { method = name; }
  const std::optional<Common::JsonValue>& getId() const { return id; }
  const std::optional<Common::JsonValue>& getPassword() const { return password; }
  // The request built for sending, or the body read through the tree; empty after an
  // envelope read straight from the text.
  const Common::JsonValue& getValue() const { return value; }

  // Sets "jsonrpc" "2.0" and "method", and returns the text; no "id" is added.
  std::string toString();

private:
  // Where getParams finds "params": in the value, or, after a straight read, in the form it had.
  enum class ParamsForm : std::uint8_t { InValue, Absent, EmptyObject, EmptyArray };
  // The straight reader of the envelope.
  class EnvelopeText;

  Common::JsonValue value;
  std::optional<Common::JsonValue> id;
  std::optional<Common::JsonValue> password;
  std::string method;
  ParamsForm paramsForm;

  bool readEnvelope(const std::string& body);
  void readTree(const std::string& body);
};

// A JSON-RPC 2.0 response: built by the node, or parsed by a client.
class JsonRpcResponse {
public:
  JsonRpcResponse();

  // Replaces the value by the parsed text; text that is not JSON throws JsonRpcError -32700.
  void parse(const std::string& body);

  void setId(const std::optional<Common::JsonValue>& id);
  void setError(const JsonRpcError& error);
  // False when the response has no "error" object; else fills code and message.
  bool getError(JsonRpcError& error) const;

  // The id and the result are kept apart from the value (the result as its text) and written
  // in their places by toString; getValue shows what parse read and what setError set.
  template <typename Record> void setResult(const Record& record) { setResultText(storeToJsonText(record)); }
  // A bare string result ("on_getblockhash").
  void setResult(const std::string& text);

  const Common::JsonValue& getValue() const { return value; }

  // The text with "jsonrpc" "2.0"; the same text each time.
  std::string toString() const;

private:
  Common::JsonValue value;
  // Each replaces the member of the value with its name once set.
  std::optional<Common::JsonValue> id;
  std::optional<std::string> resultText;

  void setResultText(std::string&& text);
};

// False when the response has no "result"; else reads the record from it (the reader's
// exceptions leave the call). "error" is not looked at.
template <typename Record> bool readResult(const JsonRpcResponse& response, Record& record) {
  const Common::JsonValue& value = response.getValue();
  if (!value.isObject() || !value.contains("result")) {
    return false;
  }

  JsonInputValueSerializer serializer(value("result"));
  serialize(record, serializer);
  return true;
}

inline bool readResult(const JsonRpcResponse& response, std::string& text) {
  const Common::JsonValue& value = response.getValue();
  if (!value.isObject() || !value.contains("result")) {
    return false;
  }

  text = value("result").getString();
  return true;
}

} // namespace JsonRpc
} // namespace Quorvane
