/*
 * Keeps a request's declared length in step with its body and writes the request in HTTP/1.1 form.
 */
#include "http/HttpRequest.h"

namespace Quorvane {

void HttpRequest::setBody(const std::string& value) {
  body = value;
  if (body.empty()) {
    headers.erase("Content-Length");
  } else {
    headers["Content-Length"] = std::to_string(body.size());
  }
}

std::ostream& operator<<(std::ostream& stream, const HttpRequest& request) {
  stream << "POST " << request.getUrl() << " HTTP/1.1\r\n";
  const HttpRequest::Headers& headers = request.getHeaders();
  if (headers.find("Host") == headers.end()) {
    stream << "Host: 127.0.0.1\r\n";
  }

  // A length stored by setBody goes out here with the other headers, so the body needs no separate
  // announcement.
  for (const auto& header : headers) {
    stream << header.first << ": " << header.second << "\r\n";
  }

  stream << "\r\n";
  if (!request.getBody().empty()) {
    stream << request.getBody();
  }

  return stream;
}

}
