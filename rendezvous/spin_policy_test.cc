// Spin_Policy's decisions, each from given inputs: the adaptive budget's moves, the spin each
// partner hint asks for, and the wake-ahead reach.
#include "rendezvous/internal/spin_policy.h"
#include "rendezvous/internal/testing_seam.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

namespace {

using rendezvous::Spin_Policy::Partner;

TEST(Spin_Policy_Budget, MovesWithinItsBounds) {
  constexpr struct {
    std::uint16_t Budget;
    bool Got;
    std::uint16_t Want;
  } kCases[] = {
      // a success grows it by a quarter and the minimum, up to the maximum
      {32, true, 32 + 8 + rendezvous::Spin_Policy::kMin_Spin_Us},
      {rendezvous::Spin_Policy::kMin_Spin_Us, true, 16 + 4 + 16},
      {60, true, rendezvous::Spin_Policy::kMax_Spin_Us},
      {rendezvous::Spin_Policy::kMax_Spin_Us, true, rendezvous::Spin_Policy::kMax_Spin_Us},
      // a failure shrinks it by an eighth, down to the minimum
      {64, false, 56},
      {32, false, 28},
      {17, false, rendezvous::Spin_Policy::kMin_Spin_Us},
      {rendezvous::Spin_Policy::kMin_Spin_Us, false, rendezvous::Spin_Policy::kMin_Spin_Us},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(rendezvous::Spin_Policy::Next_Budget_Us(c.Budget, c.Got), c.Want)
        << "Next_Budget_Us(" << c.Budget << ", " << c.Got << ")";
  }
}

// A slow sequence of failures never takes the budget under the minimum, and a success after it
// brings it back above a round trip.
TEST(Spin_Policy_Budget, FailuresStopAtTheMinimum) {
  std::uint16_t budget = rendezvous::Spin_Policy::kFirst_Spin_Us;
  for (int i = 0; i < 100; ++i) budget = rendezvous::Spin_Policy::Next_Budget_Us(budget, false);
  EXPECT_EQ(budget, rendezvous::Spin_Policy::kMin_Spin_Us);
  EXPECT_GT(rendezvous::Spin_Policy::Next_Budget_Us(budget, true),
            2 * rendezvous::Spin_Policy::kMin_Spin_Us);
}

class Spin_For_Partner : public ::testing::Test {
 protected:
  void TearDown() override { rendezvous::Spin_Policy::Testing_Reset(); }
};

// A partner that cannot run meanwhile (on this CPU) or will not be back soon (a sweep) gets no
// spin: the condition is not even looked at, and the budget stays.
TEST_F(Spin_For_Partner, NoSpinForAPartnerThatCannotComeSoon) {
  for (const Partner partner : {Partner::Shares_Cpu, Partner::Sweeping}) {
    std::uint16_t budget = rendezvous::Spin_Policy::kFirst_Spin_Us;
    int looks = 0;
    EXPECT_FALSE(rendezvous::Spin_Policy::Spin_For(partner, budget, [&] { return ++looks > 0; }));
    EXPECT_EQ(looks, 0) << static_cast<int>(partner);
    EXPECT_EQ(budget, rendezvous::Spin_Policy::kFirst_Spin_Us);
  }
}

// A condition that holds at once ends every spin the policy allows with success; the adaptive
// spins count it as a success of the budget.
TEST_F(Spin_For_Partner, ReadyConditionEndsTheSpinsThatStart) {
  for (const Partner partner : {Partner::Running, Partner::Woken, Partner::Serving}) {
    std::uint16_t budget = rendezvous::Spin_Policy::kFirst_Spin_Us;
    const bool may_spin = rendezvous::Spin_Policy::May_Spin();
    const bool got = rendezvous::Spin_Policy::Spin_For(partner, budget, [] { return true; });
    if (partner == Partner::Serving) {
      EXPECT_TRUE(got) << "the timed spin looks at its condition first";
      EXPECT_EQ(budget, rendezvous::Spin_Policy::kFirst_Spin_Us) << "not adaptive";
    } else {
      EXPECT_EQ(got, may_spin) << static_cast<int>(partner);
      EXPECT_EQ(budget, may_spin ? rendezvous::Spin_Policy::Next_Budget_Us(
                                       rendezvous::Spin_Policy::kFirst_Spin_Us, true)
                                 : rendezvous::Spin_Policy::kFirst_Spin_Us);
    }
  }
}

// While the CPUs count as contended no adaptive spin starts and its budget stays.
TEST_F(Spin_For_Partner, ContendedCpusStopTheAdaptiveSpins) {
  rendezvous::Spin_Policy::Testing_Hold_Forever();
  for (const Partner partner : {Partner::Running, Partner::Woken}) {
    std::uint16_t budget = rendezvous::Spin_Policy::kFirst_Spin_Us;
    int looks = 0;
    EXPECT_FALSE(rendezvous::Spin_Policy::Spin_For(partner, budget, [&] { return ++looks < 0; }));
    EXPECT_EQ(looks, 0) << static_cast<int>(partner);
    EXPECT_EQ(budget, rendezvous::Spin_Policy::kFirst_Spin_Us);
  }
  EXPECT_FALSE(rendezvous::Spin_Policy::Wake_Ahead_Allowed());
}

namespace sp = rendezvous::Spin_Policy;

// Unproven waiters share one record: a run of failures holds their spins but for one probe in
// each period, an unproven success opens them again; proven waiters are never held.
TEST_F(Spin_For_Partner, UnprovenFailuresHoldUnprovenSpinsButForProbes) {
  for (int i = 0; i < sp::kUnproven_Failures_To_Hold - 1; ++i) sp::detail::Note_Unproven(false);
  EXPECT_TRUE(sp::detail::Unproven_May_Spin()) << "one failure short of the hold";
  sp::detail::Note_Unproven(false);
  for (int round = 0; round < 3; ++round) {
    int allowed = 0;
    for (int i = 0; i < sp::kUnproven_Probe_Period; ++i) allowed += sp::detail::Unproven_May_Spin();
    EXPECT_EQ(allowed, 1) << "probes in round " << round;
  }
  // A proven waiter spins as before, held or not (when the policy lets anyone spin).
  std::uint16_t proven = sp::kFirst_Spin_Us;
  int looks = 0;
  const bool may_spin = sp::May_Spin();
  EXPECT_EQ(sp::Spin_For(Partner::Running, proven, [&] { return ++looks > 0; }), may_spin);
  EXPECT_EQ(looks > 0, may_spin);
  sp::detail::Note_Unproven(true);
  for (int i = 0; i < 2 * sp::kUnproven_Probe_Period; ++i) {
    EXPECT_TRUE(sp::detail::Unproven_May_Spin()) << "opened by an unproven success";
  }
}

// An unproven waiter keeps its flag through failures and loses it with its first success; its
// bound moves as a proven one's does. A held wait neither looks nor moves the budget.
TEST_F(Spin_For_Partner, AnUnprovenBudgetIsProvenByItsFirstSuccess) {
  if (!sp::May_Spin()) GTEST_SKIP() << "the policy allows no spin here (one CPU or contended)";
  std::uint16_t budget = sp::kFresh_Budget;
  EXPECT_FALSE(sp::Spin_For(Partner::Running, budget, [] { return false; }));
  EXPECT_EQ(budget, sp::Next_Budget_Us(sp::kFirst_Spin_Us, false) | sp::kUnproven);
  // One thread: only its own failing spin can have made the CPUs count as contended.
  if (!sp::May_Spin()) GTEST_SKIP() << "the failing spin lost its CPU for a slice";
  EXPECT_TRUE(sp::Spin_For(Partner::Running, budget, [] { return true; }));
  EXPECT_EQ(budget, sp::Next_Budget_Us(sp::Next_Budget_Us(sp::kFirst_Spin_Us, false), true));
  EXPECT_EQ(sp::Budget_Us(sp::kFresh_Budget), sp::kFirst_Spin_Us);

  for (int i = 0; i < sp::kUnproven_Failures_To_Hold; ++i) sp::detail::Note_Unproven(false);
  EXPECT_TRUE(sp::detail::Unproven_May_Spin());  // this period's probe
  std::uint16_t held = sp::kFresh_Budget;
  int looks = 0;
  EXPECT_FALSE(sp::Spin_For(Partner::Running, held, [&] { return ++looks > 0; }));
  EXPECT_EQ(looks, 0);
  EXPECT_EQ(held, sp::kFresh_Budget);
}

TEST(Spin_Policy_Wake_Ahead, ReachFollowsTheCpuCountOrAForcedValue) {
  const int cpus = rendezvous::Spin_Policy::Usable_Cpus();
  const int reach = rendezvous::Spin_Policy::Wake_Ahead_Reach();
  if (cpus < rendezvous::Spin_Policy::kMin_Cpus_To_Wake_Ahead) {
    EXPECT_EQ(reach, 0);
  } else {
    EXPECT_EQ(reach, std::min(rendezvous::Spin_Policy::kMax_Wake_Ahead, cpus - 3));
  }
  rendezvous::Spin_Policy::Testing_Force_Wake_Ahead(2);
  EXPECT_EQ(rendezvous::Spin_Policy::Wake_Ahead_Reach(), 2);
  EXPECT_TRUE(rendezvous::Spin_Policy::Wake_Ahead_Allowed()) << "a forced reach is always allowed";
  rendezvous::Spin_Policy::Testing_Force_Wake_Ahead(-1);
  EXPECT_EQ(rendezvous::Spin_Policy::Wake_Ahead_Reach(), reach);
}

}  // namespace
