#pragma once

#include <functional>
#include <map>
#include <ostream>
#include <string>

namespace Quorvane {

// One HTTP request as the system's RPC exchanges carry it. Headers are kept in byte-wise
// name order with one value per name; the parser stores names lower-cased, callers store them
// as they give them. A plain value: copied and used by one context at a time.
class HttpRequest {
public:
  using Headers = std::map<std::string, std::string, std::less<>>;

  const std::string& getMethod() const { return method; }
  const std::string& getUrl() const { return url; }
  const Headers& getHeaders() const { return headers; }
  const std::string& getBody() const { return body; }

  void setMethod(const std::string& value) { method = value; }
  void setUrl(const std::string& value) { url = value; }
  // Assigning to a name already present replaces its value.
  void addHeader(const std::string& name, const std::string& value) { headers[name] = value; }
  // Sets "Content-Length" to the size of a non-empty body and removes it for an empty one.
  void setBody(const std::string& value);

private:
  friend class HttpParser;

  // Stored as received; the writer always writes POST.
  std::string method;
  std::string url;
  Headers headers;
  std::string body;
};

// Writes "POST <url> HTTP/1.1", a "Host: 127.0.0.1" line unless a header named exactly
// "Host" is present, the headers in map order, the empty line and the body. Does not flush.
std::ostream& operator<<(std::ostream& stream, const HttpRequest& request);

}
