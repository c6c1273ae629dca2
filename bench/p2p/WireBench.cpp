// The peer-to-peer wire: Levin frames built and taken apart beside a plain copy of the same
// bytes, packets through a loopback connection beside raw writes of the same bytes, and the
// body codec on an objects answer of 100 blocks. Each benchmark prints its ratio.

#include <chrono>
#include <cstring>

#include <benchmark/benchmark.h>

#include "p2p/LevinChannel.h"
#include "p2p/QuorvaneProtocolMessages.h"
#include "support/NetTestSupport.h"
#include "system/Dispatcher.h"
#include "system/TcpConnection.h"

namespace {

using namespace Quorvane;

// The steady clock never steps back, so a change of the system time during a run cannot make an
// interval negative. The result is in fractional seconds: 250 ms comes back as 0.25.
double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Each round times two halves apart. The first writes a header and body into a frame, reads the
// header back and copies the body out; the second copies the finished frame into a buffer and then
// into a new vector. Both halves do two bulk copies and one allocation, so the ratio mostly shows
// the header's cost, which weighs most at the smallest size.
void levinFrame(benchmark::State& state) {
  size_t size = static_cast<size_t>(state.range(0));
  BinaryArray body(size, 0x5a);
  // The two working buffers are allocated once, outside the timing, so the only vectors allocated
  // in a timed half are decoded and copied.
  BinaryArray frame(LEVIN_HEADER_SIZE + size);
  BinaryArray copy(LEVIN_HEADER_SIZE + size);
  double frameSeconds = 0;
  double copySeconds = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    LevinHeader header;
    // This must equal the real body length: the value read back from the header sets the end of
    // the range copied into decoded, and a larger one would run past the frame.
    header.bodySize = size;
    header.command = NOTIFY_NEW_BLOCK::ID;
    header.flags = LEVIN_PACKET_REQUEST;
    writeLevinHeader(header, frame.data());
    std::memcpy(frame.data() + LEVIN_HEADER_SIZE, body.data(), size);
    // The length used below comes from the parsed header and not from size, as a receiver would
    // have to do it.
    LevinHeader read = readLevinHeader(frame.data());
    checkLevinHeader(read, LEVIN_MAX_BODY_SIZE);
    BinaryArray decoded(frame.begin() + LEVIN_HEADER_SIZE,
                        frame.begin() + LEVIN_HEADER_SIZE + static_cast<std::ptrdiff_t>(read.bodySize));
    benchmark::DoNotOptimize(decoded.data());
    frameSeconds += secondsSince(start);

    start = std::chrono::steady_clock::now();
    std::memcpy(copy.data(), frame.data(), frame.size());
    BinaryArray copied(copy.begin(), copy.end());
    benchmark::DoNotOptimize(copied.data());
    copySeconds += secondsSince(start);
  }
  double rounds = static_cast<double>(state.iterations());
  state.counters["frames/s"] = rounds / frameSeconds;
  // Only body bytes count here and in the memcpy rate, in units of 1e6 bytes. With a 10,240-byte
  // body, 1,000 rounds in 0.01 s give 1,024 MB/s.
  state.counters["MB/s"] = rounds * static_cast<double>(size) / frameSeconds / 1e6;
  state.counters["memcpy MB/s"] = rounds * static_cast<double>(size) / copySeconds / 1e6;
  // A ratio of times, so 2 means that a frame takes twice as long as the plain copies.
  state.counters["ratio (frame/memcpy)"] = frameSeconds / copySeconds;
}

BENCHMARK(levinFrame)->Arg(10)->Arg(10240)->Arg(1048576)->UseRealTime();

// Each round sends 64 packets through channels and then 64 raw strings, both over the same
// connection. Each phase has to read exactly what it wrote, or leftover bytes would be taken for
// the start of the next phase.
void levinLoopback(benchmark::State& state) {
  size_t size = static_cast<size_t>(state.range(0));
  constexpr int PACKETS = 64;
  System::Dispatcher dispatcher;
  System::TcpConnection reader;
  System::TcpConnection writer;
  NetTest::connectPair(dispatcher, reader, writer);
  BinaryArray body(size, 0x33);
  // Header and body length together, so that a raw write is as long as a whole packet and not just
  // its body.
  std::string raw(LEVIN_HEADER_SIZE + size, '\x33');
  double packetSeconds = 0;
  double rawSeconds = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    // Writing and reading are separate contexts because a round at the largest size moves 64 MiB,
    // more than socket buffers can be counted on to hold: the writer can finish only while the
    // reader drains the connection. The channels are built inside the timed part, once per side
    // and round.
    NetTest::runContexts(dispatcher, {[&] {
                                        LevinChannel channel(writer);
                                        for (int i = 0; i < PACKETS; ++i) {
                                          channel.sendPacket(NOTIFY_NEW_BLOCK::ID, body, false);
                                        }
                                      },
                                      [&] {
                                        LevinChannel channel(reader);
                                        LevinCommand packet;
                                        for (int i = 0; i < PACKETS; ++i) {
                                          channel.readPacket(packet);
                                        }
                                      }});
    packetSeconds += secondsSince(start);

    start = std::chrono::steady_clock::now();
    NetTest::runContexts(dispatcher, {[&] {
                                        for (int i = 0; i < PACKETS; ++i) {
                                          NetTest::writeAll(writer, raw);
                                        }
                                      },
                                      [&] {
                                        for (int i = 0; i < PACKETS; ++i) {
                                          std::string bytes = NetTest::readExactly(reader, raw.size());
                                          benchmark::DoNotOptimize(bytes.data());
                                        }
                                      }});
    rawSeconds += secondsSince(start);
  }
  // Ten rounds count as 640 packets; the raw phase moves the same number, so this total serves
  // both rates.
  double packets = static_cast<double>(state.iterations()) * PACKETS;
  state.counters["packets/s"] = packets / packetSeconds;
  state.counters["MB/s"] = packets * static_cast<double>(size) / packetSeconds / 1e6;
  state.counters["raw MB/s"] = packets * static_cast<double>(size) / rawSeconds / 1e6;
  state.counters["ratio (packets/raw)"] = packetSeconds / rawSeconds;
}

BENCHMARK(levinLoopback)->Arg(10)->Arg(10240)->Arg(1048576)->UseRealTime();

// The answer holds 100 blocks of 400 bytes, each with three transactions of 1,500 bytes: 4,900
// bytes a block and 490,000 in all before the encoding adds its own.
void objectsAnswerCodec(benchmark::State& state) {
  NOTIFY_RESPONSE_GET_OBJECTS::request answer;
  for (int i = 0; i < 100; ++i) {
    RawBlock block;
    // The fill byte follows the block number, 0 to 99 here and 1 to 100 in the transactions, so
    // neighbouring blocks differ and the cast loses nothing.
    block.block.assign(400, static_cast<uint8_t>(i));
    block.transactions.assign(3, BinaryArray(1500, static_cast<uint8_t>(i + 1)));
    answer.blocks.push_back(block);
  }
  answer.current_blockchain_height = 1000;
  // Encoded once before the loop, to give the copy a source of the same size and the "body bytes"
  // counter its value.
  BinaryArray encodedOnce = encodeBody(answer);
  double encodeSeconds = 0;
  double decodeSeconds = 0;
  double copySeconds = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    BinaryArray body = encodeBody(answer);
    encodeSeconds += secondsSince(start);

    start = std::chrono::steady_clock::now();
    NOTIFY_RESPONSE_GET_OBJECTS::request decoded;
    // A failed decode ends the run at once, so its time is not added to decodeSeconds.
    if (!decodeBody(body, decoded)) {
      state.SkipWithError("the answer did not decode");
      break;
    }
    decodeSeconds += secondsSince(start);

    start = std::chrono::steady_clock::now();
    BinaryArray copy(encodedOnce);
    benchmark::DoNotOptimize(copy.data());
    copySeconds += secondsSince(start);
  }
  double rounds = static_cast<double>(state.iterations());
  state.counters["body bytes"] = static_cast<double>(encodedOnce.size());
  state.counters["encode/s"] = rounds / encodeSeconds;
  state.counters["decode/s"] = rounds / decodeSeconds;
  state.counters["ratio (encode/copy)"] = encodeSeconds / copySeconds;
  state.counters["ratio (decode/copy)"] = decodeSeconds / copySeconds;
}

// The time printed per iteration covers encoding, decoding and copying together; only the counters
// tell them apart.
BENCHMARK(objectsAnswerCodec)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
