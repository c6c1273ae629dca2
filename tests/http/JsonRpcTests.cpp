/*
 * Checks how JSON-RPC requests and responses are parsed, filled with typed data and written back
 * as text. Small record types travel through their serialize overloads, which serve both
 * directions: loadParams and readResult fill a record, setParams and setResult write one. Most
 * tests run a table of bodies through a helper that turns the outcome, failure included, into a
 * string, so one comparison covers success and error alike. A large group reads the same body in
 * two ways, WholeTree and EnvelopeFirst, and demands equal descriptions, with the whole tree as
 * the reference. The response tests cover the text the node side builds and then what the client
 * side reads from a reply.
 */
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "chain/ISerializer.h"
#include "http/JsonRpc.h"

using namespace Quorvane;
using namespace Quorvane::JsonRpc;

namespace {

// The initial 0 is what the tests expect to find when the member is missing or loading fails.
struct HeightRequest {
  std::uint64_t height = 0;
};

// The string is the JSON member name, so changing it changes both the params that are accepted and
// the text that setParams writes.
void serialize(HeightRequest& record, ISerializer& serializer) {
  serializer(record.height, "height");
}

struct Empty {};

// Names no members, which is why setParams(Empty()) yields "params":{} and not a missing member.
void serialize(Empty&, ISerializer&) {
}

struct CountResult {
  std::uint64_t count = 0;
  std::string status;
};

// Used for writing by setResult and for reading by readResult, so one list of names keeps both
// sides in agreement.
void serialize(CountResult& record, ISerializer& serializer) {
  serializer(record.count, "count");
  serializer(record.status, "status");
}

// "" when the body parses, else the code (or kind) and the text.
std::string parseFailure(const std::string& body) {
  // The more specific handler comes first because it alone has a code to put in front of the text.
  // An exception of a kind not listed here leaves the helper and fails the calling test.
  try {
    JsonRpcRequest request;
    request.parse(body);
    return "";
  } catch (const JsonRpcError& error) {
    return std::to_string(error.code) + " " + error.what();
  } catch (const std::runtime_error& error) {
    return std::string("runtime_error ") + error.what();
  }
}

TEST(JsonRpcError, defaultTextsOfTheCodes) {
  // The first six codes have a text of their own. The last two, one positive and one negative,
  // show that other codes fall back to "Unknown error".
  const std::pair<std::int32_t, const char*> cases[] = {
      {-32700, "Parse error"},    {-32600, "Invalid request"}, {-32601, "Method not found"},
      {-32602, "Invalid params"}, {-32603, "Internal error"},  {-32604, "Invalid or no password supplied"},
      {5, "Unknown error"},       {-9, "Unknown error"},
  };
  for (const auto& c : cases) {
    // The temporary error lives until the comparison has finished, so the pointer from what() is
    // still valid while its characters are read.
    EXPECT_STREQ(c.second, JsonRpcError(c.first).what());
    EXPECT_EQ(c.first, JsonRpcError(c.first).code);
  }

  // Without a code there is no fallback text: the message stays empty, whereas JsonRpcError(5)
  // gets "Unknown error".
  JsonRpcError empty;
  EXPECT_EQ(0, empty.code);
  EXPECT_EQ("", empty.message);
  // CoreBusy has the value -9, which has no text of its own in the table above, so a useful
  // message has to be passed in along with the code.
  EXPECT_EQ(-9, makeError(RpcErrorCode::CoreBusy, "Core is busy").code);
}

TEST(JsonRpcRequest, parseFailures) {
  // Two kinds of failure are kept apart. Text that is not JSON, or an object without a method,
  // gives a JSON-RPC code, while valid JSON of the wrong type surfaces as a plain runtime_error
  // from JsonValue. An empty expectation means the body parses.
  const std::pair<const char*, const char*> cases[] = {
      {"not json", "-32700 Parse error"},
      {"", "-32700 Parse error"},
      {"{\"id\":1}", "-32600 Invalid request"},
      {"[1,2]", "runtime_error JsonValue type is not OBJECT"},
      {"{\"method\":5}", "runtime_error JsonValue type is not STRING"},
      {"{\"method\":\"getblockcount\"}", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.second, parseFailure(c.first)) << c.first;
  }
}

TEST(JsonRpcRequest, keepsIdAndPasswordOfAnyKind) {
  JsonRpcRequest request;
  // An id of null is a present value of type NIL, not an absent id. The password may likewise be
  // an object and is kept as it came.
  request.parse("{\"id\":null,\"method\":\"m\",\"password\":{\"a\":1}}");
  EXPECT_EQ("m", request.getMethod());
  // ASSERT ends the test here if the id is absent, because the next line dereferences the
  // optional.
  ASSERT_TRUE(request.getId().has_value());
  EXPECT_EQ(Common::JsonValue::NIL, request.getId()->getType());
  ASSERT_TRUE(request.getPassword().has_value());
  EXPECT_EQ("{\"a\":1}", request.getPassword()->toString());

  // The counterpart to the null id above: a member that was not sent gives an empty optional.
  JsonRpcRequest plain;
  plain.parse("{\"method\":\"m\"}");
  EXPECT_FALSE(plain.getId().has_value());
  EXPECT_FALSE(plain.getPassword().has_value());
}

// Returns the text of a loadParams failure, or "" on success. The record belongs to the caller, so
// the test can also see what a failed load left in it. Parsing stays outside the try block, so a
// body that does not even parse is not mistaken for a params failure.
std::string loadFailure(const std::string& body, HeightRequest& record) {
  JsonRpcRequest request;
  request.parse(body);
  try {
    request.loadParams(record);
    return "";
  } catch (const std::exception& error) {
    return error.what();
  }
}

TEST(JsonRpcRequest, objectParams) {
  const char* const objectExpected = "Serializer doesn't support this type of serialization: Object expected.";
  struct Case {
    const char* body;
    const char* failure;
    std::uint64_t height;
  };
  // An empty object is accepted and leaves height at 0, so a missing member is no error. Missing
  // params and array params fail alike because a record needs an object, and a failed load leaves
  // height at 0.
  const Case cases[] = {
      {"{\"method\":\"m\",\"params\":{}}", "", 0},
      {"{\"method\":\"m\",\"params\":{\"height\":5}}", "", 5},
      {"{\"method\":\"m\"}", objectExpected, 0},
      {"{\"method\":\"m\",\"params\":[5]}", objectExpected, 0},
      {"{\"method\":\"m\",\"params\":{\"height\":\"five\"}}", "JsonValue type is not INTEGER", 0},
  };
  for (const Case& c : cases) {
    // A new record for each case keeps the 5 loaded by the second case from showing up in the
    // third, which expects 0.
    HeightRequest record;
    EXPECT_EQ(c.failure, loadFailure(c.body, record)) << c.body;
    EXPECT_EQ(c.height, record.height) << c.body;
  }
}

TEST(JsonRpcRequest, arrayParams) {
  struct Case {
    const char* body;
    const char* failure;
    std::vector<std::uint64_t> list;
  };
  // Loading a list accepts an empty object as an empty list, but an object with members is
  // refused. The number -1 is not refused: converted to an unsigned 64-bit value it wraps to 2^64
  // - 1, which is 18446744073709551615. The failing cases leave the list empty.
  const Case cases[] = {
      {"{\"method\":\"m\",\"params\":[7]}", "", {7}},
      {"{\"method\":\"m\",\"params\":[]}", "", {}},
      {"{\"method\":\"m\",\"params\":{}}", "", {}},
      {"{\"method\":\"m\",\"params\":[-1]}", "", {18446744073709551615u}},
      {"{\"method\":\"m\"}", "JsonValue type is not ARRAY or OBJECT", {}},
      {"{\"method\":\"m\",\"params\":{\"a\":1}}", "JsonValue type is not ARRAY", {}},
      {"{\"method\":\"m\",\"params\":[\"7\"]}", "JsonValue type is not INTEGER", {}},
  };
  for (const Case& c : cases) {
    JsonRpcRequest request;
    request.parse(c.body);
    std::vector<std::uint64_t> list;
    // Stays empty when nothing is thrown, which matches the "" that the good cases expect.
    std::string failure;
    try {
      request.loadParams(list);
    } catch (const std::exception& error) {
      failure = error.what();
    }
    EXPECT_EQ(c.failure, failure) << c.body;
    EXPECT_EQ(c.list, list) << c.body;
  }

  // An empty string is an element like any other, so two elements come back and not one.
  JsonRpcRequest strings;
  strings.parse("{\"method\":\"m\",\"params\":[\"ab\",\"\"]}");
  std::vector<std::string> texts;
  strings.loadParams(texts);
  EXPECT_EQ((std::vector<std::string>{"ab", ""}), texts);
}

// Everything a parse leaves for the node to answer from: the failure (kind, code, text), or
// the method, the id, the password and the params.
std::string parsedAs(const std::string& body, JsonRpcRequest::Reading reading) {
  // Declared outside the try block because the description at the end is built from it once
  // parsing has succeeded.
  JsonRpcRequest request;
  try {
    request.parse(body, reading);
  } catch (const JsonRpcError& error) {
    // The leading word records the kind of exception, so two readings that fail with the same text
    // but different kinds still compare as different.
    return "JsonRpcError " + std::to_string(error.code) + " " + error.what();
  } catch (const std::exception& error) {
    return std::string("exception ") + error.what();
  }

  // The type number goes in front of the text so that values that print alike but differ in type
  // stay distinct. An id of 1 gives "2 1" and an absent one gives "none", which a null id cannot
  // be confused with.
  auto text = [](const std::optional<Common::JsonValue>& value) {
    return value ? std::to_string(value->getType()) + " " + value->toString() : std::string("none");
  };
  return "method [" + request.getMethod() + "] id " + text(request.getId()) + " password " +
         text(request.getPassword()) + " params " + std::to_string(request.getParams().getType()) + " " +
         request.getParams().toString();
}

// The envelope read straight from the text and the tree give the same request or the same
// failure, whether or not the body is of the shape read straight.
TEST(JsonRpcRequest, theEnvelopeReadStraightIsWhatTheTreeReads) {
  // Entries 0, 1, 3 and 4 are used by index after the loop, so new cases belong after the first
  // five. The entry built with an explicit length of 16 needs it to carry its zero byte into the
  // string.
  const std::string cases[] = {
      // The usual requests.
      R"({"jsonrpc":"2.0","id":1,"method":"getblockcount","params":{}})",
      R"({"jsonrpc":"2.0","id":1,"method":"getblockcount","params":[]})",
      R"({"method":"getblockcount"})",
      R"({"params":[],"method":"getblockcount","id":"abc","jsonrpc":"2.0"})",
      " \t\r\n\v\f{ \"method\" : \"m\" , \"params\" : [ \n ] , \"id\" : 7 } ",
      R"({"method":"m","params":{ }})",
      // Ids of every kind and odd ones.
      R"({"method":"m","id":0})",
      R"({"method":"m","id":-5})",
      R"({"method":"m","id":9223372036854775807})",
      R"({"method":"m","id":-9223372036854775808})",
      R"({"method":"m","id":9223372036854775808})",
      R"({"method":"m","id":-9223372036854775809})",
      R"({"method":"m","id":01})",
      R"({"method":"m","id":-0})",
      R"({"method":"m","id":-01})",
      R"({"method":"m","id":-})",
      R"({"method":"m","id":-x})",
      R"({"method":"m","id":1.5})",
      R"({"method":"m","id":1.})",
      R"({"method":"m","id":1.0e3})",
      R"({"method":"m","id":1e3})",
      R"({"method":"m","id":1.2.3})",
      R"({"method":"m","id":12a})",
      R"({"method":"m","id":null})",
      R"({"method":"m","id":nul})",
      R"({"method":"m","id":nullx})",
      R"({"method":"m","id":true})",
      R"({"method":"m","id":false})",
      R"({"method":"m","id":tru})",
      R"({"method":"m","id":""})",
      R"({"method":"m","id":"a\"b"})",
      R"({"method":"m","id":"\u00e9\ud83d\ude00"})",
      R"({"method":"m","id":"\ud83d"})",
      "{\"method\":\"m\",\"id\":\"tab\there\x01\xff\"}",
      R"({"method":"m","id":[1,"a"]})",
      R"({"method":"m","id":{"b":1,"a":2}})",
      // Duplicate members: the last one holds.
      R"({"method":"a","method":"b"})",
      R"({"method":"a","id":1,"id":2})",
      R"({"method":"a","params":{},"params":[5]})",
      R"({"method":"a","jsonrpc":"2.0","jsonrpc":"1.0"})",
      R"({"method":"a","method":5})",
      // Params of each kind.
      R"({"method":"m","params":[1,"a",{"b":null}]})",
      R"({"method":"m","params":{"height":5}})",
      R"({"method":"m","params":null})",
      R"({"method":"m","params":"text"})",
      R"({"method":"m","params":5})",
      R"({"method":"m","params":-1.5})",
      R"({"method":"m","params":true})",
      R"({"method":"m","params":{})",
      R"({"method":"m","params":[})",
      R"({"method":"m","params":[}})",
      // Escapes in names and strings.
      R"({"meth\u006fd":"m"})",
      R"({"method":"get\u0062lockcount"})",
      R"({"method":"a\/b"})",
      R"({"method":"a\qb"})",
      R"({"jsonrpc":"2\u002e0","method":"m"})",
      R"({"method":"m","\u0069d":3})",
      // Other members.
      R"({"method":"m","password":"secret"})",
      R"({"method":"m","password":{"a":[1]}})",
      R"({"method":"m","extra":1})",
      R"({"":1,"method":"m"})",
      // Missing fields, wrong types.
      R"({})",
      R"({ })",
      R"({"id":1})",
      R"({"id":1,"params":{}})",
      R"({"method":5})",
      R"({"method":null})",
      R"({"method":["m"]})",
      R"({"method":{"m":1}})",
      R"({"jsonrpc":2.0,"method":"m"})",
      R"({"jsonrpc":null,"method":"m"})",
      // Not objects, broken objects, what follows the object.
      "",
      "   ",
      "null",
      "5",
      R"("method")",
      "[]",
      R"([{"method":"m"}])",
      R"({"method":"m"})",
      R"({"method":"m"} trailing)",
      R"({"method":"m"}{"method":"n"})",
      R"({"method":"m")",
      R"({"method":"m",})",
      R"({"method":"m",,"id":1})",
      R"({"method" "m"})",
      R"({"method":"m" "id":1})",
      R"({"method":"m)",
      R"({method:"m"})",
      R"({'method':'m'})",
      "{\"method\":\"m\"\x00}",
      std::string("{\"method\":\"m\0x\"}", 16),
      "{\"method\":\"getblockcount\",\"params\":[",
      "not json",
  };
  for (const std::string& body : cases) {
    // Equality alone would also hold if both readings took the same path, which is why the checks
    // after the loop look at the path taken.
    EXPECT_EQ(parsedAs(body, JsonRpcRequest::Reading::WholeTree),
              parsedAs(body, JsonRpcRequest::Reading::EnvelopeFirst))
        << body;
  }

  // The cases cover both ways: the usual requests are read straight (no tree is kept), the
  // others through the tree.
  EXPECT_EQ("method [getblockcount] id 2 1 password none params 0 []",
            parsedAs(cases[1], JsonRpcRequest::Reading::EnvelopeFirst));
  // The flag says whether the body is read without keeping a tree. An escape in the id, params
  // that are not empty, or a repeated member, even with the same value, each send the body to the
  // tree.
  const std::pair<std::string, bool> straight[] = {
      {cases[0], true},
      {cases[3], true},
      {cases[4], true},
      {R"({"method":"m","id":"\n"})", false},
      {R"({"method":"m","params":[1]})", false},
      {R"({"method":"m","method":"m"})", false},
  };
  for (const auto& [body, readStraight] : straight) {
    JsonRpcRequest request;
    // No reading is passed, so this also pins the default: it has to take the straight path for
    // the true rows.
    request.parse(body);
    // The bodies have at least a method member, so a tree that was kept would have a size above 0.
    EXPECT_EQ(readStraight, request.getValue().size() == 0) << body;
  }
}

// Every prefix of the usual request, and the request with each byte changed, reads the same
// both ways.
TEST(JsonRpcRequest, damagedEnvelopesReadAsTheTreeReadsThem) {
  // Has a negative id, a space inside the empty params and a space after the object, so that cuts
  // and changes also land in a number and in white space.
  const std::string request = R"({"jsonrpc":"2.0","id":-12,"method":"getblockcount","params":{ }} )";
  const char replacements[] = {'"', '\\', '{', '}', '[', ']', ',', ':', ' ', '0', '-', '.', 'e', 'n', 'x', '\0'};
  // The bound is inclusive, so both the empty text and the complete request are tried. The text
  // has 65 bytes, which makes 66 prefixes, and the last two are both whole objects that differ by
  // the final space.
  for (std::size_t length = 0; length <= request.size(); ++length) {
    const std::string prefix = request.substr(0, length);
    EXPECT_EQ(parsedAs(prefix, JsonRpcRequest::Reading::WholeTree),
              parsedAs(prefix, JsonRpcRequest::Reading::EnvelopeFirst))
        << prefix;
  }

  for (std::size_t at = 0; at < request.size(); ++at) {
    // 65 positions times 16 replacements give 1040 texts. At the minus sign of -12, for example,
    // '0' produces 012 with its leading zero, and 'x' produces x12, which is no JSON value.
    for (char replacement : replacements) {
      std::string changed = request;
      changed[at] = replacement;
      EXPECT_EQ(parsedAs(changed, JsonRpcRequest::Reading::WholeTree),
                parsedAs(changed, JsonRpcRequest::Reading::EnvelopeFirst))
          << changed;
    }
  }
}

TEST(JsonRpcRequest, theClientTextHasJsonrpcMethodAndParamsOnly) {
  JsonRpcRequest request;
  request.setMethod("getlastblockheader");
  // The params member is written even though the record has nothing in it. No id was set, and none
  // appears in the text.
  request.setParams(Empty());
  EXPECT_EQ("{\"jsonrpc\":\"2.0\",\"method\":\"getlastblockheader\",\"params\":{}}", request.toString());

  JsonRpcRequest withHeight;
  withHeight.setMethod("getblockheaderbyheight");
  withHeight.setParams(HeightRequest{12});
  EXPECT_EQ("{\"jsonrpc\":\"2.0\",\"method\":\"getblockheaderbyheight\",\"params\":{\"height\":12}}",
            withHeight.toString());
}

TEST(JsonRpcResponse, theNodeSideBuildsIdResultAndError) {
  JsonRpcResponse response;
  response.setId(Common::JsonValue("abc"));
  response.setResult(CountResult{3, "OK"});
  EXPECT_EQ("{\"id\":\"abc\",\"jsonrpc\":\"2.0\",\"result\":{\"count\":3,\"status\":\"OK\"}}", response.toString());
  // Writing must not change the response, so a second call has to give the same text.
  EXPECT_EQ(response.toString(), response.toString());

  JsonRpcResponse failed;
  // An empty optional leaves the id member out altogether instead of writing null.
  failed.setId(std::nullopt);
  // Given the code alone, the error brings its default text into the message member.
  failed.setError(JsonRpcError(-32601));
  EXPECT_EQ("{\"error\":{\"code\":-32601,\"message\":\"Method not found\"},\"jsonrpc\":\"2.0\"}", failed.toString());

  JsonRpcResponse hash;
  // A plain string becomes the result itself, with no object around it.
  hash.setResult(std::string("00ff"));
  EXPECT_EQ("{\"jsonrpc\":\"2.0\",\"result\":\"00ff\"}", hash.toString());

  // A handler that reports failure without an error leaves neither member.
  JsonRpcResponse idOnly;
  idOnly.setId(Common::JsonValue(Common::JsonValue::Integer(1)));
  EXPECT_EQ("{\"id\":1,\"jsonrpc\":\"2.0\"}", idOnly.toString());
  EXPECT_EQ("{\"jsonrpc\":\"2.0\"}", JsonRpcResponse().toString());
  JsonRpcResponse oddId;
  // The quote and the newline must come out escaped. The expected text is a raw string, so its \n
  // is a backslash followed by the letter n.
  oddId.setId(Common::JsonValue("q\"\n"));
  oddId.setResult(CountResult{0, ""});
  EXPECT_EQ(R"({"id":"q\"\n","jsonrpc":"2.0","result":{"count":0,"status":""}})", oddId.toString());
}

// The id, the version and the result are written in their places among the members a parsed
// text brought, each replacing the member of its name, as when they were members themselves.
TEST(JsonRpcResponse, setMembersTakeTheirPlacesAmongParsedOnes) {
  JsonRpcResponse parsed;
  // The members come back sorted by name, also inside the nested object, where b and a change
  // places. The version is written as 2.0 although the parsed text said 1.0.
  parsed.parse(R"({"zeta":2,"result":[1],"jsonrpc":"1.0","id":5,"alpha":{"b":1,"a":"\n"}})");
  EXPECT_EQ(R"({"alpha":{"a":"\n","b":1},"id":5,"jsonrpc":"2.0","result":[1],"zeta":2})", parsed.toString());

  // The id 5 and the result [1] are replaced where they stood, while alpha and zeta keep their
  // parsed values.
  parsed.setId(Common::JsonValue("x"));
  parsed.setResult(CountResult{4, "OK"});
  EXPECT_EQ(R"({"alpha":{"a":"\n","b":1},"id":"x","jsonrpc":"2.0","result":{"count":4,"status":"OK"},"zeta":2})",
            parsed.toString());

  // A new parse discards what the previous one brought and also the id and result set since then;
  // just the version is added.
  parsed.parse(R"({"a":1})");
  EXPECT_EQ(R"({"a":1,"jsonrpc":"2.0"})", parsed.toString());

  // The setters run in an order unlike that of the output, which shows that names decide the
  // order. Setting an error does not remove a result that is already there.
  JsonRpcResponse both;
  both.setResult(std::string("tab\there"));
  both.setId(Common::JsonValue(Common::JsonValue::Integer(-1)));
  both.setError(JsonRpcError(-32603, "quote \" inside"));
  EXPECT_EQ(R"({"error":{"code":-32603,"message":"quote \" inside"},"id":-1,"jsonrpc":"2.0","result":"tab\there"})",
            both.toString());

  // Parsing accepts an array, and the failure comes when the text is built, because members can be
  // written into an object but not into an array.
  JsonRpcResponse notAnObject;
  notAnObject.parse("[1]");
  EXPECT_THROW(notAnObject.toString(), std::runtime_error);
}

TEST(JsonRpcResponse, theClientSideReadsTheResult) {
  JsonRpcResponse response;
  try {
    response.parse("<html>");
    // Reached if parse throws nothing; without it a missing exception would go unnoticed.
    FAIL();
  } catch (const JsonRpcError& error) {
    EXPECT_EQ(-32700, error.code);
    EXPECT_STREQ("Parse error", error.what());
  }

  // The same response object is reused after the failed parse and again below, so each parse has
  // to start afresh.
  response.parse("{\"error\":{\"code\":-7,\"message\":\"Block not accepted\"},\"jsonrpc\":\"2.0\"}");
  CountResult result;
  // A reply that carries an error makes readResult return false instead of throwing; the details
  // are then fetched with getError.
  EXPECT_FALSE(readResult(response, result));
  JsonRpcError error;
  ASSERT_TRUE(response.getError(error));
  EXPECT_EQ(-7, error.code);
  EXPECT_EQ("Block not accepted", error.message);

  response.parse("{\"jsonrpc\":\"2.0\",\"result\":{\"count\":9,\"status\":\"OK\"}}");
  ASSERT_TRUE(readResult(response, result));
  EXPECT_EQ(9u, result.count);
  EXPECT_EQ("OK", result.status);
  // The error of the previous reply must be gone after the new parse.
  EXPECT_FALSE(response.getError(error));

  response.parse("{\"result\":{\"count\":\"nine\"}}");
  // A result of the wrong type throws instead of returning false, so a caller has to handle both
  // outcomes.
  EXPECT_THROW(readResult(response, result), std::runtime_error);
}

}
