/*
 * Runs an HTTP client session against a live test server, both on one dispatcher, to pin down when
 * the session connects, keeps its connection or drops it. The fixture's server echoes a request
 * except for two URLs, which it answers with 404 and 500, and notes the Host header it received.
 * Each test body runs as a context in runContexts, starts a server there and stops it before
 * leaving. Results are read from the response, from isConnected, and from the noted host or the
 * count of connection lines in the log.
 */
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "HttpTestSupport.h"
#include "http/HttpClientSession.h"
#include "http/HttpParserErrorCategory.h"
#include "system/Dispatcher.h"

using namespace Quorvane;
using namespace HttpTest;

namespace {

HttpRequest requestFor(const std::string& url, const std::string& body = "") {
  HttpRequest request;
  request.setUrl(url);
  request.setBody(body);
  return request;
}

class HttpClientSessionTest : public ::testing::Test {
protected:
  // Returns a server that is already listening. Port 0 lets the system pick a free port, to be
  // read back with getPort; a fixed port puts a server where a session already points. The handler
  // captures the fixture, so the server must not outlive it.
  std::unique_ptr<TestServer> makeServer(std::uint16_t atPort) {
    std::unique_ptr<TestServer> made(
        new TestServer(dispatcher, logger, shortSettings(), [this](const HttpRequest& request, HttpResponse& response) {
          // The lookup uses the lower-case name although the tests send "Host". A request without
          // the header records an empty string, because at() would throw inside the handler.
          lastHost = request.getHeaders().count("host") ? request.getHeaders().at("host") : "";
          if (request.getUrl() == "/missing") {
            response.setStatus(HttpStatus::NotFound);
          } else if (request.getUrl() == "/broken") {
            response.setStatus(HttpStatus::InternalServerError);
          } else {
            echo(request, response);
          }
        }));
    made->start("127.0.0.1", atPort);
    return made;
  }

  // Declared first, so it is destroyed after the other members; servers and sessions refer to it
  // and live inside the tests.
  System::Dispatcher dispatcher;
  RecordingLogger logger;
  std::string lastHost;
};

TEST_F(HttpClientSessionTest, aNodeThatIsDownGivesConnectExceptionThenTheNextRequestSucceeds) {
  // Nothing listens on the port until the server takes it, and nobody else can take it meanwhile.
  HeldPort down(HeldPort::Shared);
  std::uint16_t port = down.port();
  // Building the session does not need a server: nothing listens yet, and the failure appears only
  // in the first request.
  HttpClientSession session(dispatcher, "127.0.0.1", port);
  runContexts(dispatcher, {[&] {
                HttpResponse response;
                EXPECT_THROW(session.request(requestFor("/a"), response), ConnectException);
                EXPECT_FALSE(session.isConnected());

                std::unique_ptr<TestServer> server = makeServer(port);
                // The same session is used again on purpose: a failed connect must leave it able
                // to connect on a later request.
                session.request(requestFor("/a", "b"), response);
                EXPECT_EQ("echo:/a:b", response.getBody());
                EXPECT_TRUE(session.isConnected());
                server->stop();
              }});
}

TEST_F(HttpClientSessionTest, requestsShareOneConnectionAndErrorStatusesAreNoExceptions) {
  runContexts(dispatcher, {[&] {
                std::unique_ptr<TestServer> server = makeServer(0);
                {
                  // The session lives in its own scope so that it ends before the server stops;
                  // otherwise the closing line counted below could come from the server's
                  // shutdown.
                  HttpClientSession session(dispatcher, "127.0.0.1", server->getPort());
                  HttpResponse first;
                  session.request(requestFor("/a"), first);
                  EXPECT_EQ(HttpStatus::Ok, first.getStatus());
                  // With no Host header in the request, the session sends the address and port it
                  // was built with.
                  EXPECT_EQ("127.0.0.1:" + std::to_string(server->getPort()), lastHost);

                  HttpResponse missing;
                  session.request(requestFor("/missing"), missing);
                  EXPECT_EQ(HttpStatus::NotFound, missing.getStatus());
                  EXPECT_EQ("Requested url is not found\n", missing.getBody());

                  HttpResponse broken;
                  session.request(requestFor("/broken"), broken);
                  EXPECT_EQ(HttpStatus::InternalServerError, broken.getStatus());

                  HttpRequest named = requestFor("/a");
                  // A Host header given by the caller takes the place of the session's own.
                  named.addHeader("Host", "node.example:1");
                  HttpResponse response;
                  session.request(named, response);
                  EXPECT_EQ("node.example:1", lastHost);
                }
                // Destroying the session shut the connection down; the server sees it close.
                sleepFor(dispatcher, std::chrono::milliseconds(50));
                server->stop();
              }});
  // Four requests, two of them answered with error statuses, share one logged connection, so
  // neither the 404 nor the 500 made the session reconnect.
  EXPECT_EQ(1u, logger.count("Incoming connection from "));
  EXPECT_EQ(1u, logger.count("Closing connection from ")) << logger.all();
}

TEST_F(HttpClientSessionTest, aServerRestartCostsOneParserErrorThenTheSessionReconnects) {
  runContexts(dispatcher, {[&] {
                std::unique_ptr<TestServer> server = makeServer(0);
                std::uint16_t port = server->getPort();
                HttpClientSession session(dispatcher, "127.0.0.1", port);
                HttpResponse response;
                session.request(requestFor("/a"), response);

                server->stop();
                // The old server is destroyed before the new one is made; a plain assignment would
                // build the second on the same port while the first still existed.
                server.reset();
                server = makeServer(port);

                try {
                  // The session still holds the connection to the stopped server, so this request
                  // fails while reading the answer, not with ConnectException, and it is not
                  // repeated on a new connection.
                  session.request(requestFor("/a"), response);
                  ADD_FAILURE() << "the old connection still answered";
                } catch (const std::system_error& error) {
                  // Error categories are compared by address, since each category is a single
                  // object.
                  EXPECT_EQ(&error::HttpParserErrorCategory::instance(), &error.code().category());
                }
                EXPECT_FALSE(session.isConnected());

                HttpResponse again;
                session.request(requestFor("/b"), again);
                EXPECT_EQ("echo:/b:", again.getBody());
                server->stop();
              }});
}

TEST_F(HttpClientSessionTest, aResponseWithAnUnknownStatusIsAnErrorAndDisconnects) {
  runContexts(dispatcher, {[&] {
                // The server refuses the oversized request with a status the client does not accept.
                std::unique_ptr<TestServer> server = makeServer(0);
                HttpClientSession session(dispatcher, "127.0.0.1", server->getPort());
                HttpResponse response;
                try {
                  session.request(requestFor("/a", std::string(5000, 'x')), response);
                  ADD_FAILURE();
                } catch (const std::system_error& error) {
                  // A system_error joins the given text and the category's message with a colon;
                  // "Unexpected symbol" is the message of parser error 3.
                  EXPECT_STREQ("Unknown HTTP status code is given: Unexpected symbol", error.what());
                }
                EXPECT_FALSE(session.isConnected());
                server->stop();
              }});
}

}
