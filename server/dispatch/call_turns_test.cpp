#include "server/dispatch/call_turns.h"

#include <memory>
#include <vector>

#include <gtest/gtest.h>

namespace tvk::dispatch {
namespace {

// Calls of one connection that note when they start.
struct Calls {
  explicit Calls(TurnLimits limits) : turns(limits) {}
  CallTurns turns;
  std::vector<std::unique_ptr<CallTurns::Place>> places;
  std::vector<int> started;

  // A new call, its request whole at once; -1 when refused.
  int whole(bool gone = false) {
    auto place = std::make_unique<CallTurns::Place>();
    if (!turns.arrive(*place)) return -1;
    const int id = static_cast<int>(places.size());
    turns.wait(*place, [this, id, gone] {
      if (gone) return false;
      started.push_back(id);
      return true;
    });
    places.push_back(std::move(place));
    return id;
  }
};

TEST(CallTurns, CallsStartInTheirOrderAsTurnsFreeAndNeverBeforeTheEndOfTheInput) {
  Calls c({2, 10});
  for (int i = 0; i < 5; ++i) c.whole();
  EXPECT_TRUE(c.started.empty());  // a reset later in the same input would still reach them first
  c.turns.start_ready();
  EXPECT_EQ(c.started, (std::vector<int>{0, 1}));
  EXPECT_EQ(c.turns.running(), 2u);
  EXPECT_EQ(c.turns.waiting(), 3u);
  c.turns.start_ready();  // no turn is free
  EXPECT_EQ(c.started.size(), 2u);
  c.turns.release();
  EXPECT_EQ(c.started, (std::vector<int>{0, 1, 2}));
  c.turns.release();
  c.turns.release();
  EXPECT_EQ(c.started, (std::vector<int>{0, 1, 2, 3, 4}));
  c.turns.release();
  c.turns.release();
  EXPECT_EQ(c.turns.running(), 0u);
  EXPECT_EQ(c.turns.waiting(), 0u);
}

TEST(CallTurns, ACallThatLeavesWhileItWaitsNeverStartsNorHoldsAPlace) {
  Calls c({1, 3});
  for (int i = 0; i < 4; ++i) c.whole();
  EXPECT_EQ(c.whole(), -1);  // a turn's worth and three more wait already
  c.turns.leave(*c.places[1]);
  c.turns.leave(*c.places[1]);  // twice: the reset, then the stream's close
  EXPECT_FALSE(c.places[1]->waiting());
  EXPECT_EQ(c.whole(), 4);  // its place is free again
  c.turns.start_ready();
  c.turns.leave(*c.places[0]);  // started: leaving takes nothing back, the turn stays held
  EXPECT_EQ(c.turns.running(), 1u);
  EXPECT_EQ(c.whole(), -1);  // the running call counts as well
  for (int i = 0; i < 4; ++i) c.turns.release();
  EXPECT_EQ(c.started, (std::vector<int>{0, 2, 3, 4}));
}

TEST(CallTurns, ARequestStillArrivingCountsAsWaitingAndACallGoneTakesNoTurn) {
  Calls c({1, 1});
  CallTurns::Place reading;
  ASSERT_TRUE(c.turns.arrive(reading));
  c.whole(/*gone=*/true);
  EXPECT_EQ(c.whole(), -1);  // the one still reading and the whole one fill the room
  c.turns.start_ready();
  EXPECT_EQ(c.turns.running(), 0u);  // the whole one was gone when its turn came
  EXPECT_EQ(c.whole(), 1);
  c.turns.start_ready();
  EXPECT_EQ(c.started, (std::vector<int>{1}));
  c.turns.leave(reading);
  EXPECT_EQ(c.turns.waiting(), 0u);
}

}  // namespace
}  // namespace tvk::dispatch
