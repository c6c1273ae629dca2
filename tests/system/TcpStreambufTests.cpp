/*
 * Checks a stream buffer that puts standard streams on top of a TCP connection, using a connected
 * pair that the fixture makes before each test. Bytes written to `connected` come out of
 * `accepted`, so one end plays the stream under test and the other the peer. The transfers run
 * inside runContexts on the fixture's dispatcher, and most results are kept in locals and compared
 * after the contexts have ended. Besides plain transfer, the tests pin down what a stream reports
 * when a call is interrupted or the peer has gone.
 */
#include "system/TcpStreambuf.h"

#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "support/NetTestSupport.h"
#include "system/Dispatcher.h"
#include "system/InterruptedException.h"
#include "system/SleepTimer.h"
#include "system/SpawnGroup.h"
#include "system/TcpConnection.h"
#include "system/TcpConnector.h"
#include "system/TcpListener.h"

using namespace NetTest;
using System::InterruptedException;
using System::TcpConnection;
using System::TcpStreambuf;

namespace {

class TcpStreambufTest : public ::testing::Test {
protected:
  void SetUp() override { connectPair(dispatcher, accepted, connected); }

  // Declared before the connections, so it is destroyed after them.
  System::Dispatcher dispatcher;
  TcpConnection accepted;
  TcpConnection connected;
};

enum class Finish { Sync, Destruction };

struct PiecesCase {
  const char* name;
  Finish finish;
};

// GoogleTest prints a parameter through this operator; without it a failing case would be shown as
// raw bytes.
std::ostream& operator<<(std::ostream& stream, const PiecesCase& test) {
  return stream << test.name;
}

class TcpStreambufPiecesTest : public TcpStreambufTest, public ::testing::WithParamInterface<PiecesCase> {};

// 2500 bytes leave as two full blocks of 1024 while they are written; the last 452 wait for
// the finish. A byte written straight to the connection in between shows where the cut is.
TEST_P(TcpStreambufPiecesTest, writesFullBlocksAndTheRestOnFinish) {
  const std::string data = pattern(2500, 3);
  std::string beforeFinish;
  std::string marker;
  std::string afterFinish;
  runContexts(dispatcher, {[&] {
                // Held by pointer so that the destruction case can end the buffer while the
                // context goes on. `out` outlives it there, which is harmless because an ostream's
                // destructor does not touch its buffer.
                auto buffer = std::make_unique<TcpStreambuf>(connected);
                std::ostream out(buffer.get());
                out.write(data.data(), static_cast<std::streamsize>(data.size()));
                beforeFinish = readExactly(accepted, 2048);
                // This byte bypasses the stream buffer. Read right after byte 2048, it proves that
                // the last 452 bytes had not been sent yet; had they been, the marker would come
                // after them.
                writeAll(connected, "|");
                marker = readExactly(accepted, 1);
                if (GetParam().finish == Finish::Sync) {
                  out.flush();
                  EXPECT_TRUE(out.good());
                } else {
                  buffer.reset();
                }

                afterFinish = readExactly(accepted, 452);
                // The zero-length write ends the sending direction, which lets readAll reach the
                // end. An empty result shows that the finish sent 452 bytes and no more.
                connected.write(nullptr, 0);
                EXPECT_EQ("", readAll(accepted));
              }});
  EXPECT_TRUE(beforeFinish == data.substr(0, 2048));
  EXPECT_EQ("|", marker);
  EXPECT_TRUE(afterFinish == data.substr(2048));
}

INSTANTIATE_TEST_SUITE_P(Finishes, TcpStreambufPiecesTest,
                         ::testing::Values(PiecesCase{"sync", Finish::Sync},
                                           PiecesCase{"destruction", Finish::Destruction}));

TEST_F(TcpStreambufTest, readsLinesAndBodyUntilThePeerCloses) {
  const std::string body = pattern(10000, 5);
  std::string requestLine;
  std::string header;
  std::string empty;
  std::string receivedBody;
  bool endReached = false;
  // Writer and reader are separate contexts, so the reader can drain the connection while the
  // writer is still sending.
  runContexts(dispatcher, {[&] {
                             writeAll(connected, "POST /json_rpc HTTP/1.1\r\nContent-Length: 10000\r\n\r\n" + body);
                             connected.write(nullptr, 0);
                           },
                           [&] {
                             TcpStreambuf buffer(accepted);
                             std::istream in(&buffer);
                             // getline cuts at the line feed and drops it but keeps the carriage
                             // return, so the blank line that ends the headers is read as "\r",
                             // not as an empty string.
                             std::getline(in, requestLine);
                             std::getline(in, header);
                             std::getline(in, empty);
                             receivedBody.resize(body.size());
                             // Reading exactly 10000 characters does not by itself meet the end of
                             // the stream; the extra get() below is what has to run into it.
                             in.read(&receivedBody[0], static_cast<std::streamsize>(body.size()));
                             endReached = in.get() == std::char_traits<char>::eof();
                           }});
  EXPECT_EQ("POST /json_rpc HTTP/1.1\r", requestLine);
  EXPECT_EQ("Content-Length: 10000\r", header);
  EXPECT_EQ("\r", empty);
  EXPECT_TRUE(receivedBody == body);
  EXPECT_TRUE(endReached);
}

TEST_F(TcpStreambufTest, anInterruptedReadEndsTheStreamAndStaysPending) {
  System::SpawnGroup reader(dispatcher);
  bool streamEnded = false;
  bool pending = false;
  runContexts(dispatcher, {[&] {
                reader.spawn([&] {
                  TcpStreambuf buffer(accepted);
                  std::istream in(&buffer);
                  std::string line;
                  streamEnded = !std::getline(in, line);
                  pending = interruptionPending(dispatcher);
                });
                // Gives the reader time to block in getline. Nothing is ever written to
                // `connected` here, so only the interruption can end that read.
                System::SleepTimer(dispatcher).sleep(std::chrono::milliseconds(10));
                reader.interrupt();
                reader.wait();
              }});
  EXPECT_TRUE(streamEnded);
  EXPECT_TRUE(pending);
}

TEST_F(TcpStreambufTest, anInterruptedWriteFailsStaysPendingAndKeepsTheBufferedBytes) {
  const std::string data = pattern(2000, 9);
  bool failed = false;
  bool pending = false;
  bool flushedLater = false;
  std::string received;
  runContexts(dispatcher, {[&] {
                {
                  TcpStreambuf buffer(connected);
                  std::ostream out(&buffer);
                  // Marks the current context as interrupted before it writes, so the first
                  // attempt to send a full block fails. Of the 2000 bytes the buffer has taken
                  // 1024 by then, and the other 976 are refused.
                  dispatcher.interruptCurrent();
                  out.write(data.data(), static_cast<std::streamsize>(data.size()));
                  failed = out.bad();
                  pending = interruptionPending(dispatcher);
                  // Without this the stream would stay bad and the flush would report failure
                  // whatever the buffer did.
                  out.clear();
                  flushedLater = static_cast<bool>(out.flush());
                }

                connected.write(nullptr, 0);
                received = readAll(accepted);
              }});
  EXPECT_TRUE(failed);
  EXPECT_TRUE(pending);
  EXPECT_TRUE(flushedLater);
  // What the buffer had taken when the write failed arrives whole and in order.
  EXPECT_TRUE(received == data.substr(0, 1024)) << received.size() << " bytes";
}

TEST_F(TcpStreambufTest, aFailedConnectionEndsTheStreamQuietly) {
  // Replacing the peer's end with an empty connection drops the old one, leaving `connected`
  // without a partner.
  accepted = TcpConnection();
  bool writeFailed = false;
  bool readEnded = false;
  runContexts(dispatcher, {[&] {
                TcpStreambuf buffer(connected);
                std::iostream stream(&buffer);
                // The first writes may still succeed, because the local system accepts bytes
                // before it learns that the peer is gone. The loop therefore retries, pausing 1 ms
                // each time, and gives up after 200 blocks.
                for (int i = 0; i < 200 && !writeFailed; ++i) {
                  stream << pattern(4096, i) << std::flush;
                  writeFailed = stream.bad();
                  System::SleepTimer(dispatcher).sleep(std::chrono::milliseconds(1));
                }

                // A stream that is still bad would answer get() with end of file without asking
                // the buffer, so the flags are cleared first.
                stream.clear();
                readEnded = stream.get() == std::char_traits<char>::eof();
                EXPECT_FALSE(interruptionPending(dispatcher));
              }});
  EXPECT_TRUE(writeFailed);
  EXPECT_TRUE(readEnded);
}

}
