/*
 * Measures what a log statement costs when its level is filtered out and when it is formatted and
 * written to a stream that discards the text.
 */
#include <ostream>
#include <streambuf>

#include <benchmark/benchmark.h>

#include "logging/LogChannel.h"
#include "logging/StreamLogger.h"

using namespace Logging;

namespace {

// Swallows everything, so the figures are the loggers' own cost.
class NullBuffer : public std::streambuf {
protected:
  // Returning anything but eof reports success. An eof here, or a short count from xsputn, would
  // put the stream into a failed state and later output would be skipped.
  int_type overflow(int_type character) override { return traits_type::not_eof(character); }

  std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
};

void rejectedStatement(benchmark::State& state) {
  StreamLogger logger(INFO);
  LogChannel channel(logger, "Core");
  for (auto _ : state) {
    channel(DEBUG) << "Block " << 123456 << " added";
  }
}

BENCHMARK(rejectedStatement);

void writtenStatement(benchmark::State& state) {
  NullBuffer buffer;
  std::ostream sink(&buffer);
  StreamLogger logger(TRACE);
  logger.setPattern("%D %T %L [%C] ");
  logger.attachStream(sink);
  LogChannel channel(logger, "Core");
  for (auto _ : state) {
    channel(INFO, BRIGHT_WHITE) << "Block " << 123456 << " added to the main chain";
  }
}

BENCHMARK(writtenStatement);

}
