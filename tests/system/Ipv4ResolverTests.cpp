/*
 * Checks name lookup through Ipv4Resolver from inside dispatcher contexts. Each test builds its
 * own Dispatcher, hands procedures to runContexts, which runs them and waits, and reads back what
 * they stored in captured locals. The cases cover repeated lookups, the text of a failure, an
 * interruption that is already pending, and other contexts going on during a lookup.
 */
#include "system/Ipv4Resolver.h"

#include <ostream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "support/NetTestSupport.h"
#include "system/Dispatcher.h"
#include "system/InterruptedException.h"

using namespace NetTest;
using System::Ipv4Resolver;

namespace {

// Names that resolve without asking any name server.
struct LocalName {
  const char* host;
  const char* address;
};

// GoogleTest prints a parameter through this operator, so a failing case shows its host instead of
// raw bytes.
std::ostream& operator<<(std::ostream& stream, const LocalName& test) {
  return stream << test.host;
}

class Ipv4ResolverLocalTest : public ::testing::TestWithParam<LocalName> {};

TEST_P(Ipv4ResolverLocalTest, resolvesToTheOneAddress) {
  System::Dispatcher dispatcher;
  std::string resolved;
  runContexts(dispatcher, {[&] {
                Ipv4Resolver resolver(dispatcher);
                // Three rounds on one resolver show that it can be used again after a finished
                // lookup.
                for (int i = 0; i < 3; ++i) {
                  resolved = resolver.resolve(GetParam().host).toDottedDecimal();
                  EXPECT_EQ(GetParam().address, resolved);
                }
              }});
}

INSTANTIATE_TEST_SUITE_P(Names, Ipv4ResolverLocalTest,
                         ::testing::Values(LocalName{"localhost", "127.0.0.1"}, LocalName{"127.0.0.1", "127.0.0.1"},
                                           LocalName{"127.1.2.3", "127.1.2.3"}, LocalName{"0.0.0.0", "0.0.0.0"}));

TEST(Ipv4ResolverTest, aFailedLookupNamesTheCallAndTheReason) {
  System::Dispatcher dispatcher;
  std::string failure;
  runContexts(dispatcher, {[&] {
                try {
                  Ipv4Resolver(dispatcher).resolve("");
                } catch (const std::runtime_error& error) {
                  failure = error.what();
                }
              }});
  // Only the text up to "result=" is compared; what follows it is printed on a mismatch. If
  // nothing was thrown, failure is still empty and the comparison fails.
  const std::string prefix = "Ipv4Resolver::resolve, getaddrinfo failed, result=";
  EXPECT_EQ(prefix, failure.substr(0, prefix.size())) << failure;
}

TEST(Ipv4ResolverTest, aPendingInterruptionThrowsBeforeTheLookup) {
  System::Dispatcher dispatcher;
  bool interrupted = false;
  std::string afterwards;
  runContexts(dispatcher, {[&] {
                Ipv4Resolver resolver(dispatcher);
                dispatcher.interruptCurrent();
                try {
                  resolver.resolve("localhost");
                } catch (const System::InterruptedException&) {
                  interrupted = true;
                }

                // The exception has used up the interruption, so the same resolver must now
                // succeed. A leftover interruption would leave the procedure as an exception,
                // which runContexts counts as a failure.
                afterwards = resolver.resolve("localhost").toDottedDecimal();
              }});
  EXPECT_TRUE(interrupted);
  EXPECT_EQ("127.0.0.1", afterwards);
}

// The lookup runs off the dispatcher's thread: other contexts go on while it is in progress.
TEST(Ipv4ResolverTest, otherContextsRunWhileALookupIsInProgress) {
  System::Dispatcher dispatcher;
  int ticks = 0;
  bool resolved = false;
  runContexts(dispatcher, {[&] {
                             for (int i = 0; i < 50; ++i) {
                               Ipv4Resolver(dispatcher).resolve("localhost");
                             }

                             // Ends the loop of the other context. If resolve never let other
                             // contexts in, that loop could first run with resolved already true,
                             // and ticks would stay 0.
                             resolved = true;
                           },
                           [&] {
                             while (!resolved) {
                               ++ticks;
                               // yield, not a zero sleep: it also takes in finished descriptor waits.
                               dispatcher.yield();
                             }
                           }});
  EXPECT_GT(ticks, 0);
}

}
