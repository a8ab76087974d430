// The budget of bytes in flight: what a reservation holds, who waits, and
// the answer when the wait ends.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "server/memory_budget.h"

namespace ebook::server {
namespace {

using std::chrono::milliseconds;

TEST(MemoryBudgetTest, ReservationsHoldTheirBytesUntilTheyEndOrShrink) {
  MemoryBudget budget(1000);
  {
    MemoryBudget::Reservation a = budget.Reserve(600, milliseconds(0));
    EXPECT_EQ(budget.in_use(), 600u);
    EXPECT_FALSE(budget.TryReserve(500, milliseconds(0))) << "only 400 are free";
    // Shrinking to 100 hands 500 bytes back at once, so in_use drops from 600 to 100.
    a.ShrinkTo(100);
    EXPECT_EQ(budget.in_use(), 100u);
    a.ShrinkTo(300);  // a reservation never grows
    EXPECT_EQ(a.bytes(), 100u);
    MemoryBudget::Reservation moved = std::move(a);
    EXPECT_EQ(budget.in_use(), 100u) << "moving hands the bytes on";
    // 100 held plus 900 fills the budget of 1000 exactly.
    auto b = budget.TryReserve(900, milliseconds(0));
    ASSERT_TRUE(b);
    EXPECT_EQ(budget.in_use(), 1000u);
  }
  // Leaving the scope ends `moved` and `b`, so in_use returns to 0, while peak keeps the 1000
  // reached.
  EXPECT_EQ(budget.in_use(), 0u);
  EXPECT_EQ(budget.peak(), 1000u);
}

TEST(MemoryBudgetTest, MoreThanTheCapacityTakesTheWholeBudgetOnceFree) {
  MemoryBudget budget(100);
  // A request above the capacity is cut to the whole budget of 100, granted only while nothing
  // else is held.
  auto all = budget.TryReserve(5000, milliseconds(0));
  ASSERT_TRUE(all);
  EXPECT_EQ(all->bytes(), 100u);
  EXPECT_FALSE(budget.TryReserve(1, milliseconds(10)));
}

TEST(MemoryBudgetTest, AWaiterGetsTheBytesWhenTheyAreGivenBackAndGivesUpAfterItsWait) {
  MemoryBudget budget(100);
  auto first = budget.TryReserve(80, milliseconds(0));
  ASSERT_TRUE(first);
  std::thread giver([&] {
    std::this_thread::sleep_for(milliseconds(50));
    first->Release();
  });
  // 80 held plus 50 exceeds 100, so this waits until the giver's Release at about 50 ms, well
  // before 20 s.
  const auto second = budget.TryReserve(50, std::chrono::seconds(20));
  giver.join();
  ASSERT_TRUE(second) << "the bytes came free while it waited";
  EXPECT_EQ(budget.in_use(), 50u);

  const auto started = std::chrono::steady_clock::now();
  // With 50 still held, 60 more would make 110; Reserve throws where TryReserve returns empty.
  EXPECT_THROW(budget.Reserve(60, milliseconds(30)), ServerBusy);
  EXPECT_GE(std::chrono::steady_clock::now() - started, milliseconds(30)) << "it waited before giving up";
}

}  // namespace
}  // namespace ebook::server
