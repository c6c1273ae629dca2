/*
 * Checks that a ScopeGuard calls its function once when the scope ends, normally or by an
 * exception, unless it was cancelled. The table pairs cancel and resume calls with the number of
 * calls expected afterwards.
 */
#include "common/ScopeGuard.h"

#include <gtest/gtest.h>

namespace {

enum class Action { None, Cancel, CancelResume, Resume };

struct GuardCase {
  Action action;
  int expectedCalls;
};

// GoogleTest finds this by argument-dependent lookup and prints it for a failing row.
void PrintTo(const GuardCase& c, std::ostream* out) {
  *out << "action " << static_cast<int>(c.action);
}

class ScopeGuardTest : public ::testing::TestWithParam<GuardCase> {};

TEST_P(ScopeGuardTest, runsAtScopeExitUnlessCancelled) {
  int calls = 0;
  {
    Common::ScopeGuard guard([&calls] { ++calls; });
    switch (GetParam().action) {
    case Action::None:
      break;
    case Action::Cancel:
      guard.cancel();
      break;
    case Action::CancelResume:
      guard.cancel();
      guard.resume();
      break;
    case Action::Resume:
      guard.resume();
      break;
    }

    // Still zero after resume, so the call comes from the guard's destruction.
    EXPECT_EQ(calls, 0);
  }

  EXPECT_EQ(calls, GetParam().expectedCalls);
}

INSTANTIATE_TEST_SUITE_P(Actions, ScopeGuardTest,
                         ::testing::Values(GuardCase{Action::None, 1}, GuardCase{Action::Cancel, 0},
                                           GuardCase{Action::CancelResume, 1}, GuardCase{Action::Resume, 1}));

TEST(ScopeGuardEmptyTest, emptyFunctionDoesNothing) {
  // Calling an empty std::function throws, which in a destructor would normally terminate the
  // program.
  EXPECT_NO_FATAL_FAILURE({ Common::ScopeGuard guard(std::function<void()>{}); });
  EXPECT_NO_FATAL_FAILURE({ Common::ScopeGuard guard(nullptr); });
}

TEST(ScopeGuardEmptyTest, runsOnExceptionUnwinding) {
  int calls = 0;
  try {
    // Declared inside the try block, so unwinding destroys the guard before the handler runs.
    Common::ScopeGuard guard([&calls] { ++calls; });
    throw std::runtime_error("x");
  } catch (const std::runtime_error&) {
  }

  EXPECT_EQ(calls, 1);
}

}
