#include <cstdint>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "http/HttpAdmission.h"

using Quorvane::HttpAdmission;
using Quorvane::HttpAdmissionLimits;
using Quorvane::HttpBodyBudget;

namespace {

const std::uint32_t Crowded = 0x7F000002;
const std::uint32_t Lone = 0x7F000003;

struct PaceCase {
  const char* name;
  std::uint64_t length;
  // Bytes every 100 ms from the start of the body, for `tenths` steps.
  std::uint64_t bytesPerTenth;
  int tenths;
  std::uint64_t timeout;
  bool steady;
};

// Steady means both: no slower than the floor, and fast enough to be done before the deadline.
TEST(HttpAdmission, aBodyIsSteadyOnlyAtAPaceThatEndsItInTime) {
  const PaceCase cases[] = {
      {"just over the floor, far too long for its deadline", 596000, 113, 30, 30000, false},
      {"the same pace, short enough to end in time", 30000, 113, 30, 30000, true},
      {"a pace that ends just after the deadline", 33500, 110, 30, 30000, false},
      {"fast enough, but below the floor", 100, 5, 10, 30000, false},
      {"a burst that then stops, judged once it is past", 100000, 0, 40, 30000, false},
      {"an upload of 400 KiB at 20 KiB/s", 400 * 1024, 2048, 30, 30000, true},
  };

  for (const PaceCase& c : cases) {
    SCOPED_TRACE(c.name);
    HttpBodyBudget budget(1 << 20, 1 << 20);
    HttpAdmission admission(HttpAdmissionLimits{8, 8, 1024}, budget, [](HttpAdmission::Connection&) {});
    HttpAdmission::Connection connection(admission, Crowded, 0);
    std::uint64_t now = 100;
    connection.beginBody(now, c.length, now + c.timeout, nullptr);
    // The burst case sends half its body at once.
    connection.receiveBody(now, c.bytesPerTenth == 0 ? c.length / 2 : 0);
    for (int i = 0; i < c.tenths; ++i) {
      now += 100;
      connection.receiveBody(now, c.bytesPerTenth);
    }

    EXPECT_EQ(c.steady, connection.steady(now));
  }
}

// A crowded address's steady bodies give way to an address holding fewer connections, its
// slowest-looking first (the body begun last), never to one holding as many.
TEST(HttpAdmission, steadyBodiesGiveWayOnlyToAnAddressHoldingFewer) {
  HttpBodyBudget budget(1 << 20, 1 << 20);
  std::vector<HttpAdmission::Connection*> gaveWay;
  HttpAdmission admission(HttpAdmissionLimits{3, 3, 1024}, budget,
                          [&](HttpAdmission::Connection& connection) { gaveWay.push_back(&connection); });
  std::vector<std::unique_ptr<HttpAdmission::Connection>> crowd;
  std::uint64_t now = 0;
  for (int i = 0; i < 3; ++i) {
    crowd.push_back(std::make_unique<HttpAdmission::Connection>(admission, Crowded, now));
    ASSERT_TRUE(admission.admit(*crowd.back(), now));
    crowd.back()->beginBody(now, 20000, now + 30000, nullptr);
    now += 10;
  }

  for (int i = 0; i < 12; ++i) {
    now += 100;
    for (auto& connection : crowd) {
      connection->receiveBody(now, 200);
    }
  }

  ASSERT_TRUE(crowd[0]->steady(now));
  HttpAdmission::Connection lone(admission, Lone, now);
  EXPECT_TRUE(admission.admit(lone, now));
  ASSERT_EQ(1u, gaveWay.size());
  EXPECT_EQ(crowd[2].get(), gaveWay[0]);
  EXPECT_EQ(2u, admission.connectionsOf(Crowded));

  // Now the crowded address holds two and the lone one one: a second of the lone address
  // would hold as many, so the steady bodies stay and it is refused.
  lone.serveRequest();
  HttpAdmission::Connection second(admission, Lone, now);
  EXPECT_FALSE(admission.admit(second, now));
  EXPECT_EQ(1u, gaveWay.size());
}

// A response being sent is kept for a second; a client that has not taken it by then may give
// way like one that sends nothing, so that slow readers cannot hold every connection.
TEST(HttpAdmission, aResponseNotTakenWithinASecondMayGiveWay) {
  struct Case {
    const char* name;
    std::uint64_t sendingFor;
    bool admitted;
  };
  const Case cases[] = {{"still being processed", 0, false},
                        {"sent for less than a second", 999, false},
                        {"sent for a second", 1000, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpBodyBudget budget(1 << 20, 1 << 20);
    std::vector<HttpAdmission::Connection*> gaveWay;
    HttpAdmission admission(HttpAdmissionLimits{1, 2, 1024}, budget,
                            [&](HttpAdmission::Connection& connection) { gaveWay.push_back(&connection); });
    HttpAdmission::Connection reader(admission, Crowded, 0);
    ASSERT_TRUE(admission.admit(reader, 0));
    reader.serveRequest();
    std::uint64_t now = 5000;
    if (c.sendingFor != 0) {
      reader.sendResponse(now - c.sendingFor);
    }
    HttpAdmission::Connection newcomer(admission, Lone, now);
    EXPECT_EQ(c.admitted, admission.admit(newcomer, now));
    EXPECT_EQ(c.admitted ? 1u : 0u, gaveWay.size());
  }
}

}
