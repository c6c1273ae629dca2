/*
 * Checks Levin framing over a pair of connected TCP connections: the exact bytes a channel writes,
 * which headers it takes or refuses, what a large announcement costs in memory, and how invoke and
 * invokeAdaptor treat request and answer bodies. The fixture connects the pair before each test,
 * and runContexts then runs a procedure for each side on one dispatcher. A side ends its stream by
 * assigning an empty connection over its own, which is what a read to the end on the other side
 * waits for.
 */
#include <gtest/gtest.h>

#include "CountingAllocator.h"
#include "WireFixtures.h"
#include "p2p/LevinChannel.h"
#include "p2p/P2pBodyLimits.h"
#include "p2p/P2pCommands.h"
#include "support/NetTestSupport.h"
#include "system/Dispatcher.h"
#include "system/TcpConnection.h"

using namespace Quorvane;
using namespace WireFixtures;

namespace {

class LevinChannelTest : public ::testing::Test {
protected:
  // Declared first, so it is destroyed after the two connections that were made on it.
  System::Dispatcher dispatcher;
  System::TcpConnection reader;
  System::TcpConnection writer;

  void SetUp() override { NetTest::connectPair(dispatcher, reader, writer); }

  // What the peer sees of the packets the procedure writes.
  std::string written(const std::function<void(LevinChannel&)>& write) {
    std::string bytes;
    NetTest::runContexts(dispatcher, {[&] {
                                        LevinChannel channel(writer);
                                        write(channel);
                                        // Ends the stream; without this readAll on the other side
                                        // would go on waiting for bytes.
                                        writer = System::TcpConnection();
                                      },
                                      [&] { bytes = NetTest::readAll(reader); }});
    return bytes;
  }
};

// Ten bytes, which is the 0a in the length field of the ping header below.
const Bytes EMPTY_STORAGE = hexBytes("01 11 01 01 01 01 02 01 01 00");

TEST_F(LevinChannelTest, writesThePingRequestAndTheUnknownCommandReply) {
  // A default request still encodes to a body, the EMPTY_STORAGE bytes, so the length field is 10
  // and not 0. The command 1003 goes out low byte first, as eb 03 00 00.
  Bytes ping = written(
      [](LevinChannel& channel) { channel.sendPacket(COMMAND_PING::ID, encodeBody(COMMAND_PING::request()), true); });
  EXPECT_EQ(
      hexBytes(
          "01 21 01 01 01 01 01 01  0a 00 00 00 00 00 00 00  01  eb 03 00 00  00 00 00 00  01 00 00 00  01 00 00 00") +
          EMPTY_STORAGE,
      ping);
}

TEST_F(LevinChannelTest, writesTheReplyToAnUnknownCommand) {
  Bytes reply = written([](LevinChannel& channel) {
    // An error reply has no body: the length is 0 and nothing follows the header. Command 4000
    // becomes a0 0f 00 00, and the error code fa ff ff ff is -6 as a signed 32-bit number.
    channel.sendResponse(4000, BinaryArray(), LEVIN_ERROR_CONNECTION_HANDLER_NOT_DEFINED);
  });
  EXPECT_EQ(
      hexBytes(
          "01 21 01 01 01 01 01 01  00 00 00 00 00 00 00 00  00  a0 0f 00 00  fa ff ff ff  02 00 00 00  01 00 00 00"),
      reply);
}

TEST_F(LevinChannelTest, writesANotification) {
  // The false asks for no reply and shows up as the 0 after the length; the ping above passes true
  // and has 01 in that place.
  Bytes notify = written([](LevinChannel& channel) { channel.sendPacket(2001, toVector("xyz"), false); });
  EXPECT_EQ(levinHeader(3, 0, 2001, 0, 1) + "xyz", notify);
}

// One stream fed to readPacket, with the receive state that the body limit depends on. The fields
// from command to bodySize are compared only when the outcome is "packet"; other cases leave them
// out or fill them just to reach the fields behind them.
struct HeaderCase {
  const char* name;
  Bytes stream;
  bool handshaken;
  // The outcome: "packet", "closed" or the exception text.
  std::string outcome;
  uint32_t command = 0;
  bool isNotify = false;
  bool isResponse = false;
  size_t bodySize = 0;
  // Blocks requested from the peer and not yet received.
  size_t requestedBlocks = 0;
  bool synchronizing = false;
  // Raises the size allowed for a block above what LARGEST_BLOCK gives. With 200000 here,
  // synchronizing set and one block requested, a 2004 body may reach 381920 bytes; 100000 would
  // give 215536 + 16384 = 231920.
  uint64_t requestedBlockSize = 0;
};

// The chain's largest block in the cases: the body of one block may be 215536 bytes.
constexpr uint64_t LARGEST_BLOCK = 100000;

class LevinHeaderTest : public LevinChannelTest, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(LevinHeaderTest, readsOrRefusesTheHeader) {
  const HeaderCase& test = GetParam();
  std::string outcome;
  LevinCommand packet;
  NetTest::runContexts(dispatcher, {[&] {
                                      LevinChannel channel(reader);
                                      try {
                                        // Must live until readPacket returns, because the limit
                                        // callback refers to it.
                                        P2pReceiveState state;
                                        state.handshaken = test.handshaken;
                                        state.synchronizing = test.synchronizing;
                                        state.requestedBlocks = test.requestedBlocks;
                                        state.requestedBlockSize = test.requestedBlockSize;
                                        outcome =
                                            channel.readPacket(packet,
                                                               [&state](uint32_t command) {
                                                                 // The command is known only once the header is in,
                                                                 // so the limit is given as a callback and not as a
                                                                 // number.
                                                                 return p2pBodyLimit(command, state, LARGEST_BLOCK);
                                                               })
                                                ? "packet"
                                                : "closed";
                                      } catch (std::exception& error) {
                                        // A refusal comes out of readPacket as an exception. Its
                                        // text becomes the outcome, which lets the table tell an
                                        // oversized packet from a bad signature.
                                        outcome = error.what();
                                      }
                                      // The writer waits for this close, so a refusal came before any body byte.
                                      reader = System::TcpConnection();
                                    },
                                    [&] {
                                      NetTest::writeAll(writer, test.stream);
                                      // In a "closed" case the reader is still waiting for the
                                      // rest of a header or body, so the writer has to close
                                      // first. Waiting for the reader here would leave each side
                                      // waiting for the other.
                                      if (test.outcome != "closed") {
                                        NetTest::readAll(writer);
                                      }
                                      writer = System::TcpConnection();
                                    }});
  // A wrong outcome leaves the test here, so the packet's fields are not compared as well.
  ASSERT_EQ(test.outcome, outcome) << test.name;
  if (outcome == "packet") {
    EXPECT_EQ(test.command, packet.command) << test.name;
    EXPECT_EQ(test.isNotify, packet.isNotify) << test.name;
    EXPECT_EQ(test.isResponse, packet.isResponse) << test.name;
    EXPECT_EQ(test.bodySize, packet.body.size()) << test.name;
  }
}

// Several size cases sit right on a limit: the largest accepted body is sent short and ends as
// "closed", while one byte more is refused from the header. For a 2004 body the limit grows with
// the blocks requested: 100 x 215536 + 16384 = 21569984 passes and 21569985 does not, and 2 x
// 215536 + 16384 = 447456 makes 447457 too big. A 2004 body with nothing requested, or a 2001 body
// before the handshake, is already refused at 16385.
INSTANTIATE_TEST_SUITE_P(
    Cases, LevinHeaderTest,
    ::testing::Values(
        HeaderCase{"empty body", levinHeader(0, 1, 1003, 0, 1), false, "packet", 1003, false, false, 0},
        HeaderCase{"body", levinHeader(3, 0, 2002, 0, 1) + "abc", true, "packet", 2002, true, false, 3},
        HeaderCase{"largest block body, then close", levinHeader(215536, 0, 2001, 0, 1) + "abc", true, "closed"},
        HeaderCase{"block body one above", levinHeader(215537, 0, 2001, 0, 1), true, "Levin packet size is too big"},
        HeaderCase{"block body of the frame limit", levinHeader(100000000, 0, 2001, 0, 1), true,
                   "Levin packet size is too big"},
        HeaderCase{"transactions of a block's worth", levinHeader(215536, 0, 2002, 0, 1) + "abc", true, "closed"},
        HeaderCase{"transactions above a block's worth", levinHeader(215537, 0, 2002, 0, 1), true,
                   "Levin packet size is too big"},
        HeaderCase{"objects answer for 100 blocks", levinHeader(21569984, 0, 2004, 0, 1) + "abc", true, "closed", 0,
                   false, false, 0, 100},
        HeaderCase{"objects answer above 100 blocks", levinHeader(21569985, 0, 2004, 0, 1), true,
                   "Levin packet size is too big", 0, false, false, 0, 100},
        HeaderCase{"objects answer for 2 blocks", levinHeader(447457, 0, 2004, 0, 1), true,
                   "Levin packet size is too big", 0, false, false, 0, 2},
        HeaderCase{"objects answer from a chain with larger blocks", levinHeader(381920, 0, 2004, 0, 1) + "abc", true,
                   "closed", 0, false, false, 0, 1, true, 200000},
        HeaderCase{"objects answer above a chain's larger blocks", levinHeader(381921, 0, 2004, 0, 1), true,
                   "Levin packet size is too big", 0, false, false, 0, 1, true, 200000},
        HeaderCase{"objects answer with none requested", levinHeader(16385, 0, 2004, 0, 1), true,
                   "Levin packet size is too big"},
        HeaderCase{"block body before the handshake", levinHeader(16385, 0, 2001, 0, 1), false,
                   "Levin packet size is too big"},
        HeaderCase{"small body limit", levinHeader(16384, 0, 1001, 0, 1) + Bytes(16384, 'x'), false, "packet", 1001,
                   true, false, 16384},
        HeaderCase{"handshake above the small limit", levinHeader(16385, 1, 1001, 0, 1), true,
                   "Levin packet size is too big"},
        HeaderCase{"unknown id above the small limit", levinHeader(16385, 0, 4000, 0, 1), true,
                   "Levin packet size is too big"},
        HeaderCase{"chain answer", levinHeader(524288, 0, 2007, 0, 1) + "abc", true, "closed", 0, false, false, 0, 0,
                   true},
        HeaderCase{"chain answer one above", levinHeader(524289, 0, 2007, 0, 1), true, "Levin packet size is too big",
                   0, false, false, 0, 0, true},
        HeaderCase{"chain answer nobody asked for", levinHeader(16385, 0, 2007, 0, 1), true,
                   "Levin packet size is too big"},
        HeaderCase{"close after 10 header bytes", levinHeader(0, 1, 1001, 0, 1).substr(0, 10), false, "closed"},
        HeaderCase{"flags 3 is a response", levinHeader(0, 1, 1002, 0, 3), true, "packet", 1002, false, true, 0},
        HeaderCase{"return-data flag 2 asks for a reply", levinHeader(0, 2, 1003, 0, 1), true, "packet", 1003, false,
                   false, 0},
        HeaderCase{"any version and code", levinHeader(0, 0, 1003, -3, 1, 7), true, "packet", 1003, true, false, 0},
        HeaderCase{"bad signature", hexBytes("01 21 01 01 01 01 01 02") + levinHeader(0, 1, 1003, 0, 1).substr(8), true,
                   "Levin signature mismatch"}),
    [](const ::testing::TestParamInfo<HeaderCase>& info) {
      std::string name = info.param.name;
      for (char& c : name) {
        // GoogleTest takes only letters, digits and underscores in these names and wants them
        // unique, so case names must not differ in punctuation alone: "empty body" becomes
        // empty_body. Without the cast a negative char would be undefined behaviour in isalnum.
        if (!std::isalnum(static_cast<unsigned char>(c))) {
          c = '_';
        }
      }
      return name;
    });

TEST_F(LevinChannelTest, aLargeAnnouncementCostsOnlyWhatArrived) {
  bool closed = false;
  NetTest::runContexts(dispatcher, {[&] {
                                      LevinChannel channel(reader);
                                      LevinCommand packet;
                                      // Admits the announced 100000000 bytes, so the read gets
                                      // past the size check and starts on the body.
                                      LevinBodyLimit limit = [](uint32_t) { return LEVIN_MAX_BODY_SIZE; };
                                      // Started just before the read, so building the channel and
                                      // the limit is not counted.
                                      CountingAllocator::start();
                                      closed = !channel.readPacket(packet, limit);
                                      CountingAllocator::stop();
                                    },
                                    [&] {
                                      // Ten bytes of the announced body arrive before the close,
                                      // so readPacket has to give up in the middle of the body and
                                      // return false.
                                      NetTest::writeAll(writer, levinHeader(100000000, 0, 2001, 0, 1) + "0123456789");
                                      writer = System::TcpConnection();
                                    }});
  EXPECT_TRUE(closed);
  // The totals can still be read, since stop only clears the flag. No single allocation may exceed
  // one chunk whatever size was announced, and the 4096 bytes in the next check leave room for
  // small allocations beside that chunk.
  EXPECT_LE(CountingAllocator::largestAllocation(), LEVIN_BODY_CHUNK_SIZE);
  EXPECT_LE(CountingAllocator::allocatedBytes(), LEVIN_BODY_CHUNK_SIZE + 4096);
}

TEST_F(LevinChannelTest, aLargeBodyArrivesWhole) {
  // Three full chunks and 17 bytes, so the body takes several chunks and ends partway through one.
  std::string body = NetTest::pattern(3 * LEVIN_BODY_CHUNK_SIZE + 17, 1);
  LevinCommand packet;
  NetTest::runContexts(dispatcher, {[&] { ASSERT_TRUE(LevinChannel(reader).readPacket(packet)); },
                                    [&] { LevinChannel(writer).sendPacket(2004, toVector(body), false); }});
  EXPECT_EQ(body, toBytes(packet.body));
}

TEST_F(LevinChannelTest, invokeTakesAnyResponseAsTheAnswer) {
  // invoke goes by the response flag and not by the command: a packet of command 1002 with flags 2
  // answers the request 1003 and is decoded into this object.
  COMMAND_PING::response response;
  bool invoked = false;
  Bytes request;
  NetTest::runContexts(dispatcher,
                       {[&] {
                          invoked = LevinChannel(writer).invoke(COMMAND_PING::ID, COMMAND_PING::request(), response,
                                                                [](uint32_t) { return P2P_SMALL_BODY_LIMIT; });
                        },
                        [&] {
                          // Takes exactly the header and the ten body bytes off the stream; asking
                          // for more would wait forever, as invoke sends nothing else before it
                          // has its answer.
                          request = NetTest::readExactly(reader, LEVIN_HEADER_SIZE + EMPTY_STORAGE.size());
                          Bytes body = storage({entry("status", STRING, stringValue("OK")),
                                                entry("peer_id", UINT64, littleEndian(42, 8))});
                          // Another command id than the request's.
                          NetTest::writeAll(reader, levinHeader(body.size(), 0, 1002, 1, 2) + body);
                        }});
  EXPECT_EQ(levinHeader(EMPTY_STORAGE.size(), 1, 1003, 0, 1) + EMPTY_STORAGE, request);
  EXPECT_TRUE(invoked);
  EXPECT_EQ("OK", response.status);
  EXPECT_EQ(42u, response.peer_id);
}

TEST_F(LevinChannelTest, invokeRefusesARequestOrAnUndecodableAnswer) {
  // The first answer is a well-formed ping whose flags field is 1, which makes it a request
  // although its command matches. The second is flagged as a response, but its three bytes do not
  // decode. In both cases invoke returns false and does not throw.
  for (const Bytes& answer :
       {levinHeader(EMPTY_STORAGE.size(), 1, 1003, 0, 1) + EMPTY_STORAGE, levinHeader(3, 0, 1003, 0, 2) + "bad"}) {
    // A pair of its own for each answer, so bytes left over from one cannot reach the next.
    System::TcpConnection left;
    System::TcpConnection right;
    NetTest::connectPair(dispatcher, left, right);
    // Starts as true, so the check below passes only if invoke itself returned false.
    bool invoked = true;
    COMMAND_PING::response response;
    NetTest::runContexts(dispatcher,
                         {[&] {
                            invoked = LevinChannel(left).invoke(COMMAND_PING::ID, COMMAND_PING::request(), response,
                                                                [](uint32_t) { return P2P_SMALL_BODY_LIMIT; });
                          },
                          [&] {
                            NetTest::readExactly(right, LEVIN_HEADER_SIZE + EMPTY_STORAGE.size());
                            NetTest::writeAll(right, answer);
                          }});
    EXPECT_FALSE(invoked);
  }
}

TEST(InvokeAdaptorTest, decodesHandlesAndEncodes) {
  struct Context {
    int calls = 0;
  } context;
  BinaryArray out;
  // The adaptor decodes the request, calls the handler with the context, encodes the response into
  // out and returns the handler's own code, here 1.
  int code = invokeAdaptor<COMMAND_PING>(
      COMMAND_PING::ID, toVector(EMPTY_STORAGE), out, context,
      [](uint32_t command, COMMAND_PING::request&, COMMAND_PING::response& response, Context& c) {
        EXPECT_EQ(COMMAND_PING::ID, command);
        ++c.calls;
        response.status = "OK";
        response.peer_id = 7;
        return 1;
      });
  EXPECT_EQ(1, code);
  EXPECT_EQ(1, context.calls);
  EXPECT_EQ(storage({entry("status", STRING, stringValue("OK")), entry("peer_id", UINT64, littleEndian(7, 8))}),
            toBytes(out));

  try {
    invokeAdaptor<COMMAND_PING>(COMMAND_PING::ID, toVector("not a storage"), out, context,
                                [](uint32_t, COMMAND_PING::request&, COMMAND_PING::response&, Context&) { return 1; });
    // Reached only if the call returned, since an exception goes straight to the catch block.
    FAIL() << "an undecodable request was handled";
  } catch (std::runtime_error& error) {
    EXPECT_STREQ("Failed to load_from_binary in command 1003", error.what());
  }
  EXPECT_EQ(1, context.calls);
}

} // namespace
