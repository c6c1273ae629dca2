/*
 * Runs a real server on the loopback address and plays its clients, checking the bytes they
 * receive, the server's log and its count of body bytes held. Clients are mostly contexts on the
 * same dispatcher as the server, so they wait with sleepFor, which lets the server go on; clients
 * from other loopback addresses use blocking calls and go through runClientThread. Tests of
 * timeouts and of connections giving way rest on the relation between sleeps, deadlines and
 * amounts sent, so these numbers have to be changed together. Log counts are usually checked after
 * runContexts returns, when the clients are done.
 */
#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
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

// Fixture holding the dispatcher, the logger and a server that each test starts with its own
// settings. Members are destroyed in reverse order of declaration, so the server goes before the
// logger and dispatcher it was built with; moving it above them would break that.
class HttpServerTest : public ::testing::Test {
protected:
  void startServer(const HttpServerSettings& settings, TestServer::Handler handler = echo) {
    server.reset(new TestServer(dispatcher, logger, settings, std::move(handler)));
    // Port 0 lets the system pick a free port, so runs do not collide on a fixed one. The real
    // number is known only after start, which is why it is read back on the next line.
    server->start("127.0.0.1", 0);
    port = server->getPort();
  }

  void TearDown() override {
    // The pointer is empty when a test never called startServer or has already reset the server
    // itself.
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
  runContexts(
      dispatcher, {[&] {
        System::TcpConnection connection = connectTo(dispatcher, port);
        // Both requests go out in one write, so the server has to find the border itself: the
        // declared length of 1 takes the "a", and "POST" starts the next request. The first one
        // says HTTP/1.0 and its connection is still kept open.
        writeAll(connection, "GET /one HTTP/1.0\r\nContent-Length: 1\r\n\r\naPOST /two HTTP/1.1\r\nHost: x\r\n\r\n");
        // The length 11 is "echo:" (5), "/one" (4), ":" (1) and the body "a" (1). The second
        // response has no body to echo, so it is 10.
        EXPECT_EQ("HTTP/1.1 200 OK\r\nContent-Length: 11\r\nServer: Quorvane-based HTTP server\r\n\r\necho:/one:a",
                  readResponse(connection));
        EXPECT_EQ("HTTP/1.1 200 OK\r\nContent-Length: 10\r\nServer: Quorvane-based HTTP server\r\n\r\necho:/two:",
                  readResponse(connection));
      }});
  // Two requests but one connection, hence a single line in the log.
  EXPECT_EQ(1u, logger.count("Incoming connection from 127.0.0.1:"));
}

TEST_F(HttpServerTest, anEmptyResponseStillCarriesContentLengthZero) {
  // The handler leaves the response untouched, so status 200, the zero length and the Server
  // header have to come without its help.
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
  runContexts(
      dispatcher, {[&] {
        System::TcpConnection connection = connectTo(dispatcher, port);
        // The second request is already sent when the first one fails. If the server closed after
        // its 500, or dropped what it had read ahead, the read for /next would not find its echo.
        writeAll(connection, "POST /fail HTTP/1.1\r\n\r\nPOST /next HTTP/1.1\r\n\r\n");
        EXPECT_EQ(
            "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 34\r\nServer: Quorvane-based HTTP server\r\n\r\n"
            "Internal server error is occurred\n",
            readResponse(connection));
        EXPECT_NE(std::string::npos, readResponse(connection).find("echo:/next:"));
      }});
  // The client sees only the fixed text of the 500 response; the message of the exception goes to
  // the log.
  EXPECT_TRUE(logger.hasAnywhere("Connection error: handler failed"));
}

TEST_F(HttpServerTest, aClientClosingInTheMiddleOfARequestGetsNoResponse) {
  startServer(shortSettings());
  runContexts(dispatcher, {[&] {
                System::TcpConnection connection = connectTo(dispatcher, port);
                // Ten bytes are declared and three sent, so the server is still waiting for the
                // body when the client ends its side.
                writeAll(connection, "POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc");
                // A write of zero bytes ends the sending direction only. The server sees the end
                // of the stream, while this client can still read and so can show that nothing
                // comes back.
                connection.write(nullptr, 0);
                EXPECT_EQ("", readAll(connection));
              }});
  EXPECT_TRUE(logger.hasAnywhere("Connection error: The stream is ended"));
  // The handler must not run for a request whose body never completed.
  EXPECT_EQ(0u, server->requests);
}

TEST_F(HttpServerTest, aClientThatClosesAfterItsResponseEndsWithTheClosingLineOnly) {
  startServer(shortSettings());
  runContexts(dispatcher, {[&] {
                System::TcpConnection first = connectTo(dispatcher, port);
                // The second connection stays open while the first one closes, which gives the
                // total in the closing line a value to check: 2, with the closing one included.
                System::TcpConnection second = connectTo(dispatcher, port);
                writeAll(first, "POST / HTTP/1.1\r\n\r\n");
                writeAll(second, "POST / HTTP/1.1\r\n\r\n");
                // Both responses are read first, so that the first connection closes between
                // requests. Closing there is a normal end, while closing inside a request is
                // logged as an error.
                readResponse(first);
                readResponse(second);
                first.write(nullptr, 0);
                EXPECT_EQ("", readAll(first));
              }});
  // The closing connection is still counted.
  EXPECT_TRUE(logger.hasAnywhere(" total=2")) << logger.all();
  EXPECT_FALSE(logger.hasAnywhere("Connection error")) << logger.all();
}

// One request and the status line it must get. The status line also decides whether the connection
// is expected to close afterwards.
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
  // The 20 bytes of the start and 4 for the two line ends come off the limit, so the first case is
  // exactly maxHeaderBytes long and the second one byte longer.
  std::string filler(settings.limits.maxHeaderBytes - start.size() - 4, 'a');
  // Two reasons lead to 413: a length above the limit of 1000, and one too large for 32 bits. A
  // length that is no number is a malformed request and gets 400. The oversized bodies are refused
  // from their declared length, as no body byte is sent.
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
    // Every case opens a new connection to the same server, so a refusal that harmed the server
    // would show in the cases after it.
    runContexts(dispatcher, {[&] {
                  System::TcpConnection connection = connectTo(dispatcher, port);
                  writeAll(connection, c.bytes);
                  std::string reply = readResponse(connection);
                  EXPECT_EQ(c.statusLine, reply.substr(0, reply.find("\r\n")));
                  if (std::string(c.statusLine) != "HTTP/1.1 200 OK") {
                    EXPECT_NE(std::string::npos, reply.find("\r\nContent-Length: 0\r\n"));
                    // The refusal has been read in full, so an empty rest means that the server
                    // closed the connection and sent nothing more.
                    EXPECT_EQ("", readAll(connection));
                  }
                }});
  }
}

TEST_F(HttpServerTest, aRequestNotCompleteInTimeIsRefused408AndAnIdleClientIsClosed) {
  startServer(shortSettings());
  // Three ways to run out of time: a request begun and not finished gets a 408, while a client
  // silent after its response and one that never sent a byte are closed without any text, as
  // neither has a request to answer.
  runContexts(dispatcher, {[&] {
                             System::TcpConnection connection = connectTo(dispatcher, port);
                             writeAll(connection, "POST / HTTP/1.1\r\nHost");
                             // readAll returns once the server has closed, so this checks the
                             // close together with the 408.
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
  // The two timeouts lie far apart, so the time of the close tells which one applied. A close
  // before the 30 s bound below can come only from the 300 ms header deadline, not from the idle
  // time of 60 s.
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
                             // 900 ms is three times the header deadline. The second request is
                             // still served, so that deadline does not run while a connection
                             // rests between two requests.
                             sleepFor(dispatcher, std::chrono::milliseconds(900));
                             writeAll(connection, "POST /second V\r\n\r\n");
                             EXPECT_NE(std::string::npos, readResponse(connection).find("echo:/second:"));
                           }});
}

TEST_F(HttpServerTest, aResponseNotTakenInTimeClosesTheConnection) {
  // 32 MiB is far more than the socket buffers are expected to take, so the server cannot finish
  // sending until the client reads.
  const std::size_t size = 32 * 1024 * 1024;
  startServer(shortSettings(),
              [&](const HttpRequest&, HttpResponse& response) { response.setBody(std::string(size, 'r')); });
  runContexts(dispatcher, {[&] {
                System::TcpConnection connection = connectTo(dispatcher, port);
                writeAll(connection, "POST / HTTP/1.1\r\n\r\n");
                // The client takes nothing for 1.5 s, long enough for the server to give up on the
                // response. What had been sent by then can still be read, so the check asks for
                // less than the whole size rather than for nothing.
                sleepFor(dispatcher, std::chrono::milliseconds(1500));
                EXPECT_LT(readAll(connection).size(), size);
              }});
}

// Clients that ask for large responses and do not read them hold no connection past a second
// of sending while a small request waits.
TEST_F(HttpServerTest, readersTooSlowForTheirResponsesGiveWayToASmallRequest) {
  const std::size_t size = 32 * 1024 * 1024;
  HttpServerSettings settings = shortSettings();
  // Two slow readers fill both places, so the small request can be served only if one of them
  // gives way. The response timeout of 10 s lies beyond the whole test and cannot be what frees
  // the place.
  settings.maxConnections = 2;
  settings.responseTimeout = std::chrono::milliseconds(10000);
  startServer(settings, [&](const HttpRequest& request, HttpResponse& response) {
    if (request.getUrl() == "/large") {
      response.setBody(std::string(size, 'r'));
    } else {
      echo(request, response);
    }
  });
  auto slowReader = [&] {
    System::TcpConnection connection = connectTo(dispatcher, port);
    writeAll(connection, "POST /large V\r\n\r\n");
    // The connection stays open without being read for 3 s, so both readers are still there when
    // the small request arrives at 1.5 s.
    sleepFor(dispatcher, std::chrono::milliseconds(3000));
  };
  runContexts(dispatcher, {slowReader, slowReader, [&] {
                             // Waits until the large responses have been stuck for more than a
                             // second; before that they would not have to give way.
                             sleepFor(dispatcher, std::chrono::milliseconds(1500));
                             System::TcpConnection connection = connectTo(dispatcher, port);
                             writeAll(connection, "POST /small V\r\n\r\n");
                             EXPECT_NE(std::string::npos, readResponse(connection).find("echo:/small:"));
                           }});
  // One free place is enough, so the other slow reader must be left alone.
  EXPECT_EQ(1u, logger.count(" gives way to a new one")) << logger.all();
}

TEST_F(HttpServerTest, aSlowClientDoesNotHoldUpOthers) {
  startServer(shortSettings());
  bool slowDone = false;
  unsigned fastServedBeforeSlow = 0;
  runContexts(dispatcher, {[&] {
                             System::TcpConnection connection = connectTo(dispatcher, port);
                             // Sixteen bytes, each followed by a pause of 10 ms, stretch this
                             // request over at least 160 ms, during which the other client should
                             // get all its answers.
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
                               // Counts only the answers that arrive before the slow client has
                               // its own. A server that waited for the slow request would leave
                               // this below 5.
                               fastServedBeforeSlow += slowDone ? 0 : 1;
                             }
                           }});
  EXPECT_EQ(5u, fastServedBeforeSlow);
}

TEST_F(HttpServerTest, aNewConnectionTakesThePlaceOfTheOneSilentLongest) {
  HttpServerSettings settings = shortSettings();
  // With both timeouts at 20 s no connection should run out of time during the test, so a closed
  // one must have given way.
  settings.headerTimeout = std::chrono::milliseconds(20000);
  settings.idleTimeout = std::chrono::milliseconds(20000);
  settings.maxConnections = 256;
  // All from one address: the order among its own connections, not its share, is tested.
  settings.maxConnectionsPerClient = 256;
  startServer(settings);
  runContexts(dispatcher, {[&] {
                std::vector<System::TcpConnection> idle;
                // 300 connections for 256 places: 44 have to go, in the order of their silence.
                for (int i = 0; i < 300; ++i) {
                  idle.push_back(connectTo(dispatcher, port));
                  // At this point 101 connections are open, fewer than the limit, so none has been
                  // closed yet. The request on number 5 makes it one of the most recently heard.
                  if (i == 100) {
                    // Heard after the others: it outlives those accepted after it.
                    writeAll(idle[5], "POST /early V\r\n\r\n");
                    EXPECT_NE(std::string::npos, readResponse(idle[5]).find("echo:/early:"));
                  }
                }

                // Number 5 is spared, so the 44 closed ones are 0 to 44 without 5. Had the order
                // been that of acceptance alone, 5 would be closed and 44 kept.
                for (std::size_t i = 0; i < 45; ++i) {
                  if (i != 5) {
                    EXPECT_EQ("", readAll(idle[i])) << i;
                  }
                }

                // The one that was heard again, the first one past the closed range, and the
                // newest: each has to be alive and still serve a request.
                for (std::size_t i : {std::size_t{5}, std::size_t{45}, std::size_t{299}}) {
                  writeAll(idle[i], "POST /kept V\r\n\r\n");
                  EXPECT_NE(std::string::npos, readResponse(idle[i]).find("echo:/kept:")) << i;
                }
              }});
  // 300 - 256 = 44.
  EXPECT_EQ(44u, logger.count(" gives way to a new one"));
  // Giving way is a decision of the server and must not be logged as a connection failure.
  EXPECT_FALSE(logger.hasAnywhere("Connection error")) << logger.all();
}

TEST_F(HttpServerTest, connectionsAboveTheLimitAreRefused503WhileAllAreBusy) {
  HttpServerSettings settings = shortSettings();
  settings.maxConnections = 2;
  startServer(settings, [&](const HttpRequest& request, HttpResponse& response) {
    // Keeps each request inside the handler for 300 ms. A connection whose request is being
    // handled cannot give way, which is what leaves the third one without a place.
    sleepFor(dispatcher, std::chrono::milliseconds(300));
    echo(request, response);
  });
  runContexts(dispatcher, {[&] {
                System::TcpConnection first = connectTo(dispatcher, port);
                System::TcpConnection second = connectTo(dispatcher, port);
                writeAll(first, "POST /busy V\r\n\r\n");
                writeAll(second, "POST /busy V\r\n\r\n");
                // Gives both requests time to reach the handler, yet is well short of the 300 ms
                // they stay there.
                sleepFor(dispatcher, std::chrono::milliseconds(50));
                System::TcpConnection third = connectTo(dispatcher, port);
                // The third client sends nothing and still gets a 503, so the refusal does not
                // wait for a request.
                EXPECT_EQ(0u, readAll(third).find("HTTP/1.1 503 Service Unavailable\r\n"));
                // The refusal must not disturb the two connections at work.
                EXPECT_NE(std::string::npos, readResponse(first).find("echo:/busy:"));
                EXPECT_NE(std::string::npos, readResponse(second).find("echo:/busy:"));
              }});
}

TEST_F(HttpServerTest, theHeadersHaveTheirOwnDeadlineAndTheBodyItsOwn) {
  HttpServerSettings settings = shortSettings();
  settings.headerTimeout = std::chrono::milliseconds(300);
  settings.bodyTimeout = std::chrono::milliseconds(5000);
  startServer(settings);
  runContexts(dispatcher, {[&] {
                             // Bytes keep coming, but the headers are not done in time.
                             System::TcpConnection connection = connectTo(dispatcher, port);
                             try {
                               // 24 bytes at 20 ms each take about 480 ms, past the 300 ms
                               // deadline. If every byte restarted the timer, no 408 would come.
                               for (char byte : std::string("POST / HTTP/1.1\r\nHost: a")) {
                                 writeAll(connection, std::string(1, byte));
                                 sleepFor(dispatcher, std::chrono::milliseconds(20));
                               }
                             } catch (const System::InterruptedException&) {
                               // An interruption is meant to end the context and has to pass
                               // through. Other exceptions are expected here, since a write may
                               // fail once the server has refused the request and closed; the
                               // reply is then checked below.
                               throw;
                             } catch (const std::exception&) {
                             }
                             EXPECT_EQ(0u, readAll(connection).find("HTTP/1.1 408 Request Timeout\r\n"));
                           },
                           [&] {
                             System::TcpConnection connection = connectTo(dispatcher, port);
                             writeAll(connection, "POST /body HTTP/1.1\r\nContent-Length: 4\r\n\r\n");
                             for (char byte : std::string("abcd")) {
                               // Four pauses of 200 ms make 800 ms, longer than the 300 ms for
                               // headers and far below the 5 s for the body. The request succeeds
                               // only if the header deadline stops applying once the headers are
                               // in.
                               sleepFor(dispatcher, std::chrono::milliseconds(200));
                               writeAll(connection, std::string(1, byte));
                             }
                             EXPECT_NE(std::string::npos, readResponse(connection).find("echo:/body:abcd"));
                           }});
}

TEST_F(HttpServerTest, aConnectionWithoutItsHeadersGivesWayBeforeOneSendingItsBody) {
  HttpServerSettings settings = shortSettings();
  settings.maxConnections = 4;
  settings.headerTimeout = std::chrono::milliseconds(5000);
  settings.bodyTimeout = std::chrono::milliseconds(5000);
  startServer(settings);
  runContexts(dispatcher, {[&] {
                // Silent longest, but its headers are in.
                System::TcpConnection body = connectTo(dispatcher, port);
                // Sends half of the 20 bytes and then falls silent, so this connection has the
                // longest silence when places run short.
                writeAll(body, "POST /body V\r\nContent-Length: 20\r\n\r\n0123456789");
                sleepFor(dispatcher, std::chrono::milliseconds(50));
                std::vector<System::TcpConnection> partial;
                // Three requests cut inside the header name "Host" fill the remaining places up to
                // four. The pauses between them fix the order in which they were last heard.
                for (int i = 0; i < 3; ++i) {
                  partial.push_back(connectTo(dispatcher, port));
                  writeAll(partial.back(), "POST /partial V\r\nHo");
                  sleepFor(dispatcher, std::chrono::milliseconds(20));
                }

                // A fifth connection needs a place. The first partial request loses it, not the
                // older upload, and the next newcomer takes the place of the second one.
                System::TcpConnection first = connectTo(dispatcher, port);
                EXPECT_EQ("", readAll(partial[0]));
                System::TcpConnection second = connectTo(dispatcher, port);
                EXPECT_EQ("", readAll(partial[1]));
                // Completes the 20 bytes, which shows that the upload was not just left open but
                // is still being read.
                writeAll(body, "0123456789");
                EXPECT_NE(std::string::npos, readResponse(body).find("echo:/body:01234567890123456789"));
                // Continues the cut header: "Ho" and "st: a" join to "Host: a". The third partial
                // request was never needed as a place and is served.
                writeAll(partial[2], "st: a\r\n\r\n");
                EXPECT_NE(std::string::npos, readResponse(partial[2]).find("echo:/partial:"));
              }});
  EXPECT_EQ(2u, logger.count(" gives way to a new one"));
}

// A body that keeps coming at the steady pace stays, whoever arrives; a slow one, and one that
// came in a burst and then stopped, give way, the one silent longest first. A new connection
// that finds every other kept is refused.
TEST_F(HttpServerTest, aBodyArrivingAtASteadyPaceNeverGivesWay) {
  // Three places for three uploads, so each newcomer needs one of theirs. The body timeout of 15 s
  // lies well beyond the moment of judgement and does not end the uploads first.
  HttpServerSettings settings = shortSettings();
  settings.maxConnections = 3;
  settings.limits.maxBodyBytes = 100000;
  settings.bodyTimeout = std::chrono::milliseconds(15000);
  startServer(settings, [&](const HttpRequest& request, HttpResponse& response) {
    if (request.getUrl() == "/busy") {
      sleepFor(dispatcher, std::chrono::milliseconds(1000));
    }
    echo(request, response);
  });
  // When the first newcomer arrives. By then the burst has been silent for about 4.5 s, while the
  // steady body, which takes 7 s, is still coming.
  const std::chrono::milliseconds judged(4500);
  // Filled inside the contexts and checked after all of them have ended: the steady reply must
  // hold an echo, the other two must be empty.
  std::string reply[3];
  runContexts(dispatcher, {[&] {
                             // 10 000 bytes a second, for longer than the test looks.
                             System::TcpConnection steady = connectTo(dispatcher, port);
                             writeAll(steady, "POST /steady V\r\nContent-Length: 70000\r\n\r\n");
                             // 140 pieces of 500 bytes make exactly the declared 70000, and 140
                             // pauses of 50 ms make 7 s.
                             for (int i = 0; i < 140; ++i) {
                               writeAll(steady, std::string(500, 's'));
                               sleepFor(dispatcher, std::chrono::milliseconds(50));
                             }
                             reply[0] = readResponse(steady);
                           },
                           [&] {
                             System::TcpConnection burst = connectTo(dispatcher, port);
                             // 20000 of 90000 bytes arrive at once and nothing after. Averaged
                             // over its first moments this would look fast, so the case shows that
                             // an early burst does not protect a body for good.
                             writeAll(burst,
                                      "POST /burst V\r\nContent-Length: 90000\r\n\r\n" + std::string(20000, 'b'));
                             reply[1] = readAll(burst);
                           },
                           [&] {
                             // 30 bytes a second.
                             System::TcpConnection slow = connectTo(dispatcher, port);
                             writeAll(slow, "POST /slow V\r\nContent-Length: 1000\r\n\r\n");
                             try {
                               // The loop could run for 30 s, but is expected to end early with a
                               // failed write, once the server has closed the connection.
                               for (int i = 0; i < 100; ++i) {
                                 writeAll(slow, std::string(10, 'l'));
                                 sleepFor(dispatcher, std::chrono::milliseconds(300));
                               }
                             } catch (const System::InterruptedException&) {
                               throw;
                             } catch (const std::exception&) {
                             }
                             reply[2] = readAll(slow);
                           },
                           [&] {
                             sleepFor(dispatcher, judged);
                             // Each new connection stays busy with a request, so that only the uploads may give way.
                             std::vector<System::TcpConnection> busy;
                             // The two newcomers take the places of the burst and the slow upload.
                             // The handler holds each for 1 s, so both are still busy when the
                             // third connection arrives about 200 ms after the first.
                             for (int i = 0; i < 2; ++i) {
                               busy.push_back(connectTo(dispatcher, port));
                               writeAll(busy.back(), "POST /busy V\r\n\r\n");
                               sleepFor(dispatcher, std::chrono::milliseconds(100));
                             }
                             // Now two busy requests and the steady body hold all three places,
                             // and none of them may give way.
                             System::TcpConnection refused = connectTo(dispatcher, port);
                             EXPECT_EQ(0u, readAll(refused).find("HTTP/1.1 503 Service Unavailable\r\n"));
                             for (System::TcpConnection& connection : busy) {
                               EXPECT_NE(std::string::npos, readResponse(connection).find("echo:/busy:"));
                             }
                           }});
  // The output is cut to 100 characters, as the echoed body is 70000 bytes long.
  EXPECT_NE(std::string::npos, reply[0].find("echo:/steady:sss")) << reply[0].substr(0, 100);
  EXPECT_EQ("", reply[1]);
  EXPECT_EQ("", reply[2]);
  EXPECT_EQ(2u, logger.count(" gives way to a new one")) << logger.all();
}

TEST_F(HttpServerTest, aNewConnectionIsRefusedWhenOnlySteadyBodiesAndBusyRequestsRemain) {
  HttpServerSettings settings = shortSettings();
  // Both places are taken from the start, by an upload of 60 pieces in 3 s and by a request held
  // in the handler for 2.5 s.
  settings.maxConnections = 2;
  settings.limits.maxBodyBytes = 100000;
  settings.bodyTimeout = std::chrono::milliseconds(15000);
  startServer(settings, [&](const HttpRequest& request, HttpResponse& response) {
    if (request.getUrl() == "/busy") {
      sleepFor(dispatcher, std::chrono::milliseconds(2500));
    }
    echo(request, response);
  });
  runContexts(dispatcher, {[&] {
                             System::TcpConnection steady = connectTo(dispatcher, port);
                             writeAll(steady, "POST /steady V\r\nContent-Length: 30000\r\n\r\n");
                             for (int i = 0; i < 60; ++i) {
                               writeAll(steady, std::string(500, 's'));
                               sleepFor(dispatcher, std::chrono::milliseconds(50));
                             }
                             EXPECT_NE(std::string::npos, readResponse(steady).find("echo:/steady:"));
                           },
                           [&] {
                             System::TcpConnection busy = connectTo(dispatcher, port);
                             writeAll(busy, "POST /busy V\r\n\r\n");
                             EXPECT_NE(std::string::npos, readResponse(busy).find("echo:/busy:"));
                           },
                           [&] {
                             // At 1.5 s neither of the other two is finished, so the newcomer
                             // meets only connections that must be kept.
                             sleepFor(dispatcher, std::chrono::milliseconds(1500));
                             System::TcpConnection refused = connectTo(dispatcher, port);
                             EXPECT_EQ(0u, readAll(refused).find("HTTP/1.1 503 Service Unavailable\r\n"));
                           }});
  // The newcomer is turned away without any connection having been closed for it.
  EXPECT_EQ(0u, logger.count(" gives way to a new one")) << logger.all();
}

TEST_F(HttpServerTest, bodiesAreChargedToTheBudgetAsTheirBytesArrive) {
  HttpServerSettings settings = shortSettings();
  // A total of 1500 is less than two bodies of 1000, so two of them cannot be held in full at
  // once. The bodies here all declare more than smallBodyBytes and so count against the budget.
  settings.bodyBudget = 1500;
  settings.smallBodyBytes = 100;
  settings.bodyTimeout = std::chrono::milliseconds(5000);
  startServer(settings);
  runContexts(dispatcher, {[&] {
                // Declaring 1000 holds nothing; the 10 bytes sent hold 10.
                System::TcpConnection holder = connectTo(dispatcher, port);
                writeAll(holder, "POST /holder V\r\nContent-Length: 1000\r\n\r\n" + std::string(10, 'h'));
                sleepFor(dispatcher, std::chrono::milliseconds(50));
                EXPECT_EQ(10u, server->bodyBytesInUse());
                writeAll(holder, std::string(500, 'h'));
                sleepFor(dispatcher, std::chrono::milliseconds(50));
                EXPECT_EQ(510u, server->bodyBytesInUse());

                // Another declaring as much is read, as far as the budget goes.
                System::TcpConnection fits = connectTo(dispatcher, port);
                // 510 + 990 = 1500, exactly the budget, so this body is still read. Its bytes are
                // free again once it is answered.
                writeAll(fits, "POST /fits V\r\nContent-Length: 990\r\n\r\n" + std::string(990, 'f'));
                EXPECT_NE(std::string::npos, readResponse(fits).find("echo:/fits:"));
                System::TcpConnection over = connectTo(dispatcher, port);
                // The same sum again, but with ten bytes of the body still missing, so the budget
                // stays full instead of being released.
                writeAll(over, "POST /over V\r\nContent-Length: 1000\r\n\r\n" + std::string(990, 'o'));
                sleepFor(dispatcher, std::chrono::milliseconds(50));
                EXPECT_EQ(1500u, server->bodyBytesInUse());
                // These bytes would bring the total to 1510. The request is refused in the middle
                // of its body, not when it declared its length.
                writeAll(over, std::string(10, 'o'));
                EXPECT_EQ(0u, readAll(over).find("HTTP/1.1 503 Service Unavailable\r\n"));
                EXPECT_TRUE(logger.hasAnywhere("Request bodies in progress are at their limit, refusing 127.0.0.1:"));

                // 10 + 500 + 490 completes the 1000 bytes. The holder is unharmed by the refusal
                // of the other, and nothing remains charged after its answer.
                writeAll(holder, std::string(490, 'h'));
                EXPECT_NE(std::string::npos, readResponse(holder).find("echo:/holder:"));
                EXPECT_EQ(0u, server->bodyBytesInUse());

                // A client gone in the middle of its body gives its bytes back.
                System::TcpConnection dropped = connectTo(dispatcher, port);
                writeAll(dropped, "POST /dropped V\r\nContent-Length: 1000\r\n\r\n" + std::string(300, 'd'));
                sleepFor(dispatcher, std::chrono::milliseconds(50));
                EXPECT_EQ(300u, server->bodyBytesInUse());
                // Ends the sending side with 300 of 1000 bytes delivered, so the body can never
                // complete and its share has to be released without a response.
                dropped.write(nullptr, 0);
                EXPECT_EQ("", readAll(dropped));
                sleepFor(dispatcher, std::chrono::milliseconds(50));
                EXPECT_EQ(0u, server->bodyBytesInUse());
              }});
}

TEST_F(HttpServerTest, aStalledBodyIsRefused408AndItsBytesGoBackAtOnce) {
  HttpServerSettings settings = shortSettings();
  settings.smallBodyBytes = 100;
  settings.responseTimeout = std::chrono::milliseconds(3000);
  startServer(settings);
  runContexts(dispatcher, {[&] {
                System::TcpConnection stalled = connectTo(dispatcher, port);
                // Sends 600 of 1000 bytes and stops. The length declared is above smallBodyBytes,
                // so the 600 are charged.
                writeAll(stalled, "POST /stalled V\r\nContent-Length: 1000\r\n\r\n" + std::string(600, 's'));
                sleepFor(dispatcher, std::chrono::milliseconds(50));
                EXPECT_EQ(600u, server->bodyBytesInUse());
                // readResponse rather than readAll: it does not wait for the connection to close,
                // so the check below can see the budget while the connection still lingers.
                EXPECT_EQ(0u, readResponse(stalled).find("HTTP/1.1 408 Request Timeout\r\n"));
                // The refusal lingers for the client's last bytes, but holds no budget meanwhile.
                EXPECT_EQ(0u, server->bodyBytesInUse());
              }});
}

// Clients from five loopback addresses: the first two try to hold the whole budget through
// several connections each; neither gets past its share, the others' bodies are still read up
// to the capacity, and small requests are read whatever the budget holds.
TEST_F(HttpServerTest, eachClientAddressHoldsAtMostItsShareAndSmallRequestsAlwaysPass) {
  HttpServerSettings settings = shortSettings();
  // Two full shares make 2000 and leave 500, so a refusal at 2000 can come only from the share of
  // an address and not from the total.
  settings.bodyBudget = 2500;
  settings.bodyBudgetPerClient = 1000;
  settings.smallBodyBytes = 100;
  settings.bodyTimeout = std::chrono::milliseconds(8000);
  settings.maxConnections = 32;
  startServer(settings);
  const System::Ipv4Address holderA(0x7F00000A);
  const System::Ipv4Address holderB(0x7F00000B);
  const System::Ipv4Address other(0x7F00000C);
  const System::Ipv4Address last(0x7F00000D);
  const System::Ipv4Address small(0x7F00000E);
  // Atomic because the clients read it on their own thread while the callback given last to
  // runClientThread refreshes it from the server's count.
  std::atomic<std::uint64_t> inUse{0};
  const std::string head = "POST /held V\r\nContent-Length: 1000\r\n\r\n";
  auto waitInUse = [&](std::uint64_t bytes) {
    // Polls for at most 400 times 5 ms, about 2 s, and returns the last value seen, so a mismatch
    // shows the real number in the failure output. It blocks its thread and would stall the server
    // if called on the dispatcher's.
    for (int i = 0; i < 400 && inUse != bytes; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::uint64_t{inUse};
  };
  runContexts(dispatcher, {[&] {
                runClientThread(
                    dispatcher,
                    [&] {
                      std::vector<std::unique_ptr<AddressedClient>> held;
                      // Fills held with connections 0 and 1 from the first address and 2 and 3
                      // from the second, 500 bytes each, so both addresses stand exactly at their
                      // share of 1000.
                      for (const System::Ipv4Address* holder : {&holderA, &holderB}) {
                        for (int i = 0; i < 2; ++i) {
                          held.push_back(std::make_unique<AddressedClient>(*holder, port));
                          held.back()->send(head + std::string(500, 'x'));
                        }
                      }
                      EXPECT_EQ(2000u, waitInUse(2000));

                      // Past the share of its address, on a connection of its own or on one it holds.
                      AddressedClient third(holderA, port);
                      // One byte would make 1001 for the first address. The total would be 2001 of
                      // 2500, so only the share stands in the way.
                      third.send(head + std::string(1, 'x'));
                      EXPECT_EQ(0u, third.readAll().find("HTTP/1.1 503 Service Unavailable\r\n"));
                      // The same excess on a connection that already holds bytes. Refusing it also
                      // releases its 500, which takes the total from 2000 to 1500.
                      held[3]->send(std::string(1, 'x'));
                      EXPECT_EQ(0u, held[3]->readAll().find("HTTP/1.1 503 Service Unavailable\r\n"));
                      EXPECT_EQ(1500u, waitInUse(1500));

                      // Another address has room for a whole body, and then only the capacity bounds it.
                      AddressedClient otherClient(other, port);
                      // 1500 + 1000 = 2500, exactly the capacity. The body is answered and its
                      // bytes released, so the total is back at 1500 afterwards.
                      otherClient.send(head + std::string(1000, 'o'));
                      EXPECT_NE(std::string::npos, otherClient.readResponse().find("echo:/held:ooo"));

                      // With the budget full, the address holding most gives the bytes of its body
                      // silent longest back to an address holding less; the capacity still bounds all.
                      AddressedClient filler(other, port);
                      // 1500 + 999 = 2499. The last byte of the body is held back so that the
                      // request stays open and keeps the budget nearly full.
                      filler.send(head + std::string(999, 'f'));
                      EXPECT_EQ(2499u, waitInUse(2499));
                      AddressedClient lastClient(last, port);
                      // Two more bytes would make 2501. The first address holds most, 1000, and
                      // its connection 0 has been silent longest, so its 500 go: 2499 - 500 + 2 =
                      // 2001.
                      lastClient.send(head + std::string(2, 'l'));
                      EXPECT_EQ(2001u, waitInUse(2001));
                      EXPECT_EQ("", held[0]->readAll());
                      // 2001 + 499 = 2500. The budget is full again, this time without anyone
                      // having to give way.
                      lastClient.send(std::string(499, 'l'));
                      EXPECT_EQ(2500u, waitInUse(2500));

                      // Small requests pass all the same, from a holding address too.
                      for (const System::Ipv4Address* from : {&small, &holderA}) {
                        AddressedClient probe(*from, port);
                        // 100 bytes is just the value of smallBodyBytes, and such a body is still
                        // read with no budget left.
                        probe.send("POST /small V\r\nContent-Length: 100\r\n\r\n" + std::string(100, 's'));
                        EXPECT_NE(std::string::npos, probe.readResponse().find("echo:/small:sss"))
                            << from->toDottedDecimal();
                      }
                    },
                    [&] { inUse = server->bodyBytesInUse(); });
                // The holders' connections are closed; the server hears of it in its own time.
                for (int i = 0; i < 400 && server->bodyBytesInUse() != 0; ++i) {
                  sleepFor(dispatcher, std::chrono::milliseconds(5));
                }
                EXPECT_EQ(0u, server->bodyBytesInUse());
              }});
}

// Past its share, an address's new connection takes the place of its own connection silent
// longest, and is refused when all of its own are busy; other addresses are not touched.
TEST_F(HttpServerTest, oneAddressHoldsAtMostItsShareOfTheConnections) {
  HttpServerSettings settings = shortSettings();
  // Eight places in all and two for an address. The test never opens more than six connections, so
  // any closing or refusal comes from the share.
  settings.maxConnections = 8;
  settings.maxConnectionsPerClient = 2;
  settings.headerTimeout = std::chrono::milliseconds(5000);
  startServer(settings, [&](const HttpRequest& request, HttpResponse& response) {
    if (request.getUrl() == "/busy") {
      sleepFor(dispatcher, std::chrono::milliseconds(800));
    }
    echo(request, response);
  });
  const System::Ipv4Address crowded(0x7F000014);
  const System::Ipv4Address other(0x7F000015);
  runContexts(dispatcher, {[&] {
                runClientThread(
                    dispatcher,
                    [&] {
                      // Separates the steps so that the server hears the clients in the order
                      // written here. It may block because the clients run beside the dispatcher,
                      // not on it.
                      auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(30)); };
                      AddressedClient first(crowded, port);
                      first.send("POST /first V\r\nHo");
                      pause();
                      AddressedClient second(crowded, port);
                      second.send("POST /second V\r\nHo");
                      pause();
                      AddressedClient otherClient(other, port);
                      otherClient.send("POST /other V\r\nHo");
                      pause();
                      // The third connection of the crowded address. The first one, silent longest
                      // among its own, is closed for it.
                      AddressedClient third(crowded, port);
                      third.send("POST /third V\r\nHo");
                      EXPECT_EQ("", first.readAll());
                      for (AddressedClient* kept : {&second, &third, &otherClient}) {
                        // Completes the "Host" header cut off earlier, which shows that the other
                        // three were still waiting to be served.
                        kept->send("st: a\r\n\r\n");
                        EXPECT_NE(std::string::npos, kept->readResponse().find("echo:/")) << "kept";
                      }

                      // Both connections of the crowded address now sit in the handler for 800 ms,
                      // so neither can give way to the next one.
                      second.send("POST /busy V\r\n\r\n");
                      third.send("POST /busy V\r\n\r\n");
                      pause();
                      AddressedClient refused(crowded, port);
                      EXPECT_EQ(0u, refused.readAll().find("HTTP/1.1 503 Service Unavailable\r\n"));
                      // The other address opens its second connection at the same moment and is
                      // served, so the refusal just before did not come from the total.
                      AddressedClient served(other, port);
                      served.send("POST /served V\r\n\r\n");
                      EXPECT_NE(std::string::npos, served.readResponse().find("echo:/served:"));
                      EXPECT_NE(std::string::npos, second.readResponse().find("echo:/busy:"));
                      EXPECT_NE(std::string::npos, third.readResponse().find("echo:/busy:"));
                    },
                    [] {});
              }});
  EXPECT_EQ(1u, logger.count(" gives way to a new one")) << logger.all();
}

// A body counts as steady only while its pace would bring the rest before its deadline: one
// far too long for its pace gives way like a silent connection, though it comes above the
// floor, while a short one at the same pace stays.
TEST_F(HttpServerTest, aBodyTooSlowToEndInTimeGivesWayAtAnyPace) {
  HttpServerSettings settings = shortSettings();
  // Two places, both taken by uploads, so the newcomer can be served only if one of them gives
  // way.
  settings.maxConnections = 2;
  settings.limits.maxBodyBytes = 100000;
  settings.bodyTimeout = std::chrono::milliseconds(6000);
  startServer(settings);
  // 2000 bytes a second: 60 000 bytes would need 30 s, 5 000 bytes need 2.5 s.
  auto trickle = [&](System::TcpConnection& connection, std::size_t length, int pieces) {
    writeAll(connection, "POST /body V\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n");
    try {
      for (int i = 0; i < pieces; ++i) {
        writeAll(connection, std::string(200, 'b'));
        sleepFor(dispatcher, std::chrono::milliseconds(100));
      }
    } catch (const System::InterruptedException&) {
      // Interruption has to end the context. A failed write, on the other hand, is the expected
      // way for the long body to stop once its connection is closed, and the caller then reads the
      // reply.
      throw;
    } catch (const std::exception&) {
    }
  };
  std::string replies[2];
  runContexts(dispatcher, {[&] {
                             System::TcpConnection tooLong = connectTo(dispatcher, port);
                             // Sends at most 30 times 200 = 6000 of the 60000 bytes over 3 s. It
                             // cannot complete, but is still sending when the newcomer arrives.
                             trickle(tooLong, 60000, 30);
                             replies[0] = readAll(tooLong);
                           },
                           [&] {
                             System::TcpConnection endsInTime = connectTo(dispatcher, port);
                             // 25 times 200 is exactly 5000, done in about 2.5 s and well inside
                             // the 6 s allowed.
                             trickle(endsInTime, 5000, 25);
                             replies[1] = readResponse(endsInTime);
                           },
                           [&] {
                             // At 1.8 s both uploads are under way at the same pace, so the
                             // remaining length is what separates them.
                             sleepFor(dispatcher, std::chrono::milliseconds(1800));
                             System::TcpConnection newcomer = connectTo(dispatcher, port);
                             writeAll(newcomer, "POST /new V\r\n\r\n");
                             EXPECT_NE(std::string::npos, readResponse(newcomer).find("echo:/new:"));
                           }});
  // Empty, without a 408: the connection gave way and did not run into its deadline.
  EXPECT_EQ("", replies[0]);
  EXPECT_NE(std::string::npos, replies[1].find("echo:/body:bbb")) << replies[1].substr(0, 80);
  EXPECT_EQ(1u, logger.count(" gives way to a new one")) << logger.all();
}

// With the budget full, a body that has stalled gives its bytes back to a new one, and its
// connection closes; a body that keeps its pace keeps its bytes, so the next is refused.
TEST_F(HttpServerTest, aStalledBodyGivesItsBudgetBackToANewOne) {
  HttpServerSettings settings = shortSettings();
  settings.bodyBudget = 3000;
  // The share of an address equals the whole budget, so only the total matters among these
  // clients, which all use the same address.
  settings.bodyBudgetPerClient = 3000;
  settings.smallBodyBytes = 100;
  settings.limits.maxBodyBytes = 3000;
  settings.bodyTimeout = std::chrono::milliseconds(8000);
  startServer(settings);
  runContexts(dispatcher, {[&] {
                             System::TcpConnection stalled = connectTo(dispatcher, port);
                             writeAll(stalled,
                                      "POST /stalled V\r\nContent-Length: 3000\r\n\r\n" + std::string(2500, 's'));
                             // Longer than the body may stall and still count as keeping its pace,
                             // yet far from the timeout of 8 s.
                             sleepFor(dispatcher, std::chrono::milliseconds(3100));
                             // A stalled body keeps its bytes as long as nobody else needs them.
                             EXPECT_EQ(2500u, server->bodyBytesInUse());
                             System::TcpConnection fresh = connectTo(dispatcher, port);
                             // 2500 + 2900 is above 3000, so this body fits only once the stalled
                             // one has given up its bytes.
                             writeAll(fresh, "POST /fresh V\r\nContent-Length: 2900\r\n\r\n" + std::string(2900, 'f'));
                             EXPECT_NE(std::string::npos, readResponse(fresh).find("echo:/fresh:fff"));
                             EXPECT_EQ("", readAll(stalled));
                           },
                           [&] {
                             // Starts after the stalled and the fresh body are expected to be
                             // gone, with the budget empty again.
                             sleepFor(dispatcher, std::chrono::milliseconds(3400));
                             // Steady: 2500 bytes a second, done in time.
                             System::TcpConnection steady = connectTo(dispatcher, port);
                             writeAll(steady, "POST /steady V\r\nContent-Length: 3000\r\n\r\n");
                             // Twelve pieces of 250 make the 3000 bytes, spread over about 1.2 s.
                             for (int i = 0; i < 12; ++i) {
                               writeAll(steady, std::string(250, 't'));
                               sleepFor(dispatcher, std::chrono::milliseconds(100));
                             }
                             EXPECT_NE(std::string::npos, readResponse(steady).find("echo:/steady:ttt"));
                           },
                           [&] {
                             // At 4 s the steady body has been coming for about 0.6 s and holds
                             // roughly 1500 bytes, so 2000 more do not fit. It keeps its pace, so
                             // the late one is refused.
                             sleepFor(dispatcher, std::chrono::milliseconds(4000));
                             System::TcpConnection late = connectTo(dispatcher, port);
                             writeAll(late, "POST /late V\r\nContent-Length: 2000\r\n\r\n" + std::string(2000, 'l'));
                             EXPECT_EQ(0u, readAll(late).find("HTTP/1.1 503 Service Unavailable\r\n"));
                           }});
  // Only the stalled connection was closed for another; the refusal of the late one does not
  // count.
  EXPECT_EQ(1u, logger.count(" gives way to a new one")) << logger.all();
}

TEST_F(HttpServerTest, stopEndsIdleConnectionsAndAcceptsNoMore) {
  HttpServerSettings settings = shortSettings();
  // An idle time of 20 s makes sure that the close seen below is the work of stop and not of a
  // timeout.
  settings.idleTimeout = std::chrono::milliseconds(20000);
  startServer(settings);
  runContexts(dispatcher, {[&] {
                System::TcpConnection idle = connectTo(dispatcher, port);
                writeAll(idle, "POST / V\r\n\r\n");
                // The response has to be read first, so that the connection is idle and not in the
                // middle of a request when stop is called.
                readResponse(idle);
                server->stop();
                // Returns only when the connection is closed, so stop has to end connections that
                // are already open as well as the accepting of new ones.
                EXPECT_EQ("", readAll(idle));
              }});
  EXPECT_TRUE(logger.hasAnywhere("Closing connection from 127.0.0.1:"));
  runContexts(dispatcher, {[&] {
                // The socket still exists, but nobody serves it.
                System::TcpConnection late = connectTo(dispatcher, port);
                writeAll(late, "POST / V\r\n\r\n");
                // Leaves time for the request to be handled if the server were still accepting;
                // otherwise the count below could be right merely because it was read too early.
                sleepFor(dispatcher, std::chrono::milliseconds(100));
              }});
  // Only the request made before stop was handled.
  EXPECT_EQ(1u, server->requests);
  // Destroys the stopped server inside the test and leaves the pointer empty, so TearDown does not
  // call stop a second time.
  server.reset();
}

TEST_F(HttpServerTest, aBadAddressIsRefusedAndStartsNothing) {
  // A separate server, not the fixture's, because startServer would always use a valid address.
  // TearDown therefore finds nothing to stop.
  TestServer refused(dispatcher, logger, shortSettings(), echo);
  try {
    refused.start("1.2.3", 0);
    FAIL();
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ("Invalid Ipv4 address string", error.what());
  }
  // A failed start must leave no port behind.
  EXPECT_EQ(0, refused.getPort());
  // Calling stop after a start that failed has to return normally, with nothing to end.
  refused.stop();
}

}
