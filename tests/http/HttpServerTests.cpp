#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HttpTestSupport.h"
#include "http/HttpClientSession.h"
#include "http/HttpServer.h"
#include "system/Dispatcher.h"
#include "system/InterruptedException.h"
#include "system/TcpConnection.h"

using namespace Quorvane;
using namespace HttpTest;

namespace {

class HttpServerTest : public ::testing::Test {
protected:
  void startServer(const HttpServerSettings& settings, TestServer::Handler handler = echo) {
    server.reset(new TestServer(dispatcher, logger, settings, std::move(handler)));
    server->start("127.0.0.1", 0);
    port = server->getPort();
  }

  void TearDown() override {
    if (server) {
      server->stop();
    }
  }

  System::Dispatcher dispatcher;
  RecordingLogger logger;
  std::unique_ptr<TestServer> server;
  std::uint16_t port = 0;
};

TEST_F(HttpServerTest, twoRequestsOnOneConnectionAreAnsweredInOrderAndGetIsServedLikePost) {
  startServer(shortSettings());
  runContexts(dispatcher, {[&] {
    System::TcpConnection connection = connectTo(dispatcher, port);
    writeAll(connection, "GET /one HTTP/1.0\r\nContent-Length: 1\r\n\r\naPOST /two HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ("HTTP/1.1 200 OK\r\nContent-Length: 11\r\nServer: Quorvane-based HTTP server\r\n\r\necho:/one:a",
      readResponse(connection));
    EXPECT_EQ("HTTP/1.1 200 OK\r\nContent-Length: 10\r\nServer: Quorvane-based HTTP server\r\n\r\necho:/two:",
      readResponse(connection));
  }});
  EXPECT_EQ(1u, logger.count("Incoming connection from 127.0.0.1:"));
}

TEST_F(HttpServerTest, anEmptyResponseStillCarriesContentLengthZero) {
  startServer(shortSettings(), [](const HttpRequest&, HttpResponse&) {});
  runContexts(dispatcher, {[&] {
    System::TcpConnection connection = connectTo(dispatcher, port);
    writeAll(connection, "POST / HTTP/1.1\r\n\r\n");
    EXPECT_EQ("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nServer: Quorvane-based HTTP server\r\n\r\n",
      readResponse(connection));
  }});
}

TEST_F(HttpServerTest, anExceptionOfTheHandlerIsAnswered500AndTheConnectionGoesOn) {
  startServer(shortSettings(), [](const HttpRequest& request, HttpResponse& response) {
    if (request.getUrl() == "/fail") {
      throw std::runtime_error("handler failed");
    }
    echo(request, response);
  });
  runContexts(dispatcher, {[&] {
    System::TcpConnection connection = connectTo(dispatcher, port);
    writeAll(connection, "POST /fail HTTP/1.1\r\n\r\nPOST /next HTTP/1.1\r\n\r\n");
    EXPECT_EQ("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 34\r\nServer: Quorvane-based HTTP server\r\n\r\n"
              "Internal server error is occurred\n",
      readResponse(connection));
    EXPECT_NE(std::string::npos, readResponse(connection).find("echo:/next:"));
  }});
  EXPECT_TRUE(logger.hasAnywhere("Connection error: handler failed"));
}

TEST_F(HttpServerTest, aClientClosingInTheMiddleOfARequestGetsNoResponse) {
  startServer(shortSettings());
  runContexts(dispatcher, {[&] {
    System::TcpConnection connection = connectTo(dispatcher, port);
    writeAll(connection, "POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc");
    connection.write(nullptr, 0);
    EXPECT_EQ("", readAll(connection));
  }});
  EXPECT_TRUE(logger.hasAnywhere("Connection error: The stream is ended"));
  EXPECT_EQ(0u, server->requests);
}

TEST_F(HttpServerTest, aClientThatClosesAfterItsResponseEndsWithTheClosingLineOnly) {
  startServer(shortSettings());
  runContexts(dispatcher, {[&] {
    System::TcpConnection first = connectTo(dispatcher, port);
    System::TcpConnection second = connectTo(dispatcher, port);
    writeAll(first, "POST / HTTP/1.1\r\n\r\n");
    writeAll(second, "POST / HTTP/1.1\r\n\r\n");
    readResponse(first);
    readResponse(second);
    first.write(nullptr, 0);
    EXPECT_EQ("", readAll(first));
  }});
  // The closing connection is still counted.
  EXPECT_TRUE(logger.hasAnywhere(" total=2")) << logger.all();
  EXPECT_FALSE(logger.hasAnywhere("Connection error")) << logger.all();
}

struct Refusal {
  const char* name;
  std::string bytes;
  const char* statusLine;
};

// Each limit at its value is served; one above is refused with its status and a close.
TEST_F(HttpServerTest, refusalsCloseTheConnection) {
  HttpServerSettings settings = shortSettings();
  startServer(settings);
  const std::string start = "POST / HTTP/1.1\r\nX: ";
  std::string filler(settings.limits.maxHeaderBytes - start.size() - 4, 'a');
  const Refusal cases[] = {
    {"headers at the limit", start + filler + "\r\n\r\n", "HTTP/1.1 200 OK"},
    {"headers above the limit", start + filler + "a\r\n\r\n", "HTTP/1.1 431 Request Header Fields Too Large"},
    {"body at the limit", "POST / HTTP/1.1\r\nContent-Length: 1000\r\n\r\n" + std::string(1000, 'b'),
      "HTTP/1.1 200 OK"},
    {"body above the limit", "POST / HTTP/1.1\r\nContent-Length: 1001\r\n\r\n", "HTTP/1.1 413 Payload Too Large"},
    {"length beyond 32 bits", "POST / HTTP/1.1\r\nContent-Length: 4294967296\r\n\r\n",
      "HTTP/1.1 413 Payload Too Large"},
    {"length without digits", "POST / HTTP/1.1\r\nContent-Length: x\r\n\r\n", "HTTP/1.1 400 Bad Request"},
    {"transfer encoding", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", "HTTP/1.1 400 Bad Request"},
    {"malformed request line", "POST /\r\n\r\n", "HTTP/1.1 400 Bad Request"},
    {"malformed header line", "POST / HTTP/1.1\r\n: x\r\n\r\n", "HTTP/1.1 400 Bad Request"},
  };

  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    runContexts(dispatcher, {[&] {
      System::TcpConnection connection = connectTo(dispatcher, port);
      writeAll(connection, c.bytes);
      std::string reply = readResponse(connection);
      EXPECT_EQ(c.statusLine, reply.substr(0, reply.find("\r\n")));
      if (std::string(c.statusLine) != "HTTP/1.1 200 OK") {
        EXPECT_NE(std::string::npos, reply.find("\r\nContent-Length: 0\r\n"));
        EXPECT_EQ("", readAll(connection));
      }
    }});
  }
}

TEST_F(HttpServerTest, aRequestNotCompleteInTimeIsRefused408AndAnIdleClientIsClosed) {
  startServer(shortSettings());
  runContexts(dispatcher, {
    [&] {
      System::TcpConnection connection = connectTo(dispatcher, port);
      writeAll(connection, "POST / HTTP/1.1\r\nHost");
      std::string reply = readAll(connection);
      EXPECT_EQ(0u, reply.find("HTTP/1.1 408 Request Timeout\r\n")) << reply;
    },
    [&] {
      System::TcpConnection connection = connectTo(dispatcher, port);
      writeAll(connection, "POST / HTTP/1.1\r\n\r\n");
      EXPECT_NE(std::string::npos, readResponse(connection).find("200 OK"));
      // Silent after its response: closed without a word once idle too long.
      EXPECT_EQ("", readAll(connection));
    },
    [&] {
      System::TcpConnection connection = connectTo(dispatcher, port);
      EXPECT_EQ("", readAll(connection));
    }});
}

// The idle time is for a kept-alive connection between its requests: one that never sends a
// byte is closed at the header deadline.
TEST_F(HttpServerTest, aSilentNewConnectionIsClosedAtTheHeaderDeadline) {
  HttpServerSettings settings = shortSettings();
  settings.headerTimeout = std::chrono::milliseconds(300);
  settings.idleTimeout = std::chrono::milliseconds(60000);
  startServer(settings);
  runContexts(dispatcher, {[&] {
                             System::TcpConnection connection = connectTo(dispatcher, port);
                             auto start = std::chrono::steady_clock::now();
                             EXPECT_EQ("", readAll(connection));
                             EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
                           },
                           [&] {
                             System::TcpConnection connection = connectTo(dispatcher, port);
                             writeAll(connection, "POST /first V\r\n\r\n");
                             EXPECT_NE(std::string::npos, readResponse(connection).find("echo:/first:"));
                             sleepFor(dispatcher, std::chrono::milliseconds(900));
                             writeAll(connection, "POST /second V\r\n\r\n");
                             EXPECT_NE(std::string::npos, readResponse(connection).find("echo:/second:"));
                           }});
}

TEST_F(HttpServerTest, aResponseNotTakenInTimeClosesTheConnection) {
  const std::size_t size = 32 * 1024 * 1024;
  startServer(shortSettings(), [&](const HttpRequest&, HttpResponse& response) { response.setBody(std::string(size, 'r')); });
  runContexts(dispatcher, {[&] {
    System::TcpConnection connection = connectTo(dispatcher, port);
    writeAll(connection, "POST / HTTP/1.1\r\n\r\n");
    sleepFor(dispatcher, std::chrono::milliseconds(1500));
    EXPECT_LT(readAll(connection).size(), size);
  }});
}

TEST_F(HttpServerTest, aSlowClientDoesNotHoldUpOthers) {
  startServer(shortSettings());
  bool slowDone = false;
  unsigned fastServedBeforeSlow = 0;
  runContexts(dispatcher, {
    [&] {
      System::TcpConnection connection = connectTo(dispatcher, port);
      for (char byte : std::string("POST /slow V\r\n\r\n")) {
        writeAll(connection, std::string(1, byte));
        sleepFor(dispatcher, std::chrono::milliseconds(10));
      }
      EXPECT_NE(std::string::npos, readResponse(connection).find("echo:/slow:"));
      slowDone = true;
    },
    [&] {
      System::TcpConnection connection = connectTo(dispatcher, port);
      for (int i = 0; i < 5; ++i) {
        writeAll(connection, "POST /fast V\r\n\r\n");
        EXPECT_NE(std::string::npos, readResponse(connection).find("echo:/fast:"));
        fastServedBeforeSlow += slowDone ? 0 : 1;
      }
    }});
  EXPECT_EQ(5u, fastServedBeforeSlow);
}

TEST_F(HttpServerTest, aNewConnectionTakesThePlaceOfTheOneSilentLongest) {
  HttpServerSettings settings = shortSettings();
  settings.headerTimeout = std::chrono::milliseconds(20000);
  settings.idleTimeout = std::chrono::milliseconds(20000);
  settings.maxConnections = 256;
  startServer(settings);
  runContexts(dispatcher, {[&] {
    std::vector<System::TcpConnection> idle;
    for (int i = 0; i < 300; ++i) {
      idle.push_back(connectTo(dispatcher, port));
      if (i == 100) {
        // Heard after the others: it outlives those accepted after it.
        writeAll(idle[5], "POST /early V\r\n\r\n");
        EXPECT_NE(std::string::npos, readResponse(idle[5]).find("echo:/early:"));
      }
    }

    for (std::size_t i = 0; i < 45; ++i) {
      if (i != 5) {
        EXPECT_EQ("", readAll(idle[i])) << i;
      }
    }

    for (std::size_t i : {std::size_t{5}, std::size_t{45}, std::size_t{299}}) {
      writeAll(idle[i], "POST /kept V\r\n\r\n");
      EXPECT_NE(std::string::npos, readResponse(idle[i]).find("echo:/kept:")) << i;
    }
  }});
  EXPECT_EQ(44u, logger.count(" gives way to a new one"));
  EXPECT_FALSE(logger.hasAnywhere("Connection error")) << logger.all();
}

TEST_F(HttpServerTest, connectionsAboveTheLimitAreRefused503WhileAllAreBusy) {
  HttpServerSettings settings = shortSettings();
  settings.maxConnections = 2;
  startServer(settings, [&](const HttpRequest& request, HttpResponse& response) {
    sleepFor(dispatcher, std::chrono::milliseconds(300));
    echo(request, response);
  });
  runContexts(dispatcher, {[&] {
    System::TcpConnection first = connectTo(dispatcher, port);
    System::TcpConnection second = connectTo(dispatcher, port);
    writeAll(first, "POST /busy V\r\n\r\n");
    writeAll(second, "POST /busy V\r\n\r\n");
    sleepFor(dispatcher, std::chrono::milliseconds(50));
    System::TcpConnection third = connectTo(dispatcher, port);
    EXPECT_EQ(0u, readAll(third).find("HTTP/1.1 503 Service Unavailable\r\n"));
    EXPECT_NE(std::string::npos, readResponse(first).find("echo:/busy:"));
    EXPECT_NE(std::string::npos, readResponse(second).find("echo:/busy:"));
  }});
}

TEST_F(HttpServerTest, theHeadersHaveTheirOwnDeadlineAndTheBodyItsOwn) {
  HttpServerSettings settings = shortSettings();
  settings.headerTimeout = std::chrono::milliseconds(300);
  settings.bodyTimeout = std::chrono::milliseconds(5000);
  startServer(settings);
  runContexts(dispatcher, {
    [&] {
      // Bytes keep coming, but the headers are not done in time.
      System::TcpConnection connection = connectTo(dispatcher, port);
      try {
        for (char byte : std::string("POST / HTTP/1.1\r\nHost: a")) {
          writeAll(connection, std::string(1, byte));
          sleepFor(dispatcher, std::chrono::milliseconds(20));
        }
      } catch (const System::InterruptedException&) {
        throw;
      } catch (const std::exception&) {
      }
      EXPECT_EQ(0u, readAll(connection).find("HTTP/1.1 408 Request Timeout\r\n"));
    },
    [&] {
      System::TcpConnection connection = connectTo(dispatcher, port);
      writeAll(connection, "POST /body HTTP/1.1\r\nContent-Length: 4\r\n\r\n");
      for (char byte : std::string("abcd")) {
        sleepFor(dispatcher, std::chrono::milliseconds(200));
        writeAll(connection, std::string(1, byte));
      }
      EXPECT_NE(std::string::npos, readResponse(connection).find("echo:/body:abcd"));
    }});
}

TEST_F(HttpServerTest, bodiesInProgressShareOneBudget) {
  HttpServerSettings settings = shortSettings();
  settings.bodyBudget = 1500;
  settings.bodyTimeout = std::chrono::milliseconds(5000);
  startServer(settings);
  runContexts(dispatcher, {[&] {
    // Holds 1000 of the 1500 while its body arrives.
    System::TcpConnection holder = connectTo(dispatcher, port);
    writeAll(holder, "POST /holder V\r\nContent-Length: 1000\r\n\r\n" + std::string(10, 'h'));
    sleepFor(dispatcher, std::chrono::milliseconds(50));
    EXPECT_EQ(1000u, server->bodyBytesInUse());

    System::TcpConnection refused = connectTo(dispatcher, port);
    writeAll(refused, "POST /refused V\r\nContent-Length: 501\r\n\r\n");
    EXPECT_EQ(0u, readAll(refused).find("HTTP/1.1 503 Service Unavailable\r\n"));

    System::TcpConnection fits = connectTo(dispatcher, port);
    writeAll(fits, "POST /fits V\r\nContent-Length: 500\r\n\r\n" + std::string(500, 'f'));
    EXPECT_NE(std::string::npos, readResponse(fits).find("echo:/fits:"));

    writeAll(holder, std::string(990, 'h'));
    EXPECT_NE(std::string::npos, readResponse(holder).find("echo:/holder:"));
    EXPECT_EQ(0u, server->bodyBytesInUse());

    // A client gone in the middle of its body gives its share back.
    System::TcpConnection dropped = connectTo(dispatcher, port);
    writeAll(dropped, "POST /dropped V\r\nContent-Length: 1000\r\n\r\nd");
    sleepFor(dispatcher, std::chrono::milliseconds(50));
    EXPECT_EQ(1000u, server->bodyBytesInUse());
    dropped.write(nullptr, 0);
    EXPECT_EQ("", readAll(dropped));
    sleepFor(dispatcher, std::chrono::milliseconds(50));
    EXPECT_EQ(0u, server->bodyBytesInUse());
  }});
}

TEST_F(HttpServerTest, stopEndsIdleConnectionsAndAcceptsNoMore) {
  HttpServerSettings settings = shortSettings();
  settings.idleTimeout = std::chrono::milliseconds(20000);
  startServer(settings);
  runContexts(dispatcher, {[&] {
    System::TcpConnection idle = connectTo(dispatcher, port);
    writeAll(idle, "POST / V\r\n\r\n");
    readResponse(idle);
    server->stop();
    EXPECT_EQ("", readAll(idle));
  }});
  EXPECT_TRUE(logger.hasAnywhere("Closing connection from 127.0.0.1:"));
  runContexts(dispatcher, {[&] {
    // The socket still exists, but nobody serves it.
    System::TcpConnection late = connectTo(dispatcher, port);
    writeAll(late, "POST / V\r\n\r\n");
    sleepFor(dispatcher, std::chrono::milliseconds(100));
  }});
  EXPECT_EQ(1u, server->requests);
  server.reset();
}

TEST_F(HttpServerTest, aBadAddressIsRefusedAndStartsNothing) {
  TestServer refused(dispatcher, logger, shortSettings(), echo);
  try {
    refused.start("1.2.3", 0);
    FAIL();
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ("Invalid Ipv4 address string", error.what());
  }
  EXPECT_EQ(0, refused.getPort());
  refused.stop();
}

}
