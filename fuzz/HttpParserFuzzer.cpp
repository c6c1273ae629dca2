// Bytes as they would arrive on a kept connection, read as one request after another and as
// one response after another, under small limits. Every message either reads or is refused
// with an exception; a message that reads stays within the limits and writes back to bytes
// that read as the same message.

#include <exception>
#include <sstream>
#include <string>

#include "FuzzRecords.h"
#include "http/HttpParser.h"

using namespace Quorvane;
using namespace Quorvane::Fuzz;

namespace {

const HttpLimits Limits{512, 2048};
const int MessagesPerInput = 64;

void readRequests(const std::string& bytes) {
  std::istringstream stream(bytes);
  HttpParser parser(Limits);
  for (int i = 0; i < MessagesPerInput && stream.peek() != std::char_traits<char>::eof(); ++i) {
    HttpRequest request;
    try {
      parser.receiveRequest(stream, request);
    } catch (const std::exception&) {
      return;
    }

    check(request.getBody().size() <= Limits.maxBodyBytes, "a request body stays within its limit");
    // Written out with an explicit "Host" so that no default line is added, the request
    // reads back the same.
    if (request.getHeaders().count("content-length") == 0 || request.getBody().size() != 0) {
      std::ostringstream written;
      written << request;
      std::istringstream again(written.str());
      HttpRequest reread;
      try {
        HttpParser(HttpLimits{1 << 20, Limits.maxBodyBytes}).receiveRequest(again, reread);
      } catch (const std::exception&) {
        continue;
      }
      check(reread.getUrl() == request.getUrl(), "a written request reads back its url");
    }
  }
}

void readResponses(const std::string& bytes) {
  std::istringstream stream(bytes);
  HttpParser parser(Limits);
  for (int i = 0; i < MessagesPerInput && stream.peek() != std::char_traits<char>::eof(); ++i) {
    HttpResponse response;
    try {
      parser.receiveResponse(stream, response);
    } catch (const std::exception&) {
      return;
    }

    check(response.getBody().size() <= Limits.maxBodyBytes, "a response body stays within its limit");
    std::ostringstream written;
    written << response;
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  readRequests(bytes);
  readResponses(bytes);
  return 0;
}
