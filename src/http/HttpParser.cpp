#include "http/HttpParser.h"

#include <stdexcept>
#include <system_error>

#include "http/HttpParserErrorCategory.h"

namespace Quorvane {

namespace {

using error::HttpParserError;

constexpr int EndOfStream = std::char_traits<char>::eof();
constexpr std::uint64_t LargestContentLength = 4294967295u;

// Character reads straight from the stream buffer, with the stream state kept as the
// stream's own get and peek would keep it, and the header bytes counted against the limit.
// Nothing else changes the stream's state while a reader works on it, so the reader keeps
// its own copy of whether the stream is good instead of asking the stream per character.
class MessageReader {
public:
  // `input`, when given, is the stream's buffer as the caller knows it; else it is looked for.
  MessageReader(std::istream& stream, std::size_t maxHeaderBytes, HttpBufferedInput* input = nullptr)
      : stream(stream), buffer(stream.rdbuf()), input(input), inputKnown(input != nullptr),
        maxHeaderBytes(maxHeaderBytes), headerBytes(0), streamGood(stream.good()) {}

  // The characters of the next line before its CR, when the buffer holds the whole line with
  // its CR LF and reading it stays within the limit, so that reading it character by
  // character could not have failed.
  bool bufferedLine(std::string_view& line) {
    if (!inputKnown) {
      input = dynamic_cast<HttpBufferedInput*>(buffer);
      inputKnown = true;
    }

    if (!streamGood || input == nullptr) {
      return false;
    }

    const std::string_view held = input->buffered();
    const std::size_t end = held.find('\r');
    if (end == std::string_view::npos || end + 1 == held.size() || held[end + 1] != '\n' ||
        headerBytes + end + 2 > maxHeaderBytes) {
      return false;
    }

    line = held.substr(0, end);
    return true;
  }

  // Takes the line bufferedLine gave and its CR LF.
  void takeLine(std::string_view line) {
    input->consume(line.size() + 2);
    headerBytes += line.size() + 2;
  }

  bool good() const { return streamGood; }

  int get() {
    if (!streamGood || buffer == nullptr) {
      setState(std::ios::failbit);
      return EndOfStream;
    }

    int character = buffer->sbumpc();
    if (character == EndOfStream) {
      setState(std::ios::eofbit | std::ios::failbit);
      return EndOfStream;
    }

    if (++headerBytes > maxHeaderBytes) {
      throw std::system_error(HttpParserError::HeaderTooLarge);
    }

    return character;
  }

  int peek() {
    if (!streamGood || buffer == nullptr) {
      setState(std::ios::failbit);
      return EndOfStream;
    }

    int character = buffer->sgetc();
    if (character == EndOfStream) {
      setState(std::ios::eofbit);
    }

    return character;
  }

  void requireGoodStream() const {
    if (!streamGood) {
      throw std::system_error(stream.eof() ? HttpParserError::StreamEnded : HttpParserError::StreamNotGood);
    }
  }

  // Appends up to `size` body bytes in blocks as they arrive; the body never grows ahead
  // of the data.
  void readBody(std::string& body, std::uint64_t size) {
    char block[4096];
    while (size != 0 && streamGood) {
      std::streamsize wanted = static_cast<std::streamsize>(std::min<std::uint64_t>(size, sizeof(block)));
      std::streamsize taken = buffer->sgetn(block, wanted);
      body.append(block, static_cast<std::size_t>(taken));
      size -= static_cast<std::uint64_t>(taken);
      if (taken < wanted) {
        setState(std::ios::eofbit | std::ios::failbit);
      }
    }

    requireGoodStream();
  }

private:
  std::istream& stream;
  std::streambuf* buffer;
  // Asked for once, when the first header line is read.
  HttpBufferedInput* input;
  bool inputKnown;
  const std::size_t maxHeaderBytes;
  std::size_t headerBytes;
  bool streamGood;

  void setState(std::ios::iostate state) {
    stream.setstate(state);
    streamGood = stream.good();
  }
};

// Characters of a word gathered in a block before they go into their string, so that the
// string grows once per block rather than once per character. The last block goes in with
// finish; after a failure the word is discarded anyway.
class Gatherer {
public:
  explicit Gatherer(std::string& target) : target(&target), used(0) {}
  Gatherer(const Gatherer&) = delete;
  Gatherer& operator=(const Gatherer&) = delete;

  void add(char character) {
    if (used == sizeof(block)) {
      flush();
    }

    block[used++] = character;
  }

  bool empty() const { return used == 0 && target->empty(); }

  // Later characters go to the other string.
  void switchTo(std::string& other) {
    flush();
    target = &other;
  }

  void finish() { flush(); }

private:
  std::string* target;
  std::size_t used;
  char block[64];

  void flush() {
    target->append(block, used);
    used = 0;
  }
};

enum class TokenEnd { Blank, LineEnd };

// A word of a start line, ended by one blank or by CR LF (both consumed).
TokenEnd readToken(MessageReader& reader, std::string& word) {
  int character = reader.get();
  Gatherer gathered(word);
  while (reader.good() && character != ' ' && character != '\r') {
    gathered.add(static_cast<char>(character));
    character = reader.get();
  }

  gathered.finish();

  reader.requireGoodStream();
  if (character == '\r') {
    if (reader.get() != '\n') {
      throw std::system_error(HttpParserError::UnexpectedSymbol);
    }

    return TokenEnd::LineEnd;
  }

  return TokenEnd::Blank;
}

// After a start line: consumes the empty line and returns true when the message has no
// header lines.
bool readEmptyLine(MessageReader& reader) {
  if (reader.peek() != '\r') {
    return false;
  }

  reader.get();
  if (reader.get() != '\n') {
    throw std::system_error(HttpParserError::UnexpectedSymbol);
  }

  return true;
}

// One "name: value" line; returns whether another header line follows. The first colon and
// at most one blank after it separate name and value; inside the value a colon followed by
// a blank gives way to the blank.
// The same split for a line held whole; false for a line that the reading character by
// character refuses (one beginning with a colon), which is left to it.
bool splitHeaderLine(std::string_view line, std::string& name, std::string& value) {
  const std::size_t colon = line.find(':');
  if (colon == 0) {
    return false;
  }

  name.assign(line.substr(0, colon));
  for (char& letter : name) {
    if (letter >= 'A' && letter <= 'Z') {
      letter = static_cast<char>(letter - 'A' + 'a');
    }
  }

  if (colon == std::string_view::npos) {
    return true;
  }

  std::size_t position = colon + 1;
  if (position < line.size() && line[position] == ' ') {
    ++position;
  }

  for (;;) {
    const std::size_t next = line.find(": ", position);
    if (next == std::string_view::npos) {
      value.append(line.substr(position));
      return true;
    }

    value.append(line.substr(position, next - position));
    value += ' ';
    position = next + 2;
  }
}

bool readHeaderLine(MessageReader& reader, std::string& name, std::string& value) {
  std::string_view line;
  if (reader.bufferedLine(line) && splitHeaderLine(line, name, value)) {
    reader.takeLine(line);
    return !readEmptyLine(reader);
  }

  name.clear();
  value.clear();
  bool inName = true;
  int character = reader.get();
  // The name is lower-cased as it is gathered: nothing looks at its letters before the end.
  Gatherer gathered(name);
  while (reader.good() && character != '\r') {
    if (character == ':') {
      if (reader.peek() == ' ') {
        character = reader.get();
      }

      if (inName && gathered.empty()) {
        throw std::system_error(HttpParserError::EmptyHeaderName);
      }

      if (inName) {
        inName = false;
        gathered.switchTo(value);
        character = reader.get();
        continue;
      }
    }

    if (inName && character >= 'A' && character <= 'Z') {
      character = character - 'A' + 'a';
    }

    gathered.add(static_cast<char>(character));
    character = reader.get();
  }

  gathered.finish();
  reader.requireGoodStream();
  if (reader.get() != '\n') {
    throw std::system_error(HttpParserError::UnexpectedSymbol);
  }

  return !readEmptyLine(reader);
}

// The "content-length" entry read as the standard string-to-unsigned conversion does in
// base 10: leading white space, an optional plus sign, the digits, anything after them
// ignored; within 32 bits.
std::uint64_t contentLength(const HttpRequest::Headers& headers) {
  auto entry = headers.find("content-length");
  if (entry == headers.end()) {
    return 0;
  }

  const std::string& text = entry->second;
  std::size_t position = 0;
  while (position < text.size() && (text[position] == ' ' || (text[position] >= '\t' && text[position] <= '\r'))) {
    ++position;
  }

  if (position < text.size() && text[position] == '+') {
    ++position;
  }

  if (position == text.size() || text[position] < '0' || text[position] > '9') {
    throw std::invalid_argument("invalid stoul argument");
  }

  std::uint64_t value = 0;
  for (; position < text.size() && text[position] >= '0' && text[position] <= '9'; ++position) {
    value = value * 10 + static_cast<std::uint64_t>(text[position] - '0');
    if (value > LargestContentLength) {
      throw std::out_of_range("stoul argument out of range");
    }
  }

  return value;
}

}

void HttpParser::receiveRequest(std::istream& stream, HttpRequest& request) const {
  std::uint64_t length = receiveRequestHead(stream, request);
  if (length > limits.maxBodyBytes) {
    throw std::system_error(HttpParserError::BodyTooLarge);
  }

  receiveRequestBody(stream, request, length);
}

std::uint64_t HttpParser::receiveRequestHead(std::istream& stream, HttpRequest& request,
                                             HttpBufferedInput* buffered) const {
  MessageReader reader(stream, limits.maxHeaderBytes, buffered);
  request.method.clear();
  request.url.clear();
  request.body.clear();
  // The entries of the headers the request held are refilled with the ones read now, so that
  // a request kept for a connection reads its headers without allocating them anew.
  constexpr std::size_t KeptEntries = 16;
  HttpRequest::Headers::node_type spare[KeptEntries];
  std::size_t spareCount = 0;
  while (spareCount < KeptEntries && !request.headers.empty()) {
    spare[spareCount++] = request.headers.extract(request.headers.begin());
  }
  request.headers.clear();

  // The version is not examined, but the line must hold exactly three words. A line held
  // whole with its three words is split at once; any other is left to the word reader, which
  // also refuses it.
  std::string_view line;
  std::size_t firstBlank = std::string_view::npos;
  std::size_t secondBlank = std::string_view::npos;
  if (reader.bufferedLine(line)) {
    firstBlank = line.find(' ');
    secondBlank = firstBlank == std::string_view::npos ? firstBlank : line.find(' ', firstBlank + 1);
  }

  if (secondBlank != std::string_view::npos && line.find(' ', secondBlank + 1) == std::string_view::npos) {
    request.method.append(line.substr(0, firstBlank));
    request.url.append(line.substr(firstBlank + 1, secondBlank - firstBlank - 1));
    reader.takeLine(line);
  } else {
    std::string version;
    if (readToken(reader, request.method) != TokenEnd::Blank || readToken(reader, request.url) != TokenEnd::Blank ||
        readToken(reader, version) != TokenEnd::LineEnd) {
      throw std::system_error(HttpParserError::UnexpectedSymbol);
    }
  }

  if (!readEmptyLine(reader)) {
    bool more = true;
    while (more) {
      if (spareCount == 0) {
        std::string name;
        std::string value;
        more = readHeaderLine(reader, name, value);
        request.headers.insert_or_assign(std::move(name), std::move(value));
        continue;
      }

      HttpRequest::Headers::node_type entry = std::move(spare[--spareCount]);
      entry.key().clear();
      entry.mapped().clear();
      more = readHeaderLine(reader, entry.key(), entry.mapped());
      auto inserted = request.headers.insert(std::move(entry));
      if (!inserted.inserted) {
        // A repeated name: the last value holds.
        inserted.position->second.swap(inserted.node.mapped());
        spare[spareCount++] = std::move(inserted.node);
      }
    }
  }

  // Without chunked decoding a body announced that way would be read as the next request.
  static const std::string TransferEncoding = "transfer-encoding";
  if (request.headers.count(TransferEncoding) != 0) {
    throw std::system_error(HttpParserError::TransferEncodingNotSupported);
  }

  return contentLength(request.headers);
}

void HttpParser::receiveRequestBody(std::istream& stream, HttpRequest& request, std::uint64_t length) const {
  if (length != 0) {
    MessageReader(stream, limits.maxHeaderBytes).readBody(request.body, length);
  }
}

void HttpParser::receiveResponse(std::istream& stream, HttpResponse& response) const {
  MessageReader reader(stream, limits.maxHeaderBytes);

  std::string version;
  readToken(reader, version);

  std::string statusLine;
  int character = reader.get();
  while (reader.good() && character != '\r') {
    statusLine += static_cast<char>(character);
    character = reader.get();
  }

  reader.requireGoodStream();
  if (reader.get() != '\n') {
    throw std::runtime_error("Parser error: '\\n' symbol is expected");
  }

  response.setStatus(statusFromText(statusLine));

  if (!readEmptyLine(reader)) {
    bool more = true;
    while (more) {
      std::string name;
      std::string value;
      more = readHeaderLine(reader, name, value);
      response.addHeader(std::move(name), std::move(value));
    }
  }

  std::uint64_t length = contentLength(response.getHeaders());
  if (length > limits.maxBodyBytes) {
    throw std::system_error(HttpParserError::BodyTooLarge);
  }

  std::string body;
  if (length != 0) {
    reader.readBody(body, length);
  }

  response.setBody(std::move(body));
}

HttpStatus HttpParser::statusFromText(const std::string& text) {
  if (text == "200 OK" || text == "200 Ok") {
    return HttpStatus::Ok;
  }

  if (text == "404 Not Found") {
    return HttpStatus::NotFound;
  }

  if (text == "500 Internal Server Error") {
    return HttpStatus::InternalServerError;
  }

  throw std::system_error(error::make_error_code(HttpParserError::UnexpectedSymbol),
                          "Unknown HTTP status code is given");
}

}
