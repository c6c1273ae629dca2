/*
 * Drives a JsonRpcServer subclass over loopback connections and checks reply text, HTTP status and
 * log lines. In the socket tests one context runs server.start while another acts as the client
 * and ends it through the shared stop event, both on the fixture's dispatcher. Some log checks
 * look for an expected line, others make sure that text from a request body did not get in. The
 * last test calls the reply builders directly and starts no server.
 */
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "HttpTestSupport.h"
#include "http/HttpClientSession.h"
#include "http/JsonRpcServer.h"
#include "system/Dispatcher.h"
#include "system/Event.h"
#include "system/SpawnGroup.h"
#include "system/TcpConnection.h"

namespace PaymentService {
struct GateSettings {
  std::string rpcPassword;
};
}

using namespace Quorvane;
using namespace HttpTest;

namespace {

// Answers "echo" with its params, throws for "throw".
class TestJsonRpcServer : public JsonRpcServer {
public:
  TestJsonRpcServer(System::Dispatcher& dispatcher, System::Event& stopEvent, Logging::ILogger& log,
                    PaymentService::GateSettings& settings)
      : JsonRpcServer(dispatcher, stopEvent, log, settings, shortSettings()) {}

  using JsonRpcServer::makeErrorResponse;
  using JsonRpcServer::makeGenericErrorResponse;
  using JsonRpcServer::makeInvalidPasswordResponse;
  using JsonRpcServer::makeMethodNotFoundResponse;
  using JsonRpcServer::makeParseErrorResponse;
  using JsonRpcServer::prepareResponse;
  using JsonRpcServer::writeResult;

  // The order matters: prepareResponse comes first so that a wrong-password reply carries the id
  // too, and "throw" is tested before the password, so that request needs none.
  void processJsonRpcRequest(const Common::JsonValue& request, Common::JsonValue& response) override {
    prepareResponse(request, response);
    if (request("method").getString() == "throw") {
      throw std::runtime_error("derived server failed");
    }

    if (request("password").getString() != settings.rpcPassword) {
      makeInvalidPasswordResponse(response);
      return;
    }

    writeResult(request("params"), response);
  }

  using JsonRpcServer::settings;
};

class JsonRpcServerTest : public ::testing::Test {
protected:
  // Members are built in declaration order, so server comes last and can refer to the others. The
  // password is set only afterwards, so the server has to read this settings object and not an
  // earlier copy.
  JsonRpcServerTest() : stopEvent(dispatcher), server(dispatcher, stopEvent, logger, settings) {
    settings.rpcPassword = "secret-password-marker";
  }

  // Runs the server and the client procedure; the client's end sets the stop event.
  void withServer(const std::function<void(HttpClientSession&)>& client) {
    // start runs until the stop event is set, so it needs its own context. Port 0 lets the system
    // choose a free port, which the client learns from getPort; that works only once start has
    // bound it.
    runContexts(dispatcher, {[&] { server.start("127.0.0.1", 0); },
                             [&] {
                               HttpClientSession session(dispatcher, "127.0.0.1", server.getPort());
                               client(session);
                               stopEvent.set();
                             }});
  }

  // Sets no method; the log test below expects such a request to arrive as POST.
  HttpResponse post(HttpClientSession& session, const std::string& url, const std::string& body) {
    HttpRequest request;
    request.setUrl(url);
    request.setBody(body);
    HttpResponse response;
    session.request(request, response);
    return response;
  }

  System::Dispatcher dispatcher;
  System::Event stopEvent;
  RecordingLogger logger;
  PaymentService::GateSettings settings;
  TestJsonRpcServer server;
};

TEST_F(JsonRpcServerTest, onlyTheExactPathIsServed) {
  withServer([&](HttpClientSession& session) {
    // Near misses of /json_rpc: a trailing slash, other letter case, a query string and the bare
    // root. The body is valid JSON, so the refusal must come from the path.
    for (const char* url : {"/json_rpc/", "/JSON_RPC", "/json_rpc?x=1", "/"}) {
      HttpResponse response = post(session, url, "{}");
      EXPECT_EQ(HttpStatus::NotFound, response.getStatus()) << url;
      EXPECT_EQ("Requested url is not found\n", response.getBody());
    }
  });
  EXPECT_TRUE(logger.hasAnywhere("Requested url \"/json_rpc/\" is not found"));
}

TEST_F(JsonRpcServerTest, aBodyThatIsNotJsonGetsTheParseErrorReply) {
  withServer([&](HttpClientSession& session) {
    // The text breaks off after the comma, so parsing fails with the password already in it. The
    // log must report the failure without quoting the body.
    HttpResponse response = post(session, "/json_rpc", "{\"password\":\"secret-password-marker\",");
    EXPECT_EQ(HttpStatus::Ok, response.getStatus());
    EXPECT_EQ("{\"error\":{\"code\":-32700,\"message\":\"Parse error\"},\"id\":null,\"jsonrpc\":\"2.0\"}",
              response.getBody());
  });
  EXPECT_TRUE(logger.hasAnywhere("Couldn't parse request: "));
  EXPECT_FALSE(logger.hasAnywhere("secret-password-marker")) << logger.all();
}

TEST_F(JsonRpcServerTest, anExceptionOfTheDerivedServerIsAnswered500) {
  withServer([&](HttpClientSession& session) {
    // The 34 checked below is the body's 33 characters plus the newline. The second request has a
    // wrong password and still gets 200, because that error travels in the JSON body, not in the
    // HTTP status.
    HttpResponse response = post(session, "/json_rpc", "{\"method\":\"throw\"}");
    EXPECT_EQ(HttpStatus::InternalServerError, response.getStatus());
    EXPECT_EQ("Internal server error is occurred\n", response.getBody());
    EXPECT_EQ("34", response.getHeaders().at("content-length"));
    // The connection serves on.
    EXPECT_EQ(HttpStatus::Ok, post(session, "/json_rpc", "{\"method\":\"m\",\"password\":\"\"}").getStatus());
  });
  EXPECT_TRUE(logger.hasAnywhere("Error while processing http request: derived server failed"));
}

TEST_F(JsonRpcServerTest, repliesAndNoBodyInAnyLogLine) {
  withServer([&](HttpClientSession& session) {
    HttpResponse right =
        post(session, "/json_rpc",
             "{\"id\":\"7\",\"method\":\"m\",\"params\":{\"a\":1},\"password\":\"secret-password-marker\"}");
    EXPECT_EQ("{\"id\":\"7\",\"jsonrpc\":\"2.0\",\"result\":{\"a\":1}}", right.getBody());
    // An id of 0 must come back as the number 0 and not be dropped as if absent, just as "7" above
    // stays a string.
    HttpResponse wrong = post(session, "/json_rpc", "{\"id\":0,\"method\":\"m\",\"password\":\"guess\"}");
    EXPECT_EQ("{\"error\":{\"code\":-32604,\"message\":\"Invalid or no rpc password\"},\"id\":0,\"jsonrpc\":\"2.0\"}",
              wrong.getBody());
  });
  EXPECT_TRUE(logger.hasAnywhere("HTTP request came: POST /json_rpc, body of "));
  EXPECT_FALSE(logger.hasAnywhere("secret-password-marker")) << logger.all();
  EXPECT_FALSE(logger.hasAnywhere("guess")) << logger.all();
}

TEST_F(JsonRpcServerTest, theStopEventEndsStartWhileAClientKeepsItsConnection) {
  runContexts(dispatcher, {[&] { server.start("127.0.0.1", 0); },
                           [&] {
                             System::TcpConnection idle = connectTo(dispatcher, server.getPort());
                             writeAll(idle, "POST /json_rpc V\r\n\r\n");
                             // The reply is drained before the stop, so the readAll below can
                             // expect an empty string: nothing more but the end of the connection.
                             readResponse(idle);
                             stopEvent.set();
                             EXPECT_EQ("", readAll(idle));
                           }});
}

TEST_F(JsonRpcServerTest, builders) {
  struct Category : std::error_category {
    const char* name() const noexcept override { return "test"; }
    std::string message(int) const override { return "x"; }
  } category;

  Common::JsonValue reply(Common::JsonValue::OBJECT);
  // The error_code's value 7 goes into data.application_code and its text into message, while code
  // is -32700 whatever the value.
  TestJsonRpcServer::makeErrorResponse(std::error_code(7, category), reply);
  EXPECT_EQ("{\"error\":{\"code\":-32700,\"data\":{\"application_code\":7},\"message\":\"x\"}}", reply.toString());
  // An insert keeps the member already present.
  TestJsonRpcServer::makeMethodNotFoundResponse(reply);
  EXPECT_EQ("{\"error\":{\"code\":-32700,\"data\":{\"application_code\":7},\"message\":\"x\"}}", reply.toString());

  // Each pair holds a builder call and the exact JSON it must leave in an empty object. A null
  // message gets the default text, while an empty one stays empty. prepareResponse copies an id
  // only if the request has one, but the parse error reply always writes null.
  const std::pair<std::function<void(Common::JsonValue&)>, const char*> cases[] = {
      {[](Common::JsonValue& r) { TestJsonRpcServer::makeGenericErrorResponse(r, nullptr, -5); },
       "{\"error\":{\"code\":-5,\"message\":\"Unknown application error\"}}"},
      {[](Common::JsonValue& r) { TestJsonRpcServer::makeGenericErrorResponse(r, "", 3); },
       "{\"error\":{\"code\":3,\"message\":\"\"}}"},
      {[](Common::JsonValue& r) { TestJsonRpcServer::makeInvalidPasswordResponse(r); },
       "{\"error\":{\"code\":-32604,\"message\":\"Invalid or no rpc password\"}}"},
      {[](Common::JsonValue& r) { TestJsonRpcServer::makeMethodNotFoundResponse(r); },
       "{\"error\":{\"code\":-32601,\"message\":\"Method not found\"}}"},
      {[](Common::JsonValue& r) { TestJsonRpcServer::writeResult(Common::JsonValue("v"), r); }, "{\"result\":\"v\"}"},
      {[](Common::JsonValue& r) { TestJsonRpcServer::prepareResponse(Common::JsonValue::fromString("{}"), r); },
       "{\"jsonrpc\":\"2.0\"}"},
      {[](Common::JsonValue& r) { TestJsonRpcServer::prepareResponse(Common::JsonValue::fromString("{\"id\":0}"), r); },
       "{\"id\":0,\"jsonrpc\":\"2.0\"}"},
      {[](Common::JsonValue& r) { TestJsonRpcServer::makeParseErrorResponse(r); },
       "{\"error\":{\"code\":-32700,\"message\":\"Parse error\"},\"id\":null,\"jsonrpc\":\"2.0\"}"},
  };
  for (const auto& c : cases) {
    // Each case needs a fresh object, since a member left by one builder would keep the next from
    // writing its own.
    Common::JsonValue built(Common::JsonValue::OBJECT);
    c.first(built);
    EXPECT_EQ(c.second, built.toString());
  }

  Common::JsonValue notObject(Common::JsonValue::ARRAY);
  // A request that is an array must be refused with an exception; FAIL catches the case where the
  // call returns normally.
  try {
    TestJsonRpcServer::prepareResponse(notObject, reply);
    FAIL();
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ("JsonValue type is not OBJECT", error.what());
  }
}

}
