/*
 * Builds a response, serialises it and recycles its memory between requests. Setting a body or an
 * error status also updates the length header. A reset moves header entries out of the map into a
 * spare list, from which later additions draw before allocating. Serialising computes the exact
 * size first and then copies each piece into place.
 */
#include "http/HttpResponse.h"

#include <stdexcept>
#include <string_view>

namespace Quorvane {

namespace {

const std::string_view ServerName = "Server";
const std::string_view ServerText = "Quorvane-based HTTP server";
constexpr std::size_t LargestKeptBody = 64 * 1024;

}

HttpResponse::HttpResponse() : status(HttpStatus::Ok) {
  addHeader(ServerName, ServerText);
}

void HttpResponse::addHeader(std::string_view name, std::string_view value) {
  auto found = headers.find(name);
  if (found != headers.end()) {
    found->second.assign(value);
    return;
  }

  if (spare.entries.empty()) {
    headers.emplace(name, value);
    return;
  }

  // Assigned rather than moved in, so that the entry's strings keep their memory.
  Headers::node_type entry = std::move(spare.entries.back());
  spare.entries.pop_back();
  // A map key can be changed only while its node is outside the map.
  entry.key().assign(name);
  entry.mapped().assign(value);
  // Always inserts, since the lookup above found no entry of this name.
  headers.insert(std::move(entry));
}

void HttpResponse::reset() {
  status = HttpStatus::Ok;
  if (body.capacity() > LargestKeptBody) {
    // Clearing would keep the capacity; swapping with a temporary frees it.
    std::string().swap(body);
  } else {
    body.clear();
  }

  for (auto entry = headers.begin(); entry != headers.end();) {
    // Taken before the extraction, which invalidates the iterator to the extracted entry.
    auto next = std::next(entry);
    if (entry->first != ServerName) {
      spare.entries.push_back(headers.extract(entry));
    }
    entry = next;
  }

  // The entry stayed in the map, so this only restores its text if a caller had replaced it.
  addHeader(ServerName, ServerText);
}

std::string HttpResponse::statusText(HttpStatus status) {
  switch (status) {
  case HttpStatus::Ok:
    return "200 OK";
  case HttpStatus::NotFound:
    return "404 Not Found";
  case HttpStatus::InternalServerError:
    return "500 Internal Server Error";
  }

  throw std::runtime_error("Unknown HTTP status code is given");
}

std::string HttpResponse::standardBody(HttpStatus status) {
  switch (status) {
  case HttpStatus::NotFound:
    return "Requested url is not found\n";
  case HttpStatus::InternalServerError:
    return "Internal server error is occurred\n";
  default:
    throw std::runtime_error("Error body for given status is not available");
  }
}

void HttpResponse::setBody(const std::string& value) {
  body = value;
  setContentLength();
}

void HttpResponse::setBody(std::string&& value) {
  body = std::move(value);
  setContentLength();
}

void HttpResponse::setContentLength() {
  static const std::string ContentLength = "Content-Length";
  if (body.empty()) {
    headers.erase(ContentLength);
  } else {
    addHeader(ContentLength, std::to_string(body.size()));
  }
}

void HttpResponse::setStatus(HttpStatus value) {
  status = value;
  // Replaces any earlier body, so a custom error body must be set after the status.
  if (status == HttpStatus::NotFound || status == HttpStatus::InternalServerError) {
    setBody(standardBody(status));
  }
}

void appendResponse(std::string& text, const HttpResponse& response) {
  static const std::string_view StatusLineStart = "HTTP/1.1 ";
  // Throws for an unknown status before the text is touched.
  const std::string status = HttpResponse::statusText(response.getStatus());
  // The 4 covers two CR LF pairs, after the status and after the headers. A new response takes 9 +
  // 6 + 4 + 0, plus 6 + 2 + 26 + 2 for its one header: 55 bytes.
  std::size_t size = StatusLineStart.size() + status.size() + 4 + response.getBody().size();
  for (const auto& header : response.getHeaders()) {
    size += header.first.size() + 2 + header.second.size() + 2;
  }

  // Sized once and filled in place: the reply is many short pieces.
  std::size_t at = text.size();
  text.resize(at + size);
  // Does no growing of its own, so the pieces put must add up to the size computed above.
  auto put = [&text, &at](std::string_view piece) {
    piece.copy(&text[at], piece.size());
    at += piece.size();
  };
  put(StatusLineStart);
  put(status);
  put("\r\n");
  for (const auto& header : response.getHeaders()) {
    put(header.first);
    put(": ");
    put(header.second);
    put("\r\n");
  }

  put("\r\n");
  put(response.getBody());
}

std::ostream& operator<<(std::ostream& stream, const HttpResponse& response) {
  std::string text;
  appendResponse(text, response);
  return stream.write(text.data(), static_cast<std::streamsize>(text.size()));
}

}
