#include "http/JsonRpc.h"

#include <stdexcept>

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

JsonRpcError::JsonRpcError() : code(0) {
}

JsonRpcError::JsonRpcError(std::int32_t code) : code(code), message(defaultMessage(code)) {
}

JsonRpcError::JsonRpcError(std::int32_t code, const std::string& message) : code(code), message(message) {
}

void readStringArray(const Common::JsonValue& value, std::vector<std::string>& list) {
  std::size_t count = value.size();
  for (std::size_t i = 0; i < count; ++i) {
    list.push_back(value[i].getString());
  }
}

void readUint64Array(const Common::JsonValue& value, std::vector<std::uint64_t>& list) {
  std::size_t count = value.size();
  for (std::size_t i = 0; i < count; ++i) {
    list.push_back(static_cast<std::uint64_t>(value[i].getInteger()));
  }
}

JsonRpcRequest::JsonRpcRequest() : value(Common::JsonValue::OBJECT) {
}

void JsonRpcRequest::parse(const std::string& body) {
  try {
    value = Common::JsonValue::fromString(body);
  } catch (const std::exception&) {
    throw JsonRpcError(errParseError);
  }

  static const std::string MethodName = "method";
  static const std::string IdName = "id";
  static const std::string PasswordName = "password";
  const Common::JsonValue::Object& members = value.getObject();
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

  id.reset();
  resultText.reset();
}

void JsonRpcResponse::setId(const std::optional<Common::JsonValue>& requestId) {
  if (requestId) {
    id = requestId;
  }
}

void JsonRpcResponse::setError(const JsonRpcError& error) {
  Common::JsonValue object(Common::JsonValue::OBJECT);
  object.set("code", Common::JsonValue(static_cast<Common::JsonValue::Integer>(error.code)));
  object.set("message", Common::JsonValue(error.message));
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
  const Own own[] = {{IdName, id ? &*id : nullptr, nullptr},
                     {VersionName, nullptr, &VersionText},
                     {ResultName, nullptr, resultText ? &*resultText : nullptr}};

  const Common::JsonValue::Object& members = value.getObject();
  std::string text;
  text.reserve(64 + (resultText ? resultText->size() : 0));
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
