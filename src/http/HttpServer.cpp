#include "http/HttpServer.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <system_error>

#include "common/ScopeGuard.h"
#include "http/HttpParserErrorCategory.h"
#include "system/Dispatcher.h"
#include "system/InterruptedException.h"
#include "system/Ipv4Address.h"
#include "system/SleepTimer.h"
#include "system/TaskContext.h"
#include "system/TcpConnection.h"
#include "system/TcpStreambuf.h"

namespace Quorvane {

namespace {

constexpr std::uint64_t NoDeadline = std::numeric_limits<std::uint64_t>::max();
constexpr std::chrono::milliseconds FirstAcceptBackOff(10);
constexpr std::chrono::milliseconds LongestAcceptBackOff(1000);
// After a refusal the client's remaining bytes are read and dropped for a moment, so that
// closing with unread data does not reset the connection before the refusal is read.
constexpr std::chrono::milliseconds LingerTime(2000);
constexpr std::size_t LingerBytes = 1024 * 1024;
constexpr std::size_t LargestKeptBuffer = 64 * 1024;

const char* const BadRequest = "400 Bad Request";
const char* const RequestTimeout = "408 Request Timeout";
const char* const PayloadTooLarge = "413 Payload Too Large";
const char* const HeaderFieldsTooLarge = "431 Request Header Fields Too Large";
const char* const ServiceUnavailable = "503 Service Unavailable";

// The refusal that answers a request the parser could not take; null when the client just
// went away (or was interrupted) and nothing is sent.
const char* refusalFor(const std::exception& failure) {
  if (auto systemError = dynamic_cast<const std::system_error*>(&failure)) {
    if (systemError->code().category() != error::HttpParserErrorCategory::instance()) {
      return nullptr;
    }

    switch (static_cast<error::HttpParserError>(systemError->code().value())) {
    case error::HttpParserError::HeaderTooLarge:
      return HeaderFieldsTooLarge;
    case error::HttpParserError::BodyTooLarge:
      return PayloadTooLarge;
    case error::HttpParserError::UnexpectedSymbol:
    case error::HttpParserError::EmptyHeaderName:
    case error::HttpParserError::TransferEncodingNotSupported:
      return BadRequest;
    default:
      return nullptr;
    }
  }

  if (dynamic_cast<const std::out_of_range*>(&failure) != nullptr) {
    return PayloadTooLarge;
  }

  if (dynamic_cast<const std::invalid_argument*>(&failure) != nullptr) {
    return BadRequest;
  }

  return nullptr;
}

}

// The time limit of one connection: the serving context sets the deadline of the phase it is
// in, and the watchdog interrupts it once the deadline has passed. What the admission knows
// of it decides whether it gives way to others.
struct HttpServer::Watch : HttpAdmission::Connection {
  Watch(HttpAdmission& admission, std::uint32_t client, std::uint64_t now)
      : HttpAdmission::Connection(admission, client, now) {}

  System::FiberContext* context = nullptr;
  std::uint64_t deadline = NoDeadline;
  bool expired = false;
  // Told to give way to another connection; it closes at once and quietly.
  bool givingWay = false;
};

// Notes when bytes arrive, so that a client that keeps its connection without sending can
// be told apart from one that is sending; and while a body is read, charges its bytes to the
// body budget as they come and measures their pace.
class HttpServer::WatchedStreambuf : public System::TcpStreambuf, public HttpBufferedInput {
public:
  WatchedStreambuf(System::TcpConnection& connection, HttpServer& server, Watch& watch)
      : System::TcpStreambuf(connection), server(server), watch(watch) {}

  std::string_view buffered() const override {
    return std::string_view(gptr(), static_cast<std::size_t>(egptr() - gptr()));
  }

  void consume(std::size_t count) override { gbump(static_cast<int>(std::min(count, buffered().size()))); }

  // From the end of the headers until endBody: the next `length` bytes are the body, charged
  // to the reservation unless it is empty, those already buffered at once.
  void beginBody(std::uint64_t length, HttpBodyBudget::Reservation& bodyReservation) {
    watch.beginBody(server.dispatcher.currentTime(), length, watch.deadline,
                    bodyReservation ? &bodyReservation : nullptr);
    chargeBody(static_cast<std::uint64_t>(egptr() - gptr()));
  }

  void endBody() {
    watch.serveRequest();
    refusedByBudget = false;
  }

  // Body bytes did not fit in the budget: the stream ends before them.
  bool overBudget() const { return refusedByBudget; }

private:
  HttpServer& server;
  Watch& watch;
  bool refusedByBudget = false;

  int_type underflow() override {
    if (refusedByBudget) {
      return traits_type::eof();
    }

    if (gptr() < egptr()) {
      return traits_type::to_int_type(*gptr());
    }

    int_type character = System::TcpStreambuf::underflow();
    if (traits_type::eq_int_type(character, traits_type::eof())) {
      return character;
    }

    watch.heard(server.dispatcher.currentTime());
    if (watch.bodyDue()) {
      chargeBody(static_cast<std::uint64_t>(egptr() - gptr()));
    }

    return refusedByBudget ? traits_type::eof() : character;
  }

  void chargeBody(std::uint64_t received) {
    if (!watch.receiveBody(server.dispatcher.currentTime(), received)) {
      refusedByBudget = true;
      // Dropped unread, so that the body ends where the budget did.
      setg(eback(), egptr(), egptr());
    }
  }
};

HttpServer::HttpServer(System::Dispatcher& dispatcher, Logging::ILogger& log, const HttpServerSettings& settings)
    : dispatcher(dispatcher), settings(settings), logger(log, "HttpServer"), listening(false), stopping(false),
      lingering(0), bodyBudget(settings.bodyBudget, settings.bodyBudgetPerClient),
      admission(HttpAdmissionLimits{settings.maxConnections, settings.maxConnectionsPerClient, settings.steadyBodyPace},
                bodyBudget, [this](HttpAdmission::Connection& connection) { giveWay(connection); }),
      workingGroup(dispatcher) {
}

HttpServer::~HttpServer() = default;

void HttpServer::start(const std::string& address, std::uint16_t port) {
  System::Ipv4Address ipAddress(address);
  listener = System::TcpListener(dispatcher, ipAddress, port);
  listening = true;
  stopping = false;
  workingGroup.spawn([this] { acceptAndServe(); });
}

void HttpServer::stop() {
  stopping = true;
  workingGroup.interrupt();
  workingGroup.wait();
}

std::uint16_t HttpServer::getPort() const {
  return listening ? listener.getAddress().second : 0;
}

std::uint64_t HttpServer::bodyBytesInUse() const {
  return bodyBudget.inUse();
}

std::uint64_t HttpServer::maxBodyBytes(const HttpRequest&) const {
  return settings.limits.maxBodyBytes;
}

void HttpServer::acceptAndServe() {
  try {
    System::TcpConnection connection;
    std::chrono::milliseconds backOff(0);
    for (;;) {
      try {
        connection = listener.accept();
        break;
      } catch (const System::InterruptedException&) {
        throw;
      } catch (const std::exception&) {
        // A failure that repeats at once would otherwise hold the thread.
        backOff = backOff.count() == 0 ? FirstAcceptBackOff : std::min(backOff * 2, LongestAcceptBackOff);
        System::SleepTimer(dispatcher).sleep(backOff);
      }
    }

    if (stopping) {
      // Accepted as the stop began: an acceptor spawned now would escape the stop's interrupt
      // and keep taking connections, so the stop would wait for ever.
      return;
    }
    // Before anything here can fail, so that the server always keeps an acceptor.
    workingGroup.spawn([this] { acceptAndServe(); });

    std::pair<System::Ipv4Address, std::uint16_t> peerAddress = connection.getPeerAddress();
    Watch watch(admission, peerAddress.first.getValue(), dispatcher.currentTime());
    watch.context = dispatcher.currentContext();
    System::TaskContext watchdog(dispatcher, [&] { runWatchdog(watch); });

    std::string peer = peerAddress.first.toDottedDecimal() + ":" + std::to_string(peerAddress.second);
    logger(Logging::DEBUG) << "Incoming connection from " << peer;

    if (!admission.admit(watch, dispatcher.currentTime())) {
      watch.close();
      refuse(connection, watch, ServiceUnavailable);
      return;
    }

    serve(connection, watch, peer);
  } catch (const System::InterruptedException&) {
  } catch (const std::exception& failure) {
    logger(Logging::WARNING) << "Connection error: " << failure.what();
  }
}

void HttpServer::serve(System::TcpConnection& connection, Watch& watch, const std::string& peer) {
  HttpParser parser(settings.limits);
  WatchedStreambuf streambuf(connection, *this, watch);
  std::istream stream(&streambuf);
  // Kept for the connection, so that its requests and replies reuse their memory.
  HttpRequest request;
  HttpResponse response;
  std::string reply;

  // A new connection has the header deadline from its start, so one that sends nothing is
  // not kept for the idle time; a kept-alive one may wait that long for its next request.
  bool firstRequest = true;
  for (;;) {
    watch.awaitHead();
    setDeadline(watch, firstRequest ? settings.headerTimeout : settings.idleTimeout);
    // The end of the stream: the client closed, the connection failed, it stayed idle too
    // long, it gave way to a new one or the server is stopping.
    if (std::istream::traits_type::eq_int_type(stream.peek(), std::istream::traits_type::eof())) {
      break;
    }

    if (!firstRequest) {
      setDeadline(watch, settings.headerTimeout);
    }
    firstRequest = false;
    // Held until the response has gone, as long as the body is; a small body holds none.
    HttpBodyBudget::Reservation bodyReservation;
    try {
      std::uint64_t length = parser.receiveRequestHead(stream, request, &streambuf);
      std::uint64_t largestBody = maxBodyBytes(request);
      if (length > largestBody) {
        throw std::system_error(error::HttpParserError::BodyTooLarge);
      }

      if (length > settings.smallBodyBytes) {
        bodyReservation = bodyBudget.take(watch.client(), 0, largestBody);
      }

      setDeadline(watch, settings.bodyTimeout);
      streambuf.beginBody(length, bodyReservation);
      parser.receiveRequestBody(stream, request, length);
    } catch (const std::exception& failure) {
      bool overBudget = streambuf.overBudget();
      streambuf.endBody();
      // A refusal holds no place among the connections: a crowd sending bad requests would
      // otherwise keep the others out while their refusals linger.
      watch.close();
      // Nothing of the request is kept while a refusal lingers.
      bodyReservation.release();
      request = HttpRequest();
      if (watch.givingWay) {
        dispatcher.takeInterruptFlag();
        break;
      }

      const char* refusal = nullptr;
      if (overBudget && !watch.expired) {
        logger(Logging::DEBUG) << "Request bodies in progress are at their limit, refusing " << peer;
        refusal = ServiceUnavailable;
      } else {
        logger(Logging::WARNING) << "Connection error: " << failure.what();
        refusal = refusalFor(failure);
      }

      if (watch.expired) {
        // The watchdog's interruption is spent here; a stop still ends the context.
        dispatcher.takeInterruptFlag();
        refusal = RequestTimeout;
      }

      if (refusal != nullptr && !stopping) {
        refuse(connection, watch, refusal);
      }

      return;
    }

    streambuf.endBody();
    if (watch.givingWay) {
      // Chosen while its last bytes were on their way: it still goes.
      dispatcher.takeInterruptFlag();
      break;
    }

    watch.deadline = NoDeadline;
    try {
      processRequest(request, response);
    } catch (const System::InterruptedException&) {
      throw;
    } catch (const std::exception& failure) {
      logger(Logging::WARNING) << "Connection error: " << failure.what();
      response = HttpResponse();
      response.setStatus(HttpStatus::InternalServerError);
    }

    // Always present, "0" for an empty body: without it a client reads until a close.
    response.addHeader("Content-Length", std::to_string(response.getBody().size()));
    reply.clear();
    appendResponse(reply, response);
    setDeadline(watch, settings.responseTimeout);
    watch.sendResponse(dispatcher.currentTime());
    // With nothing of the next request buffered, the wait for it gives the other connections
    // their turn, so the reply's write need not give it as well.
    if (!send(connection, reply,
              streambuf.buffered().empty() ? System::WriteTurn::ReadFollows : System::WriteTurn::GiveWay)) {
      if (watch.givingWay) {
        // A reader too slow for its response, chosen to give way.
        dispatcher.takeInterruptFlag();
        logger(Logging::DEBUG) << "Connection from " << peer << " gives way to a new one";
      }
      return;
    }

    // A large request's or answer's memory is not held while the connection waits for its
    // next request.
    if (reply.capacity() > LargestKeptBuffer) {
      std::string().swap(reply);
    }

    if (request.getBody().capacity() > LargestKeptBuffer) {
      request = HttpRequest();
    }

    response.reset();
  }

  if (watch.givingWay) {
    logger(Logging::DEBUG) << "Connection from " << peer << " gives way to a new one";
    return;
  }

  logger(Logging::DEBUG) << "Closing connection from " << peer << " total=" << admission.registeredCount();
}

void HttpServer::giveWay(HttpAdmission::Connection& connection) {
  Watch& watch = static_cast<Watch&>(connection);
  watch.givingWay = true;
  dispatcher.interruptContext(watch.context);
}

void HttpServer::runWatchdog(Watch& watch) {
  std::chrono::milliseconds shortest =
      std::min({settings.headerTimeout, settings.bodyTimeout, settings.responseTimeout, settings.idleTimeout});
  std::uint64_t granularity = std::max<std::uint64_t>(10, static_cast<std::uint64_t>(shortest.count()) / 8);
  System::SleepTimer timer(dispatcher);
  // Ends when the connection's context interrupts it on leaving.
  for (;;) {
    std::uint64_t now = dispatcher.currentTime();
    if (watch.deadline != NoDeadline && now >= watch.deadline) {
      watch.deadline = NoDeadline;
      watch.expired = true;
      dispatcher.interruptContext(watch.context);
      continue;
    }

    std::uint64_t wait = watch.deadline == NoDeadline ? granularity : std::min(granularity, watch.deadline - now);
    timer.sleep(std::chrono::milliseconds(wait));
  }
}

void HttpServer::setDeadline(Watch& watch, std::chrono::milliseconds timeout) {
  watch.expired = false;
  watch.deadline = dispatcher.currentTime() + static_cast<std::uint64_t>(timeout.count());
}

bool HttpServer::send(System::TcpConnection& connection, const std::string& bytes, System::WriteTurn turn) {
  try {
    std::size_t written = 0;
    while (written < bytes.size()) {
      written +=
          connection.write(reinterpret_cast<const std::uint8_t*>(bytes.data()) + written, bytes.size() - written, turn);
    }

    return true;
  } catch (const System::InterruptedException&) {
    // A stop must still end the context at its next wait.
    dispatcher.interruptCurrent();
    return false;
  } catch (const std::exception&) {
    return false;
  }
}

void HttpServer::refuse(System::TcpConnection& connection, Watch& watch, const char* status) {
  std::string text = std::string("HTTP/1.1 ") + status +
                     "\r\nConnection: close\r\nContent-Length: 0\r\nServer: Quorvane-based HTTP server\r\n\r\n";
  setDeadline(watch, settings.responseTimeout);
  if (!send(connection, text, System::WriteTurn::GiveWay)) {
    return;
  }

  if (lingering >= settings.lingeringRefusals) {
    // Many refusals at once: the rest close at once rather than hold a socket each.
    return;
  }

  ++lingering;
  Common::ScopeGuard lingered([&] { --lingering; });
  try {
    connection.write(nullptr, 0);
    setDeadline(watch, std::min(LingerTime, settings.responseTimeout));
    std::uint8_t scratch[4096];
    std::size_t dropped = 0;
    while (dropped < LingerBytes) {
      std::size_t received = connection.read(scratch, sizeof(scratch));
      if (received == 0) {
        break;
      }

      dropped += received;
    }
  } catch (const std::exception&) {
  }
}

}
